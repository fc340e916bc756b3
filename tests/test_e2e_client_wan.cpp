// The client's WAN, port-mapping, network-service and shared-memory calls
// end to end: this test process calls them on the queues of a real agent
// in its sandbox root (CPE_ROOT is that root), and reads the device
// library's and the gateway stand-ins' journal. The shared-memory segments
// are keyed by the root, too.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <string>
#include <vector>

#include "msg_agent.h"
#include "tr069_msgClient.h"
#include "wan_fixture.h"

using startup_test::count_of;
using wan_test::item;
using wan_test::name_of;
using wan_test::WCD;

namespace {

std::string bytes(const void *data, size_t size) { return std::string((const char *)data, size); }

// The segment of the root's "/etc" and proj, -1 when there is none.
int segment_id(int proj) { return shmget(tr069_msg_key("/etc", proj), 0, 0); }

struct shmid_ds segment_stat(int proj)
{
    struct shmid_ds ds;
    memset(&ds, 0, sizeof ds);
    shmctl(segment_id(proj), IPC_STAT, &ds);
    return ds;
}

// A copy of the segment's TR069_SHM_SIZE bytes.
std::string segment_bytes(int proj)
{
    void *at = shmat(segment_id(proj), nullptr, SHM_RDONLY);
    if (at == (void *)-1)
        return "<none>";
    std::string b = bytes(at, TR069_SHM_SIZE);
    shmdt(at);
    return b;
}

} // namespace

class E2eClientWan : public MsgAgent {
protected:
    E2eClientWan() { start_in_setup_ = false; }
    // The value of a parameter read by name through the client.
    std::string value_of(const std::string &path) const
    {
        char value[TR069_MSG_PARAM_VALUE_SIZE] = "";
        EXPECT_EQ(general_set_or_get_one_param(0, MSG_SENDER_WEB, path.c_str(), value), 0) << path;
        return value;
    }
};

// A created service is listed from the data model, found by its generated
// name (its connection device and the connection's Name) and takes its
// extend information; deleted, its name finds nothing. A record without a
// WAN name is refused by the agent.
TEST_F(E2eClientWan, AServiceIsCreatedListedFoundAndDeleted)
{
    start();
    RemoteWanServiceList list;
    ASSERT_EQ(TR069_GetAllWanServiceApi(MSG_SENDER_WEB, &list), 0);
    int before = list.ucCount;
    const std::string name = "INTERNET_R_VID_42";
    ASSERT_EQ(item(list, name), nullptr);

    RemoteWanServiceInfo svc = wan_test::remote_service(1, 1, 0, 42);
    ASSERT_EQ(TR069_CreateSingleWanServiceApi(MSG_SENDER_WEB, &svc), 0) << read(msg_test::LOG);
    memset(&list, 0, sizeof list);
    ASSERT_EQ(tr069_get_allwanservice_from_cpe_mib(MSG_SENDER_WEB, &list), 0);
    EXPECT_EQ(list.ucCount, before + 1);
    const RemoteWanServiceInfo *it = item(list, name);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->stWanInfo.stWanCfg.ucConnectMode, 1);
    EXPECT_EQ(it->stWanInfo.stWanVlanCfg.stCvlan.usVlanId, 42);

    int index = -1;
    char connName[TR069_MSG_PARAM_VALUE_SIZE] = "";
    ASSERT_EQ(remote_get_wan_index_by_wanname(MSG_SENDER_WEB, name.c_str(), (int)name.size() + 1,
                                              &index, connName, sizeof connName),
              0);
    ASSERT_GT(index, 0);
    const std::string conn = WCD + std::to_string(index) + ".WANIPConnection.1.";
    EXPECT_EQ(connName, value_of(conn + "Name"));

    wan_extend_info info;
    memset(&info, 0, sizeof info);
    snprintf(info.wanName, sizeof info.wanName, "%s", name.c_str());
    info.ipv4_v6_mode = 1;
    snprintf(info.iPv6IPAddressOrigin, sizeof info.iPv6IPAddressOrigin, "DHCPv6");
    snprintf(info.IPv6PrefixOrigin, sizeof info.IPv6PrefixOrigin, "PrefixDelegation");
    EXPECT_EQ(TR069_SetWan_Extend_Info(MSG_SENDER_WEB, &info), 0);
    EXPECT_EQ(count_of(journal(), "dev_WANIPConnection_X_IPv6IPAddressOrigin set " + conn), 1u)
        << journal();
    info.wanName[0] = '\0';
    EXPECT_EQ(TR069_SetWan_Extend_Info(MSG_SENDER_WEB, &info), -1);

    RemoteWanServiceInfo del = wan_test::named(svc, name);
    EXPECT_EQ(TR069_DelSingleWanServiceApi(MSG_SENDER_WEB, &del), 0);
    EXPECT_EQ(count_of(journal(), "dev_obj_WANConnectionDevice del " + WCD + std::to_string(index) +
                                      ". -> 0"),
              1u);
    EXPECT_EQ(remote_get_wan_index_by_wanname(MSG_SENDER_WEB, name.c_str(), (int)name.size(),
                                              &index, connName, sizeof connName),
              0);
    EXPECT_EQ(index, 0);
}

// A port mapping set through the client reads back whole and is deleted;
// the get of the deleted index answers 0 and leaves the entry as it was.
TEST_F(E2eClientWan, APortMappingIsSetReadAndDeleted)
{
    start();
    PortMappingEntry e;
    memset(&e, 0, sizeof e);
    e.wanConnectionDevice = 1;
    e.wanConnection = 1;
    e.enable = 1;
    e.externalPort = 8443;
    e.internalPort = 443;
    snprintf(e.protocol, sizeof e.protocol, "TCP");
    snprintf(e.internalClient, sizeof e.internalClient, "127.0.0.20");
    snprintf(e.description, sizeof e.description, "https");
    ASSERT_EQ(remote_set_portmapping(MSG_SENDER_WEB, 3, &e), 0) << journal();
    PortMappingEntry got;
    memset(&got, 0x5a, sizeof got);
    ASSERT_EQ(remote_get_portmapping(MSG_SENDER_WEB, 3, &got), 0);
    EXPECT_EQ(bytes(&got, sizeof got), bytes(&e, sizeof e));

    EXPECT_EQ(remote_del_portmapping(MSG_SENDER_WEB, 3), 0);
    EXPECT_EQ(count_of(journal(), "dev_obj_wanipconnportmapping del "), 1u) << journal();
    memset(&got, 0x5a, sizeof got);
    EXPECT_EQ(remote_get_portmapping(MSG_SENDER_WEB, 3, &got), 0);
    EXPECT_EQ(bytes(&got, sizeof got), std::string(sizeof got, 0x5a));
}

// Each QoS setting set through the client reads back with its own size
// (the byte after it untouched); the ACL, DMZ and IPv6 blocks reach the
// gateway's services whole.
TEST_F(E2eClientWan, NetworkSettingsReachTheGatewayServices)
{
    start();
    struct Case {
        const char *what;
        int (*set)(int, const void *);
        int (*get)(int, void *);
        size_t size;
    } cases[] = {
        {"queue", set_qos_queue, get_qos_queue, 76},
        {"application", set_qos_app, get_qos_app, 148},
        {"classification", set_qos_classification, get_qos_classification, QOS_DATA_SIZE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> data(c.size);
        for (size_t i = 0; i < c.size; i++)
            data[i] = (unsigned char)(i * 7 + c.size);
        EXPECT_EQ(c.set(MSG_SENDER_WEB, data.data()), 0);
        std::vector<unsigned char> out(c.size + 1, 0xEE);
        EXPECT_EQ(c.get(MSG_SENDER_WEB, out.data()), 0);
        EXPECT_EQ(bytes(out.data(), c.size), bytes(data.data(), c.size));
        EXPECT_EQ(out[c.size], 0xEE);
    }

    AclInfo acl;
    memset(&acl, 1, sizeof acl);
    DmzInfo dmz;
    memset(&dmz, 0, sizeof dmz);
    dmz.DMZSum = 2;
    EXPECT_EQ(tr069_set_acl_cfg(MSG_SENDER_WEB, &acl), 0);
    EXPECT_EQ(tr069_set_dmz_cfg(MSG_SENDER_WEB, &dmz.DMZSum), 0);
    EXPECT_EQ(tr069_set_ipv6_info(MSG_SENDER_WEB, "lan", "2001:db8::/64", 8), 0);
    std::string j = journal();
    for (const char *line : {"msg_set_acl len=328 -> 0", "msg_set_dmz len=324 DMZSum=2 -> 0",
                             "set_ipv6_info mask=0x8 text=3 info=13 -> 0"})
        EXPECT_EQ(count_of(j, line), 1u) << line << "\n" << j;
}

// At start-up the agent publishes the application case it logs in word 1
// of its segment (owner and group access, 212 bytes, every other byte 0,
// detached again); a local program reads it back.
TEST_F(E2eClientWan, TheAgentPublishesItsFinalApplicationCase)
{
    start();
    std::string log = read(msg_test::LOG);
    const std::string key = "application case = ";
    size_t at = log.find(key);
    ASSERT_NE(at, std::string::npos) << log;
    int logged = atoi(log.c_str() + at + key.size());
    ASSERT_GT(logged, 0);

    int appCase = -7;
    EXPECT_EQ(getTR069_final_appcase(&appCase), 0);
    EXPECT_EQ(appCase, logged);
    Tr069AgentPublishInfo info;
    memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(get_tr069agent_publish_struct(&info), 0);
    Tr069AgentPublishInfo want;
    memset(&want, 0, sizeof want);
    want.finalAppCase = logged;
    EXPECT_EQ(bytes(&info, TR069_SHM_READ_SIZE), bytes(&want, TR069_SHM_READ_SIZE));
    EXPECT_EQ(info.reserved[TR069_SHM_READ_SIZE - 8], 0xEE); // byte 208: not copied
    struct shmid_ds ds = segment_stat(AGENT_PUBLISH_SHM_PROJ_ID);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    EXPECT_EQ(ds.shm_segsz, (size_t)TR069_SHM_SIZE);
    EXPECT_EQ(ds.shm_nattch, 0u);
}

// The segments without an agent: each OMCI-mode report zeroes the segment
// and leaves its mode alone in word 0, detached; the published case is not
// there, and a segment smaller than the one asked for is refused.
class ClientSharedMemory : public Sandbox {};

TEST_F(ClientSharedMemory, TheOmciModeSegmentHoldsTheLastModeOnly)
{
    ASSERT_EQ(notify_omci_mode_when_boot(1), 0);
    void *at = shmat(segment_id(OMCI_MODE_SHM_PROJ_ID), nullptr, 0);
    ASSERT_NE(at, (void *)-1);
    memset((char *)at + 4, 0xFF, TR069_SHM_SIZE - 4);
    shmdt(at);
    ASSERT_EQ(notify_omci_mode_when_boot(2), 0);
    OmciModeShm want;
    memset(&want, 0, sizeof want);
    want.omciMode = 2;
    EXPECT_EQ(segment_bytes(OMCI_MODE_SHM_PROJ_ID), bytes(&want, sizeof want));
    struct shmid_ds ds = segment_stat(OMCI_MODE_SHM_PROJ_ID);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    EXPECT_EQ(ds.shm_segsz, (size_t)TR069_SHM_SIZE);
    EXPECT_EQ(ds.shm_nattch, 0u);
}

TEST_F(ClientSharedMemory, AMissingOrSmallSegmentIsRefused)
{
    int appCase = 77;
    EXPECT_EQ(getTR069_final_appcase(&appCase), -1);
    EXPECT_EQ(appCase, 77);
    void *shm = nullptr;
    EXPECT_EQ(client_shareMemory_attach(&shm, "/etc", AGENT_PUBLISH_SHM_PROJ_ID), -1);

    for (int proj : {OMCI_MODE_SHM_PROJ_ID, AGENT_PUBLISH_SHM_PROJ_ID})
        ASSERT_GE(shmget(tr069_msg_key("/etc", proj), 100, IPC_CREAT | 0600), 0);
    EXPECT_EQ(notify_omci_mode_when_boot(1), -1);
    EXPECT_EQ(getTR069_final_appcase(&appCase), -1);
    EXPECT_EQ(appCase, 77);
    EXPECT_EQ(segment_stat(OMCI_MODE_SHM_PROJ_ID).shm_nattch, 0u);
}
