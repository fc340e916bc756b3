// The event list, the session loop's decision, the periodic-inform settings
// and timer thread (in scaled time) and the boot events of init_event.
//
// Code that starts a thread that never ends (the timer, the session loop) runs
// in a forked child, which prints what it saw; the parent checks the output.
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "agent_conf.h"
#include "comm.h"
#include "event.h"
#include "factory_reset.h"
#include "global_res.h"
#include "kv_cfg.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "sim.h"
#include "boot_version_control.h"
#include "sync_and_mutex.h"
#include "tr069_param_change.h"
#include "test_child.h"
#include "test_sandbox.h"
#include "test_wait.h"
#include "utils.h"

using startup_test::slow_ms;

namespace {

// The list as "code|key|sent" lines, in list order.
std::string events()
{
    std::string out;
    pthread_mutex_lock(&event_list_lock);
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        out += std::string(n->event_code) + "|" + n->command_key + "|" + std::to_string(n->sent_flag) + "\n";
    pthread_mutex_unlock(&event_list_lock);
    return out;
}

// What the Inform builder does: every node goes into the Inform.
void mark_all_sent()
{
    pthread_mutex_lock(&event_list_lock);
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        n->sent_flag = 1;
    pthread_mutex_unlock(&event_list_lock);
}

// Waits for a post of sem at most ms milliseconds; true when one came.
bool wait_post(sem_t *sem, long ms)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(sem, &ts) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Sends SIGUSR1 to thread every 20 ms until done is set, so a wait that
// starts after the first signal is still cut short.
std::thread keep_signalling(pthread_t thread, std::atomic<bool> &done)
{
    return std::thread([thread, &done] {
        while (!done.load()) {
            pthread_kill(thread, SIGUSR1);
            usleep(20000);
        }
    });
}

void install_wakeup_handler()
{
    struct sigaction sa = {};
    sa.sa_handler = timer_wakeup_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
}

class EventTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_EQ(init_event_list(), 0);
        sem_init(&SEM_INFORM, 0, 0);
        sem_init(&SEM_CONNECTED, 0, 1);
    }
    void TearDown() override
    {
        unsetenv("CPE_TIME_SCALE");
        Sandbox::TearDown();
    }
    std::string out_path() const { return path("/child.out"); }
};

TEST_F(EventTest, EachCodeIsQueuedOnceAndKeepsItsFirstKey)
{
    EXPECT_EQ(add_event(EVENT_BOOT, ""), 0);
    EXPECT_EQ(add_event(EVENT_M_REBOOT, "key-1"), 0);
    EXPECT_EQ(add_event(EVENT_BOOT, "ignored"), 0);
    EXPECT_EQ(_add_event(EVENT_M_REBOOT, "key-2"), 0);
    EXPECT_EQ(add_event(EVENT_VALUE_CHANGE, nullptr), 0);
    EXPECT_EQ(events(), "1 BOOT||0\nM Reboot|key-1|0\n4 VALUE CHANGE||0\n");
    EXPECT_EQ(add_event(nullptr, ""), -1);
}

TEST_F(EventTest, LongCodesAndKeysAreCutAndStillMerge)
{
    const std::string code = "X " + std::string(80, 'c'), key(50, 'k');
    EXPECT_EQ(add_event(code.c_str(), key.c_str()), 0);
    EXPECT_EQ(add_event(code.c_str(), ""), 0);
    EXPECT_EQ(events(), code.substr(0, 64) + "|" + key.substr(0, 32) + "|0\n");
}

TEST_F(EventTest, ModifyAfterAnInformDeletesSentEventsAndKeepsRaisedAgain)
{
    add_event(EVENT_BOOT, "");
    add_event(EVENT_M_REBOOT, "first");
    add_event(EVENT_M_RETRY_CONNECT, "");
    mark_all_sent();
    // Raised again while the InformResponse is pending: reported again, first key kept.
    EXPECT_EQ(add_event(EVENT_M_REBOOT, "second"), 0);
    add_event(EVENT_CONNECTION_REQUEST, "");
    EXPECT_EQ(modify_event_list(), 0);
    EXPECT_EQ(events(), "M Reboot|first|0\n6 CONNECTION REQUEST||0\n");

    EXPECT_EQ(del_event(EVENT_M_REBOOT), 0);
    EXPECT_EQ(del_event(EVENT_M_REBOOT), -1);
    EXPECT_EQ(events(), "6 CONNECTION REQUEST||0\n");
}

// Each ScheduleInform, Download and Upload is reported with its own key:
// one node per distinct key, a repeated key merged like any code; a sent
// node is deleted by the InformResponse while a new key raised meanwhile
// stays.
TEST_F(EventTest, MethodEventsAreQueuedOncePerCommandKey)
{
    for (const std::string code : {EVENT_M_SCHEDULE_INFORM, EVENT_M_DOWNLOAD, EVENT_M_UPLOAD}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(add_event(code.c_str(), "a"), 0);
        EXPECT_EQ(add_event(code.c_str(), "b"), 0);
        EXPECT_EQ(add_event(code.c_str(), "a"), 0);
        EXPECT_EQ(add_event(code.c_str(), ""), 0);
        EXPECT_EQ(events(), code + "|a|0\n" + code + "|b|0\n" + code + "||0\n");
        mark_all_sent();
        EXPECT_EQ(add_event(code.c_str(), "c"), 0);
        EXPECT_EQ(modify_event_list(), 0);
        EXPECT_EQ(events(), code + "|c|0\n");
        mark_all_sent();
        modify_event_list();
    }
}

TEST_F(EventTest, CheckEventOpensASessionOnlyForUnsentEventsOrARetry)
{
    EXPECT_EQ(check_event(), -1);
    add_event(EVENT_PERIODIC, "");
    EXPECT_EQ(check_event(), 0);
    mark_all_sent();
    EXPECT_EQ(check_event(), -1);

    setenv("CPE_TIME_SCALE", "1000", 1);
    retry_interval = 2;
    add_event(EVENT_M_RETRY_CONNECT, "");
    mark_all_sent();
    EXPECT_EQ(check_event(), 0);
}

TEST_F(EventTest, ASignalCutsTheRetrySleepShort)
{
    install_wakeup_handler();
    retry_interval = 100000; // unscaled: the test would hang without the cut
    add_event(EVENT_M_RETRY_CONNECT, "");
    std::atomic<bool> done(false);
    std::thread sig = keep_signalling(pthread_self(), done);
    EXPECT_EQ(check_event(), 0);
    done = true;
    sig.join();
}

TEST_F(EventTest, SessionLoopConsumesWakeUpsWithoutSessionWhenNothingToReport)
{
    struct Case {
        int enabled;
        bool unsent;
    } cases[] = {{0, true}, {1, false}};
    for (const Case &c : cases) {
        tr069enable_flag = c.enabled;
        modify_event_list();
        add_event(EVENT_BOOT, "");
        if (!c.unsent)
            mark_all_sent();
        sem_post(&SEM_INFORM);
        EXPECT_EQ(event_session(), 0);
        int inform = -1, connected = -1;
        sem_getvalue(&SEM_INFORM, &inform);
        sem_getvalue(&SEM_CONNECTED, &connected);
        EXPECT_EQ(inform, 0) << "enabled " << c.enabled;
        EXPECT_EQ(connected, 1) << "enabled " << c.enabled;
    }
}

TEST_F(EventTest, PeriodicSettingsAndTheDefaultInterval)
{
    struct Case {
        int set, got;
    } cases[] = {{60, 60}, {1, 1}, {0, 10}, {-5, 10}};
    for (const Case &c : cases) {
        set_g_period_iv(c.set);
        EXPECT_EQ(get_g_period_iv(), c.got) << c.set;
    }
    set_g_period_enable(1);
    EXPECT_EQ(get_g_period_enable(), 1);
    set_g_period_enable(0);
    EXPECT_EQ(get_g_period_enable(), 0);
}

TEST_F(EventTest, InitIvTakesTheRecordAndTheReferenceTime)
{
    // A stored time that does not parse is taken as unset: the start goes on.
    struct Case {
        const char *time;
        int ref;
    } cases[] = {
        {"", 1000},
        {"0001-01-01T00:00:00Z", 1000},
        {"2000-02-29T12:00:00", 951825600},
        {"2000-02-29 12:00:00", 1000},
        {",,,,", 1000},
    };
    for (const Case &c : cases) {
        memset(&global_agent_conf, 0, sizeof global_agent_conf);
        global_agent_conf.PeriodicInformEnable = 1;
        global_agent_conf.PeriodicInformInterval = 0;
        strcpy_s(global_agent_conf.PeriodicInformTime, c.time, sizeof global_agent_conf.PeriodicInformTime);
        strcpy_s(global_agent_conf.command_key, "reboot-key", sizeof global_agent_conf.command_key);
        global_agent_conf.flag_reboot = 1;
        global_agent_conf.retry_times = 7;
        reboot_cmd_key[0] = '\0';
        flag_reboot = max_try_time = 0;
        g_period_time = 0;

        EXPECT_EQ(init_iv(), 0) << c.time;
        EXPECT_EQ(get_g_period_enable(), 1) << c.time;
        EXPECT_EQ(get_g_period_iv(), 10) << c.time;
        EXPECT_EQ(get_g_period_time(), c.ref) << c.time;
        EXPECT_STREQ(reboot_cmd_key, "reboot-key") << c.time;
        EXPECT_EQ(flag_reboot, 1) << c.time;
        EXPECT_EQ(max_try_time, 7) << c.time;
    }
}

// Runs the timer thread in a child with interval iv and reference time
// now + offset, waits at most wait_ms for a post of SEM_INFORM and prints
// "posted"/"silent" and the list. prepare runs before the thread starts.
std::string run_timer(const std::string &out, int iv, long long offset, long wait_ms,
                      const std::function<void()> &prepare = [] {})
{
    int rc = run_in_child(
        [&] {
            set_g_period_iv(iv);
            set_g_period_enable(1);
            g_period_time = (int)(time(nullptr) + offset);
            prepare();
            if (init_timer() != 0)
                return 1;
            bool posted = wait_post(&SEM_INFORM, wait_ms);
            printf("%s\n%s", posted ? "posted" : "silent", events().c_str());
            return 0;
        },
        out);
    return rc == 0 ? "" : "child failed";
}

TEST_F(EventTest, TimerFiresOnTheGridOfTheReferenceTime)
{
    const int iv = 4; // real seconds: the ticks of the periodic wait are not scaled
    struct Case {
        const char *name;
        int iv;
        long long offset;
        long wait_ms;
        const char *seen;
    } cases[] = {
        // A grid point a second or two ahead: the first period begins within a
        // few ticks (a wrong grid would put it up to an interval away).
        {"k intervals ahead", iv, 2LL * iv + 1, slow_ms(20000), "posted\n2 PERIODIC||0\n"},
        {"in the past", iv, -iv + 2, slow_ms(20000), "posted\n2 PERIODIC||0\n"},
        // Exactly one interval ago: the next grid point is a whole interval
        // away (the silence is not stretched: it must end before that point).
        {"one interval ago", iv, -iv, 2500, "silent\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run_timer(out_path(), c.iv, c.offset, c.wait_ms), "") << c.name;
        EXPECT_EQ(read("/child.out"), c.seen) << c.name;
    }
}

TEST_F(EventTest, TimerRaisesPeriodicAgainAfterEachInterval)
{
    int rc = run_in_child(
        [&] {
            set_g_period_iv(1); // real seconds: the periodic wait is not scaled
            set_g_period_enable(1);
            g_period_time = (int)time(nullptr);
            if (init_timer() != 0)
                return 1;
            for (int i = 0; i < 3; i++) {
                if (!wait_post(&SEM_INFORM, slow_ms(20000)))
                    return 2;
                printf("%s", events().c_str());
                mark_all_sent(); // the Inform carried it ...
                modify_event_list(); // ... and was answered
            }
            return 0;
        },
        out_path());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read("/child.out"), "2 PERIODIC||0\n2 PERIODIC||0\n2 PERIODIC||0\n");
}

TEST_F(EventTest, TimerAddsNoPeriodicWhileABootEventIsQueuedOrWhenDisabled)
{
    for (const char *boot : {EVENT_BOOT, EVENT_BOOTSTRAP}) {
        EXPECT_EQ(run_timer(out_path(), 100000, 1, slow_ms(20000), [boot] {
                      add_event(boot, "");
                      mark_all_sent();
                  }),
                  "");
        EXPECT_EQ(read("/child.out"), std::string("posted\n") + boot + "||1\n");
    }
    EXPECT_EQ(run_timer(out_path(), 3, 0, 300, [] { set_g_period_enable(0); }), "");
    EXPECT_EQ(read("/child.out"), "silent\n");
}

TEST_F(EventTest, WakeUpSignalEndsTheTimerWaitWithoutPeriodic)
{
    int rc = run_in_child(
        [&] {
            install_wakeup_handler();
            set_g_period_iv(100000); // unscaled: a wait the test cannot sit out
            set_g_period_enable(1);
            g_period_time = (int)time(nullptr) - 100000;
            if (init_timer() != 0)
                return 1;
            std::atomic<bool> done(false);
            std::thread sig([&done] {
                while (!done.load()) {
                    kill(getpid(), SIGUSR1);
                    usleep(20000);
                }
            });
            bool posted = wait_post(&SEM_INFORM, slow_ms(60000));
            done = true;
            sig.join();
            printf("%s\n%s", posted ? "posted" : "silent", events().c_str());
            return 0;
        },
        out_path());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read("/child.out"), "posted\n");
}

// init_event up to its session loop, with the first-install function of the
// fixture library answering sim/at_result.
class EventBootTest : public EventTest {
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        std::filesystem::create_directories(path("/kvrom/lib"));
        std::filesystem::create_symlink(std::string(CPE_FIXTURE_DIR) + "/libfixture_at_devlib.so",
                                        path("/kvrom/lib/libdev.so"));
        strcpy_s(dev_lib_path, "/kvrom/lib/libdev.so", sizeof dev_lib_path);
        strcpy_s(first_install_func, "at_plain", sizeof first_install_func);
        strcpy_s(fr_conf_path, "/kvconf/fr.conf", sizeof fr_conf_path);
        freeObjTree(&cpe_mib_root);
        write("/kvconf/cpe_mib.xml",
              "<?xml version=\"1.0\"?>\n<obj name=\"InternetGatewayDevice\"><obj name=\"X_KVT_AGENT\">"
              "<param name=\"Tr069Enable\">enable</param>"
              "<param name=\"X_KVT_COM_flag_reboot\">1</param>"
              "<param name=\"X_KVT_COM_command_key\">acs-key</param></obj></obj>\n");
        ASSERT_EQ(load_cpe_xml_mib(&cpe_mib_root, "/kvconf/cpe_mib.xml"), 0);
        tr069enable_flag = 0; // the loop then only consumes its wake-ups
    }
    void TearDown() override
    {
        freeObjTree(&cpe_mib_root);
        EventTest::TearDown();
    }
    static std::string fr_flag(int v) { return std::string((const char *)&v, sizeof v); }

    // The Reboot's flag and key in the value tree and what "fr.conf" gives.
    static void print_records()
    {
        unsigned int flag = 9;
        char key[PARAM_VALUE_SIZE] = "?";
        getParamValue_u("InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_flag_reboot", &flag);
        getParamValue_s("InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_command_key", key);
        printf("flag %u key '%s' fr %d\n", flag, key, read_fr_conf(fr_conf_path));
    }
    // Runs init_event in a child until it has written the start statuses (it
    // is then in its loop) or returned; prints the list and the records,
    // then the records once an InformResponse has acknowledged every event.
    std::string boot()
    {
        int rc = run_in_child(
            [&] {
                std::thread([] {
                    printf("returned %d\n", init_event());
                    fflush(stdout);
                    _exit(0);
                }).detach();
                char v[8];
                startup_test::wait_until(
                    [&] { return getcfgx("/var/hgstatus", "handlestatus", v, sizeof v) == 0; });
                printf("%s", events().c_str());
                print_records();
                pthread_mutex_lock(&event_list_lock);
                for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
                    n->sent_flag = 1;
                pthread_mutex_unlock(&event_list_lock);
                modify_event_list();
                printf("delivered: ");
                print_records();
                return 0;
            },
            out_path());
        return rc == 0 ? read("/child.out") : "child failed";
    }
};

TEST_F(EventBootTest, BootEventsFromFactoryResetFirstInstallAndReboot)
{
    // The records that raise "0 BOOTSTRAP" and "M Reboot" are cleared only
    // once the events are delivered: a power cut before that reports them
    // again. ("fr" -2: "fr.conf" is empty.)
    const int MISSING = -1, EMPTY = -2;
    struct Case {
        const char *name;
        int fr;      // flag stored in fr.conf, or MISSING / EMPTY
        int install; // answer of the first-install function
        int reboot;  // flag_reboot
        const char *seen;
    } cases[] = {
        {"factory reset", 1, 1, 0,
         "0 BOOTSTRAP||0\n1 BOOT||0\nflag 1 key 'acs-key' fr 1\ndelivered: flag 1 key 'acs-key' fr 0\n"},
        {"first install, no flag file", MISSING, 0, 0,
         "0 BOOTSTRAP||0\n1 BOOT||0\nflag 1 key 'acs-key' fr -2\ndelivered: flag 1 key 'acs-key' fr -2\n"},
        {"both", 1, 0, 0,
         "0 BOOTSTRAP||0\n1 BOOT||0\nflag 1 key 'acs-key' fr 1\ndelivered: flag 1 key 'acs-key' fr 0\n"},
        {"later start", 0, 1, 0,
         "1 BOOT||0\nflag 1 key 'acs-key' fr 0\ndelivered: flag 1 key 'acs-key' fr 0\n"},
        {"ACS reboot, empty flag file", EMPTY, 1, 1,
         "M Reboot|acs-key|0\n1 BOOT||0\nflag 1 key 'acs-key' fr -2\ndelivered: flag 0 key '' fr -2\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(path("/kvconf/fr.conf"));
        std::filesystem::remove(path("/var/hgstatus"));
        if (c.fr != MISSING)
            write("/kvconf/fr.conf", c.fr == EMPTY ? "" : fr_flag(c.fr));
        sim_write("at_result", std::to_string(c.install).c_str());
        flag_reboot = c.reboot;
        strcpy_s(reboot_cmd_key, "acs-key", sizeof reboot_cmd_key);

        EXPECT_EQ(boot(), c.seen) << c.name;
        EXPECT_EQ(read("/var/hgstatus"), "informstatus=0\nhandlestatus=0\n") << c.name;
    }
}

TEST_F(EventBootTest, AnUnexpectedFirstInstallAnswerStopsTheStart)
{
    sim_write("at_result", "5");
    EXPECT_EQ(init_event(), -1);
    EXPECT_EQ(events(), "");
    EXPECT_FALSE(exists("/var/hgstatus"));
}

} // namespace

namespace {

// The changed-parameter list as one line per name.
std::string changed_names()
{
    std::string out;
    pthread_mutex_lock(&changed_param_name_list_lock);
    for (param_list_node *n = changed_param_name_list.next; n != &changed_param_name_list; n = n->next)
        out += std::string(n->name) + "\n";
    pthread_mutex_unlock(&changed_param_name_list_lock);
    return out;
}

class EventReportTest : public EventTest {
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        ASSERT_EQ(init_changed_param_name_list(), 0);
        freeObjTree(&cpe_mib_root);
        // Connection device 1 with one IP and two PPP connections (2 and 5),
        // device 3 with none; LAN Ethernet interfaces 1 and 4.
        auto inst = [](int n, const std::string &inner) {
            return "<instance id=\"" + std::to_string(n) + "\">" + inner + "</instance>";
        };
        auto p = [](const char *name, const char *v) {
            return std::string("<param name=\"") + name + "\">" + v + "</param>";
        };
        std::string wcd1 = p("WANIPConnectionNumberOfEntries", "1") + p("WANPPPConnectionNumberOfEntries", "2") +
                           "<obj name=\"WANPPPConnection\">" + inst(2, p("Username", "")) + inst(5, p("Username", "")) +
                           "</obj>";
        std::string wcd3 = p("WANIPConnectionNumberOfEntries", "0") + p("WANPPPConnectionNumberOfEntries", "0");
        write("/kvconf/cpe_mib.xml",
              "<?xml version=\"1.0\"?>\n<obj name=\"InternetGatewayDevice\">"
              "<obj name=\"WANDevice\">" + inst(1, "<obj name=\"WANConnectionDevice\">" + inst(1, wcd1) + inst(3, wcd3) + "</obj>") +
              "</obj><obj name=\"LANDevice\">" + inst(1, "<obj name=\"LANEthernetInterfaceConfig\">" + inst(1, p("MACAddress", "")) +
              inst(4, p("MACAddress", "")) + "</obj>") + "</obj>"
              "<obj name=\"X_KVT_AGENT\">" + p("Tr069Enable", "enable") + "</obj></obj>\n");
        ASSERT_EQ(load_cpe_xml_mib(&cpe_mib_root, "/kvconf/cpe_mib.xml"), 0);
        // The value tree answers only for parameters the access tree knows.
        std::string counts = "<param name=\"WANIPConnectionNumberOfEntries\" type=\"u\" rw=\"0\" dev_func=\"at_uint\"/>"
                             "<param name=\"WANPPPConnectionNumberOfEntries\" type=\"u\" rw=\"0\" dev_func=\"at_uint\"/>";
        write("/kvconf/param.xml",
              "<?xml version=\"1.0\"?>\n<TR069><obj name=\"InternetGatewayDevice\" rw=\"0\">"
              "<obj name=\"WANDevice\" rw=\"0\"><obj name=\"1\" rw=\"0\"><obj name=\"WANConnectionDevice\" rw=\"1\">"
              "<obj name=\"0\" rw=\"0\"/><obj name=\"1\" rw=\"0\">" + counts + "</obj><obj name=\"3\" rw=\"0\">" + counts +
              "</obj></obj></obj></obj></obj><lib name=\"/kvrom/lib/libdev.so\"/></TR069>\n");
        strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);
        ASSERT_EQ(init_object_tree(), 0);
    }
    void TearDown() override
    {
        freeObjTree(&cpe_mib_root);
        EventTest::TearDown();
    }
    // eventCallback on the queued node of code, sent or not.
    void callback(const char *code, int sent)
    {
        add_event(code, "");
        pthread_mutex_lock(&event_list_lock);
        event_list_node *n = event_list_head.prev;
        n->sent_flag = sent;
        pthread_mutex_unlock(&event_list_lock);
        pthread_mutex_lock(&process_inform_mutex_lock);
        eventCallback(n);
        pthread_mutex_unlock(&process_inform_mutex_lock);
    }
};

const char NAME_CHANGE_PATHS[] =
    "InternetGatewayDevice.WANDevice.1.WANCommonInterfaceConfig.WANAccessType\n"
    "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.X_TQ-COM_WANGponLinkConfig.VLANIDMark\n"
    "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.X_TQ-COM_ServiceList\n"
    "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.2.X_TQ-COM_ServiceList\n"
    "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.5.X_TQ-COM_ServiceList\n"
    "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.3.X_TQ-COM_WANGponLinkConfig.VLANIDMark\n"
    "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1.MACAddress\n"
    "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.4.MACAddress\n";

TEST_F(EventReportTest, EditionsReportTheirPathsForUnsentEventsOnly)
{
    const std::string stb = "InternetGatewayDevice.Services.X_TQ-COM_IPTV.STBMAC\n";
    struct Case {
        int minor;
        const char *code;
        int sent;
        std::string paths;
    } cases[] = {
        {101, EVENT_BOOT, 0, NAME_CHANGE_PATHS},
        {101, EVENT_BOOTSTRAP, 1, ""},
        {107, EVENT_BOOTSTRAP, 0, ""}, // the serial number only, through the device library
        {112, "X TQ-COM NAME CHANGE", 0, NAME_CHANGE_PATHS},
        {107, "X TQ-COM NAME CHANGE", 0, ""},
        {0, "X TQ-COM STBBIND", 0, stb},
        {0, EVENT_BOOT, 0, ""},
    };
    for (const Case &c : cases) {
        U_ISP_MINOR_NAME = c.minor;
        init_changed_param_name_list();
        modify_event_list();
        callback(c.code, c.sent);
        EXPECT_EQ(changed_names(), c.paths) << c.minor << " " << c.code;
        mark_all_sent();
        modify_event_list();
    }
}

} // namespace
