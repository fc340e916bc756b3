// The second start-up phase, seen from outside: the real agent started on a
// sample root reaches its session loop with its services running, resumes
// (or sets aside) the task file and the pending-transfer file, and keeps
// sessions and the start-up restore off while Tr069Enable is "disable".
#include <gtest/gtest.h>

#include <semaphore.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "cpe_req_list.h"
#include "cpe_task_list.h"
#include "dl_conf.h"
#include "event.h"
#include "global_res.h"
#include "init.h"
#include "tr069_channel_update.h"
#include "startup_agent.h"

using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char TASKS[] = "/kvconf/tasklist_conf.conf";
const char DL_CONF[] = "/kvconf/dl.conf";
// Device identity in the configuration library: file under sim/dev, value.
const std::pair<const char *, const char *> IDENTITY[] = {
    {"/sim/dev/InternetGatewayDevice.DeviceInfo.ProductClass", "HG-TEST"},
    {"/sim/dev/InternetGatewayDevice.DeviceInfo.SerialNumber", "SN-TEST-1"},
    {"/sim/dev/InternetGatewayDevice.DeviceInfo.SoftwareVersion", "SW-9"},
    {"/sim/dev/InternetGatewayDevice.DeviceInfo.HardwareVersion", "HW-9"},
};

// A task file image: the count, then one 268-byte record per name.
std::string task_file(int32_t count, const std::vector<std::string> &names)
{
    std::string out(reinterpret_cast<const char *>(&count), sizeof count);
    for (const std::string &n : names) {
        std::string rec(268, '\0');
        rec.replace(0, n.size(), n);
        out += rec;
    }
    return out;
}

// Position of what in the journal, npos when missing.
size_t journal_at(const std::string &journal, const std::string &what)
{
    return journal.find(what + "\n");
}

} // namespace

TEST_F(StartupAgent, ReachesTheSessionLoopWithItsServicesRunning)
{
    start_acs();
    start_agent();
    ASSERT_TRUE(wait_idle()) << read("/out");
    EXPECT_TRUE(started_ok());
    EXPECT_EQ(find_inform("1 BOOT"), 0);
    // The first WAN check found a new real address: it rides in the boot
    // Inform or, when the check came after the boot session's start, in
    // a session of its own.
    EXPECT_GE(find_inform("4 VALUE CHANGE"), 0) << ::testing::PrintToString(informs());

    std::string j = journal();
    const char *order[] = {"tr143UDPEchoDataInit", "tr143UDPEchoEnableInit", "tr098_port_init",
                           "Tr104VoiceCfgInit 1", "init_portmapping_info",
                           "register_config_hook"};
    size_t last = 0;
    for (const char *step : order) {
        size_t at = journal_at(j, step);
        ASSERT_NE(at, std::string::npos) << step;
        EXPECT_GE(at, last) << step;
        last = at;
    }
    EXPECT_EQ(count_of(j, "voip_Configuration"), 0u); // not this edition
    EXPECT_EQ(count_of(j, "RegisteStatusTimerHandleTask"), 0u);

    std::string status = read("/var/hgstatus");
    EXPECT_NE(status.find("informstatus="), std::string::npos);
    EXPECT_NE(status.find("handlestatus="), std::string::npos);
    EXPECT_TRUE(exists("/kvconf/serialnumber")); // edition X_TQ
    EXPECT_TRUE(exists(DL_CONF));
    EXPECT_EQ(read(DL_CONF), "");
    EXPECT_TRUE(agent_running());
}

// An agent whose configuration library holds IDENTITY.
class IdentityAgent : public StartupAgent {
protected:
    void SetUp() override
    {
        StartupAgent::SetUp();
        for (const auto &id : IDENTITY)
            write(id.first, std::string(id.second) + "\n");
    }
};

TEST_F(IdentityAgent, DeviceIdentityFromTheConfigurationLibraryReachesTheValueTree)
{
    start_agent();
    ASSERT_TRUE(wait_until([&] { return started_ok(); })) << read("/out");
    kill(agent_, SIGTERM); // the stop saves the marked value tree
    ASSERT_TRUE(wait_until([&] { return !agent_running(); }));
    std::string mib = read(startup_test::MIB);
    for (const auto &id : IDENTITY)
        EXPECT_NE(mib.find(std::string(">") + id.second + "<"), std::string::npos) << id.second;
}

TEST_F(IdentityAgent, StopDuringTheSaveThreadsWriteKeepsItsFile)
{
    // The save thread's first save (of the identity the start-up put into
    // the tree) is held in its fsync of the temporary file while the agent
    // is stopped; the stop must not end the process before the new file is
    // in place.
    preload_agent("preload_slow_save");
    start_agent();
    ASSERT_TRUE(wait_until([&] { return exists("/slow_save.started"); })) << read("/out");
    kill(agent_, SIGTERM);
    int status = -1;
    ASSERT_TRUE(wait_until([&] { return waitpid(agent_, &status, WNOHANG) == agent_; }));
    agent_ = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(read(startup_test::MIB).find(">SN-TEST-1<"), std::string::npos);
    EXPECT_FALSE(exists("/kvconf/cpe_mib.xml_tmp"));
}

TEST_F(StartupAgent, SavedRebootIsDroppedAndLaterTasksWaitForTheNextStart)
{
    const struct {
        std::vector<std::string> saved;
        std::string left; // the task file after the start
    } cases[] = {
        {{"dev_reboot"}, ""},
        {{"dev_reboot", "dev_diagnostic"}, task_file(1, {"dev_diagnostic"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.saved.size());
        write(TASKS, task_file((int32_t)c.saved.size(), c.saved));
        write("/sim/journal", "");
        start_agent();
        ASSERT_TRUE(wait_until([&] { return started_ok(); })) << read("/out");
        EXPECT_EQ(read(TASKS), c.left);
        EXPECT_EQ(("\n" + journal()).find("\nreboot "), std::string::npos);
        kill(agent_, SIGKILL);
        waitpid(agent_, nullptr, 0);
        unlink(path("/var/devicelog.log").c_str());
    }
}

TEST_F(StartupAgent, DamagedStateFilesAreSetAsideAndTheAgentStillStarts)
{
    std::string short_tc = std::string("\1\0\0\0", 4) + "only-part-of-a-record";
    const struct {
        const char *what;
        std::string tasks, dl;
    } cases[] = {
        {"count beyond the records, short TransferComplete",
         task_file(5, {"dev_diagnostic"}), short_tc},
        {"unknown task name, unreadable flag", task_file(1, {"format_disk"}), "\1\0"},
        {"count of 0", task_file(0, {}), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write(TASKS, c.tasks);
        write(DL_CONF, c.dl);
        unlink(path(std::string(TASKS) + ".bad").c_str());
        unlink(path(std::string(DL_CONF) + ".bad").c_str());
        unlink(path("/acs.jsonl").c_str());
        start_acs();
        start_agent();
        ASSERT_TRUE(wait_until([&] { return !informs().empty(); })) << read("/out");
        EXPECT_TRUE(started_ok());
        EXPECT_EQ(read(std::string(TASKS) + ".bad"), c.tasks);
        EXPECT_EQ(read(TASKS), "");
        if (!c.dl.empty()) {
            EXPECT_EQ(read(std::string(DL_CONF) + ".bad"), c.dl);
            EXPECT_EQ(read(DL_CONF), "");
        }
        EXPECT_TRUE(requests("TransferComplete").empty());
        for (pid_t *pid : {&agent_, &acs_}) {
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
        unlink(path("/var/devicelog.log").c_str());
    }
}

TEST_F(StartupAgent, LastTransferResultReachesTheFirstInform)
{
    TransferCompleteRecord tc = {};
    strcpy(tc.CommandKey, "ck-done");
    ASSERT_EQ(write_dl_conf(DL_CONF, DL_CONF_FLAG_TRANSFER_DONE, &tc), 0);
    start_acs();
    start_agent();
    ASSERT_TRUE(wait_until([&] { return !informs().empty(); })) << read("/out");
    EXPECT_NE(informs()[0].find("\"7 TRANSFER COMPLETE\""), std::string::npos);
    EXPECT_NE(requests("Inform")[0].find("\"ck-done\""), std::string::npos);
    // The outcome leaves the file once the ACS has acknowledged it.
    EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); })) << read(DL_CONF).size();
    EXPECT_EQ(requests("TransferComplete").size(), 1u);
}

// Start-up steps called in this process, so their results can be read.
class StartupInProcess : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        write("/var/.keep", "");
        write("/kvconf/.keep", "");
        strcpy(conf_dir, "/kvconf/");
        strcpy(log_dir, "/var/");
        ASSERT_EQ(init_conf_path(), 0);
        sem_init(&SEM_INFORM, 0, 0);
        init_event_list();
    }
    void TearDown() override
    {
        while (event_list_head.next != &event_list_head)
            del_event(event_list_head.next->event_code);
        init_req_list();
        destroy_task_list();
        Sandbox::TearDown();
    }
};

static std::string entry(int32_t flag, const void *record, size_t size)
{
    return std::string((const char *)&flag, sizeof flag) + std::string((const char *)record, size);
}

static TransferCompleteRecord outcome(const char *key, int fault)
{
    TransferCompleteRecord tc = {};
    strcpy(tc.CommandKey, key);
    tc.FaultCode = fault;
    return tc;
}

// Stored outcomes of a download and an upload are queued, one request on
// the list and the next waiting, each with its own events; each stays in
// "dl.conf" until its request is done with.
TEST_F(StartupInProcess, StoredOutcomesAreQueuedAndKeptUntilAcknowledged)
{
    TransferCompleteRecord dl = outcome("ck-d", 0), ul = outcome("ck-u", 9011);
    write(DL_CONF, entry(1, &dl, sizeof dl) + entry(3, &ul, sizeof ul));
    EXPECT_EQ(init_unfinished_task(), 2);
    EXPECT_EQ(init_download_phase2(), 0);
    EXPECT_EQ(count_owed_req(REQ_TRANSFER_COMPLETE), 2);
    std::string events;
    for (event_list_node *e = event_list_head.next; e != &event_list_head; e = e->next)
        events += std::string(e->event_code) + "|" + e->command_key + "\n";
    EXPECT_EQ(events, "7 TRANSFER COMPLETE|ck-d\nM Download|ck-d\nM Upload|ck-u\n");
    EXPECT_EQ(read(DL_CONF), entry(1, &dl, sizeof dl) + entry(3, &ul, sizeof ul));

    free_req_node(search_req_node(REQ_TRANSFER_COMPLETE)); // the ACS acknowledged it
    EXPECT_EQ(read(DL_CONF), entry(3, &ul, sizeof ul));
    ReqNode *next = search_req_node(REQ_TRANSFER_COMPLETE);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(((const TransferCompleteRecord *)next->data)->FaultCode, 9011);
    free_req_node(next);
    EXPECT_EQ(read(DL_CONF), "");
}

// A download or upload that a cut interrupted runs again once, at the end
// of the first session (the session start keeps it queued); its entry is
// left owed until its runner marks it begun, just before the transfer. One
// whose resume was cut off as well is reported failed (9010 for a
// download, 9011 for an upload) with its key. The outcomes replace the
// entries, so nothing of their arguments stays.
TEST_F(StartupInProcess, UnfinishedTransfersRunAgainOnce)
{
    DownloadRecord a = {}, b = {};
    strcpy(a.CommandKey, "ck-a");
    strcpy(a.Password, "secret-a");
    strcpy(b.CommandKey, "ck-b");
    UploadRecord ua = {}, ub = {};
    strcpy(ua.CommandKey, "ck-ua");
    strcpy(ua.Password, "secret-ua");
    strcpy(ub.CommandKey, "ck-ub");
    write(DL_CONF, entry(4, &a, sizeof a) + entry(2, &b, sizeof b) + entry(5, &ua, sizeof ua) +
                       entry(6, &ub, sizeof ub));
    EXPECT_EQ(init_unfinished_task(), 2);
    EXPECT_EQ(init_download_phase2(), 0);

    std::vector<TransferCompleteRecord> got;
    for (int i = 0; i < 2; i++) {
        ReqNode *req = search_req_node(REQ_TRANSFER_COMPLETE);
        ASSERT_NE(req, nullptr);
        got.push_back(*(const TransferCompleteRecord *)req->data);
        free_req_node(req); // the ACS acknowledged it: the next one joins the list
    }
    EXPECT_STREQ(got[0].CommandKey, "ck-b");
    EXPECT_EQ(got[0].FaultCode, 9010);
    EXPECT_STREQ(got[1].CommandKey, "ck-ub");
    EXPECT_EQ(got[1].FaultCode, 9011);
    EXPECT_EQ(read(DL_CONF), entry(4, &a, sizeof a) + entry(5, &ua, sizeof ua));

    init_task_list(); // the first session start
    std::vector<std::string> keys;
    for (TaskNode *n = cpe_task_list.next; n != &cpe_task_list; n = n->next) {
        EXPECT_EQ(n->resumed, 1) << n->name;
        keys.push_back(std::string(n->name) + " " + (const char *)n->argument);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"trf_upload ck-ua", "trf_download ck-a"}));
    EXPECT_EQ(exec_task(), 0); // no device library here: both fail
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);
    std::string left = read(DL_CONF);
    EXPECT_EQ(left.find("secret-"), std::string::npos);
    EXPECT_EQ(left.size(), 2 * (4 + sizeof(TransferCompleteRecord)));
    EXPECT_EQ(count_owed_req(REQ_TRANSFER_COMPLETE), 2);
}

// The files of an earlier agent keep their meaning: an empty file owes
// nothing; a flag-1 record (312 bytes) is reported; a flag-0 record (1660
// bytes), which such an agent leaves after every failed download, runs
// once only when the task file saved a "trf_download" task, and is
// otherwise removed without a report, whatever else the file holds: a
// zero-filled file (records no ACS ordered) leaves nothing to run or
// report.
TEST_F(StartupInProcess, EarlierAgentsFilesKeepTheirMeaning)
{
    DownloadRecord dl = {};
    strcpy(dl.CommandKey, "ck-old");
    strcpy(dl.URL, "http://127.0.0.1/fw.bin");
    strcpy(dl.Password, "old-secret");
    TransferCompleteRecord tc = outcome("ck-done", 0);
    const std::string flag0 = entry(0, &dl, sizeof dl), flag1 = entry(1, &tc, sizeof tc);
    ASSERT_EQ(flag0.size(), 1660u);
    ASSERT_EQ(flag1.size(), 312u);
    const struct {
        const char *what;
        std::string dl;
        bool task;      // the task file holds "trf_download"
        int reported;   // TransferComplete requests queued
        int downloads;  // downloads queued to run
        std::string after; // "dl.conf" once the start-up is done
    } cases[] = {
        {"empty", "", false, 0, 0, ""},
        {"empty with its task", "", true, 0, 0, ""},
        {"outcome", flag1, false, 1, 0, flag1},
        {"outcome with a task", flag1, true, 1, 0, flag1},
        {"download record", flag0, false, 0, 0, ""},
        {"download record with its task", flag0, true, 0, 1, entry(4, &dl, sizeof dl)},
        {"outcome and download record", flag1 + flag0, false, 1, 0, flag1},
        {"upload outcome and download record", entry(3, &tc, sizeof tc) + flag0, false, 1, 0,
         entry(3, &tc, sizeof tc)},
        {"outcome and download record with its task", flag1 + flag0, true, 1, 1,
         flag1 + entry(4, &dl, sizeof dl)},
        {"zero-filled", std::string(20 * flag0.size(), '\0'), false, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write(DL_CONF, c.dl);
        write(TASKS, c.task ? task_file(1, {"trf_download"}) : "");
        init_unfinished_task();
        EXPECT_EQ(init_download_phase2(), 0);
        init_task_list(); // the first session start
        EXPECT_EQ(count_owed_req(REQ_TRANSFER_COMPLETE), c.reported);
        EXPECT_EQ(count_task_list(&cpe_task_list), c.downloads);
        EXPECT_EQ(task_list_holds(TASK_DOWNLOAD), c.downloads);
        EXPECT_EQ(read(DL_CONF), c.after);
        EXPECT_EQ(read(TASKS), "");
        init_req_list();
        destroy_task_list();
        while (event_list_head.next != &event_list_head)
            del_event(event_list_head.next->event_code);
    }
}

TEST_F(StartupAgent, Tr069DisabledOpensNoSessionAndSkipsTheStartUpRestore)
{
    write("/sim/dev/InternetGatewayDevice.X_KVT_AGENT.Tr069Enable", "disable\n");
    start_acs();
    start_agent();
    ASSERT_TRUE(wait_until([&] { return started_ok(); })) << read("/out");
    set_wan_address("127.0.0.2"); // the watcher raises nothing either
    usleep(startup_test::slow_ms(3000) * 1000); // three watcher periods and several loop passes
    EXPECT_TRUE(informs().empty());
    std::string j = journal();
    EXPECT_EQ(count_of(j, "init_portmapping_info"), 0u);
    EXPECT_EQ(count_of(j, "register_config_hook"), 1u); // the rest of the start-up runs
    EXPECT_TRUE(agent_running());
}

TEST_F(StartupInProcess, ManagementAddressComesFromTheChannelFiles)
{
    write("/sim/wan_services", "mode=2 name=1_TR069_R ip=127.0.0.9 mask=255.0.0.0 "
                               "gw=127.0.0.1 ifname=lo\n");
    const struct {
        const char *what;
        const char *channel, *pppoe; // file texts; NULL: no file
        const char *ip, *ifname, *channel_ifname;
        int mode;
    } cases[] = {
        {"PPPoE channel", "1 3 ppp0", "ppp0 10.0.0.5 255.255.255.255 10.0.0.1 8.8.8.8 8.8.4.4",
         "10.0.0.5", "ppp0", "ppp0", 2},
        {"PPPoE parameters unreadable", "1 3 ppp0", nullptr, "127.0.0.9", "lo", "ppp0", 0},
        {"routed channel", "1 0 nas0", nullptr, "127.0.0.9", "lo", "nas0", 0},
        {"no channel file", nullptr, nullptr, "127.0.0.9", "lo", "voip0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        del_event(EVENT_VALUE_CHANGE);
        Tr069IpInfo stale = {};
        strcpy(stale.dns1, "10.9.9.53");
        set_tr069_ipaddr1(&stale);
        for (const auto &[file, text] : {std::pair{TR069_CHANNEL_FILE, c.channel},
                                         std::pair{TR069_PPPOE_PARAM_FILE, c.pppoe}}) {
            if (text)
                write(file, text);
            else
                unlink(path(file).c_str());
        }
        EXPECT_EQ(tr069IPInit(), 0);
        Tr069IpInfo got;
        get_tr069_ipaddr1(&got);
        EXPECT_STREQ(got.ip, c.ip);
        EXPECT_STREQ(got.interfaceName, c.ifname);
        EXPECT_EQ(got.mode, c.mode);
        EXPECT_STREQ(got.dns1, ""); // the record is replaced whole
        EXPECT_STREQ(tr069ChannelInterfaceName, c.channel_ifname);
    }
}
