// Upload end to end: the real agent on a sample-gateway root, the test ACS
// ordering the Upload, and a file server (lighttpd with WebDAV PUT and
// Basic or Digest authentication). After the session the agent sends the
// device library's file; its outcome reaches the ACS as a TransferComplete
// in a new session.
#include <gtest/gtest.h>

#include <time.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "file_server.h"
#include "startup_agent.h"
#include "upload_test_server.h"

using startup_test::wait_until;
using upload_test::answer;
using upload_test::ScriptedServer;

namespace {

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

class E2eUpload : public FileServerAgent {
protected:
    // The agent's session reads (60 s, 3 s at scale 20) race the test ACS's
    // schema check of each message, which no scale shortens.
    const char *time_scale() const override { return scale_.c_str(); }
    const std::string scale_ = startup_test::slowed_scale(20);
    void SetUp() override
    {
        FileServerAgent::SetUp();
        started_ = (int)time(nullptr);
        config_ = binary_config();
        write("/sim/upload/config", config_);
        log_ = "<6>boot\n<4>link up\n<3>ppp down\n";
        write("/sim/upload/log", log_);
    }
    // Plays one Upload per session (each line: the verb's words) and waits
    // for the session after the last, which carries its TransferComplete.
    void run_uploads(const std::vector<std::string> &uploads)
    {
        std::string script;
        for (const std::string &u : uploads)
            script += "Upload " + u + "\nsession\n";
        write("/ul.acs", script);
        start_acs({"--script", path("/ul.acs"), "--sessions", std::to_string(uploads.size() + 1),
                   "--timeout", std::to_string(startup_test::slow_ms(60000) / 1000)});
        start_agent();
        ASSERT_TRUE(wait_until(
            [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; },
            45000))
            << read("/acs.out") << read("/out");
    }
    // Every UploadResponse had Status 1; the TransferCompletes carried the
    // (key, fault code) pairs in order, each in a session whose Inform
    // holds "7 TRANSFER COMPLETE" and "M Upload", with real times.
    void expect_outcomes(const std::vector<std::pair<std::string, int>> &want)
    {
        std::string statuses, pairs;
        for (const auto &w : want) {
            statuses += std::string(statuses.empty() ? "" : ", ") + "'1'";
            pairs += std::string(pairs.empty() ? "" : ", ") + "('" + w.first + "', '" +
                     std::to_string(w.second) + "')";
        }
        EXPECT_EQ(acs_eval("[m.get('status') for m in R if m.get('method') == 'UploadResponse']"),
                  "[" + statuses + "]");
        EXPECT_EQ(acs_eval("[(m['command_key'], m['fault']['code']) for m in R "
                           "if m.get('method') == 'TransferComplete']"),
                  "[" + pairs + "]")
            << read("/var/cpe.log");
        std::vector<std::string> events = informs();
        ASSERT_EQ(events.size(), want.size() + 1);
        for (size_t i = 1; i < events.size(); i++) {
            EXPECT_NE(events[i].find("7 TRANSFER COMPLETE"), std::string::npos) << events[i];
            EXPECT_NE(events[i].find("M Upload"), std::string::npos) << events[i];
        }
        EXPECT_EQ(acs_eval("[m['command_keys'][m['events'].index('M Upload')] for m in R "
                           "if m.get('method') == 'Inform' and 'M Upload' in m['events']]"),
                  acs_eval("[m['command_key'] for m in R if m.get('method') == 'TransferComplete']"));
        std::string times = acs_eval(
            "' '.join(str(__import__('calendar').timegm(__import__('time').strptime(m[k][:19], "
            "'%Y-%m-%dT%H:%M:%S'))) for m in R if m.get('method') == 'TransferComplete' "
            "for k in ('start', 'complete'))");
        std::istringstream in(times);
        int start = 0, done = 0, n = 0;
        while (in >> start >> done) {
            n++;
            EXPECT_GE(start, started_);
            EXPECT_LE(start, done);
            EXPECT_LE(done, (int)time(nullptr));
        }
        EXPECT_EQ(n, (int)want.size()) << times;
        // No credential reached the agent's logs.
        for (const char *log : {"/var/cpe.log", "/out"})
            for (const char *secret : {FileServer::DIGEST_PASSWORD, FileServer::BASIC_PASSWORD})
                EXPECT_EQ(read(log).find(secret), std::string::npos) << log;
    }
    // The words of an Upload line.
    static std::string upload(const std::string &key, const char *file_type, const std::string &url,
                              const std::string &user = "", const std::string &pass = "")
    {
        std::string words = "CommandKey=" + key + " 'FileType=" + file_type + "' URL=" + url;
        if (!user.empty())
            words += " Username=" + user + " Password=" + pass;
        return words;
    }
    int started_ = 0;
    std::string config_, log_;
};

// The configuration (binary, NUL bytes included) and the log to lighttpd:
// open over HTTP, with Basic over HTTPS (the test CA), with Basic over HTTP,
// where the credentials go only in answer to the server's challenge, and
// with Digest, where the PUT is repeated with the Digest answer.
TEST_F(E2eUpload, ConfigurationAndLogReachLighttpdByteForByte)
{
    run_uploads({upload("open-cfg", CONFIG, files_.url("open/cfg.bin")),
                 upload("open-log", LOG, files_.url("open/log.txt")),
                 upload("tls-cfg", CONFIG, files_.url("basic/cfg.bin", true),
                        FileServer::BASIC_USER, FileServer::BASIC_PASSWORD),
                 upload("tls-log", LOG, files_.url("basic/log.txt", true),
                        FileServer::BASIC_USER, FileServer::BASIC_PASSWORD),
                 upload("asked-cfg", CONFIG, files_.url("basic/asked.bin"),
                        FileServer::BASIC_USER, FileServer::BASIC_PASSWORD),
                 upload("digest-cfg", CONFIG, files_.url("digest/cfg.bin"),
                        FileServer::DIGEST_USER, FileServer::DIGEST_PASSWORD),
                 upload("digest-log", LOG, files_.url("digest/log.txt"),
                        FileServer::DIGEST_USER, FileServer::DIGEST_PASSWORD)});
    expect_outcomes({{"open-cfg", 0}, {"open-log", 0}, {"tls-cfg", 0}, {"tls-log", 0},
                     {"asked-cfg", 0}, {"digest-cfg", 0}, {"digest-log", 0}});
    for (const char *cfg : {"open/cfg.bin", "basic/cfg.bin", "basic/asked.bin", "digest/cfg.bin"})
        EXPECT_TRUE(files_.get(cfg) == config_) << cfg << ": " << files_.get(cfg).size();
    for (const char *log : {"open/log.txt", "basic/log.txt", "digest/log.txt"})
        EXPECT_EQ(files_.get(log), log_) << log;
}

// A PUT that lighttpd refuses (no such folder) is reported with 9011, a
// wrong Basic or Digest password with 9012.
TEST_F(E2eUpload, RefusedUploadsCarryTheirFault)
{
    run_uploads({upload("refused", CONFIG, files_.url("open/no-such-dir/cfg.bin")),
                 upload("wrong-pw", LOG, files_.url("basic/log.txt", true),
                        FileServer::BASIC_USER, "not-the-password"),
                 upload("wrong-digest", LOG, files_.url("digest/log.txt"),
                        FileServer::DIGEST_USER, "not-the-password")});
    expect_outcomes({{"refused", 9011}, {"wrong-pw", 9012}, {"wrong-digest", 9012}});
    EXPECT_FALSE(files_.exists("basic/log.txt"));
    EXPECT_FALSE(files_.exists("digest/log.txt"));
}

// An unknown FileType is accepted (Status 1) and reported with 9011 (the
// schema allows no 9003 in a TransferComplete); no request reaches the
// server.
TEST_F(E2eUpload, UnknownFileTypeIsReportedWith9011)
{
    ScriptedServer server({answer("201 Created")});
    run_uploads({upload("bad-type", "3 Vendor Firmware", server.url("/x"))});
    expect_outcomes({{"bad-type", 9011}});
    EXPECT_EQ(server.requests().size(), 0u);
}
