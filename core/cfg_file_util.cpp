/*
 * Replaces, moves and removes files so that a power cut leaves either the old or the new content
 * in place. Copies and writes all end in replace_with, which fills a temporary file beside the
 * target, syncs it and renames it over the target. The public cfg_file functions translate device
 * paths with dev_path, while the static helpers and sync_parent_dir expect host paths.
 */
#include "cfg_file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host_env.h"

int write_all(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}

void sync_parent_dir(const std::string &file)
{
    size_t slash = file.rfind('/');
    // The slash is kept, so "/a" yields "/" rather than an empty name; a bare file name yields the
    // current directory.
    std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the caller is not told when the directory cannot be opened or synced.
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Writes len bytes to host + ".tmp", syncs it and renames it over host. 0;
// -1 the temporary file cannot be created; -2 it cannot be written, synced
// or moved into place.
static int replace_with(const std::string &host, const char *data, size_t len, mode_t mode)
{
    std::string tmp = host + ".tmp";
    // A leftover temporary file is dropped first, so its old owner and mode cannot carry over to
    // the new file.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    // fchmod is needed because the umask may have removed bits from the mode given to open. The
    // fsync must precede the rename, or the new name could survive a power cut without its data.
    int ok = fchmod(fd, mode) == 0 && write_all(fd, data, len) == 0 && fsync(fd) == 0;
    if (close(fd) != 0)
        ok = 0;
    if (!ok || rename(tmp.c_str(), host.c_str()) != 0) {
        // unlink may overwrite errno, so the original cause is kept for the caller.
        int saved = errno;
        unlink(tmp.c_str());
        errno = saved;
        return -2;
    }
    sync_parent_dir(host);
    return 0;
}

// Whole content of the host path into out; 0 or -1.
static int read_whole(const std::string &host, std::string &out)
{
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[8192];
    ssize_t n;
    out.clear();
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        out.append(buf, (size_t)n);
    }
    close(fd);
    return 0;
}

int cfg_file_exists(const char *path)
{
    return path && access(dev_path(path).c_str(), F_OK) == 0;
}

int cfg_file_copy(const char *src, const char *dst, mode_t mode)
{
    if (!src || !dst)
        return -1;
    std::string text;
    if (read_whole(dev_path(src), text) != 0)
        return -1;
    return replace_with(dev_path(dst), text.data(), text.size(), mode) == 0 ? 0 : -1;
}

int cfg_file_move(const char *src, const char *dst, mode_t mode)
{
    if (!src || !dst)
        return -1;
    std::string from = dev_path(src), to = dev_path(dst);
    if (rename(from.c_str(), to.c_str()) == 0) {
        sync_parent_dir(to);
        return mode ? chmod(to.c_str(), mode) : 0;
    }
    // Only a move between file systems falls back to copying. The source is removed last, so a
    // failed copy loses nothing; with mode 0 the copy takes over the source's permission bits.
    if (errno != EXDEV)
        return -1;
    struct stat st;
    if (stat(from.c_str(), &st) != 0)
        return -1;
    if (cfg_file_copy(src, dst, mode ? mode : (st.st_mode & 07777)) != 0)
        return -1;
    return unlink(from.c_str());
}

int cfg_file_remove(const char *path)
{
    if (!path)
        return -1;
    std::string host = dev_path(path);
    if (unlink(host.c_str()) != 0 && errno != ENOENT)
        return -1;
    sync_parent_dir(host);
    return 0;
}

int cfg_file_write(const char *path, const char *text, mode_t mode)
{
    if (!path || !text)
        return -1;
    return replace_with(dev_path(path), text, strlen(text), mode) == 0 ? 0 : -1;
}

int cfg_file_write_data(const char *path, const void *data, size_t len, mode_t mode)
{
    if (!path || (!data && len))
        return -1;
    // Passes -1 and -2 through unchanged, whereas cfg_file_copy and cfg_file_write fold both into
    // -1.
    return replace_with(dev_path(path), (const char *)data, len, mode);
}
