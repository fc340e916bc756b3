// Session handler: whole sessions over loopback against a scripted ACS in
// the test, with the sample gateway's access tree and device library behind
// the Inform and the ACS's methods.
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/wait.h>

#include <mutex>

#include "auth.h"
#include "boot_version_control.h"
#include "comm_test_helpers.h"
#include "cpe_task_list.h"
#include "dl_conf.h"
#include "handler.h"
#include "inform.h"
#include "logger.h"
#include "rpc_test_helpers.h"
#include "sync_and_mutex.h"
#include "tr069_param_change.h"

namespace {

const char *const NO_CONTENT = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
const char *const PROVISIONING = "InternetGatewayDevice.DeviceInfo.ProvisioningCode";

std::string http200(const std::string &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string inform_response()
{
    return http200(rpc_test::envelope(
        "<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>"));
}

// A GetParameterValues request for name, with pad blanks between its tags.
std::string gpv_request(const char *name, size_t pad = 0)
{
    return http200(rpc_test::envelope(
        std::string(pad, ' ') + "<cwmp:GetParameterValues><ParameterNames "
        "SOAP-ENC:arrayType=\"xsd:string[1]\"><string>" + name +
        "</string></ParameterNames></cwmp:GetParameterValues>"));
}

// One answer of the ACS to the agent's next request.
struct Step {
    std::string reply;                  // written back, unless close
    std::function<void()> on_request{}; // runs before the answer
    bool close = false;                 // close the connection instead
    std::vector<size_t> cuts{};         // offsets where the reply is cut into separate writes
    bool then_close = false;            // close the connection after the reply
};

// Writes the step's reply, each piece as a segment of its own (no
// coalescing, a pause between pieces so that each tends to be one read).
bool write_reply(int fd, const Step &s)
{
    if (s.cuts.empty())
        return write_all(fd, s.reply);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    size_t from = 0;
    for (size_t cut : s.cuts) {
        if (!write_all(fd, s.reply.substr(from, cut - from)))
            return false;
        from = cut;
        usleep(20000);
    }
    return write_all(fd, s.reply.substr(from));
}

// The scripted ACS: connection k runs script k; every request of the agent
// is kept, also those that come after its script (they get no answer).
class AcsStub {
public:
    AcsStub() : peer_([this](int fd) { serve(fd); }) {}
    int port() const { return peer_.port(); }
    int connections() const { return peer_.accepted(); }
    void add_session(std::vector<Step> steps) { scripts_.push_back(std::move(steps)); }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> g(mu_);
        return requests_;
    }

private:
    void keep(const std::string &r)
    {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(r);
    }
    void serve(int fd)
    {
        size_t k = session_++;
        for (const Step &s : k < scripts_.size() ? scripts_[k] : std::vector<Step>()) {
            std::string r = read_request(fd);
            if (r.empty())
                return;
            keep(r);
            if (s.on_request)
                s.on_request();
            if (s.close || !write_reply(fd, s) || s.then_close)
                return;
        }
        for (std::string r; !(r = read_request(fd)).empty();)
            keep(r);
    }
    std::mutex mu_;
    std::vector<std::string> requests_;
    std::vector<std::vector<Step>> scripts_;
    std::atomic<size_t> session_{0};
    LoopPeer peer_;
};

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}


void clear_events()
{
    std::vector<std::string> codes;
    pthread_mutex_lock(&event_list_lock);
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        codes.push_back(n->event_code);
    pthread_mutex_unlock(&event_list_lock);
    for (const std::string &c : codes)
        del_event(c.c_str());
}

int buffers_owned_by_queues()
{
    return qbuf_count(&empty_qbuf_head) + qbuf_count(&send_qbuf_head) + qbuf_count(&recv_qbuf_head);
}

int run_sandbox_tool(const std::string &root)
{
    std::string tool = std::string(CPE_SOURCE_DIR) + "/tools/sandbox";
    pid_t pid = fork();
    if (pid == 0) {
        execl(tool.c_str(), tool.c_str(), root.c_str(), "--build", CPE_BUILD_DIR, "--force",
              (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The sample gateway's root with its access tree loaded, the session state
// that the shared-state set-up leaves, and an ACS stub as the configured
// ACS. Events left over are cleared; "1 BOOT" is queued.
class HandlerSession : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_EQ(run_sandbox_tool(root_), 0);
        strcpy(param_conf_path, "/kvconf/param.xml");
        ASSERT_EQ(init_object_tree(), 0);
        ASSERT_EQ(init_sync_and_mutex(), 0);
        ASSERT_EQ(init_changed_param_name_list(), 0);
        init_req_list();
        prepare_session_state("http://127.0.0.1:" + std::to_string(acs_.port()) + "/acs");
        clear_events();
        ASSERT_EQ(add_event(EVENT_BOOT, ""), 0);
        U_ISP_NAME = 0;
        inform_retry = 0;
        acs_auth_type = ACS_AUTH_NONE;
        need_auth = 0;
    }
    void TearDown() override
    {
        U_ISP_NAME = 0;
        Sandbox::TearDown();
    }
    void set_acs_credentials(const char *user, const char *password)
    {
        struct agent_conf conf;
        get_agent_conf(&conf);
        strcpy(conf.Username, user);
        strcpy(conf.Password, password);
        set_agent_conf(&conf);
    }
    // Runs one session; true when it ended and freed the transport.
    bool run_session()
    {
        if (start_session() != 0)
            return false;
        if (!sem_wait_for(&SEM_CONNECTED, 60))
            return false;
        sem_post(&SEM_CONNECTED);
        return true;
    }
    std::string hgstatus() const { return read("/var/hgstatus"); }
    size_t refusals_logged() const
    {
        std::string log = read("/var/cpe.log");
        size_t n = 0;
        for (size_t at = log.find("refused the credentials"); at != std::string::npos;
             at = log.find("refused the credentials", at + 1))
            n++;
        return n;
    }

    AcsStub acs_;
};

// Inform, InformResponse, the agent's empty POST, a GetParameterValues
// answered, and the ACS's 204 ends the session: tasks queued during it run,
// the reported events go, nothing is retried and every buffer is back.
TEST_F(HandlerSession, WholeSessionEndsOnEmptyAnswer)
{
    write("/sim/dev/" + std::string(PROVISIONING), "PC-HANDLER");
    int queued_tasks = -1;
    acs_.add_session({{inform_response()},
                      {gpv_request(PROVISIONING),
                       [&] {
                           add_task_list(TASK_DIAGNOSTIC, nullptr);
                           queued_tasks = count_task_list(&cpe_task_list);
                       }},
                      {NO_CONTENT}});
    ASSERT_TRUE(run_session());

    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(has(r[0], "<cwmp:Inform>"));
    EXPECT_TRUE(has(r[0], "<EventCode>1 BOOT</EventCode>"));
    EXPECT_TRUE(has(r[1], "Content-Length:0\r\n"));
    EXPECT_EQ(r[1].substr(r[1].size() - 4), "\r\n\r\n"); // no body
    EXPECT_TRUE(has(r[2], "cwmp:GetParameterValuesResponse"));
    EXPECT_TRUE(has(r[2], ">77</cwmp:ID>"));
    EXPECT_TRUE(has(r[2], "PC-HANDLER"));

    EXPECT_EQ(inform_done, 1);
    EXPECT_FALSE(event_queued(EVENT_BOOT));
    EXPECT_FALSE(event_queued(EVENT_M_RETRY_CONNECT));
    EXPECT_EQ(inform_retry, 0);
    EXPECT_EQ(queued_tasks, 1);
    EXPECT_EQ(count_task_list(&cpe_task_list), 0); // exec_task took it
    EXPECT_TRUE(has(hgstatus(), "informstatus=10"));
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
    EXPECT_EQ(xmlroot, nullptr);
    EXPECT_EQ(xmltop, nullptr);
}

// A 401 with a Digest challenge, after which the ACS closes the connection,
// ends the session without inform status 9 and keeps the scheme; the next
// session answers it, its nonce count rising per request; a second 401 is
// answered again from nc 1; the session that ends normally drops the scheme.
TEST_F(HandlerSession, DigestChallengeAnsweredByTheNextSession)
{
    set_acs_credentials("cpe-user", "cpe-secret");
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"acs\", nonce=\"%s\", "
        "qop=\"auth\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    auto with_nonce = [&](const char *n) {
        std::string s = challenge;
        return s.replace(s.find("%s"), 2, n);
    };
    acs_.add_session({{with_nonce("n1")}});
    acs_.add_session({{inform_response()}, {with_nonce("n2")}});
    acs_.add_session({{inform_response()}, {NO_CONTENT}});

    ASSERT_TRUE(run_session());
    EXPECT_EQ(need_auth, 0);
    EXPECT_EQ(acs_auth_type, ACS_AUTH_DIGEST);
    EXPECT_FALSE(has(hgstatus(), "informstatus=9"));
    EXPECT_EQ(retry_interval, 1);
    EXPECT_EQ(inform_retry, 0);
    EXPECT_TRUE(event_queued(EVENT_M_RETRY_CONNECT));

    ASSERT_TRUE(run_session());
    ASSERT_TRUE(run_session());
    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_FALSE(has(r[0], "Authorization:"));
    const char *expect[][2] = {{"n1", "00000001"}, {"n1", "00000002"}, {"n2", "00000001"},
                               {"n2", "00000002"}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(has(r[i + 1], "Authorization: Digest username=\"cpe-user\""));
        EXPECT_TRUE(has(r[i + 1], std::string("nonce=\"") + expect[i][0] + "\""));
        EXPECT_TRUE(has(r[i + 1], std::string("nc=") + expect[i][1] + ","));
    }
    EXPECT_EQ(acs_auth_type, ACS_AUTH_NONE);
}

// A 401 with a Digest challenge (its opaque kept), the connection kept open.
std::string challenge(const char *nonce, const std::string &more = "Content-Length: 0\r\n")
{
    return std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"acs\", "
                       "nonce=\"") + nonce + "\", qop=\"auth\", opaque=\"op\"\r\n" + more + "\r\n";
}

// The same with stale=true.
std::string stale_challenge(const char *nonce, const std::string &more = "Content-Length: 0\r\n")
{
    std::string s = challenge(nonce, more);
    return s.insert(s.find("\", qop=") + 1, ", stale=true");
}

std::string body_of(const std::string &request)
{
    return request.substr(request.find("\r\n\r\n") + 4);
}

// A 401 on a connection the ACS keeps open is answered there at once, by the
// same request with the answer (its body behind a pause is read past
// first), and the session goes on: a later 401 starts the count of its
// nonce from 1. One connection; nothing is retried; the scheme is dropped at
// the end.
TEST_F(HandlerSession, KeptOpenChallengeIsAnsweredOnTheSameConnection)
{
    set_acs_credentials("cpe-user", "cpe-secret");
    Step first{challenge("n1", "Content-Type: text/html\r\nContent-Length: 11\r\n") + "<p>no</p>\r\n"};
    first.cuts = {first.reply.size() - 7};
    acs_.add_session({first, {inform_response()}, {challenge("n2")}, {NO_CONTENT}});

    ASSERT_TRUE(run_session());
    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(acs_.connections(), 1);
    EXPECT_FALSE(has(r[0], "Authorization:"));
    EXPECT_TRUE(has(r[0], "<cwmp:Inform>"));
    EXPECT_EQ(body_of(r[1]), body_of(r[0]));
    EXPECT_EQ(body_of(r[3]), "");
    const char *expect[][2] = {{"n1", "00000001"}, {"n1", "00000002"}, {"n2", "00000001"}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(has(r[i + 1], "Authorization: Digest username=\"cpe-user\""));
        EXPECT_TRUE(has(r[i + 1], std::string("nonce=\"") + expect[i][0] + "\""));
        EXPECT_TRUE(has(r[i + 1], std::string("nc=") + expect[i][1] + ","));
        EXPECT_TRUE(has(r[i + 1], "opaque=\"op\""));
    }
    EXPECT_EQ(inform_done, 1);
    EXPECT_FALSE(event_queued(EVENT_M_RETRY_CONNECT));
    EXPECT_EQ(inform_retry, 0);
    EXPECT_EQ(acs_auth_type, ACS_AUTH_NONE);
    EXPECT_TRUE(has(hgstatus(), "informstatus=10"));
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
}

// A 401 that ends the session. A first challenge (to a request without
// credentials, or with the answer to a challenge kept across a failed
// session's wait, whose nonce may have expired) that the ACS closes after:
// the next session answers it after 1 s. A 401 to a request that answered
// a new challenge (the repeat on the kept connection, or the first request
// of the session after 1 s): the ACS refused the credentials; the session
// failed (inform status 9) and the next one follows the waits of failed
// sessions, with the challenge kept. The cases run in order: "carried"
// starts with the challenge of the case before.
TEST_F(HandlerSession, ChallengesThatEndTheSession)
{
    set_acs_credentials("cpe-user", "cpe-secret");
    const Step closed{"", {}, true};
    const Step with_close{challenge("n1", "Connection: close\r\nContent-Length: 0\r\n")};
    enum Start { NONE, KEPT, CARRIED };
    const struct {
        const char *name;
        Start start; // what the session's first request answers
        std::vector<Step> steps;
        size_t requests;
        bool refused;
    } cases[] = {
        {"closed after the first challenge", NONE, {{challenge("n1")}, closed}, 2, false},
        {"challenge to the answer carried over", CARRIED, {with_close}, 1, true},
        {"second challenge on the kept connection", NONE, {{challenge("n1")}, {challenge("n2")}}, 2,
         true},
        {"challenge with close to an answer kept across the wait", KEPT, {with_close}, 1, false},
        {"closed after the repeat of a kept answer", KEPT, {{challenge("n1")}, closed}, 2, false},
        {"challenge to the kept answer, then to its repeat", KEPT,
         {{challenge("n1")}, {challenge("n2")}}, 2, true},
    };
    for (const auto &c : cases)
        acs_.add_session(c.steps);
    size_t seen = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        inform_retry = 0;
        clear_events();
        add_event(EVENT_BOOT, "");
        remove(path("/var/hgstatus").c_str());
        if (c.start != CARRIED) {
            end_auth_state(); // as after a session that ended without a 401
            memset(&acs_digest_info, 0, sizeof acs_digest_info);
        }
        if (c.start == KEPT) {
            ASSERT_EQ(parse_auth_info("Digest realm=\"acs\", nonce=\"n0\", qop=\"auth\"",
                                      &acs_digest_info),
                      AUTH_CHALLENGE_OK);
        }
        ASSERT_TRUE(run_session());
        std::vector<std::string> r = acs_.requests();
        ASSERT_EQ(r.size(), seen + c.requests);
        EXPECT_EQ(has(r[seen], "Authorization:"), c.start != NONE);
        seen = r.size();
        EXPECT_TRUE(event_queued(EVENT_M_RETRY_CONNECT));
        EXPECT_EQ(acs_auth_type, ACS_AUTH_DIGEST);
        EXPECT_EQ(need_auth, 0);
        if (c.refused) {
            EXPECT_EQ(inform_retry, 1);
            EXPECT_GE(retry_interval, 3);
            EXPECT_LE(retry_interval, 8);
            EXPECT_TRUE(has(hgstatus(), "informstatus=9"));
        } else {
            EXPECT_EQ(inform_retry, 0);
            EXPECT_EQ(retry_interval, 1);
            EXPECT_FALSE(has(hgstatus(), "informstatus=9"));
        }
        EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
    }
}

// A 401 with stale=true to an answer of a new challenge is a new challenge
// itself: answered on the kept connection; a second stale=true in a row to
// that answer fails the session, without the refusal of the credentials.
TEST_F(HandlerSession, StaleChallengeIsAnsweredAgain)
{
    set_acs_credentials("cpe-user", "cpe-secret");
    auto stale = [](const char *nonce) { return stale_challenge(nonce); };
    acs_.add_session({{challenge("n1")}, {stale("n2")}, {inform_response()}, {NO_CONTENT}});
    acs_.add_session({{challenge("n3")}, {stale("n4")}, {stale("n5")}});

    ASSERT_TRUE(run_session());
    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(has(r[2], "nonce=\"n2\""));
    EXPECT_EQ(body_of(r[2]), body_of(r[0]));
    EXPECT_EQ(inform_done, 1);
    EXPECT_FALSE(event_queued(EVENT_M_RETRY_CONNECT));

    ASSERT_TRUE(run_session());
    EXPECT_EQ(acs_.requests().size(), 7u);
    EXPECT_EQ(inform_retry, 1);
    EXPECT_GE(retry_interval, 3);
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
}

// After an answer to a stale challenge was taken, that challenge is as good
// as a new one: the next stale=true 401 (its nonce used up), which closes
// the connection, is a first challenge, answered after 1 s, not a failed
// session.
TEST_F(HandlerSession, StaleChallengeWhoseAnswerWasTakenIsNew)
{
    set_acs_credentials("cpe-user", "cpe-secret");
    acs_.add_session({{challenge("n1")}, {stale_challenge("n2")}, {inform_response()},
                      {stale_challenge("n3", "Connection: close\r\nContent-Length: 0\r\n")}});

    ASSERT_TRUE(run_session());
    EXPECT_EQ(acs_.requests().size(), 4u);
    EXPECT_EQ(inform_retry, 0);
    EXPECT_EQ(retry_interval, 1);
    EXPECT_TRUE(event_queued(EVENT_M_RETRY_CONNECT));
}

// The session after the retry in 1 s, which answers the challenge carried
// over: a 401 to that answer fails it unless the repeat is taken, whether
// the ACS then closes the connection (said or not) or answers with another
// 401; any other challenge or a close of the repeat fails it too, since the
// retry after 1 s is taken once in a row. A failed session is counted, waits
// as failed sessions do, and a refusal is logged once.
TEST_F(HandlerSession, SessionAfterTheRetryIn1sFailsUnlessItGetsIn)
{
    set_acs_credentials("cpe-user", "cpe-secret");
    log_size = 1024; // KiB: the log is not moved to its backup in between
    log_out_mode = 1;
    const Step closed{"", {}, true};
    const std::string with_close = "Connection: close\r\nContent-Length: 0\r\n";
    const struct {
        const char *name;
        std::vector<Step> steps; // of the session after 1 s
        bool failed;
        size_t refusals_logged;
    } cases[] = {
        {"401, then a close not announced", {{challenge("n2")}, closed}, true, 1},
        {"401, then a 401 to the repeat", {{challenge("n2")}, {challenge("n3")}}, true, 1},
        {"401 with close", {{challenge("n2", with_close)}}, true, 1},
        {"stale 401, then a close not announced", {{stale_challenge("n2")}, closed}, true, 0},
        {"stale 401 with close", {{stale_challenge("n2", with_close)}}, true, 0},
        {"401 whose repeat is taken", {{challenge("n2")}, {inform_response()}, {NO_CONTENT}}, false, 0},
    };
    for (const auto &c : cases) {
        acs_.add_session({{challenge("n1", with_close)}}); // the first challenge
        acs_.add_session(c.steps);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        inform_retry = 0;
        clear_events();
        add_event(EVENT_BOOT, "");
        end_auth_state(); // as after a session that ended without a 401
        acs_auth_type = ACS_AUTH_NONE;
        ASSERT_TRUE(run_session());
        ASSERT_EQ(retry_interval, 1);
        size_t logged = refusals_logged();
        ASSERT_TRUE(run_session());
        EXPECT_EQ(refusals_logged() - logged,
                  c.refusals_logged);
        EXPECT_EQ(event_queued(EVENT_M_RETRY_CONNECT), c.failed);
        EXPECT_EQ(inform_retry, c.failed ? 1 : 0);
        if (c.failed) {
            EXPECT_GE(retry_interval, 3);
            EXPECT_EQ(acs_auth_type, ACS_AUTH_DIGEST);
        }
        EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
    }
}

// A 401 that arrives in more reads than there are transport buffers, on a
// kept connection: the request kept for its repeat is never among the free
// buffers that the reads take, so the repeat carries the request's body.
TEST_F(HandlerSession, RepeatKeepsItsBodyThroughAChallengeInManyReads)
{
    set_acs_credentials("cpe-user", "cpe-secret");
    const std::string page(96 * 3 * QBUF_NUM, 'x');
    Step first{challenge("n1", "Content-Type: text/html\r\nContent-Length: " +
                                   std::to_string(page.size()) + "\r\n") + page};
    for (size_t cut = 96; cut < first.reply.size(); cut += 96)
        first.cuts.push_back(cut);
    acs_.add_session({first, {inform_response()}, {NO_CONTENT}});

    ASSERT_TRUE(run_session());
    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(has(r[1], "<cwmp:Inform>"));
    EXPECT_EQ(body_of(r[1]), body_of(r[0]));
    EXPECT_EQ(inform_done, 1);
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
}

// An answer with neither Content-Length nor chunking is read to the close
// of the connection, however it was cut: the InformResponse counts (its
// events are delivered) and, the connection being gone, the session is
// retried.
TEST_F(HandlerSession, BodyWithoutALengthIsReadToTheClose)
{
    const std::string response = inform_response();
    const std::string body = body_of(response);
    Step step{"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body};
    step.cuts = {step.reply.size() - body.size() + 10};
    step.then_close = true;
    acs_.add_session({step});

    ASSERT_TRUE(run_session());
    EXPECT_EQ(inform_done, 1);
    EXPECT_FALSE(event_queued(EVENT_BOOT));
    EXPECT_TRUE(event_queued(EVENT_M_RETRY_CONNECT));
    EXPECT_TRUE(has(hgstatus(), "informstatus=10"));
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
}

// A failed session schedules a retry that the next Inform counts; a
// session that fails after its InformResponse counts as well (without
// inform status 9), and only a session that ends well clears the count.
TEST_F(HandlerSession, FailedSessionsAreRetriedAndCounted)
{
    acs_.add_session({{"", {}, true}});
    acs_.add_session({{"", {}, true}});
    acs_.add_session({{inform_response()}, {"", {}, true}});
    acs_.add_session({{inform_response()}, {NO_CONTENT}});

    ASSERT_TRUE(run_session());
    EXPECT_EQ(inform_retry, 1);
    EXPECT_TRUE(event_queued(EVENT_M_RETRY_CONNECT));
    EXPECT_GE(retry_interval, 3);
    EXPECT_LE(retry_interval, 8);
    EXPECT_TRUE(has(hgstatus(), "informstatus=9"));

    ASSERT_TRUE(run_session());
    EXPECT_EQ(inform_retry, 2);
    ASSERT_TRUE(run_session());
    EXPECT_EQ(inform_retry, 3); // the InformResponse does not clear it
    EXPECT_TRUE(has(hgstatus(), "informstatus=10"));
    ASSERT_TRUE(run_session());
    EXPECT_EQ(inform_retry, 0);

    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_TRUE(has(r[0], "<RetryCount>0</RetryCount>"));
    EXPECT_TRUE(has(r[1], "<RetryCount>1</RetryCount>"));
    EXPECT_TRUE(has(r[2], "<RetryCount>2</RetryCount>"));
    EXPECT_FALSE(has(r[2], EVENT_M_RETRY_CONNECT));
    EXPECT_TRUE(has(r[4], "<RetryCount>3</RetryCount>"));
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
}

// Answers to the Inform that end the session at once: nothing more is sent,
// the Inform counts as failed, and only a lost connection outside edition 5
// is retried.
TEST_F(HandlerSession, UnusableAnswersEndTheSession)
{
    struct Case {
        const char *name;
        Step step;
        int edition;
        bool retried;
    } cases[] = {
        {"closed", {"", {}, true}, 0, true},
        {"closed in edition 5", {"", {}, true}, 5, false},
        {"garbage", {"\x01\x02 not http at all\r\n\r\n"}, 0, true},
        {"garbage in edition 5", {"\x01\x02 not http at all\r\n\r\n"}, 5, false},
        {"no envelope", {http200("<html><body>maintenance</body></html>")}, 0, true},
        {"status 500", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"}, 0, true},
    };
    for (const Case &c : cases)
        acs_.add_session({c.step});
    size_t seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        U_ISP_NAME = c.edition;
        inform_retry = 0;
        clear_events();
        add_event(EVENT_BOOT, "");
        remove(path("/var/hgstatus").c_str());
        ASSERT_TRUE(run_session());
        EXPECT_EQ(acs_.requests().size(), seen + 1); // the Inform only
        seen = acs_.requests().size();
        EXPECT_EQ(inform_retry, c.retried ? 1 : 0);
        EXPECT_EQ(event_queued(EVENT_M_RETRY_CONNECT), c.retried);
        EXPECT_TRUE(has(hgstatus(), "informstatus=9"));
        EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
    }
}

// A request larger than one transport buffer arrives in several reads and
// is answered as one message; one that passes the handler's limit ends the
// session without an answer, and the session is retried.
TEST_F(HandlerSession, MessagesSpanningSeveralReads)
{
    const std::string big = gpv_request(PROVISIONING, 2 * QBUF_TEXT_SIZE);
    const std::string huge = gpv_request(PROVISIONING, HANDLER_MSG_MAX);
    ASSERT_GT(big.size(), (size_t)QBUF_TEXT_SIZE);
    acs_.add_session({{inform_response()}, {big}, {NO_CONTENT}});
    acs_.add_session({{inform_response()}, {huge}});

    ASSERT_TRUE(run_session());
    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(has(r[2], "cwmp:GetParameterValuesResponse"));
    EXPECT_TRUE(has(r[2], PROVISIONING));

    ASSERT_TRUE(run_session());
    EXPECT_EQ(acs_.requests().size(), 5u); // Inform and empty POST only
    EXPECT_TRUE(event_queued(EVENT_M_RETRY_CONNECT));
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
}

// A chunked request that arrives in pieces cut inside a chunk-size line,
// between a chunk's CR and LF, in the trailers and before the final empty
// line is answered once, whole, and the session goes on to the ACS's 204.
TEST_F(HandlerSession, ChunkedRequestInPieces)
{
    const std::string gpv = gpv_request(PROVISIONING);
    const std::string body = gpv.substr(gpv.find("\r\n\r\n") + 4);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n";
    const size_t half = body.size() / 2;
    char first[16], second[16];
    snprintf(first, sizeof first, "%zX\r\n", half);
    snprintf(second, sizeof second, "%zx;x=1\r\n", body.size() - half);
    const std::string chunks = head + first + body.substr(0, half) + "\r\n" + second +
                               body.substr(half) + "\r\n0\r\nX-T: 1\r\n\r\n";
    Step step{chunks};
    const size_t first_cr = head.size() + strlen(first) + half + 1;
    step.cuts = {head.size() + 1, first_cr, chunks.size() - 5, chunks.size() - 2};
    write("/sim/dev/" + std::string(PROVISIONING), "PC-CHUNKED");
    acs_.add_session({{inform_response()}, step, {NO_CONTENT}});

    ASSERT_TRUE(run_session());
    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(has(r[2], "cwmp:GetParameterValuesResponse"));
    EXPECT_TRUE(has(r[2], "PC-CHUNKED"));
    EXPECT_FALSE(event_queued(EVENT_M_RETRY_CONNECT));
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
}

// A chunked answer with a long header, in many reads, is stepped through
// about once (header twice: its end, then its lines), not once per read:
// the scan of the message goes on where the last read left it.
TEST_F(HandlerSession, AnswerInManyReadsIsScannedOnce)
{
    log_size = 1024; // KiB: the log is not moved to its backup in between
    log_out_mode = 1;
    const std::string gpv = gpv_request(PROVISIONING);
    const std::string body = gpv.substr(gpv.find("\r\n\r\n") + 4);
    std::string msg = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    for (int i = 0; i < 100; i++)
        msg += "X-Filler-" + std::to_string(i) + ": a header line of some length\r\n";
    msg += "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += 16) {
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", std::min<size_t>(16, body.size() - at));
        msg += size + body.substr(at, 16) + "\r\n";
    }
    msg += "0\r\n\r\n";
    Step step{msg};
    for (size_t cut = 128; cut < msg.size(); cut += 128)
        step.cuts.push_back(cut);
    acs_.add_session({{inform_response()}, step, {NO_CONTENT}});

    ASSERT_TRUE(run_session());
    ASSERT_TRUE(has(acs_.requests().back(), "cwmp:GetParameterValuesResponse"));
    std::string log = read("/var/cpe.log");
    std::string line = "ACS message of " + std::to_string(msg.size()) + " bytes in ";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    int reads = 0;
    size_t scanned = 0;
    ASSERT_EQ(sscanf(log.c_str() + at + line.size(), "%d reads, %zu bytes scanned", &reads,
                     &scanned),
              2);
    EXPECT_LE(scanned, 2 * msg.size()) << reads << " reads";
}

// With HoldRequests 1 in the InformResponse the agent's queued
// TransferComplete waits: the empty POST goes first, the ACS's 204 ends the
// session, and the request stays queued for a later session.
TEST_F(HandlerSession, HoldRequestsKeepsTheQueuedRequestBack)
{
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, calloc(1, sizeof(TransferCompleteRecord))), 0);
    std::string held = rpc_test::envelope(
        "<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>");
    held.replace(held.find("</SOAP-ENV:Header>"), 0,
                 "<cwmp:HoldRequests SOAP-ENV:mustUnderstand=\"1\">1</cwmp:HoldRequests>");
    acs_.add_session({{http200(held)}, {NO_CONTENT}});

    ASSERT_TRUE(run_session());
    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(has(r[1], "Content-Length:0\r\n"));
    EXPECT_EQ(count_req_list(&cpe_req_list), 1);
    EXPECT_EQ(acs_auth_type, ACS_AUTH_NONE);
    init_req_list();
}

// ---- Message framing and the deadline of a whole message ------------------

// A chunked request whose header lines end in bare LFs, or in mixed line
// ends, is answered as its CRLF form is: the body is taken from behind the
// header's end as the parser found it, also when it holds an empty line of
// its own and no XML declaration while a header line holds a '<'.
TEST_F(HandlerSession, ChunkedRequestInBareOrMixedLineEndsIsAnswered)
{
    std::string body = body_of(gpv_request(PROVISIONING));
    body.erase(0, body.find("<SOAP-ENV:Envelope"));
    body.insert(body.find("<SOAP-ENV:Body>"), "\r\n\r\n");
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", body.size());
    const std::string chunks = size + body + "\r\n0\r\n\r\n";
    const char *const lines[] = {"HTTP/1.1 200 OK", "Content-Type: text/xml", "X-Note: <b>",
                                 "Transfer-Encoding: chunked", ""};
    const struct {
        const char *what;
        const char *ends[2]; // of the even and the odd lines
    } forms[] = {{"CRLF", {"\r\n", "\r\n"}}, {"LF", {"\n", "\n"}}, {"mixed", {"\n", "\r\n"}}};
    write("/sim/dev/" + std::string(PROVISIONING), "PC-LINE-ENDS");
    for (const auto &f : forms) {
        std::string head;
        for (int i = 0; i < 5; i++)
            head += std::string(lines[i]) + f.ends[i % 2];
        acs_.add_session({{inform_response()}, {head + chunks}, {NO_CONTENT}});
    }
    for (const auto &f : forms) {
        SCOPED_TRACE(f.what);
        size_t seen = acs_.requests().size();
        ASSERT_TRUE(run_session());
        std::vector<std::string> r = acs_.requests();
        ASSERT_EQ(r.size(), seen + 3);
        EXPECT_TRUE(has(r[seen + 2], "cwmp:GetParameterValuesResponse"));
        EXPECT_TRUE(has(r[seen + 2], "PC-LINE-ENDS"));
        EXPECT_FALSE(event_queued(EVENT_M_RETRY_CONNECT));
        EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
    }
}

// ---- Interim responses before an answer ------------------------------------

// Interim responses before the ACS's answers cost the session nothing: a
// 100 Continue cut inside its status line before a kept-open 401, one and
// a 103 with a header line holding a '<' in the same read as the
// InformResponse (without an XML declaration), and the 103 cut before its
// last line end ahead of the 204: one connection, the challenge answered
// there, the envelope read from behind them, and the session ends well. A 101 in front of
// an InformResponse is an unusable answer: the session ends, retried. A
// close after only an interim response to the repeat of a challenged
// request is a close with no answer begun: the challenge goes on to the
// next session after 1 s.
TEST_F(HandlerSession, InterimResponsesBeforeAnAnswerAreSkipped)
{
    set_acs_credentials("cpe-user", "cpe-secret");
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
    Step challenged{cont + challenge("n1")};
    challenged.cuts = {5, cont.size()};
    Step done{hints + NO_CONTENT};
    done.cuts = {hints.size() - 1};
    std::string envelope = body_of(inform_response());
    envelope.erase(0, envelope.find("<SOAP-ENV:Envelope"));
    acs_.add_session({challenged, {cont + hints + http200(envelope)}, done});
    acs_.add_session({{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + inform_response()}});
    Step closed_after_interim{cont};
    closed_after_interim.then_close = true;
    acs_.add_session({{challenge("n2")}, closed_after_interim});

    ASSERT_TRUE(run_session());
    std::vector<std::string> r = acs_.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(acs_.connections(), 1);
    EXPECT_TRUE(has(r[1], "nonce=\"n1\""));
    EXPECT_EQ(body_of(r[1]), body_of(r[0]));
    EXPECT_EQ(body_of(r[2]), "");
    EXPECT_EQ(inform_done, 1);
    EXPECT_FALSE(event_queued(EVENT_M_RETRY_CONNECT));
    EXPECT_EQ(inform_retry, 0);
    EXPECT_TRUE(has(hgstatus(), "informstatus=10"));
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);

    add_event(EVENT_BOOT, "");
    ASSERT_TRUE(run_session());
    EXPECT_EQ(acs_.requests().size(), 4u);
    EXPECT_EQ(inform_done, 0);
    EXPECT_EQ(inform_retry, 1);
    EXPECT_TRUE(event_queued(EVENT_M_RETRY_CONNECT));
    EXPECT_TRUE(has(hgstatus(), "informstatus=9"));

    inform_retry = 0;
    clear_events();
    add_event(EVENT_BOOT, "");
    ASSERT_TRUE(run_session());
    EXPECT_EQ(acs_.requests().size(), 6u);
    EXPECT_TRUE(event_queued(EVENT_M_RETRY_CONNECT));
    EXPECT_EQ(retry_interval, 1);
    EXPECT_EQ(inform_retry, 0);
    EXPECT_EQ(acs_auth_type, ACS_AUTH_DIGEST);
    EXPECT_EQ(buffers_owned_by_queues(), QBUF_NUM);
}
