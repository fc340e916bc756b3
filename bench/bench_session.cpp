// GetParameterValues on the full-size model, of the largest subtree that
// fits one message ("gpv_lan": InternetGatewayDevice.LANDevice.; the
// WANDevice subtree does not) and of the whole
// model ("gpv_igd": InternetGatewayDevice., answered with fault 9004).
//
// The agent's side answers the request the way a session does (the SOAP
// reader, the dispatcher and its handler reading every value through the
// device library, the reply written as one HTTP request into a transport
// buffer). The bare side (bench_gpv_bare.cpp) makes the same getter calls
// and writes the same reply with Mini-XML.
//
// Counters: "reply_bytes" the envelope's length, "params" the
// ParameterValueStructs in it, "fault" its FaultCode (0 for none).
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <mxml.h>

#include "bench_env.h"
#include "bench_gpv.h"
#include "comm.h"
#include "cpe_req_list.h"
#include "global_res.h"
#include "handler.h"
#include "inform.h"
#include "soaparser.h"

namespace {

// The session state the handler path needs, made once: the access tree, the
// request list, the buffer queues and the send semaphore. /var exists for
// the device log.
bool session_ready()
{
    static const bool ready = [] {
        std::error_code ec;
        std::filesystem::create_directories(bench_host_path("/var"), ec);
        if (!bench_access_tree() || init_req_list() != 0 || sem_init(&SEM_SEND, 0, 0) != 0)
            return false;
        for (struct qbuf_head *h : {&empty_qbuf_head, &send_qbuf_head, &recv_qbuf_head})
            if (init_qbuf_head(h) != 0)
                return false;
        inform_done = 1; // the Inform was answered: the ACS's methods come now
        return qbuf_alloc(&empty_qbuf_head, QBUF_NUM) == 0;
    }();
    return ready;
}

// Answers the request as on_soap_message does and hands back the queued
// reply's text (copied when keep is set); then lets the reply go as the
// session's end does (end_auth_state: nothing waits for the ACS's answer
// any more). false when nothing was queued.
bool answer(const std::string &request, std::string *keep)
{
    if (get_head_method(request.c_str()) != 0)
        return false;
    int rc = handle_head_method();
    if (xmltop) {
        mxmlDelete(xmltop);
        xmltop = nullptr;
    }
    struct qbuf *out = send_qbuf_head.qbuf_get(&send_qbuf_head);
    if (!out)
        return false;
    sem_trywait(&SEM_SEND);
    if (keep)
        *keep = qbuf_text(out);
    end_auth_state();
    empty_qbuf_head.qbuf_insert(&empty_qbuf_head, out);
    return rc == HANDLER_OK;
}

void set_counters(benchmark::State &state, const std::string &body)
{
    state.counters["reply_bytes"] = (double)body.size();
    state.counters["params"] = (double)gpv_count_of(body, "<ParameterValueStruct>");
    state.counters["fault"] = gpv_fault_of(body);
}

// The agent's first answer to each path (made once: unpinned, one answer
// can take seconds): its device calls and its reply, for the bare side to
// compare with.
struct AgentAnswer {
    std::vector<std::string> calls;
    std::string reply;
};
std::map<std::string, AgentAnswer> agent_answers;

void agent_gpv(benchmark::State &state, const char *path)
{
    const std::string request = gpv_request(path);
    if (!agent_answers.count(path)) {
        AgentAnswer a;
        bool answered = session_ready();
        a.calls = bench_calls_of([&] { answered = answered && answer(request, &a.reply); }, " get ");
        if (!answered) {
            state.SkipWithError("the request was not answered");
            return;
        }
        agent_answers.emplace(path, std::move(a));
    }
    const std::string &reply = agent_answers[path].reply;
    for (auto _ : state)
        if (!answer(request, nullptr)) {
            state.SkipWithError("the request was not answered");
            break;
        }
    set_counters(state, gpv_body_of(reply));
}

// What the bare side reads for a path, and the comparison of both sides'
// device calls (all of them: a reply that cannot fit stops on both sides at
// the value whose entry passes the transport buffer) and reply texts.
struct GpvCheck {
    std::vector<GpvRead> reads;
    std::string body;
    double same_calls, same_text;
};

// Made once per path, against the agent's first answer (the agent's side
// runs first).
const GpvCheck &check_of(const char *path)
{
    static std::map<std::string, GpvCheck> checks;
    auto found = checks.find(path);
    if (found != checks.end())
        return found->second;
    const AgentAnswer &a = agent_answers[path];
    std::string bare_reply;
    GpvCheck c{gpv_reads(path), "", 0, 0};
    std::vector<char> buf(QBUF_TEXT_SIZE);
    const std::vector<std::string> bare_calls = bench_calls_of(
        [&] { bare_reply.assign(buf.data(), (size_t)std::max(0, gpv_bare_answer(c.reads, buf.data()))); },
        " get ");
    c.body = gpv_body_of(bare_reply);
    c.same_calls = bench_same_calls(a.calls, bare_calls, true);
    c.same_text = !c.body.empty() && c.body == gpv_body_of(a.reply);
    return checks.emplace(path, std::move(c)).first->second;
}

void bare_gpv(benchmark::State &state, const char *path)
{
    if (!session_ready()) {
        state.SkipWithError("no session state");
        return;
    }
    const GpvCheck &c = check_of(path);
    if (c.reads.empty() || c.body.empty()) {
        state.SkipWithError("no bare reply");
        return;
    }
    std::vector<char> buf(QBUF_TEXT_SIZE);
    for (auto _ : state)
        if (gpv_bare_answer(c.reads, buf.data()) <= 0) {
            state.SkipWithError("the bare reply was not written");
            break;
        }
    set_counters(state, c.body);
    state.counters["same_calls"] = c.same_calls;
    state.counters["same_text"] = c.same_text;
}

[[maybe_unused]] const bool registered[] = {
    bench_add_pair({"gpv_lan", [](benchmark::State &s) { agent_gpv(s, GPV_LAN); },
                    [](benchmark::State &s) { bare_gpv(s, GPV_LAN); }}),
    bench_add_pair({"gpv_igd", [](benchmark::State &s) { agent_gpv(s, GPV_IGD); },
                    [](benchmark::State &s) { bare_gpv(s, GPV_IGD); }}),
};

} // namespace
