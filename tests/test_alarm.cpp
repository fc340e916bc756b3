// The alarm lists through the exported functions: reports handed to the
// message dispatcher as the server thread does, the history read back with
// getAlarmNodeFromHistoryAlarmListByLocate, on the sample gateway's value
// tree and access tree loaded in this process. The lists live for the
// whole process and start empty only at its start, so each run of reports
// goes in a child process of its own; the parent compares what it printed.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "call_dev_func.h"
#include "event.h"
#include "global_res.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "msg_process.h"
#include "startup_agent.h"
#include "sync_and_mutex.h"
#include "test_child.h"
#include "tr069_param_change.h"
#include "utils.h"
#include "x_jn_alarm.h"

using startup_test::lines_of;

namespace {

const std::string DEFINE = "InternetGatewayDevice.X_KVT_AlarmDefine.";
const std::string LOG = "InternetGatewayDevice.X_JN_Function.Log.";

// One report with what the child sees after it: the history as
// "id/status/code/severity" per position, then " | " and the AlarmInfo
// instance whose parameters were queued with "M X_JN_ALARM" and how many
// ("3x7"), or "-" when no event was raised.
struct Step {
    // Applied first: "Setting=value" (a gateway alarm setting, written as the
    // ACS writes X_JN_Function.Log.Setting: through the device library),
    // "TZ=zone", "rw=0" (the AlarmInfo table made read-only); nullptr: none.
    const char *setting;
    int code, status;
    const char *expect;
};

// The history, one "id/status/code/severity" per position.
std::string history()
{
    std::string out;
    for (int n = 1; AlarmNode *a = getAlarmNodeFromHistoryAlarmListByLocate(n); n++)
        out += (n > 1 ? " " : "") + std::to_string(a->alarmId) + "/" +
               std::to_string(a->alarmStatus) + "/" + std::to_string(a->alarmCode) + "/" +
               std::to_string(a->severity);
    return out;
}

// The queued AlarmInfo instance and the number of its names ("3x7"), or "-"
// without the event; then both lists are emptied.
std::string take_raised()
{
    std::string instance;
    int names = 0;
    for (param_list_node *p = changed_param_name_list.next; p != &changed_param_name_list;
         p = p->next) {
        std::string rest = std::string(p->name).substr(strlen(ALARM_INFO_PATH));
        instance = rest.substr(0, rest.find('.'));
        names++;
    }
    bool event = event_queued(EVENT_M_X_JN_ALARM);
    del_event(EVENT_M_X_JN_ALARM);
    init_changed_param_name_list();
    return event ? instance + "x" + std::to_string(names) : "-";
}

class AlarmLists : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_EQ(lay_out_sample_gateway(), 0) << read("/sandbox.out");
        freeObjTree(&cpe_mib_root);
        ASSERT_EQ(load_current_cpe_xml_mib(), 0);
        strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);
        ASSERT_EQ(init_object_tree(), 0);
        ASSERT_EQ(init_sync_and_mutex(), 0);
        ASSERT_EQ(init_changed_param_name_list(), 0);
        ASSERT_EQ(init_event_list(), 0);
        sem_init(&SEM_INFORM, 0, 0);
    }
    void TearDown() override
    {
        free_trf_tree(&param_root_obj);
        freeObjTree(&cpe_mib_root);
        Sandbox::TearDown();
    }
    void set_define(const std::string &param, unsigned value)
    {
        ASSERT_EQ(setParamValue_u((DEFINE + param).c_str(), &value), 0);
    }
    // Runs the steps in a child; after the last one, final() adds its line.
    // Compares the child's lines with the steps' expectations.
    void run(const std::vector<Step> &steps, const std::function<std::string()> &final = nullptr,
             const std::string &final_expect = "")
    {
        int rc = run_in_child([&] {
            tr069mib_saved();
            for (const Step &s : steps) {
                apply(s.setting);
                Tr069Msg msg = {};
                msg.mtype = MSG_SENDER_WEB;
                msg.msgType = MSG_TYPE_ALARM;
                msg.reqId = s.code;
                msg.alarm.alarmStatus = s.status;
                tr069_msg_dispatch(&msg);
                printf("%s | %s\n", history().c_str(), take_raised().c_str());
            }
            if (final)
                printf("%s\n", final().c_str());
            return 0;
        }, path("/child.out"));
        ASSERT_EQ(rc, 0);
        std::vector<std::string> got = lines_of(read("/child.out"));
        ASSERT_EQ(got.size(), steps.size() + (final ? 1 : 0)) << read("/child.out");
        for (size_t i = 0; i < steps.size(); i++)
            EXPECT_EQ(got[i], steps[i].expect) << "after step " << i + 1;
        if (final) {
            EXPECT_EQ(got.back(), final_expect);
        }
    }

private:
    void apply(const char *setting) const
    {
        if (!setting)
            return;
        std::string s = setting;
        std::string key = s.substr(0, s.find('=')), value = s.substr(s.find('=') + 1);
        if (key == "TZ") {
            setenv("TZ", value.c_str(), 1);
            tzset();
        } else if (key == "rw") {
            static_cast<TrfObject *>(param_search(ALARM_INFO_PATH))->rw = atoi(value.c_str());
        } else {
            const TrfParam *p = static_cast<TrfParam *>(param_search((LOG + key).c_str()));
            unsigned number = (unsigned)strtoul(value.c_str(), nullptr, 10);
            if (!p || call_dev_func(p->dev_func, 1, &number, nullptr, 'u') != 0)
                printf("setting %s refused\n", setting);
        }
    }
};

} // namespace

// Raises and clears keyed by the alarm name: codes 4 and 5 name the same
// alarm, a repeated raise and a clear without a raise are refused, ids
// come from lastest_alarm_id and a clear carries the id and the raise time
// of its raise. Every accepted report is queued for the ACS.
TEST_F(AlarmLists, RaisesAndClearsFollowTheCurrentAlarms)
{
    set_define("lastest_alarm_id", 7);
    run({
            {"TZ=UTC0", 4, 1, "7/1/104004/3 | 1x7"},
            {nullptr, 5, 1, "7/1/104004/3 | -"},
            {nullptr, 1, 1, "7/1/104004/3 8/1/104001/2 | 2x7"},
            {"TZ=XST-5", 1, 3, "7/1/104004/3 8/1/104001/2 8/3/104001/2 | 3x7"},
            {nullptr, 1, 3, "7/1/104004/3 8/1/104001/2 8/3/104001/2 | -"},
            {nullptr, 4, 2, "7/1/104004/3 8/1/104001/2 8/3/104001/2 | -"},
            {nullptr, 5, 3, "7/1/104004/3 8/1/104001/2 8/3/104001/2 7/3/104004/3 | 4x7"},
            {nullptr, 4, 3, "7/1/104004/3 8/1/104001/2 8/3/104001/2 7/3/104004/3 | -"},
            {nullptr, 4, 1, "7/1/104004/3 8/1/104001/2 8/3/104001/2 7/3/104004/3 9/1/104004/3 | 5x7"},
        },
        [] {
            // The clear of position 4 keeps the raise's time (taken in
            // another zone) and has its own; its texts name the alarm.
            AlarmNode raise = *getAlarmNodeFromHistoryAlarmListByLocate(1);
            AlarmNode clear = *getAlarmNodeFromHistoryAlarmListByLocate(4);
            unsigned next = 0;
            getParamValue_u((DEFINE + "lastest_alarm_id").c_str(), &next);
            bool instances =
                param_search(ALARM_INFO_PATH "5.") && !param_search(ALARM_INFO_PATH "6.");
            return std::string(clear.alarmName) + " " + clear.detail + " " +
                   std::to_string(strlen(raise.raisedTime)) + " [" + raise.clearedTime + "]" +
                   (strcmp(clear.raisedTime, raise.raisedTime) == 0 ? " same" : " other") +
                   (strcmp(clear.clearedTime, clear.raisedTime) != 0 ? " own" : " copied") +
                   " next=" + std::to_string(next) + (isTr069mib_need_save() ? " marked" : "") +
                   (instances ? " instances" : "");
        },
        "RXPowerLowAlarm RXPowerLowAlarm 24 [] same own next=10 marked instances");
}

// Reports refused by the gateway's switch and level, an unknown private
// code and an alarm whose operator code is 0 change nothing; a severity
// equal to the level passes. A read-only AlarmInfo table keeps the record
// and still queues it, without the instance.
TEST_F(AlarmLists, FilteredReportsChangeNothing)
{
    set_define("AlarmCode.TXPowerLowAlarm", 0);
    run({
            {"AlarmEnable=0", 1, 1, " | -"},
            {"AlarmEnable=1", 6, 1, " | -"},
            {nullptr, 0, 1, " | -"},
            {"AlarmLevel=0", 1, 1, " | -"},
            {"AlarmLevel=2", 3, 1, " | -"},
            {nullptr, 2, 1, " | -"},
            {"AlarmLevel=3", 3, 1, "1/1/104003/3 | 1x7"},
            {"rw=0", 1, 1, "1/1/104003/3 2/1/104001/2 | 2x7"},
        },
        [] { return std::string(param_search(ALARM_INFO_PATH "2.") ? "instance 2" : "none"); },
        "none");
}

// The history keeps at most the limit read at each add: the oldest records
// make room, so the newest takes the last position; a limit of 0 keeps the
// newest alone.
TEST_F(AlarmLists, TheHistoryIsBoundedByTheLimitAtEachAdd)
{
    run({
            {"NumberOfAlarmInfo=3", 1, 1, "1/1/104001/2 | 1x7"},
            {nullptr, 2, 1, "1/1/104001/2 2/1/104002/2 | 2x7"},
            {nullptr, 3, 1, "1/1/104001/2 2/1/104002/2 3/1/104003/3 | 3x7"},
            {nullptr, 1, 3, "2/1/104002/2 3/1/104003/3 1/3/104001/2 | 3x7"},
            {"NumberOfAlarmInfo=0", 2, 3, "2/3/104002/2 | 1x7"},
        },
        [] {
            AlarmNode *newest = getAlarmNodeFromHistoryAlarmListByLocate(1);
            return std::string(newest ? newest->detail : "none") +
                   (getAlarmNodeFromHistoryAlarmListByLocate(0) ? " 0" : "") +
                   (getAlarmNodeFromHistoryAlarmListByLocate(2) ? " 2" : "") +
                   (getAlarmNodeFromHistoryAlarmListByLocate(-1) ? " -1" : "");
        },
        "TXPowerLowAlarm");
}

// A reader on another thread (as the device library's getters run in the
// session) takes whole records while reports replace the one record of a
// history of limit 1.
TEST_F(AlarmLists, AReaderOnAnotherThreadGetsWholeRecords)
{
    write("/sim/dev/" + LOG + "NumberOfAlarmInfo", "1\n");
    int rc = run_in_child([] {
        std::atomic<bool> done{false};
        int torn = 0;
        std::thread reader([&] {
            while (!done)
                if (AlarmNode *a = getAlarmNodeFromHistoryAlarmListByLocate(1))
                    torn += strcmp(a->detail, a->alarmName) != 0 ||
                            (a->alarmStatus == ALARM_STATUS_CLEARED) != (a->clearedTime[0] != 0);
        });
        for (int i = 0; i < 200; i++) {
            Tr069Msg msg = {};
            msg.msgType = MSG_TYPE_ALARM;
            msg.reqId = 1 + i % 4;
            msg.alarm.alarmStatus = i % 8 < 4 ? ALARM_STATUS_RAISED : ALARM_STATUS_CLEARED;
            tr069_msg_dispatch(&msg);
        }
        done = true;
        reader.join();
        return torn;
    });
    EXPECT_EQ(rc, 0);
}
