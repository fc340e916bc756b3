#include "logger.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "boot_version_control.h"
#include "host_env.h"

int def_level = LOG_DEBUG;
int log_out_mode = 0;
int log_size = 30;
char log_module[LOG_MODULE_SIZE] = "all";
// Statically initialised so that records logged before init_logger are
// serialised too.
pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t Devicelog_mutex = PTHREAD_MUTEX_INITIALIZER;

static const char LOG_FILE[] = "/var/cpe.log";
static const char LOG_FILE_BAK[] = "/var/cpe.log.bak";
static const char DEVLOG_FILE[] = "/var/devicelog.log";
static const char DEVLOG_FILE_BAK[] = "/var/devicelog.log.bak";
static const size_t DEVLOG_LIMIT = 1024;
static const size_t DEVLOG_MSG_MAX = 127;

static void time_stamp(char out[32])
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    snprintf(out, 32, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The module passes when log_module is exactly "all" or one of its
// comma-separated pieces equals it byte for byte.
static bool module_enabled(const char *module)
{
    if (strcmp(log_module, "all") == 0)
        return true;
    size_t want = strlen(module);
    for (const char *p = log_module; *p; p += *p == ',') {
        size_t len = strcspn(p, ",");
        if (len == want && strncmp(p, module, len) == 0)
            return true;
        p += len;
    }
    return false;
}

int log_enabled(const char *module, int level)
{
    if (!module || !*module || __atomic_load_n(&def_level, __ATOMIC_RELAXED) < level)
        return 0;
    pthread_mutex_lock(&log_mutex);
    bool on = module_enabled(module);
    pthread_mutex_unlock(&log_mutex);
    return on ? 1 : 0;
}

static void create_if_missing(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

// Size of the log file, created when missing; -1 when it cannot be inspected.
static long file_size(const std::string &path)
{
    create_if_missing(path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return (long)st.st_size;
}

static void rotate(const std::string &path, const std::string &bak)
{
    rename(path.c_str(), bak.c_str());
    create_if_missing(path);
}

static FILE *open_append(const std::string &path, const char *stamp, const char *what)
{
    FILE *f = fopen(path.c_str(), "ae");
    if (!f)
        fprintf(stderr, "%s, open %s  file  %s   error   %s\n", stamp, what, path.c_str(),
                strerror(errno));
    return f;
}

// The log file stays open between records (one write per record instead of
// an open, a stat and a close). It is opened again when its path changes
// (another root), when the file at the path is no longer the one held
// (removed or replaced by another program) and after a rotation. Under
// log_mutex. The path is never destroyed: detached threads may still log
// while the process runs its exit handlers.
static FILE *log_file = nullptr;
static std::string &log_file_path = *new std::string;

static void close_log_file(void)
{
    if (log_file)
        fclose(log_file);
    log_file = nullptr;
}

// The log file at path, opened when needed, with its status in *held; NULL
// (reported) when it cannot be opened.
static FILE *log_file_for(const std::string &path, const char *stamp, struct stat *held)
{
    struct stat at;
    if (log_file && (path != log_file_path || stat(path.c_str(), &at) != 0 ||
                     fstat(fileno(log_file), held) != 0 || at.st_ino != held->st_ino ||
                     at.st_dev != held->st_dev))
        close_log_file();
    if (!log_file) {
        log_file = open_append(path, stamp, "log");
        log_file_path = path;
        if (!log_file || fstat(fileno(log_file), held) != 0) {
            close_log_file();
            return nullptr;
        }
    }
    return log_file;
}

static void write_record(FILE *out, const char *prefix, const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    fputs(prefix, out);
    vfprintf(out, fmt, copy);
    va_end(copy);
}

int logger(const char *module, int level, const char *file, int line, const char *func,
           const char *fmt, ...)
{
    (void)level;
    if (!module || !file || !func || !fmt || !*module)
        return -1;
    // The module filter first: a record it drops costs no formatting.
    pthread_mutex_lock(&log_mutex);
    if (!module_enabled(module)) {
        pthread_mutex_unlock(&log_mutex);
        return -1;
    }
    char stamp[32];
    time_stamp(stamp);
    char prefix[512];
    snprintf(prefix, sizeof prefix, "<%s>%s,%s[%d](%s): ", module, stamp, file, line, func);
    int mode = log_out_mode;
    FILE *f = nullptr;
    if (mode != 0) {
        std::string path = dev_path(LOG_FILE);
        struct stat held;
        f = log_file_for(path, stamp, &held);
        if (f && held.st_size > (off_t)log_size * 1024) {
            close_log_file();
            rotate(path, dev_path(LOG_FILE_BAK));
            f = log_file_for(path, stamp, &held);
        }
        if (!f) {
            pthread_mutex_unlock(&log_mutex);
            return -1;
        }
    }
    va_list ap;
    va_start(ap, fmt);
    if (mode == 0 || mode == 2) {
        write_record(stderr, prefix, fmt, ap);
        fflush(stderr);
    }
    if (mode == 1 || mode == 2) {
        write_record(f, prefix, fmt, ap);
        fflush(f);
    }
    va_end(ap);
    pthread_mutex_unlock(&log_mutex);
    return 0;
}

static const char *level_word(int level)
{
    switch (level) {
    case LOG_FATAL: return "FATAL";
    case LOG_ERROR: return "ERROR";
    case LOG_DEBUG: return "DEBUG";
    default: return "INFO";
    }
}

int device_logger(int level, const char *fmt, ...)
{
    if (!fmt)
        return -1;
    char stamp[32];
    time_stamp(stamp);
    char record[256];
    int n = (U_ISP_NAME == 3)
                ? snprintf(record, sizeof record, "%s [%s] :", stamp, level_word(level))
                : snprintf(record, sizeof record, "[%s] %s :", level_word(level), stamp);
    char msg[DEVLOG_MSG_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    snprintf(record + n, sizeof record - (size_t)n, "%s", msg);

    pthread_mutex_lock(&Devicelog_mutex);
    std::string path = dev_path(DEVLOG_FILE);
    long size = file_size(path);
    if (size < 0) {
        printf("stat  Devicelog file %s  error \n", path.c_str());
        pthread_mutex_unlock(&Devicelog_mutex);
        return -1;
    }
    if ((size_t)size + strlen(record) > DEVLOG_LIMIT)
        rotate(path, dev_path(DEVLOG_FILE_BAK));
    FILE *f = open_append(path, stamp, "devicelog");
    if (!f) {
        pthread_mutex_unlock(&Devicelog_mutex);
        return -1;
    }
    fputs(record, f);
    fflush(f);
    fclose(f);
    pthread_mutex_unlock(&Devicelog_mutex);
    return 0;
}

int init_logger(void)
{
    if (log_module[0] == '\0')
        snprintf(log_module, sizeof log_module, "all");
    if (log_out_mode != 0)
        create_if_missing(dev_path(LOG_FILE));
    pthread_mutex_init(&Devicelog_mutex, nullptr);
    if (pthread_mutex_init(&log_mutex, nullptr) != 0) {
        LOGX("init", LOG_ERROR, "init log mutex failed\n");
        return -1;
    }
    return 0;
}

int set_logger(int level, int mode, int size_kb, const char *modules)
{
    if (!modules || level < 0 || level > 4 || mode < 0 || mode > 2 || !*modules ||
        strlen(modules) >= LOG_MODULE_SIZE)
        return -1;
    if (size_kb < 0)
        return -1;
    // The local logger switch runs while other threads log: the settings
    // that a record reads change under log_mutex, the level atomically.
    pthread_mutex_lock(&log_mutex);
    __atomic_store_n(&def_level, level, __ATOMIC_RELAXED);
    log_out_mode = mode;
    if (size_kb != 0)
        log_size = size_kb;
    snprintf(log_module, sizeof log_module, "%s", modules);
    pthread_mutex_unlock(&log_mutex);
    return 0;
}
