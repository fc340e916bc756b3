// Handler of the ACS method GetParameterNames: the names of the objects and
// parameters at or under a path of the access tree, each with its Writable
// flag. No device-library getter is called.
#pragma once

#include <mxml.h>

#include "cpe_api.h"

CPE_C_BEGIN

// method: the request's method element (children ParameterPath and
// NextLevel), owned by the received tree. Builds under xmlroot, which the
// caller has made fresh, a GetParameterNamesResponse with one
// ParameterInfoStruct per name (template instances "0" never listed), or a
// fault alone: 9005 for missing or unreadable arguments or a path the access
// tree does not know, 9003 for NextLevel true with a parameter name, 9002
// when an entry cannot be built, 9004 as soon as the entries pass the
// transport buffer. 0 when the response or fault stands, -1
// when neither could be built. Runs in the session's handler thread with
// msgserver_tr069_mutex_lock, param_root_obj_lock and tree_lock held (by the
// dispatcher); takes no lock.
CPE_API int process_getparamname(mxml_node_t *method);

CPE_C_END
