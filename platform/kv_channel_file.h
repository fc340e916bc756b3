// Gateway library (host stand-in): the writers of the two management-channel
// files that the agent reads at start-up, "/kvconf/tr069channelconfig"
// ("SERVICETYPE IPMODE IFNAME") and "/kvconf/tr069PPPoEparamconfig"
// ("IFNAME IP NETMASK GATEWAY DNS1 DNS2"), one line each. The file (under
// $CPE_ROOT) is rewritten in place under a whole-file write lock, the lock
// the agent's reader waits for, so the reader sees the old line or the new
// one. A text the reader could not take back whole (empty, holding a blank,
// an interface name of more than 9 characters, an address text of more than
// 19: the reader cuts a longer word) is refused with -1 and nothing is
// written, so the caller sends no notice of a channel the agent cannot read. Each call appends one line to
// sim/journal ("NAME ARGS -> RESULT"); sim/devret/<function> orders a
// failure (that number is returned, nothing written).
#pragma once

#include "sim.h"

// Operation 1 writes the channel's line; operation 0 (the channel gone)
// removes the file, so the agent falls back to its default channel.
// 0, -1 for a refused argument or a failed write, or the ordered code.
SIM_API int writeTr069ChannelFile(int operationType, int serviceType, int ip_mode,
                                  const char *interfaceName);

// Writes the PPPoE channel's address line. 0, -1 or the ordered code.
SIM_API int writeTr069PPPoEParam(const char *interfaceName, const char *ipAddress,
                                 const char *netmask, const char *gateway, const char *dns1,
                                 const char *dns2);
