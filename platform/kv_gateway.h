// Gateway library: regional-version and service hooks.
#pragma once

#include "sim.h"

// Regional-version query of application case 4 (journal
// "tr098_bellow_version ARG"); answers sim/bellow_version (0 when unset).
SIM_API int tr098_bellow_version(int arg);
