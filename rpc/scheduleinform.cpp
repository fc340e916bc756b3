// ScheduleInform: see scheduleinform.h.
//
// Error policy: argument errors are answered with fault 9003, a request
// that cannot be kept pending with fault 9004. The delay comes from the
// ACS, so it is not a fixed wait of the agent and is not divided by the
// time scale: pending records carry their due time on the monotonic clock,
// which the timer list's scan compares once a tick. Log records use the
// module "handler".
#include "scheduleinform.h"

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "TimerList.h"
#include "event.h"
#include "host_env.h"
#include "logger.h"
#include "reply_size.h"
#include "rpc_param_common.h"
#include "soapgen.h"
#include "soaparser.h"
#include "utils.h"

#define DELAY_TEXT_MAX 32
#define FAULT_BAD_ARGS 9003
#define FAULT_RESOURCES_EXCEEDED 9004

// The arguments of the last ScheduleInform; each call overwrites them and
// the pending list keeps a copy. Only the session's handler thread touches
// it.
static ScheduleInformRecord schedule_inform_rec;

// One accepted ScheduleInform whose delay has not passed.
struct PendingSchedule {
    ScheduleInformRecord rec;
    long long due_ms; // cpe_now_ms() at which it is due
};

// Guards the pending list and scan_armed; a leaf lock.
static pthread_mutex_t pending_lock = PTHREAD_MUTEX_INITIALIZER;
static PendingSchedule pending[SCHEDULE_PENDING_MAX]; // in the order accepted
static int pending_count;
static bool scan_armed; // the scan's timer is added and will run

// DelaySeconds from its element. 0 or -1.
static int read_delay(mxml_node_t *el, ScheduleInformRecord *rec)
{
    const char *text = soap_node_text(el);
    if (!text || !*text) {
        LOGX("handler", LOG_DEBUG, "argument DelaySeconds is empty\n");
        return -1;
    }
    size_t len = strlen(text);
    if (len > DELAY_TEXT_MAX || strspn(text, "0123456789") != len) {
        LOGX("handler", LOG_ERROR, "ScheduleInform request argument is invalid!\n");
        return -1;
    }
    unsigned long long v = strtoull(text, NULL, 10);
    if (v > INT32_MAX) {
        LOGX("handler", LOG_ERROR, "ScheduleInform request argument is invalid!\n");
        return -1;
    }
    rec->DelaySeconds = (int32_t)v;
    return 0;
}

// CommandKey from its element (empty when the element is). A key over 32
// characters is refused rather than cut: the ACS matches the key it sent.
static int read_key(mxml_node_t *el, ScheduleInformRecord *rec)
{
    const char *text = soap_node_text(el);
    if (strcpy_s(rec->CommandKey, text ? text : "", sizeof rec->CommandKey) != 0) {
        LOGX("handler", LOG_ERROR, "ScheduleInform request argument is invalid!\n");
        return -1;
    }
    return 0;
}

static int get_argument_val(mxml_node_t *method, ScheduleInformRecord *rec)
{
    if (!method || !mxmlGetFirstChild(method)) {
        LOGX("handler", LOG_DEBUG, "empty method body\n");
        return -1;
    }
    int have_delay = 0, have_key = 0;
    for (mxml_node_t *n = mxmlGetFirstChild(method); n && !(have_delay && have_key);
         n = mxmlGetNextSibling(n)) {
        if (rpc_is_element(n, "DelaySeconds")) {
            if (read_delay(n, rec) != 0)
                return -1;
            have_delay = 1;
        } else if (rpc_is_element(n, "CommandKey")) {
            if (read_key(n, rec) != 0)
                return -1;
            have_key = 1;
        }
    }
    if (!(have_delay && have_key)) {
        LOGX("handler", LOG_DEBUG, "Only have one argument or none in ACS request\n");
        return -1;
    }
    return 0;
}

// Queues "M ScheduleInform" with the key and posts SEM_INFORM. "3 SCHEDULED"
// goes with it: an ACS reads the pair as the scheduled Inform (one
// "3 SCHEDULED" stands for every ScheduleInform that is due).
static void report_schedule(const ScheduleInformRecord *rec)
{
    if (add_event(EVENT_SCHEDULED, "") == 0 && add_event(EVENT_M_SCHEDULE_INFORM, rec->CommandKey) == 0) {
        LOGX("handler", LOG_INFO, "POST INFORM\n");
        sem_post(&SEM_INFORM);
    } else {
        LOGX("handler", LOG_ERROR, "Add M ScheduleInform node in event list failed\n");
    }
}

// Reports the pending records that are due; re-adds its timer while any
// stay. Runs on the timer thread.
static void scan_pending(void *data)
{
    (void)data;
    PendingSchedule due[SCHEDULE_PENDING_MAX];
    int n_due = 0, kept = 0;
    pthread_mutex_lock(&pending_lock);
    long long now = cpe_now_ms();
    for (int i = 0; i < pending_count; i++) {
        if (pending[i].due_ms <= now)
            due[n_due++] = pending[i];
        else
            pending[kept++] = pending[i];
    }
    pending_count = kept;
    scan_armed = kept > 0;
    pthread_mutex_unlock(&pending_lock);
    for (int i = 0; i < n_due; i++) {
        LOGX("handler", LOG_INFO, "time wait %d seconds success!\n", due[i].rec.DelaySeconds);
        report_schedule(&due[i].rec);
    }
    if (kept > 0)
        timerAdd(TIMER_ID_SCHEDULE_INFORM, 1, scan_pending, NULL);
}

// Appends a copy of rec, due after its delay, to the pending list. 1 when
// the scan must be armed, 0 when it is armed already, -1 when the list is
// full.
static int add_pending(const ScheduleInformRecord *rec)
{
    int rc = -1;
    pthread_mutex_lock(&pending_lock);
    if (pending_count < SCHEDULE_PENDING_MAX) {
        pending[pending_count].rec = *rec;
        pending[pending_count].due_ms = cpe_now_ms() + 1000LL * rec->DelaySeconds;
        pending_count++;
        rc = scan_armed ? 0 : 1;
        scan_armed = true;
    }
    pthread_mutex_unlock(&pending_lock);
    return rc;
}

// Keeps rec pending until its delay has passed. 0, or -1 when no timer
// thread runs or the pending list is full (logged).
static int process_delay_time(const ScheduleInformRecord *rec)
{
    if (!timerRunning()) {
        LOGX("handler", LOG_ERROR, "no timer thread for the ScheduleInform delay\n");
        return -1;
    }
    int rc = add_pending(rec);
    if (rc < 0) {
        LOGX("handler", LOG_ERROR, "%d ScheduleInform requests already pending\n", SCHEDULE_PENDING_MAX);
        return -1;
    }
    if (rc == 1)
        timerAdd(TIMER_ID_SCHEDULE_INFORM, 1, scan_pending, NULL);
    return 0;
}

// The response frame; its method element, or NULL.
static mxml_node_t *gen_scheduleinform_resp(void)
{
    mxml_node_t *resp = gen_soap_frame("ScheduleInformResponse");
    if (resp)
        LOGX("handler", LOG_INFO, "Generate schedule inform response success\n");
    return resp;
}

int process_schedule_inform(mxml_node_t *method)
{
    memset(&schedule_inform_rec, 0, sizeof schedule_inform_rec);
    if (get_argument_val(method, &schedule_inform_rec) != 0) {
        LOGX("handler", LOG_ERROR, "parse schedule inform argument fail!\n");
        return gen_soap_fault(xmlroot, "ScheduleInform", FAULT_BAD_ARGS) ? 0 : -1;
    }
    size_t size_mark = reply_size_now();
    mxml_node_t *resp = gen_scheduleinform_resp();
    if (!resp) {
        LOGX("handler", LOG_ERROR, "Generate Schedule inform respose fail!\n");
        return -1;
    }
    LOGX("handler", LOG_INFO, "Generate Schedule inform respose success!\n");
    LOGX("handler", LOG_INFO, "Delay seconds time is :%d\n", schedule_inform_rec.DelaySeconds);
    if (schedule_inform_rec.DelaySeconds == 0) {
        report_schedule(&schedule_inform_rec);
        return 0;
    }
    if (process_delay_time(&schedule_inform_rec) != 0)
        return rpc_fault_instead(resp, size_mark, "ScheduleInform", FAULT_RESOURCES_EXCEEDED);
    return 0;
}
