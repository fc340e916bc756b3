// One-shot timer list: a one-second tick that runs a callback once a timer
// has counted its period of ticks. A timer is known by its id; adding an id
// already known re-arms that timer instead of creating a second one. A
// repeating timer adds itself again from its callback.
//
// Timers go first to the pending list (timerAdd) and join the active list at
// the end of the next tick, so a callback may add timers without waiting for
// the tick it runs in.
#pragma once

#include <pthread.h>

#include "cpe_api.h"

#define TIMER_DATA_SIZE 64

// The agent's own timer: the scan of pending ScheduleInforms. Libraries
// that add timers keep clear of this id.
#define TIMER_ID_SCHEDULE_INFORM 0x53494e46

CPE_C_BEGIN

// Runs on the timer thread with timerList_main_mutex_lock held; data is the
// timer's 64 bytes, valid only until the callback returns.
typedef void (*TimerCallback)(void *data);

struct TimerNode {
    struct TimerNode *next, *prev;
    int id;                         // unique within each list
    int count;                      // ticks since the timer was armed
    unsigned int period;            // fires when count reaches it (unsigned compare)
    TimerCallback callback;
    char data[TIMER_DATA_SIZE];     // the caller's data, copied in
};

struct TimerList {
    struct TimerNode *first, *last;
    int count;
};

// The active list (armed timers, counted by the tick); taken before
// timerList_for_add_mutex_lock.
CPE_API extern pthread_mutex_t timerList_main_mutex_lock;
// The pending list (timers added or re-armed since the last tick).
CPE_API extern pthread_mutex_t timerList_for_add_mutex_lock;

// Starts the timer thread once: the first call empties both lists (freeing
// their timers) and starts timerThread; later calls change nothing. Returns
// 0 when the thread runs (also when it already ran), -1 when it cannot be
// started (logged; a later call tries again). Thread-safe.
CPE_API int timerInit(void);

// 1 when the timer thread runs (timers added now will fire), else 0.
// Thread-safe.
int timerRunning(void);

// Arms timer id to call callback(data copy) after period ticks. data points
// to 64 bytes copied into the timer, or is NULL (a new timer then has 64 zero
// bytes, a pending one keeps its data). A pending timer with this id is
// changed in place; an active one is re-armed (count 0, new period,
// callback and data) at the next tick. Takes only
// timerList_for_add_mutex_lock, so any thread, a timer callback included,
// may call it. Always 0; a failed allocation aborts the process.
CPE_API int timerAdd(int id, int period, TimerCallback callback, const void *data);

// One tick: counts every active timer and fires (unlinks, calls, frees)
// those whose count reached their period, in list order; then moves the
// pending timers to the active list in the order they were added. Takes
// timerList_main_mutex_lock, then timerList_for_add_mutex_lock. Called by
// timerThread; must not be called from a timer callback.
CPE_API void timerTick(void);

// Body of the timer thread: a tick once a (scaled) second, for ever.
// arg is unused. Does not return.
CPE_API void *timerThread(void *arg);

CPE_C_END
