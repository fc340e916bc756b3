// The real cpe_agent on a sample-gateway root from tools/sandbox, talking to
// the test ACS (tools/test_acs.py) on 127.0.0.1, with the fixed waits
// shortened by CPE_TIME_SCALE. The management WAN is a loopback address, so
// the agent can bind to it. Both processes are ended by their ids when the
// test ends. FileServerAgent adds the transfer tests' file server.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "file_server.h"
#include "held_port.h"
#include "test_child.h"
#include "test_wait.h"
#include "test_sandbox.h"

namespace startup_test {

const char TIME_SCALE[] = "20"; // a 20 s watcher period becomes 1 s
// For a long window of the device's time that counts the agent's scaled
// waits, which no build or load makes shorter: 600 s become 10 s.
const char WINDOW_SCALE[] = "60";
const char MIB[] = "/kvconf/cpe_mib.xml";
// The event of a connection request's session, which a forced Inform
// (a local program's request) carries too.
const char CONNECTION_REQUEST[] = "6 CONNECTION REQUEST";

inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The host path of the ACS script name under tests/data/acs/.
inline std::string acs_script(const std::string &name)
{
    return std::string(CPE_SOURCE_DIR) + "/tests/data/acs/" + name;
}

// The lines of text, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

} // namespace startup_test

class StartupAgent : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        cr_port_ = cr_hold_.take();
        ASSERT_GT(cr_port_, 0) << "no connection-request port left to hold";
        std::vector<std::string> options = sandbox_args();
        options.insert(options.end(), {"--cr-port", std::to_string(cr_port_)});
        ASSERT_EQ(lay_out_sample_gateway(options), 0) << read("/sandbox.out");
        set_wan_address("127.0.0.1");
    }
    // Further tools/sandbox options of a fixture (the connection-request
    // port is always one held for this test, in cr_port_).
    virtual std::vector<std::string> sandbox_args() const { return {}; }
    // The CPE_TIME_SCALE that start_agent gives the agent.
    virtual const char *time_scale() const { return startup_test::TIME_SCALE; }
    void TearDown() override
    {
        for (pid_t pid : {agent_, acs_})
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        expect_schema_valid_messages();
        Sandbox::TearDown();
    }
    // Empties the ACS log (for a fresh ACS run in the same test) after its
    // messages passed the schema check.
    void clear_acs_log()
    {
        expect_schema_valid_messages();
        write("/acs.jsonl", "");
    }
    // Every SOAP message that the agent sent to a test ACS of this test was
    // checked against the CWMP schema and passed: each test ACS log
    // (*.jsonl) in the sandbox root is read, whoever started that ACS.
    void expect_schema_valid_messages() const
    {
        if (root_.empty())
            return;
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(root_, ec)) {
            std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".jsonl")
                continue;
            EXPECT_EQ(acs_eval("[(m.get('session'), m.get('method'), m.get('schema_error', 'not checked')) "
                               "for m in R if m.get('schema_ok') is False or (m.get('kind') == 'message' "
                               "and m.get('dir') == 'cpe->acs' and m.get('method') and 'schema_ok' not in m)]",
                               "/" + name),
                      "[]")
                << "messages of the agent that fail the CWMP schema, in " << name;
        }
    }

    // The WAN manager's one service: a management WAN with this address.
    void set_wan_address(const std::string &ip) const
    {
        write("/sim/wan_services", "mode=2 name=1_TR069_INTERNET_R_VID_ ip=" + ip +
                                       " mask=255.0.0.0 gw=127.0.0.254 ifname=lo\n");
    }
    // Replaces the first from in the device file by to; the file gets mode.
    void replace_in(const std::string &file, const std::string &from, const std::string &to,
                    int mode = 0600)
    {
        std::string text = read(file);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        write(file, text, mode);
    }
    // Puts the fixture library tests/fixtures/NAME.cpp in front of the agent
    // that the start script runs (LD_PRELOAD), with the further environment
    // variables env ("NAME=VALUE" each).
    void preload_agent(const std::string &name, const std::vector<std::string> &env = {})
    {
        std::string lines = "LD_PRELOAD=" + std::string(CPE_FIXTURE_DIR) + "/libfixture_" + name +
                            ".so\nASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\n";
        std::string names = "LD_PRELOAD ASAN_OPTIONS";
        for (const std::string &e : env) {
            lines += e + "\n";
            names += " " + e.substr(0, e.find('='));
        }
        replace_in("/start", "exec ", lines + "export " + names + "\nexec ", 0755);
    }
    // Starts the test ACS (further test_acs.py options in extra) and points
    // the value tree's ACS URL at it.
    void start_acs(const std::vector<std::string> &extra = {})
    {
        std::string url;
        launch_acs(extra, url);
        if (!url.empty())
            set_acs_url(url);
    }
    // Starts the test ACS (further test_acs.py options in extra; a "--port"
    // there wins over the free port) logging to "/acs.jsonl", and waits
    // until it listens; url gets its URL. The value tree is not touched. A
    // given port that another program's socket holds for a moment (a
    // client's ephemeral port on a busy loopback) is tried again.
    void launch_acs(const std::vector<std::string> &extra, std::string &url)
    {
        std::string script = std::string(CPE_SOURCE_DIR) + "/tools/test_acs.py";
        std::string log = path("/acs.jsonl");
        std::vector<std::string> argv = {CPE_PYTHON_ARGV, script, "--port", "0",
                                         "--log", log, "--read-timeout", "10"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        url.clear();
        for (int attempt = 0; attempt < 20 && url.empty(); attempt++) {
            if (attempt > 0)
                usleep(250000);
            acs_ = spawn(argv, "/acs.out", false);
            bool ended = false;
            startup_test::wait_until([&] {
                std::string text = read("/acs.jsonl");
                size_t at = text.find("\"url\": \"");
                if (at != std::string::npos) {
                    at += 8;
                    url = text.substr(at, text.find('"', at) - at);
                    return true;
                }
                ended = waitpid(acs_, nullptr, WNOHANG) == acs_;
                return ended;
            });
            if (ended)
                acs_ = -1;
            if (!ended || read("/acs.out").find("Address already in use") == std::string::npos)
                break;
        }
        ASSERT_FALSE(url.empty()) << read("/acs.out");
    }
    // Stops the test ACS with SIGTERM and waits until it has ended (its log
    // is then complete); killed when it does not end within 20 s.
    void stop_acs()
    {
        if (acs_ <= 0)
            return;
        kill(acs_, SIGTERM);
        if (!startup_test::wait_until([&] { return waitpid(acs_, nullptr, WNOHANG) == acs_; })) {
            kill(acs_, SIGKILL);
            waitpid(acs_, nullptr, 0);
        }
        acs_ = -1;
    }
    // The value tree's ManagementServer.URL, whatever it holds now.
    void set_acs_url(const std::string &url)
    {
        const std::string open = "<param name=\"URL\">";
        std::string text = read(startup_test::MIB);
        size_t at = text.find(open);
        ASSERT_NE(at, std::string::npos);
        at += open.size();
        text.replace(at, text.find('<', at) - at, url);
        write(startup_test::MIB, text, 0600);
    }
    // Starts the agent through the sandbox's start script.
    // The agent with the start script's options and args after them.
    void start_agent(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), path("/start"));
        agent_ = spawn(args, "/out", true);
    }

    // The complete lines of the ACS log at the device path log: a record
    // that the ACS is still appending is left out.
    std::string acs_log(const std::string &log = "/acs.jsonl") const
    {
        std::string text = read(log);
        return text.substr(0, text.rfind('\n') + 1);
    }
    // The events of each Inform the ACS received, in order, as their JSON
    // list text ("[\"1 BOOT\"]").
    std::vector<std::string> informs() const
    {
        std::vector<std::string> out;
        for (const std::string &l : requests("Inform")) {
            size_t at = l.find("\"events\": ");
            out.push_back(at == std::string::npos ? "" : l.substr(at + 10, l.find(']', at) - at - 9));
        }
        return out;
    }
    // The events of each Inform of the ACS log at the device path log, in
    // order, joined by '|'.
    std::vector<std::string> inform_events(const std::string &log = "/acs.jsonl") const
    {
        return startup_test::lines_of(
            acs_eval("'\\n'.join('|'.join(m.get('events', [])) for m in R "
                     "if m.get('dir') == 'cpe->acs' and m.get('method') == 'Inform')",
                     log));
    }
    // The ACS's log lines of messages from the CPE that call method.
    std::vector<std::string> requests(const std::string &method) const
    {
        std::vector<std::string> out;
        for (const std::string &l : startup_test::lines_of(acs_log()))
            if (l.find("\"dir\": \"cpe->acs\"") != std::string::npos &&
                l.find("\"method\": \"" + method + "\"") != std::string::npos)
                out.push_back(l);
        return out;
    }
    // How many sessions the ACS of the log at the device path log ended.
    size_t sessions_ended(const std::string &log = "/acs.jsonl") const
    {
        return startup_test::count_of(acs_log(log), "\"kind\": \"session_end\"");
    }
    // How many Informs carried the event code.
    size_t informs_with(const std::string &event) const
    {
        size_t n = 0;
        for (const std::string &events : informs())
            n += events.find("\"" + event + "\"") != std::string::npos;
        return n;
    }
    // Every session that an Inform started has ended (and there was one).
    bool sessions_over() const
    {
        size_t ended = sessions_ended();
        return ended >= 1 && ended == requests("Inform").size();
    }
    // Waits until more than n Informs carried the event code and their
    // sessions ended, whatever other sessions came between; false when that
    // did not happen within ms.
    bool wait_session_with(const std::string &event, size_t n, int ms = 40000) const
    {
        return startup_test::wait_until([&] { return informs_with(event) > n && sessions_over(); }, ms);
    }
    // Waits until an Inform carried the event code and the parameter name
    // (with value, when given) and every session ended; false when that did
    // not happen within 40 s.
    bool wait_inform(const std::string &event, const std::string &name, const std::string &value = "") const
    {
        return startup_test::wait_until(
            [&] { return find_inform(event, name, value) >= 0 && sessions_over(); }, 40000);
    }
    // Waits until the agent is idle after its start: the boot session and
    // any session that followed it ended, and the ACS log did not grow for
    // quiet_ms (stretched by the slowdown). Start-up work that races the
    // boot session (the first WAN address check) has then had its session,
    // so the next session is the one the test causes. False when the agent
    // did not get there within 40 s.
    bool wait_idle(int quiet_ms = 2000)
    {
        std::string last;
        auto still_since = std::chrono::steady_clock::now();
        auto quiet = std::chrono::milliseconds(startup_test::slow_ms(quiet_ms));
        return startup_test::wait_until([&] {
            std::string text = acs_log();
            auto now = std::chrono::steady_clock::now();
            if (text != last) {
                last = text;
                still_since = now;
            }
            return sessions_over() && now - still_since >= quiet;
        }, 40000);
    }
    // The index of the first Inform (from first on) that carries the event
    // code and, when name is given, the parameter name (with value, when
    // given); -1 when there is none. Finds the Inform a test caused by what
    // it carries rather than by its place.
    int find_inform(const std::string &event, const std::string &name = "",
                    const std::string &value = "", size_t first = 0) const
    {
        std::string with_value = value.empty() ? "" : " and p.get('value') == " + py_text(value);
        std::string has_param = name.empty() ? "True"
                                             : "any(p['name'] == " + py_text(name) + with_value +
                                                   " for p in m.get('params', []))";
        std::string n = acs_eval("next((i for i, m in enumerate(I) if i >= " + std::to_string(first) +
                                 " and " + py_text(event) + " in m.get('events', []) and " + has_param +
                                 "), -1)");
        return n.empty() ? -1 : std::stoi(n);
    }
    // What the Python expression expr prints, evaluated with R the list of
    // the records (dicts, in order) of the ACS log at the device path log;
    // "" when it cannot run. For questions that string searches of the log
    // answer badly:
    // acs_eval("[m['events'] for m in R if m.get('method') == 'Inform']").
    // I is the list of the Informs among R. Only complete lines are read.
    std::string acs_eval(const std::string &expr, const std::string &log = "/acs.jsonl") const
    {
        std::string code = "import json, sys\n"
                           "R = [json.loads(l) for l in open(sys.argv[1])\n"
                           "     if l.strip() and l.endswith('\\n')]\n"
                           "I = [m for m in R\n"
                           "     if m.get('dir') == 'cpe->acs' and m.get('method') == 'Inform']\n"
                           "print(" + expr + ")\n";
        std::string out = path("/acs_eval.out");
        run_in_child([&] {
            execl(CPE_PYTHON, CPE_PYTHON_ARGV, "-c", code.c_str(), path(log).c_str(), nullptr);
            return 127;
        }, out);
        std::string text = read("/acs_eval.out");
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    // text as a Python string literal (for acs_eval expressions).
    static std::string py_text(const std::string &text)
    {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        return out + "'";
    }
    // Stops the agent with SIGTERM; its exit status, -1 when it did not end
    // normally within 20 s (it is then killed).
    int stop_agent()
    {
        kill(agent_, SIGTERM);
        int status = 0;
        bool ended = startup_test::wait_until(
            [&] { return waitpid(agent_, &status, WNOHANG) == agent_; });
        if (!ended) {
            kill(agent_, SIGKILL);
            waitpid(agent_, nullptr, 0);
        }
        agent_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for the agent to end by itself (a reboot of the device stand-in
    // exits 0); its exit status, -1 when it did not end normally within 40 s.
    int wait_agent_exit()
    {
        int status = 0;
        bool ended = startup_test::wait_until(
            [&] { return waitpid(agent_, &status, WNOHANG) == agent_; }, 40000);
        if (ended)
            agent_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A power cut: the agent is killed where it stands.
    void cut_power()
    {
        kill(agent_, SIGKILL);
        waitpid(agent_, nullptr, 0);
        agent_ = -1;
    }

    bool agent_running() { return waitpid(agent_, nullptr, WNOHANG) == 0; }
    // The device log keeps 1 KiB before it moves to its backup: the live
    // file is read first, so a move between the two reads loses nothing.
    bool started_ok() const
    {
        std::string log = read("/var/devicelog.log");
        log += read("/var/devicelog.log.bak");
        return log.find("TR069 start OK!") != std::string::npos;
    }

    pid_t agent_ = -1;
    pid_t acs_ = -1;
    int cr_port_ = 0; // the agent's connection-request port
    HeldPort cr_hold_; // keeps cr_port_ from other tests until the agent binds it

private:
    // Starts argv with standard output and error in the device file out,
    // the fixed waits shortened when scaled; the child's id (-1 when fork
    // failed), which TearDown ends.
    pid_t spawn(const std::vector<std::string> &argv, const std::string &out, bool scaled)
    {
        ChildEnv env;
        if (scaled)
            env.push_back({"CPE_TIME_SCALE", time_scale()});
        return start_child_program(argv, path(out), env);
    }
};

// The real agent (StartupAgent) with the file server beside it. lighttpd
// starts first, so that the sandbox copies its test CA as the agent's CA,
// and stops after the agent.
class FileServerAgent : public StartupAgent {
protected:
    void SetUp() override
    {
        ASSERT_EQ(files_.start(), "");
        StartupAgent::SetUp();
    }
    void TearDown() override
    {
        StartupAgent::TearDown();
        files_.stop();
    }
    std::vector<std::string> sandbox_args() const override { return {"--ca", files_.ca_file()}; }

    FileServer files_;
};
