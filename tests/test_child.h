// Runs agent code that ends the process in a forked child, starts and
// waits for other programs, and reads a process's resident memory and
// thread count.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The start of every Python command of the tests: the interpreter the build
// found (CPE_PYTHON), without its site module. The test ACS, the sandbox
// tool and the log queries need the standard library only, and a machine's
// site-packages (start-up hooks of .pth files) can cost more than the
// query itself on each of the suite's thousands of runs.
#define CPE_PYTHON_ARGV CPE_PYTHON, "-S"

// Variables (name, value) set in a child's environment only.
typedef std::vector<std::pair<std::string, std::string>> ChildEnv;

// Waits for the child pid to end. Its exit status (0..255), or -1 when pid
// is no child (fork failed) or it did not exit normally.
inline int wait_child_status(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs fn in a child process, its standard output in the host file out_path
// when given; the child ends with fn's result when fn returns. The child's
// exit status (0..255), or -1 when it did not exit normally.
inline int run_in_child(const std::function<int()> &fn, const std::string &out_path = "")
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (!out_path.empty()) {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        int rc = fn();
        fflush(stdout);
        _exit(rc);
    }
    return wait_child_status(pid);
}

// Starts the program argv[0] (a path, or a name looked up in PATH) with
// argv in a child process and returns at once. Its standard output and
// error go to the host file out_path (created or truncated) when one is
// given; env is added to the child's environment only. The child's process
// id, which the caller waits for or ends; -1 when fork failed. A program
// that cannot be run ends the child with status 127.
inline pid_t start_child_program(const std::vector<std::string> &argv, const std::string &out_path = "",
                                 const ChildEnv &env = {})
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (const auto &e : env)
        setenv(e.first.c_str(), e.second.c_str(), 1);
    if (!out_path.empty()) {
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs the program args[0] (a path, or a name looked up in PATH) with args
// to its end, output and environment as start_child_program gives them;
// its exit status, or -1 when it did not run or did not exit normally.
inline int run_command(const std::vector<std::string> &args, const std::string &out_path = "",
                       const ChildEnv &env = {})
{
    return wait_child_status(start_child_program(args, out_path, env));
}

// The number after field (e.g. "VmRSS:") in /proc/PID/status, -1 when it
// cannot be read.
inline long proc_status_number(pid_t pid, const std::string &field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return atol(line.c_str() + field.size());
    return -1;
}

// VmRSS of pid in KiB, -1 when it cannot be read.
inline long vm_rss_kib(pid_t pid) { return proc_status_number(pid, "VmRSS:"); }

// The number of threads of pid (its entries in /proc/PID/task), -1 when it
// cannot be read.
inline long thread_count(pid_t pid) { return proc_status_number(pid, "Threads:"); }
