// Resume of the work that a reboot or a power cut interrupted: the tasks
// saved in the task file and the transfers that "dl.conf" still owes the
// ACS (dl_conf.h).
//
// An earlier agent's download record (flag 0) keeps its meaning, before
// any other rule and however many the file holds: it runs once only when
// the task file read at this start holds a "trf_download" task, else it is
// removed unreported (a zero-filled file is such records). Then every
// outcome in "dl.conf" is queued as a TransferComplete; the entries stay
// until the ACS acknowledges them, so a later cut loses none. Each
// download and upload entry that has not finished is run again once, at
// the end of the first session (at start-up the management address that
// its socket binds to is not known yet); its runner marks it begun just
// before the transfer. An entry found begun, one whose resume was itself
// cut off, is reported failed (9010 for a download, 9011 for an upload)
// instead of being run a third time. The saved download and upload tasks
// are dropped, since "dl.conf" resumes them, and the tasks behind them
// run. Every entry of "dl.conf" is its own transfer, however many the file
// holds, changed by its flag and record (dl_conf.h), so that an owed and a
// begun entry of one record are each run or reported once: one that names
// no URL or FileType (an earlier build stored such orders) runs to its
// failure and is reported like any other. A state file
// whose framing is lost is set aside by its reader, so it cannot stop a
// later start as well.
#include "init.h"

#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <openssl/crypto.h>

#include "cfg_file_util.h"
#include "cpe_task_runners.h"
#include "dl_conf.h"
#include "download.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "transfercomplete.h"
#include "utils.h"

namespace {

const int FAULT_DOWNLOAD_FAILURE = 9010;
const int FAULT_UPLOAD_FAILURE = 9011;

// Creates the missing pending-transfer file empty (mode 0600: it may hold
// a file-server password). 0, or -1 (logged).
int create_dl_conf(void)
{
    LOGX("init", LOG_ERROR, "File %s not exist, create it\n", dl_conf_path);
    if (cfg_file_write_data(dl_conf_path, "", 0, 0600) != 0) {
        LOGX("init", LOG_ERROR, "Can't create file %s\n", dl_conf_path);
        return -1;
    }
    LOGX("init", LOG_ERROR, "create file %s successfullly\n", dl_conf_path);
    return 0;
}

// The entries of "dl.conf", created empty when missing (also after a
// damaged file was set aside). 0, or -1 (logged).
int load_dl_conf(std::vector<DlConfEntry> *entries)
{
    int rc = dl_conf_load(dl_conf_path, entries);
    if (rc != 0)
        LOGX("init", LOG_ERROR, "Invode read_dl_conf() failed\n");
    if (!cfg_file_exists(dl_conf_path) && create_dl_conf() != 0)
        return -1;
    if (rc == 0 && entries->empty())
        LOGX("init", LOG_ERROR, "File %s is empty\n", dl_conf_path);
    return rc;
}

bool is_outcome(const DlConfEntry &e)
{
    return e.flag == DL_CONF_FLAG_TRANSFER_DONE || e.flag == DL_CONF_FLAG_UPLOAD_DONE;
}

// Queues the stored outcome e with its events. 0 or -1 (logged).
int queue_stored_result(const DlConfEntry &e)
{
    if (e.flag == DL_CONF_FLAG_UPLOAD_DONE)
        LOGX("init", LOG_DEBUG, "The flag of %s is 3 (TransferComplete of an upload)\n", dl_conf_path);
    else
        LOGX("init", LOG_DEBUG, "The flag of %s is 1 (TransferComplete)\n", dl_conf_path);
    TransferCompleteRecord *tc = (TransferCompleteRecord *)malloc(sizeof *tc);
    if (!tc)
        return -1;
    *tc = e.result;
    return e.flag == DL_CONF_FLAG_UPLOAD_DONE ? queue_upload_complete(tc)
                                              : queue_download_complete(tc);
}

// Queues every outcome that "dl.conf" holds; 0, or -1 when the file could
// not be read or an outcome not queued.
int queue_stored_results(void)
{
    std::vector<DlConfEntry> entries;
    int rc = load_dl_conf(&entries);
    for (const DlConfEntry &e : entries)
        if (is_outcome(e) && queue_stored_result(e) != 0)
            rc = -1;
    return rc;
}

// A transfer whose resume was cut off (e, flag 2 or 6): its outcome, 9010
// for a download or 9011 for an upload, takes the entry's place and is
// queued. 0, or -1.
int report_cut_resume(const DlConfEntry &e)
{
    bool upload = e.flag == DL_CONF_FLAG_UPLOAD_RESUMED;
    const char *key = upload ? e.upload.CommandKey : e.download.CommandKey;
    LOGX("init", LOG_ERROR, "The resumed %s %s was cut off: reported as failed\n",
         upload ? "upload" : "download", key);
    int now = dev_get_cur_time();
    int fault = upload ? FAULT_UPLOAD_FAILURE : FAULT_DOWNLOAD_FAILURE;
    TransferCompleteRecord *tc = (TransferCompleteRecord *)malloc(sizeof *tc);
    if (!tc || fill_transfer_complete(tc, key, fault, now, now) != 0) {
        free(tc);
        return -1;
    }
    if (upload) {
        store_transfer_result(DL_CONF_FLAG_UPLOAD_DONE, tc, DL_MATCH_UPLOAD_BEGUN, &e.upload);
        return queue_upload_complete(tc);
    }
    store_transfer_result(DL_CONF_FLAG_TRANSFER_DONE, tc, DL_MATCH_DOWNLOAD_BEGUN, &e.download);
    return queue_download_complete(tc);
}

// Queues the unfinished transfer e (flag 4 or 5) to run at the end of the
// first session; it stays owed in "dl.conf" until then. 0 or -1 (logged).
int resume_transfer(const DlConfEntry &e)
{
    bool upload = e.flag == DL_CONF_FLAG_UPLOAD_OWED;
    LOGX("init", LOG_DEBUG, "The flag of %s is %d (%s)\n", dl_conf_path, (int)e.flag,
         upload ? "Upload" : "Download");
    size_t size = upload ? sizeof e.upload : sizeof e.download;
    void *record = malloc(size);
    if (!record)
        return -1;
    memcpy(record, &e.download, size);
    int rc = upload ? add_resumed_upload((UploadRecord *)record)
                    : add_resumed_download((DownloadRecord *)record);
    if (rc != 0) {
        OPENSSL_cleanse(record, size); // the file-server password
        free(record);
    }
    return rc;
}

// What one step of the resume leaves to do.
enum Step {
    STEP_NEXT,  // go on with the next node
    STEP_DONE,  // a task ran: the resume ends
    STEP_SAVED, // the queue went back to the task file: the resume ends
};

Step resume_one(TaskNode *node)
{
    if (strcmp(node->name, TASK_DIAGNOSTIC) == 0) {
        LOGX("handler", LOG_DEBUG, "Start process diagnostic\n");
        return handle_diagnostic(node) == 0 ? STEP_DONE : STEP_NEXT;
    }
    if (strcmp(node->name, TASK_DOWNLOAD) == 0 || strcmp(node->name, TASK_UPLOAD) == 0) {
        // Both are resumed from "dl.conf" (init_download_phase2).
        LOGX("init", LOG_DEBUG, "Start process %s\n", node->name);
        init_download_phase1(node);
        return STEP_NEXT;
    }
    if (strcmp(node->name, TASK_FACTORY_RESET) == 0) {
        LOGX("init", LOG_DEBUG, "start process factory_reset\n");
        return handle_factoryreset(node) == 0 ? STEP_DONE : STEP_NEXT;
    }
    // A reboot is not resumed: the rest of the queue goes back to the task
    // file for the next start.
    free_task_node(node);
    write_task_to_file();
    return STEP_SAVED;
}

} // namespace

int init_unfinished_task(void)
{
    int rc = read_task_from_file();
    dl_conf_settle_older(dl_conf_path, rc == 0 && task_list_holds(TASK_DOWNLOAD));
    queue_stored_results();
    if (rc != 0)
        return rc;
    int count = count_task_list(&cpe_task_list);
    if (count == 0) {
        // The agent never writes a count of 0 (an empty queue is an empty
        // file): the file is damaged, and would stop every start.
        LOGX("init", LOG_DEBUG, "The cpe_task_list is NULL\n");
        state_file_set_aside(task_conf_path);
        return UNFINISHED_TASK_EMPTY;
    }
    LOGX("init", LOG_DEBUG, "There are %d nodes in task list\n", count);
    Step step = STEP_NEXT;
    for (int i = 0; i < count && step == STEP_NEXT; i++) {
        TaskNode *node = task_list_front();
        if (!node)
            break;
        step = resume_one(node);
    }
    // The file still names the tasks that ran or were dropped; left as it
    // is, every later start would run them again. It keeps what is left.
    if (step != STEP_SAVED)
        write_task_to_file();
    return UNFINISHED_TASK_DONE;
}

int init_download_phase1(TaskNode *node)
{
    free_task_node(node);
    return DOWNLOAD_RESUMED_LATER;
}

int init_download_phase2(void)
{
    std::vector<DlConfEntry> entries;
    if (load_dl_conf(&entries) != 0)
        return -1;
    int rc = 0;
    for (const DlConfEntry &e : entries) {
        bool begun = e.flag == DL_CONF_FLAG_RESUMED || e.flag == DL_CONF_FLAG_UPLOAD_RESUMED;
        bool owed = e.flag == DL_CONF_FLAG_DOWNLOAD_OWED || e.flag == DL_CONF_FLAG_UPLOAD_OWED;
        if ((begun && report_cut_resume(e) != 0) || (owed && resume_transfer(e) != 0))
            rc = -1;
    }
    return rc;
}
