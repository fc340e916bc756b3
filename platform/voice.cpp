/*
 * Reads the signalling protocol from sim/voip_protocol, with SIP as default; sim/voip_fail forces
 * -1.
 */
#include "kv_voice.h"

#include <string.h>

int Tr104ProfileSignalingProtocol(int op, char *value, int *)
{
    if (!value || sim_exists("voip_fail"))
        return -1;
    if (op != 0)
        return 0;
    if (sim_read("voip_protocol", value, 512) < 0)
        strcpy(value, "SIP");
    return 0;
}
