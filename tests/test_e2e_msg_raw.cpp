// Raw blocks end to end: the real agent on a sample-gateway root serves
// raw-block sets, gets and notices that the test client sends; the
// gateway's port-mapping and network-settings stand-ins journal what
// reached them.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "msg_agent.h"
#include "raw_block.h"

using msg_test::field;
using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char IP_TABLE[] = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1."
                        "PortMapping.";

std::string hex_of(const void *data, size_t size)
{
    std::string hex;
    char pair[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(pair, sizeof pair, "%02x", ((const unsigned char *)data)[i]);
        hex += pair;
    }
    return hex;
}

PortMappingEntry entry(uint32_t wcd, uint32_t ext, uint32_t in, const char *proto,
                       const char *client, const char *description)
{
    PortMappingEntry e;
    memset(&e, 0, sizeof e);
    e.wanConnectionDevice = wcd;
    e.wanConnection = 1;
    e.enable = 1;
    e.leaseDuration = ext % 7;
    e.externalPort = ext;
    e.internalPort = in;
    snprintf(e.protocol, sizeof e.protocol, "%s", proto);
    snprintf(e.internalClient, sizeof e.internalClient, "%s", client);
    snprintf(e.description, sizeof e.description, "%s", description);
    return e;
}

const std::string ZERO_ENTRY(2 * sizeof(PortMappingEntry), '0');

} // namespace

class E2eRawBlock : public MsgAgent {
protected:
    struct Reply {
        std::string rc, result, block, data;
    };
    // One raw-block request of type (9 set, 10 get) and block type with the
    // content args (--int/--bytes); the reply's first bytes of content.
    Reply raw(int type, int block, const std::vector<std::string> &content = {},
              size_t bytes = sizeof(PortMappingEntry)) const
    {
        std::vector<std::string> args = {"--type", std::to_string(type), "--block",
                                         std::to_string(block), "--reply-bytes",
                                         std::to_string(bytes)};
        args.insert(args.end(), content.begin(), content.end());
        std::string out = ask(args);
        return {field(out, "rc"), field(out, "result"), field(out, "block"), field(out, "data")};
    }
    Reply set_mapping(int index, const PortMappingEntry &e) const
    {
        return raw(MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_SET_PORTMAPPING,
                   {"--int", std::to_string(index), "--bytes", hex_of(&e, sizeof e)});
    }
    Reply get_mapping(int index) const
    {
        return raw(MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_GET_PORTMAPPING, {"--int", std::to_string(index)});
    }
    Reply del_mapping(int index) const
    {
        return raw(MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_DEL_PORTMAPPING, {"--int", std::to_string(index)});
    }
    size_t table_writes(int index) const
    {
        return count_of(journal(), "mas_set_port_mapping_api module=4 index=" + std::to_string(index) + " ");
    }
    void restart_agent()
    {
        kill(agent_, SIGKILL);
        waitpid(agent_, nullptr, 0);
        size_t before = ready_count();
        start_agent();
        ASSERT_TRUE(wait_until([&] { return ready_count() == before + 1; })) << read("/out");
    }
};

// A set adds the instance and writes the gateway's table once; a second set
// of the index deletes the instance, adds it anew and writes the table
// twice more; the get reads the entry back from the data model, also after
// a restart; a delete removes it, and the next get finds nothing.
TEST_F(E2eRawBlock, APortMappingIsSetReadReplacedAndDeleted)
{
    PortMappingEntry first = entry(1, 8443, 443, "TCP", "127.0.0.20", "https");
    Reply r = set_mapping(0, first);
    ASSERT_EQ(r.rc, "0");
    EXPECT_EQ(r.result, "0");
    EXPECT_EQ(table_writes(0), 1u);
    EXPECT_NE(journal().find(std::string("add_portmapping_one_entry_to_tr069 0 ") + IP_TABLE),
              std::string::npos)
        << journal();
    r = get_mapping(0);
    EXPECT_EQ(r.result, "0");
    EXPECT_EQ(r.block, "1300");
    EXPECT_EQ(r.data, hex_of(&first, sizeof first));

    PortMappingEntry second = entry(1, 9443, 8443, "UDP", "127.0.0.21", "changed");
    second.enable = 0;
    snprintf(second.remoteHost, sizeof second.remoteHost, "127.0.0.9");
    EXPECT_EQ(set_mapping(0, second).result, "0");
    EXPECT_EQ(table_writes(0), 3u);
    EXPECT_EQ(count_of(journal(), std::string("dev_obj_wanipconnportmapping del ") + IP_TABLE), 1u);
    // The highest index, on the PPP connection of the second device.
    PortMappingEntry ppp = entry(2, 2222, 22, "TCP", "127.0.0.22", "ssh");
    EXPECT_EQ(set_mapping(12, ppp).result, "0");

    restart_agent();
    r = get_mapping(0);
    EXPECT_EQ(r.result, "0");
    EXPECT_EQ(r.data, hex_of(&second, sizeof second));
    EXPECT_EQ(get_mapping(12).data, hex_of(&ppp, sizeof ppp));

    EXPECT_EQ(del_mapping(0).result, "0");
    r = get_mapping(0);
    EXPECT_EQ(r.result, "-1");
    EXPECT_EQ(r.block, "0");
    EXPECT_EQ(r.data, ZERO_ENTRY);
    EXPECT_EQ(del_mapping(0).result, "-1");
    EXPECT_EQ(get_mapping(12).result, "0");
}

// An entry the gateway maps to a factory instance whose connection is of
// neither kind reads as an all-zero entry; a failing table write stops a
// set before the data model is touched.
TEST_F(E2eRawBlock, AnEntryOfNeitherKindReadsZeroAndAFailedTableWriteStopsTheSet)
{
    write("/sim/portmapping_paths", std::string("3 ") + IP_TABLE + "1.\n");
    write("/sim/devret/check_portmapping_wan_type", "9");
    Reply r = get_mapping(3);
    EXPECT_EQ(r.result, "0");
    EXPECT_EQ(r.block, "1300");
    EXPECT_EQ(r.data, ZERO_ENTRY);

    write("/sim/devret/check_portmapping_wan_type", "0");
    write("/sim/devret/mas_set_port_mapping_api", "5");
    EXPECT_EQ(set_mapping(3, entry(1, 8000, 80, "TCP", "127.0.0.30", "web")).result, "-1");
    EXPECT_EQ(table_writes(3), 1u);
    EXPECT_EQ(journal().find("add_portmapping_one_entry_to_tr069"), std::string::npos);
    EXPECT_EQ(journal().find("dev_obj_wanipconnportmapping"), std::string::npos);
}

// Indexes outside 0 to 12 are refused with -1 and a reply without a block;
// the gateway's table is not written.
TEST_F(E2eRawBlock, IndexesOutsideTheTableAreRefused)
{
    PortMappingEntry e = entry(1, 8443, 443, "TCP", "127.0.0.20", "https");
    for (int index : {13, -1, 1 << 30}) {
        SCOPED_TRACE(index);
        Reply get = get_mapping(index);
        EXPECT_EQ(get.result, "-1");
        EXPECT_EQ(get.block, "0");
        EXPECT_EQ(get.data, ZERO_ENTRY);
        EXPECT_EQ(set_mapping(index, e).result, "-1");
        EXPECT_EQ(del_mapping(index).result, "-1");
    }
    EXPECT_EQ(journal().find("mas_set_port_mapping_api"), std::string::npos);
}

// Types of the other message kind (WAN types included) and unknown ones
// are answered -1000 with no block.
TEST_F(E2eRawBlock, UnknownBlockTypesAreAnsweredUnknownType)
{
    struct Case {
        int type, block;
    } cases[] = {
        {MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_DUMP_WANSERVICE},
        {MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_UPDATE_WANSERVICE},
        {MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_GET_ALL_WANSERVICE},
        {MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_SET_WAN_EXTEND_INFO},
        {MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_SET_PORTMAPPING},
        {MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_GET_PORTMAPPING},
        {MSG_TYPE_SET_RAW_BLOCK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        Reply r = raw(c.type, c.block, {"--int", "0"});
        EXPECT_EQ(r.rc, "0");
        EXPECT_EQ(r.result, "-1000");
        EXPECT_EQ(r.block, "0");
    }
}

// Notices get no reply: block 1005 is ignored, a WAN-service notice without
// records is refused (tests/test_e2e_wan_notices.cpp has the others), block
// 1001 prints the WAN name table, block 1002 prints the agent's modes and
// has the WAN manager dump its services; the next request is served.
TEST_F(E2eRawBlock, NoticesAreIgnoredOrDumpedAndTheServerGoesOn)
{
    size_t before = handled();
    for (int block : {1005, (int)RAW_BLOCK_WANSERVICE_CHANGE, (int)RAW_BLOCK_DUMP_WAN_MAP,
                      (int)RAW_BLOCK_DUMP_WANSERVICE}) {
        std::string out = ask({"--notice", "--type", "7", "--block", std::to_string(block)});
        EXPECT_EQ(field(out, "rc"), "0") << out;
    }
    ASSERT_TRUE(wait_until([&] { return handled() == before + 4; })) << read(msg_test::LOG);
    EXPECT_NE(read("/out").find("begin dumpWanName2InstancePathTable"), std::string::npos);
    EXPECT_EQ(count_of(journal(), "dumpAllWanService 1 1"), 1u) << journal();
    EXPECT_NE(read("/out").find("  final appcase ="), std::string::npos);
    EXPECT_EQ(get_mapping(0).result, "-1");
    EXPECT_TRUE(agent_running());
}

// The QoS, ACL, DMZ, IPv6 and factory-reset blocks reach the gateway's
// services whole, and their result is the reply's; a QoS get answers block
// type 1400 whatever the service gave.
TEST_F(E2eRawBlock, GatewayServicesAnswerTheirBlocks)
{
    QosBlock queue = {};
    queue.operation = QOS_SET_QUEUE;
    memset(queue.data, 0x5a, 76);
    DmzInfo dmz = {};
    dmz.DMZSum = 2;
    Ipv6InfoBlock v6 = {};
    v6.mask = 4;
    snprintf(v6.ipv6Info, sizeof v6.ipv6Info, "2001:db8::1/64");
    AclInfo acl = {};
    struct Case {
        int block;
        std::string content, function, journal;
    } cases[] = {
        {RAW_BLOCK_QOS, hex_of(&queue, sizeof queue), "process_qos_operation",
         "process_qos_operation op=1 len=76"},
        {RAW_BLOCK_ACL, hex_of(&acl, sizeof acl), "msg_set_acl", "msg_set_acl len=328"},
        {RAW_BLOCK_DMZ, hex_of(&dmz, sizeof dmz), "msg_set_dmz", "msg_set_dmz len=324 DMZSum=2"},
        {RAW_BLOCK_IPV6_INFO, hex_of(&v6, sizeof v6), "set_ipv6_info",
         "set_ipv6_info mask=0x4 text=0 info=14"},
        {RAW_BLOCK_LOCAL_FACTORY_RESET_ALL, "", "deal_notify_local_factory_reset_all",
         "deal_notify_local_factory_reset_all"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        std::vector<std::string> content;
        if (!c.content.empty())
            content = {"--bytes", c.content};
        EXPECT_EQ(raw(MSG_TYPE_SET_RAW_BLOCK, c.block, content).result, "0");
        EXPECT_NE(journal().find(c.journal + " -> 0"), std::string::npos) << journal();
        write("/sim/devret/" + c.function, "7");
        EXPECT_EQ(raw(MSG_TYPE_SET_RAW_BLOCK, c.block, content).result, "7");
        write("/sim/devret/" + c.function, "0");
    }

    QosBlock get = {};
    get.operation = QOS_GET_QUEUE;
    Reply r = raw(MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_QOS, {"--bytes", hex_of(&get, sizeof get)}, 80);
    EXPECT_EQ(r.result, "0");
    EXPECT_EQ(r.block, "1400");
    EXPECT_EQ(r.data, hex_of(queue.data, 76) + "00000000");
    write("/sim/devret/process_qos_operation", "5");
    r = raw(MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_QOS, {"--bytes", hex_of(&get, sizeof get)}, 4);
    EXPECT_EQ(r.result, "5");
    EXPECT_EQ(r.block, "1400");
    EXPECT_EQ(r.data, "00000000");
}

// The LAN-side ACS switch takes 0 and 1 only: 1 is stored in the value
// tree (and saved), other values are refused with -1.
TEST_F(E2eRawBlock, LanAcsEnableTakesZeroOrOne)
{
    const char SAVED_ON[] = "<param name=\"LANACSEnable\">1</param>";
    ASSERT_EQ(read(startup_test::MIB).find(SAVED_ON), std::string::npos);
    for (const char *bad : {"2", "-1"})
        EXPECT_EQ(raw(MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_LAN_ACS_ENABLE, {"--int", bad}).result, "-1");
    EXPECT_EQ(count_of(read(msg_test::LOG), "refused: 0 or 1 only"), 2u);
    EXPECT_EQ(raw(MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_LAN_ACS_ENABLE, {"--int", "1"}).result, "0");
    EXPECT_TRUE(wait_until([&] { return read(startup_test::MIB).find(SAVED_ON) != std::string::npos; }))
        << read(startup_test::MIB);
}
