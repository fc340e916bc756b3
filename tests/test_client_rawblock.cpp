// The client's raw-block, WAN and network-service calls on the wire,
// against a stand-in for the agent's end of the queues of the sandbox
// root: what each call sends, how it takes the answer, and what it refuses
// before anything is sent.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_msg_agent.h"
#include "test_sandbox.h"
#include "tr069_msgClient.h"

namespace {

std::string bytes(const void *data, size_t size) { return std::string((const char *)data, size); }

template <typename T> std::string bytes(const T &record) { return bytes(&record, sizeof record); }

// The block content of m that follows its first n bytes is all zero.
bool zero_after(const Tr069Msg &m, size_t n)
{
    for (size_t i = n; i < sizeof m.raw.block; i++)
        if (m.raw.block[i] != 0)
            return false;
    return true;
}

RemoteWanServiceInfo wan_service(const char *name, int vlan)
{
    RemoteWanServiceInfo s;
    memset(&s, 0, sizeof s);
    snprintf(s.stWanInfo.stWanCfg.aucName, sizeof s.stWanInfo.stWanCfg.aucName, "%s", name);
    s.stWanInfo.stWanCfg.ucConnectMode = 1;
    s.stWanInfo.stWanCfg.ucConnectType = 1;
    s.stWanInfo.stWanVlanCfg.stCvlan.usVlanId = (uint16_t)vlan;
    s.ipMode = 1;
    return s;
}

std::string update_request(int module, int opt, const RemoteWanServiceInfo *old,
                           const RemoteWanServiceInfo &now)
{
    RemoteWanUpdateRequest r;
    memset(&r, 0, sizeof r);
    r.ucModuleId = (uint8_t)module;
    r.optFlag = (int8_t)opt;
    if (old)
        r.stOldService = *old;
    r.stNewService = now;
    return bytes(r);
}

PortMappingEntry mapping(uint32_t port)
{
    PortMappingEntry e;
    memset(&e, 0, sizeof e);
    e.wanConnectionDevice = 1;
    e.wanConnection = 1;
    e.enable = 1;
    e.externalPort = port;
    e.internalPort = port;
    snprintf(e.protocol, sizeof e.protocol, "TCP");
    snprintf(e.internalClient, sizeof e.internalClient, "192.168.1.20");
    return e;
}

std::string int_bytes(int32_t v) { return bytes(v); }

} // namespace

class ClientRawBlock : public FakeAgentTest {
protected:
    // Runs call, which sends one request, against the stand-in answering it
    // as edit says (by default: the request back with result 0), and
    // expects the result want; the request that went out. A call that
    // returns something else may have sent nothing: the stand-in is then
    // released with a notice.
    Tr069Msg exchange(int want, const std::function<int()> &call,
                      std::function<void(Tr069Msg &)> edit = nullptr)
    {
        agent_->serve_one(edit);
        int rc = call();
        EXPECT_EQ(rc, want);
        if (rc != want) {
            RawBlock wake = {RAW_BLOCK_DUMP_WAN_MAP, nullptr, 0};
            notify_RawBlock_toTr09(MSG_SENDER_WEB, &wake);
        }
        return agent_->request();
    }
    // An answer of block type with result and its content filled with fill.
    static std::function<void(Tr069Msg &)> answer(int type, int result, unsigned char fill)
    {
        return [=](Tr069Msg &r) {
            r.raw.blockType = type;
            r.result = result;
            memset(r.raw.block, fill, sizeof r.raw.block);
        };
    }
};

// Every refused call returns its code before it builds a message.
TEST_F(ClientRawBlock, RefusedArgumentsSendNothing)
{
    RawBlock out = {0, nullptr, 0};
    RemoteWanServiceInfo svc = wan_service("INTERNET_R_VID_41", 41);
    PortMappingEntry entry = mapping(80);
    int index = 0;
    char name[64] = "";
    std::string long_text(IPV6_TEXT_SIZE, 'a');
    int *shm = nullptr;
    struct Case {
        const char *what;
        std::function<int()> call;
        int rc;
    } cases[] = {
        {"get, no request", [&] { return get_RawBlock_fromTr069(4, nullptr, &out); },
         MSG_ERR_NULL_BLOCK},
        {"common set, no content", [&] { return tr069_set_block_common(4, nullptr, 4, 1500); }, -1},
        {"optFlag -1", [&] { return remote_Update_WanService_toTr09(4, -1, nullptr, &svc); }, -1},
        {"optFlag 4", [&] { return remote_Update_WanService_toTr09(4, 4, nullptr, &svc); }, -1},
        {"no new service", [&] { return TR069_CreateSingleWanServiceApi(4, nullptr); }, -1},
        {"modify without old", [&] { return TR069_ModifySingleWanServiceApi(4, nullptr, &svc); }, -1},
        {"extend info missing", [&] { return TR069_SetWan_Extend_Info(4, nullptr); }, -1},
        {"list, no output", [&] { return TR069_GetAllWanServiceApi(4, nullptr); }, -1},
        {"mib list, no output", [&] { return tr069_get_allwanservice_from_cpe_mib(4, nullptr); }, -1},
        {"index, no name", [&] { return remote_get_wan_index_by_wanname(4, nullptr, 4, &index, name, 64); },
         -1},
        {"index, no index", [&] { return remote_get_wan_index_by_wanname(4, "W", 1, nullptr, name, 64); },
         -1},
        {"index, no buffer", [&] { return remote_get_wan_index_by_wanname(4, "W", 1, &index, nullptr, 64); },
         -1},
        {"index, buffer of 0", [&] { return remote_get_wan_index_by_wanname(4, "W", 1, &index, name, 0); },
         -1},
        {"index, length -1", [&] { return remote_get_wan_index_by_wanname(4, "W", -1, &index, name, 64); },
         MSG_ERR_PARAM_NUM},
        {"WAN active, no name", [&] { return notifyWanActive(0, 0, nullptr); }, -1},
        {"private OMCI module 8", [&] { return notify_wanservice_change_for_private_omci_api(8); }, -1},
        {"port-mapping set, caller 5", [&] { return remote_set_portmapping(5, 0, &entry); }, -1},
        {"port-mapping set, index 13", [&] { return remote_set_portmapping(4, 13, &entry); }, -1},
        {"port-mapping set, index -1", [&] { return remote_set_portmapping(4, -1, &entry); }, -1},
        {"port-mapping set, no entry", [&] { return remote_set_portmapping(4, 0, nullptr); }, -1},
        {"port-mapping get, caller 5", [&] { return remote_get_portmapping(5, 0, &entry); }, -1},
        {"port-mapping get, index 13", [&] { return remote_get_portmapping(4, 13, &entry); }, -1},
        {"port-mapping get, no entry", [&] { return remote_get_portmapping(4, 0, nullptr); }, -1},
        {"port-mapping delete, caller 5", [&] { return remote_del_portmapping(5, 0); }, -1},
        {"port-mapping delete, index 13", [&] { return remote_del_portmapping(4, 13); }, -1},
        {"QoS queue set, none", [&] { return set_qos_queue(4, nullptr); }, -1},
        {"QoS queue get, none", [&] { return get_qos_queue(4, nullptr); }, -1},
        {"QoS app set, none", [&] { return set_qos_app(4, nullptr); }, -1},
        {"QoS classification get, none", [&] { return get_qos_classification(4, nullptr); }, -1},
        {"ACL, none", [&] { return tr069_set_acl_cfg(4, nullptr); }, -1},
        {"DMZ, none", [&] { return tr069_set_dmz_cfg(4, nullptr); }, -1},
        {"IPv6 mask 6", [&] { return tr069_set_ipv6_info(4, "a", "b", 6); }, -1},
        {"IPv6 mask 0x80000001", [&] { return tr069_set_ipv6_info(4, "a", "b", (int)0x80000001u); }, -1},
        {"IPv6, no text", [&] { return tr069_set_ipv6_info(4, nullptr, "b", 8); }, -1},
        {"IPv6, no information", [&] { return tr069_set_ipv6_info(4, "a", nullptr, 8); }, -1},
        {"IPv6, text of 200", [&] { return tr069_set_ipv6_info(4, long_text.c_str(), "b", 8); },
         MSG_ERR_PARAM_NUM},
        {"IPv6, information of 200", [&] { return tr069_set_ipv6_info(4, "a", long_text.c_str(), 8); },
         MSG_ERR_PARAM_NUM},
        {"shm, no output", [&] { return shareMemoryInit(nullptr, "/etc", OMCI_MODE_SHM_PROJ_ID, 212); },
         -1},
        {"shm, length 0", [&] { return shareMemoryInit(&shm, "/etc", OMCI_MODE_SHM_PROJ_ID, 0); }, -1},
        {"publish, no output", [&] { return get_tr069agent_publish_struct(nullptr); }, -1},
        {"app case, no output", [&] { return getTR069_final_appcase(nullptr); }, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), c.rc) << c.what;
        EXPECT_TRUE(nothing_sent()) << c.what;
    }
}

// Each call puts its block type and content where the agent reads them,
// the rest of the block zero: the update request of 564 bytes with the
// command line's module id for sender 2 only, the port-mapping set of 164
// bytes with its index first, the QoS block with its operation first, the
// IPv6 block with its mask and two texts, the private-OMCI notice of sender
// 20; a set of the largest block is sent whole.
TEST_F(ClientRawBlock, EachCallSendsItsBlock)
{
    std::string full(TR069_MSG_RAW_BLOCK_MAX, '\0');
    for (size_t i = 0; i < full.size(); i++)
        full[i] = (char)(i % 251 + 1);
    RawBlock whole = {RAW_BLOCK_ACL, &full[0], (uint32_t)full.size()};
    RawBlock typeOnly = {RAW_BLOCK_DMZ, nullptr, 100};
    RemoteWanServiceInfo svc = wan_service("", 41);
    RemoteWanServiceInfo old = wan_service("INTERNET_R_VID_40", 40);
    wan_extend_info info;
    memset(&info, 0, sizeof info);
    snprintf(info.wanName, sizeof info.wanName, "INTERNET_R_VID_41");
    info.ipv4_v6_mode = 3;
    PortMappingEntry entry = mapping(8080);
    PortMappingSetBlock set12 = {12, entry};
    unsigned char queue[76], app[148];
    memset(queue, 0x31, sizeof queue);
    memset(app, 0x32, sizeof app);
    QosBlock qosQueue = {QOS_SET_QUEUE, {}};
    memcpy(qosQueue.data, queue, sizeof queue);
    QosBlock qosApp = {QOS_SET_APP, {}};
    memcpy(qosApp.data, app, sizeof app);
    AclInfo acl;
    memset(&acl, 0x41, sizeof acl);
    DmzInfo dmz;
    memset(&dmz, 0x44, sizeof dmz);
    dmz.DMZSum = 2;
    Ipv6InfoBlock v6 = {8, "lan", "2001:db8::/64"};
    Ipv6InfoBlock v6none = {0, "", "none"};
    WanServiceChangeNotice omci;
    memset(&omci, 0, sizeof omci);
    omci.ucModuleId = 7;
    omci.optFlag = 1;
    RemoteWanServiceList list;
    PortMappingEntry got;
    unsigned char appOut[148];
    int index = -1;
    char name[32];
    struct Case {
        const char *what;
        std::function<int()> call;
        int sender, msgType, blockType;
        std::string content;
    } cases[] = {
        {"7996 bytes", [&] { return set_RawBlock_toTr09(4, &whole); }, 4, MSG_TYPE_SET_RAW_BLOCK,
         RAW_BLOCK_ACL, full},
        {"type only", [&] { return set_RawBlock_toTr09(4, &typeOnly); }, 4, MSG_TYPE_SET_RAW_BLOCK,
         RAW_BLOCK_DMZ, ""},
        {"create, sender 2", [&] { return TR069_CreateSingleWanServiceApi(2, &svc); }, 2,
         MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_UPDATE_WANSERVICE, update_request(3, 0, nullptr, svc)},
        {"create, sender 4", [&] { return TR069_CreateSingleWanServiceApi(4, &svc); }, 4,
         MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_UPDATE_WANSERVICE, update_request(0, 0, nullptr, svc)},
        {"modify", [&] { return TR069_ModifySingleWanServiceApi(4, &old, &svc); }, 4,
         MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_UPDATE_WANSERVICE, update_request(0, 1, &old, svc)},
        {"delete", [&] { return TR069_DelSingleWanServiceApi(4, &old); }, 4, MSG_TYPE_SET_RAW_BLOCK,
         RAW_BLOCK_UPDATE_WANSERVICE, update_request(0, 2, nullptr, old)},
        {"delete with old", [&] { return remote_Update_WanService_toTr09(4, 2, &old, &old); }, 4,
         MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_UPDATE_WANSERVICE, update_request(0, 2, &old, old)},
        {"modify, save", [&] { return tr069_modify_singlewanservice_api_save_mib(4, &old, &svc); }, 4,
         MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_UPDATE_WANSERVICE, update_request(0, 3, &old, svc)},
        {"extend info", [&] { return TR069_SetWan_Extend_Info(4, &info); }, 4, MSG_TYPE_SET_RAW_BLOCK,
         RAW_BLOCK_SET_WAN_EXTEND_INFO, bytes(info)},
        {"list", [&] { return TR069_GetAllWanServiceApi(2, &list); }, 2, MSG_TYPE_GET_RAW_BLOCK,
         RAW_BLOCK_GET_ALL_WANSERVICE, ""},
        {"mib list", [&] { return tr069_get_allwanservice_from_cpe_mib(4, &list); }, 4,
         MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_GET_ALL_WANSERVICE_FROM_MIB, ""},
        {"index by name", [&] { return remote_get_wan_index_by_wanname(4, "IPTV_B_VID_60", 256, &index, name, 32); },
         4, MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_GET_WAN_INDEX_BY_NAME, "IPTV_B_VID_60"},
        {"index by a cut name", [&] { return remote_get_wan_index_by_wanname(4, "IPTV_B_VID_60", 4, &index, name, 32); },
         4, MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_GET_WAN_INDEX_BY_NAME, "IPTV"},
        {"port-mapping set 12", [&] { return remote_set_portmapping(4, 12, &entry); }, 4,
         MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_SET_PORTMAPPING, bytes(set12)},
        {"port-mapping get 3", [&] { return remote_get_portmapping(4, 3, &got); }, 4,
         MSG_TYPE_GET_RAW_BLOCK, RAW_BLOCK_GET_PORTMAPPING, int_bytes(3)},
        {"port-mapping delete 0", [&] { return remote_del_portmapping(4, 0); }, 4,
         MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_DEL_PORTMAPPING, int_bytes(0)},
        {"QoS queue set", [&] { return set_qos_queue(4, queue); }, 4, MSG_TYPE_SET_RAW_BLOCK,
         RAW_BLOCK_QOS, bytes(qosQueue)},
        {"QoS app set", [&] { return set_qos_app(4, app); }, 4, MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_QOS,
         bytes(qosApp)},
        {"QoS app get", [&] { return get_qos_app(4, appOut); }, 4, MSG_TYPE_GET_RAW_BLOCK,
         RAW_BLOCK_QOS, int_bytes(QOS_GET_APP)},
        {"ACL", [&] { return tr069_set_acl_cfg(4, &acl); }, 4, MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_ACL,
         bytes(acl)},
        {"DMZ", [&] { return tr069_set_dmz_cfg(4, &dmz.DMZSum); }, 4, MSG_TYPE_SET_RAW_BLOCK,
         RAW_BLOCK_DMZ, bytes(dmz)},
        {"IPv6 mask 8", [&] { return tr069_set_ipv6_info(4, "lan", "2001:db8::/64", 8); }, 4,
         MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_IPV6_INFO, bytes(v6)},
        {"IPv6 mask 0", [&] { return tr069_set_ipv6_info(4, "", "none", 0); }, 4,
         MSG_TYPE_SET_RAW_BLOCK, RAW_BLOCK_IPV6_INFO, bytes(v6none)},
        {"private OMCI 7", [&] { return notify_wanservice_change_for_private_omci_api(7); },
         MSG_SENDER_OMCI, MSG_TYPE_RAW_BLOCK_NOTIFY, RAW_BLOCK_WANSERVICE_CHANGE_PRIVATE_OMCI,
         bytes(omci)},
    };
    Tr069Msg m;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.msgType == MSG_TYPE_RAW_BLOCK_NOTIFY) {
            EXPECT_EQ(c.call(), 0);
            ASSERT_EQ(agent_->take_notice(&m), TR069_MSG_BODY_SIZE);
        } else {
            m = exchange(0, c.call);
        }
        EXPECT_EQ(m.mtype, c.sender);
        EXPECT_EQ(m.msgType, c.msgType);
        EXPECT_EQ(m.command, 0);
        EXPECT_EQ(m.num, 0);
        EXPECT_EQ(m.raw.blockType, c.blockType);
        EXPECT_EQ(std::string(m.raw.block, c.content.size()), c.content);
        EXPECT_TRUE(zero_after(m, c.content.size()));
    }

    EXPECT_EQ(notifyWanActive(7, 'x', "INTERNET_R_VID_41"), 0);
    ASSERT_EQ(agent_->take_notice(&m), TR069_MSG_BODY_SIZE);
    EXPECT_EQ(m.mtype, MSG_SENDER_NOTIFIER);
    EXPECT_EQ(m.msgType, MSG_TYPE_CHANGED_VALUE_NOTIFY);
    EXPECT_EQ(m.num, 1);
    EXPECT_STREQ(m.param[0].paramName, "LOWLAYER_WAN_ACTIVE");
    EXPECT_STREQ(m.param[0].paramValue, "INTERNET_R_VID_41");
}

// A get takes the answer by its type: an answer of a type the client does
// not know (1500) gives -1 and no copy; block 1104 goes into the caller's
// buffer, at most the block's 7996 bytes whatever length the caller
// states. The named getters copy no more than their record, leave the
// output alone when the answer is of another type, and hand back the
// agent's non-zero result; the port-mapping get answers 0 when the
// exchange failed. (The sanitizer build also finds a copy left unreleased.)
TEST_F(ClientRawBlock, RepliesAreTakenByTheirType)
{
    RawBlock request = {RAW_BLOCK_GET_WAN_INDEX_BY_NAME, (void *)"W", 1};
    RawBlock reply = {0, nullptr, 0};
    exchange(-1, [&] { return get_RawBlock_fromTr069(4, &request, &reply); },
             answer(RAW_BLOCK_ACL, 0, 0xAB));
    EXPECT_EQ(reply.blockContent, nullptr);

    std::vector<unsigned char> buf(9000, 0xCD);
    reply = {0, buf.data(), (uint32_t)buf.size()};
    exchange(0, [&] { return get_RawBlock_fromTr069(4, &request, &reply); },
             answer(RAW_BLOCK_GET_WAN_INDEX_BY_NAME, 0, 0xAB));
    EXPECT_EQ(reply.blockType, RAW_BLOCK_GET_WAN_INDEX_BY_NAME);
    EXPECT_EQ(buf[TR069_MSG_RAW_BLOCK_MAX - 1], 0xAB);
    EXPECT_EQ(buf[TR069_MSG_RAW_BLOCK_MAX], 0xCD);
    EXPECT_EQ(buf.back(), 0xCD);

    // The index and the name, cut to the caller's buffer.
    int index = 0;
    char name[8];
    exchange(0, [&] { return remote_get_wan_index_by_wanname(4, "X", 1, &index, name, sizeof name); },
             [](Tr069Msg &r) {
                 RemoteWanIndexReply a = {5, "WANConnection_long_name"};
                 memcpy(r.raw.block, &a, sizeof a);
             });
    EXPECT_EQ(index, 5);
    EXPECT_STREQ(name, "WANConn");

    // Answers of another known type leave the outputs alone.
    RemoteWanServiceList list;
    memset(&list, 0x77, sizeof list);
    RemoteWanServiceList before = list;
    PortMappingEntry entry = mapping(81);
    PortMappingEntry entryBefore = entry;
    unsigned char queue[80];
    memset(queue, 0x66, sizeof queue);
    index = 9;
    snprintf(name, sizeof name, "kept");
    auto list1105 = answer(RAW_BLOCK_GET_ALL_WANSERVICE_FROM_MIB, 0, 0x11);
    exchange(-1, [&] { return remote_get_all_wanservice_from_tr069(4, &list); }, list1105);
    exchange(-1, [&] { return remote_get_wan_index_by_wanname(4, "X", 1, &index, name, sizeof name); },
             list1105);
    exchange(-1, [&] { return remote_get_portmapping(4, 0, &entry); }, list1105);
    exchange(-1, [&] { return get_qos_queue(4, queue); }, list1105);
    EXPECT_EQ(bytes(list), bytes(before));
    EXPECT_EQ(bytes(entry), bytes(entryBefore));
    EXPECT_EQ(index, 9);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(queue[0], 0x66);

    // A list and a QoS answer of the asked type: the record's bytes only.
    exchange(0, [&] { return tr069_get_allwanservice_from_cpe_mib(4, &list); }, list1105);
    EXPECT_EQ(bytes(list), std::string(sizeof list, 0x11));
    exchange(0, [&] { return get_qos_queue(4, queue); }, answer(RAW_BLOCK_QOS, 0, 0x22));
    EXPECT_EQ(queue[75], 0x22);
    EXPECT_EQ(queue[76], 0x66);

    // The agent's result comes back unchanged, and nothing is copied; the
    // port-mapping get and delete answer 0 whatever the agent said.
    auto failed = answer(RAW_BLOCK_QOS, 7, 0x33);
    exchange(7, [&] { return get_qos_queue(4, queue); }, failed);
    EXPECT_EQ(queue[0], 0x22);
    exchange(7, [&] { return set_qos_queue(4, queue); }, failed);
    AclInfo acl = {};
    exchange(7, [&] { return tr069_set_acl_cfg(4, &acl); }, failed);
    exchange(7, [&] { return remote_set_portmapping(4, 0, &entry); }, failed);
    auto noEntry = answer(RAW_BLOCK_GET_PORTMAPPING, -1, 0x33);
    exchange(0, [&] { return remote_get_portmapping(4, 0, &entry); }, noEntry);
    EXPECT_EQ(bytes(entry), bytes(entryBefore));
    exchange(0, [&] { return remote_del_portmapping(4, 0); }, noEntry);
}
