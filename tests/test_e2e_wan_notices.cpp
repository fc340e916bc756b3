// WAN notices end to end: the real agent on a sample-gateway root whose WAN
// manager holds its services in the exact-layout sim/wan_list, the test ACS
// listing and reading the WAN objects after each forced Inform, and the
// value tree the agent saved. The start-up rebuild, the rebuild notice from
// the web interface, the standard-OMCI update of the management WAN, the
// multicast-VLAN and IPv6 notices and bad records.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msg_agent.h"
#include "raw_block.h"
#include "wan_fixture.h"
#include "wan_update_for_china.h"

using msg_test::field;
using msg_test::FORCE_INFORM;
using startup_test::count_of;
using startup_test::lines_of;
using startup_test::wait_until;
using wan_test::WCD;
using wan_test::address;

namespace {

// Agents that must finish a session within the forced Inform's wait.
const char SESSION_SCALE[] = "5";

// Every instance path (with its dot) and every parameter (path=value)
// under WANDevice.1 in a saved value tree.
const char SAVED_TREE_PY[] = R"PY(
import sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], 'rb').read().decode('gb2312')
top = ET.fromstring(text[text.index('?>') + 2:])
def walk(node, path):
    for c in node:
        if c.tag == 'param':
            print('%s%s=%s' % (path, c.get('name'), c.text or ''))
        elif c.tag == 'obj':
            walk(c, path + c.get('name') + '.')
        elif c.tag == 'instance':
            print(path + c.get('id') + '.')
            walk(c, path + c.get('id') + '.')
wan = next(o for o in top if o.get('name') == 'WANDevice')
walk(wan, 'InternetGatewayDevice.WANDevice.')
)PY";

MAS_WAN_SERVICE_INFO with_vlan(MAS_WAN_SERVICE_INFO s, int mode, int vlan, int cos)
{
    s.stWanVlanCfg.ucVlanMode = (uint8_t)mode;
    s.stWanVlanCfg.stCvlan.usVlanId = (uint16_t)vlan;
    s.stWanVlanCfg.stCvlan.ucCos = (uint8_t)cos;
    return s;
}

// A routed PPPoE service with its credentials.
MAS_WAN_SERVICE_INFO pppoe(const std::string &name, int mode, const std::string &user)
{
    MAS_WAN_SERVICE_INFO s = wan_test::service(name, mode, 1, 2);
    s.stWanCfg.ucNatEnable = 1;
    snprintf(s.stWanPppoeCfg.aucUserName, sizeof s.stWanPppoeCfg.aucUserName, "%s", user.c_str());
    snprintf(s.stWanPppoeCfg.aucPasswd, sizeof s.stWanPppoeCfg.aucPasswd, "pw-%s", user.c_str());
    s.stWanPppoeCfg.ucAuthType = 1;       // CHAP
    s.stWanPppoeCfg.ucConnectTrigger = 1; // always on
    s.stWanPppoeCfg.usIdleTime[0] = 0x01; // 300 s
    s.stWanPppoeCfg.usIdleTime[1] = 0x2c;
    s.stWanPortBind.ucFeBind = 0x03;
    return with_vlan(s, 1, 41, 0);
}

// A routed IPoE service with a static address and two DNS servers.
MAS_WAN_SERVICE_INFO ipoe(const std::string &name, int mode, uint32_t ip)
{
    MAS_WAN_SERVICE_INFO s = wan_test::service(name, mode, 1, 1);
    s.stWanIpHostCfg.uiIpAddress = ip;
    s.stWanIpHostCfg.uiNetMask = address(255, 0, 0, 0);
    s.stWanIpHostCfg.uiGateway = address(127, 0, 0, 254);
    s.stWanIpHostCfg.uiPrimaryDns = address(127, 0, 0, 53);
    s.stWanIpHostCfg.uiSecondaryDns = address(127, 0, 0, 54);
    return with_vlan(s, 1, 46, 6);
}

const MAS_WAN_SERVICE_INFO INTERNET = pppoe("1_INTERNET_R_VID_41", 1, "subscriber@isp");
const MAS_WAN_SERVICE_INFO IPTV = with_vlan(wan_test::service("2_OTHER_B_VID_43", 3, 0, 0), 1, 43, 4);
const MAS_WAN_SERVICE_INFO MANAGEMENT = ipoe("3_TR069_R_VID_46", 0, address(127, 0, 0, 1));
const MAS_WAN_SERVICE_INFO VOICE = ipoe("4_VOIP_R_VID_47", 4, address(127, 0, 0, 77));

WanServiceChangeNotice change_notice(int module, int opt, const MAS_WAN_SERVICE_INFO *oldSvc,
                                     const MAS_WAN_SERVICE_INFO *newSvc)
{
    WanServiceChangeNotice n;
    memset(&n, 0, sizeof n);
    n.ucModuleId = (uint8_t)module;
    n.optFlag = (int8_t)opt;
    if (oldSvc)
        n.stOldWanService = *oldSvc;
    if (newSvc)
        n.stNewWanService = *newSvc;
    return n;
}

} // namespace

class E2eWanNotices : public MsgAgent {
protected:
    void SetUp() override
    {
        start_in_setup_ = false;
        scale_ = SESSION_SCALE;
        MsgAgent::SetUp();
    }
    // The WAN manager's services; the management service answers for lo.
    void services(const std::vector<MAS_WAN_SERVICE_INFO> &list, int count = -1) const
    {
        wan_test::write_list(root_, list, count);
        write("/sim/wan_ifnames", std::string(MANAGEMENT.stWanCfg.aucName) + " lo\n");
    }
    // Starts the ACS, which lists and reads the WAN objects in each of
    // sessions sessions (the boot one and those of forced Informs), and the
    // agent; waits for the boot session's end.
    void start_listing(int sessions)
    {
        std::string script;
        for (int s = 0; s < sessions; s++)
            script += (s ? "session " + std::string(startup_test::CONNECTION_REQUEST) + "\n" : "") +
                      "GetParameterNames " + WCD +
                      " false\nGetParameterValues " + WCD + "\n";
        write("/wan.acs", script);
        start_acs({"--script", path("/wan.acs")});
        agent_ = start_child_program({path("/start")}, path("/out"), {{"CPE_TIME_SCALE", scale_}});
        ASSERT_TRUE(wait_until([&] { return ready_count() == 1; })) << read("/out");
        ASSERT_TRUE(wait_until([&] { return sessions_ended() >= 1; }, 40000)) << read("/acs.out");
    }
    // A raw-block notice of block with the record; waits until it was handled.
    template <typename T> void notice(int block, const T &record)
    {
        size_t before = handled();
        std::string out = ask({"--notice", "--type", "7", "--block", std::to_string(block),
                               "--bytes", wan_test::hex(&record, sizeof record)});
        ASSERT_EQ(field(out, "rc"), "0") << out;
        ASSERT_TRUE(wait_until([&] { return handled() == before + 1; })) << read(msg_test::LOG);
    }
    void rebuild_notice(int module = MAS_MODULE_WEB)
    {
        notice(RAW_BLOCK_WANSERVICE_CHANGE_PRIVATE_OMCI, change_notice(module, 1, nullptr, nullptr));
    }
    // A forced Inform and the session it starts, to its end: the session
    // whose Inform carries the forced Inform's event, which the ACS gives
    // the next listing.
    void next_session()
    {
        size_t before = informs_with(startup_test::CONNECTION_REQUEST);
        ask(FORCE_INFORM);
        ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, before, 30000)) << read("/acs.out");
    }
    // The CPE's answer to the scripted RPC acs-n, as expr over m.
    std::string answer(int n, const std::string &expr) const
    {
        return acs_eval("next((" + expr + " for m in R if m.get('dir') == 'cpe->acs' and "
                        "m.get('id') == 'acs-" + std::to_string(n) + "'), '<no answer>')");
    }
    // The object instances that the GetParameterNames of session s listed.
    std::set<std::string> listed_instances(int s) const
    {
        std::set<std::string> out;
        for (const std::string &n : lines_of(answer(2 * s - 1, "'\\n'.join(p['name'] for p in "
                                                               "m.get('params') or [])")))
            if (n.size() > 1 && n.back() == '.' && isdigit((unsigned char)n[n.size() - 2]))
                out.insert(n);
        return out;
    }
    // The values that the GetParameterValues of session s read.
    std::map<std::string, std::string> read_values(int s) const
    {
        std::map<std::string, std::string> out;
        for (const std::string &l : lines_of(answer(2 * s, "'\\n'.join(p['name'] + '=' + "
                                                           "(p.get('value') or '') for p in "
                                                           "m.get('params') or [])")))
            out[l.substr(0, l.find('='))] = l.substr(l.find('=') + 1);
        return out;
    }
    // The saved value tree's WAN part: its instances and its values.
    void saved(std::set<std::string> &instances, std::map<std::string, std::string> &values) const
    {
        run_command({CPE_PYTHON_ARGV, "-c", SAVED_TREE_PY, path(startup_test::MIB)}, path("/py.out"));
        for (const std::string &l : lines_of(read("/py.out"))) {
            size_t eq = l.find('=');
            if (eq == std::string::npos)
                instances.insert(l);
            else
                values[l.substr(0, eq)] = l.substr(eq + 1);
        }
    }
    std::set<std::string> saved_wcd_instances() const
    {
        std::set<std::string> all, out;
        std::map<std::string, std::string> values;
        saved(all, values);
        for (const std::string &i : all)
            if (i.rfind(WCD, 0) == 0)
                out.insert(i);
        return out;
    }
    // Session s listed the same WANConnectionDevice instances as the value
    // tree holds, which the last notice saved.
    void expect_trees_in_step(int s) const
    {
        EXPECT_EQ(listed_instances(s), saved_wcd_instances()) << read(startup_test::MIB);
    }
    ino_t mib_inode() const
    {
        struct stat st;
        return stat(path(startup_test::MIB).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Waits until neither the journal nor "cpe_mib.xml" has changed for a
    // quiet second (stretched by the slowdown), so that a save already
    // begun lands before the next look: the save thread (first 30 scaled
    // seconds after the start, then every 5 s) may have found the start-up
    // rebuild unsaved just before a notice saved it, and its check of the
    // device's tables and its file go on after that notice is done.
    void wait_saves_settled() const
    {
        size_t journalled = 0;
        ino_t inode = 0;
        auto still_since = std::chrono::steady_clock::now();
        auto quiet = std::chrono::milliseconds(startup_test::slow_ms(1000));
        ASSERT_TRUE(wait_until([&] {
            auto now = std::chrono::steady_clock::now();
            if (journal().size() != journalled || mib_inode() != inode) {
                journalled = journal().size();
                inode = mib_inode();
                still_since = now;
            }
            return now - still_since >= quiet;
        }));
    }
};

// Three services at start-up: each gets its WANConnectionDevice with its
// connection and values (the PPPoE credentials as the ACS may see them,
// the static address and DNS servers, the link's VLAN); the management
// connection is found in the rebuilt model and its address goes with the
// Inform.
TEST_F(E2eWanNotices, StartUpBuildsTheListedServices)
{
    services({INTERNET, IPTV, MANAGEMENT});
    write("/sim/wan_param_path", WCD + "3.WANIPConnection.1.ExternalIPAddress");
    start_listing(1);
    std::set<std::string> expected = {WCD + "1.", WCD + "1.WANPPPConnection.1.", WCD + "2.",
                                      WCD + "2.WANPPPConnection.1.", WCD + "3.",
                                      WCD + "3.WANIPConnection.1."};
    EXPECT_EQ(listed_instances(1), expected);
    std::map<std::string, std::string> v = read_values(1);
    const std::string ppp = WCD + "1.WANPPPConnection.1.", bridge = WCD + "2.WANPPPConnection.1.",
                      mgmt = WCD + "3.WANIPConnection.1.";
    struct Case {
        std::string name, value;
    } cases[] = {
        {ppp + "ConnectionType", "IP_Routed"},
        {ppp + "Username", "subscriber@isp"},
        {ppp + "Password", ""}, // write-only
        {ppp + "PPPAuthenticationProtocol", "CHAP"},
        {ppp + "IdleDisconnectTime", "300"},
        {ppp + "ConnectionTrigger", "AlwaysOn"},
        {ppp + "X_KV_ServiceList", "INTERNET"},
        {ppp + "NATEnabled", "1"},
        {WCD + "1.X_KV_WANGponLinkConfig.VLANIDMark", "41"},
        {WCD + "1.X_KV_WANGponLinkConfig.Mode", "2"},
        {bridge + "ConnectionType", "PPPoE_Bridged"},
        {bridge + "X_KV_ServiceList", "OTHER"},
        {WCD + "2.X_KV_WANGponLinkConfig.VLANIDMark", "43"},
        {mgmt + "AddressingType", "Static"},
        {mgmt + "ExternalIPAddress", "127.0.0.1"},
        {mgmt + "SubnetMask", "255.0.0.0"},
        {mgmt + "DefaultGateway", "127.0.0.254"},
        {mgmt + "DNSServers", "127.0.0.53,127.0.0.54"},
        {mgmt + "X_KV_ServiceList", "TR069"},
        {WCD + "3.X_KV_WANGponLinkConfig.VLANIDMark", "46"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(v.count(c.name) ? v[c.name] : "<missing>", c.value) << c.name;
    EXPECT_TRUE(reported("1 BOOT", mgmt + "ExternalIPAddress"));
    EXPECT_TRUE(reported("1 BOOT", mgmt + "MACAddress"));
    EXPECT_NE(acs_eval("[p['value'] for m in R if m.get('method') == 'Inform' for p in m['params'] "
                       "if p['name'].endswith('ConnectionRequestURL')][0]")
                  .find("127.0.0.1"),
              std::string::npos);
    EXPECT_NE(journal().find("del_wan_config removed 2 -> 0"), std::string::npos) << journal();
    EXPECT_EQ(count_of(journal(), " created -> 0"), 3u) << journal();
    // The password is in the value tree's private file, in no log or journal.
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_NE(read(startup_test::MIB).find("pw-subscriber@isp"), std::string::npos);
    EXPECT_EQ(file_mode(startup_test::MIB), 0600);
    for (const char *file : {"/var/cpe.log", "/sim/journal", "/out", "/acs.jsonl"})
        EXPECT_EQ(read(file).find("pw-subscriber@isp"), std::string::npos) << file;
}

// A service created, changed and deleted in the WAN manager, each followed
// by the web interface's rebuild notice: the objects follow, the ACS lists
// exactly the instances the saved value tree holds, and a connection
// device number reused by a service of the other kind keeps nothing of the
// one before (no IP connection, no address, no VLAN).
TEST_F(E2eWanNotices, RebuildNoticesFollowTheWanManager)
{
    services({MANAGEMENT, INTERNET});
    start_listing(5);
    EXPECT_EQ(listed_instances(1).size(), 4u); // the start-up rebuild saves nothing itself

    services({MANAGEMENT, INTERNET, VOICE});
    rebuild_notice();
    next_session();
    expect_trees_in_step(2);
    std::map<std::string, std::string> v = read_values(2);
    EXPECT_EQ(v[WCD + "3.WANIPConnection.1.ExternalIPAddress"], "127.0.0.77");
    EXPECT_EQ(v[WCD + "3.WANIPConnection.1.X_KV_ServiceList"], "VOIP");
    EXPECT_EQ(v[WCD + "3.X_KV_WANGponLinkConfig.VLANIDMark"], "46");

    services({MANAGEMENT, pppoe("1_INTERNET_R_VID_41", 1, "second@isp"), VOICE});
    rebuild_notice();
    next_session();
    expect_trees_in_step(3);
    EXPECT_EQ(read_values(3)[WCD + "2.WANPPPConnection.1.Username"], "second@isp");

    services({MANAGEMENT, INTERNET});
    rebuild_notice();
    next_session();
    expect_trees_in_step(4);
    EXPECT_EQ(listed_instances(4).count(WCD + "3."), 0u);

    MAS_WAN_SERVICE_INFO bridge = wan_test::service("5_OTHER_B", 3, 0, 0);
    services({MANAGEMENT, INTERNET, bridge});
    rebuild_notice();
    next_session();
    expect_trees_in_step(5);
    std::set<std::string> listed = listed_instances(5);
    EXPECT_EQ(listed.count(WCD + "3.WANPPPConnection.1."), 1u);
    EXPECT_EQ(listed.count(WCD + "3.WANIPConnection.1."), 0u);
    v = read_values(5);
    for (const auto &p : v) {
        if (p.first.rfind(WCD + "3.", 0) != 0)
            continue;
        EXPECT_NE(p.second, "127.0.0.77") << p.first;
        EXPECT_EQ(p.first.find("WANIPConnection.1."), std::string::npos) << p.first;
    }
    EXPECT_NE(v[WCD + "3.X_KV_WANGponLinkConfig.VLANIDMark"], "46");
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_value(WCD + "3.WANPPPConnection.1.ConnectionType"), "PPPoE_Bridged");
    EXPECT_EQ(saved_value(WCD + "3.WANIPConnection.1.ExternalIPAddress"), "<missing>");
    EXPECT_EQ(count_of(journal(), "init_portmapping_info"), 5u); // start-up and 4 notices
}

// The rebuild stops with the configuration dropped when the WAN manager's
// count is above 8; a notice of this agent itself (module 4) rebuilds
// nothing and saves nothing.
TEST_F(E2eWanNotices, BadListsAndOwnNoticesRebuildNothing)
{
    services({MANAGEMENT, INTERNET});
    start_listing(2);
    // The command line's notice is refused but saved (so that nothing is
    // left to save); this agent's own is not even saved.
    size_t journalled = journal().size();
    rebuild_notice(MAS_MODULE_CLI);
    std::string j = journal().substr(journalled);
    EXPECT_EQ(j.find("del_wan_config"), std::string::npos) << j;
    EXPECT_NE(j.find("init_portmapping_info"), std::string::npos) << j;
    wait_saves_settled();
    ino_t before = mib_inode();
    journalled = journal().size();
    rebuild_notice(MAS_MODULE_TR069);
    EXPECT_EQ(journal().size(), journalled) << journal().substr(journalled);
    EXPECT_EQ(mib_inode(), before);

    services({MANAGEMENT, INTERNET}, 9);
    rebuild_notice();
    j = journal().substr(journalled);
    EXPECT_NE(j.find("del_wan_config removed 2 -> 0"), std::string::npos) << j;
    EXPECT_NE(j.find("add_layer2bridging_ai_config 0 -> 0"), std::string::npos) << j;
    EXPECT_EQ(j.find("notify_wanservice_change"), std::string::npos) << j;
    EXPECT_NE(j.find("init_portmapping_info"), std::string::npos) << j;
    services({MANAGEMENT, INTERNET}); // a readable list again, for the forced Inform
    next_session();
    EXPECT_EQ(listed_instances(2), std::set<std::string>{});
    expect_trees_in_step(2);

    // A failing drop ends the rebuild before the list is read.
    services({MANAGEMENT});
    write("/sim/devret/del_layer2bridging_config", "3");
    journalled = journal().size();
    rebuild_notice(MAS_MODULE_OMCI);
    j = journal().substr(journalled);
    EXPECT_NE(j.find("del_layer2bridging_config 0 -> 3"), std::string::npos) << j;
    EXPECT_EQ(j.find("add_layer2bridging_ai_config"), std::string::npos) << j;
    EXPECT_EQ(j.find("notify_wanservice_change"), std::string::npos) << j;
}

// Multicast VLAN from the web interface for a service the name table knows
// (and only its change, optFlag 1, is taken); the IPv6 switch of a known
// and an unknown WAN goes to the gateway with the connection path or an
// empty one; a name without its terminator is cut to 49 characters.
TEST_F(E2eWanNotices, MulticastVlanAndIpv6NoticesByName)
{
    services({INTERNET, IPTV, MANAGEMENT});
    start_listing(2);
    const std::string vlan = WCD + "2.WANPPPConnection.1.X_KV_MulticastVlan";
    WanMulticastVlanNotice m;
    memset(&m, 0, sizeof m);
    m.ucModuleId = MAS_MODULE_WEB;
    m.optFlag = 2;
    snprintf(m.aucWanName, sizeof m.aucWanName, "%s", IPTV.stWanCfg.aucName);
    m.stMultiVlan.usMultiVlan = 100;
    notice(RAW_BLOCK_WAN_MULTICAST_VLAN_CHANGE, m);
    EXPECT_NE(saved_value(vlan), "100");
    m.optFlag = 1;
    notice(RAW_BLOCK_WAN_MULTICAST_VLAN_CHANGE, m);
    EXPECT_EQ(saved_value(vlan), "100");
    m.ucModuleId = MAS_MODULE_CLI;
    m.stMultiVlan.usMultiVlan = 200;
    notice(RAW_BLOCK_WAN_MULTICAST_VLAN_CHANGE, m);
    EXPECT_EQ(saved_value(vlan), "100");

    Ipv6EnableChangeNotice v6;
    memset(&v6, 0, sizeof v6);
    snprintf(v6.aucWanName, sizeof v6.aucWanName, "%s", MANAGEMENT.stWanCfg.aucName);
    v6.enable = 1;
    notice(RAW_BLOCK_IPV6_ENABLE_CHANGE, v6);
    snprintf(v6.aucWanName, sizeof v6.aucWanName, "9_NOT_LISTED");
    v6.enable = 0;
    notice(RAW_BLOCK_IPV6_ENABLE_CHANGE, v6);
    memset(v6.aucWanName, 'A', sizeof v6.aucWanName);
    notice(RAW_BLOCK_IPV6_ENABLE_CHANGE, v6);
    std::string j = journal();
    EXPECT_NE(j.find("setIpv6Info2CfgFile name=3_TR069_R_VID_46 enable=1 path=" + WCD +
                     "3.WANIPConnection.1. -> 0"),
              std::string::npos) << j;
    EXPECT_NE(j.find("setIpv6Info2CfgFile name=9_NOT_LISTED enable=0 path= -> 0"),
              std::string::npos) << j;
    EXPECT_NE(j.find("setIpv6Info2CfgFile name=" + std::string(49, 'A') + " enable=0 path= -> 0"),
              std::string::npos) << j;
    next_session(); // the server went on
    EXPECT_TRUE(agent_running());
}

// The E2eStdOmci fixture: the sample gateway's pre-configured management
// WAN (WANConnectionDevice 1, DHCP) with the text seed (no rebuild), in
// standard OMCI mode (an HGU on GPON) and application case 2.
class E2eStdOmci : public E2eWanNotices {
protected:
    void SetUp() override
    {
        E2eWanNotices::SetUp();
        // the edition file and the copy the start-up patch script restores
        for (const char *file : {"/kvconf/cpepatch/boot_version_control",
                                 "/kvrom/kvconf/tr069/kvconf/VS7350K/X_TQ_ARDEN/boot_version_control"})
            replace_in(file, "APP_CASE=1", "APP_CASE=2", 0644);
    }
};

// The OMCI stack's creation of a TR069_INTERNET PPPoE service re-shapes
// WANConnectionDevice 1: the IP connection leaves both trees, the PPP
// connection is built with the service's values and the link takes VLAN
// mode 1 with the service's VLAN; changes, deletions, services without the
// management channel and notices of other modules change nothing in the
// data model (the CLI's is still saved).
TEST_F(E2eStdOmci, CreationNoticeReshapesTheManagementWan)
{
    start_listing(3);
    EXPECT_EQ(listed_instances(1).count(WCD + "1.WANIPConnection.1."), 1u);
    MAS_WAN_SERVICE_INFO svc = with_vlan(pppoe("1_TR069_INTERNET_R_VID_100", 2, "omci@isp"), 3,
                                         100, 5);
    MAS_WAN_SERVICE_INFO internet = INTERNET;
    struct Case {
        int module, opt;
        const MAS_WAN_SERVICE_INFO *oldSvc, *newSvc;
        bool saved;
    } unchanged[] = {
        {MAS_MODULE_CLI, 0, nullptr, &svc, true}, // saved: nothing is left to save
        {MAS_MODULE_TR069, 0, nullptr, &svc, false},
        {MAS_MODULE_OMCI, 0, nullptr, &internet, true},  // no management channel
        {MAS_MODULE_OMCI, 1, nullptr, &svc, true},       // a change without the old record
        {MAS_MODULE_OMCI, 1, &internet, &svc, true},     // a change: nothing to do
        {MAS_MODULE_OMCI, 2, nullptr, &svc, true},       // a deletion: nothing to do
        {MAS_MODULE_OMCI, 3, &internet, &svc, true},     // no such operation
    };
    for (const Case &c : unchanged) {
        SCOPED_TRACE(std::to_string(c.module) + "/" + std::to_string(c.opt));
        ino_t before = mib_inode();
        notice(RAW_BLOCK_WANSERVICE_CHANGE, change_notice(c.module, c.opt, c.oldSvc, c.newSvc));
        EXPECT_EQ(mib_inode() != before, c.saved);
    }
    next_session();
    EXPECT_EQ(listed_instances(2), listed_instances(1));

    notice(RAW_BLOCK_WANSERVICE_CHANGE, change_notice(MAS_MODULE_OMCI, 0, nullptr, &svc));
    next_session();
    std::set<std::string> listed = listed_instances(3);
    EXPECT_EQ(listed.count(WCD + "1.WANIPConnection.1."), 0u);
    EXPECT_EQ(listed.count(WCD + "1.WANPPPConnection.1."), 1u);
    expect_trees_in_step(3);
    std::map<std::string, std::string> v = read_values(3);
    const std::string ppp = WCD + "1.WANPPPConnection.1.";
    EXPECT_EQ(v[ppp + "Username"], "omci@isp");
    EXPECT_EQ(v[ppp + "ConnectionType"], "IP_Routed");
    EXPECT_EQ(v[ppp + "X_KV_ServiceList"], "TR069,INTERNET");
    EXPECT_EQ(v[WCD + "1.X_KV_WANGponLinkConfig.Mode"], "2");
    EXPECT_EQ(v[WCD + "1.X_KV_WANGponLinkConfig.VLANIDMark"], "100");
    EXPECT_EQ(v[WCD + "1.WANIPConnectionNumberOfEntries"], "0");
    EXPECT_EQ(v[WCD + "1.WANPPPConnectionNumberOfEntries"], "1");

    // The name table ties the service's name to the new connection.
    Ipv6EnableChangeNotice v6;
    memset(&v6, 0, sizeof v6);
    snprintf(v6.aucWanName, sizeof v6.aucWanName, "%s", svc.stWanCfg.aucName);
    notice(RAW_BLOCK_IPV6_ENABLE_CHANGE, v6);
    EXPECT_NE(journal().find("path=" + ppp + " -> 0"), std::string::npos) << journal();
}
