// The deferred-task queue and the task file. Log records use the module
// "handler".
#include "cpe_task_list.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "cfg_file_util.h"
#include "cpe_req_list.h"
#include "cpe_task_runners.h"
#include "dl_conf.h"
#include "download.h"
#include "event.h"
#include "global_res.h"
#include "host_env.h"
#include "logger.h"
#include "upload.h"
#include "utils.h"

// The task file's record layout.
const size_t TASK_ARG_OFFSET = TASK_NAME_SIZE;
const size_t TASK_LINK_OFFSET = TASK_ARG_OFFSET + sizeof(int32_t);
static_assert(TASK_LINK_OFFSET + 2 * sizeof(int32_t) == TASK_RECORD_SIZE,
              "a task record is the name and three 32-bit words");
static_assert(TASK_FILE_HEADER_SIZE == sizeof(int32_t), "the task file starts with its count");

CPE_C_BEGIN
CPE_API TaskNode cpe_task_list = {"", nullptr, &cpe_task_list, &cpe_task_list, 0};
// Guards the links of cpe_task_list; innermost lock, never held while a task runs.
CPE_API pthread_mutex_t task_list_lock = PTHREAD_MUTEX_INITIALIZER;
CPE_C_END

namespace {

enum Placement { AT_FRONT, BEFORE_REBOOT, AT_END };

// What a transfer task keeps in "dl.conf" while it is owed.
struct Owed {
    int flag;          // the flag of its entry
    const char *abbr;  // in the log text of a failed write
};
const Owed DOWNLOAD_OWED = {DL_CONF_FLAG_DOWNLOAD_OWED, "dl"};
const Owed UPLOAD_OWED = {DL_CONF_FLAG_UPLOAD_OWED, "ul"};

struct TaskKind {
    const char *name;
    Placement placement;
    TaskRunner runner;
    bool stops_run; // a success of the runner ends exec_task's run
    // A transfer (NULL for the others): one task per request, counted
    // against TRANSFER_QUEUE_MAX, its record kept in "dl.conf".
    const Owed *owed;
    const char *start_log;
};

const TaskKind KINDS[] = {
    {TASK_DIAGNOSTIC, BEFORE_REBOOT, handle_diagnostic, true, nullptr, "Start process diagnostic\n"},
    {TASK_DOWNLOAD, BEFORE_REBOOT, handle_download, true, &DOWNLOAD_OWED,
     "Start process trf_download\n"},
    {TASK_REBOOT, AT_END, handle_reboot, true, nullptr, "Start process dev_reboot\n"},
    {TASK_UPLOAD, AT_FRONT, handle_upload, false, &UPLOAD_OWED, "start process trf_upload\n"},
    {TASK_FACTORY_RESET, BEFORE_REBOOT, handle_factoryreset, true, nullptr,
     "start process factory_reset\n"},
};
// The most records a task file can hold: each other kind once, and the
// transfers (the start-up resumes every one "dl.conf" holds, which may be
// more than new orders may make).
const int TASK_FILE_MAX_RECORDS = 3 + DL_CONF_MAX_ENTRIES;

// The kind of a name field of width bytes; NULL when the field has no
// terminator or names no task.
const TaskKind *kind_of(const char *name, size_t width)
{
    if (!name || !memchr(name, '\0', width))
        return nullptr;
    for (const TaskKind &k : KINDS)
        if (strcmp(k.name, name) == 0)
            return &k;
    return nullptr;
}

bool queue_empty() { return cpe_task_list.next == &cpe_task_list; }

// Set when a run stopped at a successful diagnostic with tasks behind it:
// the queue is kept until the diagnostic's result has reached the ACS.
// Only the thread that runs the queue (session end, session start, start-up)
// reads or changes it.
std::atomic<bool> held_for_diagnostic{false};

// Set when the start-up queued the transfers that a reboot or a power cut
// interrupted: the first session start keeps the queue, so they run at its
// end, once the management address is known and a session has run.
std::atomic<bool> held_for_resume{false};

// Whether the held queue must still wait: the diagnostic's event is still
// on the event list (not yet acknowledged by an InformResponse). Ends the
// hold once it has gone.
bool waiting_for_diagnostic_report()
{
    if (!held_for_diagnostic.load())
        return false;
    if (event_queued(EVENT_DIAGNOSTICS_COMPLETE))
        return true;
    held_for_diagnostic.store(false);
    return false;
}

// Links node in front of at. Caller holds task_list_lock.
void link_before(TaskNode *node, TaskNode *at)
{
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
}

// Caller holds task_list_lock.
void unlink_node(TaskNode *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = nullptr;
}

void release(TaskNode *node)
{
    free(node->argument);
    free(node);
}

// Detaches every node from the queue; the first of a null-terminated chain
// (linked by next) and their number. Takes task_list_lock.
TaskNode *detach_all(int *count)
{
    pthread_mutex_lock(&task_list_lock);
    TaskNode *first = nullptr, **tail = &first;
    *count = 0;
    for (TaskNode *n = cpe_task_list.next; n != &cpe_task_list; n = n->next) {
        *tail = n;
        tail = &n->next;
        ++*count;
    }
    *tail = nullptr;
    cpe_task_list.next = cpe_task_list.prev = &cpe_task_list;
    pthread_mutex_unlock(&task_list_lock);
    return first;
}

void release_chain(TaskNode *first)
{
    while (first) {
        TaskNode *next = first->next;
        release(first);
        first = next;
    }
}

// Releases every node with its argument record and ends a hold; the number
// of nodes released.
int drop_queue()
{
    int count = 0;
    held_for_diagnostic.store(false);
    held_for_resume.store(false);
    release_chain(detach_all(&count));
    return count;
}

// Where a task of kind k goes (a front task behind the tasks of its own
// name there); caller holds task_list_lock.
TaskNode *insertion_point(const TaskKind *k, TaskNode *reboot)
{
    TaskNode *at = cpe_task_list.next;
    if (k->placement == AT_FRONT) {
        while (at != &cpe_task_list && strcmp(at->name, k->name) == 0)
            at = at->next;
        return at;
    }
    if (k->placement == BEFORE_REBOOT && reboot)
        return reboot;
    return &cpe_task_list;
}

// The queued node named name, or NULL; *reboot receives the "dev_reboot"
// node. Caller holds task_list_lock.
TaskNode *find_queued(const char *name, TaskNode **reboot)
{
    *reboot = nullptr;
    TaskNode *found = nullptr;
    for (TaskNode *n = cpe_task_list.next; n != &cpe_task_list; n = n->next) {
        if (strcmp(n->name, TASK_REBOOT) == 0)
            *reboot = n;
        if (!found && strcmp(n->name, name) == 0)
            found = n;
    }
    return found;
}

// Queues a node for kind k with argument (a transfer's record is added to
// "dl.conf" unless resumed: the start-up queues one that the file holds);
// 0, or -1 (nothing queued). Caller holds task_list_lock.
int queue_locked(const TaskKind *k, void *argument, bool resumed)
{
    TaskNode *reboot = nullptr;
    if (find_queued(k->name, &reboot) && !k->owed) {
        LOGX("handler", LOG_DEBUG, "node %s already exists in task_list.\n", k->name);
        free(argument);
        return 0;
    }
    TaskNode *node = (TaskNode *)calloc(1, sizeof *node);
    if (!node) {
        LOGX("handler", LOG_ERROR, "Can't allocate enough memory for cpe_task_list\n");
        return -1;
    }
    strcpy_s(node->name, k->name, sizeof node->name);
    if (k->owed && !resumed) {
        if (!argument ||
            dl_conf_update(dl_conf_path, DL_MATCH_NONE, nullptr, k->owed->flag, argument) != 0) {
            LOGX("handler", LOG_ERROR, "Write %s to dl_conf failed.\n", k->owed->abbr);
            free(node);
            return -1;
        }
        LOGX("handler", LOG_DEBUG, "Write %s to dl_conf success.\n", k->owed->abbr);
    }
    node->argument = argument;
    node->resumed = resumed;
    link_before(node, insertion_point(k, reboot));
    return 0;
}

// The task file's image of the count nodes linked by next from first up to
// end. Name, argument word and link words of each record stay 0 past the
// name's terminator.
std::vector<char> task_file_image(const TaskNode *first, const TaskNode *end, int count)
{
    std::vector<char> image(TASK_FILE_HEADER_SIZE + (size_t)count * TASK_RECORD_SIZE, 0);
    int32_t count32 = count;
    memcpy(image.data(), &count32, sizeof count32);
    size_t at = TASK_FILE_HEADER_SIZE;
    for (const TaskNode *n = first; n != end; n = n->next, at += TASK_RECORD_SIZE)
        memcpy(&image[at], n->name, strnlen(n->name, TASK_NAME_SIZE - 1));
    return image;
}

// Replaces the task file with image; 0, or -1 (logged; the old file stays).
int write_task_file(const std::vector<char> &image)
{
    int rc = cfg_file_write_data(task_conf_path, image.data(), image.size(), 0600);
    if (rc == -1)
        LOGX("handler", LOG_ERROR, "Can't open %s\n", task_conf_path);
    else if (rc != 0)
        LOGX("handler", LOG_ERROR, "Can't write the task to file\n");
    return rc == 0 ? 0 : -1;
}

// Makes the task file empty; 0 or -1 (logged).
int empty_task_file()
{
    if (cfg_file_write_data(task_conf_path, "", 0, 0600) != 0) {
        LOGX("handler", LOG_ERROR, "Change task file size to 0 failure\n");
        return -1;
    }
    return 0;
}

// Reads the task image at index i into a new node appended to the queue;
// 0, or -1 (logged) for a short, unknown or unallocatable record.
int read_one_task(int fd, int i)
{
    char image[TASK_RECORD_SIZE];
    off_t at = (off_t)TASK_FILE_HEADER_SIZE + (off_t)i * TASK_RECORD_SIZE;
    if (pread(fd, image, sizeof image, at) != (ssize_t)sizeof image) {
        LOGX("handler", LOG_ERROR, "Can't read task from file\n");
        return -1;
    }
    const TaskKind *k = kind_of(image, TASK_NAME_SIZE);
    if (!k) {
        std::string shown(image, strnlen(image, TASK_NAME_SIZE - 1));
        LOGX("handler", LOG_ERROR, "Can't add %s to tasklist\n", shown.c_str());
        return -1;
    }
    TaskNode *node = (TaskNode *)calloc(1, sizeof *node);
    if (!node) {
        LOGX("handler", LOG_ERROR, "Can't allocate enough memory for cpe_task_list\n");
        return -1;
    }
    strcpy_s(node->name, k->name, sizeof node->name);
    pthread_mutex_lock(&task_list_lock);
    link_before(node, &cpe_task_list);
    pthread_mutex_unlock(&task_list_lock);
    return 0;
}

// Reads the count and its records; 0, or -1 for a damaged file.
int read_tasks(int fd, off_t size)
{
    int32_t count = 0;
    if (pread(fd, &count, sizeof count, 0) != (ssize_t)sizeof count)
        return -1;
    off_t room = (size - (off_t)TASK_FILE_HEADER_SIZE) / TASK_RECORD_SIZE;
    if (count > TASK_FILE_MAX_RECORDS || (off_t)count > room) {
        LOGX("handler", LOG_ERROR, "Task count %d does not fit %s\n", (int)count, task_conf_path);
        return -1;
    }
    for (int i = 0; i < count; i++)
        if (read_one_task(fd, i) != 0)
            return -1;
    return 0;
}

// Queues the resumed transfer record under name and holds the queue for it.
int add_resumed(const char *name, void *record)
{
    if (!record)
        return -1;
    pthread_mutex_lock(&task_list_lock);
    int rc = queue_locked(kind_of(name, TASK_NAME_SIZE), record, true);
    pthread_mutex_unlock(&task_list_lock);
    if (rc == 0)
        held_for_resume.store(true);
    return rc;
}

} // namespace

CPE_C_BEGIN

CPE_API int add_task_list(const char *name, void *argument)
{
    const TaskKind *k = kind_of(name, TASK_NAME_SIZE);
    if (!k) {
        std::string shown = name ? std::string(name, strnlen(name, TASK_NAME_SIZE - 1)) : "";
        LOGX("handler", LOG_DEBUG, "%s can't add to tasklist.\n", shown.c_str());
        return -1;
    }
    if (k->owed && transfer_queue_full()) {
        LOGX("handler", LOG_ERROR, "%d transfers are owed already: %s refused\n",
             TRANSFER_QUEUE_MAX, k->name);
        return -1;
    }
    pthread_mutex_lock(&task_list_lock);
    int rc = queue_locked(k, argument, false);
    pthread_mutex_unlock(&task_list_lock);
    if (rc == 0)
        LOGX("handler", LOG_DEBUG, "Add %s to task list success\n", k->name);
    return rc;
}

CPE_API int add_resumed_download(DownloadRecord *record)
{
    return add_resumed(TASK_DOWNLOAD, record);
}

CPE_API int add_resumed_upload(UploadRecord *record)
{
    return add_resumed(TASK_UPLOAD, record);
}

CPE_API int task_list_holds(const char *name)
{
    TaskNode *reboot = nullptr;
    pthread_mutex_lock(&task_list_lock);
    bool held = name && find_queued(name, &reboot);
    pthread_mutex_unlock(&task_list_lock);
    return held ? 1 : 0;
}

CPE_API int transfer_queue_full(void)
{
    dl_conf_retry_owed(dl_conf_path);
    int owed = count_owed_req(REQ_TRANSFER_COMPLETE) + dl_conf_removals_owed(dl_conf_path);
    pthread_mutex_lock(&task_list_lock);
    for (TaskNode *n = cpe_task_list.next; n != &cpe_task_list; n = n->next)
        owed += strcmp(n->name, TASK_DOWNLOAD) == 0 || strcmp(n->name, TASK_UPLOAD) == 0;
    pthread_mutex_unlock(&task_list_lock);
    return owed >= TRANSFER_QUEUE_MAX;
}

CPE_API int exec_task(void)
{
    int count = count_task_list(&cpe_task_list);
    if (count == 0) {
        LOGX("handler", LOG_DEBUG, "The cpe_task_list is NULL\n");
        return 1;
    }
    if (waiting_for_diagnostic_report()) {
        LOGX("handler", LOG_DEBUG, "%d tasks wait for the diagnostic result to reach the ACS\n",
             count);
        return 0;
    }
    LOGX("handler", LOG_DEBUG, "There are %d nodes in task list\n", count);
    held_for_resume.store(false);
    for (int i = 0; i < count; i++) {
        TaskNode *node = task_list_front();
        if (!node)
            break;
        LOGX("handler", LOG_DEBUG, "Task %s\n", node->name);
        const TaskKind *k = kind_of(node->name, sizeof node->name);
        if (!k) {
            LOGX("handler", LOG_ERROR, "Unknown task %s, dropped\n", node->name);
            free_task_node(node);
            continue;
        }
        LOGX("handler", LOG_DEBUG, "%s", k->start_log);
        if (k->runner(node) == 0 && k->stops_run) {
            if (k->runner == handle_diagnostic && count_task_list(&cpe_task_list) > 0)
                held_for_diagnostic.store(true);
            break;
        }
    }
    return 0;
}

CPE_API void init_task_list(void)
{
    if (held_for_resume.load()) {
        LOGX("handler", LOG_DEBUG, "Resumed downloads stay queued\n");
        return;
    }
    if (held_for_diagnostic.load()) {
        LOGX("handler", LOG_DEBUG, "Tasks behind the diagnostic stay queued\n");
        return;
    }
    drop_queue();
}

CPE_API int count_task_list(TaskNode *head)
{
    if (!head)
        return 0;
    bool queue = head == &cpe_task_list;
    if (queue)
        pthread_mutex_lock(&task_list_lock);
    int count = 0;
    for (TaskNode *n = head->next; n && n != head; n = n->next)
        count++;
    if (queue)
        pthread_mutex_unlock(&task_list_lock);
    return count;
}

CPE_API void free_task_node(TaskNode *node)
{
    if (!node || node == &cpe_task_list)
        return;
    pthread_mutex_lock(&task_list_lock);
    if (node->next)
        unlink_node(node);
    pthread_mutex_unlock(&task_list_lock);
    release(node);
}

CPE_API TaskNode *task_list_front(void)
{
    pthread_mutex_lock(&task_list_lock);
    TaskNode *front = queue_empty() ? nullptr : cpe_task_list.next;
    pthread_mutex_unlock(&task_list_lock);
    return front;
}

CPE_API int destroy_task_list(void)
{
    if (drop_queue() == 0) {
        LOGX("handler", LOG_ERROR, "tasklist is empty\n");
        return -1;
    }
    return 0;
}

CPE_API int write_task_to_file(void)
{
    int count = 0;
    TaskNode *first = detach_all(&count);
    if (count == 0) {
        LOGX("handler", LOG_ERROR, "tasklist is empty\n");
        empty_task_file();
        return -1;
    }
    std::vector<char> image = task_file_image(first, nullptr, count);
    release_chain(first);
    return write_task_file(image);
}

CPE_API int save_task_list(void)
{
    pthread_mutex_lock(&task_list_lock);
    int count = 0;
    for (TaskNode *n = cpe_task_list.next; n != &cpe_task_list; n = n->next)
        count++;
    std::vector<char> image = task_file_image(cpe_task_list.next, &cpe_task_list, count);
    pthread_mutex_unlock(&task_list_lock);
    return write_task_file(image);
}

CPE_API int read_task_from_file(void)
{
    drop_queue();
    int fd = open(dev_path(task_conf_path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOGX("handler", LOG_ERROR, "Can't open %s\n", task_conf_path);
        if (errno != ENOENT || empty_task_file() != 0)
            return -1;
        LOGX("handler", LOG_DEBUG, "create %s\n", task_conf_path);
        return 2;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < (off_t)sizeof(int32_t)) {
        close(fd);
        LOGX("handler", LOG_ERROR, "Can't read task num from %s\n", task_conf_path);
        return empty_task_file() == 0 ? 2 : -1;
    }
    int rc = read_tasks(fd, st.st_size);
    close(fd);
    if (rc != 0) {
        drop_queue();
        state_file_set_aside(task_conf_path);
        empty_task_file();
        return -1;
    }
    return 0;
}

CPE_C_END
