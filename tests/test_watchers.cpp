// The watcher threads: a new management address raises "4 VALUE CHANGE" in
// the running agent; in this process (threads in a child, since they never
// end) the address watcher keeps the local notice's fields and stays idle
// while TR-069 is disabled, and the set-top-box check raises
// "X TQ-COM STBBIND" only for a new non-empty list.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "event.h"
#include "msg_agent.h"
#include "test_child.h"
#include "tr069_channel_update.h"
#include "watchers.h"

using startup_test::wait_until;

namespace {

// Unsent queued events with the code.
int queued(const char *code)
{
    int n = 0;
    pthread_mutex_lock(&event_list_lock);
    for (event_list_node *e = event_list_head.next; e != &event_list_head; e = e->next)
        n += strcmp(e->event_code, code) == 0 && e->sent_flag == 0;
    pthread_mutex_unlock(&event_list_lock);
    return n;
}

int posts()
{
    int v = 0;
    sem_getvalue(&SEM_INFORM, &v);
    return v;
}

// Event list and SEM_INFORM as the start-up leaves them.
void init_event_state()
{
    init_event_list();
    sem_init(&SEM_INFORM, 0, 0);
}

} // namespace

class WatchAgent : public MsgAgent {};

TEST_F(WatchAgent, NewWanAddressRaisesOneValueChange)
{
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    size_t before = informs().size();
    set_wan_address("127.0.0.2");
    EXPECT_EQ(wait_inform_with("4 VALUE CHANGE", before), "[\"4 VALUE CHANGE\"]");
    usleep(3000 * 1000); // three more watcher periods: the address stays
    EXPECT_EQ(informs().size(), before + 1) << read("/acs.jsonl");
}

class WatchInProcess : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        setenv("CPE_TIME_SCALE", startup_test::TIME_SCALE, 1);
        write("/sim/wan_services", "mode=2 name=1_TR069_R ip=127.0.0.1 mask=255.0.0.0 "
                                   "gw=127.0.0.254 ifname=lo\n");
    }
};

TEST_F(WatchInProcess, WanWatcherKeepsNoticeFieldsAndIdlesWhileDisabled)
{
    for (int enabled : {1, 0}) {
        SCOPED_TRACE(enabled);
        write("/sim/wan_services", "mode=2 name=1_TR069_R ip=127.0.0.1 mask=255.0.0.0 "
                                   "gw=127.0.0.254 ifname=lo\n");
        int rc = run_in_child([&] {
            init_event_state();
            tr069enable_flag = enabled;
            Tr069IpInfo start = {};
            strcpy(start.ip, "127.0.0.1");
            strcpy(start.route, "10.9.9.9"); // written by the local address notice
            strcpy(start.dns1, "10.9.9.53");
            start.mode = 2;
            set_tr069_ipaddr1(&start);
            strcpy(old_tr069_ip, "127.0.0.1");
            if (pthread_wan_ip() != 0)
                return 10;
            usleep(1500 * 1000); // the first check and one period: same address
            if (queued(EVENT_VALUE_CHANGE) != 0)
                return 11;
            write("/sim/wan_services", "mode=2 name=1_TR069_R ip=127.0.0.7 mask=255.255.0.0 "
                                       "gw=127.0.0.1 ifname=lo\n");
            Tr069IpInfo now;
            if (!enabled) {
                usleep(2500 * 1000); // two periods: nothing
                get_tr069_ipaddr1(&now);
                return strcmp(now.ip, "127.0.0.1") == 0 && queued(EVENT_VALUE_CHANGE) == 0 &&
                               posts() == 0
                           ? 0
                           : 20;
            }
            // The record is stored before the change is raised.
            if (!wait_until([] { return queued(EVENT_VALUE_CHANGE) == 1 && posts() == 1; }, 5000))
                return 21;
            get_tr069_ipaddr1(&now);
            if (strcmp(now.ip, "127.0.0.7") || strcmp(now.netmask, "255.255.0.0") ||
                strcmp(now.gateway, "127.0.0.1") || strcmp(now.interfaceName, "lo"))
                return 30;
            if (strcmp(now.route, "10.9.9.9") || strcmp(now.dns1, "10.9.9.53") || now.mode != 2)
                return 31;
            return queued(EVENT_VALUE_CHANGE) == 1 && posts() == 1 ? 0 : 32;
        });
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(WatchInProcess, StbListRaisesBindOnlyWhenANewListAppears)
{
    init_event_state();
    x_tq_stb_mac[0] = '\0';
    const struct {
        const char *list; // sim/stb_mac; NULL: none stored (getter fails)
        int result;
        bool raises;
        const char *cache;
    } steps[] = {
        {"00:11:22:33:44:55", 0, true, "00:11:22:33:44:55"},  // first list after start
        {"00:11:22:33:44:55", 0, false, "00:11:22:33:44:55"}, // the same again
        {"00:11:22:33:44:66", 0, true, "00:11:22:33:44:66"},  // changed
        {"", 0, false, "00:11:22:33:44:66"},                  // emptied: cache kept
        {"00:11:22:33:44:66", 0, false, "00:11:22:33:44:66"}, // back again: nothing
        {nullptr, -1, false, "00:11:22:33:44:66"},            // getter failed
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.list ? s.list : "(none)");
        if (s.list)
            write("/sim/stb_mac", s.list);
        else
            unlink(path("/sim/stb_mac").c_str());
        int before = posts();
        EXPECT_EQ(handle_STB_info(), s.result);
        EXPECT_EQ(queued(EVENT_STB_BIND), s.raises ? 1 : 0);
        EXPECT_EQ(posts() - before, s.raises ? 1 : 0);
        EXPECT_STREQ(x_tq_stb_mac, s.cache);
        del_event(EVENT_STB_BIND);
    }
}

TEST_F(WatchInProcess, SpecialObjectWatcherReadsStbListOnlyWithAnIptvService)
{
    write("/sim/stb_mac", "00:11:22:33:44:55");
    int rc = run_in_child([&] {
        init_event_state();
        if (pthread_handle_special_obj() != 0)
            return 10;
        usleep(startup_test::slow_ms(1000) * 1000); // the first check: no IPTV service
        if (journal().find("dev_Services_TQ_IPTV_STBMAC") != std::string::npos)
            return 11;
        write("/sim/wan_services", "mode=2 name=1_TR069_R ip=127.0.0.1\n"
                                   "mode=10 name=2_IPTV_B ip=0.0.0.0\n");
        // The next check follows one 80 s period (4 s scaled).
        if (!wait_until([] { return queued(EVENT_STB_BIND) == 1; }, 8000))
            return 12;
        return strcmp(x_tq_stb_mac, "00:11:22:33:44:55") == 0 ? 0 : 13;
    });
    EXPECT_EQ(rc, 0);
}
