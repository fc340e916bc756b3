// Start-up choice and recovery of the data-model files: the file check with
// its update files, the load chain over the fall-back copies, the markers of
// the access-tree recovery and the version check.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boot_version_control.h"
#include "configFileInitCheck.h"
#include "sp_helpers.h"
#include "test_sandbox.h"

namespace {

// Lays out a state directory in the sandbox, runs one start-up step on it and compares the files
// left behind. The file check comes first and puts update or factory files in place; the load then
// fills the global tree from the first usable copy. If the access tree cannot be built from that,
// the recovery swaps in older copies until a confirmation ends the walk. Tagged documents show
// which copy became the live one. The tree, the edition and the update flag outlive a loop round,
// so the loops reset what they depend on.
const std::string K = "/kvconf/";
const std::string F = "/kvconf/tr069/kvconf/";
const std::string BROKEN = "<obj name=\"InternetGatewayDevice\"><param"; // not XML

class Recovery : public Sandbox {
protected:
    void layout(const std::vector<std::pair<std::string, std::string>> &files)
    {
        for (const auto &f : files)
            write(f.first, f.second);
    }
    // Gives the permission bits alone; -1 for a missing file can equal no real mode, so a
    // comparison with 0600 fails then too.
    int mode(const std::string &p) const
    {
        struct stat st;
        return stat(path(p).c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
    }
};

struct ChainCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;
    const char *loaded;    // Tag of the copy that ends up loaded
    std::string lasterror; // content expected in cpe_mib.xml_lasterror, "": absent
};

TEST_F(Recovery, LoadChainTakesFirstCopyThatLoads)
{
    const std::string good_param = sp_param_xml("");
    std::string no_enable = sp_mib("");
    // Swaps the 11 characters of the name, which leaves well-formed XML that is refused for its
    // content, unlike BROKEN. If the name were not found, replace would throw instead of leaving a
    // good document.
    no_enable.replace(no_enable.find("Tr069Enable"), 11, "Other"); // refused whole
    // Together the cases fix the order of the chain: live, last-ok, last-valid, backup, factory.
    // Where two good copies are present, the earlier one must win.
    const std::vector<ChainCase> cases = {
        {"live loads",
         {{K + "cpe_mib.xml", sp_tagged_mib("live")}, {K + "cpe_mib.xml_lastok", sp_tagged_mib("lastok")}},
         "live", ""},
        {"broken live, good last-ok",
         {{K + "cpe_mib.xml", BROKEN}, {K + "cpe_mib.xml_lastok", sp_tagged_mib("lastok")}},
         "lastok", BROKEN},
        {"last-ok broken too: last-valid",
         {{K + "cpe_mib.xml", BROKEN},
          {K + "cpe_mib.xml_lastok", BROKEN},
          {K + "cpe_mib.xml_last_param_vaild", sp_tagged_mib("vaild")},
          {K + "backup_cpe_mib.xml", sp_tagged_mib("backup")}},
         "vaild", BROKEN},
        {"only backup and factory",
         {{K + "cpe_mib.xml", no_enable},
          {K + "backup_cpe_mib.xml", sp_tagged_mib("backup")},
          {F + "cpe_mib.xml", sp_tagged_mib("factory")}},
         "backup", no_enable},
        {"first installation", {{F + "cpe_mib.xml", sp_tagged_mib("factory")}, {F + "param.xml", good_param}},
         "factory", ""},
    };
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the live file restored in one case would be loaded in the next, and the
        // first installation would not start empty.
        std::filesystem::remove_all(path("/kvconf"));
        layout(c.files);
        // Only the first installation brings a factory param.xml, so it alone starts without a
        // working one and shows that the check copies it.
        if (!exists(F + "param.xml"))
            write(K + "param.xml", good_param);
        freeObjTree(&cpe_mib_root);
        // The tag read below must come from this case's load, not from the tree of the case
        // before.
        cpe_mib_root = ObjNode{};

        ASSERT_EQ(new_configFileInitCheck(), 0);
        ASSERT_EQ(load_cpe_mib_with_fallback(), 0);
        EXPECT_EQ(sp_value("InternetGatewayDevice.Copy.Tag"), c.loaded);
        // The copy that loaded also becomes the live file: with a broken live file and a good
        // last-ok, cpe_mib.xml ends as the last-ok text and the broken text moves to
        // cpe_mib.xml_lasterror.
        EXPECT_EQ(read(K + "cpe_mib.xml"), sp_tagged_mib(c.loaded));
        EXPECT_EQ(exists(K + "cpe_mib.xml_lasterror"), !c.lasterror.empty());
        EXPECT_EQ(read(K + "cpe_mib.xml_lasterror"), c.lasterror);
        EXPECT_TRUE(exists(K + "param.xml")); // first installation: taken from the factory
    }
}

TEST_F(Recovery, EveryCopyBrokenEndsWithMinusOne)
{
    layout({{K + "cpe_mib.xml", BROKEN}, {K + "cpe_mib.xml_lastok", BROKEN}, {F + "cpe_mib.xml", BROKEN}});
    // An exit status keeps only its low 8 bits, so exit(-1) is seen as 255. The call runs in a
    // child process, which leaves the test program running.
    EXPECT_EXIT(load_cpe_mib_with_fallback(), ::testing::ExitedWithCode(255), "");
}

TEST_F(Recovery, MissingFilesWithoutFactoryCopyExitWithOne)
{
    const std::vector<std::pair<const char *, std::vector<std::pair<std::string, std::string>>>> cases = {
        {"no factory directory", {}},
        {"factory without param.xml", {{F + "cpe_mib.xml", sp_tagged_mib("f")}}},
        {"factory without cpe_mib.xml", {{F + "param.xml", sp_param_xml("")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        std::filesystem::remove_all(path("/kvconf"));
        // The state directory itself exists in each case, so what is missing is the factory
        // directory or one of its files.
        std::filesystem::create_directories(path("/kvconf"));
        layout(c.second);
        EXPECT_EXIT(new_configFileInitCheck(), ::testing::ExitedWithCode(1), "");
    }
}

TEST_F(Recovery, MissingParamXmlIsTakenFromFactory)
{
    layout({{K + "cpe_mib.xml", sp_tagged_mib("live")}, {F + "cpe_mib.xml", sp_tagged_mib("f")},
            {F + "param.xml", sp_param_xml("<param name=\"P\" type=\"s\" rw=\"2\" dev_func=\"x\"/>")}});
    ASSERT_EQ(new_configFileInitCheck(), 0);
    EXPECT_EQ(read(K + "param.xml"), read(F + "param.xml"));
    // Each file is decided on its own: the factory's cpe_mib.xml does not replace a live one just
    // because param.xml was missing.
    EXPECT_EQ(read(K + "cpe_mib.xml"), sp_tagged_mib("live"));
}

TEST_F(Recovery, UpdateFilesReplaceWorkingFilesAndKeepBackups)
{
    setenv("CPE_TIME_SCALE", "100", 1);
    // Both editions must treat the files alike; they differ only in the flag, which becomes 1 in
    // edition 10 and stays 0 in edition 1.
    for (int edition : {10, 1}) {
        SCOPED_TRACE(edition);
        std::filesystem::remove_all(path("/kvconf"));
        U_ISP_NAME = edition;
        update_mib_applied = 0;
        // The two updates lie in different directories, and both are found. The param texts are
        // not XML, so this step must not depend on parsing them.
        layout({{K + "cpe_mib.xml", sp_tagged_mib("old")}, {K + "param.xml", "old param"},
                {F + "update_cpe_mib.xml", sp_tagged_mib("new")}, {K + "update_param.xml", "new param"}});
        ASSERT_EQ(new_configFileInitCheck(), 0);
        EXPECT_EQ(read(K + "cpe_mib.xml"), sp_tagged_mib("new"));
        EXPECT_EQ(read(K + "backup_cpe_mib.xml"), sp_tagged_mib("old"));
        EXPECT_EQ(read(K + "param.xml"), "new param");
        EXPECT_EQ(read(K + "backup_param.xml"), "old param");
        // An update is used up when applied; left in place, it would be found again at the next
        // start.
        EXPECT_FALSE(exists(F + "update_cpe_mib.xml"));
        EXPECT_FALSE(exists(K + "update_cpe_mib.xml"));
        EXPECT_FALSE(exists(K + "update_param.xml"));
        EXPECT_EQ(mode(K + "cpe_mib.xml"), 0600);
        EXPECT_EQ(update_mib_applied, edition == 10 ? 1 : 0);
    }
}

TEST_F(Recovery, AccessTreeFailuresWalkLastOkLastValidThenFactory)
{
    layout({{K + "cpe_mib.xml", sp_tagged_mib("live")}, {K + "cpe_mib.xml_lastok", sp_tagged_mib("lastok")},
            {K + "cpe_mib.xml_last_param_vaild", sp_tagged_mib("vaild")},
            {F + "cpe_mib.xml", sp_tagged_mib("factory")}});
    // Each failure goes one copy further back and the marks add up: none, last-ok, then both. Once
    // the factory copy is reached, further failures stay there.
    const struct {
        const char *copy;
        bool last_ok_mark, vaild_mark;
    } steps[] = {
        {"lastok", true, false}, {"vaild", true, true}, {"factory", true, true}, {"factory", true, true}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.copy);
        access_tree_fail_recover();
        EXPECT_EQ(read(K + "cpe_mib.xml"), sp_tagged_mib(s.copy));
        EXPECT_EQ(isLastOkCfgFileUsed(), s.last_ok_mark ? 1 : 0);
        EXPECT_EQ(isLastParamVaildCfgFileUsed(), s.vaild_mark ? 1 : 0);
        EXPECT_EQ(mode(K + "cpe_mib.xml"), 0600);
    }

    // A tree that was built ends the walk: both marks go, and the live content, here the
    // factory's, replaces the last-valid copy.
    access_tree_built_confirm();
    EXPECT_FALSE(exists(K + "cpe_mib_last_ok_used"));
    EXPECT_FALSE(exists(K + "cpe_mib_param_vaild_used"));
    EXPECT_EQ(read(K + "cpe_mib.xml_last_param_vaild"), sp_tagged_mib("factory"));
}

TEST_F(Recovery, VersionCheckNeedsExactValueWithoutLineEnd)
{
    // The value must match to the last character, so a trailing line end or blank gives 0. Lines
    // without an equals sign and other keys are passed over, but the first CPE_MIB_VERSION line
    // decides, even if a later one matches.
    const struct {
        const char *text; // NULL: no file
        int result;
    } cases[] = {
        {nullptr, 0},
        {"CPE_MIB_VERSION=201608310855\n", 0},
        {"A=1\nCPE_MIB_VERSION=201608310855", 1},
        {"no equals sign\nCPE_MIB_VERSION=201608310855", 1},
        {"CPE_MIB_VERSION=1\nCPE_MIB_VERSION=201608310855", 0},
        {"CPE_MIB_VERSION=201608310855 ", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        std::filesystem::remove(path(K + "tr069_config_version"));
        if (c.text)
            write(K + "tr069_config_version", c.text);
        EXPECT_EQ(is_upgrade_need_config_reserve(), c.result);
    }
}

TEST_F(Recovery, VersionScriptGetsTheResultAsItsArgument)
{
    const std::string script = "/kvrom/kvconf/tr069/bin/tr069_config_version_check.sh";
    std::filesystem::copy_file(std::string(CPE_SOURCE_DIR) + "/platform/scripts/tr069_config_version_check.sh",
                               path(script));
    write(K + "tr069_config_version", "CPE_MIB_VERSION=201608310855");
    // The return value tells nothing about the version: it is 0 in both runs, while the script's
    // argument changes from 1 to 0.
    EXPECT_EQ(run_config_version_check(), 0);
    std::filesystem::remove(path(K + "tr069_config_version"));
    EXPECT_EQ(run_config_version_check(), 0);
    EXPECT_EQ(journal(), "tr069_config_version_check.sh 1\ntr069_config_version_check.sh 0\n");
}

} // namespace
