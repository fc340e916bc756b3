// The agent's process entry: all of the agent lives in libcpeagent.
#include "cpe_agent.h"

int main(int argc, char **argv)
{
    return cpe_agent_main(argc, argv);
}
