// The download runner: the download, the write to flash, the result in
// "dl.conf" and the reboot; a failure's TransferComplete. See download.h.
#include "download.h"
#include "file_transfer.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "call_dev_func.h"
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
void *open_flash_entries(FlashEntries *f)
{
    void *lib = dev_lib_open_logged();
    if (!lib)
        return nullptr;
    f->write_config = (write_config_fn)dev_lib_entry(lib, dev_writestreamtoflash_func);
    f->write_web = f->write_config ? (write_image_fn)dev_lib_entry(lib, dev_writestreamtoflash_web_func) : nullptr;
    f->flash_image = f->write_web ? (write_image_fn)dev_lib_entry(lib, dev_flashimage_func) : nullptr;
    f->reboot = f->flash_image ? (reboot_fn)dev_lib_entry(lib, dev_reboot_func) : nullptr;
    if (!f->reboot) {
        dlclose(lib);
        return nullptr;
    }
    return lib;
}

// Reboots at once through the library (a failed firmware download).
void reboot_now(void)
{
    void *lib = dev_lib_open_logged();
    if (!lib)
        return;
    reboot_fn reboot = (reboot_fn)dev_lib_entry(lib, dev_reboot_func);
    if (reboot)
        reboot();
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

void log_result(const TransferCompleteRecord *t)
{
    LOGX(MOD, LOG_DEBUG,
         "transfer command_key: %s\n, transfer.start_time: %d\n, transfer.complete_time: %d\n, "
         "transfer.fault_struct.fault_code: %d\n, transfer.fault_struct.fault_string: %s\n",
         t->CommandKey, t->StartTime, t->CompleteTime, t->FaultCode, t->FaultString);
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

int store_result(const TransferCompleteRecord *tc)
{
    if (write_dl_conf(dl_conf_path, DL_CONF_FLAG_TRANSFER_DONE, tc) != 0) {
        LOGX(MOD, LOG_ERROR, "Write transfer to dl_conf failed\n");
        return -1;
    }
    LOGX(MOD, LOG_DEBUG, "Write transfer to dl_conf success\n");
    return 0;
}

// Reports a failed download. A firmware one is stored in "dl.conf" (the
// reboot that follows would lose a queued request; the next start, or the
// resume's own start, reports it from there); otherwise, or when that
// write fails, the request and its events are queued and SEM_INFORM
// posted. DOWNLOAD_FAILED_REPORTED, or -1 when nothing could be kept.
int report_failure(const DownloadRecord *rec, int fault, int start, int complete)
{
    free(dl_buf);
    dl_buf = nullptr;
    LOGX(MOD, LOG_DEBUG, "Download failed\n");
    TransferCompleteRecord result;
    fill_result(&result, rec, fault, start, complete);
    log_result(&result);
    if (is_firmware(rec) && store_result(&result) == 0)
        return DOWNLOAD_FAILED_REPORTED;
    TransferCompleteRecord *tc = (TransferCompleteRecord *)malloc(sizeof *tc);
    if (!tc) {
        LOGX(MOD, LOG_ERROR, "Unable allocate memory for transfer\n");
        return -1;
    }
    *tc = result;
    if (queue_download_complete(tc) != 0)
        return -1;
    sem_post(&SEM_INFORM);
    return DOWNLOAD_FAILED_REPORTED;
}

void mark_flash_failed(TransferCompleteRecord *tc, const char *what)
{
    LOGX(MOD, LOG_ERROR, "%s\n", what);
    tc->FaultCode = FAULT_INTERNAL;
    strcpy_s(tc->FaultString, INTERNAL_ERROR, sizeof tc->FaultString);
}

// Writes what arrived to flash by dl_image_kind and stores the outcome in
// "dl.conf" (a firmware image's success before flashing, so the result
// survives a flash that never returns). 0, or -1 when "dl.conf" could not
// be written. Caller holds tree_lock and hgcxml_lock.
int write_to_flash(const FlashEntries &f, TransferCompleteRecord *tc, const char *name)
{
    int rc = 0;
    switch (dl_image_kind) {
    case DL_KIND_CONFIG:
        LOGX(MOD, LOG_DEBUG, "Start write configure file to flash\n");
        if (f.write_config(dl_buf, (int)dl_total_len, name) != 0)
            mark_flash_failed(tc, "write configure file to flash failed");
        rc = store_result(tc);
        free(dl_buf);
        dl_buf = nullptr;
        tr069mib_saved();
        break;
    case DL_KIND_WEB:
        LOGX(MOD, LOG_DEBUG, "Start web file to flash\n");
        if (f.write_web(nullptr, (int)dl_total_len) != 0)
            mark_flash_failed(tc, "write web file to flash failed");
        rc = store_result(tc);
        break;
    case DL_KIND_FIRMWARE:
        rc = store_result(tc);
        if (rc == 0 && f.flash_image(nullptr, (int)dl_total_len) != 0) {
            mark_flash_failed(tc, "Write flash image failed");
            rc = store_result(tc);
        }
        break;
    default:
        // A verdict the agent cannot write: reported, not flashed.
        mark_flash_failed(tc, "Unknown image kind");
        rc = store_result(tc);
        break;
    }
    return rc;
}

// After a successful download: flash, "dl.conf", the queue saved, reboot.
// 0 when the reboot entry returned, -1 when "dl.conf" failed.
int finish(const FlashEntries &f, const DownloadRecord *rec, TaskNode *node, const char *name,
           int start, int complete)
{
    LOGX(MOD, LOG_DEBUG, "Download successful\n");
    TransferCompleteRecord tc;
    fill_result(&tc, rec, 0, start, complete);
    log_result(&tc);
    pthread_mutex_lock(&tree_lock);
    pthread_mutex_lock(&hgcxml_lock);
    int rc = write_to_flash(f, &tc, name);
    if (rc == 0) {
        LOGX(MOD, LOG_DEBUG, "Success download then will reboot system\n");
        free_task_node(node); // rec may go with it
        LOGX(MOD, LOG_DEBUG, "Delete download task success\n");
        write_task_to_file();
        f.reboot();
    }
    pthread_mutex_unlock(&hgcxml_lock);
    pthread_mutex_unlock(&tree_lock);
    return rc;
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
    int now = dev_get_cur_time();
    FlashEntries f;
    void *lib = open_flash_entries(&f);
    if (!lib)
        return report_failure(record, FAULT_INTERNAL, now, now);
    const char *name = url_file_name(record->URL);
    if (!name || (judgeCfgFile(record->FileType) && !dl_config_name_ok(name))) {
        LOGX(MOD, LOG_ERROR, "cann't   get fileName from URL\n");
        dlclose(lib);
        return report_failure(record, FAULT_INTERNAL, now, now);
    }
    std::string file = name; // the node (and the record) may go before the write
    int start = 0, complete = 0;
    int fault = trf_download(record, &start, &complete);
    int rc = fault != 0 ? report_failure(record, fault, start, complete)
                        : finish(f, record, node, file.c_str(), start, complete);
    dlclose(lib);
    return rc;
}

int handle_download(TaskNode *node)
{
    DownloadRecord *rec = (DownloadRecord *)node->argument;
    if (!rec) {
        LOGX(MOD, LOG_DEBUG, "download task error\n");
        free_task_node(node);
        return -1;
    }
    if (handle_download_task(rec, node) == 0)
        return 0;
    LOGX(MOD, LOG_DEBUG, "handle_download_task failed\n");
    bool firmware = is_firmware(rec);
    free_task_node(node);
    if (firmware)
        reboot_now();
    return -1;
}
