/*
 * Defines three process-wide mutexes, their creation at start-up and a traced lock and unlock pair
 * for the outermost one. init_sync_and_mutex goes through the single creators, which share
 * create_mutex for the call and the error log.
 */
#include "sync_and_mutex.h"

#include "logger.h"

// Statically initialised as well, so that a lock taken before start-up
// creates them is still a valid one.
pthread_mutex_t msgserver_tr069_mutex_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t process_inform_mutex_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mib_save_mutex_lock = PTHREAD_MUTEX_INITIALIZER;

static int create_mutex(pthread_mutex_t *m, const char *name)
{
    if (pthread_mutex_init(m, nullptr) == 0)
        return 0;
    LOGX("init", LOG_FATAL, "Init Mutex %s   failed.\n", name);
    return -1;
}

int init_msgserver_tr069_mutex_lock(void)
{
    return create_mutex(&msgserver_tr069_mutex_lock, "msgserver_tr069_mutex_lock");
}

int init_process_inform_mutex_lock(void)
{
    return create_mutex(&process_inform_mutex_lock, "process_inform_mutex_lock");
}

int init_mib_save_mutex_lock(void)
{
    return create_mutex(&mib_save_mutex_lock, "mib_save_mutex_lock");
}

int init_sync_and_mutex(void)
{
    // The || chain fixes the creation order and ends it at the first failure.
    if (init_msgserver_tr069_mutex_lock() != 0 || init_process_inform_mutex_lock() != 0 ||
        init_mib_save_mutex_lock() != 0)
        return -1;
    return 0;
}

void lock_msgserver_tr069_mutex(void)
{
    // Logged before the call that may block, so a "try" line without its "ok" line points to a
    // thread still waiting.
    LOGX("tools", LOG_DEBUG, "try  lock  :  pthread_mutex_lock(&  msgserver_tr069_mutex_lock)\n");
    pthread_mutex_lock(&msgserver_tr069_mutex_lock);
    LOGX("tools", LOG_DEBUG, "ok   lock :   pthread_mutex_lock(&  msgserver_tr069_mutex_lock)\n");
}

void unlock_msgserver_tr069_mutex(void)
{
    pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
    // Logged after the release, so writing the line does not lengthen the hold.
    LOGX("tools", LOG_DEBUG, " unlock :  pthread_mutex_unlock(&  msgserver_tr069_mutex_lock)\n");
}
