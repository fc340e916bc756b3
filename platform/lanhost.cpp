/*
 * Each sync call only journals its own name and answers 0.
 */
#include "kv_lanhost.h"

int sync_landevice_hosts_info(void)
{
    sim_journal("sync_landevice_hosts_info");
    return 0;
}

int sync_wifi_associated_deviceinfo(void)
{
    sim_journal("sync_wifi_associated_deviceinfo");
    return 0;
}
