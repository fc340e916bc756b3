// The crash handler, run in a forked child that faults: the record it logs,
// the release and removal of the single-instance lock file, the exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "call_dev_func_record.h"
#include "logger.h"
#include "test_sandbox.h"

namespace {

const char BANNER[] = "##################### FATAL: deal with TR069 DUMP #####################\n";
const char BANNER_END[] =
    "##################### FATAL: deal with TR069 DUMP  end #####################\n";
// Sandbox-relative name: file access goes through path(LOCK), while the logged "fileLock =" line
// is expected to show it unprefixed.
const char LOCK[] = "/kvconf/tr069.lock";

class CrashHandler : public Sandbox {
protected:
    // Forks a child that installs the handler, runs setup and raises
    // SIGSEGV; returns the child's exit status (-1 when it did not exit).
    int crash_child(const std::function<void()> &setup)
    {
        // The settings below are assigned in the child, so the parent's globals stay as they were.
        // They come before setup(), which can therefore override any of them.
        pid_t pid = fork();
        if (pid == 0) {
            def_level = 4;
            log_out_mode = 1;
            snprintf(log_module, sizeof log_module, "all");
            init_dev_func_record();
            setup();
            raise(SIGSEGV);
            // Reached only if raise() returns. 99 differs from the expected 255, so a handler that
            // lets execution continue is noticed.
            _exit(99);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by the signal itself gives -1, which keeps a missing handler distinct
        // from one that exits with 255.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The messages of the diagnostic records in text; each record must have
    // the "<init>stamp,file[line](func): " prefix.
    static std::vector<std::string> messages(const std::string &text, std::string *stamp = nullptr)
    {
        static const std::regex rec(
            R"(<init>(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d),call_dev_func_record\.cpp\[\d+\]\(\w+\): (.*))");
        std::vector<std::string> out;
        std::istringstream in(text);
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            // A mismatch is reported but does not stop the loop; the line then adds a bare newline
            // to the result, so the comparison fails too.
            EXPECT_TRUE(std::regex_match(line, m, rec)) << line;
            // Only the first record's stamp is kept, because later passes find the string filled.
            if (stamp && stamp->empty())
                *stamp = m[1];
            // getline removed the newline; putting it back lets the results compare equal to
            // constants such as BANNER.
            out.push_back(m[2].str() + "\n");
        }
        return out;
    }
};

TEST_F(CrashHandler, CrashInSetterLogsCallAndReleasesTheHeldLock)
{
    write(LOCK, "");
    int holder = open(path(LOCK).c_str(), O_RDWR);
    // flock belongs to the open file description, which the forked child shares through the
    // inherited descriptor. An explicit unlock in the child therefore frees the lock here too,
    // whereas merely exiting would not while the parent keeps holder open.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    // Opened before the crash because the handler removes the file; the descriptor still reaches
    // the unlinked inode.
    int other = open(path(LOCK).c_str(), O_RDWR); // a second open description
    time_t before = time(nullptr);
    int status = crash_child([&] {
        setenv("TZ", "XYZ-3", 1); // three hours east of UTC
        tzset();
        // crash_child already made this call before the zone changed; this one follows tzset().
        init_dev_func_record();
        log_out_mode = 2;
        int err = open(path("/var/stderr").c_str(), O_WRONLY | O_CREAT, 0644);
        dup2(err, STDERR_FILENO);
        agent_lock_fd = holder;
        const int locate[4] = {1, 2, 0, 0};
        // The value is passed so that the test can check it stays out of the log, while name, flag
        // and locate appear.
        set_dev_func_record("setPPPUsername", 1, "s3cret-value", locate);
    });
    time_t after = time(nullptr);
    EXPECT_EQ(status, 255);

    std::string stamp;
    std::vector<std::string> expected = {
        BANNER, " func_name =setPPPUsername, opt_flag=1, locate=1,2,0,0\n", BANNER_END,
        "release file lock OK!\n", "fileLock = /kvconf/tr069.lock\n"};
    EXPECT_EQ(messages(read("/var/cpe.log"), &stamp), expected);
    EXPECT_EQ(read("/var/stderr"), read("/var/cpe.log"));
    EXPECT_EQ(read("/var/cpe.log").find("s3cret"), std::string::npos);

    struct tm tm = {};
    ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << stamp;
    // timegm reads the local stamp as if it were UTC, so the three hours come off: a stamp of
    // 15:00 means 12:00 UTC. The parent's own zone plays no part.
    time_t utc = timegm(&tm) - 3 * 3600;
    EXPECT_GE(utc, before - 1) << stamp;
    EXPECT_LE(utc, after + 1) << stamp;

    EXPECT_FALSE(exists(LOCK));
    // Taking the lock through the separate description succeeds only once holder's lock is gone;
    // LOCK_NB makes a failure return at once instead of hanging the test.
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the crashed agent's lock is still held";
    close(other);
    close(holder);
}

TEST_F(CrashHandler, EndsWith255WhateverTheLockFileAndLogSettings)
{
    // Level 0 drops the "fileLock =" line that level 4 logs, and a module list without "init"
    // silences every record. The exit status and the missing lock file are expected to be the same
    // regardless.
    struct Case {
        const char *name;
        bool lock_file;
        const char *modules;
        int level;
        std::vector<std::string> logged;
    } cases[] = {
        {"no call, no lock file", false, "all", 4,
         {BANNER, " call_dev_func  clear  \n", BANNER_END,
          "Before Quit, Open TR069 lock file failed!\n", "fileLock = /kvconf/tr069.lock\n"}},
        {"lock not yet taken", true, "comm,init", 0,
         {BANNER, " call_dev_func  clear  \n", BANNER_END, "release file lock OK!\n"}},
        {"module filtered out", true, "comm", 4, {}},
    };
    for (const auto &c : cases) {
        // Each case starts without a log, so records from the previous child cannot satisfy it.
        remove(path("/var/cpe.log").c_str());
        if (c.lock_file)
            write(LOCK, "");
        int status = crash_child([&] {
            snprintf(log_module, sizeof log_module, "%s", c.modules);
            def_level = c.level;
        });
        EXPECT_EQ(status, 255) << c.name;
        EXPECT_EQ(messages(read("/var/cpe.log")), c.logged) << c.name;
        EXPECT_FALSE(exists(LOCK)) << c.name;
    }
}

} // namespace
