// WAN extend information in process: the DNS and address splitters, the
// record check, and the exported IPv6 push on the sample gateway's tree.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "mib_create.h"
#include "mib_operation.h"
#include "remote_set_wan_extend.h"
#include "sample_gateway_tree.h"
#include "wan_name_table.h"

namespace {

// One text and what both outputs must hold after the split. An expected "" means the split emptied
// the field, while "old" means it never touched it.
struct DnsCase {
    const char *text;
    const char *dns1, *dns2;
};

// Fields preset to "old" show what a split leaves alone.
TEST(WanExtendSplit, DnsServersGiveTheFirstTwoParts)
{
    // Both sizes lie beyond a normal address: the 70 characters come back cut to one field, and
    // the 600 leave both outputs empty although the call still returns 0.
    const std::string long_part(70, 'a'), too_long(600, 'b');
    const DnsCase cases[] = {
        {"2001:db8::53,2001:db8::54", "2001:db8::53", "2001:db8::54"},
        {"2001:db8::53", "2001:db8::53", ""},
        {",,2001:db8::53,,2001:db8::54,", "2001:db8::53", "2001:db8::54"},
        {"1::1,1::2,1::3,1::4,1::5,1::6,1::7,1::8", "1::1", "1::2"},
        {long_part.c_str(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ""},
        {too_long.c_str(), "", ""},
        {"", "old", "old"},
    };
    for (const DnsCase &c : cases) {
        // Each buffer is 8 bytes longer than the field. "old" and its terminator take the first 4
        // bytes and 'z' fills the rest, so the byte at index WAN_DNS_PART_SIZE is a guard that
        // changes if a split writes past the field.
        char dns1[WAN_DNS_PART_SIZE + 8] = "old", dns2[WAN_DNS_PART_SIZE + 8] = "old";
        memset(dns1 + 4, 'z', sizeof dns1 - 4);
        memset(dns2 + 4, 'z', sizeof dns2 - 4);
        // Even the empty and the oversized text answer 0; -1 is kept for null arguments, as the
        // calls after the loop show.
        EXPECT_EQ(splitDnses_dns1_dns2(c.text, dns1, dns2), 0) << c.text;
        EXPECT_STREQ(dns1, c.dns1) << c.text;
        EXPECT_STREQ(dns2, c.dns2) << c.text;
        EXPECT_EQ(dns1[WAN_DNS_PART_SIZE], 'z') << "wrote past the field: " << c.text;
    }
    char a[WAN_DNS_PART_SIZE];
    EXPECT_EQ(splitDnses_dns1_dns2(nullptr, a, a), -1);
    EXPECT_EQ(splitDnses_dns1_dns2("x", nullptr, a), -1);
}

// Expected result, address and length for one text. The length -7 is the preset value, so a case
// that expects it says the call stored no length.
struct AddrCase {
    std::string text;
    int rc;
    std::string addr;
    int len;
};

TEST(WanExtendSplit, AddressAndPrefixLength)
{
    // 59 and 60 characters before the slash are the last accepted and the first refused address
    // part. Without a slash another bound holds: the 200 characters are accepted and cut to 127,
    // and the length becomes 64.
    const std::string part59(59, '1'), part60(60, '1'), bare200(200, 'f');
    const AddrCase cases[] = {
        {"2001:db8::1/56", 0, "2001:db8::1", 56},
        {"2001:db8::1", 0, "2001:db8::1", 64},
        {"2001:db8::1/x", -1, "", -7},
        {"2001:db8::1/", -1, "", -7},
        {"2001:db8::1/-4", -1, "", -7},
        {part59 + "/48", 0, part59, 48},
        {part60 + "/48", -1, "", 48}, // the length is stored before the refusal
        {bare200, 0, std::string(127, 'f'), 64},
        {"", 0, "", -7},
    };
    for (const AddrCase &c : cases) {
        char addr[WAN_IPV6_ADDR_SIZE + 8];
        // The zeros let an untouched address compare as "". They also end the string after the
        // guard byte, so a field filled without a terminator still reads as a bounded text and
        // fails the comparison.
        memset(addr, 0, sizeof addr);
        addr[WAN_IPV6_ADDR_SIZE] = 'z';
        int len = -7;
        EXPECT_EQ(splitIPv6Adddress_adr_len(c.text.c_str(), addr, &len), c.rc) << c.text;
        EXPECT_EQ(std::string(addr), c.addr) << c.text;
        EXPECT_EQ(len, c.len) << c.text;
        EXPECT_EQ(addr[WAN_IPV6_ADDR_SIZE], 'z') << c.text;
    }
    char addr[WAN_IPV6_ADDR_SIZE];
    int len;
    EXPECT_EQ(splitIPv6Adddress_adr_len(nullptr, addr, &len), -1);
    EXPECT_EQ(splitIPv6Adddress_adr_len("::1", nullptr, &len), -1);
    EXPECT_EQ(splitIPv6Adddress_adr_len("::1", addr, nullptr), -1);
}

// A valid record: both versions, DHCPv6 address, delegated prefix.
wan_extend_info valid_record()
{
    wan_extend_info r;
    // Zeroing leaves dslite, aftrMode and aftr at 0 or empty, so a case has to set just the fields
    // it is about.
    memset(&r, 0, sizeof r);
    strcpy(r.wanName, "2_INTERNET_R_VID_41");
    r.ipv4_v6_mode = 3;
    strcpy(r.iPv6IPAddressOrigin, "DHCPv6");
    strcpy(r.IPv6PrefixOrigin, "PrefixDelegation");
    return r;
}

// N comes from the array itself, so the bound follows the field's declared size. strncpy pads with
// zeros, which leaves nothing of "PrefixDelegation" behind a shorter "PPPoE"; a text of N or more
// characters would stay unterminated.
template <size_t N> void fill(char (&field)[N], const char *text)
{
    memset(field, 0, N);
    strncpy(field, text, N);
}

// change is a plain function pointer, so a lambda given here must not capture anything.
struct CheckCase {
    const char *what;
    void (*change)(wan_extend_info &);
    int rc;
};

// The checks are nested: dslite counts in mode 2, aftrMode counts once dslite is 1, and aftr must
// be filled once aftrMode is 1. This is why aftrMode 9 passes with dslite 0, and dslite 5 passes
// in mode 3.
TEST(WanExtendCheck, RecordsAreJudgedFieldByField)
{
    const CheckCase cases[] = {
        {"valid", [](wan_extend_info &) {}, 0},
        {"empty name", [](wan_extend_info &r) { r.wanName[0] = 0; }, -1},
        {"mode 0", [](wan_extend_info &r) { r.ipv4_v6_mode = 0; }, -1},
        {"mode 4", [](wan_extend_info &r) { r.ipv4_v6_mode = 4; }, -1},
        {"mode 1", [](wan_extend_info &r) { r.ipv4_v6_mode = 1; }, 0},
        {"mode 2 dslite 2", [](wan_extend_info &r) { r.ipv4_v6_mode = 2; r.dslite = 2; }, -1},
        {"mode 2 dslite 0, bad aftr mode unexamined",
         [](wan_extend_info &r) { r.ipv4_v6_mode = 2; r.aftrMode = 9; }, 0},
        {"mode 2 aftr mode 2",
         [](wan_extend_info &r) { r.ipv4_v6_mode = 2; r.dslite = 1; r.aftrMode = 2; }, -1},
        {"mode 2 aftr mode 1 without aftr",
         [](wan_extend_info &r) { r.ipv4_v6_mode = 2; r.dslite = 1; r.aftrMode = 1; }, -1},
        {"mode 2 aftr mode 1 with aftr",
         [](wan_extend_info &r) {
             // This differs from the case before it by the filled aftr alone, so the two together
             // show that the missing text caused the refusal.
             r.ipv4_v6_mode = 2;
             r.dslite = 1;
             r.aftrMode = 1;
             strcpy(r.aftr, "aftr.example");
         },
         0},
        {"mode 3 dslite 5 unexamined", [](wan_extend_info &r) { r.dslite = 5; }, 0},
        {"origin DHCP", [](wan_extend_info &r) { fill(r.iPv6IPAddressOrigin, "DHCP"); }, -1},
        {"origin AutoConfigured",
         [](wan_extend_info &r) { fill(r.iPv6IPAddressOrigin, "AutoConfigured"); }, 0},
        {"origin Static", [](wan_extend_info &r) { fill(r.iPv6IPAddressOrigin, "Static"); }, 0},
        {"prefix PPPoE", [](wan_extend_info &r) { fill(r.IPv6PrefixOrigin, "PPPoE"); }, 0},
        {"prefix Static", [](wan_extend_info &r) { fill(r.IPv6PrefixOrigin, "Static"); }, 0},
        {"prefix Foo", [](wan_extend_info &r) { fill(r.IPv6PrefixOrigin, "Foo"); }, -1},
    };
    for (const CheckCase &c : cases) {
        // A fresh record for every case keeps one change from leaking into the next.
        wan_extend_info r = valid_record();
        c.change(r);
        EXPECT_EQ(check_wan_extend_info(&r), c.rc) << c.what;
    }
    EXPECT_EQ(check_wan_extend_info(nullptr), -1);
}

} // namespace

// The sample gateway's factory PPP connection.
const char PPP_PATH[] = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.";
const char PPP_NAME[] = "2_INTERNET_R_VID_41";

// Starts each test with an empty name table and a value tree holding just what SetUp writes,
// because both are process-wide and would carry names and values from one test to the next.
class WanExtendTree : public SampleGatewayTree {
protected:
    void SetUp() override
    {
        SampleGatewayTree::SetUp();
        initWanName2InstancePathTable();
        freeObjTree(&cpe_mib_root);
        // What the middleware's conversion reads: a routed Internet service.
        set_value("ConnectionType", "IP_Routed");
        set_value("X_KV_ServiceList", "INTERNET");
    }
    void TearDown() override
    {
        initWanName2InstancePathTable();
        freeObjTree(&cpe_mib_root);
        SampleGatewayTree::TearDown();
    }
    // A failed ASSERT leaves this helper and not its caller. Called from SetUp, it still counts as
    // a fatal failure, and GoogleTest then skips the test body.
    static void set_value(const std::string &param, const char *value)
    {
        ASSERT_EQ(setParamValue_s((std::string(PPP_PATH) + param).c_str(), value), 0);
    }
};

// Ipv6WanServiceHandle_new as a library loaded into the agent calls it:
// a connection without a WAN name cannot be read, another kind reads
// nothing; the answer is the last middleware call's, except in mode 1.
TEST_F(WanExtendTree, TheExportedPushAnswersTheLastMiddlewareCall)
{
    // The first three indices are the instance numbers in PPP_PATH: WANDevice 1,
    // WANConnectionDevice 2, WANPPPConnection 1.
    LocateInfo ppp = {{1, 2, 1, 0}};
    EXPECT_EQ(Ipv6WanServiceHandle_new(&ppp, WAN_KIND_PPP), -1);
    EXPECT_EQ(Ipv6WanServiceHandle_new(nullptr, WAN_KIND_PPP), -1);
    EXPECT_EQ(deal_wan_active_set_wan_extend_params(nullptr), -1);
    // The name is valid but not yet in the table, so it leads to no path. These refusals must be
    // checked before the entry below is made.
    EXPECT_EQ(deal_wan_active_set_wan_extend_params(PPP_NAME), -1);
    ASSERT_EQ(newWanName2InstancePathEntry(PPP_PATH, PPP_NAME), 0);
    EXPECT_EQ(Ipv6WanServiceHandle_new(&ppp, 3), 0);
    // This must precede the pushes below, which do call the middleware and would put MAS_Set lines
    // in the journal.
    EXPECT_EQ(journal().find("MAS_Set"), std::string::npos) << journal();

    write("/sim/dev/" + std::string(PPP_PATH) + "X_KV_IPMode", "2");
    // The devret file sets what the simulated middleware function returns; -5 must come back
    // unchanged as the push's own answer.
    write("/sim/devret/MAS_SetIpv6DsliteCfgApi", "-5");
    EXPECT_EQ(Ipv6WanServiceHandle_new(&ppp, WAN_KIND_PPP), -5);
    write("/sim/dev/" + std::string(PPP_PATH) + "X_KV_IPMode", "1");
    write("/sim/devret/MAS_SetIPv6EnableApi", "7");
    EXPECT_EQ(Ipv6WanServiceHandle_new(&ppp, WAN_KIND_PPP), 0);
    // The journal proves that the call was made and got 7, so the 0 above is mode 1 ignoring a
    // failure and not a skipped call.
    EXPECT_NE(journal().find("MAS_SetIPv6EnableApi 4 wanType=2 value=0 wan=2_INTERNET_R_VID_41 -> 7"),
              std::string::npos)
        << journal();
}
