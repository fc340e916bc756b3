// Retry of a failed session: the randomised delay that grows with the
// number of failed sessions in a row (counted until a session ends well),
// and the immediate retry after an HTTP 401.
//
// Errors: the operations always succeed (0).
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/time.h>

#include "comm.h"
#include "device_classify.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"

#define RETRY_MIN 3          // seconds, lowest base delay
#define RETRY_MAX 8          // seconds, highest base delay
#define RETRY_STEP_FAILS 10  // failures per added step
#define RETRY_CAP_FAILS 150  // failures after which the delay stops growing

int retry_interval;
int retry_seed_count = 1;

int gen_retry_interval(int lo, int hi)
{
    retry_seed_count++;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint32_t s = (uint32_t)tv.tv_sec, m = (uint32_t)(tv.tv_usec / 1000);
    uint32_t seed = (((s % 65536u) + m) ^ m) + (uint32_t)retry_seed_count;
    srand(seed);
    int r = rand();
    int result = lo + (int)((r / 2147483647.0) * (double)(hi - lo + 1));
    return result > hi ? hi : result;
}

// Queues "M RETRY CONNECT" and wakes the session loop.
static void wake_retry(void)
{
    add_event(EVENT_M_RETRY_CONNECT, "");
    sem_post(&SEM_INFORM);
}

int post_retry(void)
{
    set_period_query_mark(1);
    pthread_mutex_lock(&try_time_lock);
    int fails = ++inform_retry;
    pthread_mutex_unlock(&try_time_lock);
    int d = gen_retry_interval(RETRY_MIN, RETRY_MAX);
    if (fails > RETRY_CAP_FAILS)
        retry_interval = d + RETRY_CAP_FAILS;
    else
        retry_interval = d + (fails / RETRY_STEP_FAILS) * RETRY_STEP_FAILS;
    LOGX("comm", LOG_DEBUG, "generate retry interval=%d\n", retry_interval);
    wake_retry();
    return 0;
}

void session_ended_well(void)
{
    pthread_mutex_lock(&try_time_lock);
    inform_retry = 0;
    pthread_mutex_unlock(&try_time_lock);
}

int retry_connect_now(void)
{
    retry_interval = 1;
    wake_retry();
    return 0;
}
