// A gateway program written in plain C against the client library's public
// header and linked with libtr069_msgClient.so alone drives the real agent:
// one call per group of the library, with what the ACS then sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg_agent.h"
#include "tr069_msgClient.h"

using msg_test::field;
using msg_test::IGD;
using msg_test::PROVISIONING;
using startup_test::wait_until;

namespace {

const char PROGRAM[] = CPE_BUILD_DIR "/tests/client_check";

} // namespace

class E2eClientC : public MsgAgent {
protected:
    E2eClientC() { start_in_setup_ = false; }
    // The agent runs at the C program's scale.
    const char *time_scale() const override { return scale_.c_str(); }
    // Starts the ACS and the agent; waits for the end of the boot session
    // and the message server.
    void begin()
    {
        start();
        ASSERT_TRUE(wait_until([&] { return ready_count() == 1; })) << read("/out");
    }
    // Runs the C program with args on this root's queues; its output.
    std::string run_c(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        run_command(argv, path("/client.out"), {{"CPE_ROOT", root_}, {"CPE_TIME_SCALE", scale_}});
        return read("/client.out");
    }
};

TEST_F(E2eClientC, ReadsAndWritesByNameAndByNumericId)
{
    add_voice_registrar_server();
    begin();
    std::string name = std::string(IGD) + "Time.NTPServer1";
    std::string out = run_c({"set", name, "ntp.from.c"});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(field(out, "entry"), "0") << "the entry's result replaces the value sent";
    out = run_c({"get", name});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(field(out, "value"), "ntp.from.c");

    // Id 26: VoiceProfile.1.SIP.RegistrarServer.
    out = run_c({"setid", "26", "sip.registrar.test"});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    out = run_c({"getid", "26"});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(field(out, "value"), "sip.registrar.test");
    out = run_c({"getid", "150"});
    EXPECT_EQ(field(out, "rc"), std::to_string(MSG_ERR_BAD_PARAM_ID)) << out;
}

TEST_F(E2eClientC, AForcedInformAndAChangedValueReachTheAcs)
{
    // The agent gives the forced Inform's session ten scaled seconds and
    // the client waits as long: a smaller scale, smaller still where the
    // run is slower, so that a whole session with the ACS's schema check
    // fits.
    scale_ = startup_test::slowed_scale(5);
    begin();
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    size_t before = informs().size();
    std::string out = run_c({"inform"});
    EXPECT_EQ(field(out, "rc"), "10") << "the Inform went through: " << out;
    EXPECT_NE(wait_inform_with("6 CONNECTION REQUEST", before), "");

    before = informs().size();
    out = run_c({"changed", PROVISIONING, "PC-from-c"});
    ASSERT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(wait_inform_with("4 VALUE CHANGE", before), "[\"4 VALUE CHANGE\"]");
    EXPECT_TRUE(reported("4 VALUE CHANGE", PROVISIONING));
}

TEST_F(E2eClientC, WanListPortMappingAndQosReads)
{
    begin();
    // The sample's pre-configured connections are no services of the WAN
    // manager: the list is empty, and whole.
    std::string out = run_c({"wanlist"});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(field(out, "count"), "0") << out;
    out = run_c({"portmap", "0"});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    out = run_c({"qos"});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(field(out, "first"), "0") << "an unset queue setting reads as zeros";
}

// The sample gateway is of regional edition 101, whose code is BIND2.
TEST_F(E2eClientC, RegistrationRaisesItsBindEventInTheNextInform)
{
    begin();
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    size_t before = informs().size();
    std::string out = run_c({"register", "subscriber", "id-0042"});
    ASSERT_EQ(field(out, "rc"), "0") << out;
    EXPECT_NE(wait_inform_with("X TQ-COM BIND2", before), "");
}

TEST_F(E2eClientC, StoresACaCertificateForTheCallingProcess)
{
    begin();
    std::string out = run_c({"cert", "acs-ca.pem", "-----BEGIN CERTIFICATE-----"});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(read("/kvconf/ssl/acs-ca.pem"), "-----BEGIN CERTIFICATE-----");
    out = run_c({"cert", "../escape.pem", "x"});
    EXPECT_EQ(field(out, "rc"), "-1") << out;
    EXPECT_FALSE(exists("/kvconf/escape.pem"));
}

// The segment keys and layouts come with the public header: the program
// reads the application case the agent published both ways.
TEST_F(E2eClientC, ReadsThePublishedApplicationCaseByItsKey)
{
    begin();
    int app = -1;
    ASSERT_EQ(getTR069_final_appcase(&app), 0);
    std::string out = run_c({"appcase"});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(field(out, "appcase"), std::to_string(app)) << out;
    EXPECT_EQ(field(out, "word1"), std::to_string(app)) << out;
}
