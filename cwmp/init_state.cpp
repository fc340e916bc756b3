// init_cpe: the agent's shared state, created once by the main thread in a
// fixed order. Each step's failure is logged (module "init", level 1) and
// ends the set-up with -1.
#include "init.h"

#include <pthread.h>
#include <semaphore.h>

#include "accessTree_init.h"
#include "agent_conf.h"
#include "call_dev_func.h"
#include "comm.h"
#include "configFileInitCheck.h"
#include "cpe_req_list.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "soaparser.h"
#include "tr069_param_change.h"

namespace {

// A step of the set-up: its call and its failure message.
struct Step {
    // 0 means success; run_steps takes any other value, positive ones included, as failure.
    int (*run)(void);
    const char *failure;
};

// Returns -1 so that a caller can log and leave in one statement. The message is an argument of
// "%s", so a percent sign in it is not read as a format.
int fail(const char *message)
{
    LOGX("init", LOG_ERROR, "%s", message);
    return -1;
}

// Stops at the first failing step without undoing the earlier ones.
int run_steps(const Step *steps, int count)
{
    for (int i = 0; i < count; i++)
        if (steps[i].run() != 0)
            return fail(steps[i].failure);
    return 0;
}

// Must finish before another thread uses these locks, because initialising a mutex that is in use
// is undefined.
int make_mutexes(void)
{
    struct {
        pthread_mutex_t *lock;
        const char *failure;
    } const mutexes[] = {
        {&tree_lock, "Init Mutex tree_lock failed.\n"},
        {&devfunc_lock2, "Init Mutex devfunc_lock2 failed.\n"},
        {&devfunc_lock3, "Init Mutex devfunc_lock3 failed.\n"},
        {&param_root_obj_lock, "Init Mutex param_root_obj_lock failed.\n"},
        {&agent_conf_lock, "Init Mutex agent_conf_lock failed.\n"},
    };
    for (const auto &m : mutexes)
        if (pthread_mutex_init(m.lock, nullptr) != 0)
            return fail(m.failure);
    LOGX("init", LOG_DEBUG, "Init tree_lock success.\n");
    return 0;
}

// The 0 passed to sem_init limits the semaphores to this process's threads. SEM_CONNECTED starts
// at 1, so its first wait passes at once; the others block until something posts them.
int make_semaphores(void)
{
    struct {
        sem_t *sem;
        unsigned value;
        const char *failure;
    } const sems[] = {
        {&SEM_SEND, 0, "Semaphore SEM_SEND initialization failed\n"},
        {&SEM_RECV, 0, "Semaphore SEM_RECV initialization failed\n"},
        {&SEM_INFORM, 0, "Semaphore SEM_INFORM initialization failed\n"},
        {&SEM_CONNECTED, 1, "Semaphore SEM_CONNECTED initialization failed\n"},
        {&SEM_HANDLER_ABORT, 0, "Semaphore SEM_HANDLER_ABORT initialization failed\n"},
        {&SEM_BIND, 0, "Semaphore SEM_BIND initialization failed\n"},
        {&SEM_INFORM_STATUS, 0, "Semaphore SEM_INFORM_STATUS initialization failed\n"},
    };
    for (const auto &s : sems)
        if (sem_init(s.sem, 0, s.value) != 0)
            return fail(s.failure);
    return 0;
}

// The access tree; a failure prepares the copy that the next start loads
// (the recovery logs the failure).
int build_access_tree(void)
{
    if (init_object_tree() != 0) {
        access_tree_fail_recover();
        return -1;
    }
    // Reached only with a built tree: each start makes either this call or the recovery call, not
    // both.
    access_tree_built_confirm();
    LOGX("init", LOG_ERROR, "Invoke init_object_tree() success.\n");
    return 0;
}

int start_timer(void)
{
    if (init_timer() != 0)
        return -1;
    LOGX("init", LOG_ERROR, "Invoke init_timer() success.\n");
    return 0;
}

// The queue functions take arguments, so these wrappers give them the argument-less form that
// Step::run needs.
int init_empty_queue(void) { return init_qbuf_head(&empty_qbuf_head); }
int init_send_queue(void) { return init_qbuf_head(&send_qbuf_head); }
int init_recv_queue(void) { return init_qbuf_head(&recv_qbuf_head); }
// Works on the head that init_empty_queue prepares, so its row in AFTER_TREE must stay behind that
// one.
int fill_empty_queue(void) { return qbuf_alloc(&empty_qbuf_head, QBUF_NUM); }

// The logger is the second row, so a failure of init_conf_path is reported before init_logger has
// run.
const Step BEFORE_LOCKS[] = {
    {init_conf_path, "Invoke init_conf_path() failed\n"},
    {init_logger, "initialize logger failed\n"},
    {init_event_list, "Initialize event_list_head failed\n"},
    {init_changed_param_name_list, "Initialize changed_param_name_list_head failed\n"},
};

// These steps start only once the locks, semaphores and access tree exist. Two messages about
// empty_qbuf_head differ only in a full stop: without it the head failed, with it the filling.
const Step AFTER_TREE[] = {
    {init_agent_conf, "Initialize agent_conf failed.\n"},
    {init_iv, "Invoke init_iv() failed.\n"},
    {start_timer, "Initialize thread p_timer failed\n"},
    {init_try_time, "Invoke init_try_time() failed\n"},
    {init_empty_queue, "Initialize empty_qbuf_head failed\n"},
    {init_send_queue, "Initialize send_qbuf_head failed\n"},
    {init_recv_queue, "Initialize recv_qbuf_head failed\n"},
    {fill_empty_queue, "Initialize empty_qbuf_head failed.\n"},
    {init_req_list, "Initialize cpe_req_list_head failed\n"},
};

// N is deduced from the array, so an added row runs without a count to update.
template <int N> int run_all(const Step (&steps)[N]) { return run_steps(steps, N); }

} // namespace

// The || chain stops at the first group that fails, and later groups never start. Nothing is
// logged here because the failing step has reported itself.
int init_cpe(void)
{
    if (run_all(BEFORE_LOCKS) != 0 || make_mutexes() != 0 || make_semaphores() != 0 ||
        build_access_tree() != 0)
        return -1;
    return run_all(AFTER_TREE);
}
