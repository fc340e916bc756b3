// Writing "cpe_mib.xml" and the background save thread.
//
// Error policy: 0 or -1; every failure is logged under "tr069_mib" at fatal
// level and leaves "cpe_mib.xml" as it was. A failed save marks the tree
// again, so the save thread retries it at its next check.
//
// Locks: mib_save_mutex_lock is held for a whole save (snapshot and file
// replace, and the need-save flag set again after a failure), so two saves
// never interleave, the later snapshot always wins and a holder of the lock
// sees the flag set whenever the tree is not on disk; cpe_mib_tree_lock is
// taken inside it only while the document is built. The period query and
// the check against "param.xml" run before the lock is taken, except in
// save_cpe_mib_xml_held, whose caller holds it.
#include "mib_save.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "accessTree_init.h"
#include "call_dev_func.h"
#include "cfg_file_util.h"
#include "host_env.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_save_xml.h"
#include "sync_and_mutex.h"

#define MIB_MODULE "tr069_mib"
#define SAVE_PERIOD_FUNC "dev_X_KVT_AGENT_CfgSavePeriod"
#define SAVE_THREAD_START_WAIT_MS 30000

// Seconds between two checks of the save thread; written by
// setCfgSavePeriodNew, read by the thread before each sleep (atomically).
unsigned int cfgSavePeriod = CPE_MIB_SAVE_PERIOD_MIN;

// Files to remove after the next good save; guarded by mib_save_mutex_lock.
static std::vector<std::string> remove_after_save;

// The text area of every save (CPE_MIB_TEXT_SIZE bytes), taken at the first
// save and kept; guarded by mib_save_mutex_lock.
static char *mib_text;

// Set while the store refuses saves (full or read-only: the temporary file
// could not be written for that reason), from the first such failure to
// the next save that succeeds; guarded by mib_save_mutex_lock. Such an
// episode is logged at its start and at its end, not at every save.
static bool store_refusing = false;

void remove_after_next_save(const char *path)
{
    if (!path)
        return;
    pthread_mutex_lock(&mib_save_mutex_lock);
    remove_after_save.emplace_back(path);
    pthread_mutex_unlock(&mib_save_mutex_lock);
}

static void remove_saved_files(void)
{
    for (const std::string &p : remove_after_save)
        if (unlink(dev_path(p).c_str()) != 0 && errno != ENOENT)
            LOGX(MIB_MODULE, LOG_FATAL, "  remove %s failed   errno is %s\n", p.c_str(),
                 strerror(errno));
    remove_after_save.clear();
}

// Asks the gateway for the save period; only a period of 0 is reported.
static void check_save_period(void)
{
    unsigned int period = 0;
    call_dev_func(SAVE_PERIOD_FUNC, 0, &period, nullptr, 'u');
    if (period == 0)
        LOGX(MIB_MODULE, LOG_FATAL, " FATAL : save_cpe_mib_xml() ,check period is 0 \n");
}

// The document of the whole value tree, taken under cpe_mib_tree_lock; the
// need-save flag is cleared with the snapshot. NULL when it cannot be built.
static mxml_node_t *snapshot_tree(void)
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    mxml_node_t *doc = createXMLTree(&cpe_mib_root, 1);
    if (doc)
        tr069mib_saved();
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    if (!doc)
        LOGX(MIB_MODULE, LOG_FATAL, " create xml tree from obj tree  failed    \n");
    return doc;
}

// Header and document as text in the save's text area; its length in
// *len. NULL when there is no area or the text does not fit.
static const char *document_text(mxml_node_t *doc, size_t *len)
{
    if (!mib_text && !(mib_text = (char *)malloc(CPE_MIB_TEXT_SIZE))) {
        LOGX(MIB_MODULE, LOG_ERROR, " no memory for the cpe mib text\n");
        return nullptr;
    }
    size_t head = strlen(CPE_MIB_HEADER);
    memcpy(mib_text, CPE_MIB_HEADER, head);
    int body = mib_xml_to_text(doc, mib_text + head, CPE_MIB_TEXT_SIZE - (int)head);
    if (body < 0)
        return nullptr;
    *len = head + (size_t)body;
    return mib_text;
}

// Logs a failed step of writing the temporary file (the format text, which
// may show the step's result rc and the text of errno err), or, for a full
// or read-only store, the start of such an episode only.
static void write_failed(const char *text, int rc, int err)
{
    if (err != ENOSPC && err != EDQUOT && err != EROFS) {
        LOGX(MIB_MODULE, LOG_FATAL, text, rc, strerror(err));
        return;
    }
    if (!store_refusing)
        LOGX(MIB_MODULE, LOG_FATAL,
             " the store of cpe_mib.xml is %s: saves fail until it takes one\n",
             err == EROFS ? "read-only" : "full");
    store_refusing = true;
}

// Writes text to the temporary file (mode 0600, a stale one removed first)
// and syncs it to storage. 0, or -1 with the temporary file removed.
static int write_temp_file(const std::string &tmp, const char *text, size_t len)
{
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        write_failed(" FATAL: before save mib ,open cpe_mib.xml failed \n", fd, errno);
        return -1;
    }
    int rc = write_all(fd, text, len);
    if (rc != 0)
        write_failed("  fwrite failed res is %d,%s\n", rc, errno);
    if (rc == 0 && (rc = fsync(fd)) != 0)
        write_failed("  fsync failed res is %d,%s\n", rc, errno);
    if (close(fd) != 0 && rc == 0) {
        rc = -1;
        write_failed("  close failed res is %d,%s\n", rc, errno);
    }
    if (rc != 0)
        unlink(tmp.c_str());
    return rc;
}

// "cpe_mib.xml_lastok" becomes a second name of the live file, which stays
// in place. A failure (there may be no live file yet) is only logged.
static void keep_last_ok(const std::string &live)
{
    std::string last = dev_path(CPE_MIB_LASTOK_FILE);
    if (unlink(last.c_str()) != 0 && errno != ENOENT)
        LOGX(MIB_MODULE, LOG_FATAL, "  unlink  failed   errno is %s\n", strerror(errno));
    if (link(live.c_str(), last.c_str()) != 0)
        LOGX(MIB_MODULE, LOG_FATAL, "  link  failed   errno is %s\n", strerror(errno));
}

// Replaces "cpe_mib.xml" with text so that the live file is never missing
// or partly written. 0, or -1 with the live file as it was.
static int replace_mib_file(const char *text, size_t len)
{
    std::string tmp = dev_path(CPE_MIB_TMP_FILE);
    std::string live = dev_path(CPE_MIB_FILE);
    if (write_temp_file(tmp, text, len) != 0)
        return -1;
    keep_last_ok(live);
    if (rename(tmp.c_str(), live.c_str()) != 0) {
        LOGX(MIB_MODULE, LOG_FATAL, "  rename  failed   errno is %s\n", strerror(errno));
        unlink(tmp.c_str());
        return -1;
    }
    sync_parent_dir(live);
    return 0;
}

// Snapshot and file replace, under mib_save_mutex_lock; a failure marks
// the tree again before the lock is released.
static int save_locked(void)
{
    mxml_node_t *doc = snapshot_tree();
    size_t len = 0;
    const char *text = doc ? document_text(doc, &len) : nullptr;
    if (doc)
        mxmlDelete(doc);
    int rc = text ? replace_mib_file(text, len) : -1;
    if (rc == 0 && store_refusing)
        LOGX(MIB_MODULE, LOG_FATAL, " the store of cpe_mib.xml takes saves again\n");
    if (rc == 0) {
        store_refusing = false;
        remove_saved_files();
    } else {
        tr069mib_need_save();
    }
    return rc;
}

// The period query and the check against "param.xml", with the device
// library held for both; 0 when the save may go on, else -1 with the tree
// marked.
static int check_before_save(void)
{
    DevLibHold hold;
    check_save_period();
    if (check_cpe_mib_by_param() == 0)
        return 0;
    LOGX(MIB_MODULE, LOG_FATAL, " check_cpe_mib_by_param failed \n");
    tr069mib_need_save();
    return -1;
}

static int save_result(int rc)
{
    if (rc != 0)
        return -1;
    LOGX(MIB_MODULE, LOG_INFO, " successed when  save cpe mib  as xml  \n");
    return 0;
}

int save_cpe_mib_xml(void)
{
    if (check_before_save() != 0)
        return -1;
    pthread_mutex_lock(&mib_save_mutex_lock);
    int rc = save_locked();
    pthread_mutex_unlock(&mib_save_mutex_lock);
    return save_result(rc);
}

int save_cpe_mib_xml_held(void)
{
    if (check_before_save() != 0)
        return -1;
    return save_result(save_locked());
}

int save_cpe_mib_xml_if_changed(void)
{
    pthread_mutex_lock(&mib_save_mutex_lock);
    int rc = isTr069mib_need_save() ? save_cpe_mib_xml_held() : 0;
    pthread_mutex_unlock(&mib_save_mutex_lock);
    return rc;
}

void setCfgSavePeriodNew(unsigned int period)
{
    if (period < CPE_MIB_SAVE_PERIOD_MIN) {
        LOGX(MIB_MODULE, LOG_FATAL, " get save interval from cfg error =%d \n", (int)period);
        return;
    }
    __atomic_store_n(&cfgSavePeriod, period, __ATOMIC_RELAXED);
}

// Sleeps whole seconds of the data model's interval (not time-scaled),
// resuming after signals.
static void sleep_seconds(unsigned int seconds)
{
    while (seconds > 0)
        seconds = sleep(seconds);
}

// The save thread: a fixed first wait, then a check every cfgSavePeriod
// seconds; runs until the process ends.
static void *func_saveCpeMibXml(void *)
{
    cpe_sleep_ms(SAVE_THREAD_START_WAIT_MS);
    for (;;) {
        if (isTr069mib_need_save()) {
            LOGX(MIB_MODULE, LOG_DEBUG, "period check  mib need saved..\n");
            save_cpe_mib_xml();
        } else {
            LOGX(MIB_MODULE, LOG_DEBUG, "period check  mib need not saved..\n");
        }
        sleep_seconds(__atomic_load_n(&cfgSavePeriod, __ATOMIC_RELAXED));
    }
    return nullptr;
}

int saveCpeMib_pthread(void)
{
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0) {
        LOGX(MIB_MODULE, LOG_ERROR, "Thread attribute creation failed\n");
        return -1;
    }
    int rc = -1;
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0)
        LOGX("event", LOG_ERROR, "Set detached attribute failed\n");
    else if (pthread_create(&thread, &attr, func_saveCpeMibXml, nullptr) != 0)
        LOGX("event", LOG_ERROR, "Create thread p_timer failed\n");
    else
        rc = 0;
    pthread_attr_destroy(&attr);
    return rc;
}
