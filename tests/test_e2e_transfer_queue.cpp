// Transfers that a session queues, reboots and power cuts end to end: the
// real agent in a sandbox against the test ACS, with lighttpd
// (tests/file_server.h) and a server of the test's own that holds a request
// unanswered, so the agent can be killed in the middle of a transfer. What
// counts is what the ACS receives: one TransferComplete per Download and
// Upload answered Status 1, with its CommandKey and fault, and one
// "M Reboot" per Reboot; and that "dl.conf" as an earlier agent left it
// keeps its meaning.
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dl_conf.h"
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
const char TASKS[] = "/kvconf/tasklist_conf.conf";
const char TIME_SCALE[] = "5"; // the agent's 15 s read wait becomes 3 s

// The head of a 200 answer to a GET of size bytes.
std::string ok_head(size_t size)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
           "\r\nConnection: close\r\n\r\n";
}

// A file server on 127.0.0.1 that holds every request (the connection
// stays open: a transfer cut off in the middle), after sending it the
// bytes held_part (a head and part of a body: cut off mid-body), until
// serve() is called; then the held requests and each later one are
// answered 200 with the body.
class HoldingServer {
public:
    explicit HoldingServer(const std::string &held_part = "") : held_part_(held_part)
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
        for (int c : held_)
            answer(c);
        held_.clear();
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
            if (serving_) {
                answer(c);
                continue;
            }
            send(c, held_part_.data(), held_part_.size(), MSG_NOSIGNAL);
            held_.push_back(c);
        }
    }
    // Caller holds lock_.
    void answer(int c)
    {
        std::string text = ok_head(body_.size()) + body_;
        send(c, text.data(), text.size(), MSG_NOSIGNAL);
        close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex lock_;
    bool serving_ = false;
    std::string body_;
    const std::string held_part_;
    std::vector<int> held_;
};

} // namespace

class E2eTransferQueue : public FileServerAgent {
protected:
    void SetUp() override
    {
        FileServerAgent::SetUp();
        write("/sim/flash_size", std::to_string(1 << 20));
        // The save thread waits an hour between its checks.
        write("/sim/dev/InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod", "3600");
    }
    const char *time_scale() const override { return TIME_SCALE; }
    // The ACS plays script over sessions sessions.
    void start_acs_script(const std::string &script, int sessions)
    {
        write("/queue.acs", script);
        start_acs({"--script", path("/queue.acs"), "--sessions", std::to_string(sessions),
                   "--timeout", std::to_string(startup_test::slow_ms(90000) / 1000)});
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
    // Downloads that got a file to fetch (the device's image buffer set up).
    size_t fetches() const { return count_of(journal(), "dev_buffer_init "); }
    // Orders the transfer order, whose server is holder, and cuts the power
    // while its request is held, then again while the request of its resume
    // is held (its entry marked begun, flag begun, by then); then starts the
    // agent once more and waits for the end of the ACS's three sessions.
    void cut_run_and_resume(const HoldingServer &holder, const std::string &order, int begun)
    {
        start_acs_script(order, 3);
        start_agent();
        ASSERT_TRUE(wait_until([&] { return holder.requests() == 1; }, 30000)) << read("/out");
        cut_power();
        start_agent();
        ASSERT_TRUE(wait_until([&] { return holder.requests() == 2; }, 30000)) << read("/out");
        EXPECT_EQ(first_flag(), begun) << "the resume is recorded before it runs";
        cut_power();
        start_agent();
        wait_acs_stop();
    }
};

// Two Uploads, a configuration download that fails, a Reboot and a firmware
// download in one session: every transfer runs and gets its own
// TransferComplete after the firmware's reboot, the Reboot's key is
// reported once although the download rebooted the device, and the failed
// download's URL, user and password leave "dl.conf" with its outcome. Every
// save of the value tree fails until the firmware is being fetched (the
// temporary file's name is a directory), the save thread's first check
// comes before that and its next is an hour away, so the Reboot's key
// survives the reboot only through the download's own save before it.
TEST_F(E2eTransferQueue, EveryTransferOfASessionIsReportedOnceAndTheRebootKeyToo)
{
    HoldingServer holder;
    const std::string fw = file_bytes(200000);
    write("/sim/upload/config", "config bytes");
    write("/sim/upload/log", "log lines\n");
    ASSERT_EQ(mkdir(path("/kvconf/cpe_mib.xml_tmp").c_str(), 0700), 0);
    std::string creds = std::string("Username=cfg-user Password=cfg-pass-5ecret");
    // The transfers come in a session scheduled after the save thread's
    // first check (30 s scaled: 6 s), which the log at level 4 shows.
    start_acs_script("ScheduleInform 7\nsession\n" +
                         transfer("Upload", "u-1", LOG_UL, files_.url("open/u1.log")) +
                         transfer("Upload", "u-2", CONFIG_UL, files_.url("open/u2.cfg")) +
                         transfer("Download", "d-1", CONFIG_DL, files_.url("open/none.cfg"), creds) +
                         "Reboot rb-key\n" +
                         transfer("Download", "d-2", FIRMWARE, holder.url("fw.bin")),
                     3);
    start_agent({"-L", "4"});
    ASSERT_TRUE(wait_until(
        [&] {
            return holder.requests() == 1 && count_of(read("/out"), "period check  mib need") >= 1;
        },
        30000))
        << read("/out");
    ASSERT_EQ(rmdir(path("/kvconf/cpe_mib.xml_tmp").c_str()), 0);
    holder.serve(fw);
    ASSERT_EQ(wait_agent_exit(), 0) << read("/out");
    EXPECT_EQ(acs_eval("[m.get('status') for m in R if m.get('method') in "
                       "('DownloadResponse', 'UploadResponse')]"),
              "['1', '1', '1', '1']");
    EXPECT_EQ(files_.get("open/u1.log"), "log lines\n");
    EXPECT_EQ(files_.get("open/u2.cfg"), "config bytes");
    EXPECT_TRUE(read("/sim/flash/image") == fw);
    std::string kept = read(DL_CONF);
    EXPECT_EQ(kept.size(), 4 * (4 + 308u)) << "four outcomes, no transfer arguments";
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

// A download record as an earlier agent leaves it (1660 bytes: flag 0 and
// the record) runs only when the task file it saved (4 + 268 bytes) names
// "trf_download": then once, reported once; alone it is neither fetched
// nor reported, at this start or the next.
TEST_F(E2eTransferQueue, EarlierAgentsDownloadRecordRunsOnlyWithItsSavedTask)
{
    const std::string fw = file_bytes(100000);
    files_.put("open/fw.bin", fw);
    DownloadRecord old = {};
    strcpy(old.CommandKey, "old-fw");
    strcpy(old.FileType, FIRMWARE);
    strcpy(old.URL, files_.url("open/fw.bin").c_str());
    int32_t flag = 0, count = 1;
    const std::string record =
        std::string((const char *)&flag, 4) + std::string((const char *)&old, sizeof old);
    std::string task = std::string((const char *)&count, 4) + std::string(268, '\0');
    task.replace(4, strlen("trf_download"), "trf_download");
    ASSERT_EQ(record.size(), 1660u);
    const struct {
        const char *what;
        bool task;
        size_t fetches;
        const char *reported;
    } cases[] = {
        {"alone", false, 0, "[]"},
        {"with its saved task", true, 1, "[('old-fw', '0')]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write(DL_CONF, record);
        write(TASKS, c.task ? task : "");
        write("/sim/journal", "");
        unlink(path("/sim/flash/image").c_str());
        start_acs_script("", 2);
        start_agent();
        if (c.task) {
            ASSERT_EQ(wait_agent_exit(), 0) << read("/out"); // the download's reboot
        } else {
            ASSERT_TRUE(wait_until([&] { return sessions_ended() == 1; })) << read("/out");
            EXPECT_EQ(read(DL_CONF), "") << "removed at once";
            stop_agent();
        }
        start_agent();
        wait_acs_stop();
        EXPECT_EQ(fetches(), c.fetches);
        EXPECT_EQ(exists("/sim/flash/image"), c.task);
        EXPECT_EQ(transfers(), c.reported);
        EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); })) << read(DL_CONF).size();
        stop_agent();
        stop_acs();
        clear_acs_log();
    }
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
    EXPECT_EQ(first_flag(), DL_CONF_FLAG_DOWNLOAD_OWED) << "the download is still owed";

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

// A download cut off mid-body, then a start cut off at its first exchange
// with the ACS, before the resumed download could begin: the resume was
// not used up, so the next start runs the download, which succeeds.
TEST_F(E2eTransferQueue, ResumeCutBeforeItBeganRunsAtTheNextStart)
{
    const std::string fw = file_bytes(100000);
    HoldingServer holder(ok_head(fw.size()) + fw.substr(0, fw.size() / 2));
    start_acs_script(transfer("Download", "cut-3", FIRMWARE, holder.url("fw.bin")) + "session\nstall\n",
                     4);
    start_agent();
    ASSERT_TRUE(wait_until([&] { return !read("/sim/image").empty(); }, 30000)) << read("/out");
    cut_power();
    start_agent();
    // The second start's Inform came; its stalled session never lets the
    // resumed download begin.
    ASSERT_TRUE(wait_until([&] { return informs_with("1 BOOT") >= 2; }, 30000)) << read("/out");
    cut_power();
    EXPECT_EQ(first_flag(), DL_CONF_FLAG_DOWNLOAD_OWED);
    EXPECT_EQ(holder.requests(), 1);

    holder.serve(fw);
    start_agent();
    ASSERT_EQ(wait_agent_exit(), 0) << read("/out"); // the resumed download's reboot
    EXPECT_TRUE(read("/sim/flash/image") == fw);
    start_agent();
    wait_acs_stop();
    EXPECT_EQ(transfers(), "[('cut-3', '0')]");
    EXPECT_EQ(holder.requests(), 2);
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

// A second power cut during the resumed transfer: the next start does not
// run it a third time but reports it failed (9010 for a download, 9011 for
// an upload) with its CommandKey.
TEST_F(E2eTransferQueue, ResumedDownloadCutAgainIsReportedFailed)
{
    HoldingServer holder;
    cut_run_and_resume(holder, transfer("Download", "cut-2", CONFIG_DL, holder.url("gw.cfg")),
                       DL_CONF_FLAG_RESUMED);
    EXPECT_EQ(transfers(), "[('cut-2', '9010')]");
    EXPECT_EQ(reported("M Download"), "['cut-2']");
    EXPECT_EQ(holder.requests(), 2);
    EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); }));
}

TEST_F(E2eTransferQueue, ResumedUploadCutAgainIsReportedFailed)
{
    HoldingServer holder;
    write("/sim/upload/log", "log lines\n");
    cut_run_and_resume(holder,
                       transfer("Upload", "cut-u", LOG_UL, holder.url("u.log"), "Password=ul-5ecret"),
                       DL_CONF_FLAG_UPLOAD_RESUMED);
    EXPECT_EQ(transfers(), "[('cut-u', '9011')]");
    EXPECT_EQ(reported("M Upload"), "['cut-u']");
    EXPECT_EQ(holder.requests(), 2);
    EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); }));
}

// A "dl.conf" beyond its read limit is set aside like a damaged one: the
// next Download is answered, queued and reported.
TEST_F(E2eTransferQueue, OversizedPendingTransferFileIsSetAside)
{
    const std::string big(DL_CONF_MAX_SIZE + 1, '\0');
    write(DL_CONF, big);
    start_acs_script(transfer("Download", "after-big", CONFIG_DL, files_.url("open/none.cfg")), 2);
    start_agent();
    wait_acs_stop();
    EXPECT_TRUE(read(std::string(DL_CONF) + ".bad") == big);
    EXPECT_EQ(acs_eval("[m.get('status') for m in R if m.get('method') == 'DownloadResponse']"), "['1']");
    EXPECT_EQ(transfers(), "[('after-big', '9010')]");
}

// An Upload, then a FactoryReset, the power cut once the ACS has the
// FactoryResetResponse and before the session ends: the next start carries
// the reset out, the start after its reboot bootstraps, and the Upload,
// still owed, runs and is reported once.
TEST_F(E2eTransferQueue, FactoryResetAckedAfterAnUploadRunsAtTheNextStart)
{
    write("/sim/upload/log", "log lines\n");
    start_acs_script(transfer("Upload", "ul-fr", LOG_UL, files_.url("open/fr.log")) +
                         "FactoryReset\nstall\n",
                     3);
    start_agent();
    ASSERT_TRUE(wait_until([&] { return requests("FactoryResetResponse").size() == 1; }, 30000))
        << read("/out");
    cut_power();
    EXPECT_EQ(read(TASKS).size(), 4 + 2 * 268u) << "the upload and the factory reset are saved";

    start_agent();
    ASSERT_EQ(wait_agent_exit(), 0) << read("/out"); // the factory reset's reboot
    start_agent();
    wait_acs_stop();
    EXPECT_EQ(count_of(journal(), "dev_factory_reset -> 0"), 1u);
    EXPECT_EQ(acs_eval("[m['session'] for m in R if m.get('method') == 'Inform' and "
                       "'0 BOOTSTRAP' in m['events']]"),
              "[1, 2]")
        << "the first start's and the reset's";
    EXPECT_EQ(transfers(), "[('ul-fr', '0')]");
    EXPECT_EQ(files_.get("open/fr.log"), "log lines\n");
    EXPECT_EQ(read(TASKS), "");
    EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); }));
}

namespace {

// One entry of "dl.conf".
template <typename Record> std::string entry(int32_t flag, const Record &r)
{
    return std::string((const char *)&flag, 4) + std::string((const char *)&r, sizeof r);
}

TransferCompleteRecord outcome(const char *key, int32_t fault)
{
    TransferCompleteRecord tc = {};
    strcpy(tc.CommandKey, key);
    tc.FaultCode = fault;
    return tc;
}

DownloadRecord download(const char *key, const char *type, const std::string &url)
{
    DownloadRecord d = {};
    strcpy(d.CommandKey, key);
    strcpy(d.FileType, type);
    strcpy(d.URL, url.c_str());
    return d;
}

UploadRecord upload(const char *key, const char *type, const std::string &url)
{
    UploadRecord u = {};
    strcpy(u.CommandKey, key);
    strcpy(u.FileType, type);
    strcpy(u.URL, url.c_str());
    return u;
}

// A "dl.conf" as a device in the field leaves it (built from the file
// server's URLs), what the ACS must receive from it (every TransferComplete,
// sorted: each once), and how many downloads fetch a file.
struct FieldFile {
    const char *name;
    std::string (*image)(const std::string &fw_url, const std::string &missing_url);
    const char *reported;
    int fetches;
};

void PrintTo(const FieldFile &f, std::ostream *os) { *os << f.name; }

const FieldFile FIELD_FILES[] = {
    // The firmware Download that installed this build stored its outcome;
    // behind it an order the previous build took without a FileType.
    {"UpgradeDoneAndAnOrderWithoutFileType",
     [](const std::string &fw, const std::string &) {
         return entry(DL_CONF_FLAG_TRANSFER_DONE, outcome("fw-new", 0)) +
                entry(DL_CONF_FLAG_DOWNLOAD_OWED, download("no-type", "", fw));
     },
     "[('fw-new', '0'), ('no-type', '9010')]", 0},
    // An owed download, an unreported outcome and an order without a URL.
    {"OwedDownloadOutcomeAndAnOrderWithoutUrl",
     [](const std::string &fw, const std::string &) {
         return entry(DL_CONF_FLAG_DOWNLOAD_OWED, download("no-url", CONFIG_DL, "")) +
                entry(DL_CONF_FLAG_TRANSFER_DONE, outcome("done-1", 9010)) +
                entry(DL_CONF_FLAG_DOWNLOAD_OWED, download("owed-fw", FIRMWARE, fw));
     },
     "[('done-1', '9010'), ('no-url', '9010'), ('owed-fw', '0')]", 1},
    // Nine entries: an acknowledged outcome whose removal did not reach the
    // file, and the eight transfers the ACS queued after it.
    {"NineEntries",
     [](const std::string &, const std::string &missing) {
         std::string image = entry(DL_CONF_FLAG_TRANSFER_DONE, outcome("acked", 0));
         for (int i = 1; i <= 8; i++) {
             std::string key = "owed-" + std::to_string(i);
             image += entry(DL_CONF_FLAG_DOWNLOAD_OWED, download(key.c_str(), CONFIG_DL, missing));
         }
         return image;
     },
     "[('acked', '0'), ('owed-1', '9010'), ('owed-2', '9010'), ('owed-3', '9010'), "
     "('owed-4', '9010'), ('owed-5', '9010'), ('owed-6', '9010'), ('owed-7', '9010'), "
     "('owed-8', '9010')]",
     0},
    // The damaged outcome an earlier round mended: a code no transfer gives.
    {"OutcomeWithFaultCodeMinus7",
     [](const std::string &, const std::string &) {
         return entry(DL_CONF_FLAG_TRANSFER_DONE, outcome("odd-code", -7));
     },
     "[('odd-code', '9002')]", 0},
    // Zero-filled: 20 earlier agent's download records, no task file: no
    // ACS ordered them, and nothing is run or reported.
    {"ZeroFilled",
     [](const std::string &, const std::string &) { return std::string(20 * 1660, '\0'); },
     "[]", 0},
    // Uploads owed that an earlier build stored without a URL, and without a
    // FileType: each fails without anything sent.
    {"UploadsWithoutUrlOrFileType",
     [](const std::string &, const std::string &missing) {
         return entry(DL_CONF_FLAG_UPLOAD_OWED, upload("ul-no-url", LOG_UL, "")) +
                entry(DL_CONF_FLAG_UPLOAD_OWED, upload("ul-no-type", "", missing));
     },
     "[('ul-no-type', '9011'), ('ul-no-url', '9011')]", 0},
};

} // namespace

class E2eFieldTransferFile : public E2eTransferQueue,
                             public ::testing::WithParamInterface<FieldFile> {};

// Each entry of such a file is judged on its own: what can run runs, what
// cannot is reported failed with its CommandKey, and every outcome is
// reported; nothing is set aside. The agent is started until the ACS has
// every TransferComplete (a firmware download reboots it on the way), and
// once more: nothing is reported twice and nothing stays owed.
TEST_P(E2eFieldTransferFile, EveryTransferIsReportedOnceAcrossRestarts)
{
    const FieldFile &f = GetParam();
    const std::string fw = file_bytes(100000);
    HoldingServer holder;
    holder.serve(fw);
    write(DL_CONF, f.image(holder.url("fw.bin"), files_.url("open/none.cfg")));
    start_acs();
    for (int start = 0; start < 4 && transfers() != f.reported; start++) {
        start_agent();
        ASSERT_TRUE(wait_until([&] { return !agent_running() || transfers() == f.reported; }, 60000))
            << transfers() << read("/out");
        if (!agent_running()) {
            agent_ = -1; // the device stand-in's reboot ended it (reaped above)
            continue;
        }
        ASSERT_TRUE(wait_until([&] { return read(DL_CONF).empty(); })) << read(DL_CONF).size();
        cut_power();
    }
    EXPECT_EQ(transfers(), f.reported);
    start_agent();
    ASSERT_TRUE(wait_idle()) << read("/out");
    EXPECT_EQ(transfers(), f.reported) << "a restart reports nothing again";
    EXPECT_EQ(holder.requests(), f.fetches);
    EXPECT_EQ(fetches(), (size_t)f.fetches);
    EXPECT_EQ(read(DL_CONF), "");
    EXPECT_FALSE(exists(std::string(DL_CONF) + ".bad"));
    EXPECT_FALSE(files_.exists("open/none.cfg")) << "nothing was sent";
}

INSTANTIATE_TEST_SUITE_P(FieldFiles, E2eFieldTransferFile, ::testing::ValuesIn(FIELD_FILES),
                         [](const ::testing::TestParamInfo<FieldFile> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// A "dl.conf" with two entries of one download, owed or begun, and a task
// file naming "trf_download" when the case has one.
struct SameRecordPair {
    const char *name;
    int32_t first, second; // the flags of the two entries
    bool task;             // the task file names "trf_download"
};

void PrintTo(const SameRecordPair &p, std::ostream *os) { *os << p.name; }

const SameRecordPair SAME_RECORD_PAIRS[] = {
    {"OwedThenBegun", DL_CONF_FLAG_DOWNLOAD_OWED, DL_CONF_FLAG_RESUMED, false},
    {"BegunThenOwed", DL_CONF_FLAG_RESUMED, DL_CONF_FLAG_DOWNLOAD_OWED, false},
    // An earlier version's record and the same download's begun resume.
    {"EarlierRecordWithItsTaskThenBegun", DL_CONF_FLAG_DOWNLOAD, DL_CONF_FLAG_RESUMED, true},
};

} // namespace

class E2eSameRecordPair : public E2eTransferQueue,
                          public ::testing::WithParamInterface<SameRecordPair> {};

// Each entry is run or reported once: the begun one is reported failed
// (9010) and the owed one runs. The power cut comes once the ACS has
// acknowledged that TransferComplete and before the session's end runs the
// owed download: it is still owed at the restart, fetched from the file
// server then, and reported after its reboot; a further restart reports
// nothing again.
TEST_P(E2eSameRecordPair, EachEntryIsRunOrReportedOnceAcrossAPowerCut)
{
    const SameRecordPair &p = GetParam();
    const std::string fw = file_bytes(100000);
    files_.put("open/pair.bin", fw);
    const DownloadRecord d = download("pair", FIRMWARE, files_.url("open/pair.bin"));
    write(DL_CONF, entry(p.first, d) + entry(p.second, d));
    std::string task(4 + 268, '\0');
    task[0] = 1;
    task.replace(4, strlen("trf_download"), "trf_download");
    write(TASKS, p.task ? task : "");
    write("/queue.acs", "GetRPCMethods\nstall\n");
    start_acs({"--script", path("/queue.acs"), "--sessions", "20", "--timeout", "600"});
    start_agent();
    ASSERT_TRUE(wait_until(
        [&] { return !requests("GetRPCMethodsResponse").empty() && read(DL_CONF).size() == 1660; },
        30000))
        << read(DL_CONF).size() << read("/out");
    EXPECT_EQ(transfers(), "[('pair', '9010')]");
    EXPECT_EQ(first_flag(), DL_CONF_FLAG_DOWNLOAD_OWED) << "the owed one is left";
    cut_power();

    start_agent();
    ASSERT_EQ(wait_agent_exit(), 0) << transfers() << read("/out"); // the download's reboot
    EXPECT_TRUE(read("/sim/flash/image") == fw);
    start_agent();
    const std::string both = "[('pair', '0'), ('pair', '9010')]";
    ASSERT_TRUE(wait_until([&] { return transfers() == both && read(DL_CONF).empty(); }, 30000))
        << transfers() << read(DL_CONF).size();
    stop_agent();
    start_agent();
    ASSERT_TRUE(wait_idle()) << read("/out");
    EXPECT_EQ(transfers(), both) << "a restart reports nothing again";
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(read(DL_CONF), "");
}

INSTANTIATE_TEST_SUITE_P(Pairs, E2eSameRecordPair, ::testing::ValuesIn(SAME_RECORD_PAIRS),
                         [](const ::testing::TestParamInfo<SameRecordPair> &info) {
                             return std::string(info.param.name);
                         });

// A zero-filled "dl.conf" (20 records no ACS ordered, no task file) holds
// nothing owed: the boot session's Download is accepted, not refused as
// one too many, and its TransferComplete is the only one.
TEST_F(E2eTransferQueue, ZeroFilledFileLeavesRoomForTheBootSessionsDownload)
{
    write(DL_CONF, std::string(20 * 1660, '\0'));
    start_acs_script(transfer("Download", "after-zeros", CONFIG_DL, files_.url("open/none.cfg")), 2);
    start_agent();
    wait_acs_stop();
    EXPECT_EQ(acs_eval("[m.get('status') for m in R if m.get('method') == 'DownloadResponse']"), "['1']");
    EXPECT_EQ(transfers(), "[('after-zeros', '9010')]");
    EXPECT_EQ(read(DL_CONF), "");
}

// An outcome whose CommandKey and FaultString hold control characters goes
// out well-formed, once; once acknowledged it leaves "dl.conf" and a
// restart does not report it again.
TEST_F(E2eTransferQueue, OutcomeWithControlCharactersIsReportedOnceWellFormed)
{
    TransferCompleteRecord tc = {};
    strcpy(tc.CommandKey, "ctl\x01key\x1b");
    tc.FaultCode = 9010;
    strcpy(tc.FaultString, "Download\x07 failure\x0b");
    int32_t flag = DL_CONF_FLAG_TRANSFER_DONE;
    write(DL_CONF, std::string((const char *)&flag, 4) + std::string((const char *)&tc, sizeof tc));
    const std::string sent = "[(m['fault']['code'], m.get('schema_ok')) for m in R if "
                             "m.get('dir') == 'cpe->acs' and m.get('method') == 'TransferComplete']";
    const std::string events = "len([e for m in R if m.get('method') == 'Inform' "
                               "for e in m['events'] if e == '7 TRANSFER COMPLETE'])";
    const struct {
        const char *what, *sent, *events;
    } starts[] = {{"reported", "[('9010', True)]", "1"}, {"after the restart", "[]", "0"}};
    for (const auto &start : starts) {
        SCOPED_TRACE(start.what);
        start_acs_script("", 1);
        start_agent();
        wait_acs_stop();
        EXPECT_EQ(acs_eval(sent), start.sent);
        EXPECT_EQ(acs_eval(events), start.events);
        EXPECT_TRUE(wait_until([&] { return read(DL_CONF).empty(); })) << read(DL_CONF).size();
        stop_agent();
        stop_acs();
        clear_acs_log();
    }
}

// A Download without a URL and an Upload without a FileType cannot run:
// each is refused with 9003 and nothing is owed.
TEST_F(E2eTransferQueue, TransferWithoutUrlOrFileTypeIsRefused)
{
    start_acs_script("Download CommandKey=no-url 'FileType=" + std::string(FIRMWARE) +
                         "'\nUpload CommandKey=no-type URL=" + files_.url("open/x.log") + "\n",
                     1);
    start_agent();
    wait_acs_stop();
    EXPECT_EQ(acs_eval("[m['fault']['code'] for m in R if m.get('dir') == 'cpe->acs' and "
                       "m.get('fault')]"),
              "['9003', '9003']");
    EXPECT_EQ(read(DL_CONF), "");
}
