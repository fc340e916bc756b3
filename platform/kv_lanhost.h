// Gateway library: refresh of the LAN-host and Wi-Fi client tables that the
// device library's getters of those subtrees read.
#pragma once

#include "sim.h"

// Brings the table of LAN hosts up to date (journal
// "sync_landevice_hosts_info"). Result unused by the agent: always 0.
SIM_API int sync_landevice_hosts_info(void);

// Brings the table of Wi-Fi associated devices up to date (journal
// "sync_wifi_associated_deviceinfo"). Always 0.
SIM_API int sync_wifi_associated_deviceinfo(void);
