// Settings kept across a factory reset: the type file, the kept-path lists
// by reset type and edition, and the start-up restore from the reserve file.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "boot_version_control.h"
#include "dev_config_reserve.h"
#include "device_classify.h"
#include "mib_xml_parse_to_objtree.h"
#include "sp_helpers.h"
#include "mib_save.h"
#include "test_sandbox.h"

namespace {

// The paths in these constants are the ones the program uses. The tests pass them through the
// sandbox helpers, and path() gives the real location where a plain C call such as std::remove
// needs one.
const std::string TYPE_FILE = "/kvconf/factory_reset_type";
const std::string RESERVE = "/kvconf/reserve_cpe_mib.xml";
const std::string LIVE = "/kvconf/cpe_mib.xml";
const std::string IGD = "InternetGatewayDevice.";

// The factory tree after the reset.
std::string factory_mib()
{
    // Settings present in both trees have different values, so one look at a value tells which
    // tree it came from. Wi-Fi instance 4 and WAN connection device 2 exist only here, which lets
    // the tests tell a replaced subtree from a merged one.
    return sp_mib(sp_obj("ManagementServer", sp_param("URL", "factory-url") +
                                                 sp_param("ConnectionRequestPassword", "f-crpw") +
                                                 sp_param("PeriodicInformInterval", "60")) +
                      sp_obj("WANDevice", sp_inst(1, sp_obj("WANConnectionDevice",
                                                            sp_inst(2, sp_param("X", "factory"))))) +
                      sp_obj("Services", sp_obj("VoiceService", sp_inst(1, sp_param("X", "factory")))) +
                      sp_obj("LANDevice",
                             sp_inst(1, sp_obj("WLANConfiguration",
                                               sp_inst(1, sp_param("SSID", "f1")) +
                                                   sp_inst(2, sp_param("SSID", "f2")) +
                                                   sp_inst(4, sp_param("SSID", "f4"))))),
                  sp_param("FirstInstallFlag", "1"));
}

// The value tree as it was before the reset.
std::string kept_mib()
{
    // ConnectionRequestPassword and FirstInstallFlag are left out on purpose: a listed path that
    // is absent here must vanish from the restored tree. PeriodicInformInterval is present with
    // 999 although it is not listed, so 999 turning up later would mean that an unlisted setting
    // had leaked through.
    return sp_mib(
        sp_obj("ManagementServer", sp_param("URL", "kept-url") + sp_param("Password", "kept-pw") +
                                       sp_param("PeriodicInformInterval", "999")) +
        sp_obj("WANDevice",
               sp_inst(1, sp_obj("WANConnectionDevice",
                                 sp_inst(1, sp_obj("WANPPPConnection",
                                                   sp_inst(1, sp_param("Username", "kept-user"))))))) +
        sp_obj("DeviceInfo", sp_obj("X_TQ-COM_TeleComAccount", sp_param("Password", "kept-acct"))) +
        sp_obj("Services", sp_obj("VoiceService", sp_inst(1, sp_param("X", "kept")))) +
        sp_obj("X_TQ-COM_UserInfo", sp_param("UserName", "kept-sub")) +
        sp_obj("LANDevice", sp_inst(1, sp_obj("WLANConfiguration",
                                              sp_inst(1, sp_param("SSID", "k1")) +
                                                  sp_inst(2, sp_param("SSID", "k2")) +
                                                  sp_inst(3, sp_param("SSID", "k3"))))));
}

// Each test plays one start-up: after_reset() puts the hand-over files and the factory tree in
// place, then restoreReservedKeyConfig() merges the kept values. The edition globals must be set
// before the restore, because they choose the list.
class Kept : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        write("/kvconf/param.xml", sp_param_xml("")); // the save checks it
    }
    // Lays out a reset of the type text and loads the factory tree.
    void after_reset(const char *type)
    {
        write(LIVE, factory_mib());
        write(RESERVE, kept_mib());
        // A null type writes nothing and does not delete a type file left by an earlier step, so a
        // test that wants none must remove it first.
        if (type)
            write(TYPE_FILE, type);
        // The tree is global and outlives a loop pass. It is freed and its root reset to an empty
        // node before loading, so that kept values of the previous case cannot satisfy the checks
        // of the next.
        freeObjTree(&cpe_mib_root);
        cpe_mib_root = ObjNode{};
        // A failed ASSERT in a helper leaves only the helper, not the calling test, so the test
        // would run on and report further failures after this one.
        ASSERT_EQ(load_current_cpe_xml_mib(), 0);
    }
    void set_device(const char *hwcfg)
    {
        // The file has to be written first, since the classification that follows is what picks up
        // the new hardware value.
        write("/sim/hwcfg", hwcfg);
        classifyDevice();
    }
    bool files_gone() const { return !exists(TYPE_FILE) && !exists(RESERVE); }
};

TEST_F(Kept, LocalResetInEditionOneKeepsListedSettingsOnly)
{
    const struct {
        const char *hwcfg; // 5: voice and Wi-Fi, 16: neither
        bool voice_wifi;
    } devices[] = {{"5", true}, {"16", false}};
    for (const auto &d : devices) {
        SCOPED_TRACE(d.hwcfg);
        U_ISP_NAME = 1;
        set_device(d.hwcfg);
        // Laid out again on every pass, because a successful restore consumes both hand-over files
        // and changes the tree.
        after_reset("0\n");
        restoreReservedKeyConfig();

        EXPECT_EQ(sp_value(IGD + "ManagementServer.URL"), "kept-url");
        EXPECT_EQ(sp_value(IGD + "ManagementServer.Password"), "kept-pw");
        // Listed but absent from the kept copy: removed.
        EXPECT_EQ(sp_value(IGD + "ManagementServer.ConnectionRequestPassword"), "<none>");
        EXPECT_EQ(sp_value(IGD + "X_KVT_AGENT.FirstInstallFlag"), "<none>");
        // Not listed: factory state.
        EXPECT_EQ(sp_value(IGD + "ManagementServer.PeriodicInformInterval"), "60");
        // Stays f1 on both devices, even where instances 2 and 3 are restored: the first Wi-Fi
        // instance is not covered by the list.
        EXPECT_EQ(sp_value(IGD + "LANDevice.1.WLANConfiguration.1.SSID"), "f1");
        // Whole subtrees.
        EXPECT_EQ(sp_value(IGD + "WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.Username"),
                  "kept-user");
        // The factory's connection device 2 must be gone. The subtree is replaced as a whole; a
        // merge would leave device 2 beside the restored device 1.
        EXPECT_EQ(objNode_search((IGD + "WANDevice.1.WANConnectionDevice.2.").c_str()), nullptr);
        EXPECT_EQ(sp_value(IGD + "DeviceInfo.X_TQ-COM_TeleComAccount.Password"), "kept-acct");
        EXPECT_EQ(sp_value(IGD + "X_TQ-COM_UserInfo.UserName"), "kept-sub");
        EXPECT_EQ(sp_value(IGD + "Services.VoiceService.1.X"), d.voice_wifi ? "kept" : "factory");
        EXPECT_EQ(sp_value(IGD + "LANDevice.1.WLANConfiguration.2.SSID"), d.voice_wifi ? "k2" : "f2");
        EXPECT_EQ(sp_value(IGD + "LANDevice.1.WLANConfiguration.3.SSID"), d.voice_wifi ? "k3" : "<none>");
        // Instance 4 exists only in the factory tree. With hardware 5 it is listed, has no kept
        // counterpart and is removed; with hardware 16 it is not listed and stays. The comparison
        // therefore yields true for the first device and false for the second.
        EXPECT_EQ(objNode_search((IGD + "LANDevice.1.WLANConfiguration.4.").c_str()) == nullptr,
                  d.voice_wifi);

        // Saved before the hand-over files go.
        EXPECT_TRUE(files_gone());
        EXPECT_NE(read(LIVE).find("kept-url"), std::string::npos);
    }
}

TEST_F(Kept, ResetTypesWithoutAListKeepNothingButConsumeTheFiles)
{
    // A recorded value of -1 means that no list was chosen, while 0 or 1 means that one was, even
    // if it turned out empty or without the ACS address.
    const struct {
        const char *type;
        int edition, regional;
        int recorded; // reserved_reset_type afterwards
    } cases[] = {
        {"7\n", 1, 0, -1},    // wrong type
        {"abc\n", 5, 0, 0},   // non-numeric reads as 0: local list of edition 5
        {"1\n", 2, 0, 1},     // remote list of edition 2 is empty
        {"2\n", 3, 0, -1},    // type 2 only in regional edition 303
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        U_ISP_NAME = c.edition;
        U_ISP_MINOR_NAME = c.regional;
        // Reset for each case, otherwise the 1 recorded by the third case would still be there
        // when the fourth expects -1.
        reserved_reset_type = -1;
        after_reset(c.type);
        restoreReservedKeyConfig();
        EXPECT_EQ(sp_value(IGD + "ManagementServer.URL"), "factory-url");
        // The files go even when nothing was restored, so an unusable type is not tried again at
        // every start.
        EXPECT_TRUE(files_gone());
        EXPECT_EQ(reserved_reset_type, c.recorded);
    }
}

TEST_F(Kept, RemoteResetInEditionThreeKeepsAcsAndFirstWanDevice)
{
    U_ISP_NAME = 3;
    after_reset("1\n");
    restoreReservedKeyConfig();
    EXPECT_EQ(sp_value(IGD + "ManagementServer.URL"), "kept-url");
    EXPECT_EQ(sp_value(IGD + "WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.Username"),
              "kept-user");
    // Unlike the local reset of edition 1, which replaces the WAN subtree, this list reaches only
    // connection device 1. The kept device 1 is added and the factory's device 2 survives next to
    // it.
    EXPECT_EQ(sp_value(IGD + "WANDevice.1.WANConnectionDevice.2.X"), "factory");
    EXPECT_EQ(sp_value(IGD + "Services.VoiceService.1.X"), "factory");
    EXPECT_EQ(reserved_reset_type, 1);
}

TEST_F(Kept, FilesStayWhenTheRestoreCannotRunOrCannotBeSaved)
{
    // No reserve file: an existing type file stays.
    write(TYPE_FILE, "0\n");
    restoreReservedKeyConfig();
    EXPECT_TRUE(exists(TYPE_FILE));

    // Reserve file that does not load.
    write(RESERVE, "<obj");
    // The type file from the step above is still in place, so the broken reserve file is the only
    // obstacle here.
    restoreReservedKeyConfig();
    EXPECT_TRUE(exists(TYPE_FILE) && exists(RESERVE));

    // Reserve file but no type file.
    std::remove(path(TYPE_FILE).c_str());
    U_ISP_NAME = 1;
    after_reset(nullptr);
    restoreReservedKeyConfig();
    EXPECT_TRUE(exists(RESERVE));
    EXPECT_EQ(sp_value(IGD + "ManagementServer.URL"), "factory-url");

    // The save fails (its check needs param.xml): the kept values are in the
    // tree, but the files stay so that a power cut cannot lose them.
    after_reset("0\n");
    // Removed after the tree is loaded and before the restore, so that the merge succeeds and only
    // the save fails.
    std::remove(path("/kvconf/param.xml").c_str());
    restoreReservedKeyConfig();
    EXPECT_EQ(sp_value(IGD + "ManagementServer.URL"), "kept-url");
    EXPECT_TRUE(exists(TYPE_FILE) && exists(RESERVE));
    // The live file must still be the factory text, byte for byte. After a power cut the next
    // start would load it and, with both files still there, could repeat the restore.
    EXPECT_EQ(read(LIVE), factory_mib());
    // The first save that succeeds later takes them away.
    write("/kvconf/param.xml", sp_param_xml(""));
    // An ordinary save finishes the hand-over, without another call to the restore. Code that
    // changes the save must keep this clean-up, and only on success.
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    EXPECT_FALSE(exists(TYPE_FILE) || exists(RESERVE));
    EXPECT_NE(read(LIVE).find("kept-url"), std::string::npos);
}

TEST_F(Kept, EditionNineListsWanPathsOnlyForExistingConnections)
{
    U_ISP_NAME = 9;
    const std::string ppp = IGD + "WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.Password";
    const std::string sip = IGD + "Services.VoiceService.1.VoiceProfile.1.Line.2.SIP.AuthPassword";
    // The list ends at its first empty entry or at the array's capacity, whichever comes first.
    // Paths must match in full; a parent path does not count.
    auto listed = [](const std::string &p) {
        for (int i = 0; i < RESTORE_KEY_PATH_NUM && restore_key_paths[i][0]; i++)
            if (p == restore_key_paths[i])
                return true;
        return false;
    };
    RestoreKeyPathInit(0);
    EXPECT_FALSE(listed(ppp));
    // The voice path is listed although the test has created no such line, so the existence
    // condition applies to the WAN paths and not to this one.
    EXPECT_TRUE(listed(sip));
    EXPECT_TRUE(listed(IGD + "X_KVT_AGENT.FirstInstallFlag"));

    // Called for its side effect: afterwards the connection exists in the tree. The trailing dot
    // marks an object path, while the parameter paths above end without one.
    getObject((IGD + "WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.").c_str());
    // The list is a snapshot of the tree at the time of the call, so it must be built again before
    // the new connection can show up.
    RestoreKeyPathInit(0);
    EXPECT_TRUE(listed(ppp));
    EXPECT_FALSE(listed(IGD + "WANDevice.1.WANConnectionDevice.2.WANIPConnection.1.SubnetMask"));
    EXPECT_EQ(reserved_reset_type, 0);
}

TEST_F(Kept, ResetTypeFileRoundTrip)
{
    int type = -5;
    EXPECT_EQ(GetFactoryRestType(&type), -1); // no file
    EXPECT_EQ(GetFactoryRestType(nullptr), -1);
    write(TYPE_FILE, "");
    // An empty file is an error, whereas text that is not a number reads as type 0, as the "abc"
    // case above shows.
    EXPECT_EQ(GetFactoryRestType(&type), -1);

    U_ISP_MINOR_NAME = 303;
    SaveFactoryResetType(1);
    EXPECT_EQ(read(TYPE_FILE), "1\n");
    EXPECT_EQ(read("/kvconf/zpms_factoryreset_mark"), "\n");
    ASSERT_EQ(GetFactoryRestType(&type), 0);
    EXPECT_EQ(type, 1);

    // Deleted so that the check below can only see a mark written by the second save. Type 0 must
    // leave none, even in regional edition 303.
    std::remove(path("/kvconf/zpms_factoryreset_mark").c_str());
    SaveFactoryResetType(0);
    EXPECT_FALSE(exists("/kvconf/zpms_factoryreset_mark"));
}

TEST_F(Kept, ReserveFileIsACopyOfTheSavedTree)
{
    write(LIVE, factory_mib());
    ASSERT_EQ(load_current_cpe_xml_mib(), 0);
    ASSERT_EQ(saveReservedConfigFile(), 0);
    EXPECT_EQ(read(RESERVE), read(LIVE));
    struct stat st;
    ASSERT_EQ(stat(path(RESERVE).c_str(), &st), 0);
    // The mask strips the file-type bits. The copy can hold passwords, so only the owner may read
    // or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Kept, RegistrationEventOnlyAfterAListWasBuilt)
{
    U_ISP_NAME = 2;
    raiseBindEvent(); // no list at this start
    EXPECT_EQ(journal(), "");

    // The remote list of edition 2 is empty, yet the event is raised afterwards: what counts is
    // that a list was built, not that it has entries.
    RestoreKeyPathInit(1);
    write("/sim/onu_logicsn", "korvantel");
    raiseBindEvent();
    EXPECT_EQ(journal(), "web_pon_init\n");
}

} // namespace
