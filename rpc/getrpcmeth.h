// Handler of the ACS method GetRPCMethods: the fixed list of the methods the
// agent answers.
#pragma once

#include <mxml.h>

#include "cpe_api.h"

CPE_C_BEGIN

// method: the request's method element; its content is not read. Builds
// GetRPCMethodsResponse under xmlroot (made fresh by the caller) with a
// MethodList of the thirteen method names, in a fixed order, in every
// edition. 0, or -1 when the reply could not be built. Runs in the
// session's handler thread under the dispatcher's locks; takes none.
CPE_API int process_getrpc(mxml_node_t *method);

CPE_C_END
