// Process entry: single-instance lock, command line, daemon step, signal
// handlers, device classification and edition control.
#include "cpe_agent.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "boot_version_control.h"
#include "call_dev_func_record.h"
#include "device_classify.h"
#include "global_res.h"
#include "host_env.h"
#include "kv_board.h"
#include "logger.h"
#include "utils.h"

static const char LOCK_FILE[] = "/kvconf/tr069.lock";

// Takes the exclusive flock on the lock file; ends the process when it is
// held by another agent. The descriptor stays open for the process's life.
static void lock_agent_instance(void)
{
    int fd = open(dev_path(LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        puts("Fatal error:  open  agent lock file  error ");
        exit(-1);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        puts("Fatal error:   can't  get   agent lock  ");
        exit(-1);
    }
    agent_lock_fd = fd;
}

// Fills the logger settings, the two directories and the daemon flag from
// the command line; -1 when the last option lacks its argument.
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

// Forks twice into the background and moves to the scripts' directory.
static int daemonize(void)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0)
        _exit(0);
    if (setsid() < 0)
        return -1;
    signal(SIGHUP, SIG_IGN);
    pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0)
        _exit(0);
    if (chdir(dev_path("/kvrom/kvconf/tr069/bin").c_str()) != 0)
        LOGX("init", LOG_ERROR, "chdir to the script directory failed\n");
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        puts("Fatal error:  open  /dev/null  error ");
        exit(-1);
    }
    dup2(fd, STDIN_FILENO);
    close(fd);
    return 0;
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
    def_level = LOG_DEBUG;
    log_out_mode = 0;
    log_size = 30;
    strcpy_s(log_module, "all", sizeof log_module);
    conf_dir[0] = log_dir[0] = '\0';
    int daemon_flag = 1;
    if (parse_options(argc, argv, &daemon_flag) != 0)
        return -1;
    if (log_dir[0] == '\0')
        strcpy_s(log_dir, conf_dir, sizeof log_dir);
    if (daemon_flag == 1) {
        LOGX("init", LOG_FATAL, " Daemon tr069 ....\n");
        daemonize();
    }
    init_dev_func_record();
    classifyDevice();
    if (agent_version_branch_control() != 0) {
        LOGX("init", LOG_FATAL, "agent version control failed! exit....\n");
        exit(-1);
    }
    LOGX("init", LOG_FATAL, "edition %d/%d, model %s\n", U_ISP_NAME, U_ISP_MINOR_NAME,
         VERSION_DEVICE_NAME);
    return 0;
}
