// Upload end to end: the real agent on a sample-gateway root, the test ACS
// ordering the Upload, and a file server. After the session the agent
// sends the device library's file; its outcome reaches the ACS as a
// TransferComplete in a new session.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "startup_agent.h"
#include "upload_test_server.h"

using startup_test::wait_until;
using upload_test::answer;
using upload_test::header;
using upload_test::Request;
using upload_test::ScriptedServer;

namespace {

const char USER[] = "ul-user";
const char PASS[] = "ul-pass-5ecret";
const char CONFIG[] = "1 Vendor Configuration File";
const char LOG[] = "2 Vendor Log File";

std::string binary_config()
{
    std::string s("KV\0CFG\0", 7);
    for (int i = 0; i < 5000; i++)
        s += (char)((i * 31) % 256);
    return s;
}

} // namespace

class E2eUpload : public StartupAgent {
protected:
    void SetUp() override
    {
        StartupAgent::SetUp();
        started_ = (int)time(nullptr);
        config_ = binary_config();
        write("/sim/upload/config", config_);
        log_ = "<6>boot\n<4>link up\n<3>ppp down\n";
        write("/sim/upload/log", log_);
    }
    // Plays the Upload with args (script words) in the first session and
    // waits for the second, which carries the TransferComplete.
    void run_upload(const std::string &args)
    {
        write("/ul.acs", "Upload " + args + "\nsession\n");
        start_acs({"--script", path("/ul.acs"), "--sessions", "2", "--timeout", "60"});
        start_agent();
        ASSERT_TRUE(wait_until(
            [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; },
            45000))
            << read("/acs.out") << read("/out");
    }
    // The UploadResponse's Status and the TransferComplete as
    // "key code start complete", and the Inform events of the second session.
    void expect_outcome(const std::string &key, int code)
    {
        EXPECT_EQ(acs_eval("[m.get('status') for m in R if m.get('method') == 'UploadResponse']"),
                  "['1']");
        std::vector<std::string> tc = requests("TransferComplete");
        ASSERT_EQ(tc.size(), 1u) << read("/acs.jsonl");
        EXPECT_EQ(acs_eval("[(m['command_key'], m['fault']['code']) for m in R "
                           "if m.get('method') == 'TransferComplete']"),
                  "[('" + key + "', '" + std::to_string(code) + "')]");
        std::vector<std::string> events = informs();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_NE(events[1].find("7 TRANSFER COMPLETE"), std::string::npos) << events[1];
        // Real times: within the test's run, start before completion.
        std::string times = acs_eval(
            "[int(__import__('calendar').timegm(__import__('time').strptime(m[k][:19], "
            "'%Y-%m-%dT%H:%M:%S'))) for m in R if m.get('method') == 'TransferComplete' "
            "for k in ('start', 'complete')]");
        int start = 0, done = 0;
        ASSERT_EQ(sscanf(times.c_str(), "[%d, %d]", &start, &done), 2) << times;
        EXPECT_GE(start, started_);
        EXPECT_LE(start, done);
        EXPECT_LE(done, (int)time(nullptr));
        // No credential reached the agent's logs.
        for (const char *log : {"/var/cpe.log", "/out"})
            EXPECT_EQ(read(log).find(PASS), std::string::npos) << log;
    }
    int started_ = 0;
    std::string config_, log_;
};

// The Digest retry against a server of the test's own: two requests, the
// second a POST with a correct Digest line, the device file in both.
TEST_F(E2eUpload, DigestRetryIsAPostWithACorrectResponse)
{
    ScriptedServer server({upload_test::digest_challenge(", opaque=\"e2e-op\""), answer("200 OK")});
    run_upload("CommandKey=dig-1 'FileType=" + std::string(CONFIG) + "' URL=" +
               server.url("/dav/backup.cfg") + " Username=" + USER + " Password=" + PASS);
    expect_outcome("dig-1", 0);
    std::vector<Request> got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].head.substr(0, 24), "PUT /dav/backup.cfg HTTP");
    EXPECT_EQ(header(got[0].head, "Authorization"), "");
    EXPECT_EQ(got[1].head.substr(0, 25), "POST /dav/backup.cfg HTTP");
    auto f = upload_test::digest_fields(header(got[1].head, "Authorization"));
    EXPECT_EQ(f["username"], USER);
    EXPECT_EQ(f["uri"], "/dav/backup.cfg");
    EXPECT_EQ(f["opaque"], "e2e-op");
    EXPECT_EQ(f["response"], upload_test::expected_response(f, "POST", PASS));
    for (const Request &r : got)
        EXPECT_TRUE(r.body == config_) << r.body.size();
}

// An unknown FileType is accepted (Status 1) and reported with 9003; no
// request reaches the server.
TEST_F(E2eUpload, UnknownFileTypeIsReportedWith9003)
{
    ScriptedServer server({answer("201 Created")});
    run_upload("CommandKey=bad-type 'FileType=3 Vendor Firmware' URL=" + server.url("/x"));
    expect_outcome("bad-type", 9003);
    EXPECT_EQ(server.requests().size(), 0u);
}
