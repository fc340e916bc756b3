// The take-back of a method's change, at the journal's interface: the
// journal of one thread against other threads that write the value tree,
// the device or the file while the method is taken back.
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "generalConfig.h"
#include "mib_journal.h"
#include "mib_operation.h"
#include "mib_save.h"
#include "mib_test_helpers.h"
#include "test_wait.h"

namespace {

#define MS "InternetGatewayDevice.ManagementServer."

using startup_test::wait_until;

pid_t this_thread() { return (pid_t)syscall(SYS_gettid); }

// The address of the futex (a mutex) that the thread tid of this process
// waits on; 0 while it waits on none.
uintptr_t futex_waited_on(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    std::string address;
    if (!(in >> call >> address) || call != SYS_futex)
        return 0;
    return (uintptr_t)strtoull(address.c_str(), nullptr, 16);
}

class MibJournalTest : public MibTreeTest {
protected:
    void SetUp() override
    {
        MibTreeTest::SetUp();
        ASSERT_TRUE(build_access_tree());
    }
    // The stored value of path, "<none>" when the tree has no such
    // parameter. The caller holds cpe_mib_tree_lock when held is true.
    static std::string value(const char *path, bool held = false)
    {
        if (!held)
            pthread_mutex_lock(&cpe_mib_tree_lock);
        ParamNode *p = paramNodeSpecifyTree_search(path, &cpe_mib_root);
        std::string v = p ? p->value : "<none>";
        if (!held)
            pthread_mutex_unlock(&cpe_mib_tree_lock);
        return v;
    }
};

// A take-back waits for a save in progress, which holds the save lock: the
// save here waits for the tree lock that the test holds. Until the save
// ends, neither the method's undo action has run nor the tree is restored.
TEST_F(MibJournalTest, TakeBackWaitsForASaveInProgress)
{
    ASSERT_EQ(setParamValue_s(MS "URL", "before"), 0);
    std::atomic<bool> closed{false}, go{false}, undone{false}, done{false};
    std::atomic<pid_t> taker{0}, saver{0};
    std::thread method([&] {
        taker = this_thread();
        MibJournal journal;
        {
            MibRecording recording(true);
            setParamValue_s(MS "URL", "method");
            mib_journal_on_take_back([&] { undone = true; });
        }
        journal.close();
        closed = true;
        while (!go)
            usleep(1000);
        journal.take_back();
        done = true;
    });
    EXPECT_TRUE(wait_until([&] { return closed.load(); }));

    pthread_mutex_lock(&cpe_mib_tree_lock);
    std::thread save([&] {
        saver = this_thread();
        save_cpe_mib_xml();
    });
    // The save holds the save lock once it waits for the tree lock.
    bool saving = wait_until([&] {
        return saver && futex_waited_on(saver) == (uintptr_t)&cpe_mib_tree_lock;
    });
    go = true;
    bool waiting = saving && wait_until([&] { return done || futex_waited_on(taker) != 0; });
    EXPECT_TRUE(saving) << "the save did not get to its snapshot";
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(undone) << "an undo action ran beside a save";
    EXPECT_EQ(value(MS "URL", true), "method");
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    save.join();
    method.join();
    EXPECT_TRUE(undone);
    EXPECT_EQ(value(MS "URL"), "before");
}

// What another thread writes after the method's close() stays through the
// take-back: a value the method changed, a parameter it created, a device
// value it wrote. What nobody changed since is restored.
TEST_F(MibJournalTest, TakeBackKeepsWhatAnotherThreadWroteSinceTheClose)
{
    ASSERT_EQ(setParamValue_s(MS "URL", "url-before"), 0);
    ASSERT_EQ(setParamValue_s(MS "Password", "pw-before"), 0);
    std::string device[2] = {"dev0-before", "dev1-before"};
    auto device_write = [&](int n, const std::string &text) {
        return mib_journal_device_write(
            [&, n](char *out) {
                snprintf(out, GENERAL_VALUE_SIZE, "%s", device[n].c_str());
                return 0;
            },
            [&, n](const char *was) { device[n] = was; return 0; },
            [&] { device[n] = text; return 0; });
    };
    MibJournal journal;
    {
        MibRecording recording(true);
        setParamValue_s(MS "URL", "url-method");
        setParamValue_s(MS "Password", "pw-method");
        setParamValue_s(MS "Offset", "7"); // created
        device_write(0, "dev0-method");
        device_write(1, "dev1-method");
    }
    journal.close();
    std::thread([&] {
        setParamValue_s(MS "URL", "url-later");
        setParamValue_s(MS "Offset", "8");
        device[0] = "dev0-later";
    }).join();
    journal.take_back();

    EXPECT_EQ(value(MS "URL"), "url-later");
    EXPECT_EQ(value(MS "Offset"), "8") << "a created parameter written since stays";
    EXPECT_EQ(device[0], "dev0-later");
    EXPECT_EQ(value(MS "Password"), "pw-before");
    EXPECT_EQ(device[1], "dev1-before");
}

} // namespace
