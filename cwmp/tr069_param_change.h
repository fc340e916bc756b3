// Value-change notification and the changed-parameter list.
//
// A parameter whose notification attribute is passive (1) or active (2) and
// that changed through the local interface is queued here by name; the
// Inform builder adds every queued name with its current value to the
// ParameterList, marks it reported, and the accepted InformResponse frees
// the reported names. A change also queues "4 VALUE CHANGE"; an active one
// wakes the session loop. Names only are kept: values are read from the
// device when the Inform is built and are never logged here.
//
// Locking: changed_param_name_list_lock guards the list and is innermost
// (sync_and_mutex.h). The notices (val_changed, val_change_notify) run with
// process_inform_mutex_lock held by their caller, under
// msgserver_tr069_mutex_lock, which keeps the access tree still while they
// read it.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "TRF_param.h"
#include "cpe_api.h"

#define CHANGED_NAME_SIZE 256 // a queued path, at most 255 characters

CPE_C_BEGIN

// One name waiting to be reported, on the circular list whose sentinel is
// changed_param_name_list.
typedef struct param_list_node {
    char name[CHANGED_NAME_SIZE];
    uint32_t reported; // 0 new; 1 carried by the Inform being built or sent
    struct param_list_node *next, *prev;
} param_list_node;

// Sentinel of the list (its own fields unused); new nodes go to the tail.
// Walk it and read or change reported only under the lock.
CPE_API extern param_list_node changed_param_name_list;
CPE_API extern pthread_mutex_t changed_param_name_list_lock; // the list

// Empties the list (freeing its nodes) and creates its lock. 0, or -1 with
// "Mutex changed_param_name_list_lock initialization failed.\n". Start-up
// only, before any thread uses the list.
CPE_API int init_changed_param_name_list(void);

// Queues the path name (cut to 255 characters). When a node of that name
// with reported 0 exists nothing changes; otherwise (none, or only reported
// ones) a new unreported node is appended, so a name that changes again
// while an Inform carrying it is under way is reported again later.
// 0, or -1 for a NULL or empty name or no memory ("malloc for
// param_list_node failed\n"). Takes changed_param_name_list_lock; the caller
// must not hold it.
CPE_API int add_changed_param(const char *name);

// Unlinks and frees every node whose reported is 1. Always 0. Takes the
// list lock. Called after an accepted InformResponse and after a failed
// Inform trigger.
CPE_API int free_reported_changed_params(void);

// Value-change notice for count names (names[0..count-1], full parameter
// paths). Each name is looked up in the access tree: notification 1 or 2
// queues it, 0 does nothing, another value is logged ("Wrong notification
// value(%d) of %s\n") and ignored. When any name was queued, "4 VALUE
// CHANGE" is added with an empty command key (_add_event). Result: 0
// nothing to report, 1 passive changes only, 2 at least one active change
// (the caller posts SEM_INFORM); -1 at the first unknown name ("Not find
// %s.\n"; names before it stay queued, no event), a failed queueing or a
// failed event. count <= 0 gives 0; NULL names with count > 0 gives -1.
// Caller holds process_inform_mutex_lock (and msgserver_tr069_mutex_lock);
// takes no tree_lock.
CPE_API int val_changed(const char *const *names, int count);

// Value-change notice for one parameter: param is its access-tree node,
// path its full path, value its new text (not logged: it may be a secret).
// Notification 1 or 2 queues path and adds "4 VALUE CHANGE" with an empty
// key (_add_event); 2 also posts SEM_INFORM. 0 (also for notification 0 or
// another value, which do nothing), -1 for a NULL param or path, or when
// queueing or the event fails. Caller holds process_inform_mutex_lock.
CPE_API int val_change_notify(const TrfParam *param, const char *path, const char *value);

// The ACS URL was changed locally: adds "0 BOOTSTRAP" with an empty command
// key (add_event, which takes process_inform_mutex_lock: the caller must
// not hold it). 0, or -1 with "Add BOOTSTRAP node in event_list failed\n".
// Does not post SEM_INFORM (the caller does).
CPE_API int ACL_changed(void);

CPE_C_END
