// The task runner of "trf_upload" (see upload.h): the upload, then its
// outcome kept in "dl.conf" in place of the upload's own entry until it is
// acknowledged, and queued as a TransferComplete for a new session, with
// the events "7 TRANSFER COMPLETE" and "M Upload" (both with the
// CommandKey).
#include <semaphore.h>
#include <stdlib.h>

#include "dl_conf.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "transfercomplete.h"
#include "upload.h"
#include "utils.h"

#define MOD "handler"

static void drop_task(TaskNode *node)
{
    free_task_node(node);
    LOGX(MOD, LOG_DEBUG, "Delete upload task success\n");
}

// The outcome of the upload of rec into tc. 0, or -1 for a code the fault
// table lacks.
static int fill_outcome(TransferCompleteRecord *tc, const UploadRecord *rec, int rc, int start,
                        int done)
{
    if (rc == 0) {
        LOGX(MOD, LOG_DEBUG, "upload Successful\n");
        return fill_transfer_complete(tc, rec->CommandKey, 0, start, done);
    }
    LOGX(MOD, LOG_DEBUG, "Upload Unsuccessful\n");
    if (fill_transfer_complete(tc, rec->CommandKey, rc, start, done) != 0)
        return -1;
    LOGX(MOD, LOG_DEBUG, "get fault string success\n");
    return 0;
}

int handle_upload(TaskNode *node)
{
    const UploadRecord *rec = node ? (const UploadRecord *)node->argument : NULL;
    if (!rec) {
        LOGX(MOD, LOG_ERROR, "upload task error\n");
        drop_task(node);
        return -1;
    }
    log_upload_record(rec);
    int start = dev_get_cur_time(), done = start;
    int rc = UL_FAULT_UPLOAD;
    DlConfMatch entry = DL_MATCH_UPLOAD_OWED;
    if (!names_a_transfer(*rec)) {
        // An order an earlier build stored: it fails before anything is sent.
        LOGX(MOD, LOG_ERROR, "Upload %s names no URL or FileType\n", rec->CommandKey);
    } else {
        if (node->resumed) {
            mark_resume_begun(entry, rec, DL_CONF_FLAG_UPLOAD_RESUMED);
            entry = DL_MATCH_UPLOAD_BEGUN;
        }
        rc = trf_upload(rec, &start, &done);
    }
    TransferCompleteRecord *tc = (TransferCompleteRecord *)calloc(1, sizeof *tc);
    if (!tc) {
        LOGX(MOD, LOG_ERROR, "Unable allocate memory for transfer\n");
        drop_task(node);
        return -1;
    }
    if (fill_outcome(tc, rec, rc, start, done) != 0) {
        free(tc);
        drop_task(node);
        return -1;
    }
    log_transfer_complete(tc);
    store_transfer_result(DL_CONF_FLAG_UPLOAD_DONE, tc, entry, rec);
    int queued = queue_upload_complete(tc);
    drop_task(node);
    if (queued != 0)
        return -1;
    sem_post(&SEM_INFORM);
    return 0;
}
