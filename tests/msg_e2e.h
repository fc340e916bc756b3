// The real agent on a sample-gateway root, driven over its local message
// queues by the test client (tools/tr069_msg_tool, a second process linked
// with libtr069_msgClient.so) or by messages put on the queues directly.
#pragma once

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "startup_agent.h"
#include "tr069_msg.h"

namespace msg_e2e {

const char TOOL[] = CPE_BUILD_DIR "/tools/tr069_msg_tool";
const char LOG[] = "/var/cpe.log";
const char READY[] = "Msg server ready";

inline key_t host_key(const std::string &root, int proj)
{
    return ftok((root + "/etc").c_str(), proj);
}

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

} // namespace msg_e2e

class MsgAgent : public StartupAgent {
protected:
    // Waits until the agent's message server is serving.
    void wait_ready()
    {
        ASSERT_TRUE(startup_test::wait_until(
            [&] { return read(msg_e2e::LOG).find(msg_e2e::READY) != std::string::npos; }))
            << read("/out");
    }
    // Runs the test client with args on the root's queues; its output.
    std::string ask(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {msg_e2e::TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        run_command(argv, root_ + "/tool.out", {{"CPE_ROOT", root_}, {"CPE_TIME_SCALE", scale_}});
        return read("/tool.out");
    }
    // Puts msg (whole body) on the request queue.
    void inject(const Tr069Msg &msg) const
    {
        int qid = msgget(msg_e2e::host_key(root_, MSG_REQ_QUEUE_PROJ_ID), 0);
        ASSERT_GE(qid, 0);
        ASSERT_EQ(msgsnd(qid, &msg, TR069_MSG_BODY_SIZE, 0), 0) << strerror(errno);
    }
    // The number of ACS log records of kind "session_end".
    size_t sessions_ended() const { return startup_test::count_of(read("/acs.jsonl"), "\"session_end\""); }
    bool journal_has(const std::string &line) const
    {
        return ("\n" + journal()).find("\n" + line + "\n") != std::string::npos;
    }

    // CPE_TIME_SCALE of the test client (and of agents a fixture starts
    // itself).
    std::string scale_ = startup_test::TIME_SCALE;
};
