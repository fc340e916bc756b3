// Event list and session loop. Errors: 0 / -1 as the header says; failures
// are logged in module "event" and never end the process here.
#include "event.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include "after_method.h"
#include "agent_conf.h"
#include "boot_version_control.h"
#include "call_dev_func.h"
#include "comm.h"
#include "command_implement_register.h"
#include "dev_config_reserve.h"
#include "event_internal.h"
#include "factory_reset.h"
#include "global_res.h"
#include "handler.h"
#include "host_env.h"
#include "logger.h"
#include "mib_operation.h"
#include "reboot.h"
#include "remote_manage_status.h"
#include "sync_and_mutex.h"
#include "TRF_param.h"
#include "utils.h"
#include "watchers.h"

#define EV "event"

// Editions with boot-time registration work.
static const int ISP_X_RVMB = 2;             // national edition: registration event at every start
static const int ISP_MINOR_X_JN_ELSWICK = 302; // regional: subscriber registration after a reset
static const int ISP_MINOR_X_JN_GARVEN = 303;  // regional: registration event after a reset

// The event list: a sentinel, new nodes at the tail.
struct event_list_node event_list_head = {"", "", 0, &event_list_head, &event_list_head};
pthread_mutex_t event_list_lock = PTHREAD_MUTEX_INITIALIZER;    // the event list
pthread_mutex_t event_session_lock = PTHREAD_MUTEX_INITIALIZER; // one pass of event_session

char reboot_cmd_key[REBOOT_CMD_KEY_SIZE];
int flag_reboot;
int max_try_time;
// Set at the start when "fr.conf" records a factory reset; its "0 BOOTSTRAP"
// has not been delivered yet; cleared on the handler thread that delivers it.
static std::atomic<bool> factory_reset_reported{false};

// The session loop's semaphores. The shared-state set-up creates them
// (with SEM_SEND, SEM_RECV and SEM_HANDLER_ABORT of global_res); they are
// defined beside their main user until that set-up exists.
sem_t SEM_INFORM;
sem_t SEM_CONNECTED;
sem_t SEM_BIND;
sem_t SEM_INFORM_STATUS;

// Whether TR-069 is enabled ("Tr069Enable"); read by the session loop. Set
// by the start-up before any reader runs; exported for loaded libraries.
int tr069enable_flag = 1;

// The node with the code (already cut to its field) and, when key is given,
// that command key, or NULL. Caller holds event_list_lock.
static struct event_list_node *find_event(const char *code, const char *key = nullptr)
{
    for (struct event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        if (strcmp(n->event_code, code) == 0 && (!key || strcmp(n->command_key, key) == 0))
            return n;
    return nullptr;
}

static void unlink_event(struct event_list_node *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
    free(n);
}

int event_keyed(const char *code)
{
    return code && (strcmp(code, EVENT_M_SCHEDULE_INFORM) == 0 ||
                    strcmp(code, EVENT_M_DOWNLOAD) == 0 || strcmp(code, EVENT_M_UPLOAD) == 0);
}

int _add_event(const char *code, const char *key)
{
    if (!code)
        return -1;
    char cut[EVENT_CODE_SIZE], cut_key[EVENT_KEY_SIZE];
    strcpy_s(cut, code, sizeof cut);
    strcpy_s(cut_key, key ? key : "", sizeof cut_key);
    bool per_key = event_keyed(cut);
    int rc = 0;
    pthread_mutex_lock(&event_list_lock);
    struct event_list_node *n = find_event(cut, per_key ? cut_key : nullptr);
    if (n) {
        n->sent_flag = 0; // report it again; the first key stays
    } else if ((n = (struct event_list_node *)calloc(1, sizeof *n)) == nullptr) {
        LOGX(EV, LOG_ERROR, "malloc for event_list_node failed\n");
        rc = -1;
    } else {
        strcpy_s(n->event_code, cut, sizeof n->event_code);
        strcpy_s(n->command_key, cut_key, sizeof n->command_key);
        n->prev = event_list_head.prev;
        n->next = &event_list_head;
        event_list_head.prev->next = n;
        event_list_head.prev = n;
    }
    pthread_mutex_unlock(&event_list_lock);
    return rc;
}

int add_event(const char *code, const char *key)
{
    pthread_mutex_lock(&process_inform_mutex_lock);
    int rc = _add_event(code, key);
    pthread_mutex_unlock(&process_inform_mutex_lock);
    return rc;
}

int event_queued(const char *code)
{
    if (!code)
        return 0;
    char cut[EVENT_CODE_SIZE];
    strcpy_s(cut, code, sizeof cut);
    pthread_mutex_lock(&event_list_lock);
    bool queued = find_event(cut) != nullptr;
    pthread_mutex_unlock(&event_list_lock);
    return queued ? 1 : 0;
}

int del_event(const char *code)
{
    if (!code)
        return -1;
    char cut[EVENT_CODE_SIZE];
    strcpy_s(cut, code, sizeof cut);
    pthread_mutex_lock(&event_list_lock);
    struct event_list_node *n = find_event(cut);
    if (n)
        unlink_event(n);
    pthread_mutex_unlock(&event_list_lock);
    return n ? 0 : -1;
}

// The records behind the boot events are cleared once the ACS has
// acknowledged their Inform, not when the events are queued: a power cut
// before the InformResponse reports them again at the next start, one after
// it does not. The cleared reboot flag marks the value tree, and "fr.conf"
// is written after the method (after_method.h): the method path stores
// both before the agent's next message.
static void boot_events_delivered(bool reboot, bool bootstrap)
{
    if (bootstrap && factory_reset_reported.exchange(false)) {
        after_method([] {
            if (write_fr_conf(fr_conf_path, 0) != 0)
                LOGX(EV, LOG_ERROR, "Clear %s failed\n", fr_conf_path);
        });
    }
    if (!reboot || flag_reboot != 1)
        return;
    flag_reboot = 0;
    unsigned int zero = 0;
    if (setParamValue_u(REBOOT_FLAG_PARAM, &zero) != 0 || setParamValue_s(REBOOT_KEY_PARAM, "") != 0)
        LOGX(EV, LOG_ERROR, "Clear X_KVT_COM_flag_reboot failed\n");
}

int modify_event_list(void)
{
    bool reboot = false, bootstrap = false;
    pthread_mutex_lock(&event_list_lock);
    struct event_list_node *n = event_list_head.next;
    while (n != &event_list_head) {
        struct event_list_node *next = n->next;
        if (n->sent_flag == 1) {
            reboot = reboot || strcmp(n->event_code, EVENT_M_REBOOT) == 0;
            bootstrap = bootstrap || strcmp(n->event_code, EVENT_BOOTSTRAP) == 0;
            unlink_event(n);
        }
        n = next;
    }
    pthread_mutex_unlock(&event_list_lock);
    boot_events_delivered(reboot, bootstrap);
    return 0;
}

int select_sleep(long ms)
{
    if (ms <= 0)
        return 0;
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    if (select(0, nullptr, nullptr, nullptr, &tv) < 0) {
        // A signal ending the wait early is how waits are cut short.
        if (errno != EINTR)
            perror("Select error:");
        return -1;
    }
    return 0;
}

int check_event(void)
{
    bool retry = false, unsent = false;
    pthread_mutex_lock(&event_list_lock);
    for (struct event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next) {
        if (strcmp(n->event_code, EVENT_M_RETRY_CONNECT) == 0)
            retry = true;
        if (n->sent_flag == 0)
            unsent = true;
    }
    pthread_mutex_unlock(&event_list_lock);
    if (retry) {
        select_sleep(cpe_scaled_ms(1000L * retry_interval));
        return 0;
    }
    return unsent ? 0 : -1;
}

int start_session(void)
{
    if (start_comm() != 0) {
        LOGX(EV, LOG_ERROR, "Initialize comm failed.\n");
        return -1;
    }
    if (init_handler() != 0) {
        LOGX(EV, LOG_ERROR, "Initialize handler failed.\n");
        return -1;
    }
    return 0;
}

// sem_wait that a signal does not cut short.
static void wait_sem(sem_t *s)
{
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}

int event_session(void)
{
    int rc = 0;
    pthread_mutex_lock(&event_session_lock);
    wait_sem(&SEM_CONNECTED); // blocks while a session holds the transport
    sem_post(&SEM_CONNECTED);
    wait_sem(&SEM_INFORM);
    if (tr069enable_flag && check_event() == 0 && start_session() != 0) {
        LOGX(EV, LOG_ERROR, "Start session failed.\n");
        rc = -1;
    }
    pthread_mutex_unlock(&event_session_lock);
    return rc;
}

static int create_mutex(pthread_mutex_t *m, const char *name)
{
    if (pthread_mutex_init(m, nullptr) != 0) {
        LOGX(EV, LOG_ERROR, "Init Mutex %s failed.\n", name);
        return -1;
    }
    return 0;
}

int init_event_list(void)
{
    event_list_head.next = event_list_head.prev = &event_list_head;
    if (create_mutex(&event_list_lock, "event_list_lock") != 0 ||
        create_mutex(&event_session_lock, "event_session_lock") != 0 ||
        create_mutex(&g_period_enable_lock, "g_period_enable_lock") != 0 ||
        create_mutex(&g_period_time_lock, "g_period_time_lock") != 0 ||
        create_mutex(&g_period_iv_lock, "g_period_iv_lock") != 0)
        return -1;
    return 0;
}

// Step 2 of the boot events: "0 BOOTSTRAP" after a factory reset; "fr.conf"
// keeps its 1 until the event is delivered (boot_events_delivered).
static int boot_factory_reset_event(void)
{
    if (read_fr_conf(fr_conf_path) != 1)
        return 0;
    if (U_ISP_MINOR_NAME == ISP_MINOR_X_JN_ELSWICK)
        raiseXJNBindEvent();
    if (U_ISP_MINOR_NAME == ISP_MINOR_X_JN_GARVEN)
        raiseBindEvent();
    if (add_event(EVENT_BOOTSTRAP, "") != 0) {
        LOGX(EV, LOG_ERROR, "Add BOOTSTRAP node in event list failed\n");
        return -1;
    }
    factory_reset_reported = true;
    return 0;
}

// Step 3: "0 BOOTSTRAP" on the first start after installation.
static int boot_first_install_event(void)
{
    int r = dev_func(first_install_func);
    if (r == 1) {
        LOGX(EV, LOG_INFO, "Device is not first install.\n");
        return 0;
    }
    if (r != 0) {
        LOGX(EV, LOG_ERROR, "Invoke %s failed, result %d\n", first_install_func, r);
        return -1;
    }
    if (add_event(EVENT_BOOTSTRAP, "") != 0) {
        LOGX(EV, LOG_ERROR, "Add BOOTSTRAP node in event list failed\n");
        return -1;
    }
    return 0;
}

// Step 4: "M Reboot" after an ACS Reboot; the stored flag and key stay until
// the event is delivered (boot_events_delivered).
static int boot_reboot_event(void)
{
    if (flag_reboot != 1)
        return 0;
    if (add_event(EVENT_M_REBOOT, reboot_cmd_key) != 0) {
        LOGX(EV, LOG_ERROR, "Add Reboot node in event list failed\n");
        return -1;
    }
    return 0;
}

static int queue_boot_events(void)
{
    if (U_ISP_NAME == ISP_X_RVMB)
        raiseBindEvent();
    if (boot_factory_reset_event() != 0 || boot_first_install_event() != 0 ||
        boot_reboot_event() != 0)
        return -1;
    if (add_event(EVENT_BOOT, "") != 0) {
        LOGX(EV, LOG_ERROR, "Add BOOT node in event_list failed\n");
        return -1;
    }
    return 0;
}

int init_event(void)
{
    if (queue_boot_events() != 0)
        return -1;
    sem_post(&SEM_INFORM);
    char status[16];
    snprintf(status, sizeof status, "%d", get_start_inform_status());
    publish_inform_status(status);
    pthread_wan_ip(); // the WAN-address watcher; its result is not used
    start_event_loop_hook();
    for (;;)
        if (event_session() != 0)
            LOGX(EV, LOG_ERROR, "event_session failed\n");
}
