// The local message queues: a one-entry read by name (command 24) and an
// 11-entry write by name (command 10), each sent by this process to the
// running agent and answered (the client library's request cycle), against
// the same command handler called in this process on the same sample
// gateway root, interleaved, REPS repetitions of BATCH calls each; and the
// reads per second through the queues.
//
// Both sides run with the device-library stand-in answering from memory
// (CPE_DEVLIB_MEMORY=1) and log level 0, so the figures hold the transport
// and the handler, not the journal or the log; and both keep the library
// mapped through the run (the agent does so while messages keep coming).
// The writes alternate between two value sets, so every entry is written
// each time. Also printed: the share of round trips answered before the
// client's polling reaches its first 20 ms sleep.
//
// Usage: cpe_bench_msg [REPS]
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "accessTree_init.h"
#include "agent_conf.h"
#include "call_dev_func.h"
#include "command_implement.h"
#include "global_res.h"
#include "logger.h"
#include "mib_xml_parse_to_objtree.h"
#include "sync_and_mutex.h"
#include "local_ipc.h"
#include "bench_sandbox.h"
#include "test_child.h"
#include "tr069_msg.h"
#include "tr069_param_change.h"

namespace {

const double RATIO_GOAL = 3.0;
const int READ_BATCH = 400;
const int WRITE_BATCH = 100;

const char READ_NAME[] = "InternetGatewayDevice.DeviceInfo.SoftwareVersion";

// Eleven writable parameters without notification, and two values each.
const struct {
    const char *name, *a, *b;
} WRITES[TR069_MSG_MAX_PARAMS] = {
    {"InternetGatewayDevice.Time.NTPServer1", "127.0.0.11", "127.0.0.12"},
    {"InternetGatewayDevice.Time.NTPServer2", "127.0.0.13", "127.0.0.14"},
    {"InternetGatewayDevice.Time.LocalTimeZone", "+08:00", "+07:00"},
    {"InternetGatewayDevice.Time.LocalTimeZoneName", "CST", "ICT"},
    {"InternetGatewayDevice.UDPEchoConfig.Interface", "br0", "br1"},
    {"InternetGatewayDevice.Layer3Forwarding.DefaultConnectionService", "a", "b"},
    {"InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.MinAddress", "192.168.1.2", "192.168.1.3"},
    {"InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.MaxAddress", "192.168.1.250", "192.168.1.251"},
    {"InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.DNSServers", "192.168.1.1", "192.168.1.2"},
    {"InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.IPRouters", "192.168.1.1", "192.168.1.2"},
    {"InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.SSID", "bench-a", "bench-b"},
};

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void fill_read(Tr069Msg &msg)
{
    memset(&msg, 0, sizeof msg);
    msg.mtype = MSG_SENDER_WEB;
    msg.msgType = MSG_TYPE_READ;
    msg.command = CMD_OPT_CPEGET;
    msg.num = 1;
    snprintf(msg.param[0].paramName, sizeof msg.param[0].paramName, "%s", READ_NAME);
}

void fill_write(Tr069Msg &msg, bool second)
{
    memset(&msg, 0, sizeof msg);
    msg.mtype = MSG_SENDER_WEB;
    msg.msgType = MSG_TYPE_WRITE;
    msg.command = CMD_OPT_CPESET;
    msg.num = TR069_MSG_MAX_PARAMS;
    for (int i = 0; i < TR069_MSG_MAX_PARAMS; ++i) {
        Tr069MsgParam &p = msg.param[i];
        snprintf(p.paramName, sizeof p.paramName, "%s", WRITES[i].name);
        snprintf(p.paramValue, sizeof p.paramValue, "%s", second ? WRITES[i].b : WRITES[i].a);
    }
}

// One call through the queues; false when no good reply came.
bool queue_call(Tr069Msg &msg) { return msg_request_locked(&msg) == 0 && msg.result == 0; }

// The same command handler in this process, under the lock the message
// server holds while a handler runs.
bool local_call(Tr069Msg &msg)
{
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    pthread_mutex_lock(&msgserver_tr069_mutex_lock);
    int rc = msg.command == CMD_OPT_CPEGET ? __cmd_opt_cpeget(&msg, &reply)
                                           : __cmd_opt_cpeset(&msg, &reply);
    pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
    return rc == 0;
}

// The client's long poll sleep; a round trip that took half of it or more
// went through one.
const int CLIENT_SLEEP_MS = 20;
const double LONG_SLEEP_US = CLIENT_SLEEP_MS * 1000 / 2;

// One side's figures: microseconds per call of each batch, and the calls
// that took longer than LONG_SLEEP_US.
struct Side {
    std::vector<double> us;
    int calls = 0, slow = 0;
    bool failed = false;
};

void run_batch(Side &side, bool (*call)(Tr069Msg &), bool write, int batch, int &flip)
{
    Tr069Msg msg;
    double total = 0;
    for (int i = 0; i < batch; ++i) {
        if (write)
            fill_write(msg, (flip++ & 1) != 0);
        else
            fill_read(msg);
        auto start = Clock::now();
        side.failed |= !call(msg);
        std::chrono::duration<double, std::micro> d = Clock::now() - start;
        total += d.count();
        side.slow += d.count() > LONG_SLEEP_US;
    }
    side.calls += batch;
    side.us.push_back(total / batch);
}

// The data model in this process, as the agent's start-up builds it.
bool local_model(void)
{
    def_level = 0;
    strcpy(param_conf_path, "/kvconf/param.xml");
    return init_sync_and_mutex() == 0 && init_changed_param_name_list() == 0 &&
           init_object_tree() == 0 && load_current_cpe_xml_mib() == 0 && init_agent_conf() == 0;
}

// Waits until the agent answers a read; false after about 20 seconds.
bool agent_ready(void)
{
    for (int i = 0; i < 200; ++i) {
        Tr069Msg msg;
        fill_read(msg);
        if (queue_call(msg))
            return true;
        usleep(100000);
    }
    return false;
}

struct Pair {
    Side queue, local;
};

// The report: standard output as the program found it (the client library
// prints its own lines on standard output, sent to /dev/null meanwhile).
FILE *report = stdout;

void print_pair(const char *what, const Pair &p)
{
    double q = median(p.queue.us), l = median(p.local.us);
    fprintf(report, "%-28s %10.1f us %10.1f us %7.2f %6.1f %%   goal <= %.0f: %s\n", what, q, l,
            q / l, 100.0 * (p.queue.calls - p.queue.slow) / p.queue.calls, RATIO_GOAL,
            q / l <= RATIO_GOAL ? "met" : "not met");
}

int run(const std::string &root, int reps)
{
    setenv("CPE_ROOT", root.c_str(), 1);
    setenv("CPE_DEVLIB_MEMORY", "1", 1);
    pid_t agent = start_child_program({root + "/start", "-L", "0", "-M", "1"}, root + "/agent.out");
    if (!agent_ready() || !local_model()) {
        fprintf(stderr, "bench_msg: the agent or the local model did not start (%s)\n", root.c_str());
        kill(agent, SIGTERM);
        wait_child_status(agent);
        return 1;
    }
    Pair reads, writes;
    int flip_q = 0, flip_l = 0;
    {
        DevLibHold hold;
        for (int r = 0; r < reps; ++r) {
            run_batch(reads.queue, queue_call, false, READ_BATCH, flip_q);
            run_batch(reads.local, local_call, false, READ_BATCH, flip_l);
            run_batch(writes.queue, queue_call, true, WRITE_BATCH, flip_q);
            run_batch(writes.local, local_call, true, WRITE_BATCH, flip_l);
        }
    }
    kill(agent, SIGTERM);
    wait_child_status(agent);
    for (const Pair *p : {&reads, &writes})
        if (p->queue.failed || p->local.failed) {
            fprintf(stderr, "bench_msg: a call failed (%s/agent.out)\n", root.c_str());
            return 1;
        }
    fprintf(report, "local message round trips, medians of %d interleaved repetitions\n", reps);
    fprintf(report, "%-28s %13s %13s %7s %8s\n", "", "queues", "in-process", "ratio",
            "no sleep");
    print_pair("read by name, 1 entry", reads);
    print_pair("write by name, 11 entries", writes);
    fprintf(report, "%-28s %10.0f per second\n", "reads through the queues",
            1e6 / median(reads.queue.us));
    fprintf(report, "(no sleep: round trips answered before the client's first %d ms poll sleep)\n",
            CLIENT_SLEEP_MS);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int reps = argc > 1 ? atoi(argv[1]) : 15;
    report = fdopen(dup(STDOUT_FILENO), "w");
    if (!report || !freopen("/dev/null", "w", stdout))
        return 1;
    return bench_in_sandbox("msg", reps, run);
}
