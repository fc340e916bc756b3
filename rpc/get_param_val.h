// Handler of the ACS method GetParameterValues: every requested full name or
// partial path (ending in ".") is resolved in the access tree and each value
// read at once through the parameter's device-library getter; the reply is a
// GetParameterValuesResponse or, when any name fails, a fault alone.
#pragma once

#include <mxml.h>

#include "cpe_api.h"

CPE_C_BEGIN

// method: the request's method element (its children are the arguments),
// owned by the received tree. Builds the whole reply under xmlroot, which
// the caller has made fresh: the response with one ParameterValueStruct per
// parameter (every value read through its getter; a write-only string or
// base64 value answers the empty text, a write-only parameter of another
// type its value; the template instances "0" left out; a partial path lists
// its write-only parameters too), or a fault 9005 (unknown name or path), 9002
// (a getter failed, an unknown type, a name over 256 characters) or 9004
// (the entries passed the transport buffer: no further getter is called)
// in place of every entry. 0 when the response or fault stands, -1 when neither
// could be built. Runs in the session's handler thread with
// msgserver_tr069_mutex_lock, param_root_obj_lock and tree_lock held (by the
// dispatcher); takes no lock itself but devfunc_lock2 inside each getter
// call. Values are never logged.
CPE_API int process_get_param_val(mxml_node_t *method);

CPE_C_END
