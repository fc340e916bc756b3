// Value-change notification and the changed-parameter list: see
// tr069_param_change.h. Error policy: 0 or -1 (val_changed also 1 and 2),
// logged under "handler"; values never reach the log.
#include "tr069_param_change.h"

#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
// syslog.h's level names; the agent's logger defines its own.
#undef LOG_INFO
#undef LOG_DEBUG

#include "event.h"
#include "logger.h"
#include "utils.h"

// Turns local parameter changes into names on a circular linked list and events for the session.
// Both notices read the notification attribute, queue the path if it is 1 or 2, and add the event
// only after that, so an event raised here has its name in the list already. The list lock is held
// just for the list work inside the queueing and freeing functions, not across the event calls or
// the semaphore post.
#define MOD "handler"

// The sentinel starts linked to itself, which is the empty state: next ==
// &changed_param_name_list. Linking and unlinking therefore need no NULL checks.
param_list_node changed_param_name_list = {"", 0, &changed_param_name_list,
                                           &changed_param_name_list};
pthread_mutex_t changed_param_name_list_lock = PTHREAD_MUTEX_INITIALIZER; // the list

// n must be a heap node, not the statically allocated sentinel. This takes no lock itself; once
// threads use the list, the caller must hold it.
static void unlink_and_free(param_list_node *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
    free(n);
}

int init_changed_param_name_list(void)
{
    while (changed_param_name_list.next != &changed_param_name_list)
        unlink_and_free(changed_param_name_list.next);
    if (pthread_mutex_init(&changed_param_name_list_lock, NULL) != 0) {
        LOGX("3", LOG_ERROR, "Mutex changed_param_name_list_lock initialization failed.\n");
        return -1;
    }
    return 0;
}

// The unreported node named name, or NULL. Caller holds the list lock.
static param_list_node *find_unreported(const char *name)
{
    for (param_list_node *n = changed_param_name_list.next; n != &changed_param_name_list;
         n = n->next)
        if (!n->reported && strcmp(n->name, name) == 0)
            return n;
    return NULL;
}

int add_changed_param(const char *name)
{
    if (!name || !name[0])
        return -1;
    char cut[CHANGED_NAME_SIZE];
    // Cut before the search, so the lookup compares the same form that is stored. Two paths that
    // agree in their first 255 characters count as one name.
    strcpy_s(cut, name, sizeof cut);
    pthread_mutex_lock(&changed_param_name_list_lock);
    int rc = 0;
    if (!find_unreported(cut)) {
        param_list_node *n = (param_list_node *)calloc(1, sizeof *n);
        if (n) {
            memcpy(n->name, cut, sizeof n->name);
            n->prev = changed_param_name_list.prev;
            n->next = &changed_param_name_list;
            // The old tail is reached through the sentinel's prev, so this must come before the
            // next line overwrites that pointer.
            changed_param_name_list.prev->next = n;
            changed_param_name_list.prev = n;
        } else {
            rc = -1;
        }
    }
    pthread_mutex_unlock(&changed_param_name_list_lock);
    // Logged after the unlock, so the logger does not run under the list lock.
    if (rc != 0)
        LOGX(MOD, LOG_ERROR, "malloc for param_list_node failed\n");
    return rc;
}

int free_reported_changed_params(void)
{
    pthread_mutex_lock(&changed_param_name_list_lock);
    param_list_node *n = changed_param_name_list.next;
    while (n != &changed_param_name_list) {
        // Saved first, because n may be freed below.
        param_list_node *next = n->next;
        if (n->reported == 1)
            unlink_and_free(n);
        n = next;
    }
    pthread_mutex_unlock(&changed_param_name_list_lock);
    return 0;
}

// The notification attribute of param as 0, 1 or 2; another stored value
// is logged and counts as 0.
static int notification_of(const TrfParam *param, const char *path)
{
    if (param->noti >= 0 && param->noti <= 2)
        return param->noti;
    LOGX(MOD, LOG_ERROR, "Wrong notification value(%d) of %s\n", (int)param->noti, path);
    return 0;
}

// Queues path for notification noti (1 or 2). 0 or -1 (logged).
static int queue_notified(const char *path)
{
    if (add_changed_param(path) == 0)
        return 0;
    LOGX(MOD, LOG_ERROR, "Invoke add_changed_param(%s) failed.\n", path);
    return -1;
}

int val_changed(const char *const *names, int count)
{
    if (count <= 0)
        return 0;
    if (!names)
        return -1;
    int result = 0;
    for (int i = 0; i < count; i++) {
        const char *name = names[i] ? names[i] : "";
        size_t len = strlen(name);
        // A path ending in a dot makes param_search return an object node, which must not be cast
        // to TrfParam. A NULL entry, treated as "", also ends up as not found.
        const TrfParam *param =
            len && name[len - 1] != '.' ? (const TrfParam *)param_search(name) : NULL;
        if (!param) {
            LOGX(MOD, LOG_ERROR, "Not find %s.\n", name);
            return -1;
        }
        int noti = notification_of(param, name);
        if (noti == 0)
            continue;
        if (queue_notified(name) != 0)
            return -1;
        // An active change wins and is not lowered again: notifications 1, 2, 1 give 1, then 2,
        // then 2.
        if (noti == 2 || result == 0)
            result = noti;
    }
    // One event covers the whole batch. If adding it fails, the names stay queued although -1 is
    // returned.
    if (result != 0 && _add_event(EVENT_VALUE_CHANGE, "") != 0) {
        LOGX(MOD, LOG_ERROR, "Add VALUE CHANGED node in event_list failed\n");
        return -1;
    }
    return result;
}

int val_change_notify(const TrfParam *param, const char *path, const char *value)
{
    (void)value; // the new value may be a secret: it is not logged
    if (!param || !path)
        return -1;
    int noti = notification_of(param, path);
    if (noti == 0)
        return 0;
    if (queue_notified(path) != 0)
        return -1;
    // The gateway's system log names the agent's value-change records.
    openlog("VS338", LOG_NDELAY, LOG_USER);
    if (_add_event(EVENT_VALUE_CHANGE, "") != 0) {
        LOGX(MOD, LOG_ERROR, "Add VALUE CHANGED node in event_list failed\n");
        return -1;
    }
    LOGX(MOD, LOG_DEBUG, "Value of %s changed, notification %d\n", path, noti);
    // Posted after the event is queued, so the woken session can find it. A passive change wakes
    // nobody here.
    if (noti == 2)
        sem_post(&SEM_INFORM);
    return 0;
}

int ACL_changed(void)
{
    // Uses the form that takes the lock itself, unlike the notices above, whose callers already
    // hold it.
    if (add_event(EVENT_BOOTSTRAP, "") != 0) {
        LOGX(MOD, LOG_ERROR, "Add BOOTSTRAP node in event_list failed\n");
        return -1;
    }
    return 0;
}
