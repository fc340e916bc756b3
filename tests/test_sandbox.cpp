#include "test_sandbox.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "accessTree_init.h"
#include "global_res.h"
#include "mib_xml_parse_to_objtree.h"
#include "test_child.h"
#include "utils.h"

namespace fs = std::filesystem;

#ifdef __SANITIZE_THREAD__
// Programs started by a test (the agent above all) write their
// ThreadSanitizer reports into the root; any such report fails the test.
static const char TSAN_LOG[] = "/tsan";

static void watch_thread_reports(const std::string &root, std::string &saved)
{
    const char *opts = getenv("TSAN_OPTIONS");
    saved = opts ? opts : "";
    setenv("TSAN_OPTIONS", (saved + " log_path=" + root + TSAN_LOG).c_str(), 1);
}

static void expect_no_thread_reports(const std::string &root, const std::string &saved)
{
    setenv("TSAN_OPTIONS", saved.c_str(), 1);
    std::string prefix = fs::path(TSAN_LOG).filename().string() + ".";
    for (const auto &e : fs::directory_iterator(root))
        if (e.path().filename().string().rfind(prefix, 0) == 0) {
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            ADD_FAILURE() << "ThreadSanitizer report in " << e.path() << ":\n" << ss.str();
        }
}
#endif

// A fresh temporary root whose System V keys no other live root holds
// (claim_local_keys); "" when none could be made. A root whose keys are
// taken is kept until a free one is found, so that its inode is not handed
// out again.
static std::string make_root_with_own_keys()
{
    std::vector<std::string> taken;
    std::string root;
    for (int attempt = 0; attempt < 100 && root.empty(); attempt++) {
        char tmpl[] = "/tmp/cpe-test-XXXXXX";
        if (!mkdtemp(tmpl))
            break;
        fs::create_directories(std::string(tmpl) + "/etc");
        if (claim_local_keys(tmpl))
            root = tmpl;
        else
            taken.push_back(tmpl);
    }
    std::error_code ec;
    for (const std::string &t : taken)
        fs::remove_all(t, ec);
    return root;
}

void Sandbox::SetUp()
{
    root_ = make_root_with_own_keys();
    ASSERT_FALSE(root_.empty()) << "no temporary root with keys of its own";
    for (const char *d : {"/kvconf", "/var", "/sim", "/kvrom/kvconf/tr069/bin"})
        fs::create_directories(root_ + d);
    setenv("CPE_ROOT", root_.c_str(), 1);
#ifdef __SANITIZE_THREAD__
    watch_thread_reports(root_, tsan_options_);
#endif
}

void Sandbox::TearDown()
{
    if (root_.empty())
        return;
    remove_local_ipc(root_);
    release_local_keys(root_);
    unsetenv("CPE_ROOT");
#ifdef __SANITIZE_THREAD__
    expect_no_thread_reports(root_, tsan_options_);
#endif
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void Sandbox::write(const std::string &p, const std::string &text, int mode) const
{
    // Written beside and renamed into place, so that the agent's threads,
    // which read these files while a test changes them, see either the old
    // or the new text, never a half-written one.
    fs::create_directories(fs::path(path(p)).parent_path());
    std::string tmp = path(p) + ".new";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
    chmod(tmp.c_str(), (mode_t)mode);
    rename(tmp.c_str(), path(p).c_str());
}

std::string Sandbox::read(const std::string &p) const
{
    std::ifstream in(path(p), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Sandbox::exists(const std::string &p) const
{
    return access(path(p).c_str(), F_OK) == 0;
}

int Sandbox::file_mode(const std::string &p) const
{
    struct stat st;
    return stat(path(p).c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

int Sandbox::lay_out_sample_gateway(const std::vector<std::string> &options) const
{
    // Run by the build's Python itself: the tool's "env python3" may be a
    // version manager's shell stand-in that runs several programs first.
    // A log size no test fills: the agent's log never moves to its backup
    // file, so a test that reads or counts its records sees them all.
    std::vector<std::string> argv = {CPE_PYTHON_ARGV, std::string(CPE_SOURCE_DIR) + "/tools/sandbox", root_,
                                     "--build", CPE_BUILD_DIR, "--force", "--log-kb", "1048576"};
    argv.insert(argv.end(), options.begin(), options.end());
    return run_command(argv, path("/sandbox.out"));
}

void Sandbox::link_fixture_lib(const std::string &fixture, const std::string &device_path) const
{
    fs::create_directories(fs::path(path(device_path)).parent_path());
    fs::create_symlink(std::string(CPE_FIXTURE_DIR) + "/libfixture_" + fixture + ".so", path(device_path));
}

void Sandbox::load_sample_gateway_trees() const
{
    ASSERT_EQ(lay_out_sample_gateway(), 0) << read("/sandbox.out");
    strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);
    ASSERT_EQ(init_object_tree(), 0);
    ASSERT_EQ(load_cpe_xml_mib(&cpe_mib_root, "/kvconf/cpe_mib.xml"), 0);
}
