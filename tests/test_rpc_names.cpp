// GetParameterNames against the small model of rpc_test_helpers.h: the
// entries, their order and Writable flags, the faults, and the table
// refreshes before a walk.
#include <string>
#include <vector>

#include "get_param_name.h"
#include "rpc_test_helpers.h"

namespace {

const std::string IGD = "InternetGatewayDevice.";
// The marker differs from the empty string, so a case can tell an element sent empty (level ""
// gives an empty NextLevel) from one that is left out; the two are separate rows in the fault
// table below.
const std::string NONE = "<none>";

// A request; NONE leaves the element out.
std::string gpn(const std::string &path, const std::string &level)
{
    std::string body;
    if (path != NONE)
        body += "<ParameterPath>" + path + "</ParameterPath>";
    if (level != NONE)
        body += "<NextLevel>" + level + "</NextLevel>";
    return "<cwmp:GetParameterNames>" + body + "</cwmp:GetParameterNames>";
}

class RpcNames : public RpcFixture {
protected:
    void SetUp() override
    {
        RpcFixture::SetUp();
        // What the base set-up put into the journal is dropped, because several tests compare the
        // whole journal text and must see the calls of their own request alone.
        clear_journal();
    }
    int run(const std::string &path, const std::string &level)
    {
        // A return of 0 does not mean that names were listed: the fault cases below expect 0 as
        // well. A test has to look at fault_code() or at the entries to learn the outcome.
        return process_getparamname(request(gpn(path, level)));
    }
    // "Name Writable" of every ParameterInfoStruct.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &e : pairs("ParameterInfoStruct", "Name", "Writable"))
            out.push_back(e.first + " " + e.second);
        return out;
    }
    std::string array_type() const { return attr("ParameterList", "SOAP-ENC:arrayType"); }
};

TEST_F(RpcNames, TopLevel)
{
    ASSERT_EQ(run("", "true"), 0);
    EXPECT_EQ(names(), std::vector<std::string>{IGD + " 0"});
    EXPECT_EQ(array_type(), "cwmp:ParameterInfoStruct[1]");
    EXPECT_EQ(attr("ParameterList", "xsi:type"), "SOAP-ENC:Array");

    // Cleared between the two requests, so that the exact comparison at the end of the test covers
    // the walk with NextLevel false and nothing of the one before.
    clear_journal();
    ASSERT_EQ(run("", "false"), 0);
    auto all = names();
    // This guards the copy of the first six entries below, which would run past the end of a
    // shorter list.
    ASSERT_GT(all.size(), 6u);
    // Parameters in the access tree's list order (the loader keeps the
    // first in place and puts each later one right after it).
    const std::vector<std::string> head = {IGD + " 0", IGD + "DeviceSummary 0", IGD + "DeviceInfo. 0",
                                           IGD + "DeviceInfo.Manufacturer 0",
                                           IGD + "DeviceInfo.ProvisioningCode 1",
                                           IGD + "DeviceInfo.UpTime 0"};
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 6), head);
    // Instance number 0 is a table's template. It is part of the model but must not show up in a
    // walk, hence no name may hold ".0.".
    for (const auto &n : all)
        EXPECT_EQ(n.find(".0."), std::string::npos) << n;
    EXPECT_EQ(array_type(), "cwmp:ParameterInfoStruct[" + std::to_string(all.size()) + "]");
    EXPECT_EQ(journal(), "sync_landevice_hosts_info\nsync_wifi_associated_deviceinfo\n");
}

TEST_F(RpcNames, NextLevelListsParametersThenChildObjects)
{
    const std::string L = IGD + "LANDevice.";
    // NextLevel accepts "1" as well as "true". The object asked for is not listed itself, only
    // what lies directly below it; with NextLevel false it would be the first entry.
    ASSERT_EQ(run(L + "1.", "1"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{L + "1.X_RPC_Name 1", L + "1.Hosts. 0",
                                                 L + "1.WLANConfiguration. 0"}));
    EXPECT_EQ(journal(), "sync_landevice_hosts_info\n");
    ASSERT_EQ(run(L, "true"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{L + "1. 0", L + "2. 0"}));
}

TEST_F(RpcNames, SubtreeListsSiblingsBeforeTheirSubtrees)
{
    const std::string L = IGD + "LANDevice.";
    ASSERT_EQ(run(L, "false"), 0);
    std::vector<std::string> want = {L + " 0", L + "1. 0", L + "1.X_RPC_Name 1", L + "2. 0",
                                     L + "2.X_RPC_Name 1"};
    // Below the first levels the last sibling's subtree is written first: instance 2 before 1, and
    // within each of them the WPS object of WLAN instance 5 before that of 1. Both loops spell out
    // this order, so their sequence matters.
    for (const char *i : {"2.", "1."}) {
        const std::string I = L + i, W = I + "WLANConfiguration.";
        for (const std::string &n : {I + "Hosts. 0", I + "Hosts.HostNumberOfEntries 0", W + " 0",
                                     W + "1. 0", W + "5. 0", W + "5.WPS. 0", W + "5.WPS.Enable 1",
                                     W + "1.WPS. 0", W + "1.WPS.Enable 1"})
            want.push_back(n);
    }
    EXPECT_EQ(names(), want);
    // The two upper levels give five entries and each of the two LAN instances nine more, 5 + 2 *
    // 9 = 23.
    EXPECT_EQ(array_type(), "cwmp:ParameterInfoStruct[23]");
}

TEST_F(RpcNames, WritableFollowsTheAccessRight)
{
    const struct {
        std::string path;
        std::string first; // the first entry
    } cases[] = {
        {IGD + "ManagementServer.Password", IGD + "ManagementServer.Password 1"}, // write-only
        {IGD + "DeviceInfo.Manufacturer", IGD + "DeviceInfo.Manufacturer 0"},
        {IGD + "DeviceInfo.ProvisioningCode", IGD + "DeviceInfo.ProvisioningCode 1"},
        {IGD + "DeviceInfo.", IGD + "DeviceInfo. 0"},
        {IGD + "X_RPC_Table.", IGD + "X_RPC_Table. 1"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(run(c.path, "false"), 0);
        ASSERT_FALSE(names().empty()) << c.path;
        EXPECT_EQ(names()[0], c.first);
    }
    // names() still reads the reply to the last case here, so the X_RPC_Table row has to stay at
    // the end of the list.
    EXPECT_EQ(names().size(), 1u); // a table with its template only
}

TEST_F(RpcNames, FaultsReplaceEveryEntry)
{
    // Only the first row expects 9003: its path is a known parameter, for which NextLevel true has
    // no level to list. The same kind of path with "false" is answered normally in the test above.
    // The NextLevel words are case-sensitive, so "TRUE" is refused like "yes".
    const struct {
        std::string path, level;
        int code;
    } cases[] = {
        {IGD + "DeviceInfo.UpTime", "true", 9003},
        {IGD + "DeviceInfo.", "yes", 9005},
        {IGD + "DeviceInfo.", "TRUE", 9005},
        {IGD + "DeviceInfo.", "", 9005},
        {IGD + "DeviceInfo.", NONE, 9005},
        {NONE, "false", 9005},
        {IGD + "NoSuch.", "false", 9005},
        {IGD + "NoSuch", "false", 9005},
        {IGD + "DeviceInfo.UpTime.", "false", 9005},
        {IGD + "LANDevice.0.", "true", 9005},
        {IGD + std::string(300, 'a') + ".", "false", 9005},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 60) + " / " + c.level);
        ASSERT_EQ(run(c.path, c.level), 0);
        EXPECT_EQ(fault_code(), c.code);
        // Both searches are needed to show that the fault stands alone: neither a single entry nor
        // an empty response element may be left beside it.
        EXPECT_EQ(rpc_test::find(xmlroot, "ParameterInfoStruct"), nullptr);
        EXPECT_EQ(rpc_test::find(xmlroot, "cwmp:GetParameterNamesResponse"), nullptr);
    }
}

TEST_F(RpcNames, Edition5TakesMissingArgumentsLeniently)
{
    U_ISP_NAME = 5;
    ASSERT_EQ(run(IGD + "DeviceInfo.", NONE), 0); // NextLevel taken as false
    // The object and its three parameters make four entries. Had NextLevel been taken as true, the
    // object itself would be left out and the count would be three.
    EXPECT_EQ(names().size(), 4u);
    // This request depends on the one before it, whose path is used again. The "1" is sent but not
    // followed, or three entries would come back instead of four.
    ASSERT_EQ(run(NONE, "1"), 0); // the previous path, NextLevel then 0 as well
    EXPECT_EQ(names().size(), 4u);
    ASSERT_EQ(process_getparamname(request("<cwmp:GetParameterNames><ParameterPath/>"
                                           "<NextLevel>1</NextLevel></cwmp:GetParameterNames>")),
              0); // an empty path stands for the root object
    // The first entry is a child of the root, not the root itself. Outside edition 5 the same
    // empty path with NextLevel true lists the root object, as TopLevel checks.
    EXPECT_EQ(names()[0], IGD + "DeviceSummary 0");
}

TEST_F(RpcNames, Edition904LeavesHiddenObjectsOut)
{
    U_ISP_NAME = 904; // the loader reads "hide" in this edition only
    // The order matters: the hide mark is taken in while the model is loaded, so a tree loaded
    // before the edition was switched would not carry it.
    load_model("");
    ASSERT_EQ(run("", "false"), 0);
    for (const auto &n : names())
        EXPECT_EQ(n.find("Layer3Forwarding"), std::string::npos) << n;
    ASSERT_EQ(run(IGD, "true"), 0);
    for (const auto &n : names())
        EXPECT_EQ(n.find("Layer3Forwarding"), std::string::npos) << n;
    // A hidden object or parameter that is named directly gets the same 9005 as a name that does
    // not exist, so the reply does not give away that it is there.
    for (const std::string &p : {IGD + "Layer3Forwarding.", IGD + "Layer3Forwarding.DefaultConnectionService"}) {
        ASSERT_EQ(run(p, "false"), 0);
        EXPECT_EQ(fault_code(), 9005) << p;
    }
}

} // namespace
