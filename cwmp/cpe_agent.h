// Process entry and the first start-up phase.
#pragma once

#include "cpe_api.h"

CPE_C_BEGIN

// The whole life of the agent process; returns only on a start-up failure.
CPE_API int cpe_agent_main(int argc, char **argv);

CPE_C_END
