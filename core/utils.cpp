/*
 * Text helpers that work within a stated buffer size, conversions between dotted and host-order
 * addresses, and a program launcher. strcpy_s and strcat_s carry the bounded copies that split_n
 * and paramCat build on, while split_check screens the input of both split forms. run_program
 * forks, prepares the child's output and signals, executes the program and waits for its end.
 */
#include "utils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_env.h"
#include "logger.h"

int strcpy_s(char *dst, const char *src, size_t size)
{
    if (!dst || !src)
        return -1;
    size_t len = strlen(src);
    // Must come before size - 1, which would wrap to a huge count for size 0.
    if (size == 0)
        return -2;
    // With size 4, "abcd" is copied as "abc" plus the terminator and the result is -2; "abc" fits
    // whole.
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return len < size ? 0 : -2;
}

int strcat_s(char *dst, const char *src, size_t size)
{
    if (!dst || !src)
        return -1;
    // The search stays within size, and a size of 0 finds nothing, so the room computed below
    // cannot wrap.
    const char *end = (const char *)memchr(dst, '\0', size);
    if (!end)
        return -2;
    size_t used = (size_t)(end - dst);
    size_t len = strlen(src);
    size_t room = size - 1 - used;
    size_t n = len < room ? len : room;
    memcpy(dst + used, src, n);
    dst[used + n] = '\0';
    // With size 8 and "hello" in dst, room is 2: adding "abc" leaves "helloab" and returns -2.
    return used + len < size ? 0 : -2;
}

void copy_field_text(char *dst, size_t size, const char *field, size_t width)
{
    if (!dst || !field || size == 0)
        return;
    // Reads at most width bytes, since the field may lack a terminator.
    size_t n = strnlen(field, width);
    if (n >= size)
        n = size - 1;
    memcpy(dst, field, n);
    dst[n] = '\0';
}

// Shared checks of split and split_n; 0 when the input may be split.
static int split_check(const char *str, const char *separators)
{
    if (!str || !*str) {
        LOGX("tools", LOG_ERROR, "split input string is null!\n");
        return -1;
    }
    if (strlen(str) >= SPLIT_INPUT_MAX) {
        LOGX("tools", LOG_ERROR, "split input string is too long!\n");
        return -1;
    }
    if (!separators || !*separators) {
        LOGX("tools", LOG_ERROR, "split separator string is null!\n");
        return -1;
    }
    return 0;
}

int split(char **out, const char *str, const char *separators)
{
    if (split_check(str, separators) != 0 || !out)
        return -1;
    char work[SPLIT_INPUT_MAX];
    // strtok_r writes terminators into its input, so it works on a copy; split_check has already
    // made sure that the text fits whole.
    strcpy_s(work, str, sizeof work);
    char *save = nullptr;
    int i = 0;
    for (char *t = strtok_r(work, separators, &save); t; t = strtok_r(nullptr, separators, &save))
        strcpy(out[i++], t); // the exported form trusts the caller's buffers
    return 0;
}

int split_n(char **out, int max, size_t each_size, const char *str, const char *separators)
{
    if (split_check(str, separators) != 0 || !out)
        return -1;
    char work[SPLIT_INPUT_MAX];
    strcpy_s(work, str, sizeof work);
    char *save = nullptr;
    int i = 0;
    for (char *t = strtok_r(work, separators, &save); t && i < max;
         t = strtok_r(nullptr, separators, &save))
        strcpy_s(out[i++], t, each_size);
    // Counts the tokens copied, so it stops at max even when str holds more, and is 0 for a text
    // made only of separators.
    return i;
}

void paramCat(char *list, const char *item, const char *separator, int size)
{
    if (!list) {
        LOGX("tools", LOG_ERROR, "Error! paramCat: param string is null!\n");
        return;
    }
    if (!separator || !*separator) {
        LOGX("tools", LOG_ERROR, "Error! paramCat: separator string is null!\n");
        return;
    }
    const char *text = (item && *item) ? item : " ";
    size_t len = strlen(list);
    size_t sep = strlen(separator);
    // The terminator needs a byte of its own: a result that would only fit
    // without it is refused instead of being cut.
    if (size < 0 || len >= (size_t)size || (size_t)size < len + sep + strlen(text) + 1) {
        LOGX("tools", LOG_ERROR, "Error! paramCat: the iParamLen is too small!\n");
        return;
    }
    // The size check above covers both appends, so neither strcat_s call cuts.
    if (len)
        strcat_s(list, separator, (size_t)size);
    strcat_s(list, text, (size_t)size);
}

char *inet_ltop(const uint32_t *addr, char *buf, size_t size)
{
    if (!addr || !buf)
        return nullptr;
    struct in_addr in;
    in.s_addr = htonl(*addr);
    return inet_ntop(AF_INET, &in, buf, (socklen_t)size) ? buf : nullptr;
}

int inet_ptol(const char *text, uint32_t *out)
{
    if (!text || !out)
        return -1;
    struct in_addr in;
    // A text that does not parse leaves *out untouched.
    if (inet_pton(AF_INET, text, &in) != 1)
        return 0;
    *out = ntohl(in.s_addr);
    return 1;
}

int is_number_string(int sign, const char *text)
{
    if (!text || !*text)
        return -1;
    // Skips one sign only, so "--5" fails in the digit loop.
    if (sign == 1 && *text == '-')
        text++;
    if (!*text)
        return -1;
    for (; *text; text++)
        if (*text < '0' || *text > '9')
            return -1;
    return 0;
}

// In the child just before its exec: no signal blocked and the stop
// signals at their defaults, whatever the forking thread had (the agent
// blocks the stop signals for its signal thread) and whatever a fork
// wrapper of a library or sanitizer left.
static void reset_signals_for_exec(void)
{
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // The default actions are set before the mask is cleared, so that a stop signal sent to the
    // child while blocked does not run an inherited handler once it is let through.
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    // A signal mask survives exec, so without this the program would start with the forking
    // thread's blocked signals.
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int run_program(const char *path, const char *const argv[], const char *out_path)
{
    bool by_name = strchr(path, '/') == nullptr;
    // Both strings are built before the fork, because allocating in the child of a threaded
    // process could wait on a heap lock that another thread held.
    std::string prog = by_name ? std::string(path) : dev_path(path);
    std::string out = out_path ? dev_path(out_path) : std::string();
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (out_path) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                close(fd);
            }
        }
        reset_signals_for_exec();
        if (by_name)
            execvp(prog.c_str(), (char *const *)argv);
        else
            execv(prog.c_str(), (char *const *)argv);
        // Reached only when exec failed. _exit skips the exit handlers and the flush of stdio
        // buffers copied from the parent, which exit would run a second time.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal handled during the wait only interrupts it; the loop waits again so that the
        // child is still reaped.
        if (errno != EINTR)
            return -1;
    }
    // A program ended by a signal has no exit status and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
