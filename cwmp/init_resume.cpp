// Resume of the work that a reboot interrupted: the tasks saved in the task
// file and the pending-transfer file "dl.conf" (a download to run, or the
// result of the last transfer to report).
//
// A damaged state file is set aside by its reader (or here, when only its
// flag cannot be read), so it cannot stop a later start as well.
#include "init.h"

#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include "cfg_file_util.h"
#include "dl_conf.h"
#include "download.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "soapgen.h"
#include "transfercomplete.h"
#include "utils.h"

// The runners of the diagnostic and factory-reset methods; a build without
// one of them resumes nothing of that kind (see below).
extern "C" {
int handle_diagnostic(TaskNode *node) __attribute__((weak));
int handle_factoryreset(TaskNode *node) __attribute__((weak));
}

namespace {

// Creates the missing pending-transfer file empty (mode 0600: it may hold
// a file-server password). 0, or -1 (logged).
int create_dl_conf(void)
{
    LOGX("init", LOG_ERROR, "File %s not exist, create it\n", dl_conf_path);
    if (state_file_replace(dl_conf_path, "", 0, 0600) != 0) {
        LOGX("init", LOG_ERROR, "Can't create file %s\n", dl_conf_path);
        return -1;
    }
    LOGX("init", LOG_ERROR, "create file %s successfullly\n", dl_conf_path);
    return 0;
}

// The flag of the existing pending-transfer file; a file whose flag cannot
// be read is set aside (-1).
int read_flag(void)
{
    int flag = flag_dl_conf(dl_conf_path);
    if (flag == -1) {
        LOGX("init", LOG_ERROR, "Invoke flag_dl_conf() failed\n");
        state_file_set_aside(dl_conf_path);
    } else if (flag == -2) {
        LOGX("init", LOG_ERROR, "File %s is empty\n", dl_conf_path);
    }
    return flag;
}

// Runs a diagnostic or factory-reset node with runner; a build without the
// runner drops the node. The runner's result (the node is gone either way).
int run_or_drop(TaskNode *node, int (*runner)(TaskNode *))
{
    if (runner)
        return runner(node);
    LOGX("init", LOG_ERROR, "No runner for task %s, dropped\n", node->name);
    free_task_node(node);
    return -1;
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
        return run_or_drop(node, handle_diagnostic) == 0 ? STEP_DONE : STEP_NEXT;
    }
    if (strcmp(node->name, TASK_DOWNLOAD) == 0) {
        LOGX("init", LOG_DEBUG, "Start process trf_download\n");
        if (init_download_phase1(node) == 0)
            return STEP_DONE;
        free_task_node(node);
        return STEP_NEXT;
    }
    if (strcmp(node->name, TASK_FACTORY_RESET) == 0) {
        LOGX("init", LOG_DEBUG, "start process factory_reset\n");
        return run_or_drop(node, handle_factoryreset) == 0 ? STEP_DONE : STEP_NEXT;
    }
    // A reboot or an upload is not resumed: the rest of the queue goes back
    // to the task file for the next start.
    free_task_node(node);
    write_task_to_file();
    return STEP_SAVED;
}

} // namespace

int init_unfinished_task(void)
{
    int rc = read_task_from_file();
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
    if (!cfg_file_exists(dl_conf_path))
        return create_dl_conf();
    int flag = read_flag();
    if (flag != DL_CONF_FLAG_DOWNLOAD)
        return -1;
    LOGX("init", LOG_DEBUG, "The flag of %s is 0 (Download)\n", dl_conf_path);
    DownloadRecord *dl = (DownloadRecord *)calloc(1, sizeof *dl);
    if (!dl)
        return -1;
    int rc = -1;
    if (read_dl_conf(dl_conf_path, dl) != 0)
        LOGX("init", LOG_ERROR, "Invode read_dl_conf() failed\n");
    else
        rc = handle_download_task(dl, node);
    free(dl); // holds the file-server password: not kept beyond the run
    return rc;
}

int init_download_phase2(void)
{
    if (!cfg_file_exists(dl_conf_path))
        return create_dl_conf();
    int flag = read_flag();
    if (flag == -1)
        return -1;
    if (flag != DL_CONF_FLAG_TRANSFER_DONE)
        return 0;
    LOGX("init", LOG_DEBUG, "The flag of %s is 1 (TransferComplete)\n", dl_conf_path);
    TransferCompleteRecord *tc = (TransferCompleteRecord *)calloc(1, sizeof *tc);
    if (!tc)
        return -1;
    if (read_dl_conf(dl_conf_path, tc) != 0) {
        LOGX("init", LOG_ERROR, "Invode read_dl_conf() failed\n");
        free(tc);
        return -1;
    }
    return queue_download_complete(tc);
}
