// What ACS methods change reaches storage before the agent goes on. The
// value tree is saved when a method that changed it is answered: the real
// agent on a sample-gateway root against the test ACS sets an attribute and
// adds an object instance, which live in the value tree, and loses its power
// (kill -9) as soon as the session's connection is closed. The save thread
// has made its first check before that session and waits an hour for its
// next, so only the agent's own save can have written the file. Both changes
// are on storage and the restarted agent reports the attribute. The state
// files that a method asks to write are written once the dispatcher has
// released its locks, so a local request is answered while such a write
// waits for the flash.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string.h>

#include <string>

#include "dl_conf.h"
#include "msg_agent.h"

using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char CR_USER[] = "cr-save";
const char CR_PASSWORD[] = "cr-save-word";

} // namespace

class E2eSessionSave : public StartupAgent {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        return {"--cr-user", CR_USER, "--cr-password", CR_PASSWORD};
    }
    // The HTTP status of a Digest connection request from 127.0.0.2 (the
    // server drops requests from the management address).
    std::string connection_request() const
    {
        run_command({"curl", "-s", "--noproxy", "*", "--max-time",
                     std::to_string(startup_test::slow_ms(20000) / 1000), "--interface", "127.0.0.2",
                     "--digest", "-u", std::string(CR_USER) + ":" + CR_PASSWORD, "-o", "/dev/null",
                     "-w", "%{http_code}",
                     "http://127.0.0.1:" + std::to_string(cr_port_) + "/tr069"},
                    path("/curl.out"));
        return read("/curl.out");
    }
};

TEST_F(E2eSessionSave, AttributeOfAnEndedSessionSurvivesAPowerCut)
{
    write("/sim/dev/InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod", "3600");
    start_acs({"--script", startup_test::acs_script("attr_power_cut.acs"), "--timeout", std::to_string(startup_test::slow_ms(60000) / 1000)});
    // At log level 4 the save thread says when it has checked the tree, and
    // the transport when it has closed a session's connection.
    agent_ = start_child_program({path("/start"), "-L", "4"}, path("/out"),
                                 {{"CPE_TIME_SCALE", startup_test::TIME_SCALE}});
    ASSERT_TRUE(wait_until(
        [&] {
            std::string out = read("/out");
            return count_of(out, "comm stop.") >= 1 && count_of(out, "period check  mib need") >= 1;
        },
        40000))
        << read("/acs.out") << read("/out");
    ASSERT_EQ(connection_request(), "200");
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out");
    // The agent has closed the connection of every session the ACS ended.
    ASSERT_TRUE(wait_until([&] { return count_of(read("/out"), "comm stop.") >= sessions_ended(); }))
        << read("/acs.out") << read("/out");
    kill(agent_, SIGKILL);
    waitpid(agent_, nullptr, 0);
    agent_ = -1;
    EXPECT_EQ(count_of(read("/out"), "period check  mib need"), 1u);
    EXPECT_EQ(acs_eval("[m['method'] for m in R if m.get('id') in ('acs-1', 'acs-2') and "
                       "m['dir'] == 'cpe->acs']"),
              "['SetParameterAttributesResponse', 'AddObjectResponse']");
    std::string mib = read(startup_test::MIB);
    EXPECT_NE(mib.find("<param name=\"Description\" noti=\"2\">"), std::string::npos);
    size_t devices = mib.find("<obj name=\"WANConnectionDevice\">");
    ASSERT_NE(devices, std::string::npos);
    std::string table = mib.substr(devices, mib.find("\n            </obj>", devices) - devices);
    EXPECT_NE(table.find("\n                <instance id=\"3\">"), std::string::npos) << table;

    start_agent();
    ASSERT_TRUE(wait_session_with("1 BOOT", 1)) << read("/acs.out") << read("/out");
    EXPECT_EQ(acs_eval("[(p['name'], p['notification']) for m in R if m.get('id') == 'acs-3' "
                       "and m['dir'] == 'cpe->acs' for p in m['params']]"),
              "[('InternetGatewayDevice.DeviceInfo.Description', '2')]");
}

namespace {

const int32_t FACTORY_RESET_DONE = 1;

std::string transfer_done_file()
{
    int32_t flag = DL_CONF_FLAG_TRANSFER_DONE;
    TransferCompleteRecord tc = {};
    strcpy(tc.CommandKey, "ck-held");
    return std::string((const char *)&flag, 4) + std::string((const char *)&tc, sizeof tc);
}

// A state file that a method writes: its device path, what it holds at the
// start, and after the method's write.
struct HeldWrite {
    const char *file;
    std::string before, after;
};

void PrintTo(const HeldWrite &w, std::ostream *os) { *os << w.file; }

} // namespace

// The write's fsync is held (tests/fixtures/preload_slow_save.cpp) until
// the test has had its local request answered: "fr.conf" cleared once the
// "0 BOOTSTRAP" of a factory reset is delivered (InformResponse), "dl.conf"
// emptied once the outcome's TransferComplete is acknowledged
// (TransferCompleteResponse).
class E2eStateFileWrite : public MsgAgent, public ::testing::WithParamInterface<HeldWrite> {
protected:
    E2eStateFileWrite() { start_in_setup_ = false; }
};

TEST_P(E2eStateFileWrite, LocalRequestIsAnsweredWhileTheMethodsWriteWaits)
{
    const HeldWrite &w = GetParam();
    write(w.file, w.before);
    preload_agent("preload_slow_save",
                  {"SLOW_SAVE_FILE=" + std::string(w.file) + ".tmp",
                   "SLOW_SAVE_MS=" + std::to_string(startup_test::slow_ms(30000))});
    start_acs();
    start_agent();
    ASSERT_TRUE(wait_until([&] { return exists("/slow_save.started"); }, 40000)) << read("/out");
    std::string out = ask({"InternetGatewayDevice.DeviceInfo.SoftwareVersion"});
    EXPECT_EQ(msg_test::field(out, "rc"), "0") << out;
    EXPECT_FALSE(exists("/slow_save.done")) << "the local request waited for the write";
    write("/slow_save.release", "");
    ASSERT_TRUE(wait_until([&] { return exists("/slow_save.done"); }));
    EXPECT_TRUE(wait_until([&] { return read(w.file) == w.after; })) << read(w.file).size();
}

INSTANTIATE_TEST_SUITE_P(
    StateFiles, E2eStateFileWrite,
    ::testing::Values(HeldWrite{"/kvconf/fr.conf", std::string((const char *)&FACTORY_RESET_DONE, 4),
                                std::string(4, '\0')},
                      HeldWrite{"/kvconf/dl.conf", transfer_done_file(), ""}),
    [](const ::testing::TestParamInfo<HeldWrite> &info) {
        std::string name = strrchr(info.param.file, '/') + 1;
        return name.replace(name.find('.'), 1, "_");
    });
