/*
 * Keeps one-shot timers on two linked lists, each under its own mutex, so that adding a timer does
 * not wait for the callbacks of a running tick. timerAdd creates or changes a node in the pending
 * list; the thread started by timerInit fires what is due in the active list about once a second
 * and then merges the pending list into it. A node sits in one list at a time and is freed after
 * its callback, or once its contents are copied into an active timer with the same id. Where both
 * list locks are held, the main one is taken first.
 */
#include "TimerList.h"

#include <stdlib.h>
#include <string.h>

#include "host_env.h"
#include "logger.h"

// Armed timers; touched only by the tick (and by the first timerInit,
// before the thread runs).
pthread_mutex_t timerList_main_mutex_lock = PTHREAD_MUTEX_INITIALIZER;
// Timers added since the last tick; timerAdd callers and the tick.
pthread_mutex_t timerList_for_add_mutex_lock = PTHREAD_MUTEX_INITIALIZER;
// Serialises timerInit calls.
static pthread_mutex_t timer_init_lock = PTHREAD_MUTEX_INITIALIZER;

static TimerList active_list;  // under timerList_main_mutex_lock
static TimerList pending_list; // under timerList_for_add_mutex_lock
static bool timer_thread_started; // under timer_init_lock

static void list_append(TimerList &l, TimerNode *n)
{
    n->next = nullptr;
    n->prev = l.last;
    if (l.last)
        l.last->next = n;
    else
        l.first = n;
    l.last = n;
    l.count++;
}

static void list_unlink(TimerList &l, TimerNode *n)
{
    if (n->prev)
        n->prev->next = n->next;
    else
        l.first = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        l.last = n->prev;
    n->next = n->prev = nullptr;
    l.count--;
}

static TimerNode *list_find(const TimerList &l, int id)
{
    for (TimerNode *n = l.first; n; n = n->next)
        if (n->id == id)
            return n;
    return nullptr;
}

static void list_free_all(TimerList &l)
{
    while (TimerNode *n = l.first) {
        list_unlink(l, n);
        free(n);
    }
}

int timerInit(void)
{
    pthread_mutex_lock(&timer_init_lock);
    int rc = 0;
    if (!timer_thread_started) {
        pthread_mutex_lock(&timerList_main_mutex_lock);
        pthread_mutex_lock(&timerList_for_add_mutex_lock);
        // Timers added before the thread first starts are dropped here without their callbacks
        // being run.
        list_free_all(active_list);
        list_free_all(pending_list);
        pthread_mutex_unlock(&timerList_for_add_mutex_lock);
        pthread_mutex_unlock(&timerList_main_mutex_lock);
        pthread_t tid;
        if (pthread_create(&tid, nullptr, timerThread, nullptr) != 0) {
            LOGX("timer", LOG_ERROR, "CDP_SYNC_Pthread thread fail\n");
            rc = -1;
        } else {
            // Set only on success: after a failed start the next call empties the lists again and
            // retries.
            timer_thread_started = true;
        }
    }
    pthread_mutex_unlock(&timer_init_lock);
    return rc;
}

int timerRunning(void)
{
    pthread_mutex_lock(&timer_init_lock);
    bool running = timer_thread_started;
    pthread_mutex_unlock(&timer_init_lock);
    return running ? 1 : 0;
}

// Sets what an add or a re-arm changes; data NULL keeps the node's bytes.
static void arm(TimerNode *n, int period, TimerCallback callback, const void *data)
{
    n->count = 0;
    n->period = (unsigned int)period;
    n->callback = callback;
    if (data)
        memcpy(n->data, data, sizeof n->data);
}

int timerAdd(int id, int period, TimerCallback callback, const void *data)
{
    pthread_mutex_lock(&timerList_for_add_mutex_lock);
    TimerNode *n = list_find(pending_list, id);
    if (!n) {
        n = (TimerNode *)calloc(1, sizeof *n);
        if (!n)
            abort(); // no memory for a timer: nothing sound to go on with
        n->id = id;
        list_append(pending_list, n);
    }
    arm(n, period, callback, data);
    pthread_mutex_unlock(&timerList_for_add_mutex_lock);
    return 0;
}

static void fire_due_timers(void)
{
    TimerNode *n = active_list.first;
    while (n) {
        // Read before the node is freed; it stays valid across the callback because timerAdd
        // changes only the pending list.
        TimerNode *next = n->next;
        n->count++;
        // Period 3, added before tick 1, joins at the end of tick 1 and fires in tick 4. Period 0
        // fires as early as period 1.
        if ((unsigned int)n->count >= n->period) {
            LOGX("timer", LOG_DEBUG, "  SCAN====> timer  id=%d     expire\n", n->id);
            // Unlinked before the callback, so a timer that adds its own id again joins as a new
            // node at the end of this tick.
            list_unlink(active_list, n);
            if (n->callback)
                n->callback(n->data);
            free(n);
        }
        n = next;
    }
}

static void join_pending_timers(void)
{
    pthread_mutex_lock(&timerList_for_add_mutex_lock);
    while (TimerNode *p = pending_list.first) {
        list_unlink(pending_list, p);
        TimerNode *a = list_find(active_list, p->id);
        if (!a) {
            list_append(active_list, p);
            continue;
        }
        // The data is copied even when timerAdd got NULL: the pending node's zero bytes then
        // replace the active timer's old data.
        arm(a, (int)p->period, p->callback, p->data);
        free(p);
    }
    pthread_mutex_unlock(&timerList_for_add_mutex_lock);
}

void timerTick(void)
{
    pthread_mutex_lock(&timerList_main_mutex_lock);
    fire_due_timers();
    join_pending_timers();
    pthread_mutex_unlock(&timerList_main_mutex_lock);
}

void *timerThread(void *arg)
{
    (void)arg;
    for (;;) {
        cpe_sleep_ms(1000);
        timerTick();
    }
}
