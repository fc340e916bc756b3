// Runs agent code that ends the process in a forked child.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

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
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs the program args[0] (looked up in PATH) with args; its exit status,
// or -1 when it did not run or did not exit normally.
inline int run_command(const std::vector<std::string> &args)
{
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return run_in_child([&] {
        execvp(argv[0], const_cast<char *const *>(argv.data()));
        return 127;
    });
}
