// Process entry and the first start-up phase, up to the loaded value tree.
// Fatal failures end the process here with the status of cpe_agent.h; the
// results of the version export, the WAN middleware start and the board
// texts are not looked at.
#include "cpe_agent.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "boot_version_control.h"
#include "call_dev_func_record.h"
#include "cfg_file_util.h"
#include "comm.h"
#include "configFileInitCheck.h"
#include "device_classify.h"
#include "event.h"
#include "global_res.h"
#include "host_env.h"
#include "init.h"
#include "kv_board.h"
#include "kv_wan.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_save.h"
#include "sync_and_mutex.h"
#include "utils.h"

#define BOARD_TEXT_SIZE 200
#define EDITION_TEXT_SIZE 200 // the refresh compares the first 199 characters

// ---- Single-instance lock ----

// True when the lock file's path still names the open file fd: a stopping
// agent removes the file, and a lock on the removed file guards nothing.
static bool lock_file_is_current(int fd)
{
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(dev_path(AGENT_LOCK_FILE).c_str(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void lock_agent_instance(void)
{
    for (;;) {
        int fd = open(dev_path(AGENT_LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0) {
            puts("Fatal error:  open  agent lock file  error ");
            exit(-1);
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            puts("Fatal error:   can't  get   agent lock  ");
            exit(-1);
        }
        if (lock_file_is_current(fd)) {
            agent_lock_fd = fd;
            return;
        }
        close(fd);
    }
}

// Removes the lock file, then releases the lock through the descriptor that
// took it. Removing first means that a starter which locks the old file in
// between sees it gone and takes the new one instead.
static void release_agent_lock(void)
{
    std::string path = dev_path(AGENT_LOCK_FILE);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    unlink(path.c_str());
    if (fd < 0)
        LOGX("init", LOG_FATAL, "Before Quit, Open TR069 lock file failed!\n");
    else if (flock(agent_lock_fd >= 0 ? agent_lock_fd : fd, LOCK_UN) == 0)
        LOGX("init", LOG_FATAL, "release file lock OK!\n");
    else
        LOGX("init", LOG_FATAL, "Before Quit, get TR069 lock failed!\n");
    LOGX("init", LOG_DEBUG, "fileLock = %s\n", AGENT_LOCK_FILE);
    if (fd >= 0)
        close(fd);
}

// ---- Command line and daemon step ----

static void set_log_defaults(void)
{
    def_level = LOG_DEBUG;
    log_out_mode = 0;
    log_size = 30;
    strcpy_s(log_module, "all", sizeof log_module);
    conf_dir[0] = '\0';
    log_dir[0] = '\0';
}

// Fills the logger settings, the two directories and the daemon flag from
// the command line. Texts too long for their buffers are cut (a cut
// directory then fails the path check of the shared-state set-up). -1 when
// the last option lacks its argument.
static int parse_options(int argc, char **argv, int *daemon_flag)
{
    opterr = 0;
    optind = 1;
    int opt;
    while ((opt = getopt(argc, argv, ":F:M:P:L:S:X:m:D:")) != -1) {
        switch (opt) {
        case 'F': strcpy_s(conf_dir, optarg, sizeof conf_dir); break;
        case 'P': strcpy_s(log_dir, optarg, sizeof log_dir); break;
        case 'L': def_level = atoi(optarg); break;
        case 'M': log_out_mode = atoi(optarg); break;
        case 'S': log_size = atoi(optarg); break;
        case 'm': strcpy_s(log_module, optarg, sizeof log_module); break;
        case 'D': *daemon_flag = atoi(optarg); break;
        case 'X': (void)atoi(optarg); break;
        case ':': puts("Option requires a argument"); return -1;
        default: break;
        }
    }
    return 0;
}

// Forks; the parent ends with 0 at once (its stdio buffers were flushed
// before, so nothing is written twice). The child's pid result is 0, and -1
// stands for a failed fork.
static pid_t fork_child_goes_on(void)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid > 0)
        _exit(0);
    return pid;
}

int daemonize(void)
{
    if (fork_child_goes_on() < 0 || setsid() < 0)
        return -1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &sa, nullptr);
    if (fork_child_goes_on() < 0)
        return -1;
    if (chdir(dev_path(AGENT_SCRIPT_DIR).c_str()) != 0)
        LOGX("init", LOG_ERROR, "chdir to %s failed\n", AGENT_SCRIPT_DIR);
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        puts("Fatal error:  open  /dev/null  error ");
        exit(-1);
    }
    dup2(fd, STDIN_FILENO);
    close(fd);
    return 0;
}

// ---- Signals ----

static void stop_signal_set(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
}

// Posted once start-up has created the shared state: a stop that arrives
// earlier waits for it, since its save uses the logger's and the device
// library's locks and the access tree that start-up is still creating.
static sem_t shared_state_ready;

void shared_state_created(void)
{
    sem_post(&shared_state_ready);
}

// The signal thread: waits for SIGINT or SIGTERM and stops the agent.
static void *stop_signal_thread(void *)
{
    sigset_t set;
    stop_signal_set(&set);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    while (sem_wait(&shared_state_ready) != 0) {
    }
    save_cpe_mib_xml_and_exit(sig);
    return nullptr;
}

// A forked child has no signal thread: it gets the two stop signals back
// instead of inheriting them blocked. The agent's own scripts also get a
// clean signal state just before their exec (run_program); this covers
// forks made elsewhere, by the device library for one.
static void unblock_stop_signals(void)
{
    sigset_t set;
    stop_signal_set(&set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

static void set_handler(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Blocks SIGINT and SIGTERM in this thread, and so in every thread started
// after it, and leaves them to the detached signal thread. Runs while the
// main thread is alone. Ends the process with -1 when that thread cannot be
// started (the agent could not be stopped cleanly).
static void install_signal_handlers(void)
{
    sigset_t set;
    stop_signal_set(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_atfork(nullptr, nullptr, unblock_stop_signals);
    sem_init(&shared_state_ready, 0, 0);
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attr, stop_signal_thread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        LOGX("init", LOG_FATAL, "create the signal thread failed: %d\n", rc);
        exit(-1);
    }
    set_handler(SIGPIPE, recv_abort_signal);
    set_handler(SIGUSR1, timer_wakeup_signal);
}

void save_cpe_mib_xml_and_exit(int sig)
{
    // Waits for a save in progress and keeps the lock until _exit, so that
    // no save is left between its snapshot and its rename: after a save
    // that did not complete, the tree is marked again.
    pthread_mutex_lock(&mib_save_mutex_lock);
    int mark = isTr069mib_need_save();
    LOGX("init", LOG_FATAL,
         "TR069 Receive SIGTERM, or SIGKILL or SIGINT to save cpe_mib and exit \n");
    LOGX("init", LOG_FATAL, "before exit , save mib mark=%d \n", mark);
    LOGX("init", LOG_DEBUG, "stop signal %d\n", sig);
    if (mark == 1) {
        int rc = save_cpe_mib_xml_held();
        LOGX("init", LOG_FATAL, " save result=%d\n", rc);
    }
    release_agent_lock();
    fflush(nullptr);
    // _exit: other threads keep running, and must not meet destroyed statics.
    _exit(0);
}

// ---- Edition-file refresh ----

// False (logged) for a board text that would change the path it is put in.
static bool board_text_usable(const char *what, const char *text)
{
    if (!strchr(text, '/') && !strstr(text, ".."))
        return true;
    LOGX("init", LOG_FATAL, "%s text \"%s\" refused: it holds \"/\" or \"..\"\n", what, text);
    return false;
}

// The first size - 1 characters of an open file, lines that hold only a
// line end left out.
static void read_edition_text(FILE *f, char *text, size_t size)
{
    size_t len = 0;
    text[0] = '\0';
    while (len + 1 < size && fgets(text + len, (int)(size - len), f)) {
        if (strcmp(text + len, "\n") == 0)
            text[len] = '\0';
        else
            len += strlen(text + len);
    }
}

// Reads the device path dev as above into text; "" when it is missing or
// cannot be opened (logged).
static void read_edition_file(const std::string &dev, char *text, size_t size)
{
    text[0] = '\0';
    std::string host = dev_path(dev);
    if (access(host.c_str(), F_OK) != 0) {
        LOGX("init", LOG_FATAL, "file  %s Non-existent!\n", dev.c_str());
        return;
    }
    FILE *f = fopen(host.c_str(), "r");
    if (!f) {
        LOGX("init", LOG_FATAL, "open %s failed!\n", dev.c_str());
        return;
    }
    read_edition_text(f, text, size);
    fclose(f);
}

static std::string rom_edition_file(const char *type, const char *custom)
{
    return std::string(EDITION_ROM_DIR) + "/" + type + "/" + custom + "/boot_version_control";
}

static int copy_edition_file(const std::string &src)
{
    if (cfg_file_copy(src.c_str(), EDITION_FILE, 0644) == 0)
        return 0;
    LOGX("init", LOG_FATAL, "copy %s to %s failed\n", src.c_str(), EDITION_FILE);
    return -1;
}

int init_configure(void)
{
    char custom[BOARD_TEXT_SIZE] = "", type[BOARD_TEXT_SIZE] = "";
    if (get_custom(custom) != 0)
        LOGX("init", LOG_FATAL, "get_custom is fail\n");
    if (kv_get_device_type(type) != 0)
        LOGX("init", LOG_FATAL, "kv_get_device_type is fail\n");
    custom[BOARD_TEXT_SIZE - 1] = type[BOARD_TEXT_SIZE - 1] = '\0';
    if (!board_text_usable("device type", type) || !board_text_usable("customer", custom))
        return -1;
    std::string src = rom_edition_file(type, custom);
    if (!cfg_file_exists(src.c_str())) {
        LOGX("init", LOG_FATAL, "file  %s Non-existent!\n", src.c_str());
        return -1;
    }
    char want[EDITION_TEXT_SIZE], have[EDITION_TEXT_SIZE];
    read_edition_file(src, want, sizeof want);
    read_edition_file(EDITION_FILE, have, sizeof have);
    if (strcmp(custom, "INTERNATIONAL") == 0)
        return copy_edition_file(rom_edition_file("SFU", "SFU"));
    if (strcmp(want, have) == 0) {
        LOGX("init", LOG_FATAL, " boot_version_control is OK !\n");
        return 0;
    }
    LOGX("init", LOG_FATAL, " boot_version_control is difference !\n");
    return copy_edition_file(src);
}

// ---- Data model ----

// Steps after the edition control: file check (may exit with 1), version
// script, the value-tree and global mutexes, and the load chain (exits
// with -1 when every copy fails).
static void load_data_model(void)
{
    new_configFileInitCheck();
    run_config_version_check();
    if (init_cpe_mib_tree_lock() != 0) {
        LOGX("init", LOG_FATAL, " init cpe mib tree lock failed\n");
        exit(-1);
    }
    if (init_sync_and_mutex() != 0) {
        LOGX("init", LOG_FATAL, " init msgserver_tr069_mutex_lock  failed\n");
        exit(-1);
    }
    load_cpe_mib_with_fallback();
}

int cpe_agent_main(int argc, char **argv)
{
    if (isDeviceNeedTr069() == 0) {
        puts(" TR069 not need  ... exit ");
        exit(0);
    }
    puts("Begin  start  tr069 ......");
    kv_bsp_version_export("agent", "10.0.0.0", __DATE__, __TIME__, 0, 0);
    lock_agent_instance();
    set_log_defaults();
    int daemon_flag = 1;
    if (parse_options(argc, argv, &daemon_flag) != 0)
        return -1;
    if (log_dir[0] == '\0')
        strcpy_s(log_dir, conf_dir, sizeof log_dir);
    if (daemon_flag == 1) {
        LOGX("init", LOG_FATAL, " Daemon tr069 ....\n");
        daemonize();
    }
    MAS_Init(MAS_MODULE_TR069);
    LOGX("tr069_devfun", LOG_FATAL, " end MAS_Init\n");
    initWanConnChangeRecordTbl();
    init_dev_func_record();
    install_signal_handlers();
    classifyDevice();
    init_configure();
    if (agent_version_branch_control() != 0) {
        LOGX("init", LOG_FATAL, "agent version control failed! exit....\n");
        exit(-1);
    }
    load_data_model();
    return cpe_agent_phase2();
}
