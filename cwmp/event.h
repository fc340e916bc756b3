// Event list, periodic inform and session loop.
//
// The event list holds the CWMP events that the next Inform reports; each
// code is queued at most once, except "M ScheduleInform", "M Download" and
// "M Upload", which are queued once per distinct CommandKey (each method
// call is reported with its own key). Whoever wants the ACS to hear about something
// adds its code here and posts SEM_INFORM; the main thread's session loop
// (event_session) wakes on that semaphore, checks the list and opens a
// session. A detached timer thread adds "2 PERIODIC" on the grid of the
// reference time plus whole multiples of the periodic-inform interval.
//
// Locks: process_inform_mutex_lock (sync_and_mutex.h) is the outer lock of
// every event producer; event_list_lock guards the list and is innermost.
// event_session_lock is held across one whole pass of the session loop.
// Each periodic-inform value has a mutex of its own.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>

#include "cpe_api.h"

#define EVENT_CODE_SIZE 65     // event code, at most 64 characters
#define EVENT_KEY_SIZE 33      // command key, at most 32 characters
#define REBOOT_CMD_KEY_SIZE 33 // CommandKey stored by an ACS Reboot, at most 32

// The event codes that the agent itself raises.
#define EVENT_BOOTSTRAP "0 BOOTSTRAP"
#define EVENT_BOOT "1 BOOT"
#define EVENT_PERIODIC "2 PERIODIC"
#define EVENT_SCHEDULED "3 SCHEDULED"
#define EVENT_VALUE_CHANGE "4 VALUE CHANGE"
#define EVENT_CONNECTION_REQUEST "6 CONNECTION REQUEST"
#define EVENT_TRANSFER_COMPLETE "7 TRANSFER COMPLETE"
#define EVENT_DIAGNOSTICS_COMPLETE "8 DIAGNOSTICS COMPLETE"
#define EVENT_M_REBOOT "M Reboot"
#define EVENT_M_DOWNLOAD "M Download"
#define EVENT_M_UPLOAD "M Upload"
#define EVENT_M_SCHEDULE_INFORM "M ScheduleInform"
#define EVENT_M_X_JN_ALARM "M X_JN_ALARM" // an optical alarm raised or cleared
#define EVENT_M_RETRY_CONNECT "M RETRY CONNECT" // never reported in an Inform

// One queued event, on the circular list whose sentinel is event_list_head.
struct event_list_node {
    char event_code[EVENT_CODE_SIZE];
    char command_key[EVENT_KEY_SIZE];
    int sent_flag; // 0 waits for an Inform; 1 put into an Inform by the builder
    struct event_list_node *next, *prev;
};

CPE_C_BEGIN

// Sentinel of the event list (its own texts are unused); new nodes go to the
// tail. Walk it (next from the head until the sentinel comes back) and change
// sent_flag only under event_list_lock.
CPE_API extern struct event_list_node event_list_head;
CPE_API extern pthread_mutex_t event_list_lock;    // the event list
CPE_API extern pthread_mutex_t event_session_lock; // one pass of event_session

// Periodic-inform state; use the accessors below, which take the locks.
CPE_API extern int g_period_enable; // 1 on, any other value off
CPE_API extern int g_period_iv;     // interval in seconds
CPE_API extern int g_period_time;   // reference time, seconds since 1970 (UTC)
CPE_API extern pthread_mutex_t g_period_enable_lock;
CPE_API extern pthread_mutex_t g_period_iv_lock;
CPE_API extern pthread_mutex_t g_period_time_lock;

// Start-up copies from the agent configuration record (init_iv).
CPE_API extern char reboot_cmd_key[REBOOT_CMD_KEY_SIZE]; // CommandKey of the last ACS Reboot
CPE_API extern int flag_reboot;  // 1 after an ACS Reboot
CPE_API extern int max_try_time; // limit of Inform retries after fault 8005

// Set to 1 by timer_wakeup_signal (SIGUSR1), cleared by every timer wait at
// its start. Lock-free, so the signal handler may write it.
CPE_API extern std::atomic_int timer_wakeup_flag;

// Process-wide semaphores of the session loop (process-private). The
// shared-state set-up creates them before any thread uses them.
CPE_API extern sem_t SEM_INFORM;        // a reason to start a session; starts at 0
CPE_API extern sem_t SEM_CONNECTED;     // the transport is free; starts at 1
CPE_API extern sem_t SEM_BIND;          // starts at 0; not used
CPE_API extern sem_t SEM_INFORM_STATUS; // starts at 0; posted with each inform status (forced Inform)

// The Tr069Enable switch: 1 at start (enabled), 0 when "disable". Set by the
// start-up before the threads that read it exist; exported, so libraries
// loaded into the process may change it. With 0 the session loop consumes
// its wake-ups and opens no session. Defined beside the session loop until
// the shared-state set-up holds it.
CPE_API extern int tr069enable_flag;

// Queues the event code with the command key for the next Inform. Both texts
// are copied, cut to their fields (a NULL key counts as empty). A code
// already queued and unsent is left as it is (the new key is dropped); one
// already sent is marked unsent again and keeps its first key. For
// "M ScheduleInform", "M Download" and "M Upload" the same holds per code
// and key: another key is a node of its own. Returns 0
// (queued or already queued), -1 for a NULL code or no memory (logged).
// Takes process_inform_mutex_lock, then event_list_lock; the caller must
// hold neither. Does not post SEM_INFORM.
CPE_API int add_event(const char *code, const char *key);

// add_event for callers that already hold process_inform_mutex_lock. Takes
// only event_list_lock.
CPE_API int _add_event(const char *code, const char *key);

// 1 for the codes queued once per command key ("M ScheduleInform", "M
// Download", "M Upload"), else 0 (also for NULL).
CPE_API int event_keyed(const char *code);

// 1 when a node with the code is on the list (sent or not), else 0 (also
// for NULL). Takes event_list_lock.
CPE_API int event_queued(const char *code);

// Removes and frees the first node with the code. 0 removed, -1 not queued
// (or NULL code). Takes event_list_lock.
CPE_API int del_event(const char *code);

// After an InformResponse: deletes every node whose sent_flag is 1; when
// those held "0 BOOTSTRAP" or "M Reboot", the record that raised them at the
// start is cleared ("fr.conf" 0; the value tree's reboot flag and key, which
// marks the tree). Always 0. Takes event_list_lock, then (released)
// cpe_mib_tree_lock.
CPE_API int modify_event_list(void);

// Decides whether to open a session. When an "M RETRY CONNECT" node is
// queued, sleeps retry_interval seconds (the transport's retry delay; a
// signal cuts it short) and answers 0. Otherwise 0 when some node is
// unsent, -1 when every node was sent or the list is empty. Takes
// event_list_lock (released before the sleep).
CPE_API int check_event(void);

// One pass of the session loop: waits for SEM_CONNECTED and posts it back
// (blocks while a session runs), waits for SEM_INFORM, and, when TR-069 is
// enabled and check_event answers 0, starts a session. Returns 0, or -1 when
// the session could not be started ("Start session failed.\n"). Holds
// event_session_lock for the whole pass; called by the main thread only.
CPE_API int event_session(void);

// Starts the transport (start_comm) and then the session handler
// (init_handler). 0, or -1 with "Initialize comm failed.\n" or "Initialize
// handler failed.\n".
CPE_API int start_session(void);

// Empties the event list (nodes left on it are not freed) and creates
// event_list_lock, event_session_lock and the three periodic-inform locks.
// 0, or -1 when a mutex cannot be created (logged by name). Start-up only,
// before any thread uses the list.
CPE_API int init_event_list(void);

// Takes the periodic-inform settings, the Reboot CommandKey and flag and the
// retry limit from a copy of the agent configuration record. An empty
// PeriodicInformTime, "0001-01-01T00:00:00Z" or one that does not parse
// (logged) gives the reference time 1000. Returns 0, or -1 when the record
// cannot be copied. Start-up only.
CPE_API int init_iv(void);

// Starts the detached periodic-inform timer thread. 0, or -1 with "Create
// thread p_timer failed\n" (or the attribute failure). The thread runs for
// the life of the process; its one-second tick goes through the time scale.
CPE_API int init_timer(void);

// Queues the boot events ("0 BOOTSTRAP" after a factory reset or on a first
// install, "M Reboot" after an ACS Reboot, "1 BOOT"; the factory-reset flag
// and the Reboot's flag and CommandKey are cleared once delivered, see
// modify_event_list), posts SEM_INFORM, writes the start statuses to
// "/var/hgstatus", starts the WAN-address watcher (pthread_wan_ip) and then
// runs event_session for the life of the process. Returns -1 when a boot
// step fails (an event cannot be queued, the first-install function answers
// other than 0 or 1); never returns otherwise. Main thread, last step of the
// start-up.
CPE_API int init_event(void);

// Setters and getters of the periodic-inform values, each under its lock. A
// new interval or enable value reaches the running timer at its next period
// boundary. get_g_period_iv answers 10 for an interval below 1.
CPE_API void set_g_period_iv(int iv);
CPE_API void set_g_period_enable(int enable);
CPE_API int get_g_period_iv(void);
CPE_API int get_g_period_enable(void);
CPE_API int get_g_period_time(void);

// SIGUSR1 handler: sets timer_wakeup_flag, which ends the timer's current
// wait within one tick; that step posts SEM_INFORM without "2 PERIODIC".
// Async-signal-safe.
CPE_API void timer_wakeup_signal(int sig);

// Per-event extras of the Inform builder, called for every queued node
// (sent or not) before the events are copied; only an unsent node acts. In
// minor editions 101 and 107 an unsent "0 BOOTSTRAP" or "1 BOOT" reports
// the serial number (the device library's "reportSN"), 101 also the WAN and
// LAN name-change paths; in 101, 111 and 112 "X TQ-COM NAME CHANGE" queues
// those paths; "X TQ-COM STBBIND" queues the set-top-box MAC path. Paths go
// to the changed-parameter list (add_changed_param), so they appear in the
// Inform's ParameterList. The caller holds process_inform_mutex_lock and
// not event_list_lock (the extras take changed_param_name_list_lock and
// cpe_mib_tree_lock); node must stay queued during the call.
CPE_API void eventCallback(struct event_list_node *node);

CPE_C_END
