// Single-parameter get and set by path against an access tree of a small
// "param.xml" and the fixture device library sp_devlib, and the start-up
// configuration restore that writes stored values through the same path.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "accessTree_init.h"
#include "boot_version_control.h"
#include "configFileInitCheck.h"
#include "dev_config_restore.h"
#include "generalConfig.h"
#include "global_res.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "sp_helpers.h"
#include "test_sandbox.h"

namespace {

// Both constants are device paths or names as the agent sees them. IGD carries its trailing dot,
// so a leaf name can be appended directly.
const std::string IGD = "InternetGatewayDevice.";
const std::string LIB = "/lib/sp_devlib.so";

// Builds one leaf of the access tree. The strings go in unescaped, so they must not hold XML
// markup characters. In the tests below rw "0" refuses a set with 1015, "1" refuses a get with
// 1014 and "2" allows both.
std::string param(const char *name, const char *type, const char *rw, const char *fn)
{
    return std::string("<param name=\"") + name + "\" type=\"" + type + "\" rw=\"" + rw +
           "\" dev_func=\"" + fn + "\"/>";
}

// Tables A nested depth times: A.1.A.2...A.<depth>, each instance with P.
std::string nested(int level, int depth)
{
    // Ends the recursion: nested(1, 5) opens levels 1 to 5, and the call for level 6 adds nothing.
    if (level > depth)
        return "";
    std::string n = std::to_string(level);
    // Each table holds an empty entry "0" beside one instance whose number equals its level. The
    // numbers on a path thus differ, and a journal entry "loc 1 2 3 4" shows that they arrived
    // complete and in order.
    return "<obj name=\"A\" rw=\"1\"><obj name=\"0\" rw=\"0\"/><obj name=\"" + n + "\" rw=\"0\">" +
           param("P", "s", "2", "sp_text") + nested(level + 1, depth) + "</obj></obj>";
}

// Objects of the restore groups, each with the restored parameter and one
// that must never be written.
std::string restore_objects()
{
    // Wraps inner as instance 1 of the object name, so nested calls give paths such as
    // WANDevice.1.WANConnectionDevice.1.
    auto inst = [](const std::string &name, const std::string &inner) {
        return "<obj name=\"" + name + "\" rw=\"0\"><obj name=\"1\" rw=\"0\">" + inner + "</obj></obj>";
    };
    // Other has the same type, access and setter as its neighbours, so only its name can keep a
    // restore from writing it.
    std::string ppp = param("Username", "s", "2", "sp_text") + param("Password", "s", "2", "sp_text") +
                      param("Other", "s", "2", "sp_text");
    // The WiFi part is spelled out by hand because inst makes a single instance, while the guest
    // network needs instances 1 and 2 directly under an object that has no number of its own.
    return inst("WANDevice", inst("WANConnectionDevice", inst("WANPPPConnection", ppp))) +
           inst("LANDevice", inst("WLANConfiguration", param("SSID", "s", "2", "sp_text") +
                                                           param("Other", "s", "2", "sp_text"))) +
           "<obj name=\"WiFi\" rw=\"0\"><obj name=\"X_KV_WLANForGuest\" rw=\"0\">"
           "<obj name=\"1\" rw=\"0\">" + param("PortIsolation", "b", "2", "sp_int") + "</obj>"
           "<obj name=\"2\" rw=\"0\">" + param("PortIsolation", "b", "2", "sp_int") + "</obj></obj></obj>";
}

class SingleParam : public Sandbox {
protected:
    // The base SetUp has to come first, since path() and write() build on the root it creates. The
    // library link and param.xml must be in place before init_object_tree builds the access tree
    // from them.
    void SetUp() override
    {
        Sandbox::SetUp();
        std::filesystem::create_directories(path("/lib"));
        // The tree names the library by its device path, so the link inside the root leads that
        // name to the fixture built for this run.
        ASSERT_EQ(symlink(CPE_FIXTURE_DIR "/libfixture_sp_devlib.so", path(LIB).c_str()), 0);
        // One leaf per behaviour: Odd has a type that set and get refuse with 9006, Missing names
        // a function whose lookup ends in -1, and Bool shares sp_int with Int, which is why both
        // read "-3" from the device.
        std::string body = param("Text", "s", "2", "sp_text") + param("Uint", "u", "2", "sp_uint") +
                           param("Int", "i", "2", "sp_int") + param("Bool", "b", "2", "sp_int") +
                           param("Time", "d", "2", "sp_text") + param("Odd", "x", "2", "sp_text") +
                           param("RO", "s", "0", "sp_text") + param("WO", "s", "1", "sp_text") +
                           param("Reboot", "s", "2", "sp_reboot") + param("Long", "s", "2", "sp_long") +
                           param("Missing", "s", "2", "sp_nosuch") + nested(1, 5) + restore_objects();
        write("/kvconf/param.xml", sp_param_xml(body, LIB));
        // This is the device path without the temporary root, although the file itself was written
        // below that root. It must be set before init_object_tree runs.
        strcpy(param_conf_path, "/kvconf/param.xml");
        ASSERT_EQ(init_object_tree(), 0);
    }
    // Deleting is enough to empty the journal, because read() gives "" for a missing file.
    void clear_journal() { remove(path("/sim/journal").c_str()); }
};

// Four instance numbers fill the four loc fields of a journal entry. A5 exists in the tree but
// carries a fifth number, so set and get both refuse it with 1016.
const std::string A4 = "A.1.A.2.A.3.A.4.P";
const std::string A5 = "A.1.A.2.A.3.A.4.A.5.P";

TEST_F(SingleParam, SetConvertsByTypeAndRefusesInOrder)
{
    // One character more than a set accepts: the full 512 are refused with 1016, while substr(1)
    // leaves 511, which reach the device whole.
    const std::string long_value(512, 'v');
    const struct {
        std::string path, value;
        int rc;
        std::string call; // journal of the setter, "" when it must not be called
    } cases[] = {
        {IGD + "Bool", "enable", 0, "sp_int set 1 loc 0 0 0 0"},
        {IGD + "Bool", "disable", 0, "sp_int set 0 loc 0 0 0 0"},
        {IGD + "Bool", "Enable", 9007, ""},
        {IGD + "Uint", "", 0, "sp_uint set 0 loc 0 0 0 0"},
        {IGD + "Uint", "4294967295", 0, "sp_uint set 4294967295 loc 0 0 0 0"},
        {IGD + "Uint", "-1", 9007, ""},
        {IGD + "Uint", "4294967296", 9007, ""}, // would reach the device wrapped
        {IGD + "Int", "-5", 0, "sp_int set -5 loc 0 0 0 0"},
        {IGD + "Int", "", 0, "sp_int set 0 loc 0 0 0 0"},
        {IGD + "Int", "1a", 9007, ""},
        {IGD + "Time", "2021-03-04T05:06:07", 0, "sp_text set 2021-03-04T05:06:07 loc 0 0 0 0"},
        {IGD + "Time", "2021-03-04 05:06:07", 9007, ""},
        {IGD + "Text", "hello", 0, "sp_text set hello loc 0 0 0 0"},
        {IGD + A4, "deep", 0, "sp_text set deep loc 1 2 3 4"},
        {IGD + "Odd", "x", 9006, ""},
        {IGD + "RO", "x", 1015, ""},
        {IGD + "Reboot", "x", 1, "sp_reboot set ? loc 0 0 0 0"},
        {IGD + "Missing", "x", -1, ""},
        {IGD + "Nope", "x", 1007, ""},
        {IGD + "A.", "x", 1007, ""},
        {IGD + A5, "x", 1016, ""},
        {IGD + "Nope", long_value, 1016, ""}, // the length is checked first
        {IGD + "Text", long_value.substr(1), 0, "sp_text set " + long_value.substr(1) + " loc 0 0 0 0"},
    };
    for (const auto &c : cases) {
        // The value is cut to 20 characters to keep the 512-character cases readable in a failure
        // message.
        SCOPED_TRACE(c.path + " = " + c.value.substr(0, 20));
        clear_journal();
        EXPECT_EQ(general_set_param_operate(c.path.c_str(), c.value.c_str()), c.rc);
        // The whole journal is compared, so a second or unexpected device call fails the case just
        // as a wrong argument does.
        EXPECT_EQ(journal(), c.call.empty() ? "" : c.call + "\n");
    }
    EXPECT_EQ(general_set_param_operate(nullptr, "x"), 1012);
    EXPECT_EQ(general_set_param_operate((IGD + "Text").c_str(), nullptr), 1013);
    // The set writes the device only.
    EXPECT_EQ(paramNode_search((IGD + "Text").c_str()), nullptr);
}

TEST_F(SingleParam, GetFromDeviceFormatsByType)
{
    const struct {
        std::string path;
        int rc;
        const char *out; // expected output; "untouched" when left alone
    } cases[] = {
        {IGD + "Text", 0, "device text"}, {IGD + "Uint", 0, "7"},      {IGD + "Int", 0, "-3"},
        {IGD + "Bool", 0, "-3"},          {IGD + A4, 0, "device text"}, {IGD + "WO", 1014, "untouched"},
        {IGD + "Reboot", 1, "untouched"}, {IGD + "Long", 1008, "untouched"},
        {IGD + "Odd", 9006, "untouched"}, {IGD + "Missing", -1, "untouched"},
        {IGD + "Nope", 1007, "untouched"}, {IGD + A5, 1016, "untouched"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The marker is renewed for each case, so a failing get that writes even part of a result
        // into the caller's buffer is noticed.
        char out[GENERAL_VALUE_SIZE] = "untouched";
        EXPECT_EQ(general_get_param_operate(c.path.c_str(), out), c.rc);
        EXPECT_STREQ(out, c.out);
    }
    // The fixture takes its reading from this file. The largest 32-bit unsigned value would come
    // out as -1 if it were formatted as signed.
    write("/sim/sp_uint", "4294967295");
    char out[GENERAL_VALUE_SIZE];
    ASSERT_EQ(general_get_param_operate((IGD + "Uint").c_str(), out), 0);
    EXPECT_STREQ(out, "4294967295");
    EXPECT_EQ(general_get_param_operate(nullptr, out), 1012);
    EXPECT_EQ(general_get_param_operate((IGD + "Text").c_str(), nullptr), 1013);
}

TEST_F(SingleParam, GetFromValueTreeFormatsStoredText)
{
    ASSERT_EQ(setParamValue_s((IGD + "Text").c_str(), "stored"), 0);
    // The store takes the text as it is; the conversion happens on reading, where the leading
    // digits of "12abc" give "12".
    ASSERT_EQ(setParamValue_s((IGD + "Uint").c_str(), "12abc"), 0);
    const struct {
        std::string path;
        int rc;
        const char *out;
    } cases[] = {
        {IGD + "Text", 0, "stored"}, {IGD + "Uint", 0, "12"},
        {IGD + "Int", 0, "0"}, // not stored yet: created empty
        {IGD + "WO", 1014, "untouched"}, {IGD + "Odd", 9006, "untouched"},
        {IGD + "Nope", 1007, "untouched"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        char out[GENERAL_VALUE_SIZE] = "untouched";
        EXPECT_EQ(general_get_param_in_mib(c.path.c_str(), out), c.rc);
        EXPECT_STREQ(out, c.out);
    }
    EXPECT_EQ(journal(), ""); // no device call
}

// The start-up restore: what each edition writes to the device.
TEST_F(SingleParam, StartupRestoreWritesTheGroupsOfTheEdition)
{
    setenv("CPE_TIME_SCALE", "1000", 1);
    const std::string ppp = IGD + "WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.";
    const std::string fw = "gl3_firewall_set_tr069_rule ";
    // edition and update are loaded into the globals the restore reads, and update_after is the
    // flag's value afterwards. Edition 10 writes the stored groups only when the flag is 1 and
    // then clears it, whereas edition 904 writes its group and leaves the flag at 1.
    const struct {
        const char *name;
        int edition, update;
        bool with_ppp;
        std::string journal;
        int update_after;
    } cases[] = {
        {"RU_7KK without update", 10, 0, true, fw + "7547\n", 0},
        {"RU_7KK after update", 10, 1, true,
         "sp_text set ppp-user loc 1 1 1 0\nsp_text set ppp-pw loc 1 1 1 0\n"
         "sp_text set ssid-1 loc 1 1 0 0\n" + fw + "7547\n",
         0},
        {"RU_7KK after update, no PPP object", 10, 1, false,
         "sp_text set ssid-1 loc 1 1 0 0\n" + fw + "7547\n", 0},
        {"CD_HALVORNET", 904, 1, true,
         fw + "7547\nsp_int set 1 loc 1 0 0 0\nsp_int set 0 loc 2 0 0 0\n", 1},
        {"CORDANA", 902, 0, true, fw + "7547\nsync_all_dmz_to_tr069\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The tree is global, so it is emptied before each case. Otherwise the PPP values stored
        // by the second case would still be there in the third, which expects none to be written.
        freeObjTree(&cpe_mib_root);
        cpe_mib_root = ObjNode{};
        // The stored file has no WANDevice, so PPP values exist only when the case adds them
        // below. It does hold a value for the WLAN's Other, which must stay out of the journal.
        write("/kvconf/cpe_mib.xml",
              sp_mib(sp_obj("LANDevice", sp_inst(1, sp_obj("WLANConfiguration",
                                                           sp_inst(1, sp_param("Other", "o") +
                                                                          sp_param("SSID", "ssid-1"))))) +
                         sp_obj("WiFi", sp_obj("X_KV_WLANForGuest",
                                               sp_inst(1, sp_param("PortIsolation", "1")) +
                                                   sp_inst(2, sp_param("PortIsolation", "0")))),
                     sp_param("X_KVT_COM_connect_req_port", "7547")));
        ASSERT_EQ(load_current_cpe_xml_mib(), 0);
        // Other is stored between the two restored values, so a restore that simply walked the
        // siblings would put "never" into the journal.
        if (c.with_ppp) {
            ASSERT_EQ(setParamValue_s((ppp + "Username").c_str(), "ppp-user"), 0);
            ASSERT_EQ(setParamValue_s((ppp + "Other").c_str(), "never"), 0);
            ASSERT_EQ(setParamValue_s((ppp + "Password").c_str(), "ppp-pw"), 0);
        }
        U_ISP_NAME = c.edition;
        update_mib_applied = c.update;
        clear_journal();
        EXPECT_EQ(dev_config_restore(0), 0);
        // The comparison also fixes the order of the groups: edition 10 sets the firewall rule
        // last, edition 904 sets it before the guest network values.
        EXPECT_EQ(journal(), c.journal);
        EXPECT_EQ(update_mib_applied, c.update_after);
    }
}

// Nothing in this test stores a connection request port. The firewall rule is still requested,
// with 0 as the port, and the restore still reports success.
TEST_F(SingleParam, StartupRestoreOpensFirewallWithPortZeroWhenNoneStored)
{
    U_ISP_NAME = 1;
    EXPECT_EQ(dev_config_restore(0), 0);
    EXPECT_EQ(journal(), "gl3_firewall_set_tr069_rule 0\n");
}

} // namespace
