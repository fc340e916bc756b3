// The deferred-task queue cpe_task_list and its task file.
//
// Work that would end or disturb a CWMP session (downloads, uploads,
// reboots, factory resets, diagnostics) is queued by the method that orders
// it and run by exec_task when the session ends. Placement by name:
//   "trf_upload"      at the front, behind earlier uploads   UploadRecord
//   "dev_diagnostic"  before "dev_reboot", else at the end
//   "trf_download"    before "dev_reboot", else at the end   DownloadRecord
//   "factory_reset"   before "dev_reboot", else at the end
//   "dev_reboot"      at the end
// Every Download and Upload gets a task of its own (each must run and be
// reported), as long as fewer than TRANSFER_QUEUE_MAX transfers are owed;
// the other names are queued at most once. A transfer's record is added to
// "dl.conf" when it is queued (flag 4 or 5, dl_conf.h), so that a reboot or
// a power cut before it has ended does not lose it.
// Argument records are heap blocks (malloc/calloc) owned by their node and
// released with free() together with it.
//
// Before a reboot the rest of the queue is saved to the task file
// (task_conf_path), and the whole queue when a factory reset is ordered: a
// native 32-bit count (offset 0), then one 268-byte record per task at
// 4 + 268 * i (offset 0: 256 bytes of NUL-terminated name; 256, 260, 264:
// three 32-bit words that are always 0 in the file); an empty queue is an
// empty file. The file is replaced crash-safely (temporary file, fsync,
// rename).
//
// Tasks behind a diagnostic: a run stops after a diagnostic that succeeded,
// because its result ("8 DIAGNOSTICS COMPLETE") must reach the ACS in a new
// session before a download, a factory reset or a reboot behind it ends
// the process. Those tasks are not dropped: the queue is held, the session
// starts keep it, and the first session end at which that event has left
// the event list (an InformResponse acknowledged it) runs it, with whatever
// was queued meanwhile, by the usual rules. Until then a session end runs
// nothing (a session that failed before its InformResponse leaves the
// event queued). The hold lives in memory only, like the event.
//
// Transfers resumed at start-up (add_resumed_download, add_resumed_upload)
// are held the same way through the first session start and run at the
// first session end; their runners mark them begun in "dl.conf" just
// before the transfer, so that a cut during that run is reported failed
// at the next start instead of being run a third time.
//
// Locking: task_list_lock guards the queue's links; it is the innermost lock
// of the agent (nothing else is taken while it is held) and is never held
// while a task runs.
#pragma once

#include <pthread.h>

#include "cpe_api.h"
#include "dl_conf.h"

#define TASK_NAME_SIZE 256
#define TASK_RECORD_SIZE 268 // one task image in the task file
#define TASK_FILE_HEADER_SIZE 4 // the count in front of the records
// Transfers that new orders may make owed at once: queued downloads and
// uploads, and outcomes whose TransferComplete has not been acknowledged
// yet. The start-up runs and reports whatever "dl.conf" holds, more or not.
#define TRANSFER_QUEUE_MAX 8

#define TASK_DIAGNOSTIC "dev_diagnostic"
#define TASK_DOWNLOAD "trf_download"
#define TASK_REBOOT "dev_reboot"
#define TASK_UPLOAD "trf_upload"
#define TASK_FACTORY_RESET "factory_reset"

CPE_C_BEGIN

// One queued task; the queue head is a node whose name is unused.
typedef struct TaskNode {
    char name[TASK_NAME_SIZE]; // one of the five task names
    void *argument;            // owned record (see above) or NULL
    struct TaskNode *next, *prev;
    int resumed;               // 1: a transfer that the start-up queued again
} TaskNode;

// Circular doubly linked queue; empty when cpe_task_list.next == &cpe_task_list.
CPE_API extern TaskNode cpe_task_list;
// Guards the links of cpe_task_list (innermost lock).
CPE_API extern pthread_mutex_t task_list_lock;

// A task runner: receives a node of the queue, always unlinks and releases
// it (free_task_node) before it returns, and returns 0 for success.
typedef int (*TaskRunner)(TaskNode *node);

// Queues the task name with its argument record (NULL for none). For
// "trf_download" and "trf_upload" the record is first added to "dl.conf"
// (dl_conf_path) as owed (flag 4 or 5). Result 0: the task was queued and
// the queue owns argument, or a task of that name (other than a transfer)
// was already queued and argument has been released (free) here; either
// way the caller must not use argument again. -1 (logged): unknown name, no memory,
// the transfers owed are at TRANSFER_QUEUE_MAX, a transfer without its
// record, or "dl.conf" not written; nothing queued and the caller still
// owns argument. Takes task_list_lock.
CPE_API int add_task_list(const char *name, void *argument);

// Queues a "trf_download" task with record, a download that "dl.conf"
// already holds (the start-up resuming one that a reboot or a power cut
// interrupted), marked resumed, and holds the queue through the next
// session start, so it runs at the end of the first session. 0 (the queue
// owns record), or -1 (no memory, NULL record: the caller keeps it). Takes
// task_list_lock.
CPE_API int add_resumed_download(DownloadRecord *record);

// The same for a "trf_upload" task with an upload that "dl.conf" holds.
CPE_API int add_resumed_upload(UploadRecord *record);

// 1 when a task named name is queued, else 0. Takes task_list_lock.
CPE_API int task_list_holds(const char *name);

// 1 when TRANSFER_QUEUE_MAX transfers are owed (queued "trf_download" and
// "trf_upload" tasks, TransferComplete requests not yet acknowledged, and
// acknowledged outcomes that "dl.conf" still holds because their removal
// could not be written, which is tried again first), so a further Download
// or Upload is refused (fault 9004); else 0. The session's handler thread
// (the request list has no lock).
CPE_API int transfer_queue_full(void);

// Runs the queue from the front, one runner per node (each node is handed
// on exactly once), as many steps as there were nodes at the start. The
// run stops after the first diagnostic, download, reboot or factory reset
// whose runner returns 0; an upload never stops it; a failed runner does
// not. A queue held behind a diagnostic whose event is still queued is
// not run (see above). 1 when the queue was empty, else 0. No lock may be
// held by the caller (runners take tree_lock and others).
CPE_API int exec_task(void);

// The session start: empties the queue, releasing every node and its
// argument record, unless it is held behind a diagnostic or for resumed
// downloads (see above): then it stays as it is. Takes task_list_lock.
CPE_API void init_task_list(void);

// Number of nodes on the queue headed by head (takes task_list_lock when
// head is cpe_task_list); 0 for NULL.
CPE_API int count_task_list(TaskNode *head);

// Unlinks node from the queue (when linked) and releases it with its
// argument record; NULL is ignored. For runners and for the start-up code
// that drops saved tasks. Takes task_list_lock.
CPE_API void free_task_node(TaskNode *node);

// The front node of the queue (still linked), or NULL when it is empty.
// Takes task_list_lock.
CPE_API TaskNode *task_list_front(void);

// Releases every node with its argument record (a hold ends); 0 when there
// was at least one, -1 (logged "tasklist is empty") when the queue was
// empty.
CPE_API int destroy_task_list(void);

// Saves the queue to the task file and empties it (every node released, in
// every case). 0 when at least one task was saved; -1 when the queue was
// empty (the file is then made empty) or the file could not be written (the
// old file then stays whole).
CPE_API int write_task_to_file(void);

// Saves the queue to the task file as write_task_to_file does, and leaves
// the queue as it is: a task that must survive a power cut before the
// session ends (a factory reset) is resumed at the next start. 0, or -1
// when the file could not be written (the old file then stays whole).
// Takes task_list_lock.
CPE_API int save_task_list(void);

// Reads the task file back: the queue is emptied (a hold ends), then every saved task is
// appended in file order without argument (saved order and duplicates are
// kept as they stand). A missing file is created empty.
// 0: the file was read (the queue holds its tasks, possibly none: a count
// of 0 or below reads nothing). 2: the file holds no count (new, empty or
// under 4 bytes; it is then made empty). -1: the file cannot be opened or
// created, or is damaged (a count beyond the records that the file size
// holds, an unknown name or a name without its terminator): the queue stays
// empty and the file is moved aside (state_file_set_aside) and replaced
// by an empty file, so the next start reads no tasks.
CPE_API int read_task_from_file(void);

CPE_C_END
