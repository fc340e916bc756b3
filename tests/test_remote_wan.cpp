// Remote WAN update requests through the exported handler, in a process
// whose start-up never completes (the agent's own start-up sets the flag
// right after its message server starts, so only here can a request arrive
// before it).
#include <gtest/gtest.h>

#include <string.h>

#include "device_classify.h"
#include "remote_set_wan.h"
#include "test_sandbox.h"
#include "wan_fixture.h"
#include "wan_name_table.h"

class RemoteWanStartUp : public Sandbox {};

// Before start-up is complete every request is answered 0 and reaches
// neither the WAN manager nor the data model; afterwards the same
// command-line add reaches the WAN manager.
TEST_F(RemoteWanStartUp, RequestsBeforeStartUpCompleteAreAnsweredZero)
{
    ASSERT_NE(is_init_complete(), 1);
    write("/sim/wan_services", ""); // the WAN manager's state directory, no service
    EXPECT_EQ(deal_remote_update_wanservice_info(nullptr), -1);
    RemoteWanUpdateRequest req;
    memset(&req, 0, sizeof req);
    req.stNewService.stWanInfo = wan_test::service("CLI_WAN", 1, 1, 0);
    for (int module : {MAS_MODULE_WEB, MAS_MODULE_CLI})
        for (int opt : {(int)REMOTE_WAN_ADD, (int)REMOTE_WAN_DELETE, 7}) {
            req.ucModuleId = (uint8_t)module;
            req.optFlag = (int8_t)opt;
            EXPECT_EQ(deal_remote_update_wanservice_info(&req), 0) << module << " " << opt;
        }
    EXPECT_EQ(journal(), "");
    EXPECT_EQ(queryInstancePathByWanName("INTERNET_R_VID_0"), nullptr);
    EXPECT_STREQ(req.stNewService.stWanInfo.stWanCfg.aucName, "CLI_WAN");

    set_init_complete(1);
    req.ucModuleId = MAS_MODULE_CLI;
    req.optFlag = REMOTE_WAN_ADD;
    EXPECT_EQ(deal_remote_update_wanservice_info(&req), 0);
    EXPECT_EQ(journal(), "MAS_CreateSingleWanServiceApi 4 CLI_WAN -> 0\n");
    set_init_complete(-1);
}
