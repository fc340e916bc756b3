#include "cpe_agent.h"

#include "logger.h"

int cpe_agent_main(int, char **)
{
    LOGX("init", LOG_FATAL, "agent starting\n");
    return 0;
}
