/*
 * Turns two configured directories into the table of state-file paths, and holds the semaphores,
 * retry counter and small thread and time helpers that sessions share. conf_dir must be filled
 * before init_conf_path runs, because both the checks and the table read it. The stored results
 * stay device paths; dev_path is applied only when a directory is opened for the check.
 */
#include "global_res.h"

#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include "host_env.h"
#include "logger.h"
#include "utils.h"

char conf_dir[CONF_PATH_SIZE];
char log_dir[CONF_PATH_SIZE];
char dl_conf_path[CONF_PATH_SIZE];
char attri_conf_path[CONF_PATH_SIZE];
char log_file_path[CONF_PATH_SIZE];
char log_file_bak[CONF_PATH_SIZE];
char param_conf_path[CONF_PATH_SIZE];
char agent_conf_path[CONF_PATH_SIZE];
char fr_conf_path[CONF_PATH_SIZE];
char task_conf_path[CONF_PATH_SIZE];
char stun_conf_path[CONF_PATH_SIZE];

sem_t SEM_SEND;
sem_t SEM_RECV;
sem_t SEM_HANDLER_ABORT;

int inform_retry = 0;
pthread_mutex_t try_time_lock = PTHREAD_MUTEX_INITIALIZER; // inform_retry

// One derived path: the directory it lies in (none for a bare name) and its
// file name. Written in this order.
struct ConfPath {
    const char *name;
    char *dst;
    const char *dir;
    const char *file;
};

static const ConfPath CONF_PATHS[] = {
    {"dl_conf_path", dl_conf_path, conf_dir, "dl.conf"},
    {"attri_conf_path", attri_conf_path, conf_dir, "attri.conf"},
    {"log_file_path", log_file_path, nullptr, "cpe.log"},
    {"log_file_bak", log_file_bak, log_dir, "cpe.log.bak"},
    {"param_conf_path", param_conf_path, conf_dir, "param.xml"},
    {"agent_conf_path", agent_conf_path, conf_dir, "agent.conf"},
    {"fr_conf_path", fr_conf_path, conf_dir, "fr.conf"},
    {"task_conf_path", task_conf_path, conf_dir, "tasklist_conf.conf"},
    {"stun_conf_path", stun_conf_path, conf_dir, "stun.conf"},
};

// The longest file name placed under dir, so that every path fits its field.
static size_t longest_file_under(const char *dir)
{
    // The directory is matched by address, not by text, so pass conf_dir or log_dir itself; a copy
    // of the text would match no row and give 0.
    size_t longest = 0;
    for (const ConfPath &p : CONF_PATHS)
        if (p.dir == dir && strlen(p.file) > longest)
            longest = strlen(p.file);
    return longest;
}

// Checks one directory and opens it; the open stream, or nullptr (logged).
static DIR *open_conf_dir(const char *dir, const char *what)
{
    size_t len = strlen(dir);
    // The empty test comes first so that dir[len - 1] is a valid index. The closing slash matters
    // because file names are appended with no separator.
    if (len == 0 || dir[0] != '/' || dir[len - 1] != '/') {
        LOGX("3", LOG_FATAL, "the path of %s directory should be /dir/.\n", what);
        return nullptr;
    }
    // One byte is kept for the terminator. For conf_dir the longest name, tasklist_conf.conf, has
    // 18 characters, so 100 - 1 - 18 = 81 remain.
    size_t max = CONF_PATH_SIZE - 1 - longest_file_under(dir);
    if (len > max) {
        LOGX("3", LOG_FATAL, "the path of %s directory is longer than %zu characters: %s\n",
             what, max, dir);
        return nullptr;
    }
    DIR *d = opendir(dev_path(dir).c_str());
    if (!d)
        LOGX("3", LOG_FATAL, "can not open directory: %s\n", dir);
    return d;
}

int init_conf_path(void)
{
    // Must precede the directory checks, which refuse an empty log_dir.
    if (log_dir[0] == '\0')
        strcpy_s(log_dir, conf_dir, sizeof log_dir);
    LOGX("3", LOG_INFO, "conf_dir = %s\n", conf_dir);
    DIR *conf = open_conf_dir(conf_dir, "configure file");
    if (!conf)
        return -1;
    DIR *logs = open_conf_dir(log_dir, "log file");
    if (!logs) {
        closedir(conf);
        return -1;
    }
    // Both directories have passed by now, so a refusal never leaves the table half rewritten.
    // Each path is copied afresh before the append, so a repeated call rebuilds it instead of
    // lengthening it.
    for (const ConfPath &p : CONF_PATHS) {
        strcpy_s(p.dst, p.dir ? p.dir : "", CONF_PATH_SIZE);
        strcat_s(p.dst, p.file, CONF_PATH_SIZE);
        LOGX("3", LOG_INFO, "%s = %s\n", p.name, p.dst);
    }
    closedir(conf);
    closedir(logs);
    return 0;
}

int reset_session_semaphores(void)
{
    sem_t *sems[] = {&SEM_SEND, &SEM_RECV, &SEM_HANDLER_ABORT};
    for (sem_t *s : sems) {
        sem_destroy(s);
        // With a count of 0, the next wait blocks until a post from the new session arrives.
        sem_init(s, 0, 0);
    }
    return 0;
}

int init_try_time(void)
{
    // Set without the lock, which is only created next, so call this before other threads use
    // either.
    inform_retry = 0;
    if (pthread_mutex_init(&try_time_lock, nullptr) != 0) {
        LOGX("res", LOG_ERROR, "Mutex try_time initialization failed.\n");
        return -1;
    }
    LOGX("res", LOG_DEBUG, "Mutex try_time initialization success\n");
    return 0;
}

int post_signal(pthread_t thread, int sig)
{
    if (thread == 0)
        return -1;
    // pthread_kill returns its error number directly, so any non-zero result is a failure.
    if (pthread_kill(thread, sig) != 0) {
        LOGX("res", LOG_ERROR, "send signal to thread failed\n");
        return -1;
    }
    LOGX("res", LOG_DEBUG, "send signal to thread success\n");
    return 0;
}

int dev_get_cur_time(void)
{
    int now = (int)time(nullptr);
    LOGX("device", LOG_DEBUG, "current time is %ld\n", (long)now);
    return now;
}

int get_start_inform_status(void)
{
    return 0;
}

int start_event_loop_hook(void)
{
    return 0;
}
