// Remote WAN configuration through its exported handlers, in a process
// whose start-up never completes (the agent's own start-up sets the flag
// right after its message server starts, so only here can a request arrive
// before it) and whose name table a test fills at will.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "device_classify.h"
#include "remote_set_wan.h"
#include "test_sandbox.h"
#include "wan_fixture.h"
#include "wan_name_table.h"

class RemoteWanInProcess : public Sandbox {};

// Before start-up is complete every request is answered 0 and reaches
// neither the WAN manager nor the data model; afterwards the same
// command-line add reaches the WAN manager.
TEST_F(RemoteWanInProcess, RequestsBeforeStartUpCompleteAreAnsweredZero)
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

// The listing walks the name table in slot order and stops at eight items,
// though the table holds up to twenty services.
TEST_F(RemoteWanInProcess, TheListingStopsAtEightItemsInTableOrder)
{
    initWanName2InstancePathTable();
    const std::string wcd = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";
    for (int i = 1; i <= 10; i++) {
        std::string path = wcd + std::to_string(i) + ".WANIPConnection.1.";
        ASSERT_EQ(newWanName2InstancePathEntry(path.c_str(), ("WAN_" + std::to_string(i)).c_str()), 0);
    }
    deleteEntryByWanName("WAN_2");
    RemoteWanServiceList list;
    memset(&list, 0xff, sizeof list);
    ASSERT_EQ(deal_remote_get_all_wanservice_info(&list), 0);
    ASSERT_EQ(list.ucCount, 8);
    const int expected[] = {1, 3, 4, 5, 6, 7, 8, 9};
    for (int i = 0; i < 8; i++)
        EXPECT_STREQ(list.astService[i].stWanInfo.stWanCfg.aucName,
                     ("WAN_" + std::to_string(expected[i])).c_str());
    EXPECT_EQ(deal_remote_get_all_wanservice_info(nullptr), -1);
    initWanName2InstancePathTable();
}
