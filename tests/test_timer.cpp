// The one-shot timer list, ticked by hand; the timer thread in a child.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "TimerList.h"
#include "test_wait.h"

namespace {

std::vector<std::string> fired; // "callback:data" of every fire, in order

struct Data {
    char bytes[TIMER_DATA_SIZE] = {};
    explicit Data(const char *text) { strncpy(bytes, text, sizeof bytes - 1); }
};

void cb_a(void *d) { fired.push_back(std::string("a:") + (const char *)d); }
void cb_b(void *d) { fired.push_back(std::string("b:") + (const char *)d); }

void cb_zero(void *d)
{
    static const char zeros[TIMER_DATA_SIZE] = {};
    fired.push_back(memcmp(d, zeros, sizeof zeros) == 0 ? "zero" : "not zero");
}

int readds_left;
void cb_again(void *d)
{
    cb_a(d);
    if (--readds_left > 0)
        timerAdd(50, 1, cb_again, d);
}

// Ticks until something fires or max ticks passed: the tick it fired on,
// or 0.
int ticks_until_fire(int max)
{
    size_t before = fired.size();
    for (int k = 1; k <= max; ++k) {
        timerTick();
        if (fired.size() != before)
            return k;
    }
    return 0;
}

class TimerTicks : public ::testing::Test {
protected:
    void SetUp() override { fired.clear(); }
};

TEST_F(TimerTicks, TimerFiresOnceOnThePeriodthTickAfterJoining)
{
    struct Case {
        int id, period, fires_on; // 0: not within 10 ticks
    } cases[] = {{1, 3, 3}, {2, 1, 1}, {3, 0, 1}, {4, -1, 0}};
    for (const auto &c : cases) {
        fired.clear();
        EXPECT_EQ(timerAdd(c.id, c.period, cb_a, Data("t").bytes), 0);
        timerTick(); // joins the active list
        EXPECT_EQ(ticks_until_fire(10), c.fires_on) << "period " << c.period;
        ticks_until_fire(10);
        EXPECT_EQ(fired.size(), c.fires_on ? 1u : 0u) << "period " << c.period;
    }
}

TEST_F(TimerTicks, SecondAddBeforeATickReplacesThePendingTimer)
{
    timerAdd(30, 1, cb_a, Data("first").bytes);
    timerAdd(30, 3, cb_b, Data("second").bytes);
    timerTick();
    EXPECT_EQ(ticks_until_fire(10), 3);
    ticks_until_fire(10);
    EXPECT_EQ(fired, std::vector<std::string>{"b:second"});
}

TEST_F(TimerTicks, AddingAnActiveIdRestartsItInItsPlace)
{
    timerAdd(20, 5, cb_a, Data("old").bytes);
    timerTick();
    timerTick();
    timerTick(); // count 2
    timerAdd(21, 5, cb_b, Data("y").bytes);
    timerAdd(20, 5, cb_b, Data("new").bytes);
    timerTick(); // 20 re-armed, 21 joins after it
    EXPECT_EQ(ticks_until_fire(10), 5);
    EXPECT_EQ(fired, (std::vector<std::string>{"b:new", "b:y"}));
}

TEST_F(TimerTicks, MissingDataGivesZerosOrKeepsThePendingData)
{
    timerAdd(40, 1, cb_zero, nullptr);
    timerAdd(41, 1, cb_a, Data("kept").bytes);
    timerAdd(41, 1, cb_a, nullptr);
    timerTick();
    timerTick();
    EXPECT_EQ(fired, (std::vector<std::string>{"zero", "a:kept"}));
}

TEST_F(TimerTicks, CallbackThatAddsItselfAgainFiresEveryTick)
{
    readds_left = 4;
    timerAdd(50, 1, cb_again, Data("r").bytes);
    timerTick();
    for (size_t k = 1; k <= 4; ++k) {
        timerTick();
        EXPECT_EQ(fired.size(), k);
    }
    timerTick();
    EXPECT_EQ(fired.size(), 4u);
}

std::atomic<int> thread_fires[3];
void cb_count(void *d) { thread_fires[*(const unsigned char *)d]++; }

bool wait_for(const std::atomic<int> &n, int value)
{
    return startup_test::wait_until([&] { return n.load() >= value; }, 10000);
}

// In a child, since the thread then ticks for the rest of the process.
// Exit codes: 0 fine, 1..6 the step that failed.
int init_twice_child()
{
    setenv("CPE_TIME_SCALE", "1000", 1); // a tick a millisecond
    char slot[3][TIMER_DATA_SIZE] = {{0}, {1}, {2}}; // which counter a timer counts
    timerAdd(60, 1, cb_count, slot[0]); // dropped by the first timerInit
    if (timerInit() != 0)
        return 1;
    timerAdd(61, 200, cb_count, slot[1]);
    if (timerInit() != 0)
        return 2;
    if (!wait_for(thread_fires[1], 1))
        return 3;
    timerAdd(62, 1, cb_count, slot[2]);
    if (!wait_for(thread_fires[2], 1))
        return 4;
    usleep(300 * 1000);
    if (thread_fires[0] != 0)
        return 5;
    if (thread_fires[1] != 1 || thread_fires[2] != 1)
        return 6;
    return 0;
}

TEST(TimerThread, SecondInitKeepsTheRunningThreadAndItsTimers)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(init_twice_child());
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
