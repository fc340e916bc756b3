// Download: the ACS method and the task body. See download.h.
#include "download.h"
#include "file_transfer.h"

#include <openssl/crypto.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "paramvalue_check.h"
#include "reply_size.h"
#include "rpc_param_common.h"
#include "soapgen.h"
#include "soaparser.h"
#include "transfercomplete.h"
#include "utils.h"

#define MOD "handler"
#define FAULT_BAD_ARGS 9003 // a text too long, a FileSize no number, no URL or FileType
#define FAULT_RESOURCES_EXCEEDED 9004 // TRANSFER_QUEUE_MAX transfers owed
#define FAULT_INTERNAL 9002           // the order could not be stored

uint32_t dl_total_len = 0;
char *dl_buf = nullptr;
int dl_image_kind = DL_KIND_INVALID;

namespace {

// A text argument and its field in the record.
struct TextArg {
    const char *name;
    size_t offset;
    size_t size;
};

const TextArg TEXT_ARGS[] = {
    {"CommandKey", offsetof(DownloadRecord, CommandKey), DL_COMMAND_KEY_SIZE},
    {"FileType", offsetof(DownloadRecord, FileType), DL_FILE_TYPE_SIZE},
    {"URL", offsetof(DownloadRecord, URL), DL_TEXT_SIZE},
    {"Username", offsetof(DownloadRecord, Username), DL_TEXT_SIZE},
    {"UserName", offsetof(DownloadRecord, Username), DL_TEXT_SIZE},
    {"Password", offsetof(DownloadRecord, Password), DL_TEXT_SIZE},
    {"TargetFileName", offsetof(DownloadRecord, TargetFileName), DL_TEXT_SIZE},
    {"SuccessURL", offsetof(DownloadRecord, SuccessURL), DL_TEXT_SIZE},
    {"FailureURL", offsetof(DownloadRecord, FailureURL), DL_TEXT_SIZE},
};

// Sets the field of one argument element; other elements are skipped. 0,
// or 9003 for a text longer than its field or a FileSize that is no
// unsigned 32-bit decimal: cutting or guessing would have the transfer
// fetch, or its TransferComplete report, something else than the ACS sent.
int read_argument(mxml_node_t *el, DownloadRecord *rec)
{
    const char *text = soap_node_text(el);
    if (!text)
        return 0;
    for (const TextArg &a : TEXT_ARGS)
        if (rpc_is_element(el, a.name)) {
            if (strcpy_s((char *)rec + a.offset, text, a.size) == 0)
                return 0;
            LOGX(MOD, LOG_ERROR, "Download argument %s longer than %zu characters\n", a.name,
                 a.size - 1);
            return FAULT_BAD_ARGS;
        }
    if (rpc_is_element(el, "FileSize")) {
        if (valid_param_unsigned_str(text) != 1) {
            LOGX(MOD, LOG_ERROR, "Download argument FileSize is no unsigned integer\n");
            return FAULT_BAD_ARGS;
        }
        rec->FileSize = (uint32_t)strtoul(text, nullptr, 10);
    } else if (rpc_is_element(el, "DelaySeconds")) {
        rec->DelaySeconds = atoi(text);
    }
    return 0;
}

// Reads the element children of method into rec. 0 or 9003 (read_argument).
int get_dl_param(mxml_node_t *method, DownloadRecord *rec)
{
    for (mxml_node_t *n = method ? mxmlGetFirstChild(method) : nullptr; n; n = mxmlGetNextSibling(n))
        if (mxmlGetType(n) == MXML_ELEMENT && read_argument(n, rec) != 0)
            return FAULT_BAD_ARGS;
    return 0;
}

void log_arguments(const DownloadRecord *r)
{
    LOGX(MOD, LOG_DEBUG, "Get Download param finished\n");
    LOGX(MOD, LOG_DEBUG,
         "CommandKey=%s FileType=%s URL=%s Username=%s FileSize=%u TargetFileName=%s "
         "DelaySeconds=%d\n",
         r->CommandKey, r->FileType, transfer_log_url(r->URL).c_str(), r->Username, r->FileSize, r->TargetFileName,
         r->DelaySeconds);
}

// <name>text</name> under parent. The element, or NULL.
mxml_node_t *add_value(mxml_node_t *parent, const char *name, const char *text)
{
    mxml_node_t *el = mxmlNewElement(parent, name);
    if (el && !mxmlNewOpaque(el, text))
        return nullptr;
    return el;
}

// DownloadResponse under xmlroot: Status 1, StartTime and CompleteTime the
// Unknown Time. 0 or -1.
int gen_dl_resp(void)
{
    mxml_node_t *resp = gen_soap_frame("DownloadResponse");
    if (!resp) {
        LOGX(MOD, LOG_ERROR, "call gen_soap_frame return NULL \n");
        return -1;
    }
    if (!add_value(resp, "Status", "1") || !add_value(resp, "StartTime", CWMP_UNKNOWN_TIME) ||
        !add_value(resp, "CompleteTime", CWMP_UNKNOWN_TIME)) {
        LOGX(MOD, LOG_ERROR, "generate download response argnment failed\n");
        return -1;
    }
    LOGX(MOD, LOG_DEBUG, "generate download response success\n");
    return 0;
}

} // namespace

// Frees a record that is not queued, its file-server password wiped first.
static void drop_record(DownloadRecord *rec)
{
    OPENSSL_cleanse(rec, sizeof *rec);
    free(rec);
}

int process_dl(mxml_node_t *method)
{
    DownloadRecord *rec = (DownloadRecord *)calloc(1, sizeof *rec);
    if (!rec) {
        LOGX(MOD, LOG_ERROR, "Unable allocate memory for down\n");
        return -1;
    }
    int fault = get_dl_param(method, rec);
    if (fault == 0) {
        log_arguments(rec);
        if (!names_a_transfer(*rec))
            fault = FAULT_BAD_ARGS;
        else if (transfer_queue_full())
            fault = FAULT_RESOURCES_EXCEEDED;
    }
    if (fault != 0) {
        drop_record(rec);
        return gen_soap_fault(xmlroot, "Download", fault) ? 0 : -1;
    }
    size_t size_mark = reply_size_now();
    int rc = gen_dl_resp();
    if (rc != 0) {
        LOGX(MOD, LOG_FATAL, "call gen_dl_resp , return %d\n", rc);
        drop_record(rec);
        return -1;
    }
    if (add_task_list(TASK_DOWNLOAD, rec) != 0) {
        // Not stored ("dl.conf" not written): the ACS must not count on it.
        drop_record(rec);
        return rpc_fault_instead(mxmlGetLastChild(xmlroot), size_mark, "Download", FAULT_INTERNAL);
    }
    return 0;
}

int trf_download(DownloadRecord *record, int *start, int *complete)
{
    *start = dev_get_cur_time();
    int rc = dev_download_file(record);
    LOGX(MOD, LOG_DEBUG, "The download return value is %d\n", rc);
    *complete = dev_get_cur_time();
    return rc;
}

int judgeCfgFile(const char *file_type)
{
    if (!file_type) {
        LOGX(MOD, LOG_FATAL, "input fileType is NULL\n");
        return 0;
    }
    if (strcmp(file_type, DL_TYPE_CONFIG) == 0) {
        LOGX(MOD, LOG_DEBUG, "download file is config file\n");
        return 1;
    }
    if (strcmp(file_type, DL_TYPE_FIRMWARE) == 0)
        LOGX(MOD, LOG_DEBUG, "download file is Firmware Upgrade Image\n");
    else if (strcmp(file_type, DL_TYPE_WEB) == 0)
        LOGX(MOD, LOG_DEBUG, "download file is Web Content\n");
    return 0;
}

int queue_download_complete(TransferCompleteRecord *record)
{
    return queue_method_complete(record, EVENT_M_DOWNLOAD);
}
