// The process entry: the real cpe_agent started in a device root laid out
// by tools/sandbox (command line, daemon step, single-instance lock, stop
// on SIGTERM, exit statuses of the first start-up phase), and the
// edition-file refresh and the stop path called in this process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "cpe_agent.h"
#include "global_res.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "startup_agent.h"
#include "test_child.h"
#include "utils.h"

namespace {

const char LOCK[] = "/kvconf/tr069.lock";
const char UP[] = "start-up phase 2: "; // the line of an agent past its first phase
const char MIB[] = "/kvconf/cpe_mib.xml";

using startup_test::count_of;
using startup_test::wait_until;

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A device root of the sample gateway; agents started from it are ended
// (by their process id) when the test ends.
class EntryAgent : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_EQ(lay_out_sample_gateway(), 0) << read("/sandbox.out");
    }
    void TearDown() override
    {
        for (pid_t pid : started_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid_t daemon = lock_holder();
        if (daemon > 0)
            kill(daemon, SIGKILL);
        Sandbox::TearDown();
    }
    // Runs argv with standard output and error in the device file out.
    pid_t spawn(const std::vector<std::string> &argv, const std::string &out)
    {
        unlink(path(out).c_str()); // no output of an earlier start is taken for this one's
        pid_t pid = start_child_program(argv, path(out));
        if (pid > 0) // TearDown kills what is listed; kill(-1) would signal every process
            started_.push_back(pid);
        return pid;
    }
    // The sandbox's start script with extra options after the device's.
    pid_t start(std::vector<std::string> extra = {}, const std::string &out = "/out")
    {
        extra.insert(extra.begin(), path("/start"));
        return spawn(extra, out);
    }
    // The agent binary with exactly these options.
    pid_t start_bare(std::vector<std::string> options, const std::string &out = "/out")
    {
        options.insert(options.begin(), std::string(CPE_BUILD_DIR) + "/cpe_agent");
        return spawn(options, out);
    }
    // Exit status (0..255) of a started process, -1 when it did not exit
    // normally, -2 when it still runs after ms.
    int wait_exit(pid_t pid, int ms = 20000)
    {
        int status = 0;
        if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms))
            return -2;
        started_.erase(std::find(started_.begin(), started_.end(), pid));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
    // Whether a process that is not our child has ended: it is gone or a
    // zombie (which still answers kill 0) that its parent has not reaped.
    static bool ended(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t at = text.rfind(')');
        return at == std::string::npos || text.compare(at, 3, ") Z") == 0;
    }
    // The n-th start since the log file was new is up (the first one may
    // also show it in its output only).
    bool up(size_t n = 1)
    {
        return count_of(read("/var/cpe.log"), UP) >= n ||
               (n == 1 && read("/out").find(UP) != std::string::npos);
    }
    // The process that has the lock file open, 0 when none.
    pid_t lock_holder() const
    {
        char want[PATH_MAX];
        if (!realpath(path(LOCK).c_str(), want))
            return 0;
        DIR *proc = opendir("/proc");
        pid_t found = 0;
        for (dirent *e; proc && !found && (e = readdir(proc));) {
            pid_t pid = atoi(e->d_name);
            std::string fds = std::string("/proc/") + e->d_name + "/fd";
            DIR *d = pid > 0 ? opendir(fds.c_str()) : nullptr;
            for (dirent *f; d && !found && (f = readdir(d));) {
                char link[PATH_MAX];
                ssize_t n = readlink((fds + "/" + f->d_name).c_str(), link, sizeof link - 1);
                if (n > 0 && std::string(link, (size_t)n) == want)
                    found = pid;
            }
            if (d)
                closedir(d);
        }
        if (proc)
            closedir(proc);
        return found;
    }
    std::string rom_edition_file() const
    {
        return "/kvrom/kvconf/tr069/kvconf/" + trimmed(read("/sim/device_type")) + "/" +
               trimmed(read("/sim/custom")) + "/boot_version_control";
    }
    std::vector<pid_t> started_;
};

TEST_F(EntryAgent, CommandLineOptionsReachTheSettings)
{
    const struct {
        std::vector<std::string> options;
        const char *settings; // as the started agent reports them
        bool in_file, on_stderr, debug_lines;
    } cases[] = {
        {{"-F", "/kvconf/", "-D", "0", "-M", "2"},
         "conf_dir=/kvconf/ log_dir=/kvconf/ level=4 mode=2 size=30 modules=all", true, true, true},
        {{"-F", "/kvconf/", "-P", "/var/", "-L", "3", "-S", "64", "-m", "init,comm", "-X", "7",
          "-Z", "-D", "0", "-M", "1"},
         "conf_dir=/kvconf/ log_dir=/var/ level=3 mode=1 size=64 modules=init,comm", true, false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        unlink(path("/var/cpe.log").c_str());
        pid_t pid = start_bare(c.options);
        std::string settings = std::string(UP) + c.settings;
        // The logger writes standard error first and the file second: wait
        // for each place the line must reach before asserting on both.
        ASSERT_TRUE(wait_until([&] {
            return (!c.in_file || read("/var/cpe.log").find(settings) != std::string::npos) &&
                   (!c.on_stderr || read("/out").find(settings) != std::string::npos);
        })) << read("/out");
        EXPECT_EQ(read("/var/cpe.log").find(settings) != std::string::npos, c.in_file);
        EXPECT_EQ(read("/out").find(settings) != std::string::npos, c.on_stderr);
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid), 0);
        std::string all = read("/var/cpe.log") + read("/out");
        EXPECT_NE(all.find("release file lock OK!"), std::string::npos);
        EXPECT_EQ(all.find("fileLock = /kvconf/tr069.lock") != std::string::npos, c.debug_lines);
    }
}

TEST_F(EntryAgent, StartWithoutStateDirectoryIsRefused)
{
    pid_t pid = start_bare({"-P", "/var/", "-D", "0", "-M", "0"});
    EXPECT_EQ(wait_exit(pid), 255);
    EXPECT_NE(read("/out").find("the path of configure file directory should be /dir/."),
              std::string::npos);
}

TEST_F(EntryAgent, OptionWithoutItsArgumentEndsMainWithMinusOne)
{
    for (const char *last : {"-F", "-L", "-D"}) {
        SCOPED_TRACE(last);
        pid_t pid = start({last});
        EXPECT_EQ(wait_exit(pid), 255);
        EXPECT_NE(read("/out").find("Option requires a argument\n"), std::string::npos);
        EXPECT_FALSE(up());
    }
}

TEST_F(EntryAgent, OnlyDaemonFlagOneDetaches)
{
    size_t starts = 0;
    for (const char *flag : {"0", "2"}) {
        SCOPED_TRACE(flag);
        pid_t pid = start({"-D", flag});
        ASSERT_TRUE(wait_until([&] { return up(starts + 1); }));
        ++starts;
        EXPECT_TRUE(running(pid));
        EXPECT_EQ(lock_holder(), pid);
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid), 0);
    }

    pid_t parent = start({"-D", "1"});
    EXPECT_EQ(wait_exit(parent), 0);
    ASSERT_TRUE(wait_until([&] { return up(starts + 1); }));
    pid_t daemon = lock_holder();
    ASSERT_GT(daemon, 0);
    EXPECT_NE(daemon, parent);
    char cwd[PATH_MAX] = "";
    ssize_t n = readlink(("/proc/" + std::to_string(daemon) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    ASSERT_GT(n, 0);
    char scripts[PATH_MAX];
    ASSERT_NE(realpath(path("/kvrom/kvconf/tr069/bin").c_str(), scripts), nullptr);
    EXPECT_EQ(std::string(cwd, (size_t)n), scripts);

    pid_t second = start({}, "/out2"); // the daemon still holds the lock
    EXPECT_EQ(wait_exit(second), 255);
    kill(daemon, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return ended(daemon) && !exists(LOCK); }));
}

TEST_F(EntryAgent, SecondStartRefusedAndStopReleasesTheLock)
{
    pid_t first = start();
    ASSERT_TRUE(wait_until([&] { return up(); }));

    pid_t second = start({}, "/out2");
    EXPECT_EQ(wait_exit(second), 255);
    EXPECT_NE(read("/out2").find("Fatal error:   can't  get   agent lock  \n"), std::string::npos);
    EXPECT_TRUE(running(first));
    EXPECT_EQ(lock_holder(), first);

    kill(first, SIGTERM);
    EXPECT_EQ(wait_exit(first), 0);
    EXPECT_FALSE(exists(LOCK));
    // The start-up itself marks the tree (device identity, WAN count), so
    // the stop reports the mark and saves a loadable file.
    EXPECT_NE(read("/var/cpe.log").find("before exit , save mib mark="), std::string::npos);
    EXPECT_NE(read(MIB).find("<obj name=\"InternetGatewayDevice\">"), std::string::npos);

    pid_t third = start(); // recreates the lock file
    ASSERT_TRUE(wait_until([&] { return up(2); }));
    EXPECT_TRUE(exists(LOCK));
    kill(third, SIGINT);
    EXPECT_EQ(wait_exit(third), 0);
    EXPECT_FALSE(exists(LOCK));
}

// The hexadecimal mask of the line that starts with field in the text of a
// /proc/PID/status file; -1 when there is none.
long long status_mask(const std::string &status, const std::string &field)
{
    size_t at = status.find(field + ":");
    if (at == std::string::npos)
        return -1;
    return (long long)strtoull(status.c_str() + at + field.size() + 1, nullptr, 16);
}

// For its lifetime this thread blocks every signal and the process ignores
// the stop signals, so that a program started meanwhile inherits both.
struct InheritedSignals {
    InheritedSignals()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &mask);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &on_int);
        sigaction(SIGTERM, &ignore, &on_term);
    }
    ~InheritedSignals()
    {
        sigaction(SIGINT, &on_int, nullptr);
        sigaction(SIGTERM, &on_term, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
    sigset_t mask;
    struct sigaction on_int, on_term;
};

// An agent started with every signal blocked and the stop signals ignored
// runs its scripts with none blocked and the stop signals at their
// defaults; it still stops on SIGTERM.
TEST_F(EntryAgent, ScriptsRunWithTheStopSignalsUnblocked)
{
    // The version script runs after the signal set-up; it records its masks
    // by becoming cat (a shell that waits for a child blocks every signal
    // meanwhile, so a child's look at the shell may see that mask instead).
    write("/kvrom/kvconf/tr069/bin/tr069_config_version_check.sh",
          "#!/bin/sh\nexec cat /proc/self/status > \"$CPE_ROOT/var/script.status\"\n", 0755);
    pid_t pid;
    {
        InheritedSignals inherited;
        pid = start();
    }
    ASSERT_TRUE(wait_until([&] { return up(); }));
    std::string status = read("/var/script.status");
    EXPECT_EQ(status_mask(status, "SigBlk"), 0) << status;
    long long ignored = status_mask(status, "SigIgn");
    ASSERT_GE(ignored, 0) << status;
    EXPECT_EQ(ignored & ((1ll << (SIGINT - 1)) | (1ll << (SIGTERM - 1))), 0) << status;
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(EntryAgent, FirstPhaseFailuresEndWithTheirStatus)
{
    const struct {
        const char *name;
        std::function<void()> breakage;
        int status;
        const char *log;
    } cases[] = {
        {"edition file unreadable and no board copy",
         [&] {
             unlink(path(rom_edition_file()).c_str());
             write("/kvconf/cpepatch/boot_version_control", "garbage\n");
         },
         255, "agent version control failed! exit....\n"},
        {"data-model files missing",
         [&] {
             unlink(path(MIB).c_str());
             unlink(path("/kvconf/tr069/kvconf/cpe_mib.xml").c_str());
         },
         1, "not found cpe_mib.xml"},
        {"every copy of cpe_mib.xml broken",
         [&] {
             const char *no_agent_object = "<obj name=\"InternetGatewayDevice\"></obj>\n";
             write(MIB, no_agent_object, 0600);
             write("/kvconf/tr069/kvconf/cpe_mib.xml", no_agent_object, 0600);
         },
         255, " try all   cpe_mib.xml     failed  , exit  \n"},
    };
    // Each case breaks some of these; the others are as laid out.
    const std::string files[] = {MIB, "/kvconf/tr069/kvconf/cpe_mib.xml",
                                 "/kvconf/cpepatch/boot_version_control", rom_edition_file()};
    std::vector<std::string> laid_out;
    for (const std::string &f : files)
        laid_out.push_back(read(f));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < laid_out.size(); ++i)
            write(files[i], laid_out[i], 0600);
        unlink(path("/var/cpe.log").c_str());
        c.breakage();
        pid_t pid = start();
        EXPECT_EQ(wait_exit(pid), c.status);
        EXPECT_NE(read("/var/cpe.log").find(c.log), std::string::npos);
        EXPECT_FALSE(up());
    }
}

TEST_F(EntryAgent, StartRepairsABrokenEditionFileFromTheBoardsCopy)
{
    write("/kvconf/cpepatch/boot_version_control", "garbage\n");
    pid_t pid = start();
    ASSERT_TRUE(wait_until([&] { return up(); })) << read("/var/cpe.log");
    EXPECT_EQ(read("/kvconf/cpepatch/boot_version_control"), read(rom_edition_file()));
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
}

// ---- In this process ----

class EntryCalls : public Sandbox {};

TEST_F(EntryCalls, EditionFileFollowsTheBoardsCopy)
{
    const std::string ROM = "/kvrom/kvconf/tr069/kvconf/";
    const std::string DST = "/kvconf/cpepatch/boot_version_control";
    const std::string long1 = std::string(199, 'x') + "1\n", long2 = std::string(199, 'x') + "2\n";
    const struct {
        const char *name, *type, *custom;
        const char *src;  // TYPE/CUSTOMER copy; nullptr: missing
        const char *have; // edition file before; nullptr: missing
        const char *want; // edition file after; nullptr: missing
        int rc;
    } cases[] = {
        {"equal but empty lines", "T", "C", "A=1\nB=2\n", "A=1\n\nB=2\n\n", "A=1\n\nB=2\n\n", 0},
        {"different", "T", "C", "A=2\n", "A=1\n", "A=2\n", 0},
        {"edition file missing", "T", "C", "A=2\n", nullptr, "A=2\n", 0},
        {"source missing", "T", "C", nullptr, "A=1\n", "A=1\n", -1},
        {"equal in the first 199 characters", "T", "C", long1.c_str(), long2.c_str(),
         long2.c_str(), 0},
        {"INTERNATIONAL copies SFU/SFU even when equal", "T", "INTERNATIONAL", "A=1\n", "A=1\n",
         "S=1\n", 0},
        {"INTERNATIONAL without its own copy", "T", "INTERNATIONAL", nullptr, "A=1\n", "A=1\n", -1},
        {"customer climbing out of the tree", "T", "../E", nullptr, "A=1\n", "A=1\n", -1},
        {"device type holding a slash", "E/T", "C", nullptr, "A=1\n", "A=1\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path("/kvrom"));
        std::filesystem::remove(path(DST));
        write(ROM + "SFU/SFU/boot_version_control", "S=1\n");
        // What the refused texts would reach: "T/../E" and "E/T/C".
        std::filesystem::create_directories(path(ROM + "T"));
        std::filesystem::create_directories(path("/kvconf/cpepatch"));
        write(ROM + "E/boot_version_control", "B=9\n");
        write(ROM + "E/T/C/boot_version_control", "B=9\n");
        if (c.src)
            write(ROM + c.type + "/" + c.custom + "/boot_version_control", c.src);
        if (c.have)
            write(DST, c.have);
        write("/sim/device_type", std::string(c.type) + "\n");
        write("/sim/custom", std::string(c.custom) + "\n");

        EXPECT_EQ(init_configure(), c.rc);
        EXPECT_EQ(exists(DST), c.want != nullptr);
        EXPECT_EQ(read(DST), c.want ? c.want : "");
    }
}

TEST_F(EntryCalls, StopSavesOnlyAMarkedValueTreeAndRemovesTheLock)
{
    write("/kvconf/param.xml",
          "<?xml version=\"1.0\"?>\n<TR069><obj name=\"InternetGatewayDevice\" rw=\"0\">"
          "<obj name=\"ManagementServer\" rw=\"0\">"
          "<param name=\"URL\" type=\"s\" rw=\"2\" dev_func=\"none\"/></obj>"
          "<obj name=\"X_KVT_AGENT\" rw=\"0\">"
          "<param name=\"Tr069Enable\" type=\"s\" rw=\"2\" dev_func=\"none\"/></obj></obj>"
          "<lib name=\"/kvrom/lib/none.so\"/></TR069>\n");
    strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);
    ASSERT_EQ(init_object_tree(), 0);
    const std::string URL = "InternetGatewayDevice.ManagementServer.URL";

    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "marked" : "not marked");
        std::filesystem::copy_file(std::string(CPE_SOURCE_DIR) + "/data/cpe_mib.xml", path(MIB),
                                   std::filesystem::copy_options::overwrite_existing);
        freeObjTree(&cpe_mib_root);
        ASSERT_EQ(load_current_cpe_xml_mib(), 0);
        int status = run_in_child([&] {
            lock_agent_instance();
            setParamValue_s(URL.c_str(), "http://saved.example/acs");
            if (!marked)
                tr069mib_saved();
            save_cpe_mib_xml_and_exit(SIGTERM);
            return 99;
        });
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(exists(LOCK));
        EXPECT_EQ(read(MIB).find("http://saved.example/acs") != std::string::npos, marked);
    }
}

} // namespace
