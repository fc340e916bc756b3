/*
 * Keeps a record of the device-library call in progress and, on a fatal signal, logs it before
 * ending the process. Start-up prepares the paths, the time offset and the signal handlers; from
 * then on a caller fills the record before a call and empties it afterwards. When a fault arrives,
 * the handler composes each log line in a SigText and sends it to standard error, the log file or
 * both, then removes the lock file and drops the lock. Anything added below init_dev_func_record
 * must stay async-signal-safe.
 */
#include "call_dev_func_record.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "host_env.h"
#include "logger.h"
#include "utils.h"

struct FuncCallRecord func_call_record;
int agent_lock_fd = -1;

static const char LOCK_FILE[] = "/kvconf/tr069.lock";

// Fixed by init_dev_func_record for the crash handler, which may not build
// paths or read the time zone itself.
static char crash_log_path[PATH_MAX];  // host path of "/var/cpe.log"
static char crash_lock_path[PATH_MAX]; // host path of LOCK_FILE
static long crash_utc_offset;          // seconds east of UTC at start-up

// Fields that are not supplied keep their old contents: a get leaves value alone and a null locate
// leaves the four numbers. The record is therefore only accurate if clear_dev_func_record ran
// after the previous call.
void set_dev_func_record(const char *func_name, int opt_flag, const char *value,
                         const int *locate)
{
    strcpy_s(func_call_record.func_name, func_name, sizeof func_call_record.func_name);
    func_call_record.opt_flag = opt_flag;
    if (opt_flag != 0)
        strcpy_s(func_call_record.value, value, sizeof func_call_record.value);
    if (locate)
        memcpy(func_call_record.locate, locate, sizeof func_call_record.locate);
}

void clear_dev_func_record(void)
{
    // A zero first byte in func_name is what log_record takes as "no call in progress".
    memset(&func_call_record, 0, sizeof func_call_record);
}

void init_dev_func_record(void)
{
    cpe_dev_path("/var/cpe.log", crash_log_path, sizeof crash_log_path);
    cpe_dev_path(LOCK_FILE, crash_lock_path, sizeof crash_lock_path);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    crash_utc_offset = tm.tm_gmtoff;

    // The handlers go in only after the paths and the offset are set, because dev_func_record_dump
    // uses them without checking.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = dev_func_record_dump;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGFPE, SIGBUS, SIGSYS, SIGILL})
        sigaction(sig, &sa, nullptr);
    clear_dev_func_record();
}

// ---- Record building inside the handler: fixed buffer, digits by hand ----

struct SigText {
    char b[1024];
    size_t n;
};

static void put_str(SigText &t, const char *s, size_t max)
{
    // max lets arrays without a terminator be passed with their size; text beyond the 1024 bytes
    // of the buffer is dropped silently.
    for (size_t i = 0; i < max && s[i] && t.n < sizeof t.b; ++i)
        t.b[t.n++] = s[i];
}

static void put_uint(SigText &t, unsigned long v, int width)
{
    char d[24];
    int k = 0;
    // Digits are collected lowest first and copied out backwards. The do loop makes 0 print as
    // "0"; 7 with width 2 becomes "07".
    do {
        d[k++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (k < width)
        d[k++] = '0';
    while (k > 0 && t.n < sizeof t.b)
        t.b[t.n++] = d[--k];
}

static void put_int(SigText &t, int v)
{
    if (v < 0) {
        put_str(t, "-", 1);
        // Negating in unsigned arithmetic also works for INT_MIN, where -v would overflow an int.
        put_uint(t, 0UL - (unsigned long)(long)v, 1);
    } else {
        put_uint(t, (unsigned long)v, 1);
    }
}

// "YYYY-MM-DD hh:mm:ss" of local time, from days since 1970 to the civil date.
static void put_stamp(SigText &t)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long secs = (long long)ts.tv_sec + crash_utc_offset;
    // Rounds down for times before 1970 too: secs = -1 gives day -1 and sod 86399, that is
    // 23:59:59, where plain division would give day 0 and a negative time.
    long long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    long long sod = secs - days * 86400;
    // Counts days from 1 March of year 0, so that a leap day falls at the end of its year. Day 0
    // gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year
    // 369 + 1600 + 1 = 1970.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2);
    const long long fields[] = {year, month, day, sod / 3600, sod / 60 % 60, sod % 60};
    const char *seps[] = {"-", "-", " ", ":", ":", ""};
    for (int i = 0; i < 6; ++i) {
        put_uint(t, (unsigned long)fields[i], i == 0 ? 4 : 2);
        put_str(t, seps[i], 1);
    }
}

static void crash_begin(SigText &t, const char *file, int line, const char *func)
{
    t.n = 0;
    put_str(t, "<init>", SIZE_MAX);
    put_stamp(t);
    put_str(t, ",", 1);
    put_str(t, file, SIZE_MAX);
    put_str(t, "[", 1);
    put_int(t, line);
    put_str(t, "](", 2);
    put_str(t, func, SIZE_MAX);
    put_str(t, "): ", 3);
}

#define CRASH_BEGIN(t) crash_begin((t), __FILE_NAME__, __LINE__, __func__)

// The logger's module filter for "init", read without copying log_module.
static bool init_module_enabled(void)
{
    if (strncmp(log_module, "all", sizeof log_module) == 0)
        return true;
    // Walks the comma-separated names and needs an exact match: "omci,init" matches at its second
    // name, but "omci, init" does not, as the blank makes that name five characters long.
    size_t i = 0;
    while (i < sizeof log_module && log_module[i]) {
        size_t j = i;
        while (j < sizeof log_module && log_module[j] && log_module[j] != ',')
            ++j;
        if (j - i == 4 && strncmp(log_module + i, "init", 4) == 0)
            return true;
        i = (j < sizeof log_module && log_module[j] == ',') ? j + 1 : j;
    }
    return false;
}

static void write_all(int fd, const SigText &t)
{
    size_t done = 0;
    while (done < t.n) {
        ssize_t w = write(fd, t.b + done, t.n - done);
        if (w <= 0)
            return;
        done += (size_t)w;
    }
}

static void crash_emit(const SigText &t, int level)
{
    if (def_level < level || !init_module_enabled())
        return;
    // Mode 0 writes to standard error, 1 to the log file and 2 to both.
    int mode = log_out_mode;
    if (mode == 0 || mode == 2)
        write_all(STDERR_FILENO, t);
    if (mode != 1 && mode != 2)
        return;
    int fd = open(crash_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    write_all(fd, t);
    close(fd);
}

static void crash_line(const char *file, int line, const char *func, int level,
                       const char *msg)
{
    SigText t;
    crash_begin(t, file, line, func);
    put_str(t, msg, SIZE_MAX);
    crash_emit(t, level);
}

#define CRASH_LINE(level, msg) crash_line(__FILE_NAME__, __LINE__, __func__, (level), (msg))

static void log_record(void)
{
    const FuncCallRecord &r = func_call_record;
    if (r.func_name[0] == '\0') {
        CRASH_LINE(LOG_FATAL, " call_dev_func  clear  \n");
        return;
    }
    SigText t;
    CRASH_BEGIN(t);
    put_str(t, " func_name =", SIZE_MAX);
    // The record is read without its lock, which the faulting thread may itself hold, so the copy
    // is bounded by the array size.
    put_str(t, r.func_name, sizeof r.func_name);
    put_str(t, ", opt_flag=", SIZE_MAX);
    put_int(t, r.opt_flag);
    put_str(t, ", locate=", SIZE_MAX);
    for (int i = 0; i < 4; ++i) {
        put_int(t, r.locate[i]);
        put_str(t, i < 3 ? "," : "\n", 1);
    }
    crash_emit(t, LOG_FATAL);
}

// Releases the single-instance lock (through the descriptor that took it,
// since a lock of another open description cannot be released from here)
// and removes the lock file.
static void release_lock_file(void)
{
    // Opened before the unlink, since the path is gone afterwards; this descriptor stands in when
    // agent_lock_fd was not set.
    int fd = open(crash_lock_path, O_RDWR | O_CLOEXEC);
    // The file goes before the lock is released: a starting agent must not
    // lock a file that is about to disappear (two agents would then run).
    unlink(crash_lock_path);
    if (fd < 0) {
        CRASH_LINE(LOG_FATAL, "Before Quit, Open TR069 lock file failed!\n");
    } else if (flock(agent_lock_fd >= 0 ? agent_lock_fd : fd, LOCK_UN) == 0) {
        CRASH_LINE(LOG_FATAL, "release file lock OK!\n");
    } else {
        CRASH_LINE(LOG_FATAL, "Before Quit, get TR069 lock failed!\n");
    }
    SigText t;
    CRASH_BEGIN(t);
    put_str(t, "fileLock = ", SIZE_MAX);
    put_str(t, LOCK_FILE, SIZE_MAX);
    put_str(t, "\n", 1);
    crash_emit(t, LOG_DEBUG);
    if (fd >= 0)
        close(fd);
}

void dev_func_record_dump(int sig)
{
    (void)sig;
    CRASH_LINE(LOG_FATAL,
               "##################### FATAL: deal with TR069 DUMP #####################\n");
    log_record();
    CRASH_LINE(LOG_FATAL,
               "##################### FATAL: deal with TR069 DUMP  end #####################\n");
    release_lock_file();
    _exit(255);
}
