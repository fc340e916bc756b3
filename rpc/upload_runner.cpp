// The task runner of "trf_upload" (see upload.h): the upload, then its
// outcome queued as a TransferComplete for a new session, with the events
// "7 TRANSFER COMPLETE" and "M Upload" (both with the CommandKey). An upload's
// outcome is kept in memory only: it reaches the ACS unless the agent
// restarts before the next session.
#include <semaphore.h>
#include <stdlib.h>

#include "dl_conf.h"
#include "event.h"
#include "logger.h"
#include "transfercomplete.h"
#include "upload.h"
#include "utils.h"

#define MOD "handler"
// Reported with "7 TRANSFER COMPLETE" in the Inform that carries the outcome.
#define EVENT_M_UPLOAD "M Upload"

static void drop_task(TaskNode *node)
{
    free_task_node(node);
    LOGX(MOD, LOG_DEBUG, "Delete upload task success\n");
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
    int start = 0, done = 0;
    int rc = trf_upload(rec, &start, &done);
    LOGX(MOD, LOG_DEBUG, "%s", rc != 0 ? "Upload Unsuccessful\n" : "upload Successful\n");
    TransferCompleteRecord *tc = (TransferCompleteRecord *)calloc(1, sizeof *tc);
    if (!tc) {
        LOGX(MOD, LOG_ERROR, "Unable allocate memory for transfer\n");
        drop_task(node);
        return -1;
    }
    if (fill_transfer_complete(tc, rec->CommandKey, rc, start, done) != 0) {
        free(tc);
        drop_task(node);
        return -1;
    }
    LOGX(MOD, LOG_DEBUG,
         "transfer command_key: %s\n, transfer.start_time: %d\n, transfer.complete_time: %d\n, "
         "transfer.fault_struct.fault_code: %d\n, transfer.fault_struct.fault_string: %s\n",
         tc->CommandKey, (int)tc->StartTime, (int)tc->CompleteTime, (int)tc->FaultCode,
         tc->FaultString);
    char key[DL_COMMAND_KEY_SIZE];
    strcpy_s(key, rec->CommandKey, sizeof key);
    int queued = queue_transfer_complete(tc);
    drop_task(node);
    if (queued != 0 || add_event(EVENT_M_UPLOAD, key) != 0)
        return -1;
    sem_post(&SEM_INFORM);
    return 0;
}
