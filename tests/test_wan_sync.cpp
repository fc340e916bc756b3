// The WAN data-model synchronisation through its functions, on the sample
// gateway in this process (access tree, value tree, generated device
// library): which objects and values a service record becomes, the bounds
// of the record's texts, the secrecy of the password, and the device, the
// access tree and the value tree staying in step when WAN objects come and
// go.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot_version_control.h"
#include "call_dev_func.h"
#include "logger.h"
#include "object_instance.h"
#include "object_test_helpers.h"
#include "utils.h"
#include "wan_fixture.h"
#include "wan_update_manage.h"

using object_test::WCD;
using wan_test::address;
using wan_test::service;

namespace {

// The password test searches the log and the journal for this exact text, so it must not occur
// there for another reason.
const char SECRET[] = "pw-never-logged-7";
const std::string ETH = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.";
const std::string WLAN = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.";

// n is the WANConnectionDevice number and k the instance within its connection table.
std::string conn(int n, const char *what, int k)
{
    return WCD + std::to_string(n) + "." + what + "." + std::to_string(k) + ".";
}
std::string ppp(int n, int k = 1) { return conn(n, "WANPPPConnection", k); }
std::string ip(int n) { return conn(n, "WANIPConnection", 1); }
// The link configuration is a single object of its device, so its path has no instance number.
std::string link(int n) { return WCD + std::to_string(n) + ".X_KV_WANGponLinkConfig."; }

// A routed PPPoE service with credentials, CHAP, on demand, idle 0x012C.
MAS_WAN_SERVICE_INFO pppoe(const std::string &name)
{
    // Mode 1 gives the word INTERNET, and type 1 with IP mode 2 selects a PPP connection.
    MAS_WAN_SERVICE_INFO s = service(name, 1, 1, 2);
    s.stWanCfg.ucNatEnable = 1;
    strcpy(s.stWanPppoeCfg.aucUserName, "user-1");
    strcpy(s.stWanPppoeCfg.aucPasswd, SECRET);
    s.stWanPppoeCfg.ucAuthType = 1;
    s.stWanPppoeCfg.ucConnectTrigger = 0;
    // The idle time is stored as two bytes, high byte first: 0x01 * 256 + 0x2C = 256 + 44 = 300
    // seconds.
    s.stWanPppoeCfg.usIdleTime[0] = 0x01;
    s.stWanPppoeCfg.usIdleTime[1] = 0x2C;
    s.stWanPppoeCfg.ucIpv4v6Mode = 3;
    return s;
}

} // namespace

// Runs each test on a fresh object tree and an empty WAN name table. Its helpers read the three
// places that must agree: the access tree, the value tree and the simulated device.
class WanSync : public ObjectTree {
protected:
    void SetUp() override
    {
        ObjectTree::SetUp();
        initWanName2InstancePathTable();
    }
    void TearDown() override
    {
        initWanName2InstancePathTable();
        // Tests change these editions and log settings as process globals. GoogleTest runs
        // TearDown after a failed ASSERT too, so they are put back here rather than at the end of
        // a test.
        U_ISP_NAME = 0;
        U_ISP_MINOR_NAME = 0;
        def_level = LOG_FATAL;
        log_out_mode = 0;
        ObjectTree::TearDown();
    }

    // The value tree's value of path, "<none>" when it holds none (looked up
    // without creating it).
    static std::string tree(const std::string &path)
    {
        // The value is copied into a string while the lock is held, so the result does not depend
        // on the node after the unlock.
        pthread_mutex_lock(&cpe_mib_tree_lock);
        ParamNode *p = paramNode_search(path.c_str());
        std::string v = p ? p->value : "<none>";
        pthread_mutex_unlock(&cpe_mib_tree_lock);
        return v;
    }
    static bool in_tree(const std::string &obj)
    {
        pthread_mutex_lock(&cpe_mib_tree_lock);
        bool found = objNode_search(obj.c_str()) != nullptr;
        pthread_mutex_unlock(&cpe_mib_tree_lock);
        return found;
    }
    static std::string path_of(const std::string &name)
    {
        const char *p = queryInstancePathByWanName(name.c_str());
        return p ? p : "<none>";
    }
    // Adds svc's objects; the new device's number (its result into *rc).
    static int add(const MAS_WAN_SERVICE_INFO &svc, int *rc)
    {
        // The -1 tells a call that stored no number from one that did. The number matters on
        // failure as well, because the device may have been made and the caller needs it for the
        // removal.
        int n = -1;
        *rc = add_wan_service_objects(&svc, &n);
        return n;
    }
    // The device, the access tree and the value tree hold the same
    // instances of table.
    void expect_in_step(const std::string &table) const
    {
        // The access tree's list is sorted first, so a difference in order alone does not count as
        // being out of step.
        std::vector<int> access = access_instances(table);
        std::sort(access.begin(), access.end());
        EXPECT_EQ(access, mib_instances(table)) << table;
        std::string dev;
        for (int n : access)
            dev += (dev.empty() ? "" : " ") + std::to_string(n);
        // The device's list is a text such as "1 2 4". When the helper answers "factory" there is
        // no such list to compare, and the check rests on the two trees.
        if (device_instances(table) != "factory") {
            EXPECT_EQ(device_instances(table), dev) << table;
        }
    }
};

TEST(WanSyncExports, LoadedLibrariesFindTheExportedNamesUnmangled)
{
    // dlsym looks for the exact symbol name, so a function exported with C++ mangling would not be
    // found. The program's own symbols must also be in its dynamic symbol table for RTLD_DEFAULT
    // to see them.
    for (const char *name : {"addTr069DataModelFromNotify", "getServiceNameByType",
                             "prepareLanInterfaceStrByPortBind", "dumpWanService",
                             "ipv4_v6_mode_type"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

TEST_F(WanSync, ClassificationPicksTheConnectionObject)
{
    // Type 0 gives a PPP connection whatever the IP mode. With type 1 the IP mode decides: 0 and 1
    // give an IP connection, 2 gives a PPP connection, and 3 and 255 are refused.
    const struct {
        int mode, type, ipMode, rc;
        const char *object; // the one connection object made, or ""
    } cases[] = {
        {1, 0, 0, 0, "WANPPPConnection"}, {1, 0, 3, 0, "WANPPPConnection"},
        {1, 1, 0, 0, "WANIPConnection"},  {1, 1, 1, 0, "WANIPConnection"},
        {1, 1, 2, 0, "WANPPPConnection"}, {1, 1, 3, -1, ""},
        {1, 1, 255, -1, ""},              {100, 0, 2, 0, "WANPPPConnection"}, // bridged: not mixed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.type) + " " +
                     std::to_string(c.ipMode));
        int rc = 0;
        // The sample gateway has devices 1 and 2, so the new one is 3, also in the refused cases,
        // where the device is made although no connection follows.
        ASSERT_EQ(add(service("w", c.mode, c.type, c.ipMode), &rc), 3);
        EXPECT_EQ(rc, c.rc);
        // Both tables are looked at, so an object made in the wrong one, or in addition to the
        // right one, is noticed.
        for (const char *what : {"WANIPConnection", "WANPPPConnection"})
            EXPECT_EQ(access_instances(WCD + "3." + what + "."),
                      std::string(what) == c.object ? std::vector<int>{1} : std::vector<int>{})
                << what;
        // Frees number 3; without the removal the next pass would get device 4 and fail the check
        // above.
        ASSERT_EQ(remove_wan_connection_device(3), 0);
        initWanName2InstancePathTable();
    }
}

TEST_F(WanSync, ServiceWordsByModeAndEdition)
{
    // Edition and mode choose the words together: mode 3 is OTHER in edition 0 but IPTV in edition
    // 3. Modes 6 and 100 have no words and must leave the output as it was.
    const struct {
        int edition, mode, rc;
        const char *words;
    } words[] = {{0, 2, 0, "TR069,INTERNET"}, {0, 3, 0, "OTHER"},   {3, 3, 0, "IPTV"},
                 {3, 17, 0, "TR069,VOICE,INTERNET"}, {3, 1, 0, "INTERNET"},
                 {0, 6, -1, "untouched"},   {0, 100, -1, "untouched"}};
    for (const auto &w : words) {
        U_ISP_NAME = w.edition;
        char out[WAN_SERVICE_LIST_SIZE] = "untouched";
        EXPECT_EQ(getServiceNameByType(out, w.mode), w.rc) << w.mode;
        EXPECT_STREQ(out, w.words) << w.edition << " " << w.mode;
    }
}

TEST_F(WanSync, LanListFollowsThePortBitsInOrderAndOnlyWhatFits)
{
    // The first byte's bits 0 to 3 stand for Ethernet ports 1 to 4. In the second byte 0x81 sets
    // bits 0 and 7, which gives WLAN 1 and 8.
    const uint8_t bind[2] = {0xFF, 0x81}; // bits 4 to 7 of the LAN byte name no port
    char out[WAN_LAN_LIST_SIZE] = "";
    prepareLanInterfaceStrByPortBind(out, bind, sizeof out);
    EXPECT_EQ(std::string(out), ETH + "1," + ETH + "2," + ETH + "3," + ETH + "4," + WLAN + "1," +
                                    WLAN + "8");
    // One Ethernet path takes 62 characters, and a comma with a second one makes 125, more than 80
    // bytes hold. The entry that does not fit is left out whole instead of being cut.
    char small[80] = "";
    prepareLanInterfaceStrByPortBind(small, bind, sizeof small);
    EXPECT_EQ(std::string(small), ETH + "1");
    prepareLanInterfaceStrByPortBind(nullptr, bind, 10); // logged, nothing else
    prepareLanInterfaceStrByPortBind(small, nullptr, sizeof small);
    // The earlier content survives a call with null port bits.
    EXPECT_EQ(std::string(small), ETH + "1");
}

TEST_F(WanSync, BridgedServiceBecomesABridgedPppConnectionWithoutCredentials)
{
    MAS_WAN_SERVICE_INFO s = service("3_OTHER_B_VID_45", 3, 0, 0);
    // The record carries credentials on purpose: a bridged service must drop them, not merely find
    // them empty.
    strcpy(s.stWanPppoeCfg.aucUserName, "not-written");
    strcpy(s.stWanPppoeCfg.aucPasswd, SECRET);
    s.stWanPortBind.ucFeBind = 0x0F;
    s.stWanPortBind.ucWlanBind = 0x81;
    int rc = -1;
    ASSERT_EQ(add(s, &rc), 3);
    EXPECT_EQ(rc, 0);
    const std::string c = ppp(3);
    EXPECT_EQ(tree(c + "ConnectionType"), "PPPoE_Bridged");
    EXPECT_EQ(tree(c + "X_KV_ServiceList"), "OTHER");
    EXPECT_EQ(tree(c + "X_KV_LanInterface"), ETH + "1," + ETH + "2," + ETH + "3," + ETH + "4," +
                                                 WLAN + "1," + WLAN + "8");
    EXPECT_EQ(tree(c + "Enable"), "1");
    for (const char *absent : {"Username", "Password", "NATEnabled", "PPPAuthenticationProtocol"})
        EXPECT_EQ(tree(c + absent), "<none>") << absent;
    EXPECT_EQ(tree(link(3) + "Enable"), "1");
    EXPECT_EQ(path_of("3_OTHER_B_VID_45"), c);
    EXPECT_EQ(access_instances(WCD + "3.WANPPPConnection."), std::vector<int>{1});
    EXPECT_EQ(access_instances(WCD + "3.WANIPConnection."), std::vector<int>{});
}

TEST_F(WanSync, RoutedPppoeWritesCredentialsWordsAndIdleTime)
{
    // Cleared first, so the 3 at the end shows that the add copied ucIpv4v6Mode from the record
    // into this global.
    ipv4_v6_mode_type = 0;
    int rc = -1;
    ASSERT_EQ(add(pppoe("2_INTERNET_R_VID_41"), &rc), 3);
    EXPECT_EQ(rc, 0);
    const std::string c = ppp(3);
    EXPECT_EQ(tree(c + "ConnectionType"), "IP_Routed");
    EXPECT_EQ(tree(c + "NATEnabled"), "1");
    EXPECT_EQ(tree(c + "Username"), "user-1");
    // The value tree holds the password in clear text; the secrecy checked further down concerns
    // the log and the journal.
    EXPECT_EQ(tree(c + "Password"), SECRET);
    EXPECT_EQ(tree(c + "PPPAuthenticationProtocol"), "CHAP");
    EXPECT_EQ(tree(c + "ConnectionTrigger"), "OnDemand");
    EXPECT_EQ(tree(c + "IdleDisconnectTime"), "300");
    EXPECT_EQ(tree(c + "X_KV_ServiceList"), "INTERNET");
    EXPECT_EQ(ipv4_v6_mode_type, 3);

    // The other protocol and trigger words.
    MAS_WAN_SERVICE_INFO s = pppoe("other");
    s.stWanPppoeCfg.ucAuthType = 7;
    s.stWanPppoeCfg.ucConnectTrigger = 2;
    // Device 3 is still there, so the second service becomes device 4 and its values cannot be
    // mistaken for the first one's.
    ASSERT_EQ(add(s, &rc), 4);
    EXPECT_EQ(tree(ppp(4) + "PPPAuthenticationProtocol"), "AUTO");
    EXPECT_EQ(tree(ppp(4) + "ConnectionTrigger"), "Manual");
}

TEST_F(WanSync, RoutedIpServiceWritesItsAddressesOnlyWhenStatic)
{
    // Type 1 with IP mode 1 selects an IP connection with static addressing.
    MAS_WAN_SERVICE_INFO s = service("4_VOIP_R_VID_47", 4, 1, 1);
    MAS_WAN_IPHOST_CFG &h = s.stWanIpHostCfg;
    h.uiIpAddress = address(127, 0, 3, 2);
    h.uiNetMask = address(255, 255, 255, 0);
    h.uiGateway = address(127, 0, 3, 1);
    h.uiPrimaryDns = address(127, 0, 3, 53);
    h.uiSecondaryDns = address(127, 0, 4, 53);
    int rc = -1;
    ASSERT_EQ(add(s, &rc), 3);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(tree(ip(3) + "ConnectionType"), "IP_Routed");
    EXPECT_EQ(tree(ip(3) + "AddressingType"), "Static");
    EXPECT_EQ(tree(ip(3) + "ExternalIPAddress"), "127.0.3.2");
    EXPECT_EQ(tree(ip(3) + "SubnetMask"), "255.255.255.0");
    EXPECT_EQ(tree(ip(3) + "DefaultGateway"), "127.0.3.1");
    // Both DNS addresses go into one parameter, the primary first, separated by a comma.
    EXPECT_EQ(tree(ip(3) + "DNSServers"), "127.0.3.53,127.0.4.53");
    EXPECT_EQ(tree(ip(3) + "X_KV_ServiceList"), "VOIP");
    EXPECT_EQ(path_of("4_VOIP_R_VID_47"), ip(3));

    s = service("dhcp", 1, 1, 0);
    s.stWanIpHostCfg = h;
    ASSERT_EQ(add(s, &rc), 4);
    // IP mode 0 still gives an IP connection, but with DHCP as its addressing type.
    EXPECT_EQ(tree(ip(4) + "AddressingType"), "DHCP");
    EXPECT_EQ(tree(ip(4) + "ExternalIPAddress"), "<none>");
    EXPECT_EQ(tree(ip(4) + "DNSServers"), "<none>");
}

TEST_F(WanSync, UndecidedServiceLeavesOnlyItsDeviceAndFails)
{
    int rc = 0;
    // The device is created before the connection kind is decided, so IP mode 3 fails with device
    // 3 already in place and its number returned.
    ASSERT_EQ(add(service("odd", 1, 1, 3), &rc), 3);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(access_instances(WCD), (std::vector<int>{1, 2, 3}));
    // The leftover device must be in both trees and on the device alike, or its removal could not
    // bring them back together.
    expect_in_step(WCD);
    EXPECT_EQ(access_instances(WCD + "3.WANIPConnection."), std::vector<int>{});
    EXPECT_EQ(access_instances(WCD + "3.WANPPPConnection."), std::vector<int>{});
    EXPECT_EQ(path_of("odd"), "<none>");
    // The caller removes the half-built device by its number.
    ASSERT_EQ(remove_wan_connection_device(3), 0);
    expect_in_step(WCD);
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2}));

    int n = -1;
    EXPECT_EQ(add_wan_service_objects(nullptr, &n), -1);
    // A null service still sets the number to 0, replacing the -1, so a caller does not keep an
    // old number that it might use for a removal.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(addTr069DataModelFromNotify(nullptr), -1);
}

TEST_F(WanSync, MixedServiceGivesARoutedAndABridgedPppConnection)
{
    MAS_WAN_SERVICE_INFO s = pppoe("5_MIX");
    // Mode 100 with type 1 and IP mode 2 is the mixed case, which needs two PPP connections; with
    // type 0 the same mode gives a single one.
    s.stWanCfg.ucConnectMode = 100;
    int rc = -1;
    ASSERT_EQ(add(s, &rc), 3);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(access_instances(WCD + "3.WANPPPConnection."), (std::vector<int>{1, 2}));
    expect_in_step(WCD + "3.WANPPPConnection.");
    EXPECT_EQ(tree(ppp(3, 1) + "ConnectionType"), "IP_Routed");
    EXPECT_EQ(tree(ppp(3, 1) + "Username"), "user-1");
    EXPECT_EQ(tree(ppp(3, 2) + "ConnectionType"), "PPPoE_Bridged");
    // The credentials go to the routed instance alone.
    EXPECT_EQ(tree(ppp(3, 2) + "Username"), "<none>");
    for (int k : {1, 2})
        EXPECT_EQ(tree(ppp(3, k) + "X_KV_ServiceList"), "INTERNET") << k;
    // The service has one name but two connections; the table leads to the first, routed one.
    EXPECT_EQ(path_of("5_MIX"), ppp(3));
}

TEST_F(WanSync, FailedSecondMixedInstanceTakesTheFirstBackEverywhere)
{
    U_ISP_MINOR_NAME = 101;
    // New devices copy the template: room for one PPP connection only.
    TrfObject *tmpl = ((TrfObject *)param_search(WCD.c_str()))->first_child;
    // The limit must be lowered before the add, because device 3 takes its limits from the
    // template when it is made. The first PPP instance then fits and the second is refused.
    for (TrfObject *c = tmpl->first_child; c; c = c->next)
        if (strcmp(c->name, "WANPPPConnection") == 0)
            c->max = 1;
    MAS_WAN_SERVICE_INFO s = pppoe("mix");
    s.stWanCfg.ucConnectMode = 100;
    int rc = 0;
    // The device itself stays with its number, as after an undecided service; what is taken back
    // is the connection.
    ASSERT_EQ(add(s, &rc), 3);
    EXPECT_EQ(rc, -1);
    const std::string table = WCD + "3.WANPPPConnection.";
    // Taking the first instance back has to reach the access tree, the value tree and the device,
    // or the next add would start from lists that disagree.
    EXPECT_EQ(access_instances(table), std::vector<int>{});
    EXPECT_EQ(mib_instances(table), std::vector<int>{});
    EXPECT_EQ(device_instances(table), "");
    // The entry counter has to return to 0 along with the instance.
    EXPECT_EQ(tree(WCD + "3.WANPPPConnectionNumberOfEntries"), "0");
    EXPECT_EQ(path_of("mix"), "<none>");
    EXPECT_EQ(queued_event_codes(), std::vector<std::string>{"X TQ-COM NAME CHANGE"});
}

TEST_F(WanSync, ModeWithoutWordsStillMakesTheObjects)
{
    int rc = -1;
    // Mode 6 has no service words in edition 0, yet the add succeeds and the connection is
    // registered under its name.
    ASSERT_EQ(add(service("ip6", 6, 1, 0), &rc), 3);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(access_instances(WCD + "3.WANIPConnection."), std::vector<int>{1});
    // For the IP connection the missing words leave these parameters uncreated.
    for (const char *absent : {"X_KV_ServiceList", "X_KV_LanInterface", "ConnectionType"})
        EXPECT_EQ(tree(ip(3) + absent), "<none>") << absent;
    EXPECT_EQ(path_of("ip6"), ip(3));

    ASSERT_EQ(add(service("ppp6", 6, 1, 2), &rc), 4);
    EXPECT_EQ(rc, 0);
    // The PPP connection differs: its service list exists but is empty, and its connection type is
    // written all the same.
    EXPECT_EQ(tree(ppp(4) + "X_KV_ServiceList"), "");
    EXPECT_EQ(tree(ppp(4) + "ConnectionType"), "IP_Routed");
}

TEST_F(WanSync, LinkConfigurationByVlanModeAndEdition)
{
    // VLAN mode 3 in edition 0 gives Mode "1" with the mark and the priority. VLAN mode 1 in
    // edition 4 gives Mode "2" and the VLANID as well. VLAN modes 0 and 2 write nothing beyond
    // Enable.
    const struct {
        int edition, vlanMode;
        const char *mode, *mark, *vlanid, *cos;
    } cases[] = {
        {0, 3, "1", "300", "<none>", "5"},
        {4, 1, "2", "300", "300", "5"},
        {0, 0, "<none>", "<none>", "<none>", "<none>"},
        {0, 2, "<none>", "<none>", "<none>", "<none>"},
        {3, 1, "<none>", "<none>", "<none>", "<none>"}, // edition 3 writes X_JN_ names only
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.edition) + " " + std::to_string(c.vlanMode));
        U_ISP_NAME = c.edition;
        MAS_WAN_SERVICE_INFO s = service("v", 1, 1, 0);
        s.stWanVlanCfg.ucVlanMode = (uint8_t)c.vlanMode;
        s.stWanVlanCfg.stCvlan.usVlanId = 300;
        s.stWanVlanCfg.stCvlan.ucCos = 5;
        int rc = -1;
        ASSERT_EQ(add(s, &rc), 3);
        EXPECT_EQ(tree(link(3) + "Enable"), "1");
        EXPECT_EQ(tree(link(3) + "Mode"), c.mode);
        EXPECT_EQ(tree(link(3) + "VLANIDMark"), c.mark);
        EXPECT_EQ(tree(link(3) + "VLANID"), c.vlanid);
        EXPECT_EQ(tree(link(3) + "802-1pMark"), c.cos);
        EXPECT_EQ(tree(link(3) + "X_JN_VLANEnabled"), "<none>"); // not in this model
        // Every pass expects device 3 and must not see the link values of the pass before.
        ASSERT_EQ(remove_wan_connection_device(3), 0);
        initWanName2InstancePathTable();
    }
    EXPECT_NE(journal().find("debug_locate 1 3 1 0"), std::string::npos);
}

TEST_F(WanSync, TwentyFirstServiceGetsItsObjectsButFails)
{
    // Fills the table with unrelated entries, so the registration of the name is the one step of
    // the add that has no room.
    for (int i = 1; i <= WAN_NAME_TABLE_SIZE; i++)
        ASSERT_EQ(newWanName2InstancePathEntry(("p" + std::to_string(i)).c_str(),
                                               ("w" + std::to_string(i)).c_str()),
                  0);
    int rc = 0;
    ASSERT_EQ(add(pppoe("21st"), &rc), 3);
    EXPECT_EQ(rc, -1);
    // A failed registration does not undo the objects: the connection and its values stay, and the
    // failure shows in the result and in the name that leads nowhere.
    EXPECT_EQ(tree(ppp(3) + "Username"), "user-1");
    EXPECT_EQ(path_of("21st"), "<none>");
}

TEST_F(WanSync, UnterminatedTextsStopAtTheirFieldsWidth)
{
    MAS_WAN_SERVICE_INFO s = pppoe("");
    // No terminator is left in any of the three texts, so a plain string copy would run on into
    // the neighbouring fields.
    memset(s.stWanCfg.aucName, 'n', sizeof s.stWanCfg.aucName); // runs into ucConnectMode
    memset(s.stWanPppoeCfg.aucUserName, 'u', sizeof s.stWanPppoeCfg.aucUserName);
    memset(s.stWanPppoeCfg.aucPasswd, 'p', sizeof s.stWanPppoeCfg.aucPasswd);
    int rc = -1;
    ASSERT_EQ(add(s, &rc), 3);
    EXPECT_EQ(rc, 0);
    // The lengths 32, 58 and 64 are where reading must stop. One character more in the name would
    // be the connect mode's byte, and the look-up by 64 letters would then fail.
    EXPECT_EQ(tree(ppp(3) + "Username"), std::string(32, 'u'));
    EXPECT_EQ(tree(ppp(3) + "Password"), std::string(58, 'p'));
    EXPECT_EQ(path_of(std::string(64, 'n')), ppp(3));
}

TEST_F(WanSync, PasswordReachesNeitherLogNorJournal)
{
    // The most talkative log settings are the hardest test: lines left out at a higher level could
    // hide a leaked password.
    def_level = LOG_DEBUG;
    log_out_mode = 1;
    strcpy_s(log_module, "all", sizeof log_module);
    U_ISP_MINOR_NAME = 101; // the dial file of the gateway library is written too
    // Makes the dial file call answer 5, so its failure message is logged and gets searched as
    // well.
    device_answers("setPPPDial2CfgFile", 5);
    MAS_WAN_SERVICE_INFO s = pppoe("1_INTERNET_R_VID_40");
    dumpWanService(&s);
    int rc = -1;
    ASSERT_EQ(add(s, &rc), 3);
    EXPECT_EQ(rc, 0); // the dial file's failure is only logged
    // Proves that the password did pass through the add, without which its absence from the log
    // would mean nothing.
    EXPECT_EQ(tree(ppp(3) + "Password"), SECRET);
    std::string log = read("/var/cpe.log");
    // The expected lines are looked for first: an empty log or journal would pass the secrecy
    // checks below without showing anything.
    EXPECT_NE(log.find("pstSrv->stWanPppoeCfg.aucUserName:user-1"), std::string::npos);
    EXPECT_NE(log.find(" set PPPOEInfo to cfgFile  result = 5"), std::string::npos);
    EXPECT_NE(journal().find("setPPPDial2CfgFile 1_INTERNET_R_VID_40 " + ppp(3) + " -> 5"),
              std::string::npos)
        << journal();
    EXPECT_EQ(log.find(SECRET), std::string::npos);
    EXPECT_EQ(journal().find(SECRET), std::string::npos);
}

TEST_F(WanSync, AddAndRemoveKeepTheDeviceAndBothTreesInStep)
{
    MAS_WAN_SERVICE_INFO s = pppoe("mix");
    s.stWanCfg.ucConnectMode = 100;
    int rc = -1;
    ASSERT_EQ(add(s, &rc), 3);
    ASSERT_EQ(add(service("ip", 1, 1, 1), &rc), 4);
    // The list includes the tables that must be empty, 3.WANIPConnection and 4.WANPPPConnection,
    // so a stray instance in one of the three places is caught too.
    for (const std::string &t : {WCD, WCD + "3.WANPPPConnection.", WCD + "3.WANIPConnection.",
                                 WCD + "4.WANIPConnection.", WCD + "4.WANPPPConnection."})
        expect_in_step(t);

    ASSERT_EQ(remove_wan_connection_device(3), 0);
    expect_in_step(WCD);
    // Removal does not renumber: device 4 keeps its number and 3 becomes a gap that the next add
    // fills.
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2, 4}));
    EXPECT_FALSE(in_tree(WCD + "3."));
    EXPECT_FALSE(exists("/sim/dev/" + ppp(3)));
    // A second removal of the same number is an error, unlike the deletion of an absent name from
    // the name table.
    EXPECT_EQ(remove_wan_connection_device(3), -1);

    // Number 3 again: a bridged service, with nothing left of the routed one.
    ASSERT_EQ(add(service("br", 3, 0, 0), &rc), 3);
    EXPECT_EQ(rc, 0);
    // Number 3 is reused, so a value node or device file that survived the removal would show the
    // old user's credentials under the new service.
    EXPECT_EQ(tree(ppp(3) + "Username"), "<none>");
    EXPECT_EQ(tree(ppp(3) + "Password"), "<none>");
    EXPECT_EQ(access_instances(WCD + "3.WANPPPConnection."), std::vector<int>{1});
    expect_in_step(WCD + "3.WANPPPConnection.");
}

TEST_F(WanSync, DeviceLibraryReadsAndWritesTheValueTreeForWanParameters)
{
    int rc = -1;
    ASSERT_EQ(add(pppoe("2_INTERNET_R_VID_41"), &rc), 3);
    char text[512] = "";
    LocateInfo loc = {{1, 3, 1, 0}};
    // The second argument chooses reading (0) or writing (1), and the last gives the buffer's
    // type: 's' for text, 'u' for a 32-bit unsigned number. loc names device 3, connection 1.
    ASSERT_EQ(call_dev_func("dev_WANPPP_Username", 0, text, &loc, 's'), 0);
    EXPECT_STREQ(text, "user-1");
    uint32_t idle = 0;
    ASSERT_EQ(call_dev_func("dev_WANPPP_IdleDisconnectTime", 0, &idle, &loc, 'u'), 0);
    EXPECT_EQ(idle, 300u);
    // A device write reaches the value tree; the device's own file wins.
    char user[] = "from-device";
    ASSERT_EQ(call_dev_func("dev_WANPPP_Username", 1, user, &loc, 's'), 0);
    EXPECT_EQ(tree(ppp(3) + "Username"), "from-device");
    // The write must land in both places, as a later read could otherwise return an older text
    // from one of them.
    EXPECT_EQ(read("/sim/dev/" + ppp(3) + "Username"), "from-device");
    // Factory values still answer for what the value tree leaves empty.
    LocateInfo two = {{1, 2, 1, 0}};
    // The node is changed in place, so the tree lock is held from the look-up until the value is
    // written.
    pthread_mutex_lock(&cpe_mib_tree_lock);
    strcpy(paramNode_get((ppp(2) + "Name").c_str())->value, "");
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    ASSERT_EQ(call_dev_func("dev_WANPPP_Name", 0, text, &two, 's'), 0);
    EXPECT_STREQ(text, "2_INTERNET_R_VID_41");
    // Counts come from the device's instance lists.
    pthread_mutex_lock(&cpe_mib_tree_lock);
    // A deliberately false count: the answer 1 below can then come only from the device's instance
    // list, which holds the single connection made above.
    strcpy(paramNode_get((WCD + "3.WANPPPConnectionNumberOfEntries").c_str())->value, "7");
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    uint32_t count = 0;
    ASSERT_EQ(call_dev_func("dev_WANConnectionDevice_WANPPPConnectionNumberOfEntries", 0, &count,
                            &loc, 'u'),
              0);
    EXPECT_EQ(count, 1u);
}
