/*
 * Keeps named state in files below $CPE_ROOT/sim and logs calls to a journal there. sim_path
 * builds the names; sim_read fetches content, and sim_read_int and sim_devret turn it into
 * numbers. sim_write makes the folder and passes the text to sim_replace, which swaps in a
 * finished temporary file. The environment is consulted on each call, so a changed root or quiet
 * switch takes effect at once.
 */
#include "sim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *root(void)
{
    const char *r = getenv("CPE_ROOT");
    // Without CPE_ROOT the prefix is empty and state lies in /sim.
    return r ? r : "";
}

int sim_host_path(const char *file, char *out, size_t size)
{
    int n = snprintf(out, size, "%s%s", root(), file);
    // snprintf returns the full length needed, so n equal to size already means the terminator
    // displaced a character.
    return (n < 0 || (size_t)n >= size) ? -1 : 0;
}

int sim_path(const char *name, char *out, size_t size)
{
    int n = snprintf(out, size, "%s/sim/%s", root(), name);
    return (n < 0 || (size_t)n >= size) ? -1 : 0;
}

int sim_read(const char *name, char *out, size_t size)
{
    char path[512];
    // Size 0 is refused because size - 1 would wrap around.
    if (size == 0 || sim_path(name, path, sizeof path) != 0)
        return -1;
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    size_t n = fread(out, 1, size - 1, f);
    fclose(f);
    out[n] = '\0';
    if (n > 0 && out[n - 1] == '\n')
        out[--n] = '\0';
    return (int)n;
}

long sim_read_int(const char *name, long def)
{
    char buf[64];
    // Covers a missing file and an empty one.
    if (sim_read(name, buf, sizeof buf) <= 0)
        return def;
    char *end = nullptr;
    // Base 0 also reads a leading 0 as octal, so "010" is 8. Trailing text is ignored: "12x" is
    // 12.
    long v = strtol(buf, &end, 0);
    return end == buf ? def : v;
}

int sim_replace(const char *name, const void *data, size_t len, unsigned mode)
{
    char path[512], tmp[560];
    // Process and thread ids keep concurrent writers off each other's temporary file, and the
    // shared folder lets rename replace the target in one step.
    if (sim_path(name, path, sizeof path) != 0 ||
        snprintf(tmp, sizeof tmp, "%s.tmp%d.%d", path, (int)getpid(), (int)gettid()) >= (int)sizeof tmp)
        return -1;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (mode_t)mode);
    if (fd < 0)
        return -1;
    const char *p = (const char *)data;
    bool ok = true;
    // write may take fewer bytes than asked, so the loop continues from where it stopped.
    for (size_t done = 0; ok && done < len;) {
        ssize_t n = write(fd, p + done, len - done);
        ok = n > 0;
        done += ok ? (size_t)n : 0;
    }
    // close stands first so that it runs even after a failed write, and its own error counts.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

int sim_write(const char *name, const char *text)
{
    char dir[512];
    if (!text || snprintf(dir, sizeof dir, "%s/sim", root()) >= (int)sizeof dir)
        return -1;
    // The result is ignored because the folder usually exists; if it cannot be made, the open in
    // sim_replace fails.
    mkdir(dir, 0755);
    return sim_replace(name, text, strlen(text), 0644);
}

// CPE_SIM_QUIET (benchmarks): no journal, no ordered results.
static bool quiet(void)
{
    return getenv("CPE_SIM_QUIET") != nullptr;
}

int sim_exists(const char *name)
{
    char path[512];
    return sim_path(name, path, sizeof path) == 0 && access(path, F_OK) == 0;
}

void sim_journal(const char *fmt, ...)
{
    if (quiet())
        return;
    char line[1024], path[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf reports the uncut length. The cap of 1022 leaves room for the line end, so at most
    // 1023 bytes are written.
    if ((size_t)n > sizeof line - 2)
        n = sizeof line - 2;
    line[n++] = '\n';
    if (sim_path("journal", path, sizeof path) != 0)
        return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write per line under a lock: lines of several threads and
    // processes never mix.
    flock(fd, LOCK_EX);
    ssize_t w = write(fd, line, (size_t)n);
    (void)w;
    flock(fd, LOCK_UN);
    close(fd);
}

int sim_devret(const char *function)
{
    char name[256];
    if (quiet() || snprintf(name, sizeof name, "devret/%s", function) >= (int)sizeof name)
        return 0;
    return (int)sim_read_int(name, 0);
}
