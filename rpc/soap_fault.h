// Handler of a SOAP fault that the ACS sends in answer to the agent's
// Inform or TransferComplete, with the retry that fault code 8005 asks for.
//
// Which request the fault answers is told by its cwmp:ID (header_id_val):
// the ID of the last TransferComplete (transfercomplete.h) means that one,
// any other ID (or none) the Inform.
#pragma once

#include <mxml.h>

#include "cpe_api.h"

#define ACS_FAULT_RETRY 8005 // the ACS asks the agent to send its request again

CPE_C_BEGIN

// Dispatcher handler of "Fault" (method: the received fault element). Reads
// the first "FaultCode" element at or below it as a decimal integer.
// Code 8005 for the Inform: while the session's count of these faults
// stays below max_try_time, inform_retry rises by one (the new Inform's
// RetryCount) and a fresh Inform is built under xmlroot (init_inform, which
// reuses the dispatcher's hold of param_root_obj_lock); the result is 0, or
// -1 when that build fails. At the limit the result is -1 (the session
// ends) and inform_retry is left as it is: it counts until a session ends
// well. Code 8005 for the TransferComplete:
// while the request's retry_count is below max_try_time it rises by one and
// the request stays queued (the session handler sends it again), otherwise
// the request is removed with its record; 0. Any other code: for the
// Inform nothing happens (0); for the TransferComplete the request is
// removed (0). -1 as well when no FaultCode element or no text is found, or
// when the TransferComplete it answers is no longer queued ("Can't Find
// TransferComplete node\n"). Runs in the session's handler thread under
// msgserver_tr069_mutex_lock and param_root_obj_lock (held by the
// dispatcher); takes try_time_lock around inform_retry.
CPE_API int process_soap_fault(mxml_node_t *method);

// A new session: its count of 8005 faults to the Inform starts at 0. Called
// when the session's Inform is built (session handler thread).
CPE_API void reset_inform_fault_tries(void);

CPE_C_END
