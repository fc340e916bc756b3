// The real agent on a sample-gateway root with its message server ready,
// and a second process on its queues: tools/tr069_msg_tool, linked with
// libtr069_msgClient.so, one request or notice per run.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "startup_agent.h"

namespace msg_test {

const char TOOL[] = CPE_BUILD_DIR "/tools/tr069_msg_tool";
const char LOG[] = "/var/cpe.log";
const char READY[] = "Msg server ready";

// The text after "key=" in the tool's output, up to the next blank or line
// end; "<none>" when missing.
inline std::string field(const std::string &out, const std::string &key)
{
    size_t at = ("\n" + out).find("\n" + key + "=");
    if (at == std::string::npos)
        at = out.find(" " + key + "=");
    if (at == std::string::npos)
        return "<none>";
    at = out.find('=', at) + 1;
    return out.substr(at, out.find_first_of(" \n", at) - at);
}

} // namespace msg_test

class MsgAgent : public StartupAgent {
protected:
    void SetUp() override
    {
        StartupAgent::SetUp();
        start_acs();
        start_agent();
        ASSERT_TRUE(startup_test::wait_until([&] { return ready_count() == 1; })) << read("/out");
    }
    size_t ready_count() const { return startup_test::count_of(read(msg_test::LOG), msg_test::READY); }
    // Messages the server has handled so far.
    size_t handled() const { return startup_test::count_of(read(msg_test::LOG), "after Msg process"); }
    // Runs the test client with args on this root's queues; its output.
    std::string ask(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {msg_test::TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        run_command(argv, root_ + "/tool.out", {{"CPE_ROOT", root_}, {"CPE_TIME_SCALE", scale_}});
        return read("/tool.out");
    }

    // CPE_TIME_SCALE of the test client (and of an agent that a fixture
    // starts itself).
    std::string scale_ = startup_test::TIME_SCALE;
};
