// State-file paths, session semaphores, the thread signal sender and the
// outermost lock.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "global_res.h"
#include "logger.h"
#include "sync_and_mutex.h"
#include "test_sandbox.h"

namespace {

// Checks process-wide resources that the rest of the agent shares: path buffers, semaphores, a
// signal sender and a mutex. The path tests put two directories into globals, call init_conf_path
// and then look at the built paths and the log. The other tests need no sandbox; they use calls
// that do not block, such as sem_trywait and pthread_mutex_trylock, to see a state without hanging
// on it.
class ResConfPath : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        def_level = 4;
        log_out_mode = 1;
        snprintf(log_module, sizeof log_module, "all");
        // A marker that no successful run produces: if it is still there after a refusal, the path
        // was not written.
        snprintf(task_conf_path, sizeof task_conf_path, "untouched");
    }
    void TearDown() override
    {
        // The logger's settings are global and would otherwise stay on for later tests, after this
        // sandbox is gone.
        log_out_mode = 0;
        Sandbox::TearDown();
    }
    int run(const std::string &conf, const std::string &logs)
    {
        // init_conf_path takes no arguments; both directories reach it through these globals,
        // which must be set before the call.
        snprintf(conf_dir, sizeof conf_dir, "%s", conf.c_str());
        snprintf(log_dir, sizeof log_dir, "%s", logs.c_str());
        return init_conf_path();
    }
    // A directory of the sandbox whose device path is exactly len characters.
    std::string dir_of_length(size_t len)
    {
        // The prefix has 8 characters and the closing slash 1, so len 81 takes 72 times 'd'. A len
        // below 9 would wrap around.
        std::string d = "/kvconf/" + std::string(len - 9, 'd') + "/";
        mkdir(path(d).c_str(), 0755);
        return d;
    }
    std::string log() const { return read("/var/cpe.log"); }
};

TEST_F(ResConfPath, RefusedDirectoriesAreLoggedAndLeaveThePaths)
{
    // The lengths 82 and 89 are each one above the limit. The log directory cases have a good
    // state directory, so they show that nothing is written before both are checked.
    struct Case {
        std::string conf, logs, message;
    } cases[] = {
        {"/kvconf", "", "the path of configure file directory should be /dir/.\n"},
        {"kvconf/", "", "the path of configure file directory should be /dir/.\n"},
        {"", "", "the path of configure file directory should be /dir/.\n"},
        {"/kvconf/none/", "", "can not open directory: /kvconf/none/\n"},
        {"/kvconf/", "/var", "the path of log file directory should be /dir/.\n"},
        {"/kvconf/", "/var/none/", "can not open directory: /var/none/\n"},
        {dir_of_length(82), "/var/", "directory is longer than 81 characters"},
        {"/kvconf/", dir_of_length(89), "directory is longer than 88 characters"},
    };
    for (const auto &c : cases) {
        // Each message must come from its own case, not from an earlier one with the same text.
        remove(path("/var/cpe.log").c_str());
        EXPECT_EQ(run(c.conf, c.logs), -1) << c.conf << " / " << c.logs;
        EXPECT_NE(log().find(c.message), std::string::npos) << c.conf << " / " << c.logs << "\n"
                                                           << log();
        EXPECT_STREQ(task_conf_path, "untouched") << c.conf << " / " << c.logs;
    }
}

TEST_F(ResConfPath, PathsAreBuiltFromBothDirectories)
{
    ASSERT_EQ(run("/kvconf/", "/var/"), 0) << log();
    // log_file_path is the bare file name, while the backup's path includes the log directory.
    struct Path {
        const char *value, *expected;
    } paths[] = {
        {dl_conf_path, "/kvconf/dl.conf"},         {attri_conf_path, "/kvconf/attri.conf"},
        {log_file_path, "cpe.log"},                {log_file_bak, "/var/cpe.log.bak"},
        {param_conf_path, "/kvconf/param.xml"},    {agent_conf_path, "/kvconf/agent.conf"},
        {fr_conf_path, "/kvconf/fr.conf"},         {task_conf_path, "/kvconf/tasklist_conf.conf"},
        {stun_conf_path, "/kvconf/stun.conf"},
    };
    for (const auto &p : paths)
        EXPECT_STREQ(p.value, p.expected);
    EXPECT_NE(log().find("/kvconf/tasklist_conf.conf\n"), std::string::npos) << log();
}

TEST_F(ResConfPath, MissingLogDirectoryIsTheStateDirectory)
{
    ASSERT_EQ(run("/kvconf/", ""), 0) << log();
    // The fall-back is written into log_dir itself, not just used for the paths.
    EXPECT_STREQ(log_dir, "/kvconf/");
    EXPECT_STREQ(log_file_bak, "/kvconf/cpe.log.bak");
    EXPECT_STREQ(task_conf_path, "/kvconf/tasklist_conf.conf");
    EXPECT_STREQ(log_file_path, "cpe.log");
}

TEST_F(ResConfPath, LongestDirectoriesThatFitAreAccepted)
{
    // Both limits come to the same total: 81 plus the 18 characters of tasklist_conf.conf is 99,
    // and so is 88 plus the 11 of cpe.log.bak. Comparing the whole strings shows that nothing was
    // cut off.
    std::string conf = dir_of_length(81), logs = dir_of_length(88);
    ASSERT_EQ(run(conf, logs), 0) << log();
    EXPECT_EQ(std::string(task_conf_path), conf + "tasklist_conf.conf");
    EXPECT_EQ(std::string(log_file_bak), logs + "cpe.log.bak");
}

TEST(ResSemaphores, ResetDropsPostsOfThePreviousSession)
{
    reset_session_semaphores();
    sem_t *sems[] = {&SEM_SEND, &SEM_RECV, &SEM_HANDLER_ABORT};
    // Two posts each, so that a reset taking back just one would be noticed.
    for (sem_t *s : sems) {
        sem_post(s);
        sem_post(s);
    }
    EXPECT_EQ(reset_session_semaphores(), 0);
    for (sem_t *s : sems) {
        EXPECT_EQ(sem_trywait(s), -1);
        EXPECT_EQ(errno, EAGAIN);
        // A post and a wait after the reset show that the semaphore still counts, and leave it at
        // zero.
        sem_post(s);
        EXPECT_EQ(sem_trywait(s), 0);
    }
}

// sigwait takes the signal without a handler and needs it blocked in this thread; unblocked,
// SIGUSR2 would by default end the process. The signal number is returned as the thread's result.
void *wait_for_sigusr2(void *)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    int sig = 0;
    sigwait(&set, &sig);
    return (void *)(long)sig;
}

TEST(ResSignal, PostSignalReachesTheThreadAndRefusesAZeroHandle)
{
    EXPECT_EQ(post_signal((pthread_t)0, SIGUSR2), -1);

    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, &old); // the waiter inherits the mask
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, wait_for_sigusr2, nullptr), 0);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The signal may be sent before the thread reaches sigwait; being blocked, it stays pending
    // until then.
    EXPECT_EQ(post_signal(t, SIGUSR2), 0);
    void *got = nullptr;
    pthread_join(t, &got);
    EXPECT_EQ((long)got, (long)SIGUSR2);
}

TEST(ResMutex, LibraryLockHoldsTheOutermostMutex)
{
    ASSERT_EQ(init_sync_and_mutex(), 0);
    lock_msgserver_tr069_mutex();
    // trylock reports a held mutex as EBUSY, where a plain lock by the same thread could hang the
    // test.
    EXPECT_EQ(pthread_mutex_trylock(&msgserver_tr069_mutex_lock), EBUSY);
    unlock_msgserver_tr069_mutex();
    // Success means that this call now holds the mutex, so it has to be released again.
    ASSERT_EQ(pthread_mutex_trylock(&msgserver_tr069_mutex_lock), 0);
    pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
}

} // namespace
