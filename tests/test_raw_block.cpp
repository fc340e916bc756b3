// Raw-block requests handed to the agent's dispatcher in this process, on
// the sample gateway's trees, with a private reply queue: what a refused
// request leaves behind, and the refusals of the exported port-mapping
// functions.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <string>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "global_res.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "msg_process.h"
#include "raw_block.h"
#include "remote_manage_portmapping.h"
#include "test_sandbox.h"
#include "tr069_msgServer.h"
#include "utils.h"

namespace {

const char LAN_ACS_ENABLE[] = "InternetGatewayDevice.ManagementServer.LANACSEnable";

} // namespace

class RawBlockInProcess : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_NO_FATAL_FAILURE(load_sample_gateway_trees());
        sendmid = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        ASSERT_GE(sendmid, 0);
    }
    void TearDown() override
    {
        msgctl(sendmid, IPC_RMID, nullptr);
        sendmid = -1;
        lan_tr069_acs_flag = 0;
        freeObjTree(&cpe_mib_root);
        free_trf_tree(&param_root_obj);
        Sandbox::TearDown();
    }
    // Dispatches a set of block type with an int32 content from the web
    // interface; the reply's result (-9999 when none came).
    int set_int(int block, int value)
    {
        Tr069Msg msg;
        memset(&msg, 0, sizeof msg);
        msg.mtype = MSG_SENDER_WEB;
        msg.msgType = MSG_TYPE_SET_RAW_BLOCK;
        msg.raw.blockType = block;
        memcpy(msg.raw.block, &value, sizeof value);
        tr069_msg_dispatch(&msg);
        Tr069Msg reply;
        if (msgrcv(sendmid, &reply, TR069_MSG_BODY_SIZE, 0, IPC_NOWAIT) < 0)
            return -9999;
        return reply.result;
    }
    static int stored_lan_acs()
    {
        int v = -9999;
        getParamValue_i(LAN_ACS_ENABLE, &v);
        return v;
    }
};

// Only 0 and 1 reach the switch and the value tree; a refused value leaves
// both as they were.
TEST_F(RawBlockInProcess, LanAcsEnableRefusesAllButZeroAndOne)
{
    struct Case {
        int value, result, flag;
    } cases[] = {{1, 0, 1}, {2, -1, 1}, {-1, -1, 1}, {0, 0, 0}, {256, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(set_int(RAW_BLOCK_LAN_ACS_ENABLE, c.value), c.result);
        EXPECT_EQ(lan_tr069_acs_flag, c.flag);
        EXPECT_EQ(stored_lan_acs(), c.flag);
    }
}

// The port-mapping functions serve the web interface's module id (5) only,
// and refuse missing entries and indexes outside 0 to 12 before any call to
// the gateway.
TEST_F(RawBlockInProcess, PortMappingFunctionsRefuseOtherModulesAndBadArguments)
{
    PortMappingEntry e;
    memset(&e, 0, sizeof e);
    e.wanConnectionDevice = e.wanConnection = 1;
    e.externalPort = e.internalPort = 80;
    EXPECT_EQ(get_portmapping_one_entry(PORTMAPPING_MODULE_TR069, 0, &e), -1);
    EXPECT_EQ(update_portmapping_one_entry(PORTMAPPING_MODULE_TR069, 0, &e), -1);
    EXPECT_EQ(del_portmapping_one_entry(PORTMAPPING_MODULE_TR069, 0), -1);
    EXPECT_EQ(get_portmapping_one_entry(PORTMAPPING_MODULE_WEB, 0, nullptr), -1);
    EXPECT_EQ(update_portmapping_one_entry(PORTMAPPING_MODULE_WEB, 0, nullptr), -1);
    EXPECT_EQ(sync_portmapping_one_entry_to_tr069(0, nullptr), -1);
    EXPECT_EQ(sync_portmapping_one_entry_to_tr069(13, &e), -1);
    EXPECT_EQ(journal().find("mas_set_port_mapping_api"), std::string::npos) << journal();
    EXPECT_EQ(journal().find("query_portmapping_path_by_index"), std::string::npos);
    // The web interface's own request goes through.
    EXPECT_EQ(update_portmapping_one_entry(PORTMAPPING_MODULE_WEB, 0, &e), 0);
    EXPECT_NE(journal().find("add_portmapping_one_entry_to_tr069 0 "), std::string::npos);
}
