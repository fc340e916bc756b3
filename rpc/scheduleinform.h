// Handler of the ACS method ScheduleInform: once DelaySeconds have passed,
// the event "M ScheduleInform" with the request's CommandKey is queued and
// SEM_INFORM posted, so that the session loop opens a session with it.
// Pending requests are records scanned by one timer of the timer list, not
// threads, and at most SCHEDULE_PENDING_MAX of them wait at a time.
#pragma once

#include <mxml.h>
#include <stdint.h>

#include "cpe_api.h"

#define SCHEDULE_KEY_SIZE 33    // CommandKey, at most 32 characters
#define SCHEDULE_PENDING_MAX 64 // ScheduleInforms waiting for their delay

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
// caller) ScheduleInformResponse and keeps a copy of the arguments pending
// until the delay has passed (a delay of 0 queues the event at once). For
// missing or invalid arguments the reply is fault 9003; when
// SCHEDULE_PENDING_MAX requests are already pending or the timer thread
// does not run, fault 9004; neither keeps anything pending. 0 when the
// response or fault stands; -1 when no reply could be built. Runs in the
// session's handler thread under the dispatcher's locks; takes the pending
// list's own lock and add_event's locks.
CPE_API int process_schedule_inform(mxml_node_t *method);

CPE_C_END
