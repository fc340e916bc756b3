#include "kv_gateway.h"

int tr098_bellow_version(int arg)
{
    sim_journal("tr098_bellow_version %d", arg);
    return (int)sim_read_int("bellow_version", 0);
}
