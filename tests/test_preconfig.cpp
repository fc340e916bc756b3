// The operator pre-configuration patch: which version blocks apply, what a
// block may change, and what becomes of the patch and version files.
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "boot_version_control.h"
#include "mib_xml_parse_to_objtree.h"
#include "pre_config_upgrade.h"
#include "sp_helpers.h"
#include "mib_save.h"
#include "test_sandbox.h"

namespace {

// Runs load_cpe_xml_patch_mib() against a live tree and file set up in the sandbox, then checks
// its return code, the values in the tree and the files left on disk. block() and patch() build
// the XML, and applied() turns the resulting tree back into a set of version numbers that a test
// can compare. A result of 0 goes with a saved live file and a consumed patch. A result of -1
// covers two different outcomes: an unusable patch, which is dropped with the tree untouched, and
// a failed save, which keeps both the new values and the patch.
const std::string PATCH = "/kvconf/tr069/kvconf/tr069_pre_config_sp.xml";
const std::string OLD = "/kvconf/tr069/kvconf/tr069_pre_config_sp_version_old";
const std::string VERSION = "/kvconf/tr069/kvconf/tr069_pre_config_sp_version";
const std::string LIVE = "/kvconf/cpe_mib.xml";
const std::string IGD = "InternetGatewayDevice.";

// A version block setting X_KVT_AGENT.V<n> to "<n>" (n the number of value).
std::string block(const std::string &value)
{
    // The conversion drops leading zeros while the attribute keeps the text as given: "04" gives
    // value="04" but sets V4, so applied() would report 4 if such a block were applied.
    std::string n = std::to_string(std::stoll(value));
    return "<version value=\"" + value + "\">" +
           sp_obj("InternetGatewayDevice", sp_obj("X_KVT_AGENT", sp_param("V" + n, n))) +
           "</version>";
}

std::string patch(const std::string &blocks)
{
    return "<?xml version=\"1.0\"?>\n<patch>" + blocks + "</patch>\n";
}

class PreConfig : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        write("/kvconf/param.xml", sp_param_xml("")); // the save checks it
        write(LIVE, live_text());
        ASSERT_EQ(load_current_cpe_xml_mib(), 0);
    }
    // The baseline that tests compare with the live file to tell whether a save took place. It
    // holds WANConnectionDevice instance 1 only, which gives the WAN test one instance to change
    // and one that is missing.
    static std::string live_text()
    {
        return sp_mib(sp_obj("WANDevice", sp_inst(1, sp_obj("WANConnectionDevice",
                                                            sp_inst(1, sp_param("Name", "wan1"))))));
    }
    std::set<int> applied() const
    {
        std::set<int> out;
        for (int n = 1; n <= 5; n++)
            if (sp_value(IGD + "X_KVT_AGENT.V" + std::to_string(n)) != "<none>")
                out.insert(n);
        return out;
    }
};

TEST_F(PreConfig, BlocksNewerThanTheRecordedVersionApply)
{
    const struct {
        const char *old; // NULL: no old-version file
        std::vector<std::string> versions;
        // With version 3 recorded, block 2 is skipped and 4 and 5 apply. Where the version line
        // goes unread, even block 2 applies.
        std::set<int> applied;
    } cases[] = {
        {"PRE_CONFIG_SP_VERSION=3\n", {"2", "4", "5"}, {4, 5}},
        {"PRE_CONFIG_SP_VERSION=3\n", {"5", "4"}, {4, 5}}, // every block after the first newer
        {"PRE_CONFIG_SP_VERSION=5\n", {"1", "2", "3", "4", "5"}, {}},
        {"PRE_CONFIG_SP_VERSION=3\n", {"2", "04"}, {}}, // a leading zero is never found
        {"\nA=1\n\nPRE_CONFIG_SP_VERSION=3\n", {"2", "4"}, {4}}, // empty lines not counted
        {"A=1\nB=2\nC=3\nPRE_CONFIG_SP_VERSION=3\n", {"2", "4"}, {2, 4}}, // fourth line not read
        {nullptr, {"1"}, {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.old ? c.old : "(no old-version file)");
        // The previous row's blocks are still in the tree and in the saved live file, so both are
        // rebuilt. Otherwise V4 and V5 from the second row would show up in the third, which
        // expects none.
        freeObjTree(&cpe_mib_root);
        cpe_mib_root = ObjNode{};
        write(LIVE, live_text());
        ASSERT_EQ(load_current_cpe_xml_mib(), 0);
        std::string blocks;
        for (const auto &v : c.versions)
            blocks += block(v);
        write(PATCH, patch(blocks));
        if (c.old)
            write(OLD, c.old);

        EXPECT_EQ(load_cpe_xml_patch_mib(), 0);
        EXPECT_EQ(applied(), c.applied);
        EXPECT_FALSE(exists(PATCH));
        EXPECT_FALSE(exists(OLD));
        EXPECT_FALSE(exists(VERSION));
        // Saved, also when nothing changed.
        EXPECT_NE(read(LIVE), live_text());
        // For an empty set this loop checks nothing, and only the comparison above shows the save.
        for (int n : c.applied)
            EXPECT_NE(read(LIVE).find("V" + std::to_string(n)), std::string::npos);
    }
}

TEST_F(PreConfig, UnusablePatchChangesNothingAndMovesTheOldVersionFile)
{
    // Version 1 is older than the blocks used below, so a refusal cannot be put down to the
    // version comparison.
    const std::string ok_old = "PRE_CONFIG_SP_VERSION=1\n";
    const struct {
        const char *name;
        std::string patch; // "": no patch file
        std::string old;
    } cases[] = {
        {"unknown element", patch("<version value=\"9\"><obj name=\"InternetGatewayDevice\"><x/></obj></version>"),
         ok_old},
        {"obj without name", patch("<version value=\"9\"><obj name=\"\"></obj></version>" + block("9")), ok_old},
        {"no version", patch(sp_obj("InternetGatewayDevice", "")), ok_old},
        {"not XML", "<patch><version", ok_old},
        {"invalid old-version file", patch(block("4")), "no equals sign\n"},
        {"no patch file", "", ok_old},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Most rows share the same old-version text, so a file left by the row before could
        // satisfy the last check.
        remove(path(VERSION).c_str());
        if (!c.patch.empty())
            write(PATCH, c.patch);
        write(OLD, c.old);

        EXPECT_EQ(load_cpe_xml_patch_mib(), -1);
        // The tree is not reloaded between rows, so a value that slipped in would also fail the
        // rows after it.
        EXPECT_EQ(applied(), std::set<int>{});
        EXPECT_EQ(read(LIVE), live_text()); // not saved
        EXPECT_FALSE(exists(PATCH));
        EXPECT_FALSE(exists(OLD));
        EXPECT_EQ(read(VERSION), c.old);
    }
}

TEST_F(PreConfig, PatchNeverCreatesWanConnectionInstances)
{
    write(PATCH, patch("<version value=\"1\">" +
                       sp_obj("InternetGatewayDevice",
                              sp_obj("WANDevice", sp_inst(1, sp_obj("WANConnectionDevice",
                                                                    sp_inst(1, sp_param("Name", "patched")) +
                                                                        sp_inst(2, sp_param("Name", "new"))))) +
                                  sp_obj("Time", sp_param("NTPServer1", "ntp.example"))) +
                       "</version>"));
    // Skipping instance 2 is not an error: the result stays 0, and Time, which follows it in the
    // patch, is still set.
    EXPECT_EQ(load_cpe_xml_patch_mib(), 0);
    EXPECT_EQ(sp_value(IGD + "WANDevice.1.WANConnectionDevice.1.Name"), "patched");
    EXPECT_EQ(objNode_search((IGD + "WANDevice.1.WANConnectionDevice.2.").c_str()), nullptr);
    EXPECT_EQ(sp_value(IGD + "Time.NTPServer1"), "ntp.example");
}

TEST_F(PreConfig, BandSteeringValueSetsDriverThresholdsInEdition904Only)
{
    for (int edition : {904, 1}) {
        SCOPED_TRACE(edition);
        // Clears the driver call recorded for edition 904, since edition 1 expects an empty
        // journal.
        remove(path("/sim/journal").c_str());
        U_ISP_NAME = edition;
        write(PATCH, patch("<version value=\"1\">" +
                           sp_obj("InternetGatewayDevice",
                                  sp_obj("LANDevice",
                                         sp_inst(1, sp_obj("WLANConfiguration",
                                                           sp_inst(1, sp_param("X_KV_band_steering", "0")))))) +
                           "</version>"));
        EXPECT_EQ(load_cpe_xml_patch_mib(), 0);
        EXPECT_EQ(sp_value(IGD + "LANDevice.1.WLANConfiguration.1.X_KV_band_steering"), "0");
        EXPECT_EQ(journal(), edition == 904 ? "kvdrv_wifi_set_band_steering_param -60 -70 80 80 10\n" : "");
    }
}

TEST_F(PreConfig, FailedSaveKeepsThePatchForTheNextStart)
{
    write(PATCH, patch(block("4")));
    write(OLD, "PRE_CONFIG_SP_VERSION=3\n");
    remove(path("/kvconf/param.xml").c_str()); // the save's check fails
    EXPECT_EQ(load_cpe_xml_patch_mib(), -1);
    // Unlike with an unusable patch, -1 here leaves block 4 applied in memory; only the files are
    // unchanged.
    EXPECT_EQ(applied(), std::set<int>{4});
    EXPECT_TRUE(exists(PATCH));
    EXPECT_EQ(read(OLD), "PRE_CONFIG_SP_VERSION=3\n");
    EXPECT_EQ(read(LIVE), live_text());
    // The first save that succeeds later takes the patch away.
    write("/kvconf/param.xml", sp_param_xml(""));
    // No patch load runs here: the save itself removes both files.
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    EXPECT_FALSE(exists(PATCH) || exists(OLD));
}

} // namespace
