// The real agent on a sample-gateway root with its message server ready,
// and a second process on its queues: tools/tr069_msg_tool, linked with
// libtr069_msgClient.so, one request or notice per run. Also the ACS's
// Informs, a second ACS to move to and the values the agent saved.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "startup_agent.h"

namespace msg_test {

const char TOOL[] = CPE_BUILD_DIR "/tools/tr069_msg_tool";
const char LOG[] = "/var/cpe.log";
const char READY[] = "Msg server ready";
const char SECOND_LOG[] = "/acs2.jsonl";
const char IGD[] = "InternetGatewayDevice.";
const std::string PROVISIONING = std::string(IGD) + "DeviceInfo.ProvisioningCode"; // noti 2
const std::string DESCRIPTION = std::string(IGD) + "DeviceInfo.Description";       // noti 0
// The test client's arguments of a forced Inform (message type 8).
const std::vector<std::string> FORCE_INFORM = {"--sender", "32", "--type", "8", "--num", "1"};

// The time scale of agents that must finish a session's Inform within the
// forced Inform's wait (ten scaled seconds): smaller where the run is
// slower, so that the Inform with the ACS's schema check fits.
inline std::string session_scale()
{
    return startup_test::slowed_scale(5);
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

// The reply entries' values the tool printed, in order.
inline std::vector<std::string> values(const std::string &out)
{
    std::vector<std::string> v;
    const std::string key = ", paramValue=";
    for (const std::string &l : startup_test::lines_of(out)) {
        size_t at = l.find(key);
        if (l.compare(0, 3, " i=") == 0 && at != std::string::npos)
            v.push_back(l.substr(at + key.size()));
    }
    return v;
}

} // namespace msg_test

class MsgAgent : public StartupAgent {
protected:
    // A fixture that sets start_in_setup_ to false in its constructor starts
    // the ACS and the agent itself, with start().
    void SetUp() override
    {
        StartupAgent::SetUp();
        if (!start_in_setup_)
            return;
        start_acs();
        start_agent();
        ASSERT_TRUE(startup_test::wait_until([&] { return ready_count() == 1; })) << read("/out");
    }
    void TearDown() override
    {
        if (second_acs_ > 0) {
            kill(second_acs_, SIGKILL);
            waitpid(second_acs_, nullptr, 0);
        }
        StartupAgent::TearDown();
    }
    // Starts the test ACS (options in acs_args) and the agent, and waits
    // until the agent's first session has ended.
    void start(const std::vector<std::string> &acs_args = {})
    {
        start_acs(acs_args);
        start_agent();
        ASSERT_TRUE(startup_test::wait_until([&] { return sessions_ended() >= 1; }, 40000))
            << read("/out") << read("/acs.out");
    }
    size_t ready_count() const { return startup_test::count_of(read(msg_test::LOG), msg_test::READY); }
    // Messages the server has handled so far.
    size_t handled() const { return startup_test::count_of(read(msg_test::LOG), "after Msg process"); }
    // Messages the server has handled, once it has finished the one it
    // began last: it logs "after Msg process" after the reply has gone, so
    // a count taken as soon as a client call returns can be one short. A
    // starting count for a later wait on handled().
    size_t handled_settled() const
    {
        size_t done = 0;
        startup_test::wait_until([&] {
            std::string log = read(msg_test::LOG);
            done = startup_test::count_of(log, "after Msg process");
            return done == startup_test::count_of(log, "begin Msg process");
        });
        return done;
    }
    // The test client's time scale: scale_, less where the run is slower,
    // so that its waits for the semaphore and the reply outlast the agent's
    // work, which no scale shortens.
    std::string client_scale() const { return startup_test::slowed_scale(std::stoi(scale_)); }
    // Runs the test client with args on the queues of root (this one when
    // empty); its output.
    std::string ask(const std::vector<std::string> &args, const std::string &root = "") const
    {
        std::vector<std::string> argv = {msg_test::TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string dir = root.empty() ? root_ : root;
        run_command(argv, dir + "/tool.out", {{"CPE_ROOT", dir}, {"CPE_TIME_SCALE", client_scale()}});
        std::ifstream in(dir + "/tool.out");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Queues a notice of type with the NAME=VALUE entries; true when queued.
    bool send_notice(int type, const std::vector<std::string> &entries) const
    {
        std::vector<std::string> args = {"--notice", "--type", std::to_string(type)};
        args.insert(args.end(), entries.begin(), entries.end());
        return msg_test::field(ask(args), "rc") == "0";
    }
    // The events (as informs() gives them) of the Informs after the first
    // skip of the ACS log that carry event.
    std::vector<std::string> informs_after(const std::string &event, size_t skip) const
    {
        std::vector<std::string> all = informs(), out;
        for (size_t i = skip; i < all.size(); i++)
            if (all[i].find("\"" + event + "\"") != std::string::npos)
                out.push_back(all[i]);
        return out;
    }
    // Waits until an Inform after the first skip of the ACS log carries
    // event and the sessions have ended; its events (as informs() gives
    // them).
    std::string wait_inform_with(const std::string &event, size_t skip) const
    {
        std::string events;
        EXPECT_TRUE(startup_test::wait_until([&] {
            std::vector<std::string> found = informs_after(event, skip);
            events = found.empty() ? "" : found[0];
            return !found.empty() && sessions_over();
        }, 40000)) << event << "\n" << read("/acs.out");
        return events;
    }
    // Whether the last Inform that carried event (there must be one) holds
    // the parameter name.
    bool reported(const std::string &event, const std::string &name) const
    {
        return acs_eval("'" + name + "' in [[p['name'] for p in m['params']] for m in R if "
                        "m.get('method') == 'Inform' and '" + event + "' in m.get('events', [])][-1]") ==
               "True";
    }
    // Starts a second test ACS logging to SECOND_LOG; its URL.
    std::string start_second_acs()
    {
        second_acs_ = start_child_program({CPE_PYTHON_ARGV, std::string(CPE_SOURCE_DIR) + "/tools/test_acs.py",
                                           "--port", "0", "--log", path(msg_test::SECOND_LOG),
                                           "--read-timeout", "10"},
                                          path("/acs2.out"));
        EXPECT_TRUE(startup_test::wait_until(
            [&] { return read(msg_test::SECOND_LOG).find("\"url\": ") != std::string::npos; }))
            << read("/acs2.out");
        return acs_eval("R[0]['url']", msg_test::SECOND_LOG);
    }
    // The value of the parameter name (a full path) in the saved value tree
    // (each object or instance taken as the first of its name after the one
    // before); "<missing>" when it is not there. Stop the agent first: it
    // saves then.
    std::string saved_value(const std::string &name) const
    {
        std::string mib = read(startup_test::MIB);
        std::vector<std::string> parts;
        for (size_t at = 0, dot; at <= name.size(); at = dot + 1) {
            dot = name.find('.', at);
            if (dot == std::string::npos)
                dot = name.size();
            parts.push_back(name.substr(at, dot - at));
        }
        size_t at = 0;
        for (size_t i = 0; i < parts.size() && at != std::string::npos; ++i) {
            bool instance = parts[i].find_first_not_of("0123456789") == std::string::npos;
            std::string tag = i + 1 == parts.size() ? "<param name=\""
                              : instance            ? "<instance id=\""
                                                    : "<obj name=\"";
            at = mib.find(tag + parts[i] + "\"", at);
            if (at != std::string::npos)
                at = mib.find('>', at);
        }
        if (at == std::string::npos)
            return "<missing>";
        if (mib[at - 1] == '/')
            return "";
        return mib.substr(at + 1, mib.find('<', at) - at - 1);
    }

    // Adds the voice parameter VoiceProfile.1.SIP.RegistrarServer (a text
    // that the registration's user-id function of the device keeps) to this
    // root's model, which has no voice service; before the agent starts.
    void add_voice_registrar_server()
    {
        replace_in("/kvconf/param.xml", "<obj name=\"X_KVT_AGENT\"",
                   "<obj name=\"Services\" rw=\"0\"><obj name=\"VoiceService\" rw=\"0\"><obj name=\"1\" "
                   "rw=\"0\"><obj name=\"VoiceProfile\" rw=\"0\"><obj name=\"1\" rw=\"0\"><obj "
                   "name=\"SIP\" rw=\"0\"><param name=\"RegistrarServer\" type=\"s\" rw=\"2\" "
                   "dev_func=\"dev_X_UserInfo_UserId\"/></obj></obj></obj></obj></obj></obj>\n"
                   "<obj name=\"X_KVT_AGENT\"");
    }

    // CPE_TIME_SCALE of the test client (and of an agent that a fixture
    // starts itself).
    std::string scale_ = startup_test::TIME_SCALE;
    bool start_in_setup_ = true;
    pid_t second_acs_ = -1;
};
