// Rebuild of the WAN part of the data model from the WAN middleware's
// service list (at start-up and after WAN notices of the OMCI stack or the
// web interface).
#pragma once

#include "cpe_api.h"

CPE_C_BEGIN

// Rebuilds the WAN connection objects from the services of module 4's
// list, for the module identifiers 0 (start-up), 2 (OMCI) and 5 (web).
// 0; -1 (logged " notifyer source  is not OMCI/WEB ") for another
// identifier; the middleware's result when the list cannot be read (-1 for
// a count above 8). The object rebuild itself is not part of this build
// yet: until it is, the list is only read and the data model is left as it
// stands.
CPE_API int private_omci_modify_tr069_wan_datamodel(int moduleId);

CPE_C_END
