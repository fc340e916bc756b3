// The ACS method Upload and its client.
//
// process_ul copies the request's arguments into an UploadRecord (dl_conf.h),
// answers UploadResponse with Status 1 and queues the task "trf_upload"; the
// upload runs when the session ends (handle_upload, the task runner). The
// client has the device library produce the file (the function that
// "param.xml" names "upfig" for the configuration, "uplog" for the log) into
// a buffer of UL_FILE_SIZE bytes and sends it with one PUT to the URL.
//
// The record is kept in "dl.conf" from the moment the task is queued until
// the outcome takes its place (cpe_task_list.h, dl_conf.h), so an upload
// that a reboot or a power cut interrupted runs again once at the next
// start, or is reported failed (9011) when that run was cut off too.
//
// Credentials: Basic goes with the first PUT only over TLS; over plain HTTP
// the PUT carries none. A 401 is answered once, with the same PUT (same URI
// and body) on a new connection: with a Digest Authorization line (MD5 or
// MD5-sess, qop "auth" when offered, opaque echoed) when the server offers
// Digest, else with Basic to a Basic challenge. No Authorization line,
// password or URL user-info is logged. The whole upload must end within its
// deadline (file_transfer.h), else 9011.
//
// Log records use the module "handler". The client runs on the thread that
// runs the task queue (end of a session), with no lock held.
#pragma once

#include <mxml.h>

#include "cpe_api.h"
#include "cpe_task_list.h"
#include "dl_conf.h"

#define UL_FILE_SIZE 102400   // the device library's file buffer
#define UL_ANSWER_SIZE 13660  // the most of a server's answer that is read
#define UL_WAIT_SECONDS 50    // per send and per read of the answer

#define UL_FILE_CONFIG "1 Vendor Configuration File"
#define UL_FILE_LOG "2 Vendor Log File"

// Fault codes of an upload.
#define UL_FAULT_INTERNAL 9002 // device file, URL, connection or challenge trouble
#define UL_FAULT_QUEUE_FULL 9004 // TRANSFER_QUEUE_MAX transfers owed
#define UL_FAULT_ARGS 9003     // an argument longer than its field; no URL or FileType
#define UL_FAULT_UPLOAD 9011   // the server did not accept the file; unknown FileType
#define UL_FAULT_AUTH 9012     // the server refused the credentials

CPE_C_BEGIN

// Dispatcher handler of "Upload" (method: the request's method element).
// Reads its element children in document order: CommandKey (may be empty),
// FileType and URL (an empty one ends the walk: the arguments after it are
// not read), Username or UserName and Password (may be empty), DelaySeconds
// (read as atoi reads it, kept, never acted upon; empty ends the walk).
// Texts longer than their record field (CommandKey 32, FileType 64, the
// others 256 characters) are refused with fault 9003: cutting a key or a URL
// would report or fetch something else. Otherwise builds UploadResponse
// (Status 1, StartTime and CompleteTime the current time) under xmlroot and
// queues "trf_upload" with the record (every Upload its own task; the
// queue stores the record in "dl.conf"); fault 9003 when the URL or the
// FileType is empty or missing, 9004 when TRANSFER_QUEUE_MAX transfers are
// owed, 9002 in place of the response when the task could not be queued
// (also when "dl.conf" could not be written).
// 0 when the response or a fault stands under xmlroot; -1 when no reply
// could be built.
CPE_API int process_ul(mxml_node_t *method);

// Runs one upload: *start_time and *complete_time (seconds since 1970) are
// taken just before and after the client. 0 when the server accepted the
// file, else UL_FAULT_*.
CPE_API int trf_upload(const UploadRecord *record, int *start_time, int *complete_time);

// Task runner of "trf_upload": runs trf_upload (a resumed one marked begun
// in "dl.conf" first), keeps the outcome in "dl.conf" in place of the
// upload's entry until it is acknowledged, queues it as a TransferComplete
// request with "7 TRANSFER COMPLETE" and "M Upload" (the record's
// CommandKey) and posts SEM_INFORM.
// Releases the node with its record on every path. 0 when the outcome was
// queued (also for a failed upload), -1 otherwise.
CPE_API int handle_upload(TaskNode *node);

CPE_C_END

// Internal to the upload method and its runner.

// Logs record's arguments (level 4): never the password, the URL without
// its user-info.
void log_upload_record(const UploadRecord *record);
