// Transfers that a session queues, reboots and power cuts end to end: the
// real agent in a sandbox against the test ACS, with lighttpd
// (tests/file_server.h) and a server of the test's own that holds a GET
// unanswered, so the agent can be killed in the middle of a download. What
// counts is what the ACS receives: one TransferComplete per Download and
// Upload answered Status 1, with its CommandKey and fault, and one
// "M Reboot" per Reboot.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_server.h"
#include "startup_agent.h"

using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char FIRMWARE[] = "1 Firmware Upgrade Image";
const char CONFIG_DL[] = "3 Vendor Configuration File";
const char CONFIG_UL[] = "1 Vendor Configuration File";
const char LOG_UL[] = "2 Vendor Log File";
const char DL_CONF[] = "/kvconf/dl.conf";
const char TIME_SCALE[] = "5"; // the agent's 15 s read wait becomes 3 s

// A file server on 127.0.0.1 that holds every request unanswered (the
// connection stays open: a transfer cut off in the middle) until serve()
// is called; from then on each GET is answered 200 with the body.
class HoldingServer {
public:
    HoldingServer()
    {
        fd_ = startup_test::listen_loopback(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~HoldingServer()
    {
        stop_ = true;
        thread_.join();
        for (int c : held_)
            close(c);
        close(fd_);
    }
    std::string url(const std::string &name) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    void serve(const std::string &body)
    {
        std::lock_guard<std::mutex> hold(lock_);
        body_ = body;
        serving_ = true;
    }
    int requests() const { return requests_.load(); }

private:
    bool readable(int fd, int ms) const
    {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    void run()
    {
        while (!stop_) {
            if (!readable(fd_, 50))
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos && readable(c, 2000)) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                head.append(buf, (size_t)n);
            }
            requests_++;
            std::lock_guard<std::mutex> hold(lock_);
            if (!serving_) {
                held_.push_back(c);
                continue;
            }
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body_;
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex lock_;
    bool serving_ = false;
    std::string body_;
    std::vector<int> held_;
};

} // namespace

class E2eTransferQueue : public FileServerAgent {
protected:
    void SetUp() override
    {
        FileServerAgent::SetUp();
        write("/sim/flash_size", std::to_string(1 << 20));
        // Only a runner's own save can bring a Reboot's key through a reboot.
        write("/sim/dev/InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod", "3600");
    }
    const char *time_scale() const override { return TIME_SCALE; }
    // The ACS plays script over sessions sessions.
    void start_acs_script(const std::string &script, int sessions)
    {
        write("/queue.acs", script);
        start_acs({"--script", path("/queue.acs"), "--sessions", std::to_string(sessions),
                   "--timeout", "90"});
    }
    void wait_acs_stop()
    {
        ASSERT_TRUE(wait_until(
            [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; }, 60000))
            << read("/acs.out") << read("/out");
    }
    // The (key, fault code) of every TransferComplete the ACS received,
    // sorted.
    std::string transfers() const
    {
        return acs_eval("sorted((m['command_key'], m['fault']['code']) for m in R "
                        "if m.get('dir') == 'cpe->acs' and m.get('method') == 'TransferComplete')");
    }
    // The [code, key] pairs of code over every Inform, sorted.
    std::string reported(const std::string &code) const
    {
        return acs_eval("sorted(k for m in R if m.get('method') == 'Inform' "
                        "for e, k in zip(m['events'], m['command_keys']) if e == '" + code + "')");
    }
    static std::string transfer(const std::string &verb, const std::string &key,
                                const std::string &type, const std::string &url,
                                const std::string &more = "")
    {
        return verb + " CommandKey=" + key + " 'FileType=" + type + "' URL=" + url + " " + more + "\n";
    }
    // The flag of the first entry of "dl.conf", -1 when it has none.
    int first_flag() const
    {
        std::string text = read(DL_CONF);
        return text.size() < 4 ? -1 : (int)(unsigned char)text[0];
    }
};

// Two Uploads, a configuration download that fails, a Reboot and a firmware
// download in one session: every transfer runs and gets its own
// TransferComplete after the firmware's reboot, the Reboot's key is
// reported once although the download rebooted the device, and the failed
// download's URL, user and password leave "dl.conf" with its outcome.
TEST_F(E2eTransferQueue, EveryTransferOfASessionIsReportedOnceAndTheRebootKeyToo)
{
    const std::string fw = file_bytes(200000);
    files_.put("open/fw.bin", fw);
    write("/sim/upload/config", "config bytes");
    write("/sim/upload/log", "log lines\n");
    std::string creds = std::string("Username=cfg-user Password=cfg-pass-5ecret");
    start_acs_script(transfer("Upload", "u-1", LOG_UL, files_.url("open/u1.log")) +
                         transfer("Upload", "u-2", CONFIG_UL, files_.url("open/u2.cfg")) +
                         transfer("Download", "d-1", CONFIG_DL, files_.url("open/none.cfg"), creds) +
                         "Reboot rb-key\n" +
                         transfer("Download", "d-2", FIRMWARE, files_.url("open/fw.bin")),
                     2);
    start_agent();
    ASSERT_EQ(wait_agent_exit(), 0) << read("/out");
    EXPECT_EQ(acs_eval("[m.get('status') for m in R if m.get('method') in "
                       "('DownloadResponse', 'UploadResponse')]"),
              "['1', '1', '1', '1']");
    EXPECT_EQ(files_.get("open/u1.log"), "log lines\n");
    EXPECT_EQ(files_.get("open/u2.cfg"), "config bytes");
    EXPECT_TRUE(read("/sim/flash/image") == fw);
    std::string kept = read(DL_CONF);
    EXPECT_EQ(kept.size(), 4 * (4 + 308u)) << "four outcomes, no download arguments";
    EXPECT_EQ(kept.find("cfg-pass-5ecret"), std::string::npos);
    EXPECT_EQ(kept.find("none.cfg"), std::string::npos);

    start_agent();
    wait_acs_stop();
    EXPECT_EQ(transfers(), "[('d-1', '9010'), ('d-2', '0'), ('u-1', '0'), ('u-2', '0')]");
    EXPECT_EQ(reported("M Reboot"), "['rb-key']");
    EXPECT_EQ(reported("M Download"), "['d-1', 'd-2']");
    EXPECT_EQ(reported("M Upload"), "['u-1', 'u-2']");
    EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); })) << read(DL_CONF).size();
    EXPECT_TRUE(agent_running()) << "the saved reboot task is not run again";
}

// A power cut while the download is under way: at the next start the
// download is run again, once, at the end of the first session, and its
// TransferComplete follows that download's reboot.
TEST_F(E2eTransferQueue, DownloadCutByAPowerCutRunsAgainOnce)
{
    HoldingServer holder;
    const std::string fw = file_bytes(100000);
    start_acs_script(transfer("Download", "cut-1", FIRMWARE, holder.url("fw.bin")), 3);
    start_agent();
    ASSERT_TRUE(wait_until([&] { return holder.requests() == 1; }, 30000)) << read("/out");
    cut_power();
    EXPECT_EQ(first_flag(), 0) << "the download is still owed";

    holder.serve(fw);
    start_agent();
    ASSERT_EQ(wait_agent_exit(), 0) << read("/out"); // the resumed download's reboot
    EXPECT_EQ(holder.requests(), 2);
    EXPECT_TRUE(read("/sim/flash/image") == fw);

    start_agent();
    wait_acs_stop();
    EXPECT_EQ(transfers(), "[('cut-1', '0')]");
    EXPECT_EQ(reported("M Download"), "['cut-1']");
    EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); }));
}

// A power cut while the firmware image is written to flash: the next start
// reports the download failed (9002 Internal error), never done, and does
// not flash it again.
TEST_F(E2eTransferQueue, PowerCutWhileFlashingIsReportedFailed)
{
    files_.put("open/fw.bin", file_bytes(100000));
    ASSERT_EQ(run_command({"cp", CPE_FIXTURE_DIR "/libfixture_sample_flash_cut.so",
                           path("/kvrom/lib/libtr069dev.so")}),
              0);
    start_acs_script(transfer("Download", "flash-cut", FIRMWARE, files_.url("open/fw.bin")), 2);
    start_agent();
    int status = 0;
    ASSERT_TRUE(wait_until([&] { return waitpid(agent_, &status, WNOHANG) == agent_; }, 40000))
        << read("/out");
    agent_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << read("/out");

    start_agent();
    wait_acs_stop();
    EXPECT_EQ(transfers(), "[('flash-cut', '9002')]");
    EXPECT_EQ(reported("M Download"), "['flash-cut']");
    EXPECT_EQ(count_of(read("/sim/journal"), "flash cut"), 1u);
    EXPECT_FALSE(exists("/sim/flash/image"));
    EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); }));
}

// A second power cut during the resumed download: the next start does not
// run it a third time but reports it failed (9010) with its CommandKey.
TEST_F(E2eTransferQueue, ResumedDownloadCutAgainIsReportedFailed)
{
    HoldingServer holder;
    start_acs_script(transfer("Download", "cut-2", CONFIG_DL, holder.url("gw.cfg")), 3);
    start_agent();
    ASSERT_TRUE(wait_until([&] { return holder.requests() == 1; }, 30000)) << read("/out");
    cut_power();
    start_agent();
    ASSERT_TRUE(wait_until([&] { return holder.requests() == 2; }, 30000)) << read("/out");
    EXPECT_EQ(first_flag(), 2) << "the resume is recorded before it runs";
    cut_power();

    start_agent();
    wait_acs_stop();
    EXPECT_EQ(transfers(), "[('cut-2', '9010')]");
    EXPECT_EQ(reported("M Download"), "['cut-2']");
    EXPECT_EQ(holder.requests(), 2);
    EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); }));
}
