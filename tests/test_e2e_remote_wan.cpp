// Remote WAN configuration end to end: the real agent on a sample-gateway
// root, a second process (the local test client) that adds, changes,
// deletes and lists WAN services with raw blocks 1100 to 1105, the device
// library's and the WAN manager's journal, and the ACS's view of the data
// model.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msg_agent.h"
#include "raw_block.h"
#include "remote_set_wan.h"
#include "wan_fixture.h"

using msg_test::field;
using msg_test::FORCE_INFORM;
using startup_test::count_of;
using startup_test::wait_until;
using wan_test::item;
using wan_test::name_of;
using wan_test::WCD;

namespace {

const int WEB = MAS_MODULE_WEB;
const int CLI = MAS_MODULE_CLI;

using wan_test::named;
using wan_test::remote_service;

RemoteWanServiceInfo ppp_service(int vlan, const std::string &user, const std::string &password)
{
    RemoteWanServiceInfo s = remote_service(1, 1, 2, vlan);
    MAS_WAN_PPPOE_CFG &ppp = s.stWanInfo.stWanPppoeCfg;
    strncpy(ppp.aucUserName, user.c_str(), sizeof ppp.aucUserName);
    snprintf(ppp.aucPasswd, sizeof ppp.aucPasswd, "%s", password.c_str());
    s.connectionTrigger = 1;
    s.idleDisconnectTime = 300;
    return s;
}

std::string bytes_of(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
    return out;
}

// The reply data's bytes as a record of type T (zero when short).
template <typename T> T record_of(const std::string &hex)
{
    T r;
    memset(&r, 0, sizeof r);
    std::string b = bytes_of(hex);
    memcpy(&r, b.data(), b.size() < sizeof r ? b.size() : sizeof r);
    return r;
}

PortMappingEntry mapping(int wcd, uint32_t port)
{
    PortMappingEntry e;
    memset(&e, 0, sizeof e);
    e.wanConnectionDevice = (uint32_t)wcd;
    e.wanConnection = 1;
    e.enable = 1;
    e.externalPort = port;
    e.internalPort = port;
    snprintf(e.protocol, sizeof e.protocol, "TCP");
    snprintf(e.internalClient, sizeof e.internalClient, "127.0.0.30");
    return e;
}

} // namespace

class E2eRemoteWan : public MsgAgent {
protected:
    E2eRemoteWan() { start_in_setup_ = false; }

    struct Reply {
        std::string rc, result, block, data;
    };
    Reply raw(int type, int block, const std::string &hex, size_t reply_bytes,
              const std::string &sender = "4") const
    {
        std::vector<std::string> args = {"--sender", sender, "--type", std::to_string(type),
                                         "--block", std::to_string(block), "--reply-bytes",
                                         std::to_string(reply_bytes)};
        if (!hex.empty())
            args.insert(args.end(), {"--bytes", hex});
        std::string out = ask(args);
        return {field(out, "rc"), field(out, "result"), field(out, "block"), field(out, "data")};
    }
    // An update request (block 1100); its result.
    std::string update(int module, int opt, const RemoteWanServiceInfo &svc,
                       const RemoteWanServiceInfo *old = nullptr) const
    {
        RemoteWanUpdateRequest req;
        memset(&req, 0, sizeof req);
        req.ucModuleId = (uint8_t)module;
        req.optFlag = (int8_t)opt;
        req.stNewService = svc;
        if (old)
            req.stOldService = *old;
        Reply r = raw(MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_UPDATE_WANSERVICE,
                      wan_test::hex(&req, sizeof req), 0);
        EXPECT_EQ(r.rc, "0");
        return r.result;
    }
    std::string add(const RemoteWanServiceInfo &svc) const { return update(WEB, REMOTE_WAN_ADD, svc); }
    std::string remove(const RemoteWanServiceInfo &svc) const
    {
        return update(WEB, REMOTE_WAN_DELETE, svc);
    }
    std::string modify(const RemoteWanServiceInfo &from, const RemoteWanServiceInfo &to) const
    {
        return update(WEB, REMOTE_WAN_MODIFY, to, &from);
    }
    RemoteWanServiceList listing(int block = RAW_BLOCK_GET_ALL_WANSERVICE_FROM_MIB,
                                 const std::string &sender = "4") const
    {
        Reply r = raw(MSG_TYPE_GET_RAW_BLOCK, block, "", sizeof(RemoteWanServiceList), sender);
        EXPECT_EQ(r.result, "0");
        EXPECT_EQ(r.block, std::to_string(block));
        return record_of<RemoteWanServiceList>(r.data);
    }
    // Block 1104 of the 256-byte name text.
    RemoteWanIndexReply index_reply(const std::string &name_bytes) const
    {
        char name[REMOTE_WAN_INDEX_NAME_SIZE] = "";
        memcpy(name, name_bytes.data(), std::min(name_bytes.size(), sizeof name));
        Reply r = raw(MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_GET_WAN_INDEX_BY_NAME,
                      wan_test::hex(name, sizeof name), sizeof(RemoteWanIndexReply));
        EXPECT_EQ(r.result, "0");
        EXPECT_EQ(r.block, "1104");
        return record_of<RemoteWanIndexReply>(r.data);
    }
    // The connection device of the WAN name (0: not in the name table).
    int wcd_of(const std::string &name) const { return index_reply(name).index; }
    // The per-entry result or value of reading path by name.
    std::string read_param(const std::string &path) const
    {
        std::vector<std::string> v = msg_test::values(ask({"--type", "0", "--command", "24", path}));
        return v.empty() ? "<none>" : v[0];
    }
    bool in_access_tree(int wcd) const
    {
        return read_param(WCD + std::to_string(wcd) + ".WANIPConnectionNumberOfEntries") != "1007";
    }
    size_t device_adds() const { return count_of(journal(), "dev_obj_WANConnectionDevice add "); }
    // The instance numbers of WANConnectionDevice in the saved value tree
    // (stop the agent first).
    std::string saved_wcds() const
    {
        std::string code =
            "import sys, xml.etree.ElementTree as E\n"
            "t = E.parse(sys.argv[1]).getroot()\n"
            "w = t.find(\".//obj[@name='WANDevice']/instance[@id='1']/obj[@name='WANConnectionDevice']\")\n"
            "print(' '.join(i.get('id') for i in w.findall('instance')))\n";
        run_in_child([&] {
            execl(CPE_PYTHON, CPE_PYTHON_ARGV, "-c", code.c_str(), path(startup_test::MIB).c_str(),
                  nullptr);
            return 127;
        }, path("/wcds.out"));
        std::string text = read("/wcds.out");
        return text.empty() ? text : text.substr(0, text.size() - 1);
    }
    // The value of name in the last GetParameterValuesResponse.
    std::string acs_value(const std::string &name) const
    {
        return acs_eval("([p['value'] for m in R if m.get('method') == "
                        "'GetParameterValuesResponse' for p in m['params'] if p['name'] == '" +
                        name + "'] or ['<none>'])[-1]");
    }
    // What the agent printed and logged, and the journal.
    std::string everything() const { return read("/out") + read(msg_test::LOG) + journal(); }
};

// A routed TR069_INTERNET service of address mode DHCP on VLAN 46 is named
// TR069_INTERNET_R_VID_46 and gets a WANConnectionDevice with an IP
// connection: the ACS reads its values, the listing of block 1105 and the
// index request return it; the extra settings and Enable reach the device.
TEST_F(E2eRemoteWan, AnAddedServiceHasItsObjectsValuesAndListing)
{
    scale_ = "5";
    // The listing goes to the forced Inform's session, whatever sessions
    // the start had.
    write("/remote.acs", "session " + std::string(startup_test::CONNECTION_REQUEST) +
                             "\nGetParameterValues " + WCD + "\n");
    start({"--script", path("/remote.acs")});
    RemoteWanServiceInfo svc = remote_service(2, 1, 0, 46);
    svc.ipMode = 3;
    ASSERT_EQ(add(svc), "0") << read(msg_test::LOG);
    const std::string name = "TR069_INTERNET_R_VID_46";
    int n = wcd_of(name);
    ASSERT_GT(n, 0);
    const std::string conn = WCD + std::to_string(n) + ".WANIPConnection.1.";
    EXPECT_EQ(count_of(journal(), "dev_obj_WANConnectionDevice add " + WCD + std::to_string(n)), 1u);
    EXPECT_EQ(count_of(journal(), "dev_WANIPConnection_Enable set " + conn + "Enable 1 -> 0"), 1u);
    EXPECT_EQ(count_of(journal(), "dev_WANIPConnection_X_IPMode set " + conn + "X_KV_IPMode 3 -> 0"),
              1u)
        << journal();

    RemoteWanServiceList list = listing();
    const RemoteWanServiceInfo *it = item(list, name);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->stWanInfo.stWanCfg.ucConnectMode, 2);
    EXPECT_EQ(it->stWanInfo.stWanCfg.ucConnectType, 1);
    EXPECT_EQ(it->stWanInfo.stWanCfg.ucGetIpMode, 0);
    EXPECT_EQ(it->stWanInfo.ucWanEnable, 1);
    EXPECT_EQ(it->stWanInfo.stWanVlanCfg.stCvlan.usVlanId, 46);
    EXPECT_EQ(it->ipMode, 3u);
    // Sender 4's block 1102 lists the data model too.
    EXPECT_NE(item(listing(RAW_BLOCK_GET_ALL_WANSERVICE), name), nullptr);

    ask(FORCE_INFORM);
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out");
    EXPECT_EQ(acs_value(conn + "X_KV_ServiceList"), "TR069,INTERNET");
    EXPECT_EQ(acs_value(conn + "ConnectionType"), "IP_Routed");
    EXPECT_EQ(acs_value(conn + "AddressingType"), "DHCP");
    EXPECT_EQ(acs_value(conn + "Enable"), "1");
    EXPECT_EQ(acs_value(WCD + std::to_string(n) + ".X_KV_WANGponLinkConfig.VLANIDMark"), "46");
}

// Refused requests change nothing: a mode without a name word, a request
// flag outside 0 to 3, a delete of WAN index 1, a name without its
// terminator, a second service of a name in use. A command-line request
// other than an add or a delete is answered 0 without a call; an index
// request for an unknown name echoes it, also when it fills its 256 bytes.
TEST_F(E2eRemoteWan, RefusedRequestsChangeNothing)
{
    start();
    ASSERT_EQ(add(remote_service(1, 1, 0, 42)), "0");
    RemoteWanServiceInfo unterminated = remote_service(1, 1, 0, 42);
    memset(unterminated.stWanInfo.stWanCfg.aucName, 'I', MAS_WAN_NAME_SIZE);
    RemoteWanServiceInfo index1 = named(remote_service(1, 1, 0, 42), "INTERNET_R_VID_42");
    index1.stWanInfo.stWanCfg.ucWanIndex = 1;
    size_t adds = device_adds();
    RemoteWanServiceList before = listing();
    struct Case {
        const char *what;
        int module, opt;
        RemoteWanServiceInfo svc;
        const char *result;
    } cases[] = {
        {"mode 6", WEB, REMOTE_WAN_ADD, remote_service(6, 1, 0, 43), "-1"},
        {"connect type 2", WEB, REMOTE_WAN_ADD, remote_service(1, 2, 0, 43), "-1"},
        {"name in use", WEB, REMOTE_WAN_ADD, remote_service(1, 1, 0, 42), "-1"},
        {"flag 4", WEB, 4, remote_service(1, 1, 0, 43), "-1"},
        {"flag -1", WEB, -1, remote_service(1, 1, 0, 43), "-1"},
        {"index 1", WEB, REMOTE_WAN_DELETE, index1, "-1"},
        {"unterminated name", WEB, REMOTE_WAN_DELETE, unterminated, "-1"},
        {"unknown name", WEB, REMOTE_WAN_DELETE, named(remote_service(1, 1, 0, 44), "INTERNET_R_VID_44"), "-1"},
        {"cli modify", CLI, REMOTE_WAN_MODIFY, named(remote_service(1, 1, 0, 42), "INTERNET_R_VID_42"), "0"},
        {"cli flag 4", CLI, 4, named(remote_service(1, 1, 0, 42), "INTERNET_R_VID_42"), "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(update(c.module, c.opt, c.svc), c.result) << c.what;
    EXPECT_EQ(device_adds(), adds);
    EXPECT_EQ(count_of(journal(), "dev_obj_WANConnectionDevice del"), 0u);
    EXPECT_EQ(count_of(journal(), "MAS_"), count_of(journal(), "MAS_Init"));
    RemoteWanServiceList after = listing();
    EXPECT_EQ(wan_test::hex(&after, sizeof after), wan_test::hex(&before, sizeof before));

    RemoteWanIndexReply r = index_reply("NO_SUCH_WAN");
    EXPECT_EQ(r.index, 0);
    EXPECT_STREQ(r.name, "NO_SUCH_WAN");
    r = index_reply(std::string(REMOTE_WAN_INDEX_NAME_SIZE, 'N'));
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(std::string(r.name, strnlen(r.name, sizeof r.name)),
              std::string(REMOTE_WAN_INDEX_NAME_SIZE - 1, 'N'));
}

// A PPP service whose user name fills its 32 bytes and runs on into the
// password field: the user name is its 32 characters, and the password is
// in no output, log or journal.
TEST_F(E2eRemoteWan, AFullUserNameStopsAtItsFieldAndThePasswordStaysHidden)
{
    start();
    const std::string user(32, 'u');
    RemoteWanServiceInfo svc = ppp_service(45, user + "X", "");
    memcpy(svc.stWanInfo.stWanPppoeCfg.aucPasswd, "Xsecret-pw", 11); // the 33rd character, then more
    ASSERT_EQ(add(svc), "0") << read(msg_test::LOG);
    int n = wcd_of("INTERNET_R_VID_45");
    ASSERT_GT(n, 0);
    const std::string conn = WCD + std::to_string(n) + ".WANPPPConnection.1.";
    EXPECT_EQ(read_param(conn + "Username"), user);
    RemoteWanServiceList list = listing();
    const RemoteWanServiceInfo *it = item(list, "INTERNET_R_VID_45");
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(std::string(it->stWanInfo.stWanPppoeCfg.aucUserName, 32), user);
    EXPECT_EQ(it->stWanInfo.stWanPppoeCfg.aucPasswd[0], '\0');
    EXPECT_EQ(it->connectionTrigger, 1u);
    EXPECT_EQ(it->idleDisconnectTime, 300u);
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(everything().find("secret-pw"), std::string::npos);
}

// An add whose Enable write fails removes the service's connection device
// from the device, the access tree and the value tree, and its name.
TEST_F(E2eRemoteWan, AnAddWhoseEnableWriteFailsLeavesNoDevice)
{
    start();
    write("/sim/devret/dev_WANIPConnection_Enable", "-7");
    size_t adds = device_adds();
    EXPECT_NE(add(remote_service(1, 1, 0, 47)), "0");
    ASSERT_EQ(device_adds(), adds + 1);
    std::string line = journal().substr(journal().rfind("dev_obj_WANConnectionDevice add " + WCD));
    int n = atoi(line.substr(line.find(WCD) + WCD.size()).c_str());
    ASSERT_GT(n, 0) << line;
    EXPECT_EQ(count_of(journal(), "dev_obj_WANConnectionDevice del " + WCD + std::to_string(n) +
                                      ". -> 0"),
              1u)
        << journal();
    EXPECT_FALSE(in_access_tree(n));
    EXPECT_EQ(wcd_of("INTERNET_R_VID_47"), 0);
    EXPECT_EQ(item(listing(), "INTERNET_R_VID_47"), nullptr);
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ((" " + saved_wcds() + " ").find(" " + std::to_string(n) + " "), std::string::npos)
        << saved_wcds();
}

// A modify that keeps the name re-applies the WAN's port mappings, one that
// changes it (another VLAN) drops the old name's; one whose new service
// cannot be made (its Enable write fails) brings the old service back. A
// bridged IPTV service keeps its multicast VLAN across a modify.
TEST_F(E2eRemoteWan, ModifyRecreatesTheServiceAndRestoresTheOldOneOnFailure)
{
    start();
    RemoteWanServiceInfo v51 = ppp_service(51, "user51", "pw51");
    ASSERT_EQ(add(v51), "0");
    v51 = named(v51, "INTERNET_R_VID_51");
    RemoteWanServiceInfo v51b = v51;
    v51b.stWanInfo.stWanCfg.ucNatEnable = 1;
    EXPECT_EQ(modify(v51, v51b), "0");
    EXPECT_EQ(count_of(journal(), "sync_all_portmapping_by_wanname INTERNET_R_VID_51 -> 0"), 1u);
    EXPECT_GT(wcd_of("INTERNET_R_VID_51"), 0);

    RemoteWanServiceInfo v52 = ppp_service(52, "user52", "pw52");
    EXPECT_EQ(modify(v51b, v52), "0");
    EXPECT_EQ(count_of(journal(), "del_all_portmapping_by_wanname INTERNET_R_VID_51 -> 0"), 1u);
    EXPECT_EQ(wcd_of("INTERNET_R_VID_51"), 0);
    int n52 = wcd_of("INTERNET_R_VID_52");
    EXPECT_GT(n52, 0);

    write("/sim/devret/dev_WANIPConnection_Enable", "-7");
    v52 = named(v52, "INTERNET_R_VID_52");
    EXPECT_NE(modify(v52, remote_service(1, 1, 0, 53)), "0");
    unlink(path("/sim/devret/dev_WANIPConnection_Enable").c_str());
    EXPECT_EQ(wcd_of("INTERNET_R_VID_53"), 0);
    int back = wcd_of("INTERNET_R_VID_52");
    ASSERT_GT(back, 0);
    RemoteWanServiceList list = listing();
    const RemoteWanServiceInfo *it = item(list, "INTERNET_R_VID_52");
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->stWanInfo.stWanCfg.ucGetIpMode, 2);
    EXPECT_EQ(read_param(WCD + std::to_string(back) + ".WANPPPConnection.1.Username"), "user52");
    EXPECT_EQ(count_of(journal(), "_portmapping_by_wanname INTERNET_R_VID_5"), 2u);

    RemoteWanServiceInfo iptv = remote_service(10, 0, 0, 60);
    iptv.multicastVlan = 300;
    ASSERT_EQ(add(iptv), "0");
    iptv = named(iptv, "IPTV_B_VID_60");
    RemoteWanServiceInfo iptv2 = iptv;
    iptv2.multicastVlan = 0;
    EXPECT_EQ(modify(iptv, iptv2), "0");
    int n = wcd_of("IPTV_B_VID_60");
    ASSERT_GT(n, 0);
    std::string vlan_set = "dev_WANPPP_MulticastVlan set " + WCD + std::to_string(n) +
                           ".WANPPPConnection.1.X_KV_MulticastVlan ";
    std::string j = journal();
    EXPECT_EQ(j.substr(j.rfind(vlan_set) + vlan_set.size(), 3), "300") << j;
}

// Deleting a PPP service asks the device to delete its three port mappings,
// then removes its connection device and its name; the management WAN (as
// the data model shows it) is neither deleted nor modified.
TEST_F(E2eRemoteWan, DeleteRemovesPortMappingsAndSparesTheManagementWan)
{
    start();
    RemoteWanServiceInfo ppp = ppp_service(61, "user61", "pw61");
    ASSERT_EQ(add(ppp), "0");
    int n = wcd_of("INTERNET_R_VID_61");
    ASSERT_GT(n, 0);
    for (int i = 0; i < 3; i++) {
        PortMappingSetBlock b = {i, mapping(n, 8000 + i)};
        ASSERT_EQ(raw(MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_SET_PORTMAPPING, wan_test::hex(&b, sizeof b), 0)
                      .result,
                  "0")
            << journal();
    }
    EXPECT_EQ(remove(named(ppp, "INTERNET_R_VID_61")), "0");
    const std::string table = WCD + std::to_string(n) + ".WANPPPConnection.1.PortMapping.";
    for (int k = 1; k <= 3; k++)
        EXPECT_EQ(count_of(journal(), "dev_obj_pppconnportmapping del " + table + std::to_string(k) +
                                          ". -> 0"),
                  1u)
            << journal();
    EXPECT_EQ(count_of(journal(), "dev_obj_WANConnectionDevice del " + WCD + std::to_string(n) +
                                      ". -> 0"),
              1u);
    EXPECT_FALSE(in_access_tree(n));
    EXPECT_EQ(wcd_of("INTERNET_R_VID_61"), 0);

    // The new TR069 service becomes the management connection once the
    // devices before it carry none.
    RemoteWanServiceInfo mgmt = remote_service(2, 1, 0, 46);
    ASSERT_EQ(add(mgmt), "0");
    int m = wcd_of("TR069_INTERNET_R_VID_46");
    ASSERT_GT(m, 0);
    for (int k = 1; k < m; k++)
        for (const char *conn : {"WANIPConnection", "WANPPPConnection"})
            write("/sim/dev/" + WCD + std::to_string(k) + "." + conn + ".1.Enable", "0");
    mgmt = named(mgmt, "TR069_INTERNET_R_VID_46");
    size_t deletes = count_of(journal(), "dev_obj_WANConnectionDevice del");
    EXPECT_EQ(remove(mgmt), "-1");
    EXPECT_EQ(modify(mgmt, remote_service(1, 1, 0, 62)), "-1");
    EXPECT_EQ(count_of(journal(), "dev_obj_WANConnectionDevice del"), deletes);
    EXPECT_EQ(wcd_of("TR069_INTERNET_R_VID_46"), m);
    EXPECT_EQ(wcd_of("INTERNET_R_VID_62"), 0);
    EXPECT_TRUE(in_access_tree(m));
}

// Command-line requests (module 3) go to the WAN manager as they are: the
// add and the delete change its list, its refusal is the answer, and the
// data model is not touched.
TEST_F(E2eRemoteWan, CommandLineRequestsGoToTheWanManager)
{
    start();
    wan_test::write_list(root_, {wan_test::service("1_TR069_INTERNET_R_VID_", 2, 1, 1)});
    size_t adds = device_adds();
    RemoteWanServiceInfo cli = named(remote_service(1, 1, 2, 70), "CLI_WAN_70");
    EXPECT_EQ(update(CLI, REMOTE_WAN_ADD, cli), "0");
    EXPECT_EQ(count_of(journal(), "MAS_CreateSingleWanServiceApi 4 CLI_WAN_70 -> 0"), 1u) << journal();
    MasWanServiceList list = wan_test::read_list(root_);
    ASSERT_EQ(list.ucCount, 2);
    EXPECT_EQ(std::string(list.astService[1].stWanCfg.aucName), "CLI_WAN_70");

    write("/sim/devret/MAS_DelSingleWanServiceApi", "-9");
    EXPECT_EQ(update(CLI, REMOTE_WAN_DELETE, cli), "-9");
    EXPECT_EQ(wan_test::read_list(root_).ucCount, 2);
    unlink(path("/sim/devret/MAS_DelSingleWanServiceApi").c_str());
    EXPECT_EQ(update(CLI, REMOTE_WAN_DELETE, cli), "0");
    EXPECT_EQ(wan_test::read_list(root_).ucCount, 1);
    EXPECT_EQ(device_adds(), adds);
    EXPECT_EQ(wcd_of("CLI_WAN_70"), 0);
}

// Block 1102 from sender 2 returns the WAN manager's records byte for byte
// (the password too: the record is the caller's), each in an item whose
// extra fields are zero; a list the manager cannot give is answered -1.
TEST_F(E2eRemoteWan, TheMiddlewareListingReturnsItsRecordsWhole)
{
    start();
    MAS_WAN_SERVICE_INFO a = wan_test::service("1_TR069_INTERNET_R_VID_", 2, 1, 1);
    a.stWanIpHostCfg.uiIpAddress = wan_test::address(127, 0, 0, 1);
    MAS_WAN_SERVICE_INFO b = wan_test::service("2_INTERNET_R_VID_41", 1, 1, 2);
    snprintf(b.stWanPppoeCfg.aucPasswd, sizeof b.stWanPppoeCfg.aucPasswd, "mw-pass");
    b.aucReserved6[7] = 0x5a; // a byte only the WAN manager knows
    wan_test::write_list(root_, {a, b});
    RemoteWanServiceList expected;
    memset(&expected, 0, sizeof expected);
    expected.ucCount = 2;
    expected.astService[0].stWanInfo = a;
    expected.astService[1].stWanInfo = b;
    RemoteWanServiceList got = listing(RAW_BLOCK_GET_ALL_WANSERVICE, "2");
    EXPECT_EQ(wan_test::hex(&got, sizeof got), wan_test::hex(&expected, sizeof expected));

    wan_test::write_list(root_, {a}, 9);
    Reply r = raw(MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_GET_ALL_WANSERVICE, "", 4, "2");
    EXPECT_EQ(r.result, "-1");
    EXPECT_EQ(r.block, "0");
}
