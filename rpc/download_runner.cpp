// The download runner: the download, the write to flash, the outcome in
// "dl.conf" and the reboot; a failure's TransferComplete. See download.h.
#include "download.h"
#include "file_transfer.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "call_dev_func.h"
#include "cpe_task_runners.h"
#include "event.h"
#include "global_res.h"
#include "init.h"
#include "logger.h"
#include "mib_create.h"
#include "transfercomplete.h"
#include "TRF_param.h"
#include "utils.h"

#define MOD "handler"

namespace {

const int FAULT_INTERNAL = 9002;
const int FAULT_DOWNLOAD_FAILURE = 9010; // also a record that names no URL or FileType
const char INTERNAL_ERROR[] = "Internal error";

typedef int (*write_config_fn)(const char *buf, int len, const char *name);
typedef int (*write_image_fn)(const char *buf, int len);
typedef void (*reboot_fn)(void);

// The runner's entries of the device library.
struct FlashEntries {
    write_config_fn write_config;
    write_image_fn write_web;
    write_image_fn flash_image;
    reboot_fn reboot;
};

// Opens the library and finds the four entries; the handle, or NULL.
// Failures are logged at level 0.
void *open_flash_entries(FlashEntries *f)
{
    void *lib = dev_lib_open_logged_at(LOG_FATAL);
    if (!lib)
        return nullptr;
    f->write_config = (write_config_fn)dev_lib_entry_at(lib, dev_writestreamtoflash_func, LOG_FATAL);
    f->write_web = f->write_config
                       ? (write_image_fn)dev_lib_entry_at(lib, dev_writestreamtoflash_web_func, LOG_FATAL)
                       : nullptr;
    f->flash_image =
        f->write_web ? (write_image_fn)dev_lib_entry_at(lib, dev_flashimage_func, LOG_FATAL) : nullptr;
    f->reboot = f->flash_image ? (reboot_fn)dev_lib_entry_at(lib, dev_reboot_func, LOG_FATAL) : nullptr;
    if (!f->reboot) {
        dlclose(lib);
        return nullptr;
    }
    return lib;
}

// Reboots at once through the library (a failed firmware download), the
// value tree saved first.
void reboot_now(void)
{
    void *lib = dev_lib_open_logged_at(LOG_FATAL);
    if (!lib)
        return;
    reboot_fn reboot = (reboot_fn)dev_lib_entry_at(lib, dev_reboot_func, LOG_FATAL);
    if (reboot) {
        RebootWithSavedTree saved;
        reboot();
    }
    dlclose(lib);
}

void log_record(const DownloadRecord *r)
{
    LOGX(MOD, LOG_DEBUG,
         "CommandKey=%s DelaySeconds=%d FailureURL=%s FileType=%s FileSize=%u SuccessURL=%s "
         "TargetFileName=%s URL=%s Username=%s\n",
         r->CommandKey, r->DelaySeconds, transfer_log_url(r->FailureURL).c_str(), r->FileType,
         r->FileSize, transfer_log_url(r->SuccessURL).c_str(), r->TargetFileName,
         transfer_log_url(r->URL).c_str(), r->Username);
}

// The outcome of the download of rec; a code the fault table lacks is
// reported as 9002, so the ACS still hears of the failure.
void fill_result(TransferCompleteRecord *tc, const DownloadRecord *rec, int fault, int start,
                 int complete)
{
    if (fill_transfer_complete(tc, rec->CommandKey, fault, start, complete) != 0)
        fill_transfer_complete(tc, rec->CommandKey, FAULT_INTERNAL, start, complete);
}

bool is_firmware(const DownloadRecord *rec)
{
    return strcmp(rec->FileType, DL_TYPE_FIRMWARE) == 0;
}

// Reports a failed download: the outcome takes the place of the download's
// entry in "dl.conf" (so no URL, user or password stays there, and a reboot
// before the ACS acknowledges it loses nothing) and is queued with its
// events; SEM_INFORM is posted. entry: the download's entry as it stands.
// DOWNLOAD_FAILED_REPORTED, or -1 when it could neither be stored nor
// queued.
int report_failure(const DownloadRecord *rec, DlConfMatch entry, int fault, int start,
                   int complete)
{
    free(dl_buf);
    dl_buf = nullptr;
    LOGX(MOD, LOG_DEBUG, "Download failed\n");
    TransferCompleteRecord result;
    fill_result(&result, rec, fault, start, complete);
    log_transfer_complete(&result);
    bool stored = store_transfer_result(DL_CONF_FLAG_TRANSFER_DONE, &result, entry, rec) == 0;
    TransferCompleteRecord *tc = (TransferCompleteRecord *)malloc(sizeof *tc);
    if (!tc) {
        LOGX(MOD, LOG_ERROR, "Unable allocate memory for transfer\n");
        return stored ? DOWNLOAD_FAILED_REPORTED : -1;
    }
    *tc = result;
    bool queued = queue_download_complete(tc) == 0;
    if (queued)
        sem_post(&SEM_INFORM);
    return stored || queued ? DOWNLOAD_FAILED_REPORTED : -1;
}

void mark_flash_failed(TransferCompleteRecord *tc, int level, const char *what)
{
    LOGX(MOD, level, "%s", what);
    tc->FaultCode = FAULT_INTERNAL;
    strcpy_s(tc->FaultString, INTERNAL_ERROR, sizeof tc->FaultString);
}

// Writes what arrived to flash by dl_image_kind and stores the outcome in
// "dl.conf" in place of the download's entry, entry (for a firmware image a failed
// flash before flashing, replaced by the success once the flash has
// returned 0: a power cut while the image is written is reported as a
// failure, never as a done download). 0, or -1 when "dl.conf" could not be
// written. The caller holds the reboot's locks.
int write_to_flash(const FlashEntries &f, const DownloadRecord *rec, DlConfMatch entry,
                   TransferCompleteRecord *tc, const char *name)
{
    switch (dl_image_kind) {
    case DL_KIND_CONFIG:
        LOGX(MOD, LOG_DEBUG, "Start write configure file to flash\n");
        if (f.write_config(dl_buf, (int)dl_total_len, name) != 0)
            mark_flash_failed(tc, LOG_ERROR, "write configure file to flash failed\n");
        else
            LOGX(MOD, LOG_DEBUG, "Write configure file to flash success\n");
        free(dl_buf);
        dl_buf = nullptr;
        tr069mib_saved(); // the old tree must not overwrite what was written
        return store_transfer_result(DL_CONF_FLAG_TRANSFER_DONE, tc, entry, rec);
    case DL_KIND_WEB:
        LOGX(MOD, LOG_DEBUG, "Start web file to flash\n");
        if (f.write_web(nullptr, (int)dl_total_len) != 0)
            mark_flash_failed(tc, LOG_DEBUG, "write web file to flash failed\n");
        else
            LOGX(MOD, LOG_DEBUG, "Write web file to flash success\n");
        return store_transfer_result(DL_CONF_FLAG_TRANSFER_DONE, tc, entry, rec);
    case DL_KIND_FIRMWARE: {
        TransferCompleteRecord cut = *tc;
        cut.FaultCode = FAULT_INTERNAL;
        strcpy_s(cut.FaultString, INTERNAL_ERROR, sizeof cut.FaultString);
        if (store_transfer_result(DL_CONF_FLAG_TRANSFER_DONE, &cut, entry, rec) != 0)
            return -1;
        if (f.flash_image(nullptr, (int)dl_total_len) == 0)
            return replace_transfer_result(&cut, tc);
        mark_flash_failed(tc, LOG_DEBUG, "Write flash image failed\n");
        return 0;
    }
    default:
        // A verdict the agent cannot write: reported, not flashed.
        mark_flash_failed(tc, LOG_ERROR, "Unknown image kind\n");
        return store_transfer_result(DL_CONF_FLAG_TRANSFER_DONE, tc, entry, rec);
    }
}

// After a successful download: the value tree saved (a Reboot queued with
// the download is then reported after its reboot), flash, "dl.conf", the
// queue saved, reboot. 0 when the reboot entry returned, -1 when "dl.conf"
// failed.
int finish(const FlashEntries &f, const DownloadRecord *rec, DlConfMatch entry, TaskNode *node,
           const char *name, int start, int complete)
{
    LOGX(MOD, LOG_DEBUG, "Download successful\n");
    TransferCompleteRecord tc;
    fill_result(&tc, rec, 0, start, complete);
    log_transfer_complete(&tc);
    RebootWithSavedTree saved;
    if (write_to_flash(f, rec, entry, &tc, name) != 0)
        return -1;
    LOGX(MOD, LOG_DEBUG, "Success download then will reboot system\n");
    free_task_node(node); // rec may go with it
    LOGX(MOD, LOG_DEBUG, "Delete download task success\n");
    write_task_to_file();
    f.reboot();
    return 0;
}

} // namespace

const char *url_file_name(const char *url)
{
    const char *slash = url ? strrchr(url, '/') : nullptr;
    return slash && slash[1] ? slash + 1 : nullptr;
}

int dl_config_name_ok(const char *name)
{
    size_t n = name ? strlen(name) : 0;
    if (n == 0 || n > 255 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    for (const char *p = name; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
              *p == '.' || *p == '_' || *p == '-'))
            return 0;
    return 1;
}

int handle_download_task(DownloadRecord *record, TaskNode *node)
{
    log_record(record);
    // The record as queued: the client may change its copy (a FileSize of
    // 0 becomes the default), and the outcome replaces this one in "dl.conf".
    DownloadRecord queued = *record;
    DlConfMatch entry = DL_MATCH_DOWNLOAD_OWED;
    int now = dev_get_cur_time();
    if (!names_a_transfer(queued)) {
        // An order an earlier build stored: it fails before anything is fetched.
        LOGX(MOD, LOG_ERROR, "Download %s names no URL or FileType\n", queued.CommandKey);
        int rc = report_failure(&queued, entry, FAULT_DOWNLOAD_FAILURE, now, now);
        OPENSSL_cleanse(&queued, sizeof queued);
        return rc;
    }
    int rc = -1;
    FlashEntries f;
    void *lib = open_flash_entries(&f);
    const char *name = lib ? url_file_name(record->URL) : nullptr;
    if (!lib) {
        rc = report_failure(&queued, entry, FAULT_INTERNAL, now, now);
    } else if (!name || (judgeCfgFile(record->FileType) && !dl_config_name_ok(name))) {
        LOGX(MOD, LOG_ERROR, "cann't   get fileName from URL=%s\n",
             transfer_log_url(record->URL).c_str());
        rc = report_failure(&queued, entry, FAULT_INTERNAL, now, now);
    } else {
        std::string file = name; // the node (and the record) may go before the write
        if (node && node->resumed) {
            mark_resume_begun(entry, &queued, DL_CONF_FLAG_RESUMED);
            entry = DL_MATCH_DOWNLOAD_BEGUN;
        }
        int start = 0, complete = 0;
        int fault = trf_download(record, &start, &complete);
        rc = fault != 0 ? report_failure(&queued, entry, fault, start, complete)
                        : finish(f, &queued, entry, node, file.c_str(), start, complete);
    }
    if (lib)
        dlclose(lib);
    OPENSSL_cleanse(&queued, sizeof queued); // the file-server password
    return rc;
}

int handle_download(TaskNode *node)
{
    DownloadRecord *rec = (DownloadRecord *)node->argument;
    if (!rec) {
        LOGX(MOD, LOG_DEBUG, "download task error");
        free_task_node(node);
        return -1;
    }
    if (handle_download_task(rec, node) == 0)
        return 0;
    LOGX(MOD, LOG_DEBUG, "handle_download_task failed");
    bool firmware = is_firmware(rec);
    free_task_node(node);
    if (firmware)
        reboot_now();
    return -1;
}
