// Handler of the ACS method ScheduleInform: after DelaySeconds a detached
// thread queues the event "M ScheduleInform" with the request's CommandKey
// and posts SEM_INFORM, so that the session loop opens a session with it.
#pragma once

#include <mxml.h>
#include <stdint.h>

#include "cpe_api.h"

#define SCHEDULE_KEY_SIZE 33 // CommandKey, at most 32 characters

// The arguments of one ScheduleInform.
typedef struct ScheduleInformRecord {
    int32_t DelaySeconds;
    char CommandKey[SCHEDULE_KEY_SIZE];
} ScheduleInformRecord;

CPE_C_BEGIN

// method: the request's method element (children DelaySeconds and
// CommandKey, both required; CommandKey may be empty). DelaySeconds must be
// decimal digits only, at most 32 of them, within the signed 32-bit range;
// CommandKey at most 32 characters. Builds under xmlroot (made fresh by the
// caller) ScheduleInformResponse and starts the delay thread with its own
// copy of the arguments, or, for missing or invalid arguments, fault 9003
// and no thread. 0 when the response or fault stands (also when the thread
// itself could not be created: the ACS then gets the response and no event
// follows); -1 when no reply could be built or the thread attributes could
// not be prepared. Runs in the session's handler thread under the
// dispatcher's locks; the delay thread takes only add_event's locks.
CPE_API int process_schedule_inform(mxml_node_t *method);

CPE_C_END
