// Process entry and the first start-up phase: build switch, version export,
// single-instance lock, command line, daemon step, signal set-up, device
// classification, edition-file refresh and edition control, data-model file
// checks and the load of the value tree. The second phase is init.h.
//
// Exit statuses of the first phase: 0 when the build switch says the agent
// is not needed; 1 when the data-model files are missing; -1 (255 to the
// parent) for every other fatal failure. SIGINT and SIGTERM save a marked
// value tree, release and remove "/kvconf/tr069.lock" and exit with 0.
#pragma once

#include "cpe_api.h"

#define AGENT_LOCK_FILE "/kvconf/tr069.lock"
#define EDITION_FILE "/kvconf/cpepatch/boot_version_control"
#define EDITION_ROM_DIR "/kvrom/kvconf/tr069/kvconf"
#define AGENT_SCRIPT_DIR "/kvrom/kvconf/tr069/bin"

CPE_C_BEGIN

// The whole life of the agent process (called by main with its arguments).
// Runs phase 1 and then cpe_agent_phase2. Returns -1 when the command line
// is malformed ("Option requires a argument" on standard output) or phase 2
// fails; otherwise it never returns. Ends the process itself on the fatal
// start-up failures listed above.
CPE_API int cpe_agent_main(int argc, char **argv);

// The stop of the agent on SIGINT or SIGTERM (sig: the signal number, only
// logged). Runs in the agent's signal thread, never in a signal handler:
// both signals are blocked in every other thread. Takes mib_save_mutex_lock
// (waiting for a save in progress to finish) and keeps it to the end; saves
// the value tree when it is then marked for saving (takes cpe_mib_tree_lock
// too, so the caller must hold neither), releases the single-instance lock
// through agent_lock_fd, removes "/kvconf/tr069.lock" and ends the process
// with status 0 after flushing standard output. Does not return.
CPE_API void save_cpe_mib_xml_and_exit(int sig);
// Start-up has created its shared state (init_cpe succeeded): a SIGINT or
// SIGTERM that arrived before is acted on now, later ones at once. Main
// thread, once.
CPE_API void shared_state_created(void);

// Takes the exclusive non-blocking flock on "/kvconf/tr069.lock" (created
// with mode 0640 when missing) and keeps its descriptor in agent_lock_fd,
// open and close-on-exec, for the life of the process. A lock taken on a
// file that a stopping agent removed meanwhile (the path no longer names
// the locked file) is dropped and taken again. Ends the process with -1
// after "Fatal error:  open  agent lock file  error " or "Fatal error:   can't
// get   agent lock  " on standard output.
CPE_API void lock_agent_instance(void);

// Forks twice into the background (each parent exits with 0), starts a new
// session, ignores SIGHUP, moves to "/kvrom/kvconf/tr069/bin" and points
// standard input at "/dev/null"; standard output and error stay where they
// were (log mode 0 writes to standard error). agent_lock_fd stays open.
// 0; -1 when a fork or setsid fails (the process then goes on in the
// foreground where it is). Ends the process with -1 after "Fatal error:
// open  /dev/null  error " when "/dev/null" cannot be opened.
CPE_API int daemonize(void);

// Keeps the edition file "/kvconf/cpepatch/boot_version_control" equal to
// "/kvrom/kvconf/tr069/kvconf/TYPE/CUSTOMER/boot_version_control", TYPE and
// CUSTOMER from the board (kv_get_device_type, get_custom). The first 199
// characters of both files are compared, lines holding only a line end
// skipped; when they differ the source is copied over the edition file
// (crash-safely, mode 0644). Customer "INTERNATIONAL" always copies
// "/kvrom/kvconf/tr069/kvconf/SFU/SFU/boot_version_control" (when the
// TYPE/INTERNATIONAL source exists). A TYPE or CUSTOMER text holding "/" or
// ".." is refused (logged), since it would change the path. 0 when the
// edition file is equal or was replaced; -1 when the source is missing, a
// text is refused or the copy failed. Main thread, before other threads.
CPE_API int init_configure(void);

CPE_C_END
