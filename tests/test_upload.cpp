// Upload: the method's arguments and response, and the client against a
// small server of the test's own: the bytes of the device file on the wire,
// when credentials go out (Basic never in the clear unless asked for, Digest
// preferred), the Digest retry as the same PUT, the deadline, and the fault
// of every refused or broken answer. The sample gateway's device library
// produces the files.
#include <mxml.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cpe_req_list.h"
#include "cpe_task_list.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "md5_test_helpers.h"
#include "sample_gateway_tree.h"
#include "soapgen.h"
#include "soaparser.h"
#include "tr069_channel_update.h"
#include "upload.h"
#include "upload_test_server.h"

using upload_test::answer;
using upload_test::digest_challenge;
using upload_test::header;
using upload_test::Request;
using upload_test::ScriptedServer;

namespace {

const char USER[] = "uploader";
const char PASS[] = "pa55-w0rd";
const char BASIC[] = "Basic dXBsb2FkZXI6cGE1NS13MHJk"; // USER ":" PASS

// A configuration file with NUL bytes and every byte value.
std::string binary_config()
{
    std::string s("CFG\0\0\x01", 6);
    for (int i = 0; i < 3000; i++)
        s += (char)(i % 256);
    return s;
}

std::string upload_xml(const std::string &args)
{
    return "<cwmp:Upload>" + args + "</cwmp:Upload>";
}

std::string arg(const char *name, const std::string &value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

} // namespace

class UploadTest : public SampleGatewayTree {
protected:
    void SetUp() override
    {
        SampleGatewayTree::SetUp();
        strcpy(dl_conf_path, "/kvconf/dl.conf");
        Tr069IpInfo ip = {};
        strcpy(ip.ip, "127.0.0.1");
        strcpy(ip.interfaceName, "lo");
        set_tr069_ipaddr1(&ip);
        ASSERT_EQ(init_event_list(), 0);
        ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
        init_req_list();
        init_task_list();
        write("/var/cpe.log", "");
        def_level = LOG_DEBUG;
        log_out_mode = 1;
        config_ = binary_config();
        write("/sim/upload/config", config_);
    }
    void TearDown() override
    {
        // Neither the password nor the credentials reached the log.
        std::string log = read("/var/cpe.log");
        EXPECT_EQ(log.find(PASS), std::string::npos) << log;
        EXPECT_EQ(log.find(BASIC + 6), std::string::npos) << log;
        EXPECT_EQ(log.find("Authorization"), std::string::npos) << log;
        log_out_mode = 0;
        init_task_list();
        init_req_list();
        SampleGatewayTree::TearDown();
    }
    // trf_upload of file_type to url; its result (the times are checked).
    int upload(const char *file_type, const std::string &url, const char *user = "",
               const char *pass = "")
    {
        UploadRecord r = {};
        strcpy(r.FileType, file_type);
        strcpy(r.URL, url.c_str());
        strcpy(r.Username, user);
        strcpy(r.Password, pass);
        int before = dev_get_cur_time(), start = 0, done = 0;
        int rc = trf_upload(&r, &start, &done);
        EXPECT_LE(before, start);
        EXPECT_LE(start, done);
        EXPECT_LE(done, dev_get_cur_time());
        return rc;
    }
    // Parses the Upload request around args, makes a fresh reply root and
    // runs the handler; its result.
    int process(const std::string &args)
    {
        return process_ul(rpc_test::parse_request(upload_xml(args)));
    }
    const UploadRecord *queued() const
    {
        TaskNode *n = task_list_front();
        return n && strcmp(n->name, TASK_UPLOAD) == 0 ? (const UploadRecord *)n->argument : nullptr;
    }
    std::string config_;
};

TEST_F(UploadTest, PutCarriesTheDeviceFileByteForByte)
{
    ScriptedServer server({answer("201 Created")});
    ASSERT_EQ(upload(UL_FILE_CONFIG, server.url("/store/cfg.bin")), 0);
    std::vector<Request> got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head, "PUT /store/cfg.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "User-Agent: Mozilla/5.0\r\nConnection:keep-alive\r\n"
                           "Content-Type:application/octet-stream\r\nContent-Length:" +
                               std::to_string(config_.size()) + "\r\n");
    EXPECT_EQ(got[0].body, config_);
    EXPECT_NE(journal().find("dev_get_config_file size 102400 -> 0 len " +
                             std::to_string(config_.size())),
              std::string::npos)
        << journal();
}

// The length the device reports: 0 means text (measured), a length past
// the buffer is cut to it, the generated defaults when no file was laid.
TEST_F(UploadTest, BodyLengthFollowsTheDeviceRules)
{
    std::string log = "Jan 1 boot\nJan 1 link up\n";
    write("/sim/upload/log", log);
    std::string padded = config_ + std::string(UL_FILE_SIZE - config_.size(), '\0');
    struct Case {
        const char *func;
        const char *reported; // sim/uplen/<func>, NULL for none
        std::string want;
        const char *content_type;
    } cases[] = {
        {"dev_get_log_file", "0", log, "text/plain; charset=utf-8"},
        {"dev_get_log_file", nullptr, log, "text/plain; charset=utf-8"},
        {"dev_get_config_file", "200000", padded, "application/octet-stream"},
        {"dev_get_config_file", "-5", "CFG", "application/octet-stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.func) + " reported " + (c.reported ? c.reported : "-"));
        std::string order = std::string("/sim/uplen/") + c.func;
        remove(path(order).c_str());
        if (c.reported)
            write(order, c.reported);
        ScriptedServer server({answer("200 OK")});
        bool is_log = strcmp(c.func, "dev_get_log_file") == 0;
        ASSERT_EQ(upload(is_log ? UL_FILE_LOG : UL_FILE_CONFIG, server.url("/f")), 0);
        std::vector<Request> got = server.requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(header(got[0].head, "Content-Type"), c.content_type);
        EXPECT_EQ(header(got[0].head, "Content-Length"), std::to_string(c.want.size()));
        EXPECT_TRUE(got[0].body == c.want) << got[0].body.size();
        remove(path(order).c_str());
    }
    // Nothing laid out: the library's own files (binary and text).
    remove(path("/sim/upload/config").c_str());
    ScriptedServer server({answer("200 OK")});
    ASSERT_EQ(upload(UL_FILE_CONFIG, server.url("/f")), 0);
    std::string body = server.requests().at(0).body;
    EXPECT_GT(body.size(), 100u);
    EXPECT_NE(body.find('\0'), std::string::npos);
}

// Basic credentials: with the first PUT only over TLS; over plain HTTP a
// Basic challenge is answered once, a second refusal is 9012.
TEST_F(UploadTest, BasicCredentialsOnlyWhenAskedForOverPlainHttp)
{
    const std::string basic_challenge =
        answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"files\"\r\n");
    struct Case {
        const char *name;
        const char *user;
        std::vector<std::string> answers;
        int want;
        size_t requests;
    } cases[] = {
        {"accepted without asking", USER, {answer("201 Created")}, 0, 1},
        {"asked, then accepted", USER, {basic_challenge, answer("201 Created")}, 0, 2},
        {"asked, then refused", USER, {basic_challenge, basic_challenge}, 9012, 2},
        {"asked, no user name", "", {basic_challenge}, 9012, 1},
        {"another scheme", USER, {answer("401 Unauthorized", "WWW-Authenticate: Negotiate\r\n")},
         9012, 1},
        {"no challenge", USER, {answer("401 Unauthorized")}, 9002, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answers);
        EXPECT_EQ(upload(UL_FILE_CONFIG, server.url("/b"), c.user, PASS), c.want);
        std::vector<Request> got = server.requests();
        ASSERT_EQ(got.size(), c.requests);
        EXPECT_EQ(header(got[0].head, "Authorization"), "");
        for (size_t i = 1; i < got.size(); i++) {
            EXPECT_EQ(got[i].head.substr(0, 7), "PUT /b ");
            EXPECT_EQ(header(got[i].head, "Authorization"), BASIC);
            EXPECT_EQ(got[i].body, config_);
        }
    }
}

// A Digest challenge is answered by the same PUT with a correct Digest line
// ("auth" picked from the qop list, opaque echoed), also when Basic is
// offered beside it, in one header or two; a PUT answer accepts it. A realm
// with an escaped quote goes back as written, the digest over its value.
TEST_F(UploadTest, DigestChallengeGetsTheSamePutWithDigest)
{
    const std::string both_in_one = answer(
        "401 Unauthorized", "WWW-Authenticate: Basic realm=\"files\", Digest realm=\"files\", "
                            "nonce=\"n0nce-42\", qop=\"auth,auth-int\", algorithm=MD5, opaque=\"0paque\"\r\n");
    const std::string both_in_two = answer(
        "401 Unauthorized", "WWW-Authenticate: Basic realm=\"files\"\r\n"
                            "WWW-Authenticate: Digest realm=\"files\", nonce=\"n0nce-42\", "
                            "qop=\"auth\", opaque=\"0paque\"\r\n");
    const std::string escaped_realm = answer(
        "401 Unauthorized", "WWW-Authenticate: Digest realm=\"fi\\\"les\", nonce=\"n0nce-42\", "
                            "qop=\"auth\", opaque=\"0paque\"\r\n");
    struct Case {
        const char *name;
        std::string challenge, second;
        int want;
        const char *realm = "files";   // its value
        const char *written = "files"; // as the challenge and the answer write it
    } cases[] = {
        {"accepted", digest_challenge(", opaque=\"0paque\""), answer("200 OK"), 0},
        {"created", digest_challenge(", opaque=\"0paque\""), answer("201 Created"), 0},
        {"refused again", digest_challenge(", opaque=\"0paque\""), digest_challenge(), 9012},
        {"Basic and Digest in one header", both_in_one, answer("201 Created"), 0},
        {"Basic and Digest in two headers", both_in_two, answer("204 No Content"), 0},
        {"realm with an escaped quote", escaped_realm, answer("200 OK"), 0, "fi\"les", "fi\\\"les"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.challenge, c.second});
        EXPECT_EQ(upload(UL_FILE_CONFIG, server.url("/dav/c.bin?x=1"), USER, PASS), c.want);
        std::vector<Request> got = server.requests();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(header(got[0].head, "Authorization"), "");
        const std::string &head = got[1].head;
        EXPECT_EQ(head.substr(0, head.find("Authorization")),
                  got[0].head);
        EXPECT_EQ(got[1].body, config_);
        const std::string auth = header(head, "Authorization");
        EXPECT_NE(auth.find(std::string(", realm=\"") + c.written + "\", "), std::string::npos) << auth;
        EXPECT_EQ(digest_answer_faults(auth, "PUT", PASS,
                                       {{"username", USER}, {"realm", c.realm}, {"nonce", "n0nce-42"},
                                        {"uri", "/dav/c.bin?x=1"}, {"qop", "auth"}, {"nc", "00000001"},
                                        {"opaque", "0paque"}}),
                  "")
            << auth;
        EXPECT_EQ(digest_fields(auth)["cnonce"].size(), 32u);
    }
}

TEST_F(UploadTest, FaultsOfBrokenAnswersAndSetUps)
{
    struct Case {
        const char *name;
        const char *file_type;
        std::vector<std::string> answers;
        int want;
        size_t requests;
    } cases[] = {
        {"closed without answer", UL_FILE_CONFIG, {""}, 9011, 1},
        {"not found", UL_FILE_CONFIG, {answer("404 Not Found")}, 9011, 1},
        {"error page naming 200 OK", UL_FILE_CONFIG,
         {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 6\r\n\r\n200 OK"}, 9011, 1},
        {"not HTTP", UL_FILE_CONFIG, {"201 Created\r\n\r\n"}, 9011, 1},
        {"unparsable Digest", UL_FILE_CONFIG,
         {answer("401 Unauthorized", "WWW-Authenticate: Digest realm=\"files\r\n")}, 9002, 1},
        {"unknown file type", "3 Vendor Image", {answer("200 OK")}, 9011, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answers);
        EXPECT_EQ(upload(c.file_type, server.url("/x")), c.want);
        EXPECT_EQ(server.requests().size(), c.requests);
    }
    // The device refuses; a URL with a blank; nothing listening.
    ScriptedServer server({answer("200 OK")});
    write("/sim/devret/dev_get_config_file", "5");
    EXPECT_EQ(upload(UL_FILE_CONFIG, server.url("/x")), 9002);
    remove(path("/sim/devret/dev_get_config_file").c_str());
    EXPECT_EQ(upload(UL_FILE_CONFIG, server.url("/a b")), 9002);
    EXPECT_EQ(server.requests().size(), 0u);
    int port = server.port();
    EXPECT_EQ(upload(UL_FILE_CONFIG, "http://127.0.0.1:" + std::to_string(port == 1 ? 2 : 1) + "/x"),
              9002);
}

// A server that trickles its answer (a byte every 100 ms, each read well
// within its wait) does not hold the upload past its deadline: 9011. With
// the time scale 60 (less where the run is slower) the deadline is 1 s and
// each read may wait 833 ms; the answer would take several deadlines.
TEST_F(UploadTest, TricklingServerEndsAtTheDeadline)
{
    setenv("CPE_TIME_SCALE", startup_test::slowed_scale(60).c_str(), 1);
    std::string pad(20 * (size_t)startup_test::test_slowdown(), 'p');
    ScriptedServer server({answer("201 Created", "X-Pad: " + pad + "\r\n")}, 100);
    EXPECT_EQ(upload(UL_FILE_CONFIG, server.url("/slow.bin")), 9011);
    unsetenv("CPE_TIME_SCALE");
    EXPECT_NE(read("/var/cpe.log").find("Upload takes longer than its deadline!"), std::string::npos);
}

// The arguments of a pretty-printed request land in the queued record; the
// response carries Status 1 and the current time twice.
TEST_F(UploadTest, MethodQueuesTheUploadAndAnswersStatusOne)
{
    int before = dev_get_cur_time();
    ASSERT_EQ(process("\n  " + arg("CommandKey", "ul-key") + "\n  " +
                      arg("FileType", UL_FILE_LOG) + "\n  " +
                      arg("URL", "http://files.example/log.txt") + "\n  " +
                      arg("UserName", USER) + "\n  " + arg("Password", PASS) + "\n  " +
                      arg("DelaySeconds", "7") + "\n"),
              0);
    mxml_node_t *resp = rpc_test::find(xmlroot, "cwmp:UploadResponse");
    ASSERT_NE(resp, nullptr) << envelope_text();
    EXPECT_EQ(rpc_test::child_text(resp, "Status"), "1");
    for (const char *t : {"StartTime", "CompleteTime"}) {
        int at = strtimetosec(rpc_test::child_text(resp, t).c_str());
        EXPECT_GE(at, before);
        EXPECT_LE(at, dev_get_cur_time());
    }
    EXPECT_EQ(schema_errors(envelope_text()), "");
    const UploadRecord *r = queued();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->CommandKey, "ul-key");
    EXPECT_STREQ(r->FileType, UL_FILE_LOG);
    EXPECT_STREQ(r->URL, "http://files.example/log.txt");
    EXPECT_STREQ(r->Username, USER);
    EXPECT_STREQ(r->Password, PASS);
    EXPECT_EQ(r->DelaySeconds, 7);

    // Further Uploads are queued behind it, each with its own arguments,
    // until TRANSFER_QUEUE_MAX transfers are owed: the next is refused with
    // 9004 and nothing is queued.
    const std::string url = arg("URL", "http://files.example/cfg");
    ASSERT_EQ(process(arg("CommandKey", "other") + arg("FileType", UL_FILE_CONFIG) + url), 0);
    EXPECT_NE(rpc_test::find(xmlroot, "cwmp:UploadResponse"), nullptr);
    EXPECT_STREQ(queued()->CommandKey, "ul-key");
    EXPECT_STREQ(((const UploadRecord *)cpe_task_list.next->next->argument)->CommandKey, "other");
    for (int i = 2; i < TRANSFER_QUEUE_MAX; i++)
        ASSERT_EQ(process(arg("CommandKey", "more") + arg("FileType", UL_FILE_CONFIG) + url), 0);
    EXPECT_EQ(count_task_list(&cpe_task_list), TRANSFER_QUEUE_MAX);
    ASSERT_EQ(process(arg("CommandKey", "full") + arg("FileType", UL_FILE_CONFIG) + url), 0);
    mxml_node_t *f = rpc_test::find(xmlroot, "cwmp:Fault");
    ASSERT_NE(f, nullptr) << envelope_text();
    EXPECT_EQ(rpc_test::child_text(f, "FaultCode"), "9004");
    EXPECT_EQ(rpc_test::find(xmlroot, "cwmp:UploadResponse"), nullptr);
    EXPECT_EQ(count_task_list(&cpe_task_list), TRANSFER_QUEUE_MAX);
}

TEST_F(UploadTest, MethodArgumentWalk)
{
    // Texts longer than their field, and an upload without a FileType or a
    // URL (an empty FileType ends the walk: the URL after it is not read),
    // are refused with 9003, nothing queued.
    for (const std::string &args :
         {arg("CommandKey", std::string(33, 'k')) + arg("FileType", UL_FILE_LOG),
          arg("FileType", UL_FILE_LOG) + arg("URL", "http://h/" + std::string(250, 'u')),
          arg("CommandKey", "k1") + "<FileType/>" + arg("URL", "http://h/x"),
          arg("CommandKey", "k1") + arg("FileType", UL_FILE_LOG)}) {
        ASSERT_EQ(process(args), 0);
        mxml_node_t *f = rpc_test::find(xmlroot, "cwmp:Fault");
        ASSERT_NE(f, nullptr) << envelope_text();
        EXPECT_EQ(rpc_test::child_text(f, "FaultCode"), "9003");
        EXPECT_EQ(queued(), nullptr);
    }
    // The URL's user-info is left out of the log (TearDown looks for the
    // password there).
    ASSERT_EQ(process(arg("FileType", UL_FILE_LOG) +
                      arg("URL", std::string("http://u:") + PASS + "@files.example/x")),
              0);
    EXPECT_NE(read("/var/cpe.log").find("URL: http://***@files.example/x"), std::string::npos);
    init_task_list();

    // A key of exactly 32 characters is kept whole.
    ASSERT_EQ(process(arg("CommandKey", std::string(32, 'k')) + arg("FileType", UL_FILE_LOG) +
                      arg("URL", "http://h/x")),
              0);
    ASSERT_NE(queued(), nullptr);
    EXPECT_EQ(std::string(queued()->CommandKey), std::string(32, 'k'));
}

// The runner: a refused upload's outcome is queued as a TransferComplete
// with its fault, "7 TRANSFER COMPLETE" and "M Upload" with the key, and a
// session asked for; in "dl.conf" the outcome takes the upload's place.
TEST_F(UploadTest, RunnerQueuesTheOutcome)
{
    ScriptedServer server({answer("403 Forbidden")});
    ASSERT_EQ(process(arg("CommandKey", "run-1") + arg("FileType", UL_FILE_CONFIG) +
                      arg("URL", server.url("/r"))),
              0);
    EXPECT_EQ(exec_task(), 0);
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);
    ReqNode *req = search_req_node(REQ_TRANSFER_COMPLETE);
    ASSERT_NE(req, nullptr);
    const TransferCompleteRecord *tc = (const TransferCompleteRecord *)req->data;
    EXPECT_STREQ(tc->CommandKey, "run-1");
    EXPECT_EQ(tc->FaultCode, 9011);
    EXPECT_STREQ(tc->FaultString, "Upload failure");
    EXPECT_LE(tc->StartTime, tc->CompleteTime);
    EXPECT_GT(tc->StartTime, 0);
    int32_t flag = DL_CONF_FLAG_UPLOAD_DONE;
    EXPECT_EQ(read(dl_conf_path),
              std::string((const char *)&flag, 4) + std::string((const char *)tc, sizeof *tc));
    EXPECT_EQ(sem_trywait(&SEM_INFORM), 0);
    auto queued_event = [](const char *code, const char *key) {
        bool found = false;
        pthread_mutex_lock(&event_list_lock);
        for (event_list_node *e = event_list_head.next; e != &event_list_head; e = e->next)
            found = found || (strcmp(e->event_code, code) == 0 && strcmp(e->command_key, key) == 0);
        pthread_mutex_unlock(&event_list_lock);
        return found;
    };
    EXPECT_TRUE(queued_event(EVENT_TRANSFER_COMPLETE, "run-1"));
    EXPECT_TRUE(queued_event("M Upload", "run-1"));
}
