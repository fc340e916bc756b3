// The second start-up phase of the agent: the value tree completed (patch,
// kept settings, global switches, device identity), the shared state
// created (init_cpe, init_manager), the service threads started, the work
// that a reboot interrupted resumed (saved tasks, a pending download or its
// TransferComplete report), the management channel's address found, and the
// main thread handed to the session loop.
//
// Everything here runs in the main thread. Values written here before the
// first thread that reads them exists (tr069enable_flag, ISPName) are plain
// globals read without a lock afterwards.
//
// Results: 0 for success, -1 for failure, unless an operation says otherwise.
#pragma once

#include <pthread.h>

#include "cpe_api.h"
#include "cpe_task_list.h"

#define ISP_NAME_SIZE 512
#define PPP_ACCOUNT_SIZE 200 // the buffers of save/restorePPPAccountOfFirstWan

// Results of init_unfinished_task.
#define UNFINISHED_TASK_DONE 0     // resumed (or none left to resume)
#define UNFINISHED_TASK_EMPTY 1    // the task file held a count of 0
#define UNFINISHED_TASK_NO_FILE 2  // the task file held no count

// Result of the download runner when the download failed and its
// TransferComplete report was queued.
#define DOWNLOAD_FAILED_REPORTED -3
// Result of init_download_phase1: the download is resumed by phase 2.
#define DOWNLOAD_RESUMED_LATER 1

#define SERIALNUMBER_FILE "/kvconf/serialnumber"

CPE_C_BEGIN

// The agent's ISP name from the configuration library (set at start-up).
CPE_API extern char ISPName[ISP_NAME_SIZE];
// 8 when the board has 8 SSIDs (WIFI_SIGN, device_classify.h), else 4; set
// by init_wifi_configure at the end of the start-up.
CPE_API extern int MAX_WIFI_NUM;
// Options of the IP ping diagnostic; 0 after init_manager.
CPE_API extern int ipping_options;
// Taken after tree_lock around flash writes and reboots (sync_and_mutex.h).
// Created by init_manager.
CPE_API extern pthread_mutex_t hgcxml_lock;

// The whole second phase of main, from the pre-configuration patch to the
// session loop. Main thread; the value tree must be loaded. Does not return
// while the agent runs (the main thread becomes the session loop); returns
// -1 after its message when init_cpe or the connection-request server
// fails, or when the boot events cannot be queued. A failed resume of saved
// tasks or of the pending-transfer file is logged and the start-up goes on
// (the damaged file has been set aside).
CPE_API int cpe_agent_phase2(void);

// Creates the shared state in this order: configuration paths, logger,
// event list, changed-parameter list, the mutexes tree_lock, devfunc_lock2,
// devfunc_lock3, param_root_obj_lock, agent_conf_lock, the seven
// semaphores (SEM_SEND 0, SEM_RECV 0, SEM_INFORM 0, SEM_CONNECTED 1,
// SEM_HANDLER_ABORT 0, SEM_BIND 0, SEM_INFORM_STATUS 0), the access tree
// (its failure prepares the recovery of the next start), the agent
// configuration record, the periodic-inform settings and its timer thread,
// the retry counter, the three buffer queues with 6 buffers, the request
// list. 0, or -1 at the first failed step (logged, module "init", level 1;
// later steps not run). Main thread, once, before the threads that use the
// state (the periodic-inform timer thread is started by it).
CPE_API int init_cpe(void);

// ipping_options := 0 and creates hgcxml_lock ("Init Mutex hgcxml_lock
// failed.\n" when that fails). Always 0.
CPE_API int init_manager(void);

// Takes the global switches from the configuration library: the save
// period (handed to setCfgSavePeriodNew), Tr069Enable ("enable" 1,
// "disable" 0, any other text leaves tr069enable_flag as it is) and the ISP
// name; then the UDP-echo set-up. 0, or the negative result of
// tr143UDPEchoEnableInit (logged). Main thread, before other threads.
CPE_API int initGlobeParam(void);

// Writes ProductClass, SerialNumber, SoftwareVersion and HardwareVersion of
// "InternetGatewayDevice.DeviceInfo." into the value tree from the
// configuration library's getters. 0; -1 when a getter fails (nothing
// written) or a store fails (the later ones not written). Takes
// cpe_mib_tree_lock through the setters.
CPE_API int confirmDeviceInfoInMib(void);

// Finds the management channel's address at start: the channel file names
// the channel (tr069ChannelServiceType, tr069ChannelIPMode and
// tr069ChannelInterfaceName written; "voip0" when it cannot be read); a
// PPPoE channel (IP mode 3) takes its address from the PPPoE parameter file
// (mode 2); otherwise, or when that file cannot be read, from the WAN
// middleware's service list (mode 0), which also raises "4 VALUE CHANGE"
// for a real address. tr069_ipaddr1 is replaced whole on success and left
// as it was otherwise. 0, or the non-zero result of the WAN check.
CPE_API int tr069IPInit(void);

// Resumes the interrupted work. First the task file is read; an earlier
// agent's download record in "dl.conf" (flag 0) is kept to run once when
// that file held a "trf_download" task, or when "dl.conf" holds several
// entries or flags other than 0 and 1 (this agent's own file), else
// removed unreported (dl_conf_settle_older); then every transfer outcome
// that "dl.conf" holds is queued as a "TransferComplete" request with
// "7 TRANSFER COMPLETE" and "M Download" or "M Upload" (the entries stay
// until the ACS acknowledges them); then the tasks of the task file, front
// first: a diagnostic or factory reset is run (a failed one is dropped and
// the next taken), a download or upload is dropped and left to
// init_download_phase2, a reboot is dropped and the rest of the queue
// saved for the next start. A task that succeeds ends the resume (a
// factory reset reboots the device). Afterwards the task file holds only
// the tasks that were neither run nor dropped, and the queue is empty, so
// no start runs a task twice. 0 when done; 1 when the file held a count of
// 0 (set aside, state_file_set_aside); 2 when it held no count; -1
// when it is damaged or cannot be opened (set aside by the task-file
// reader). Either way the next start reads no tasks. No lock held by the
// caller.
CPE_API int init_unfinished_task(void);

// A saved "trf_download" task (node, still on the queue): its download is
// resumed from "dl.conf" with the others by init_download_phase2. The node
// is released; DOWNLOAD_RESUMED_LATER.
CPE_API int init_download_phase1(TaskNode *node);

// After init_unfinished_task: every unfinished download and upload of
// "dl.conf" is run again once. One not resumed before (flag 4 or 5) is
// queued (add_resumed_download, add_resumed_upload) to run at the end of
// the first session, its entry unchanged: its runner marks it begun just
// before the transfer. One found begun (flag 2 or 6), a resume that was
// cut off, is not run again: its outcome, 9010 for a download or 9011 for
// an upload, with its CommandKey is stored in its place and queued. A
// missing file is created empty. 0, or -1 when the file cannot be created
// or read, has lost its framing (set aside, state_file_set_aside), or an
// entry could not be resumed. Each entry is resumed on its own, however
// many the file holds. Takes the event-list locks through add_event.
CPE_API int init_download_phase2(void);

// WIFI_SIGN := the board's SSID count, MAX_WIFI_NUM := 8 when it is 8,
// else 4. Always 0.
CPE_API int init_wifi_configure(void);

// Refreshes WIFI_SIGN from the board, then 1 when it is 8, 0 when it is 4,
// -1 otherwise. Any thread (WIFI_SIGN is a plain int).
CPE_API int wifi_single_frequency(void);

// Reads the first WAN's PPP user name and password from the value tree
// into user and password (PPP_ACCOUNT_SIZE bytes each; a longer value is
// not taken: the buffer stays empty). Takes cpe_mib_tree_lock.
CPE_API void savePPPAccountOfFirstWan(char *user, char *password);

// Writes user and password back to the first WAN's PPP account when both
// are non-empty. Takes cpe_mib_tree_lock.
CPE_API void restorePPPAccountOfFirstWan(const char *user, const char *password);

CPE_C_END
