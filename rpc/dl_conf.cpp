// The pending-transfer file "dl.conf" and the crash-safe writer of the
// agent's small binary state files. Log records use the module "tools".
#include "dl_conf.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cfg_file_util.h"
#include "host_env.h"
#include "logger.h"

namespace {

const size_t FLAG_SIZE = sizeof(int32_t);

// Reads exactly len bytes at offset; 0, or -1 (short file or error).
int read_at(int fd, void *buf, size_t len, off_t offset)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, (char *)buf + done, len - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

bool terminated(const char *text, size_t width)
{
    return memchr(text, '\0', width) != nullptr;
}

bool download_texts_whole(const DownloadRecord *r)
{
    return terminated(r->CommandKey, sizeof r->CommandKey) &&
           terminated(r->FileType, sizeof r->FileType) && terminated(r->URL, sizeof r->URL) &&
           terminated(r->Username, sizeof r->Username) &&
           terminated(r->Password, sizeof r->Password) &&
           terminated(r->TargetFileName, sizeof r->TargetFileName) &&
           terminated(r->SuccessURL, sizeof r->SuccessURL) &&
           terminated(r->FailureURL, sizeof r->FailureURL);
}

bool transfer_texts_whole(const TransferCompleteRecord *r)
{
    return terminated(r->CommandKey, sizeof r->CommandKey) &&
           terminated(r->FaultString, sizeof r->FaultString);
}

// Size of the record that flag announces, 0 for an unknown flag.
size_t record_size(int32_t flag)
{
    if (flag == DL_CONF_FLAG_DOWNLOAD)
        return sizeof(DownloadRecord);
    if (flag == DL_CONF_FLAG_TRANSFER_DONE)
        return sizeof(TransferCompleteRecord);
    return 0;
}

bool record_texts_whole(int32_t flag, const void *record)
{
    if (flag == DL_CONF_FLAG_DOWNLOAD)
        return download_texts_whole((const DownloadRecord *)record);
    return transfer_texts_whole((const TransferCompleteRecord *)record);
}

// Reads the flag and its record into buffer; 0, 1 damaged, -1 unreadable.
int read_record(int fd, void *buffer)
{
    int32_t flag = 0;
    if (read_at(fd, &flag, FLAG_SIZE, 0) != 0) {
        LOGX("tools", LOG_ERROR, "Can't read flag from dl configure file\n");
        return -1;
    }
    size_t size = record_size(flag);
    if (size == 0) {
        LOGX("tools", LOG_ERROR, "Unknown flag %d in dl configure file\n", (int)flag);
        return 1;
    }
    if (read_at(fd, buffer, size, (off_t)FLAG_SIZE) != 0) {
        LOGX("tools", LOG_ERROR, flag == DL_CONF_FLAG_DOWNLOAD
                                     ? "Can't read Download parameters from dl configure file\n"
                                     : "Can't read TransferComplete parameters from dl configure file\n");
        return 1;
    }
    if (!record_texts_whole(flag, buffer)) {
        LOGX("tools", LOG_ERROR, "Unterminated text in dl configure file\n");
        return 1;
    }
    return 0;
}

} // namespace

int state_file_replace(const char *path, const void *data, size_t len, unsigned mode)
{
    std::string final_path = dev_path(path);
    std::string tmp = final_path + ".tmp";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (mode_t)mode);
    if (fd < 0)
        return -1;
    int rc = write_all(fd, (const char *)data, len);
    if (rc == 0)
        rc = fsync(fd);
    if (close(fd) != 0)
        rc = -1;
    if (rc == 0)
        rc = rename(tmp.c_str(), final_path.c_str());
    if (rc != 0) {
        int saved = errno;
        unlink(tmp.c_str());
        errno = saved;
        return -1;
    }
    sync_parent_dir(final_path);
    return 0;
}

int state_file_set_aside(const char *path)
{
    std::string bad = std::string(path) + ".bad";
    if (cfg_file_move(path, bad.c_str(), 0) != 0) {
        LOGX("tools", LOG_ERROR, "Can't move %s aside\n", path);
        return -1;
    }
    LOGX("tools", LOG_ERROR, "Damaged %s moved to %s\n", path, bad.c_str());
    return 0;
}

CPE_C_BEGIN

CPE_API int write_dl_conf(const char *path, int flag, const void *record)
{
    size_t size = record_size(flag);
    if (size == 0) {
        LOGX("tools", LOG_ERROR, "The flag write to dl configure file is not 0 or 1\n");
        return -1;
    }
    if (!path || !record) {
        LOGX("tools", LOG_ERROR, "Can't open or create dl configure file\n");
        return -1;
    }
    char image[FLAG_SIZE + sizeof(DownloadRecord)];
    int32_t flag32 = flag;
    memcpy(image, &flag32, FLAG_SIZE);
    memcpy(image + FLAG_SIZE, record, size);
    if (state_file_replace(path, image, FLAG_SIZE + size, 0600) != 0) {
        LOGX("tools", LOG_ERROR, "Can't write flag %d and its record into dl configure file\n", flag);
        return -1;
    }
    LOGX("tools", LOG_DEBUG, flag == DL_CONF_FLAG_DOWNLOAD
                                 ? "Write Download parameters into dl configure file\n"
                                 : "Write TransferComplete parameters into dl configure file\n");
    return 0;
}

CPE_API int read_dl_conf(const char *path, void *buffer)
{
    int fd = (path && buffer) ? open(dev_path(path).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        LOGX("tools", LOG_ERROR, "Can't open dl configure file\n");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size == 0) {
        LOGX("tools", LOG_ERROR, "dl confgiure file is empty\n");
        close(fd);
        return -1;
    }
    int rc = read_record(fd, buffer);
    close(fd);
    if (rc != 0) {
        if (rc == 1)
            state_file_set_aside(path);
        return -1;
    }
    if (state_file_replace(path, "", 0, 0600) != 0) {
        LOGX("tools", LOG_ERROR, "Change dl configure file size to 0 failure\n");
        return -1;
    }
    LOGX("tools", LOG_DEBUG, "Change dl configure file size to 0 sucessfully\n");
    return 0;
}

CPE_API int flag_dl_conf(const char *path)
{
    int fd = path ? open(dev_path(path).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        LOGX("tools", LOG_ERROR, "Can't open dl configure file\n");
        return -1;
    }
    struct stat st;
    int32_t flag = 0;
    int rc = -1;
    if (fstat(fd, &st) == 0 && st.st_size == 0) {
        LOGX("tools", LOG_DEBUG, "dl confgiure file is empty\n");
        rc = -2;
    } else if (read_at(fd, &flag, FLAG_SIZE, 0) != 0) {
        LOGX("tools", LOG_ERROR, "Can't read flag from dl configure file\n");
    } else {
        LOGX("tools", LOG_DEBUG, "The flag read from dl configure file is %d\n", (int)flag);
        rc = flag;
    }
    close(fd);
    return rc;
}

CPE_C_END
