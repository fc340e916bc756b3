// What a method schedules (a reboot task, a diagnostic task, the event
// "0 BOOTSTRAP") follows only a change that is kept: the real agent on a
// sample-gateway root whose device library answers "done, reboot needed",
// "done, diagnostic to be queued" or "done, raise 0 BOOTSTRAP" to a method,
// with a "/kvconf" that takes writes, or that a read-only bind mount of
// itself refuses (in a mount namespace of this test process, which the
// agent inherits), so that the method is taken back and answered 9002.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mount.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "msg_agent.h"
#include "private_mounts.h"

using msg_test::field;
using startup_test::CONNECTION_REQUEST;
using startup_test::lines_of;
using startup_test::wait_until;

namespace {

const char KVCONF[] = "/kvconf";
const char BOOTSTRAP[] = "0 BOOTSTRAP";

// A method whose device call answers code, and how what it schedules shows.
struct FollowUp {
    const char *name;
    const char *function; // the device function that answers code
    const char *code;
    const char *rpc;      // the method, as a line of the ACS script
    const char *answer;   // the method's answer when its change is kept
    const char *run_line; // the journal line of the scheduled task; NULL: the
                          // event "0 BOOTSTRAP" is raised
};

const FollowUp FOLLOW_UPS[] = {
    {"Reboot", "dev_obj_WANConnectionDevice", "1",
     "AddObject InternetGatewayDevice.WANDevice.1.WANConnectionDevice. kb-add", "AddObjectResponse",
     "dev_reboot"},
    {"Diagnostic", "dev_Time_NTPServer2", "2",
     "SetParameterValues --key=kb-diag InternetGatewayDevice.Time.NTPServer2=diag.example",
     "SetParameterValuesResponse", "dev_diagnostic -> 0"},
    {"Bootstrap", "dev_Time_NTPServer2", "3",
     "SetParameterValues --key=kb-boot InternetGatewayDevice.Time.NTPServer2=boot.example",
     "SetParameterValuesResponse", nullptr},
};

void PrintTo(const FollowUp &c, std::ostream *os) { *os << c.name; }

} // namespace

// The case, and whether the store refuses the method's save.
class E2eRefusedFollowUps : public MsgAgent,
                            public ::testing::WithParamInterface<std::tuple<FollowUp, bool>> {
protected:
    E2eRefusedFollowUps()
    {
        start_in_setup_ = false;
        scale_ = msg_test::session_scale(); // its forced Informs must be answered
    }
    const char *time_scale() const override { return scale_.c_str(); }
    void SetUp() override
    {
        MsgAgent::SetUp();
        ASSERT_NO_FATAL_FAILURE(enter_private_mounts());
    }
    void TearDown() override
    {
        if (agent_ > 0)
            cut_power();
        if (read_only_)
            umount2(path(KVCONF).c_str(), MNT_DETACH);
        MsgAgent::TearDown();
    }
    void refuse_writes()
    {
        std::string kv = path(KVCONF);
        ASSERT_EQ(mount(kv.c_str(), kv.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        read_only_ = true;
        ASSERT_EQ(mount(nullptr, kv.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << strerror(errno);
    }
    // A forced Inform's session has ended.
    bool forced_session()
    {
        size_t before = informs_with(CONNECTION_REQUEST);
        return field(ask(msg_test::FORCE_INFORM), "result") == "10" &&
               wait_session_with(CONNECTION_REQUEST, before);
    }
    // The fault code, or the method, of the CPE's answer to the first RPC.
    std::string first_answer() const
    {
        return acs_eval("next((m['fault']['code'] if m.get('fault') else m['method'] for m in R if "
                        "m.get('dir') == 'cpe->acs' and m.get('id') == 'acs-1'), '<no answer>')");
    }
    // How often what c schedules has run, or been sent.
    size_t follow_ups(const FollowUp &c) const
    {
        if (!c.run_line)
            return informs_with(BOOTSTRAP);
        std::vector<std::string> lines = lines_of(journal());
        return (size_t)std::count(lines.begin(), lines.end(), c.run_line);
    }

    bool read_only_ = false;
};

TEST_P(E2eRefusedFollowUps, RunOnlyWhenTheChangeIsKept)
{
    const FollowUp &c = std::get<0>(GetParam());
    bool refused = std::get<1>(GetParam());
    write("/follow_up.acs", std::string("session 6 CONNECTION REQUEST\n") + c.rpc + "\n");
    start({"--script", path("/follow_up.acs")});
    ASSERT_TRUE(wait_idle()) << read("/out");
    size_t before = follow_ups(c);
    if (refused) {
        ASSERT_NO_FATAL_FAILURE(refuse_writes());
    }
    write(std::string("/sim/devret/") + c.function, c.code);

    ASSERT_TRUE(forced_session()) << read("/acs.out");
    if (!refused) {
        EXPECT_EQ(first_answer(), c.answer);
        EXPECT_TRUE(wait_until([&] { return follow_ups(c) > before; })) << journal();
        return;
    }
    EXPECT_EQ(first_answer(), "9002");
    // The session's end runs the queued tasks, and a raised event goes out
    // with the next Inform at the latest.
    EXPECT_TRUE(forced_session()) << "the agent runs on";
    EXPECT_EQ(follow_ups(c), before) << journal();
}

INSTANTIATE_TEST_SUITE_P(
    Methods, E2eRefusedFollowUps,
    ::testing::Combine(::testing::ValuesIn(FOLLOW_UPS), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FollowUp, bool>> &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Refused" : "Kept");
    });
