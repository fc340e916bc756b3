// The runners of the reboot, factory-reset and diagnostic tasks of the
// deferred-task queue (cpe_task_list.h), and the diagnostic run of the
// local management interface.
//
// Each runner opens the device library (dev_lib_path) itself, looks up its
// entry by the name that "param.xml" gave (dev_reboot_func,
// dev_factoryreset_func, dev_diagnostic_func), calls it and closes the
// library. It receives a node of the queue, always unlinks and releases it
// before it returns, and returns 0 for success; a successful reboot or
// factory reset ends the process through the device's reboot, so in
// practice the call does not come back.
//
// What must outlive the reboot is on disk before the reboot call:
//   reboot         the value tree (the Reboot's CommandKey and flag, so
//                  that the next start raises "M Reboot" with that key)
//   factory reset  "fr.conf" with 1 (the next start raises "0 BOOTSTRAP"),
//                  the reset kind and the rest of the queue (task file)
// A download that reboots saves the value tree the same way (a Reboot
// queued behind it is reported after that reboot, download.h).
// A successful diagnostic raises "8 DIAGNOSTICS COMPLETE" and wakes the
// session loop; exec_task then keeps the tasks behind it until that result
// has reached the ACS (cpe_task_list.h).
//
// Locks: reboot calls hold tree_lock and then hgcxml_lock (the value-tree
// save before a reboot takes mib_save_mutex_lock after them and keeps it
// until the reboot); the caller holds none of the agent's locks.
#pragma once

#include "cpe_api.h"
#include "cpe_task_list.h"

CPE_C_BEGIN

// "dev_reboot": saves the value tree when it differs from "cpe_mib.xml"
// (a failed save is logged; the reboot goes on) and calls the device's
// reboot. 0 after the reboot call; -1 when the library or entry cannot be
// reached (logged with the loader's message).
CPE_API int handle_reboot(TaskNode *node);

// "factory_reset": records the reset kind 1 (ordered by the ACS), calls the
// device's factory reset (its result is not used), writes 1 into
// "fr.conf", saves the rest of the queue to the task file and reboots
// through dev_func. 0 after the reboot call; -1 when the entry cannot be
// reached (nothing done) or "fr.conf" cannot be written (the reset has
// happened, the device is not rebooted and no "0 BOOTSTRAP" will follow).
CPE_API int handle_factoryreset(TaskNode *node);

// "dev_diagnostic": calls the device's diagnostic and, whatever it
// answered, queues "8 DIAGNOSTICS COMPLETE" (empty CommandKey) and posts
// SEM_INFORM when that worked. 0 only when the entry was found, returned 0
// and the event was queued; else -1 (the queue run goes on).
CPE_API int handle_diagnostic(TaskNode *node);

// The device's diagnostic, run at once for a local caller: no event, no
// queue. 0 when it returned 0, else -1.
CPE_API int exec_diagnostic(void);

CPE_C_END

// Internal to the runners.

// Holds tree_lock and then hgcxml_lock, for a flash write or a reboot call.
class RebootLocks {
public:
    RebootLocks();
    ~RebootLocks();
    RebootLocks(const RebootLocks &) = delete;
    RebootLocks &operator=(const RebootLocks &) = delete;
};

// RebootLocks, then mib_save_mutex_lock, and the value tree written when it
// differs from its file (a failed save is logged; the reboot goes on). The
// save lock is kept until the object goes: no save of the save thread
// stands between its snapshot and its rename when the device goes down,
// and none writes the tree after this one.
class RebootWithSavedTree : public RebootLocks {
public:
    RebootWithSavedTree();
    ~RebootWithSavedTree();
};
