// Download end to end: the real agent in a sandbox, ordered by the test ACS
// to fetch files from lighttpd (tests/file_server.h). A firmware image is
// fetched after the session, written to the stand-in's flash and the agent
// "reboots" (exits 0); started again, it reports the TransferComplete. Every
// failure reaches the ACS too: a firmware failure after the reboot that
// follows it, a configuration file's in a new session of the same run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "file_server.h"
#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const char FIRMWARE[] = "1 Firmware Upgrade Image";
const char CONFIG[] = "3 Vendor Configuration File";
const int FLASH_SIZE = 1 << 20; // sim/flash_size of every test
// lighttpd answers a failed authentication only after about a second: the
// agent's 15 s read wait must stay above that once scaled.
const char TIME_SCALE[] = "5";

} // namespace

class E2eDownload : public FileServerAgent {
protected:
    void SetUp() override
    {
        FileServerAgent::SetUp();
        write("/sim/flash_size", std::to_string(FLASH_SIZE));
    }
    const char *time_scale() const override { return TIME_SCALE; }
    // A Download line of the ACS script.
    static std::string download(const std::string &key, const std::string &type, const std::string &url,
                                const std::string &more = "")
    {
        return "Download CommandKey=" + key + " 'FileType=" + type + "' URL=" + url + " " + more + "\n";
    }
    static std::string digest_creds(const std::string &password = FileServer::DIGEST_PASSWORD)
    {
        return std::string("Username=") + FileServer::DIGEST_USER + " Password=" + password;
    }

    // Plays script over sessions sessions. With reboot the agent must end
    // by itself with status 0 after the first session (the download's
    // reboot) and is started again for the rest.
    void run(const std::string &script, int sessions, bool reboot)
    {
        write("/dl.acs", script);
        start_acs({"--script", path("/dl.acs"), "--sessions", std::to_string(sessions), "--timeout",
                   std::to_string(startup_test::slow_ms(90000) / 1000)});
        start_agent();
        if (reboot) {
            ASSERT_EQ(wait_agent_exit(), 0) << read("/out") << read("/var/cpe.log");
            start_agent();
        }
        ASSERT_TRUE(wait_until(
            [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; }, 60000))
            << read("/acs.out") << read("/out") << read("/var/cpe.log");
    }
    // Python value of the ACS log's messages of method: expr over m.
    std::string of(const std::string &method, const std::string &expr) const
    {
        return acs_eval("[" + expr + " for m in R if m.get('dir') == 'cpe->acs' and m.get('method') == '" +
                        method + "']");
    }
    // "True" when the second Inform carries the restart's events and the
    // transfer's (others, such as value changes, may come with them).
    std::string restart_events() const
    {
        return acs_eval("{'1 BOOT', '7 TRANSFER COMPLETE', 'M Download'} <= "
                        "set([m['events'] for m in R if m.get('method') == 'Inform'][1])");
    }
    // The fault code and command key of each TransferComplete.
    std::string transfers() const { return of("TransferComplete", "(m['command_key'], m['fault']['code'])"); }
};

TEST_F(E2eDownload, FirmwareOverDigestIsWrittenAndReportedAfterTheReboot)
{
    const std::string fw = file_bytes(300000);
    files_.put("digest/fw.bin", fw);
    run(download("fw-key-1", FIRMWARE, files_.url("digest/fw.bin"),
                 digest_creds() + " FileSize=" + std::to_string(fw.size())),
        2, true);
    EXPECT_EQ(of("DownloadResponse", "(m.get('status'), m.get('starttime'), m.get('completetime'))"),
              "[('1', '0001-01-01T00:00:00Z', '0001-01-01T00:00:00Z')]");
    EXPECT_TRUE(read("/sim/flash/image") == fw) << read("/sim/flash/image").size();
    std::string j = journal();
    EXPECT_NE(j.find("kvdrv_kdrv_watchdog_ctrl 1"), std::string::npos) << j;
    EXPECT_NE(j.find("checkSys -c /kvrom/check_sys_mem_agent.conf"), std::string::npos) << j;
    EXPECT_EQ(read("/proc/sys/vm/drop_caches"), "3");
    EXPECT_NE(j.find("dev_reboot"), std::string::npos);
    // The restarted agent's first Inform and its TransferComplete.
    EXPECT_EQ(restart_events(), "True");
    EXPECT_EQ(acs_eval("[dict(zip(m['events'], m['command_keys'])).get('M Download') "
                       "for m in R if m.get('method') == 'Inform'][1]"),
              "fw-key-1");
    EXPECT_EQ(transfers(), "[('fw-key-1', '0')]");
    EXPECT_EQ(of("TransferComplete", "(m['start'][:2], m['start'] <= m['complete'])"), "[('20', True)]");
    // Neither the password nor an Authorization line is logged.
    std::string log = read("/var/cpe.log");
    EXPECT_EQ(log.find(FileServer::DIGEST_PASSWORD), std::string::npos);
    EXPECT_EQ(log.find("Authorization"), std::string::npos);
}

// Firmware downloads that fail: each is reported after the reboot that
// follows it.
TEST_F(E2eDownload, FailedFirmwareDownloadsAreReportedAfterTheReboot)
{
    struct Case {
        const char *key;
        std::string rel, more, fault;
    };
    files_.put("digest/fw.bin", file_bytes(5000));
    files_.put("open/big.bin", file_bytes(5001));
    const Case cases[] = {
        {"wrong-password", "digest/fw.bin", digest_creds("not-the-password"), "9012"},
        {"missing-file", "open/none.bin", "", "9010"},
        {"over-file-size", "open/big.bin", "FileSize=5000", "9002"},
        {"over-flash", "open/big.bin", "FileSize=" + std::to_string(FLASH_SIZE + 257), "9001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        clear_acs_log();
        write("/sim/journal", "");
        run(download(c.key, FIRMWARE, files_.url(c.rel), c.more), 2, true);
        EXPECT_EQ(transfers(), "[('" + std::string(c.key) + "', '" + c.fault + "')]");
        EXPECT_EQ(restart_events(), "True");
        EXPECT_FALSE(exists("/sim/flash/image"));
        if (c.fault == "9001") { // refused before any connection
            EXPECT_EQ(journal().find("checkSys"), std::string::npos);
        }
        stop_agent();
        kill(acs_, SIGKILL);
        waitpid(acs_, nullptr, 0);
        acs_ = -1;
    }
}

// A configuration file over HTTPS with Basic, checked against the test CA,
// reaches the flash under its URL's name; with another CA the agent refuses
// the server and reports 9002 in a new session of the same run.
TEST_F(E2eDownload, ConfigurationFileOverHttpsWithTheTestCa)
{
    const std::string cfg = "<config>\n" + file_bytes(3000) + "</config>\n";
    files_.put("basic/gw-config.xml", cfg);
    std::string creds = std::string("Username=") + FileServer::BASIC_USER + " Password=" +
                        FileServer::BASIC_PASSWORD;
    run(download("cfg-1", CONFIG, files_.url("basic/gw-config.xml", true), creds + " FileSize=0"), 2, true);
    EXPECT_TRUE(read("/sim/flash/config/gw-config.xml") == cfg);
    EXPECT_EQ(transfers(), "[('cfg-1', '0')]");
    EXPECT_EQ(read("/var/cpe.log").find(FileServer::BASIC_PASSWORD), std::string::npos);
    stop_agent();
    kill(acs_, SIGKILL);
    waitpid(acs_, nullptr, 0);

    // Another CA: no reboot, the failure reported in a second session.
    std::string other = std::filesystem::path(path("/")).string() + "/other-pki";
    std::filesystem::create_directories(other);
    ASSERT_TRUE(tls_test::make_ca(other, "other"));
    write("/kvrom/kvconf/tr069/cert/ca.pem", read("/other-pki/other.pem"));
    // This time the request is pretty-printed, with a comment between the
    // arguments: only element children count.
    clear_acs_log();
    write("/dl_pretty.xml",
          "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
          "    xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">\n"
          "  <SOAP-ENV:Header>\n    <cwmp:ID SOAP-ENV:mustUnderstand=\"1\">@ID@</cwmp:ID>\n"
          "  </SOAP-ENV:Header>\n  <SOAP-ENV:Body>\n    <cwmp:Download>\n"
          "      <CommandKey>cfg-2</CommandKey>\n      <!-- the file -->\n"
          "      <FileType>" + std::string(CONFIG) + "</FileType>\n"
          "      <URL>" + files_.url("basic/gw-config.xml", true) + "</URL>\n"
          "      <Username>" + FileServer::BASIC_USER + "</Username>\n"
          "      <Password>" + FileServer::BASIC_PASSWORD + "</Password>\n"
          "      <FileSize>0</FileSize>\n"
          "    </cwmp:Download>\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n");
    run("raw dl_pretty.xml\n", 2, false);
    EXPECT_EQ(transfers(), "[('cfg-2', '9002')]");
    EXPECT_EQ(acs_eval("sorted([m['events'] for m in R if m.get('method') == 'Inform'][1])"),
              "['7 TRANSFER COMPLETE', 'M Download']");
}
