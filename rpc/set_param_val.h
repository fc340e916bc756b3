// Handler of the ACS method SetParameterValues: every ParameterValueStruct
// is checked against the access tree (name, type, writability and value)
// before any setter runs; then each value is written through the device
// library's setter that the parameter names, and the ParameterKey is stored
// through the library's ParameterKey setter. The agent keeps no copy of the
// values: the device library stores them (in the value tree for those that
// live there, such as the ManagementServer and agent settings).
#pragma once

#include <mxml.h>
#include <stdint.h>

#include "cpe_api.h"

CPE_C_BEGIN

// Set for the device library's WPS setters during a request on a device
// with eight SSIDs: 1 when the request sets WPS.Enable of one of the
// instances 1-4 and one of 5-8 of InternetGatewayDevice.LANDevice.1.
// WLANConfiguration, else 0; left as it was on other devices. Written
// before any setter runs; never reset between requests.
CPE_API extern int32_t signal_double_wps;

// method: the request's method element (children ParameterList and
// ParameterKey), owned by the received tree. Builds under xmlroot, which the
// caller has made fresh, either SetParameterValuesResponse with Status (1
// when a setter asked for a reboot, else 0) or fault 9003 with one
// SetParameterValuesFault per rejected parameter (9005 unknown name, 9006
// unknown xsi:type: the binary type is base64 or base64Binary of the XML
// Schema namespace or base64 of the SOAP encoding, under any prefix the
// request binds to them; 9008 read-only, 9007 invalid or too long value or a
// setter answering -2, 9002 another setter failure), or fault 9004 alone
// when that list would not fit the transport buffer. A parameter rejected
// by the checks means that no setter runs at all; a setter failure leaves
// the other rows written but the ParameterKey not. A setter answering 2
// queues "dev_diagnostic"; one answering 3 queues "0 BOOTSTRAP" and posts
// SEM_INFORM; both once the request's change is kept, and a request that
// is taken back has its earlier values written back (mib_journal.h). A request that cannot be read is answered with fault 9003
// alone and changes nothing: no argument, or a ParameterList without a
// readable array count (under the SOAP encoding's usual prefixes or any
// prefix bound to it; edition 5 counts the structures' Names when the count
// gives none), or with more structures than that count (a count above them
// is taken as the structures present). 0 when the response or fault stands;
// -1 when no reply was built: no memory, or a reply that cannot be made.
// Runs in the session's handler thread with msgserver_tr069_mutex_lock,
// param_root_obj_lock and tree_lock held (by the dispatcher); each setter
// takes devfunc_lock2, the event process_inform_mutex_lock, the task queue
// its own lock. Values are never logged.
CPE_API int process_set_param_val(mxml_node_t *method);

// Stores key (cut to 511 characters) through the device library's
// ParameterKey setter (pk_dev_func, a write without instance numbers), as
// every method that carries a ParameterKey does once its change is made.
// Should the method be taken back (mib_journal.h), the earlier key is
// stored again. The setter's DevCallResult, or -1 as call_dev_func. Takes
// devfunc_lock2.
CPE_API int store_param_key(const char *key);

CPE_C_END
