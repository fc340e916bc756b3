// The edition file: line splitting, the reading rules, the edition numbers,
// and the edition start-up step with its two gateway scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "boot_version_control.h"
#include "device_classify.h"
#include "logger.h"
#include "test_sandbox.h"

namespace fs = std::filesystem;

namespace {

// A device path, resolved under the sandbox root by write() and path(), so the file of the host is
// not touched.
const char EDITION_FILE[] = "/kvconf/cpepatch/boot_version_control";
// Six lines, as many as the reader takes from a file, so whatever a case appends to them must be
// ignored.
const std::string SIX_KEYS = "ISP_NAME=X_TQ\nISP_MINOR_NAME=X_TQ_ARDEN\nISP_USER=tq_user\n"
                             "APP_CASE=2\nDEVICETYPE=SFU\nISP_VOIP_PROTOCOL=SIP\n";
// The shortest content in these tests that reads with status 0: it gives the numbers 1 and 101 and
// leaves the other texts empty.
const std::string EDITIONS = "ISP_NAME=X_TQ\nISP_MINOR_NAME=X_TQ_ARDEN\n";
const int ANY = -1000; // number not checked

class Edition : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // The logger's settings are globals of the process. Mode 1 sends the lines to the log
        // file, where log() finds them, and the debug level lets the detailed ones through.
        log_out_mode = 1;
        def_level = LOG_DEBUG;
    }
    void TearDown() override
    {
        // Reset before the sandbox is taken down, because the global would otherwise carry over
        // into the next test.
        log_out_mode = 0;
        Sandbox::TearDown();
    }
    std::string log() const { return read("/var/cpe.log"); }
};

TEST_F(Edition, LineSplitsIntoTokenKeyAndValue)
{
    // A token ends at a blank, ';' or '/', and such characters before it are skipped:
    // "/kvconf/../x" gives "kvconf" and "a;rm -rf /" gives "a". A leading '#' does not make a
    // comment: "#VERSION" is the key VERSION. Of a 60-character key 49 characters stay.
    struct Case {
        std::string line, key, value;
    } cases[] = {
        {"ISP_NAME=X_TQ\n", "ISP_NAME", "X_TQ"},
        {"  ISP_NAME = X_TQ extra\r\n", "ISP_NAME", "X_TQ"},
        {"#VERSION=1.2.3-rc", "VERSION", "1.2.3-rc"},
        {"ISP_USER=a;rm -rf /\n", "ISP_USER", "a"},
        {"ISP_USER=/kvconf/../x", "ISP_USER", "kvconf"},
        {"KEY=\n", "KEY", ""},
        {std::string(60, 'k') + "=v", std::string(49, 'k'), "v"},
    };
    for (const auto &c : cases) {
        // The parser takes a writable buffer, so it works on a copy and c.line stays intact for
        // the failure messages.
        std::string buf = c.line;
        BootPara para;
        ASSERT_EQ(getBootParaKeyValue(buf.data(), &para), 0) << c.line;
        EXPECT_EQ(para.name, c.key) << c.line;
        EXPECT_EQ(para.value, c.value) << c.line;
    }
    // An empty text and a text without '=' are refused just like a null buffer or a null result,
    // all with -1.
    char empty[] = "", no_eq[] = "comment\n", ok[] = "A=B";
    BootPara para;
    EXPECT_EQ(getBootParaKeyValue(nullptr, &para), -1);
    EXPECT_EQ(getBootParaKeyValue(empty, &para), -1);
    EXPECT_EQ(getBootParaKeyValue(no_eq, &para), -1);
    EXPECT_EQ(getBootParaKeyValue(ok, nullptr), -1);
    EXPECT_NE(log().find("There is no param! inputBuf = comment\n"), std::string::npos);
}

TEST_F(Edition, FileIntoTextsAndNumbers)
{
    // What stays of an overlong value: 199 characters.
    const std::string a199(199, 'a'), b199(199, 'b'), d199(199, 'd');
    // Failed readings have defined numbers too: an unknown ISP_NAME gives 99 and 0, while a known
    // one with a bad or missing ISP_MINOR_NAME keeps its own number and gives 999. For the length
    // rows, "ISP_USER=" is 9 characters, so 246 more make 255. With 300 the line has 309, and the
    // 54 left over contain no '=', which fails the reading.
    struct Case {
        const char *what;
        std::string file;
        int rc, name_no, minor_no;
        const char *user, *app; // nullptr: not checked
    } cases[] = {
        {"six keys", SIX_KEYS, 0, 1, 101, "tq_user", "2"},
        {"blank lines are skipped and not counted",
         "\nISP_NAME=X_TQ\n\n\nISP_MINOR_NAME=X_TQ_ARDEN\nISP_USER=tq_user\n\nAPP_CASE=2\n"
         "DEVICETYPE=SFU\n\nISP_VOIP_PROTOCOL=SIP\n",
         0, 1, 101, "tq_user", "2"},
        {"a seventh line and all after it are ignored", SIX_KEYS + "ISP_USER=late\ncomment\n", 0,
         1, 101, "tq_user", "2"},
        {"blanks around '=' and words after the value",
         "ISP_NAME = X_JN extra\nISP_MINOR_NAME =\tX_JN_HGU\r\nISP_USER= jn user\nAPP_CASE=3x\n",
         0, 3, 399, "jn", "3x"},
        {"a line without '=' fails the reading", "ISP_NAME=X_TQ\ncomment\n" + EDITIONS, -1, ANY,
         ANY, nullptr, nullptr},
        {"ISP_MINOR_NAME missing", "ISP_NAME=X_TQ\nISP_USER=tq_user\n", -1, 1, 999, nullptr,
         nullptr},
        {"X_KV as ISP_NAME, X_GENERAL as ISP_MINOR_NAME",
         "ISP_NAME=X_KV\nISP_MINOR_NAME=X_GENERAL\n", 0, 888, 998, nullptr, nullptr},
        {"X_KV as ISP_MINOR_NAME", "ISP_NAME=X_TQ\nISP_MINOR_NAME=X_KV\n", -1, 1, 999, nullptr,
         nullptr},
        {"X_GENERAL as ISP_NAME: the regional text is not looked at",
         "ISP_NAME=X_GENERAL\nISP_MINOR_NAME=X_GENERAL\n", -1, 99, 0, nullptr, nullptr},
        {"a national name as ISP_MINOR_NAME", "ISP_NAME=X_RVMB\nISP_MINOR_NAME=X_TQ\n", 0, 2, 1,
         nullptr, nullptr},
        {"names compare case-sensitively", "ISP_NAME=x_tq\nISP_MINOR_NAME=X_TQ\n", -1, 99, 0,
         nullptr, nullptr},
        {"names compare whole", "ISP_NAME=X_TQ\nISP_MINOR_NAME=X_TQ_ARDE\n", -1, 1, 999, nullptr,
         nullptr},
        {"an illegal key is ignored but takes a line",
         "FOO=1\n" + EDITIONS + "ISP_USER=u\nAPP_CASE=1\nDEVICETYPE=HGU\nISP_USER=seventh\n", 0,
         1, 101, "u", "1"},
        {"a key given twice keeps the later value",
         "ISP_USER=first\n" + EDITIONS + "ISP_USER=second\n", 0, 1, 101, "second", nullptr},
        {"keys absent from this file leave empty texts", EDITIONS, 0, 1, 101, "", ""},
        {"a 220-character value keeps 199", EDITIONS + "ISP_USER=" + std::string(220, 'a') + "\n",
         0, 1, 101, a199.c_str(), nullptr},
        {"a line of exactly 255 characters",
         EDITIONS + "ISP_USER=" + std::string(246, 'd') + "\nAPP_CASE=5\n", 0, 1, 101,
         d199.c_str(), "5"},
        {"a longer line: its remainder is a line of its own",
         EDITIONS + "ISP_USER=" + std::string(246, 'b') + "APP_CASE=4\n", 0, 1, 101,
         b199.c_str(), "4"},
        {"a longer line: a remainder without '=' fails",
         EDITIONS + "ISP_USER=" + std::string(300, 'c') + "\n", -1, ANY, ANY, nullptr, nullptr},
        {"an empty file", "", -1, 99, 0, "", ""},
    };
    // The rows share the process and its globals, so their order matters: the row with absent keys
    // follows one that set ISP_USER to "second" and still expects "", which shows that a reading
    // clears the earlier texts.
    for (const auto &c : cases) {
        write(EDITION_FILE, c.file);
        EXPECT_EQ(parse_boot_version_control(), c.rc) << c.what;
        // ANY marks the rows where a line without '=' ends the reading; their numbers are left
        // open.
        if (c.name_no != ANY) {
            EXPECT_EQ(U_ISP_NAME, c.name_no) << c.what;
        }
        if (c.minor_no != ANY) {
            EXPECT_EQ(U_ISP_MINOR_NAME, c.minor_no) << c.what;
        }
        if (c.user) {
            EXPECT_STREQ(get_ISP_USER(), c.user) << c.what;
        }
        if (c.app) {
            EXPECT_STREQ(get_APP_CASE(), c.app) << c.what;
        }
    }
}

TEST_F(Edition, SixTextsAndIllegalKeysAreLogged)
{
    write(EDITION_FILE, SIX_KEYS);
    ASSERT_EQ(parse_boot_version_control(), 0);
    EXPECT_STREQ(get_ISP_NAME(), "X_TQ");
    EXPECT_STREQ(get_DEVICETYPE(), "SFU");
    // The six texts are expected in one log line in this fixed order, so a changed format has to
    // be changed here as well.
    EXPECT_NE(log().find("ISP_NAME: X_TQ, ISP_MINOR_NAME: X_TQ_ARDEN, ISP_USER: tq_user, "
                         "APP_CASE: 2, DEVICETYPE: SFU, ISP_VOIP_PROTOCOL: SIP\n"),
              std::string::npos);
    // The unknown key is logged with its value, yet the reading still succeeds.
    write(EDITION_FILE, "FOO=1\n" + EDITIONS);
    ASSERT_EQ(parse_boot_version_control(), 0);
    EXPECT_NE(log().find("Illegal param FOO = 1\n"), std::string::npos);
}

// Runs the start-up step with the scripts from the source tree, copied into the sandbox. The
// journal then shows which scripts ran, in what order and with which arguments.
class EditionStep : public Edition {
protected:
    void SetUp() override
    {
        Edition::SetUp();
        for (const char *s : {"cpe_patch_update_control.sh", "runtime_default_kvcfg_fetch.sh"})
            fs::copy_file(std::string(CPE_SOURCE_DIR) + "/platform/scripts/" + s,
                          path(std::string("/kvrom/kvconf/tr069/bin/") + s));
    }
    // Fresh device state for one case.
    void reset(int hwcfg, const char *user, const char *dir_user)
    {
        // The cases share one sandbox. A directory left by an earlier case would pass the
        // directory check, and old journal lines would break the comparison of the whole journal.
        fs::remove_all(path("/kvrom/kvconf/tr069/kvconf"));
        fs::remove(path("/sim/journal"));
        fs::remove(path("/kvconf/default_kvcfg_fetch.log"));
        fs::remove(path(EDITION_FILE));
        write("/sim/hwcfg", std::to_string(hwcfg));
        if (dir_user)
            fs::create_directories(path("/kvrom/kvconf/tr069/kvconf/VS7350K/") + dir_user);
        if (user)
            write(EDITION_FILE, EDITIONS + "ISP_USER=" + user + "\n");
        // Comes after the new hwcfg value is written, so that the model belongs to this case: 18
        // is expected to give VS7350K, and 16 a model without a directory name.
        classifyDevice();
    }
};

TEST_F(EditionStep, ScriptsRunInOrderAroundTheDirectoryCheck)
{
    const std::string patch = "cpe_patch_update_control.sh VS7350K ";
    const std::string fetch = "runtime_default_kvcfg_fetch.sh VS7350K ";
    // With 120 characters the first command still fits but the second does not; with 150 the first
    // is already too long. Both cases create the matching directory, so a missing one cannot be
    // the cause of the -1.
    const std::string u120(120, 'u'), u150(150, 'v');
    // The journal tells the failures apart, since they all return -1: it is empty when the step
    // stops before the first script, and holds the patch line alone when it stops at the directory
    // check or at the second command.
    struct Case {
        const char *what;
        int hwcfg;
        const char *user, *dir_user; // nullptr: no edition file / no directory
        int rc;
        std::string journal;
    } cases[] = {
        {"directory present", 18, "tq_user", "tq_user", 0,
         patch + "tq_user\n" + fetch + "tq_user\n"},
        {"directory missing", 18, "tq_user", nullptr, -1, patch + "tq_user\n"},
        {"directory of another operator", 18, "tq_user", "other", -1, patch + "tq_user\n"},
        {"model without a directory name", 16, "tq_user", "tq_user", -1, ""},
        {"edition file missing", 18, nullptr, "tq_user", -1, ""},
        {"second command too long", 18, u120.c_str(), u120.c_str(), -1, patch + u120 + "\n"},
        {"first command too long", 18, u150.c_str(), u150.c_str(), -1, ""},
    };
    for (const auto &c : cases) {
        reset(c.hwcfg, c.user, c.dir_user);
        EXPECT_EQ(agent_version_branch_control(), c.rc) << c.what;
        EXPECT_EQ(journal(), c.journal) << c.what;
    }
}

TEST_F(EditionStep, FetchOutputGoesToItsLogAndModelNameIsKept)
{
    reset(18, "tq_user", "tq_user");
    ASSERT_EQ(agent_version_branch_control(), 0);
    // Compared as a whole, so the log must hold the output of this one run and nothing else;
    // reset() has removed any older log.
    EXPECT_EQ(read("/kvconf/default_kvcfg_fetch.log"),
              "default configuration of VS7350K for tq_user fetched\n");
    EXPECT_STREQ(get_version_device_name(), "VS7350K");
    EXPECT_EQ(U_ISP_NAME, 1);
    EXPECT_EQ(U_ISP_MINOR_NAME, 101);
}

TEST_F(EditionStep, EmptyUserIsNoArgumentAsInTheShell)
{
    reset(18, nullptr, nullptr);
    // With an empty user the directory to check is that of the model itself. reset() creates none
    // when dir_user is null, so it is made here.
    fs::create_directories(path("/kvrom/kvconf/tr069/kvconf/VS7350K"));
    write(EDITION_FILE, EDITIONS);
    ASSERT_EQ(agent_version_branch_control(), 0);
    // No blank follows the model name: the empty user adds no argument at all, rather than an
    // empty one.
    EXPECT_EQ(journal(), "cpe_patch_update_control.sh VS7350K\n"
                         "runtime_default_kvcfg_fetch.sh VS7350K\n");
}

} // namespace
