/*
 * Answers two gateway queries from sim files; an unset address still succeeds, with empty text.
 */
#include "kv_gateway.h"

int tr098_bellow_version(int arg)
{
    sim_journal("tr098_bellow_version %d", arg);
    return (int)sim_read_int("bellow_version", 0);
}

int Tr069WanIpGet(char *ip)
{
    if (!ip)
        return -1;
    sim_journal("Tr069WanIpGet");
    if (sim_read("wan_ip", ip, 64) < 0)
        ip[0] = '\0';
    return 0;
}
