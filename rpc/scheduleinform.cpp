// ScheduleInform: see scheduleinform.h.
//
// Error policy: argument errors are answered with fault 9003; thread set-up
// failures are logged. The delay comes from the ACS, so it is not a fixed
// wait of the agent and is not divided by the time scale. Log records use
// the module "handler".
#include "scheduleinform.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "event.h"
#include "logger.h"
#include "rpc_param_common.h"
#include "soapgen.h"
#include "soaparser.h"
#include "utils.h"

#define DELAY_TEXT_MAX 32
#define FAULT_BAD_ARGS 9003

// The arguments of the last ScheduleInform; each call overwrites them and
// its delay thread works on a copy. Only the session's handler thread
// touches it.
static ScheduleInformRecord schedule_inform_rec;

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

// The delay thread: waits the delay (a signal cuts it short and drops the
// event), then queues "M ScheduleInform" and posts SEM_INFORM. Frees arg.
// "3 SCHEDULED" goes with it: an ACS reads the pair as the scheduled
// Inform (one "3 SCHEDULED" stands for every ScheduleInform that is due).
static void *func_delay_seconds(void *arg)
{
    ScheduleInformRecord rec = *(ScheduleInformRecord *)arg;
    free(arg);
    struct timespec ts = {rec.DelaySeconds, 0};
    if (nanosleep(&ts, NULL) != 0) {
        LOGX("handler", LOG_DEBUG, "time wait fail!\n");
        return NULL;
    }
    LOGX("handler", LOG_INFO, "time wait %d seconds success!\n", rec.DelaySeconds);
    if (add_event(EVENT_SCHEDULED, "") == 0 && add_event(EVENT_M_SCHEDULE_INFORM, rec.CommandKey) == 0) {
        LOGX("handler", LOG_INFO, "POST INFORM\n");
        sem_post(&SEM_INFORM);
    } else {
        LOGX("handler", LOG_ERROR, "Add M ScheduleInform node in event list failed\n");
    }
    return NULL;
}

static void log_create_failure(int err)
{
    if (err == EAGAIN)
        LOGX("handler", LOG_ERROR, "pthread_create(p_send) failure, show cause: ? too much thread numbers.\n");
    else if (err == EINVAL)
        LOGX("handler", LOG_ERROR, "pthread_create(p_send) failure, show cause: ? thread id illegality.\n");
    else
        LOGX("handler", LOG_ERROR, "pthread_create(p_send) failure, show cause: ? unknown.\n");
}

// Starts the detached delay thread with a copy of rec. 0 (also when the
// thread could not be created, logged), or -1 when the attributes could
// not be prepared or the copy not allocated.
static int process_delay_time(const ScheduleInformRecord *rec)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        LOGX("handler", LOG_ERROR, "Thread attribute creation failed\n");
        return -1;
    }
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        LOGX("handler", LOG_ERROR, "Set detached attribute failed\n");
        pthread_attr_destroy(&attr);
        return -1;
    }
    ScheduleInformRecord *copy = (ScheduleInformRecord *)malloc(sizeof *copy);
    if (!copy) {
        pthread_attr_destroy(&attr);
        return -1;
    }
    *copy = *rec;
    pthread_t tid;
    int err = pthread_create(&tid, &attr, func_delay_seconds, copy);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        free(copy);
        log_create_failure(err);
    }
    return 0;
}

static int gen_scheduleinform_resp(void)
{
    if (!gen_soap_frame("ScheduleInformResponse"))
        return -1;
    LOGX("handler", LOG_INFO, "Generate schedule inform response success\n");
    return 0;
}

int process_schedule_inform(mxml_node_t *method)
{
    memset(&schedule_inform_rec, 0, sizeof schedule_inform_rec);
    if (get_argument_val(method, &schedule_inform_rec) != 0) {
        LOGX("handler", LOG_ERROR, "parse schedule inform argument fail!\n");
        return gen_soap_fault(xmlroot, "ScheduleInform", FAULT_BAD_ARGS) ? 0 : -1;
    }
    if (gen_scheduleinform_resp() != 0) {
        LOGX("handler", LOG_ERROR, "Generate Schedule inform respose fail!\n");
        return -1;
    }
    LOGX("handler", LOG_INFO, "Generate Schedule inform respose success!\n");
    LOGX("handler", LOG_INFO, "Delay seconds time is :%d\n", schedule_inform_rec.DelaySeconds);
    if (process_delay_time(&schedule_inform_rec) != 0) {
        LOGX("handler", LOG_DEBUG, "time wait fail!\n");
        return -1;
    }
    return 0;
}
