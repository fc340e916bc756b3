// Voice library of the gateway.
#pragma once

#include "sim.h"

// Signalling protocol of the voice profile. op 0 reads it into value
// (512 bytes) from sim/voip_protocol ("SIP" when unset); 0, or -1 when
// sim/voip_fail exists. locate holds four instance numbers.
SIM_API int Tr104ProfileSignalingProtocol(int op, char *value, int *locate);
