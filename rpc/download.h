// Download: the ACS method, the HTTP/HTTPS download client and the runner
// that writes the received file to flash and reboots.
//
// process_dl answers DownloadResponse Status 1 and queues "trf_download"
// (cpe_task_list.h, which also stores the record in "dl.conf"). When the
// session has ended, exec_task hands the node to handle_download, whose
// worker handle_download_task runs trf_download: one GET to the file
// server (Basic over TLS; one retry after a 401, with Digest when the
// server offers it, else Basic), all within the transfer's deadline, the
// body streamed in pieces of at most DL_RECV_PIECE bytes into
// the device library's image buffer (a configuration file into dl_buf),
// then the library's verdict. The runner writes the file to flash, stores
// the outcome in "dl.conf" in place of the download's entry and reboots; a
// failed download stores its outcome the same way and queues its
// TransferComplete ("7 TRANSFER COMPLETE" and "M Download"), so the ACS
// learns the outcome either way, also after a reboot or a power cut.
//
// Threads: process_dl runs in the session's handler thread under the
// dispatcher's locks; the client and the runner run on the thread that
// runs the task queue (or the start-up thread), one download at a time,
// and alone touch the module variables below. Log records use the module
// "handler"; no Authorization line, password or URL user-info is logged.
#pragma once

#include <mxml.h>
#include <stdint.h>

#include "cpe_api.h"
#include "cpe_task_list.h"
#include "dl_conf.h"

#define DL_RECV_PIECE 20480          // largest read of the body
#define DL_DEFAULT_FILE_SIZE 41943040 // FileSize 0 stands for 40 MiB
#define DL_FLASH_SLACK 256           // FileSize may pass the flash size by this

// dl_image_kind values (the device library's parse verdict).
#define DL_KIND_INVALID 0
#define DL_KIND_FIRMWARE 1
#define DL_KIND_WEB 2
#define DL_KIND_CONFIG 3

#define DL_TYPE_FIRMWARE "1 Firmware Upgrade Image"
#define DL_TYPE_WEB "2 Web Content"
#define DL_TYPE_CONFIG "3 Vendor Configuration File"

CPE_C_BEGIN

// What the last download left for the runner: the body bytes received, the
// RAM buffer of a configuration file (NULL for other kinds), the verdict.
CPE_API extern uint32_t dl_total_len;
CPE_API extern char *dl_buf;
CPE_API extern int dl_image_kind;

// Dispatcher handler of "Download" (method: its element). Reads the
// arguments (element children only; DelaySeconds as atoi reads it) and
// refuses with fault 9003, queueing nothing, a text longer than its field
// (CommandKey 32, FileType 64, the others 256 characters), a FileSize that
// is not decimal digits within 32 bits unsigned, or an empty URL or
// FileType. Otherwise builds DownloadResponse (Status 1, StartTime and
// CompleteTime the Unknown Time "0001-01-01T00:00:00Z") under xmlroot and
// queues "trf_download" (every Download its own task), or fault 9004 when
// TRANSFER_QUEUE_MAX transfers are owed; fault 9002 in place of the
// response when the task could not be queued (also when "dl.conf" could not
// be written). 0, or -1 (no memory, no reply): the dispatcher then ends the
// session.
CPE_API int process_dl(mxml_node_t *method);

// Runs the download of record, its start and completion time (seconds since
// 1970) in *start and *complete. 0 received and accepted by the device
// library, else a CWMP fault code (9001, 9002, 9010, 9012; an unknown
// FileType is 9010, as a TransferComplete carries no 9003).
CPE_API int trf_download(DownloadRecord *record, int *start, int *complete);

// 1 for "3 Vendor Configuration File", else 0 (NULL logged).
CPE_API int judgeCfgFile(const char *file_type);

// Runner of "trf_download": handle_download_task with the node's record;
// when that fails the node is released and a firmware download reboots the
// device. 0 (the device reboots) or -1.
CPE_API int handle_download(TaskNode *node);

// Downloads record (a resumed node's record marked begun in "dl.conf"
// first, just before the transfer), saves the value tree, writes the file
// to flash, stores the outcome in "dl.conf" in place of record's entry,
// saves the queue and reboots (0: only when the reboot entry returns). A failed download (also
// a missing library or entry, or a URL without a file name) stores its
// outcome the same way, queues its TransferComplete and posts SEM_INFORM
// (-3). -1 when the outcome could be neither stored nor queued, or
// "dl.conf" cannot be written after a success. node (may be NULL) is
// released here only on success.
CPE_API int handle_download_task(DownloadRecord *record, TaskNode *node);

// The text after the last '/' of url (a pointer into it), or NULL when there
// is none or it is empty.
CPE_API const char *url_file_name(const char *url);

// 1 when name may be handed to the device library as a configuration file
// name: letters, digits, '.', '_' and '-', at most 255 of them, neither "."
// nor "..". Else 0.
CPE_API int dl_config_name_ok(const char *name);

// Queues the TransferComplete of a download (record, heap) with "7 TRANSFER
// COMPLETE" and "M Download" with its CommandKey. Does not post
// SEM_INFORM. 0 or -1 (queue_transfer_complete's ownership rules).
CPE_API int queue_download_complete(TransferCompleteRecord *record);

CPE_C_END

// Internal to the download modules.


// The client: preparation, request, Digest retry, body, verdict. 0 or a
// fault code; leaves the module variables (dl_buf released on failure).
int dev_download_file(DownloadRecord *record);
