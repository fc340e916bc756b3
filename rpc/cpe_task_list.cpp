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

#include <vector>

#include "dl_conf.h"
#include "download.h"
#include "global_res.h"
#include "host_env.h"
#include "logger.h"
#include "upload.h"
#include "utils.h"

// The runners live with the methods that queue their tasks; a build
// without one of them leaves its pointer null, and exec_task then drops
// the node unrun.
extern "C" {
int handle_diagnostic(TaskNode *node) __attribute__((weak));
int handle_reboot(TaskNode *node) __attribute__((weak));
int handle_factoryreset(TaskNode *node) __attribute__((weak));
}

CPE_C_BEGIN
CPE_API TaskNode cpe_task_list = {"", nullptr, &cpe_task_list, &cpe_task_list};
// Guards the links of cpe_task_list; innermost lock, never held while a task runs.
CPE_API pthread_mutex_t task_list_lock = PTHREAD_MUTEX_INITIALIZER;
CPE_C_END

namespace {

enum Placement { AT_FRONT, BEFORE_REBOOT, AT_END };

struct TaskKind {
    const char *name;
    Placement placement;
    TaskRunner runner;
    bool stops_run; // a success of the runner ends exec_task's run
    const char *start_log;
};

const TaskKind KINDS[] = {
    {TASK_DIAGNOSTIC, BEFORE_REBOOT, handle_diagnostic, true, "Start process diagnostic\n"},
    {TASK_DOWNLOAD, BEFORE_REBOOT, handle_download, true, "Start process trf_download\n"},
    {TASK_REBOOT, AT_END, handle_reboot, true, "Start process dev_reboot\n"},
    {TASK_UPLOAD, AT_FRONT, handle_upload, false, "start process trf_upload\n"},
    {TASK_FACTORY_RESET, BEFORE_REBOOT, handle_factoryreset, true, "start process factory_reset\n"},
};
const int KIND_COUNT = sizeof KINDS / sizeof KINDS[0];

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

// Where a task of kind k goes; caller holds task_list_lock.
TaskNode *insertion_point(const TaskKind *k, TaskNode *reboot)
{
    if (k->placement == AT_FRONT)
        return cpe_task_list.next;
    if (k->placement == BEFORE_REBOOT && reboot)
        return reboot;
    return &cpe_task_list;
}

// The queued node named name, or NULL; *reboot receives the "dev_reboot"
// node. Caller holds task_list_lock.
TaskNode *find_queued(const char *name, TaskNode **reboot)
{
    *reboot = nullptr;
    for (TaskNode *n = cpe_task_list.next; n != &cpe_task_list; n = n->next) {
        if (strcmp(n->name, TASK_REBOOT) == 0)
            *reboot = n;
        if (strcmp(n->name, name) == 0)
            return n;
    }
    return nullptr;
}

// Queues a node for kind k with argument; 0, or -1 (nothing queued).
// Caller holds task_list_lock.
int queue_locked(const TaskKind *k, void *argument)
{
    TaskNode *reboot = nullptr;
    if (find_queued(k->name, &reboot)) {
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
    if (strcmp(k->name, TASK_DOWNLOAD) == 0) {
        if (!argument || write_dl_conf(dl_conf_path, DL_CONF_FLAG_DOWNLOAD, argument) != 0) {
            LOGX("handler", LOG_ERROR, "Write dl to dl_conf failed.\n");
            free(node);
            return -1;
        }
        LOGX("handler", LOG_DEBUG, "Write dl to dl_conf success.\n");
    }
    node->argument = argument;
    link_before(node, insertion_point(k, reboot));
    return 0;
}

// Makes the task file empty; 0 or -1 (logged).
int empty_task_file()
{
    if (state_file_replace(task_conf_path, "", 0, 0600) != 0) {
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
    off_t at = (off_t)sizeof(int32_t) + (off_t)i * TASK_RECORD_SIZE;
    if (pread(fd, image, sizeof image, at) != (ssize_t)sizeof image) {
        LOGX("handler", LOG_ERROR, "Can't read task from file\n");
        return -1;
    }
    const TaskKind *k = kind_of(image, TASK_NAME_SIZE);
    if (!k) {
        LOGX("handler", LOG_ERROR, "Can't add %.*s to tasklist\n", TASK_NAME_SIZE - 1, image);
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
    off_t room = (size - (off_t)sizeof count) / TASK_RECORD_SIZE;
    if (count > KIND_COUNT || (off_t)count > room) {
        LOGX("handler", LOG_ERROR, "Task count %d does not fit %s\n", (int)count, task_conf_path);
        return -1;
    }
    for (int i = 0; i < count; i++)
        if (read_one_task(fd, i) != 0)
            return -1;
    return 0;
}

} // namespace

CPE_C_BEGIN

CPE_API int add_task_list(const char *name, void *argument)
{
    const TaskKind *k = kind_of(name, TASK_NAME_SIZE);
    if (!k) {
        LOGX("handler", LOG_DEBUG, "%.*s can't add to tasklist.\n", TASK_NAME_SIZE - 1,
             name ? name : "");
        return -1;
    }
    pthread_mutex_lock(&task_list_lock);
    int rc = queue_locked(k, argument);
    pthread_mutex_unlock(&task_list_lock);
    if (rc == 0)
        LOGX("handler", LOG_DEBUG, "Add %s to task list success\n", k->name);
    return rc;
}

CPE_API int exec_task(void)
{
    int count = count_task_list(&cpe_task_list);
    if (count == 0) {
        LOGX("handler", LOG_DEBUG, "The cpe_task_list is NULL\n");
        return 1;
    }
    LOGX("handler", LOG_DEBUG, "There are %d nodes in task list\n", count);
    for (int i = 0; i < count; i++) {
        TaskNode *node = task_list_front();
        if (!node)
            break;
        LOGX("handler", LOG_DEBUG, "Task %s\n", node->name);
        const TaskKind *k = kind_of(node->name, sizeof node->name);
        if (!k || !k->runner) {
            LOGX("handler", LOG_ERROR, "No runner for task %s, dropped\n", node->name);
            free_task_node(node);
            continue;
        }
        LOGX("handler", LOG_DEBUG, "%s", k->start_log);
        if (k->runner(node) == 0 && k->stops_run)
            break;
    }
    return 0;
}

CPE_API void init_task_list(void)
{
    int count = 0;
    release_chain(detach_all(&count));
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
    int count = 0;
    release_chain(detach_all(&count));
    if (count == 0) {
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
    std::vector<char> image(sizeof(int32_t) + (size_t)count * TASK_RECORD_SIZE, 0);
    int32_t count32 = count;
    memcpy(image.data(), &count32, sizeof count32);
    size_t at = sizeof count32;
    for (TaskNode *n = first; n; n = n->next, at += TASK_RECORD_SIZE)
        memcpy(&image[at], n->name, strnlen(n->name, TASK_NAME_SIZE - 1));
    release_chain(first);
    if (state_file_replace(task_conf_path, image.data(), image.size(), 0600) != 0) {
        LOGX("handler", LOG_ERROR, "Can't write the task to file\n");
        return -1;
    }
    return 0;
}

CPE_API int read_task_from_file(void)
{
    init_task_list();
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
        init_task_list();
        state_file_set_aside(task_conf_path);
        empty_task_file();
        return -1;
    }
    return 0;
}

CPE_C_END
