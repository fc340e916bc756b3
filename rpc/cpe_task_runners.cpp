// The reboot, factory-reset and diagnostic runners: see cpe_task_runners.h.
// Log records use the module "handler".
#include "cpe_task_runners.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include "call_dev_func.h"
#include "dev_config_reserve.h"
#include "event.h"
#include "factory_reset.h"
#include "global_res.h"
#include "init.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_save.h"
#include "sync_and_mutex.h"
#include "TRF_param.h"

namespace {

const int FACTORY_RESET_BY_ACS = 1;

typedef void (*dev_void_fn)(void);

// One entry of the device library, opened for the object's lifetime; the
// failure (no library, no entry) is logged with the loader's message.
class DevEntry {
public:
    explicit DevEntry(const char *name) : handle_(dev_lib_open_logged())
    {
        // Without a library sym_ stays null, so found() covers both failures.
        if (handle_)
            sym_ = dev_lib_entry(handle_, name);
    }
    ~DevEntry() { close(); }
    DevEntry(const DevEntry &) = delete;
    DevEntry &operator=(const DevEntry &) = delete;

    bool found() const { return sym_ != nullptr; }
    // The cast is unchecked: Fn must match the entry's real signature, and found() must be true
    // before the result is called.
    template <typename Fn> Fn fn() const { return reinterpret_cast<Fn>(sym_); }
    void close()
    {
        if (handle_)
            dlclose(handle_);
        // Cleared so that the destructor, running after an explicit close(), does not call dlclose
        // a second time.
        handle_ = nullptr;
        sym_ = nullptr;
    }

private:
    void *handle_;
    void *sym_ = nullptr;
};

} // namespace

RebootLocks::RebootLocks()
{
    pthread_mutex_lock(&tree_lock);
    pthread_mutex_lock(&hgcxml_lock);
}

RebootLocks::~RebootLocks()
{
    pthread_mutex_unlock(&hgcxml_lock);
    pthread_mutex_unlock(&tree_lock);
}

// The base constructor has already taken tree_lock and hgcxml_lock when this body runs; on
// destruction the save lock goes first, then those two.
RebootWithSavedTree::RebootWithSavedTree()
{
    pthread_mutex_lock(&mib_save_mutex_lock);
    if (isTr069mib_need_save() && save_cpe_mib_xml_held() != 0)
        LOGX("handler", LOG_ERROR, "Save the value tree before the reboot failed\n");
}

RebootWithSavedTree::~RebootWithSavedTree()
{
    pthread_mutex_unlock(&mib_save_mutex_lock);
}

CPE_C_BEGIN

CPE_API int handle_reboot(TaskNode *node)
{
    DevEntry entry(dev_reboot_func);
    // Released before the entry is checked, so the failure return leaves no node queued either.
    free_task_node(node);
    if (!entry.found())
        return -1;
    {
        RebootWithSavedTree saved;
        entry.fn<dev_void_fn>()();
    }
    return 0;
}

CPE_API int handle_factoryreset(TaskNode *node)
{
    DevEntry entry(dev_factoryreset_func);
    free_task_node(node);
    if (!entry.found())
        return -1;
    SaveFactoryResetType(FACTORY_RESET_BY_ACS);
    entry.fn<dev_plain_fn>()();
    entry.close();
    if (write_fr_conf(fr_conf_path, 1) != 0)
        return -1;
    // This task's node is already gone, so the file written here no longer names the reset and the
    // next start does not repeat it. An empty queue returns -1 but still empties the file.
    write_task_to_file();
    {
        RebootLocks locks;
        dev_func(dev_reboot_func);
    }
    return 0;
}

CPE_API int handle_diagnostic(TaskNode *node)
{
    DevEntry entry(dev_diagnostic_func);
    free_task_node(node);
    // A missing entry counts as -1, yet the event below is still queued.
    int rc = entry.found() ? entry.fn<dev_plain_fn>()() : -1;
    entry.close();
    if (add_event(EVENT_DIAGNOSTICS_COMPLETE, "") != 0)
        return -1;
    // Posted after the event is queued, so the woken session loop finds it.
    sem_post(&SEM_INFORM);
    // A device result of 5, for example, becomes -1, and exec_task goes on to the next task.
    return rc == 0 ? 0 : -1;
}

CPE_API int exec_diagnostic(void)
{
    DevEntry entry(dev_diagnostic_func);
    if (!entry.found())
        return -1;
    return entry.fn<dev_plain_fn>()() == 0 ? 0 : -1;
}

CPE_C_END
