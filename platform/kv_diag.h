// Gateway libraries behind the local reset, the diagnostics results and the
// LAN ports' multicast VLANs (host stand-ins). Each call appends one line to
// sim/journal and answers the code in sim/devret/<function> (0 when unset).
#pragma once

#include "sim.h"

// Resets the gateway's own configuration (journal "factory_reset").
SIM_API int factory_reset(void);

// Renews the traceroute hop instances after a test (journal
// "update_TraceRoute_RouteHops_Instance").
SIM_API int update_TraceRoute_RouteHops_Instance(void);

// Write the results of a finished download or upload test (journal
// "download_diagnostic_end_notify_deal", "upload_diagnostic_end_notify_deal").
SIM_API int download_diagnostic_end_notify_deal(void);
SIM_API int upload_diagnostic_end_notify_deal(void);

// Applies (operation 1) or re-applies (operation 2) the multicast VLANs vlan
// of LAN port port (journal "lan_ethernetconfig_multicastvlan OP PORT VLAN").
SIM_API int lan_ethernetconfig_multicastvlan(int operation, int port, const char *vlan);
