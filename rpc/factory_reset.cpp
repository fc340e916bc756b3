// The factory-reset flag file "fr.conf". Log records use the module
// "handler".
#include "factory_reset.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dl_conf.h"
#include "host_env.h"
#include "logger.h"

CPE_C_BEGIN

CPE_API int write_fr_conf(const char *path, int flag)
{
    int32_t value = flag;
    if (!path || state_file_replace(path, &value, sizeof value, 0600) != 0) {
        LOGX("handler", LOG_ERROR, "Can't write flag into %s configure file\n", path ? path : "");
        return -1;
    }
    LOGX("handler", LOG_DEBUG, "Write flag to %s configure file\n", path);
    return 0;
}

CPE_API int read_fr_conf(const char *path)
{
    if (!path)
        return -1;
    int fd = open(dev_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
        LOGX("handler", LOG_ERROR, "Can't read flag from %s configure file\n", path);
        return -1;
    }
    if (fd < 0) {
        LOGX("handler", LOG_ERROR, "File %s not exist, create it\n", path);
        if (state_file_replace(path, "", 0, 0600) != 0) {
            LOGX("handler", LOG_ERROR, "Can't create file %s\n", path);
            return -1;
        }
        LOGX("handler", LOG_DEBUG, "Create file %s successfully\n", path);
        return 0;
    }
    struct stat st;
    int32_t flag = 0;
    int rc = -1;
    if (fstat(fd, &st) == 0 && st.st_size == 0) {
        LOGX("handler", LOG_ERROR, "%s configure file is empty", path);
        rc = -2;
    } else if (pread(fd, &flag, sizeof flag, 0) != (ssize_t)sizeof flag) {
        LOGX("handler", LOG_ERROR, "Can't read flag from %s configure file\n", path);
    } else {
        rc = flag;
    }
    close(fd);
    return rc;
}

CPE_C_END
