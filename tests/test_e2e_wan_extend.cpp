// WAN extend information end to end: the real agent, whose WAN part of the
// data model the start-up rebuild makes from the WAN manager's list, takes
// IPv6 records (raw block 1103) and WAN-up notices from the test client;
// the device library and the WAN middleware stand-ins journal what reached
// them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "msg_agent.h"
#include "raw_block.h"
#include "wan_fixture.h"

using msg_test::field;
using startup_test::count_of;
using startup_test::lines_of;
using startup_test::wait_until;

namespace {

const char MGMT[] = "1_TR069_R_VID_46";
const char PPP_NET[] = "2_INTERNET_R_VID_41";
const char IPTV[] = "3_IPTV_B_VID_43";
const char STATIC_NET[] = "4_INTERNET_R_VID_50";
const std::string LONG_NAME = "5_INTERNET_R_VID_51_" + std::string(43, 'n'); // 63 characters

template <size_t N> void put(char (&field)[N], const std::string &text)
{
    memset(field, 0, N);
    memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// A record for the WAN name: mode, address origin, prefix origin.
wan_extend_info record(const std::string &name, int mode, const char *origin = "DHCPv6",
                       const char *prefixOrigin = "PrefixDelegation")
{
    wan_extend_info r;
    memset(&r, 0, sizeof r);
    put(r.wanName, name);
    r.ipv4_v6_mode = mode;
    put(r.iPv6IPAddressOrigin, origin);
    put(r.IPv6PrefixOrigin, prefixOrigin);
    return r;
}

} // namespace

class E2eWanExtend : public MsgAgent {
protected:
    E2eWanExtend() { start_in_setup_ = false; }
    void SetUp() override
    {
        MsgAgent::SetUp();
        MAS_WAN_SERVICE_INFO mgmt = wan_test::service(MGMT, 0, 1, 0);
        mgmt.stWanIpHostCfg.uiIpAddress = wan_test::address(127, 0, 0, 1);
        mgmt.stWanIpHostCfg.uiNetMask = wan_test::address(255, 0, 0, 0);
        mgmt.stWanIpHostCfg.uiGateway = wan_test::address(127, 0, 0, 254);
        MAS_WAN_SERVICE_INFO iptv = wan_test::service(IPTV, 3, 0, 0); // MULTICAST
        iptv.stWanVlanCfg.stCvlan.usVlanId = 43;
        wan_test::write_list(root_, {mgmt, wan_test::service(PPP_NET, 1, 1, 2), iptv,
                                     wan_test::service(STATIC_NET, 1, 1, 1),
                                     wan_test::service(LONG_NAME, 1, 1, 0)});
        write("/sim/wan_ifnames", std::string(MGMT) + " lo\n");
        start_acs();
        start_agent();
        ASSERT_TRUE(wait_until([&] { return ready_count() == 1 && sessions_ended() >= 1; }, 40000))
            << read("/out");
        ASSERT_NE(path_of(LONG_NAME), "") << "the start-up rebuild gave the WANs no objects";
    }
    // The connection path of the WAN name from the agent's name-table dump
    // ("" when it is not there).
    std::string path_of(const std::string &name)
    {
        size_t before = handled_settled();
        EXPECT_EQ(field(ask({"--notice", "--type", "7", "--block", "1001"}), "rc"), "0");
        EXPECT_TRUE(wait_until([&] { return handled() > before; }));
        std::string path;
        for (const std::string &l : lines_of(read("/out"))) {
            size_t at = l.find("wanName=");
            if (l.compare(0, 7, "  path=") == 0)
                path = l.substr(7);
            else if (at != std::string::npos && l.substr(at + 8) == name)
                return path;
        }
        return "";
    }
    // Block 1103 with r; the reply's result word.
    std::string set(const wan_extend_info &r) const
    {
        return field(ask({"--type", "9", "--block", "1103", "--bytes", wan_test::hex(&r, sizeof r)}),
                     "result");
    }
    // The notice "LOWLAYER_WAN_ACTIVE" for name, handled.
    void wan_up(const std::string &name)
    {
        size_t before = handled_settled();
        ASSERT_TRUE(send_notice(MSG_TYPE_CHANGED_VALUE_NOTIFY, {"LOWLAYER_WAN_ACTIVE=" + name}));
        ASSERT_TRUE(wait_until([&] { return handled() > before; }));
    }
    size_t journal_lines() const { return lines_of(journal()).size(); }
    // Journal lines from line from on.
    std::vector<std::string> since(size_t from) const
    {
        std::vector<std::string> all = lines_of(journal());
        return std::vector<std::string>(all.begin() + (long)std::min(from, all.size()), all.end());
    }
    // What reached the device's setters and the WAN middleware since line
    // from.
    std::vector<std::string> effects(size_t from) const
    {
        std::vector<std::string> out;
        for (const std::string &l : since(from))
            if (l.find(" set ") != std::string::npos || l.compare(0, 4, "MAS_") == 0)
                out.push_back(l);
        return out;
    }
    // The WAN middleware's IPv6 calls since line from, each cut before its
    // " -> result".
    std::vector<std::string> ipv6_calls(size_t from) const
    {
        std::vector<std::string> out;
        for (const std::string &l : since(from))
            if (l.compare(0, 7, "MAS_Set") == 0)
                out.push_back(l.substr(0, l.rfind(" -> ")));
        return out;
    }
    // The values the device library was given for the parameter param (a
    // path's last part) since line from, in order.
    std::vector<std::string> written(const std::string &param, size_t from) const
    {
        std::vector<std::string> out;
        const std::string key = "." + param + " ";
        for (const std::string &l : since(from)) {
            size_t at = l.find(key), end = l.rfind(" -> ");
            if (l.find(" set ") != std::string::npos && at != std::string::npos && end > at)
                out.push_back(l.substr(at + key.size(), end - at - key.size()));
        }
        return out;
    }
};

// IPv4 only: the mode and the origins are written, the DS-Lite fields and
// the non-static address settings are not, and the middleware hears nothing.
TEST_F(E2eWanExtend, ModeOneIsWrittenWithoutAMiddlewareCall)
{
    ASSERT_NE(path_of(PPP_NET).find("WANPPPConnection"), std::string::npos) << read("/out");
    size_t from = journal_lines();
    wan_extend_info r = record(PPP_NET, 1, "AutoConfigured");
    r.dslite = 1;
    put(r.iPv6IPAddress, "2001:db8::9");
    EXPECT_EQ(set(r), "0");
    EXPECT_EQ(written("X_KV_IPMode", from), std::vector<std::string>{"1"}) << journal();
    EXPECT_EQ(written("X_KV_IPv6IPAddressOrigin", from), std::vector<std::string>{"AutoConfigured"});
    EXPECT_EQ(written("X_KV_IPv6PrefixOrigin", from), std::vector<std::string>{"PrefixDelegation"});
    EXPECT_TRUE(written("X_KV_DsliteEnable", from).empty());
    EXPECT_TRUE(written("X_KV_IPv6IPAddress", from).empty());
    EXPECT_TRUE(ipv6_calls(from).empty()) << journal();
}

// Refused records write nothing and call nothing; DS-Lite fields outside
// mode 2 are neither judged nor written.
TEST_F(E2eWanExtend, BadRecordsAreRefusedBeforeAnyWrite)
{
    struct Case {
        const char *what;
        wan_extend_info r;
    };
    wan_extend_info no_aftr = record(PPP_NET, 2), dhcp = record(PPP_NET, 3, "DHCP");
    no_aftr.dslite = 1;
    no_aftr.aftrMode = 1;
    const Case cases[] = {
        {"mode 2 without aftr", no_aftr},
        {"origin DHCP", dhcp},
        {"mode 4", record(PPP_NET, 4)},
        {"unknown WAN", record("9_INTERNET_R_VID_99", 3)},
    };
    for (const Case &c : cases) {
        size_t from = journal_lines();
        EXPECT_EQ(set(c.r), "-1") << c.what;
        EXPECT_EQ(effects(from), std::vector<std::string>{}) << c.what;
    }
    size_t from = journal_lines();
    wan_extend_info both = record(PPP_NET, 3);
    both.dslite = 5;
    EXPECT_EQ(set(both), "0");
    EXPECT_EQ(written("X_KV_IPMode", from), std::vector<std::string>{"3"}) << journal();
    EXPECT_TRUE(written("X_KV_DsliteEnable", from).empty());
}

// Static IPv4 addressing makes the connection's IPv6 settings static ones
// whatever the IPv6 origin: no address-mode call. A static origin's address
// and DNS servers go through the data model and reach the middleware split.
TEST_F(E2eWanExtend, StaticAddressingPushesStaticSettings)
{
    ASSERT_NE(path_of(STATIC_NET).find("WANIPConnection"), std::string::npos) << read("/out");
    const std::string wan = std::string(" wan=") + STATIC_NET;
    size_t from = journal_lines();
    EXPECT_EQ(set(record(STATIC_NET, 3, "DHCPv6")), "0");
    std::vector<std::string> calls = ipv6_calls(from);
    ASSERT_EQ(calls.size(), 2u) << journal();
    EXPECT_EQ(calls[0], "MAS_SetIPv6EnableApi 4 wanType=1 value=1" + wan);
    EXPECT_EQ(calls[1].rfind("MAS_SetWanStaticIPv6InfoApi 4 wanType=1" + wan, 0), 0u) << calls[1];

    from = journal_lines();
    wan_extend_info r = record(STATIC_NET, 3, "Static", "Static");
    put(r.iPv6IPAddress, "2001:db8::5/56");
    put(r.defaultIPv6Gateway, "2001:db8::1");
    put(r.iPv6DNSServer1, "2001:db8::53");
    put(r.iPv6DNSServer2, "2001:db8::54");
    put(r.iPv6Prefix, "2001:db8:0:100::/56");
    EXPECT_EQ(set(r), "0");
    EXPECT_EQ(written("X_KV_IPv6IPAddress", from), std::vector<std::string>{"2001:db8::5/56"});
    EXPECT_EQ(written("X_KV_IPv6DNSServers", from),
              std::vector<std::string>{"2001:db8::53,2001:db8::54"});
    EXPECT_EQ(written("X_KV_IPv6Prefix", from), std::vector<std::string>{"2001:db8:0:100::/56"});
    calls = ipv6_calls(from);
    ASSERT_EQ(calls.size(), 2u) << journal();
    EXPECT_EQ(calls[1], "MAS_SetWanStaticIPv6InfoApi 4 wanType=1" + wan +
                            " addr=2001:db8::5 len=56 gw=2001:db8::1 dns1=2001:db8::53"
                            " dns2=2001:db8::54 prefix=2001:db8:0:100::/56");
}

// IPv6 only over PPP with an autoconfigured address: the switch at 2, the
// address mode 1, then DS-Lite as written.
TEST_F(E2eWanExtend, PppIpv6OnlyWithDsLite)
{
    size_t from = journal_lines();
    wan_extend_info r = record(PPP_NET, 2, "AutoConfigured");
    r.dslite = 1;
    r.aftrMode = 1;
    put(r.aftr, "aftr.example");
    EXPECT_EQ(set(r), "0");
    EXPECT_EQ(written("X_KV_Aftr", from), std::vector<std::string>{"aftr.example"});
    const std::string wan = std::string(" wan=") + PPP_NET;
    EXPECT_EQ(ipv6_calls(from), (std::vector<std::string>{
                                    "MAS_SetIPv6EnableApi 4 wanType=2 value=2" + wan,
                                    "MAS_SetWanIPv6IAModeApi 4 wanType=2 value=1" + wan,
                                    "MAS_SetIpv6DsliteCfgApi 4 dslite=1 aftrMode=1 aftr=aftr.example"}))
        << journal();
}

// A bridged connection keeps its settings in the data model only.
TEST_F(E2eWanExtend, BridgedConnectionGetsNoMiddlewareCall)
{
    size_t from = journal_lines();
    EXPECT_EQ(set(record(IPTV, 3)), "0");
    EXPECT_EQ(written("X_KV_IPMode", from), std::vector<std::string>{"3"}) << journal();
    EXPECT_TRUE(ipv6_calls(from).empty()) << journal();
}

// A name and an AFTR text that fill their fields without a terminator are
// cut to their widths: the WAN is found by its 63 characters and the AFTR
// ends before the next field.
TEST_F(E2eWanExtend, UnterminatedTextsAreBoundedByTheirFields)
{
    wan_extend_info r = record(LONG_NAME + "X", 2, "AutoConfigured");
    r.dslite = 1;
    r.aftrMode = 1;
    memset(r.aftr, 'a', sizeof r.aftr);
    ASSERT_NE(r.wanName[sizeof r.wanName - 1], 0);
    size_t from = journal_lines();
    EXPECT_EQ(set(r), "0");
    const std::string aftr(sizeof r.aftr - 1, 'a');
    EXPECT_EQ(written("X_KV_Aftr", from), std::vector<std::string>{aftr}) << journal();
    std::vector<std::string> calls = ipv6_calls(from);
    ASSERT_EQ(calls.size(), 3u) << journal();
    EXPECT_EQ(calls[0], "MAS_SetIPv6EnableApi 4 wanType=0 value=2 wan=" + LONG_NAME);
    EXPECT_EQ(calls[2], "MAS_SetIpv6DsliteCfgApi 4 dslite=1 aftrMode=1 aftr=" + aftr);
}

// A WAN came up: an enabled IPTV connection's multicast VLAN goes to the
// gateway and no IPv6 call is made; an Internet PPP connection refreshes
// its dial configuration (regional edition 101) and pushes its IPv6
// settings as a PPP connection. The time switch is written again only
// while it is 1.
TEST_F(E2eWanExtend, WanUpNotices)
{
    std::string iptv = path_of(IPTV), ppp = path_of(PPP_NET);
    ASSERT_NE(iptv, "") << read("/out");
    ASSERT_NE(ppp, "");
    write("/sim/dev/" + iptv + "Enable", "1");
    write("/sim/dev/" + iptv + "X_KV_MulticastVlan", "4001");
    write("/sim/dev/" + ppp + "X_KV_IPMode", "3");
    write("/sim/dev/" + ppp + "X_KV_IPv6IPAddressOrigin", "AutoConfigured");
    write("/sim/dev/InternetGatewayDevice.Time.Enable", "1");

    size_t from = journal_lines();
    wan_up(IPTV);
    EXPECT_EQ(count_of(journal(), std::string("setWanMulticastVlanData ") + IPTV + " vlan=4001 "), 1u)
        << journal();
    EXPECT_TRUE(ipv6_calls(from).empty());
    EXPECT_EQ(written("Time.Enable", from), std::vector<std::string>{"1"});

    from = journal_lines();
    wan_up(PPP_NET);
    const std::string wan = std::string(" wan=") + PPP_NET;
    EXPECT_EQ(ipv6_calls(from), (std::vector<std::string>{
                                    "MAS_SetIPv6EnableApi 4 wanType=2 value=1" + wan,
                                    "MAS_SetWanIPv6IAModeApi 4 wanType=2 value=1" + wan}))
        << journal();
    EXPECT_EQ(count_of(journal(), std::string("modifyPPPDialCfg ") + PPP_NET + " "), 1u);
    EXPECT_EQ(count_of(journal(), "setWanMulticastVlanData "), 1u);

    write("/sim/dev/InternetGatewayDevice.Time.Enable", "0");
    from = journal_lines();
    wan_up(PPP_NET);
    EXPECT_TRUE(written("Time.Enable", from).empty()) << journal();
    EXPECT_EQ(ipv6_calls(from).size(), 2u);
}
