// Gateway library: regional-version and service hooks.
#pragma once

#include "sim.h"

// Regional-version query of application case 4 (journal
// "tr098_bellow_version ARG"); answers sim/bellow_version (0 when unset).
SIM_API int tr098_bellow_version(int arg);

// Management WAN address of the gateway: writes sim/wan_ip (at most 63
// characters, terminated) into ip, a 64-byte buffer; "" when unset
// (journal "Tr069WanIpGet"). 0, or -1 for a missing buffer.
SIM_API int Tr069WanIpGet(char *ip);
