// Reboot, FactoryReset and the reboot, factory-reset and diagnostic runners
// in the test process: the methods' records and queue, and what the runners
// leave on disk and in the event list, against the fixture library
// task_devlib, whose reboot journals and comes back.
#include <semaphore.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cpe_task_runners.h"
#include "event.h"
#include "factory_reset.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "reboot.h"
#include "rpc_test_helpers.h"
#include "utils.h"

namespace {

const char FR_CONF[] = "/kvconf/fr.conf";
const char TASK_FILE[] = "/kvconf/tasklist_conf.conf";
const char REBOOT_SAVED[] = "task_reboot locks=held mib=saved";
const char REBOOT_UNSAVED[] = "task_reboot locks=held mib=unsaved";

std::vector<std::string> queue_names()
{
    std::vector<std::string> names;
    for (TaskNode *n = cpe_task_list.next; n != &cpe_task_list; n = n->next)
        names.push_back(n->name);
    return names;
}

std::string int32_image(int32_t v) { return std::string((const char *)&v, sizeof v); }

std::string saved_value(const char *path)
{
    char value[PARAM_VALUE_SIZE] = "";
    getParamValue_s(path, value);
    return value;
}

void clear_events()
{
    for (const char *code : {EVENT_DIAGNOSTICS_COMPLETE, EVENT_BOOT})
        while (del_event(code) == 0) {
        }
}

class TaskRunners : public RpcEventFixture {
protected:
    void SetUp() override
    {
        RpcEventFixture::SetUp();
        setenv("CPE_TIME_SCALE", "1000", 1); // the Reboot's one-second wait
        link_fixture_lib("task_devlib", "/lib/task_devlib.so");
        saved_names_ = {dev_lib_path, dev_reboot_func, dev_factoryreset_func, dev_diagnostic_func};
        set_names("/lib/task_devlib.so", "task_reboot", "task_factory_reset", "task_diagnostic");
        strcpy_s(fr_conf_path, FR_CONF, sizeof fr_conf_path);
        strcpy_s(task_conf_path, TASK_FILE, sizeof task_conf_path);
        destroy_task_list();
        clear_events();
        freeObjTree(&cpe_mib_root);
        tr069mib_saved();
        while (sem_trywait(&SEM_INFORM) == 0) {
        }
    }
    void TearDown() override
    {
        destroy_task_list();
        clear_events();
        freeObjTree(&cpe_mib_root);
        tr069mib_saved();
        set_names(saved_names_[0].c_str(), saved_names_[1].c_str(), saved_names_[2].c_str(),
                  saved_names_[3].c_str());
        unsetenv("CPE_TIME_SCALE");
        RpcEventFixture::TearDown();
    }
    static void set_names(const char *lib, const char *reboot, const char *reset, const char *diag)
    {
        strcpy_s(dev_lib_path, lib, sizeof dev_lib_path);
        strcpy_s(dev_reboot_func, reboot, sizeof dev_reboot_func);
        strcpy_s(dev_factoryreset_func, reset, sizeof dev_factoryreset_func);
        strcpy_s(dev_diagnostic_func, diag, sizeof dev_diagnostic_func);
    }
    // The journal lines of the fixture library's entries.
    std::vector<std::string> journal_lines() const
    {
        std::vector<std::string> out;
        std::string text = journal();
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            if (text.compare(at, 5, "task_") == 0)
                out.push_back(text.substr(at, end - at));
        }
        return out;
    }
    int reboot(const std::string &body)
    {
        return process_reboot(request("<cwmp:Reboot>" + body + "</cwmp:Reboot>"));
    }
    std::vector<std::string> saved_names_;
};

// The CommandKey is read from the element children alone (blanks, line
// feeds and comments around it change nothing); a missing key is 9002, a
// key over 32 characters 9003 with nothing recorded or queued.
TEST_F(TaskRunners, RebootRecordsItsCommandKeyOrRefusesTheRequest)
{
    const std::string k32(32, 'k');
    const struct {
        const char *what;
        std::string body;
        int fault;
        std::string key;
    } cases[] = {
        {"plain", "<CommandKey>key-7</CommandKey>", 0, "key-7"},
        {"empty element", "<CommandKey></CommandKey>", 0, ""},
        {"empty tag", "<CommandKey/>", 0, ""},
        {"pretty-printed", "\n  <!-- the key -->\n  <CommandKey>pretty</CommandKey>\n", 0, "pretty"},
        {"32 characters", "<CommandKey>" + k32 + "</CommandKey>", 0, k32},
        {"33 characters", "<CommandKey>" + k32 + "k</CommandKey>", 9003, ""},
        {"no CommandKey", "<Other>key</Other>", 9002, ""},
        {"no argument", "", 9002, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        freeObjTree(&cpe_mib_root);
        destroy_task_list();
        ASSERT_EQ(reboot(c.body), 0);
        EXPECT_EQ(fault_code(), c.fault);
        mxml_node_t *resp = rpc_test::find(xmlroot, "cwmp:RebootResponse");
        EXPECT_EQ(resp != nullptr, c.fault == 0);
        EXPECT_EQ(resp ? mxmlGetFirstChild(resp) : nullptr, nullptr);
        EXPECT_EQ(saved_value(REBOOT_KEY_PARAM), c.key);
        EXPECT_EQ(saved_value(REBOOT_FLAG_PARAM), c.fault ? "" : "1"); // "": never set
        EXPECT_EQ(queue_names(), c.fault ? std::vector<std::string>{}
                                         : std::vector<std::string>{TASK_REBOOT});
    }
}

// Two Reboots queue one task, the second key wins; the runner saves the
// value tree before it calls the device's reboot, under tree_lock and
// hgcxml_lock, and writes no task file.
TEST_F(TaskRunners, RebootSavesTheTreeBeforeTheDeviceReboots)
{
    ASSERT_EQ(reboot("<CommandKey>first</CommandKey>"), 0);
    ASSERT_EQ(reboot("<CommandKey>second</CommandKey>"), 0);
    EXPECT_NE(rpc_test::find(xmlroot, "cwmp:RebootResponse"), nullptr);
    EXPECT_EQ(queue_names(), std::vector<std::string>{TASK_REBOOT});

    EXPECT_EQ(exec_task(), 0);
    EXPECT_EQ(journal_lines(), std::vector<std::string>{REBOOT_SAVED});
    EXPECT_NE(read("/kvconf/cpe_mib.xml").find("\"X_KVT_COM_command_key\">second<"),
              std::string::npos);
    EXPECT_EQ(isTr069mib_need_save(), 0);
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);
    EXPECT_FALSE(exists(TASK_FILE));

    // A library without the entry: no reboot, the node is released.
    strcpy_s(dev_reboot_func, "task_nosuch", sizeof dev_reboot_func);
    ASSERT_EQ(add_task_list(TASK_REBOOT, nullptr), 0);
    EXPECT_EQ(handle_reboot(task_list_front()), -1);
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);
    EXPECT_EQ(journal_lines().size(), 1u);
}

// FactoryReset after Reboot: the queue "factory_reset", "dev_reboot"; the
// reset records its kind, resets the device, writes 1 into "fr.conf",
// saves the reboot task behind it and reboots.
TEST_F(TaskRunners, FactoryResetLeavesItsFlagAndTheRestOfTheQueueThenReboots)
{
    ASSERT_EQ(reboot("<CommandKey>k</CommandKey>"), 0);
    request("<cwmp:FactoryReset/>");
    ASSERT_EQ(process_factoryreset(), 0);
    mxml_node_t *resp = rpc_test::find(xmlroot, "cwmp:FactoryResetResponse");
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(mxmlGetFirstChild(resp), nullptr);
    EXPECT_EQ(queue_names(), (std::vector<std::string>{TASK_FACTORY_RESET, TASK_REBOOT}));
    tr069mib_saved(); // the factory reset writes no value tree

    EXPECT_EQ(exec_task(), 0);
    EXPECT_EQ(journal_lines(),
              (std::vector<std::string>{"task_factory_reset -> 0", REBOOT_UNSAVED}));
    EXPECT_EQ(read(FR_CONF), int32_image(1));
    std::string record(TASK_RECORD_SIZE, '\0');
    record.replace(0, strlen(TASK_REBOOT), TASK_REBOOT);
    EXPECT_EQ(read(TASK_FILE), int32_image(1) + record);
    EXPECT_EQ(read("/kvconf/factory_reset_type"), "1\n");
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);
}

// Without "fr.conf" the device is reset but not rebooted (no "0 BOOTSTRAP"
// could follow); without the entry nothing is done. Both release the node.
TEST_F(TaskRunners, FactoryResetThatCannotLeaveItsFlagDoesNotReboot)
{
    strcpy_s(fr_conf_path, "/kvconf/missing-dir/fr.conf", sizeof fr_conf_path);
    ASSERT_EQ(add_task_list(TASK_FACTORY_RESET, nullptr), 0);
    EXPECT_EQ(handle_factoryreset(task_list_front()), -1);
    EXPECT_EQ(journal_lines(), std::vector<std::string>{"task_factory_reset -> 0"});
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);

    strcpy_s(fr_conf_path, FR_CONF, sizeof fr_conf_path);
    strcpy_s(dev_factoryreset_func, "task_nosuch", sizeof dev_factoryreset_func);
    remove(path("/kvconf/factory_reset_type").c_str());
    ASSERT_EQ(add_task_list(TASK_FACTORY_RESET, nullptr), 0);
    EXPECT_EQ(handle_factoryreset(task_list_front()), -1);
    EXPECT_EQ(journal_lines().size(), 1u);
    EXPECT_FALSE(exists(FR_CONF));
    EXPECT_FALSE(exists("/kvconf/factory_reset_type"));
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);
}

// A diagnostic that fails, or whose entry is missing, still raises
// "8 DIAGNOSTICS COMPLETE" and wakes the session loop, and the run goes on
// to the reboot; exec_diagnostic answers the device's result alone.
TEST_F(TaskRunners, FailedDiagnosticStillReportsAndTheRunGoesOn)
{
    const struct {
        const char *what, *entry, *ret, *journal;
    } cases[] = {
        {"diagnostic fails", "task_diagnostic", "1", "task_diagnostic -> 1"},
        {"entry missing", "task_nosuch", "0", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear_journal();
        clear_events();
        strcpy_s(dev_diagnostic_func, c.entry, sizeof dev_diagnostic_func);
        write("/sim/ret.task_diagnostic", c.ret);
        ASSERT_EQ(add_task_list(TASK_REBOOT, nullptr), 0);
        ASSERT_EQ(add_task_list(TASK_DIAGNOSTIC, nullptr), 0);
        EXPECT_EQ(exec_task(), 0);
        std::vector<std::string> want = {REBOOT_UNSAVED};
        if (c.journal)
            want.insert(want.begin(), c.journal);
        EXPECT_EQ(journal_lines(), want);
        EXPECT_EQ(queued_event_key(EVENT_DIAGNOSTICS_COMPLETE), "");
        EXPECT_EQ(sem_trywait(&SEM_INFORM), 0);
        EXPECT_EQ(count_task_list(&cpe_task_list), 0);
        EXPECT_EQ(exec_diagnostic(), -1);
    }
    strcpy_s(dev_diagnostic_func, "task_diagnostic", sizeof dev_diagnostic_func);
    write("/sim/ret.task_diagnostic", "0");
    EXPECT_EQ(exec_diagnostic(), 0);
    EXPECT_EQ(event_queued(EVENT_DIAGNOSTICS_COMPLETE), 1); // from the runs above only
}

// A successful diagnostic ends the run; the tasks behind it stay queued
// through the session starts until its event has been acknowledged, and
// then run at the next session end.
TEST_F(TaskRunners, TasksBehindASuccessfulDiagnosticRunOnceItsResultIsReported)
{
    ASSERT_EQ(add_task_list(TASK_DIAGNOSTIC, nullptr), 0);
    ASSERT_EQ(add_task_list(TASK_FACTORY_RESET, nullptr), 0);
    ASSERT_EQ(add_task_list(TASK_REBOOT, nullptr), 0);
    const std::vector<std::string> behind = {TASK_FACTORY_RESET, TASK_REBOOT};

    EXPECT_EQ(exec_task(), 0);
    EXPECT_EQ(journal_lines(), std::vector<std::string>{"task_diagnostic -> 0"});
    EXPECT_EQ(queue_names(), behind);
    EXPECT_EQ(sem_trywait(&SEM_INFORM), 0);

    // The session that reports the result fails before its InformResponse.
    init_task_list();
    EXPECT_EQ(queue_names(), behind);
    EXPECT_EQ(exec_task(), 0);
    EXPECT_EQ(queue_names(), behind);
    EXPECT_EQ(journal_lines().size(), 1u);

    // The next one gets it through: the InformResponse deletes the sent
    // event.
    init_task_list();
    EXPECT_EQ(queue_names(), behind);
    ASSERT_EQ(del_event(EVENT_DIAGNOSTICS_COMPLETE), 0);
    EXPECT_EQ(exec_task(), 0);
    EXPECT_EQ(journal_lines(), (std::vector<std::string>{"task_diagnostic -> 0",
                                                         "task_factory_reset -> 0",
                                                         REBOOT_UNSAVED}));
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);

    // The hold is over: a session start empties the queue again.
    ASSERT_EQ(add_task_list(TASK_REBOOT, nullptr), 0);
    init_task_list();
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);
}

} // namespace
