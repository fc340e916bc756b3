// Periodic inform: its settings and the timer thread that adds "2 PERIODIC"
// on the grid of the reference time plus whole multiples of the interval.
//
// The interval and reference time are real seconds from the data model; the
// thread counts them in one-second ticks of real time (the time scale is for
// the agent's fixed waits, not for intervals the operator sets).
#include <signal.h>
#include <string.h>

#include "agent_conf.h"
#include "event.h"
#include "event_internal.h"
#include "global_res.h"
#include "host_env.h"
#include "logger.h"
#include "soapgen.h"
#include "utils.h"

#define EV "event"

static const int DEFAULT_PERIOD_IV = 10; // the interval used for one below 1
static const int UNSET_PERIOD_TIME = 1000; // reference time when none is configured

static_assert(ATOMIC_INT_LOCK_FREE == 2, "timer_wakeup_flag must be lock-free");

int g_period_enable;
int g_period_iv;
int g_period_time;
pthread_mutex_t g_period_enable_lock = PTHREAD_MUTEX_INITIALIZER; // g_period_enable
pthread_mutex_t g_period_iv_lock = PTHREAD_MUTEX_INITIALIZER;     // g_period_iv
pthread_mutex_t g_period_time_lock = PTHREAD_MUTEX_INITIALIZER;   // g_period_time

std::atomic_int timer_wakeup_flag(0);

static pthread_t p_timer; // the periodic-inform timer thread

static int locked_read(pthread_mutex_t *m, const int *v)
{
    pthread_mutex_lock(m);
    int r = *v;
    pthread_mutex_unlock(m);
    return r;
}

static void locked_write(pthread_mutex_t *m, int *v, int value)
{
    pthread_mutex_lock(m);
    *v = value;
    pthread_mutex_unlock(m);
}

void set_g_period_iv(int iv) { locked_write(&g_period_iv_lock, &g_period_iv, iv); }
void set_g_period_enable(int enable) { locked_write(&g_period_enable_lock, &g_period_enable, enable); }
int get_g_period_enable(void) { return locked_read(&g_period_enable_lock, &g_period_enable); }
int get_g_period_time(void) { return locked_read(&g_period_time_lock, &g_period_time); }

int get_g_period_iv(void)
{
    int iv = locked_read(&g_period_iv_lock, &g_period_iv);
    return iv < 1 ? DEFAULT_PERIOD_IV : iv;
}

void timer_wakeup_signal(int sig)
{
    (void)sig;
    timer_wakeup_flag.store(1);
}

int init_iv(void)
{
    struct agent_conf conf;
    if (get_agent_conf(&conf) != 0) {
        LOGX(EV, LOG_ERROR, "Invoke get_agent_conf failed.\n");
        return -1;
    }
    // Values above INT_MAX are far beyond any useful period; keep them positive.
    set_g_period_iv(conf.PeriodicInformInterval > 0x7fffffffu ? 0x7fffffff
                                                              : (int)conf.PeriodicInformInterval);
    set_g_period_enable((int)conf.PeriodicInformEnable);
    int ref = UNSET_PERIOD_TIME;
    if (conf.PeriodicInformTime[0] && strcmp(conf.PeriodicInformTime, "0001-01-01T00:00:00Z") != 0) {
        ref = strtimetosec(conf.PeriodicInformTime);
        // A stored time that does not parse must not stop the start: it is
        // taken as unset.
        if (ref == -1) {
            LOGX(EV, LOG_ERROR, "PeriodicInformTime %s is not valid: taken as unset\n",
                 conf.PeriodicInformTime);
            ref = UNSET_PERIOD_TIME;
        }
    }
    locked_write(&g_period_time_lock, &g_period_time, ref);
    strcpy_s(reboot_cmd_key, conf.command_key, sizeof reboot_cmd_key);
    flag_reboot = (int)conf.flag_reboot;
    max_try_time = (int)conf.retry_times;
    return 0;
}

// The first periodic time: the next grid point strictly after now when the
// reference lies in the past, else the earliest grid point not before now.
static long long init_first_time(long long now)
{
    long long ref = get_g_period_time(), iv = get_g_period_iv();
    if (ref < now)
        return now - (now - ref) % iv + iv;
    return now + (ref - now) % iv;
}

// Waits n ticks; SIGUSR1 (timer_wakeup_flag) ends the wait after the
// current tick.
static void timer_wait(long long n)
{
    timer_wakeup_flag.store(0);
    while (n-- > 0) {
        select_sleep(1000);
        if (timer_wakeup_flag.load() == 1)
            break;
    }
}

// True when "1 BOOT" or "0 BOOTSTRAP" is queued, sent or not.
static bool boot_event_queued(void)
{
    bool found = false;
    pthread_mutex_lock(&event_list_lock);
    for (struct event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        if (strcmp(n->event_code, EVENT_BOOT) == 0 || strcmp(n->event_code, EVENT_BOOTSTRAP) == 0)
            found = true;
    pthread_mutex_unlock(&event_list_lock);
    return found;
}

// One period boundary: "2 PERIODIC" unless a boot event is still queued or
// SIGUSR1 ended the wait, and a wake-up of the session loop in every case.
static void periodic_step(void)
{
    if (!boot_event_queued() && timer_wakeup_flag.load() != 1 && add_event(EVENT_PERIODIC, "") != 0)
        LOGX(EV, LOG_ERROR, "Add periodic node in event_list failed\n");
    sem_post(&SEM_INFORM);
}

static void *func_timer(void *arg)
{
    (void)arg;
    long long now = dev_get_cur_time();
    long long first = init_first_time(now);
    if (now < first)
        timer_wait(first - now);
    for (;;) {
        if (get_g_period_enable() == 1)
            periodic_step();
        timer_wait(get_g_period_iv());
    }
    return nullptr;
}

int init_timer(void)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        LOGX(EV, LOG_ERROR, "pthread_attr_init failed\n");
        return -1;
    }
    int rc = 0;
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        LOGX(EV, LOG_ERROR, "pthread_attr_setdetachstate failed\n");
        rc = -1;
    } else if (pthread_create(&p_timer, &attr, func_timer, nullptr) != 0) {
        LOGX(EV, LOG_ERROR, "Create thread p_timer failed\n");
        rc = -1;
    }
    pthread_attr_destroy(&attr);
    return rc;
}
