/*
 * Keeps KEY=VALUE files by working on their whole text in memory. Both entry points map the device
 * path with host_path, load the file with read_text and locate the line with find_key. A set then
 * edits that text and hands it to replace_file, all under cfg_lock; a get takes no lock, since the
 * rename shows it one whole file or the other.
 */
#include "kv_cfg.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// Serialises the read-modify-replace of setcfgx within the process.
static pthread_mutex_t cfg_lock = PTHREAD_MUTEX_INITIALIZER;

// Joins without a separator, so file needs its leading '/'; with CPE_ROOT unset the device path is
// used as it stands.
static std::string host_path(const char *file)
{
    const char *root = getenv("CPE_ROOT");
    return std::string(root ? root : "") + file;
}

// Whole content of a host file ("" when missing).
static std::string read_text(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// Offset of the line "KEY=..." in text, or npos.
static size_t find_key(const std::string &text, const char *key)
{
    std::string head = std::string(key) + "=";
    for (size_t at = 0; at < text.size();) {
        // Compared only at line starts and with the '=' included, so key "LAN" matches neither
        // "LAN2=1" nor "X=LAN=1".
        if (text.compare(at, head.size(), head) == 0)
            return at;
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return std::string::npos;
}

// Writes text to path + ".tmp.PID" and renames it over path.
static int replace_file(const std::string &path, const std::string &text)
{
    // The same for every thread of the process, so callers must hold cfg_lock; the PID keeps other
    // processes off it.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w <= 0)
            break;
        done += (size_t)w;
    }
    // Synced before the rename, so the new name does not come to stand for data not yet on disk.
    int ok = done == text.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int setcfgx(const char *file, const char *key, const char *value)
{
    if (!file || !key || !value || !key[0] || strpbrk(key, "=\n") || strchr(value, '\n'))
        return -1;
    std::string path = host_path(file);
    pthread_mutex_lock(&cfg_lock);
    std::string text = read_text(path);
    std::string line = std::string(key) + "=" + value + "\n";
    size_t at = find_key(text, key);
    if (at == std::string::npos) {
        // Without this, the new line would run on from an unterminated last line.
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += line;
    } else {
        size_t nl = text.find('\n', at);
        // Replaces the line with its line end: setting A to 5 in "A=1\nB=2\n" finds nl = 3, swaps
        // 4 characters and gives "A=5\nB=2\n". An unterminated last line is replaced to the end of
        // the text.
        text.replace(at, nl == std::string::npos ? std::string::npos : nl + 1 - at, line);
    }
    int rc = replace_file(path, text);
    pthread_mutex_unlock(&cfg_lock);
    return rc;
}

int getcfgx(const char *file, const char *key, char *value, size_t size)
{
    if (!value || size == 0)
        return -1;
    value[0] = '\0';
    if (!file || !key || !key[0])
        return -1;
    std::string path = host_path(file);
    if (access(path.c_str(), F_OK) != 0)
        return -1;
    std::string text = read_text(path);
    size_t at = find_key(text, key);
    if (at == std::string::npos)
        return -1;
    at += strlen(key) + 1;
    // On a last line without a line end, npos - at is still a huge count, which substr cuts to the
    // rest of the text.
    std::string v = text.substr(at, text.find('\n', at) - at);
    snprintf(value, size, "%s", v.c_str());
    return 0;
}
