// FactoryReset and the factory-reset flag file "fr.conf". Log records use
// the module "handler".
#include "factory_reset.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "after_method.h"
#include "cfg_file_util.h"
#include "cpe_task_list.h"
#include "host_env.h"
#include "logger.h"
#include "soapgen.h"

// Acknowledges a factory reset by queueing a task instead of resetting inside the call, and keeps
// a small flag file that outlives a reboot. The task is queued first, then the deferred save is
// registered, then the response is built, so nothing is acknowledged unless the queue took the
// task. The flag's writer and reader share one layout, the raw bytes of an int32_t, which the size
// check here ties to FR_CONF_SIZE.
static_assert(sizeof(int32_t) == FR_CONF_SIZE, "fr.conf is one 32-bit flag");

CPE_C_BEGIN

CPE_API int gen_factoryreset_resp(void)
{
    if (!gen_soap_frame("FactoryResetResponse"))
        return -1;
    LOGX("handler", LOG_DEBUG, "Generate response success\n");
    return 0;
}

CPE_API int process_factoryreset(void)
{
    if (add_task_list(TASK_FACTORY_RESET, NULL) != 0) {
        LOGX("handler", LOG_ERROR, "Add task list failed, factory_reset\n");
        return -1;
    }
    LOGX("handler", LOG_DEBUG, "Add task list success.\n");
    // The order is on storage before it is acknowledged: after a power cut
    // the start-up runs the factory reset from the task file. Written once
    // the dispatcher's locks are released, before the response is queued.
    after_method([] {
        if (save_task_list() != 0)
            LOGX("handler", LOG_ERROR, "Save the factory reset to the task file failed\n");
    });
    // If the response cannot be built, -1 goes back while the task stays queued and its save stays
    // registered.
    return gen_factoryreset_resp();
}

CPE_API int write_fr_conf(const char *path, int flag)
{
    int32_t value = flag;
    unsigned char image[FR_CONF_SIZE];
    memcpy(image, &value, sizeof image);
    // A null path takes the same -1 branch as a failed open, hence the guarded path in that log
    // line; other nonzero results are logged as a failed write.
    int rc = path ? cfg_file_write_data(path, image, sizeof image, 0600) : -1;
    if (rc == -1) {
        LOGX("handler", LOG_ERROR, "Can't open or create %s configure file\n", path ? path : "");
        return -1;
    }
    if (rc != 0) {
        LOGX("handler", LOG_ERROR, "Can't write flag into %s configure file\n", path);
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
        // Only the call that creates the file answers 0 here; the next one finds a size of 0 and
        // returns -2.
        if (cfg_file_write_data(path, "", 0, 0600) != 0) {
            LOGX("handler", LOG_ERROR, "Can't create file %s\n", path);
            return -1;
        }
        LOGX("handler", LOG_DEBUG, "Create file %s successfully\n", path);
        return 0;
    }
    struct stat st;
    unsigned char image[FR_CONF_SIZE];
    int rc = -1;
    if (fstat(fd, &st) == 0 && st.st_size == 0) {
        LOGX("handler", LOG_ERROR, "%s configure file is empty", path);
        rc = -2;
    } else if (pread(fd, image, sizeof image, 0) != (ssize_t)sizeof image) {
        LOGX("handler", LOG_ERROR, "Can't read flag from %s configure file\n", path);
    } else {
        int32_t flag;
        memcpy(&flag, image, sizeof flag);
        // The flag shares the return value with the error codes, so a stored -1 or -2 would read
        // as a failure.
        rc = flag;
    }
    close(fd);
    return rc;
}

CPE_C_END
