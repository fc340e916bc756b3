// The ACS's reads and writes end to end: the real agent on a sample-gateway
// root against the test ACS over loopback, driven by RPC scripts and judged
// by the ACS's log, the device stand-in's files and the value tree.
//
// Expected values come from what the sample gateway holds: the device
// stand-in's file sim/dev/<path> when one was written, else the value in
// the root's "/kvconf/cpe_mib.xml" (the factory values the stand-in serves).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "comm.h"
#include "startup_agent.h"

using startup_test::count_of;
using startup_test::lines_of;
using startup_test::wait_until;

namespace {

const char MS[] = "InternetGatewayDevice.ManagementServer.";
const char HOSTS[] = "InternetGatewayDevice.LANDevice.1.Hosts.";
const std::string WPS_PIN = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.WPS.DevicePassword";
const char ACS_SECRET[] = "e2e-acs-secret-41";   // ManagementServer.Password
const char WIFI_SECRET[] = "e2e-wifi-secret-73"; // WLANConfiguration.1.KeyPassphrase
const char REG_SECRET[] = "e2e-reg-secret-29";   // X_RVMB_UserInfo.Password

// walk(element, path): (path, value) of every parameter of a value-tree
// file's element, in file order.
#define VALUE_TREE_WALK_PY \
    "import os, sys, xml.etree.ElementTree as ET\n"                              \
    "def walk(e, path):\n"                                                       \
    "    for c in e:\n"                                                          \
    "        if c.tag == 'param':\n"                                             \
    "            yield path + c.get('name'), c.text or ''\n"                     \
    "        else:\n"                                                            \
    "            yield from walk(c, path + (c.get('name') or c.get('id')) + '.')\n"

// Prints "name=value" for every parameter of the value tree whose path
// begins with sys.argv[2], the device stand-in's file taking precedence.
const char DEVICE_VALUES_PY[] = VALUE_TREE_WALK_PY R"PY(
root, prefix = sys.argv[1], sys.argv[2]
text = open(root + '/kvconf/cpe_mib.xml', 'rb').read().decode('gb2312')
top = ET.fromstring(text[text.index('?>') + 2:])
for name, value in walk(top, top.get('name') + '.'):
    if name.startswith(prefix):
        dev = root + '/sim/dev/' + name
        if os.path.exists(dev):
            value = open(dev).read().rstrip('\n')
        print(name + '=' + value)
)PY";

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

class E2eRpc : public StartupAgent {
protected:
    // The agent's session reads (60 s, 3 s at scale 20) race the test ACS's
    // schema check of each message, which no scale shortens: a loaded run
    // gets a slower scale.
    const char *time_scale() const override { return scale_.c_str(); }
    const std::string scale_ = startup_test::slowed_scale(20);
    std::vector<std::string> sandbox_args() const override
    {
        return {"--acs-password", ACS_SECRET};
    }

    // Runs the agent against the ACS playing script (a device path or a
    // file of tests/data/acs/) for sessions sessions, until the ACS stops;
    // then checks the exchange as a whole.
    void run_script(const std::string &script, int sessions)
    {
        start_acs({"--script", script_file(script), "--sessions", std::to_string(sessions),
                   "--timeout", std::to_string(startup_test::slow_ms(60000) / 1000)});
        start_agent();
        ASSERT_TRUE(wait_until(
            [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; },
            40000))
            << read("/acs.out") << read("/out");
        expect_sound_exchange();
    }
    // As run_script, for a script whose last list waits for the session of
    // the event: done once that session has ended, whatever sessions the
    // agent started by itself in between.
    void run_script_until(const std::string &script, const std::string &event)
    {
        start_acs({"--script", script_file(script), "--timeout",
                   std::to_string(startup_test::slow_ms(60000) / 1000)});
        start_agent();
        ASSERT_TRUE(wait_session_with(event, 0)) << read("/acs.out") << read("/out");
        expect_sound_exchange();
    }
    std::string script_file(const std::string &script) const
    {
        return script[0] == '/' ? path(script) : startup_test::acs_script(script);
    }
    // Every CPE message passed the CWMP schema (and was checked at all),
    // carried the session cookie after the first answer, broke no protocol
    // rule; no connection ended in an error, every session ended by the 204
    // and the ACS saw all its sessions in time.
    void expect_sound_exchange() const
    {
        EXPECT_EQ(
            acs_eval(
                "[('schema', m.get('method'), m.get('schema_error')) for m in R "
                "if m.get('schema_ok') is False] + "
                "[('unchecked', m['method']) for m in R if m.get('dir') == 'cpe->acs' "
                "and m.get('method') and 'schema_ok' not in m] + "
                "[('cookie', m.get('method')) for m in R if m.get('cookie_ok') is False] + "
                "[('violation', v) for m in R for v in m.get('violations') or []] + "
                "[(m['kind'], m.get('error')) for m in R if m['kind'] in "
                "('garbage', 'timeout', 'connection_error', 'internal_error')] + "
                "[('end', m['reason']) for m in R if m['kind'] == 'session_end' "
                "and m['reason'] != 'done'] + "
                "[('stop', 'timed out') for m in R if m['kind'] == 'stop' and m['timed_out']]"),
            "[]");
    }

    // What the program code prints (trailing line end removed), run with
    // args as sys.argv[1:].
    std::string python(const std::string &code, const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {CPE_PYTHON_ARGV, "-c", code};
        argv.insert(argv.end(), args.begin(), args.end());
        run_command(argv, path("/python.out"));
        std::string text = read("/python.out");
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    // What the Python expression expr over m gives for the CPE's answer to
    // the run's n-th scripted RPC (1-based, counted over all sessions).
    std::string answer(int n, const std::string &expr) const
    {
        return acs_eval("next((" + expr +
                        " for m in R if m.get('dir') == 'cpe->acs' and "
                        "m.get('id') == 'acs-" +
                        std::to_string(n) + "'), '<no answer>')");
    }
    // One line per parameter p of that answer: the Python text expression item.
    std::vector<std::string> answer_params(int n, const std::string &item) const
    {
        return lines_of(answer(n, "'\\n'.join(" + item + " for p in m.get('params') or [])"));
    }
    std::vector<std::string> values_of(int n) const
    {
        return answer_params(n, "p['name'] + '=' + p['value']");
    }
    // "code" of a Fault answer, then "name=code" per SetParameterValuesFault.
    std::vector<std::string> fault_of(int n) const
    {
        return lines_of(
            answer(n, "'\\n'.join([m['fault']['code']] + [f['name'] + '=' + f['code'] "
                      "for f in m['fault']['params']]) if m.get('fault') else m['method']"));
    }
    // The same expression over the k-th Inform of the run (1-based).
    std::string inform(int k, const std::string &expr) const
    {
        return acs_eval("[" + expr +
                        " for m in R if m.get('dir') == 'cpe->acs' and "
                        "m.get('method') == 'Inform'][" +
                        std::to_string(k - 1) + "]");
    }
    // What expr over m gives for the first Inform that carries the command
    // key key (found by what it carries: another event may have brought an
    // Inform of its own before it).
    std::string inform_keyed(const std::string &key, const std::string &expr) const
    {
        return acs_eval("next((" + expr + " for m in R if m.get('method') == 'Inform' and '" + key +
                        "' in m.get('command_keys', [])), '<no Inform>')");
    }

    // "name=value" of every value-tree parameter below prefix, as the
    // device stand-in serves it now.
    std::vector<std::string> device_values(const std::string &prefix) const
    {
        return lines_of(python(DEVICE_VALUES_PY, {root_, prefix}));
    }
    // name -> value of every value-tree parameter, as device_values.
    std::map<std::string, std::string> device_map() const
    {
        std::map<std::string, std::string> out;
        for (const std::string &l : device_values("InternetGatewayDevice."))
            out[l.substr(0, l.find('='))] = l.substr(l.find('=') + 1);
        return out;
    }
};

TEST_F(E2eRpc, BootstrapSessionAnnouncesTheGatewayAndEndsOnTheEmptyAnswer)
{
    run_script("rpc_bootstrap.acs", 1);
    std::string events = inform(1, "m['events']");
    EXPECT_NE(events.find("'0 BOOTSTRAP'"), std::string::npos) << events;
    EXPECT_NE(events.find("'1 BOOT'"), std::string::npos) << events;
    EXPECT_EQ(inform(1, "[m['device'][k] for k in ('Manufacturer', 'OUI', 'ProductClass', "
                        "'SerialNumber')]"),
              "['KVT', '001A2B', 'VS7350K', 'KVT0012345678']");

    // The fixed entries, the management WAN's address and MAC, the PPP user
    // name, then what this edition reports with its boot.
    const std::string lan = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.";
    const std::string wan = "InternetGatewayDevice.WANDevice.1.";
    const std::vector<std::string> names = {
        "InternetGatewayDevice.DeviceSummary",
        "InternetGatewayDevice.DeviceInfo.SpecVersion",
        "InternetGatewayDevice.DeviceInfo.HardwareVersion",
        "InternetGatewayDevice.DeviceInfo.SoftwareVersion",
        "InternetGatewayDevice.DeviceInfo.ProvisioningCode",
        std::string(MS) + "ConnectionRequestURL",
        std::string(MS) + "ParameterKey",
        wan + "WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress",
        wan + "WANConnectionDevice.1.WANIPConnection.1.MACAddress",
        wan + "WANConnectionDevice.2.WANPPPConnection.1.Username",
        wan + "WANCommonInterfaceConfig.WANAccessType",
        lan + "1.MACAddress",
        lan + "2.MACAddress",
        lan + "3.MACAddress",
        lan + "4.MACAddress"};
    std::vector<std::string> listed =
        lines_of(inform(1, "'\\n'.join(p['name'] + '=' + p['value'] for p in m['params'])"));
    ASSERT_EQ(listed.size(), names.size()) << inform(1, "m['params']");
    std::map<std::string, std::string> device = device_map();
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(listed[i], names[i] + "=" + device[names[i]]);
    EXPECT_EQ(device[std::string(MS) + "ConnectionRequestURL"],
              "http://127.0.0.1:" + std::to_string(cr_port_) + "/tr069");
    EXPECT_EQ(inform(1, "sorted(set(p['type'] for p in m['params']))"), "['string']");

    // InformResponse, the CPE's empty POST, the one request, the empty 204;
    // every message after the first answer brought the session cookie back.
    EXPECT_EQ(
        acs_eval("[m.get('method') or m['http'].split()[0] for m in R "
                 "if m['kind'] == 'message' and m['session'] == 1]"),
        "['Inform', 'InformResponse', 'POST', 'GetRPCMethods', 'GetRPCMethodsResponse', '204']");
    EXPECT_EQ(acs_eval("[m.get('cookie_ok') for m in R if m.get('dir') == 'cpe->acs']"),
              "[None, True, True]");
    EXPECT_EQ(answer(1, "m['methods']"),
              "['GetRPCMethods', 'SetParameterValues', 'GetParameterValues', 'GetParameterNames', "
              "'GetParameterAttributes', 'SetParameterAttributes', 'AddObject', 'DeleteObject', "
              "'Reboot', 'Download', 'Upload', 'FactoryReset', 'ScheduleInform']");
    EXPECT_TRUE(agent_running());
}

TEST_F(E2eRpc, GetParameterValuesReadsWhatTheGatewayHolds)
{
    // A value only the device stand-in holds: read at request time.
    write(std::string("/sim/dev/") + HOSTS + "Host.2.HostName", "tablet-e2e\n", 0600);
    write("/sim/dev/InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.KeyPassphrase",
          WIFI_SECRET, 0600);
    write("/sim/userinfo/Password", REG_SECRET, 0600);
    write("/sim/dev/" + WPS_PIN, "12345670\n", 0600);
    run_script("rpc_values.acs", 1);

    // A partial path gives every parameter below it and nothing else; the
    // full names of the same request follow.
    std::vector<std::string> expected = device_values(HOSTS);
    ASSERT_EQ(expected.size(), 15u); // the count, then 7 parameters of each of 2 hosts
    EXPECT_NE(std::find(expected.begin(), expected.end(),
                        std::string(HOSTS) + "Host.2.HostName=tablet-e2e"),
              expected.end());
    std::map<std::string, std::string> device = device_map();
    for (const char *full : {"InternetGatewayDevice.DeviceInfo.SoftwareVersion",
                             "InternetGatewayDevice.Time.NTPServer1"})
        expected.push_back(std::string(full) + "=" + device[full]);
    EXPECT_EQ(sorted(values_of(1)), sorted(expected));
    std::vector<std::string> types = sorted(answer_params(1, "p['name'] + ' ' + p['type']"));
    for (const char *t : {"HostNumberOfEntries unsignedInt", "Host.1.LeaseTimeRemaining int",
                          "Host.1.Active boolean", "Host.2.HostName string"})
        EXPECT_TRUE(std::binary_search(types.begin(), types.end(), HOSTS + std::string(t))) << t;

    // Write-only parameters are read through their getters: strings answer
    // empty, and their secrets reach no output; a number answers its value.
    EXPECT_EQ(values_of(2),
              (std::vector<std::string>{
                  std::string(MS) + "Password=",
                  "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.KeyPassphrase=",
                  "InternetGatewayDevice.X_RVMB_UserInfo.Password=", WPS_PIN + "=********"}));
    // The ACS's log masks the number and keeps its digest.
    EXPECT_EQ(answer(2, "[(p['type'], p.get('value_sha256') == "
                        "__import__('hashlib').sha256(b'12345670').hexdigest()) "
                        "for p in m['params'] if p['name'] == '" + WPS_PIN + "']"),
              "[('unsignedInt', True)]");
    EXPECT_NE(journal().find("dev_ManagementServer_Password get " + std::string(MS) + "Password"),
              std::string::npos);
    for (const char *secret : {ACS_SECRET, WIFI_SECRET, REG_SECRET}) {
        EXPECT_EQ(read("/acs.jsonl").find(secret), std::string::npos) << secret;
        EXPECT_EQ(read("/acs.out").find(secret), std::string::npos) << secret;
    }

    // An unknown name fails the whole request, whatever came before it.
    for (int n : {3, 4, 5}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(fault_of(n), std::vector<std::string>{"9005"});
        EXPECT_EQ(values_of(n), std::vector<std::string>{});
    }
}

TEST_F(E2eRpc, GetParameterValuesShowsWhatTheValueTreeHoldsForAWanConnection)
{
    // The WAN synchronisation writes WAN connections' values into the value
    // tree; the device reports them ahead of its factory values.
    const std::string ppp = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2."
                            "WANPPPConnection.1.";
    const std::string lan = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.";
    replace_in("/kvconf/cpe_mib.xml", "<param name=\"Username\">subscriber<",
               "<param name=\"Username\">synced-user<");
    replace_in("/kvconf/cpe_mib.xml", "<param name=\"X_KV_LanInterface\">" + lan + "1<",
               "<param name=\"X_KV_LanInterface\">" + lan + "1," + lan + "3<");
    write("/wan_values.acs", "GetParameterValues " + ppp + "Username " + ppp +
                                 "X_KV_LanInterface " + ppp + "Name\n");
    run_script("/wan_values.acs", 1);
    EXPECT_EQ(values_of(1), (std::vector<std::string>{ppp + "Username=synced-user",
                                                      ppp + "X_KV_LanInterface=" + lan + "1," +
                                                          lan + "3",
                                                      ppp + "Name=2_INTERNET_R_VID_41"}));
}

TEST_F(E2eRpc, GetParameterNamesListsOneLevelOrTheWholeSubtree)
{
    run_script("rpc_names.acs", 1);
    const std::string lan = "InternetGatewayDevice.LANDevice.1.";
    EXPECT_EQ(answer_params(1, "p['name'] + ' ' + p['writable']"),
              (std::vector<std::string>{lan + "LANEthernetInterfaceNumberOfEntries 0",
                                        lan + "LANWLANConfigurationNumberOfEntries 0",
                                        lan + "X_KV_MulticastVlanEnable 1",
                                        lan + "LANHostConfigManagement. 0",
                                        lan + "LANEthernetInterfaceConfig. 1", lan + "Hosts. 0",
                                        lan + "WLANConfiguration. 1"}));

    // NextLevel false: the object itself first, then its objects (never a
    // table's template "0") and exactly the parameters that GetParameterValues
    // reads for the same path.
    std::vector<std::string> subtree = answer_params(2, "p['name']");
    ASSERT_FALSE(subtree.empty());
    EXPECT_EQ(subtree[0], HOSTS);
    std::vector<std::string> objects, params;
    for (const std::string &n : subtree)
        (n.back() == '.' ? objects : params).push_back(n);
    EXPECT_EQ(sorted(objects),
              sorted({HOSTS, std::string(HOSTS) + "Host.", std::string(HOSTS) + "Host.1.",
                      std::string(HOSTS) + "Host.2."}));
    EXPECT_EQ(sorted(params), sorted(answer_params(3, "p['name']")));
    EXPECT_EQ(params.size(), 15u);

    // A full name with NextLevel false: that one parameter and its flag (a
    // write-only parameter counts as writable).
    const struct {
        int rpc;
        std::string entry;
    } singles[] = {
        {4, "InternetGatewayDevice.Time.Enable 1"},
        {5, "InternetGatewayDevice.DeviceInfo.SerialNumber 0"},
        {6, std::string(MS) + "Password 1"},
    };
    for (const auto &c : singles)
        EXPECT_EQ(answer_params(c.rpc, "p['name'] + ' ' + p['writable']"),
                  std::vector<std::string>{c.entry});
    EXPECT_EQ(fault_of(7), std::vector<std::string>{"9003"}); // full name, NextLevel true
    EXPECT_EQ(fault_of(8), std::vector<std::string>{"9005"}); // unknown object
}

TEST_F(E2eRpc, SetValuesHoldInThisAndTheScheduledSession)
{
    run_script_until("rpc_set_and_schedule.acs", "M ScheduleInform");
    EXPECT_EQ(answer(1, "[m['method'], m.get('status')]"), "['SetParameterValuesResponse', '0']");
    const std::vector<std::string> after = {"InternetGatewayDevice.Time.NTPServer2=ntp.e2e.example",
                                            std::string(MS) + "PeriodicInformInterval=4321",
                                            "InternetGatewayDevice.Time.Enable=0",
                                            std::string(MS) + "ParameterKey=e2e-key-1"};
    EXPECT_EQ(values_of(2), after);
    EXPECT_EQ(values_of(4), after); // the scheduled session
    for (const std::string &nv : after) {
        std::string name = nv.substr(0, nv.find('='));
        EXPECT_EQ(name + "=" + read("/sim/dev/" + name), nv); // the device stored it
    }

    EXPECT_EQ(answer(3, "m['method']"), "ScheduleInformResponse");
    EXPECT_EQ(inform_keyed("e2e-sched-1", "sorted(zip(m['events'], m['command_keys']))"),
              "[('3 SCHEDULED', ''), ('M ScheduleInform', 'e2e-sched-1')]");
    EXPECT_EQ(inform_keyed("e2e-sched-1",
                           "[p['value'] for p in m['params'] if p['name'].endswith('.ParameterKey')]"),
              "['e2e-key-1']");
    // The Inform waited for the delay.
    EXPECT_EQ(inform_keyed("e2e-sched-1",
                           "m['t'] - next(a['t'] for a in R if a.get('id') == 'acs-3') >= 0.9"),
              "True");
}

TEST_F(E2eRpc, SetWithOneBadEntryFaultsPerParameterAndAppliesNothing)
{
    const struct {
        std::string entry; // NAME=TYPE:VALUE as the script writes it
        std::string code;
    } bad[] = {
        {"InternetGatewayDevice.DeviceInfo.SerialNumber=string:X", "9008"},
        {"InternetGatewayDevice.DeviceInfo.SerialNumber=unsignedInt:7", "9008"}, // type not its own
        {std::string(MS) + "PeriodicInformInterval=string:12a", "9007"},
        {std::string(MS) + "PeriodicInformInterval=unsignedInt:", "9007"},
        {"InternetGatewayDevice.Time.Enable=boolean:TRUE", "9007"},
        {"InternetGatewayDevice.NoSuchObject.Param=string:1", "9005"},
        {"InternetGatewayDevice.Time.=string:1", "9005"},
    };
    // Each bad entry follows a sound one; the last request holds three bad
    // entries around a sound one.
    std::string script;
    int n = 0;
    for (const auto &c : bad) {
        std::string i = std::to_string(++n);
        script += "SetParameterValues --key=bad-key-" + i +
                  " InternetGatewayDevice.Time.NTPServer2=string:applied-" + i + " " + c.entry +
                  "\n";
    }
    script += "SetParameterValues --key=bad-key-all " + bad[0].entry +
              " InternetGatewayDevice.Time.NTPServer2=string:applied-all " + bad[4].entry + " " +
              bad[5].entry + "\n";
    script += "GetParameterValues InternetGatewayDevice.Time.NTPServer2 " + std::string(MS) +
              "ParameterKey\n";
    write("/rpc_set_faults.acs", script);
    run_script("/rpc_set_faults.acs", 1);

    auto name = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    n = 0;
    for (const auto &c : bad) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(fault_of(++n), (std::vector<std::string>{"9003", name(c.entry) + "=" + c.code}));
    }
    EXPECT_EQ(fault_of(++n), (std::vector<std::string>{"9003", name(bad[0].entry) + "=9008",
                                                       name(bad[4].entry) + "=9007",
                                                       name(bad[5].entry) + "=9005"}));
    // Both stay as the sample holds them: empty.
    EXPECT_EQ(values_of(++n), (std::vector<std::string>{"InternetGatewayDevice.Time.NTPServer2=",
                                                        std::string(MS) + "ParameterKey="}));
    EXPECT_EQ(journal().find("applied-"), std::string::npos); // no setter saw a value
    EXPECT_EQ(journal().find("bad-key"), std::string::npos);  // nor the ParameterKey
}

// Binary values carry an XML Schema type, so the schema check accepts them.
TEST_F(E2eRpc, Base64ValueMeetsTheSchema)
{
    run_script("rpc_base64_value.acs", 1);
    EXPECT_EQ(values_of(1),
              std::vector<std::string>{"InternetGatewayDevice.LANDevice.1.LANHostConfigManagement."
                                       "DHCPOption.1.Value=VlM3MzUwSw=="});
}

namespace {

const char LAN_HOST_CFG[] = "InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.";
const char PM_DESCRIPTION[] = "PortMapping.1.PortMappingDescription";
const char WAN_IP[] = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.";
const char WAN_PPP[] = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.";

// One value of the table: the parameter, the text between <Value> and
// </Value> as the ACS sends it, the value it stands for (for a refused one:
// the value that stays) and its xsi:type.
struct ValueCase {
    std::string name;
    std::string raw;
    std::string value;
    std::string type = "string"; // with a prefix of its own, or one of xsd
    std::string xmlns = "";      // namespace declarations on the Value element
};

std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
        out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// A SetParameterValues envelope as an indenting ACS writes it.
std::string spv_envelope(const std::vector<ValueCase> &rows, const std::string &key)
{
    std::string items;
    for (const ValueCase &r : rows)
        items += "\n        <ParameterValueStruct>\n          <Name>" + r.name +
                 "</Name>\n          <Value" + r.xmlns + " xsi:type=\"" +
                 (r.type.find(':') == std::string::npos ? "xsd:" : "") + r.type + "\">" + r.raw +
                 "</Value>\n        </ParameterValueStruct>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">\n"
           "  <soapenv:Header>\n    <cwmp:ID soapenv:mustUnderstand=\"1\">@ID@</cwmp:ID>\n"
           "  </soapenv:Header>\n  <soapenv:Body>\n    <cwmp:SetParameterValues>\n"
           "      <ParameterList soapenc:arrayType=\"cwmp:ParameterValueStruct[" +
           std::to_string(rows.size()) + "]\">" + items +
           "\n      </ParameterList>\n      <ParameterKey>" + key +
           "</ParameterKey>\n    </cwmp:SetParameterValues>\n  </soapenv:Body>\n"
           "</soapenv:Envelope>\n";
}

// Prints "name=hex of value" for each parameter sys.argv[2:] of the value
// tree file sys.argv[1], read so that a bare carriage return stays one.
const char FILE_VALUES_PY[] = VALUE_TREE_WALK_PY R"PY(
text = open(sys.argv[1], 'rb').read().decode('gb2312').replace('\r', '&#13;')
top = ET.fromstring(text[text.index('?>') + 2:])
values = dict(walk(top, top.get('name') + '.'))
for name in sys.argv[2:]:
    print(name + '=' + values.get(name, '<none>').encode().hex())
)PY";

} // namespace

// Values travel exactly: through SetParameterValues, GetParameterValues,
// the device, a restart and, where the device library keeps them there,
// the saved value tree; a value the check refuses is answered 9003 with
// 9007 for its parameter, never Status 0.
TEST_F(E2eRpc, ValuesTravelExactlyOrAreRefused)
{
    const std::string ntp = "InternetGatewayDevice.Time.", lan = LAN_HOST_CFG;
    std::string long_text;
    for (int i = 0; long_text.size() < 512; i++)
        long_text += std::to_string(i % 10);
    const std::vector<ValueCase> taken = {
        {ntp + "NTPServer1", "code ", "code "},
        {ntp + "NTPServer2", " lead", " lead"},
        {"InternetGatewayDevice.UDPEchoConfig.Interface", "   ", "   "},
        {"InternetGatewayDevice.Layer3Forwarding.DefaultConnectionService", "a\tb\t", "a\tb\t"},
        {lan + "MinAddress", "\none\ntwo", "\none\ntwo"},
        {lan + "MaxAddress", "cr&#13;", "cr\r"},
        {lan + "DNSServers", "&amp; &lt; &gt; &quot;", "& < > \""},
        {lan + "IPRouters", "<![CDATA[<b>&amp; x </b>]]>", "<b>&amp; x </b>"},
        {lan + "SubnetMask", "com<!-- note -->ment", "comment"},
        {WAN_IP + std::string(PM_DESCRIPTION), long_text.substr(0, 511), long_text.substr(0, 511)},
    };
    const std::vector<ValueCase> refused = {
        {"InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.SSID", "h\xc3\xa9llo", "VS7350K-2"},
        {lan + "DHCPOption.1.Value", "\xc3\xa9", "VlM3MzUwSw==", "base64"},
        {WAN_PPP + std::string(PM_DESCRIPTION), long_text, "web"},
    };
    // A sound value under a ParameterKey that the value tree could not keep.
    const std::vector<ValueCase> bad_key = {{refused[0].name, "never", ""}};
    const std::string key_name = std::string(MS) + "ParameterKey";
    std::vector<std::string> names, expected;
    for (const auto *rows : {&taken, &refused})
        for (const ValueCase &r : *rows) {
            names.push_back(r.name);
            expected.push_back(r.name + "=" + hex(r.value));
        }
    std::string gpv = "GetParameterValues";
    for (const std::string &n : names)
        gpv += " " + n;
    gpv += " " + key_name + "\n";
    write("/values/taken.xml", spv_envelope(taken, "key 1 "));
    write("/values/refused.xml", spv_envelope(refused, "key 2"));
    write("/values/bad_key.xml", spv_envelope(bad_key, "k\xc3\xa9y"));
    write("/values/first.acs", "raw taken.xml\nraw refused.xml\nraw bad_key.xml\n" + gpv);
    // After the restart: read again, then set a value that the device
    // library keeps in the value tree, so that the stop saves the value tree
    // read back from the file.
    const std::string after = WAN_IP + std::string("PortMapping.1.InternalClient");
    write("/values/second.acs",
          gpv + "SetParameterValues --key=key-3 " + after + "=string:after-restart\n");

    // The values of the n-th answer, the ParameterKey (the last) left out.
    auto gpv_answer = [&](int n) {
        std::vector<std::string> got =
            answer_params(n, "p['name'] + '=' + p['value'].encode().hex()");
        return std::vector<std::string>(got.begin(), got.end() - (got.empty() ? 0 : 1));
    };
    auto key_answer = [&](int n) {
        return answer(n, "[p['value'] for p in m['params'] if p['name'].endswith('.ParameterKey')]");
    };
    auto file_values = [&] {
        std::vector<std::string> args = {path(startup_test::MIB)};
        args.insert(args.end(), names.begin(), names.end());
        return lines_of(python(FILE_VALUES_PY, args));
    };

    // The agent keeps no copy of what the device took: the saved value tree
    // changes only where the device library keeps the value (the WAN
    // connection's).
    std::vector<std::string> saved = file_values();
    for (size_t i = 0; i < names.size(); i++)
        if (names[i].rfind("InternetGatewayDevice.WANDevice.", 0) == 0)
            saved[i] = expected[i];

    run_script("/values/first.acs", 1);
    EXPECT_EQ(answer(1, "[m['method'], m.get('status')]"), "['SetParameterValuesResponse', '0']");
    EXPECT_EQ(fault_of(2), (std::vector<std::string>{"9003", refused[0].name + "=9007",
                                                     refused[1].name + "=9007",
                                                     refused[2].name + "=9007"}));
    EXPECT_EQ(fault_of(3), std::vector<std::string>{"9003"});
    EXPECT_EQ(gpv_answer(4), expected);
    EXPECT_EQ(key_answer(4), "['key 1 ']");
    for (const ValueCase &r : taken)
        EXPECT_EQ(hex(read("/sim/dev/" + r.name)), hex(r.value)) << r.name; // the device's copy
    ASSERT_EQ(stop_agent(), 0); // the stop saves the value tree
    EXPECT_EQ(file_values(), saved);

    waitpid(acs_, nullptr, 0);
    acs_ = -1;
    unlink(path("/acs.jsonl").c_str());
    run_script("/values/second.acs", 1);
    EXPECT_EQ(gpv_answer(1), expected);
    EXPECT_EQ(key_answer(1), "['key 1 ']");
    EXPECT_EQ(answer(2, "[m['method'], m.get('status')]"), "['SetParameterValuesResponse', '0']");
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(file_values(), saved);
    EXPECT_NE(read(startup_test::MIB).find(">after-restart<"), std::string::npos)
        << "the file was saved again after the restart";
}

// The agent keeps no copy of what a setter took: the saved value tree gains
// a value only where the device library keeps it there, as it does for the
// settings that the agent reads back from the value tree.
TEST_F(E2eRpc, SetValuesReachTheValueTreeOnlyWhereTheDeviceKeepsThem)
{
    const std::string igd = "InternetGatewayDevice.";
    const struct {
        std::string name, typed, saved;
    } cases[] = {
        {std::string(MS) + "PeriodicInformInterval", "unsignedInt:3600", "3600"},
        {igd + "X_KVT_AGENT.X_KVT_COM_retry_times", "unsignedInt:4", "4"},
        {igd + "X_KVT_AlarmDefine.AlarmCode.TXPowerHighAlarm", "unsignedInt:77", "77"},
        {igd + "LANDevice.1.LANEthernetInterfaceConfig.2.X_KV_MulticastVlan", "string:300", "300"},
        {igd + "Time.NTPServer2", "string:ntp-device", ""}, // the device keeps it itself
    };
    std::string script = "SetParameterValues --key=k-tree";
    std::vector<std::string> args = {path(startup_test::MIB)}, want;
    for (const auto &c : cases) {
        script += " " + c.name + "=" + c.typed;
        args.push_back(c.name);
        want.push_back(c.name + "=" + hex(c.saved));
    }
    write("/tree.acs", script + "\n");
    run_script("/tree.acs", 1);
    EXPECT_EQ(answer(1, "[m['method'], m.get('status')]"), "['SetParameterValuesResponse', '0']");
    ASSERT_EQ(stop_agent(), 0); // the stop saves the value tree
    EXPECT_EQ(lines_of(python(FILE_VALUES_PY, args)), want);
    EXPECT_EQ(read("/sim/dev/" + igd + "Time.NTPServer2"), "ntp-device");
}

// A binary value read with the type the agent gives it is written back
// with that type, or under any prefix bound to the XML Schema namespace, or
// as base64 of the SOAP encoding; a prefix bound to another namespace, or
// to none, names no binary type (9006).
TEST_F(E2eRpc, Base64IsWrittenBackUnderAnyPrefixBoundToItsNamespace)
{
    const std::string name = std::string(LAN_HOST_CFG) + "DHCPOption.1.Value";
    const std::string xsd = "=\"http://www.w3.org/2001/XMLSchema\"";
    const std::string enc = "=\"http://schemas.xmlsoap.org/soap/encoding/\"";
    const struct {
        std::string type, xmlns;
        bool taken;
    } cases[] = {
        {"xsd:base64Binary", "", true}, // as GetParameterValues types it
        {"b:base64Binary", " xmlns:b" + xsd, true},
        {"b:base64", " xmlns:b" + xsd, true},
        {"soapenc:base64", "", true}, // bound by the envelope
        {"SOAP-ENC:base64", " xmlns:SOAP-ENC" + enc, true},
        {"soapenc:base64Binary", "", false},
        {"x:base64", " xmlns:x=\"urn:example:other\"", false},
        {"SOAP-ENC:base64Binary", "", false}, // bound nowhere
    };
    std::string script = "GetParameterValues " + name + "\n";
    int n = 0;
    for (const auto &c : cases) {
        std::string value = "QUJD" + std::to_string(++n) + "w==";
        std::string file = "/b64/" + std::to_string(n) + ".xml";
        write(file, spv_envelope({{name, value, value, c.type, c.xmlns}}, "k"));
        script += "raw " + file.substr(5) + "\n";
    }
    write("/b64/run.acs", script + "GetParameterValues " + name + "\n");
    run_script("/b64/run.acs", 1);

    EXPECT_EQ(answer(1, "[p['type'] for p in m['params']]"), "['base64Binary']");
    n = 1;
    std::string last_taken;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type + c.xmlns);
        std::string value = "QUJD" + std::to_string(n) + "w==";
        bool written = journal().find("set " + name + " " + value + " ") != std::string::npos;
        EXPECT_EQ(written, c.taken);
        const std::vector<std::string> refused = {"9003", name + "=9006"};
        const std::vector<std::string> response = {"SetParameterValuesResponse"};
        EXPECT_EQ(fault_of(++n), c.taken ? response : refused);
        if (c.taken)
            last_taken = value;
    }
    EXPECT_EQ(values_of(n + 1), std::vector<std::string>{name + "=" + last_taken});
}

// The agent takes the device library anew for each ACS method: a library
// that an installer renames into place while one method runs answers from
// the next method of the same session on, never within the running one.
// The swap runs in a session scheduled a few seconds after the boot one, so
// that the start-up save (which holds the library for its check, 30 scaled
// seconds after the start) is over: while any other work holds the
// library, the loader hands out the mapping it has.
TEST_F(E2eRpc, ReplacedDeviceLibraryAnswersFromTheNextMethod)
{
    const std::string lib = "/kvrom/lib/libtr069dev.so", ntp = "InternetGatewayDevice.Time.NTPServer1";
    ASSERT_EQ(rename(path(lib).c_str(), path(lib + ".next").c_str()), 0);
    ASSERT_EQ(run_command({"cp", CPE_FIXTURE_DIR "/libfixture_sample_swap.so", path(lib)}), 0);
    const int scale = std::stoi(scale_), save_check_s = (30 + scale - 1) / scale;
    write("/swap.acs", "ScheduleInform " + std::to_string(save_check_s + startup_test::slow_ms(1000) / 1000) +
                           "\nsession 3 SCHEDULED\nGetParameterValues " + ntp + " " + ntp +
                           "\nGetParameterValues " + ntp + "\n");
    run_script("/swap.acs", 2);
    EXPECT_EQ(values_of(2), (std::vector<std::string>{ntp + "=old-library", ntp + "=old-library"}));
    EXPECT_EQ(values_of(3), std::vector<std::string>{ntp + "=" + device_map()[ntp]});
    EXPECT_EQ(count_of(journal(), "installed"), 1u);
    EXPECT_FALSE(exists(lib + ".next"));
}

// AddressSanitizer keeps freed memory resident on purpose, and
// ThreadSanitizer grows its shadow memory with every access: no memory bound
// holds under either.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFreedMemoryReturns = false;
#else
constexpr bool kFreedMemoryReturns = true;
#endif

// 2,000 copies of the whole tree in one GetParameterValues (a 78 KB request
// whose answer would be megabytes): answered 9004 as soon as its entries
// pass the buffer, with the agent's memory where it was and the session
// going on.
TEST_F(E2eRpc, ReplyPastTheTransportBufferIs9004WithoutGrowingTheAgent)
{
#ifdef __SANITIZE_THREAD__
    // Some thousand file-backed getter calls before the 9004 take longer
    // than the ACS waits under ThreadSanitizer on a loaded machine; the
    // plain and AddressSanitizer runs cover this path.
    GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    std::string whole_tree = "GetParameterValues";
    for (int i = 0; i < 2000; i++)
        whole_tree += " InternetGatewayDevice.";
    const std::string small = "GetParameterValues InternetGatewayDevice.DeviceInfo.\n";
    write("/big.acs", small + "ScheduleInform 1\nsession\n" + whole_tree + "\n" + small, 0600);
    start_acs({"--script", path("/big.acs"), "--sessions", "2", "--timeout",
               std::to_string(startup_test::slow_ms(90000) / 1000)});
    start_agent();
    auto logged = [&](const char *kind) {
        return read("/acs.jsonl").find(std::string("\"kind\": \"") + kind + "\"") !=
               std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return logged("session_end"); }, 40000)) << read("/acs.out");
    long before = vm_rss_kib(agent_);
    ASSERT_TRUE(wait_until([&] { return logged("stop"); }, 60000)) << read("/acs.out");
    // The heap goes back at the agent's end of the session, just after the
    // ACS's.
    long after = 0;
    wait_until([&] { return (after = vm_rss_kib(agent_)) - before < 4 * QBUF_TEXT_SIZE / 1024; },
               kFreedMemoryReturns ? 3000 : 0);
    expect_sound_exchange();

    EXPECT_EQ(fault_of(3), std::vector<std::string>{"9004"});
    EXPECT_FALSE(values_of(4).empty());
    EXPECT_EQ(sorted(values_of(4)), sorted(values_of(1)));
    ASSERT_GT(before, 0);
    if (kFreedMemoryReturns) {
        EXPECT_LT(after - before, 4 * QBUF_TEXT_SIZE / 1024) << before << " KiB before";
    }
}

// Pending ScheduleInforms hold no thread each and are bounded: a burst of
// long delays leaves the agent's thread count where it was, every request
// is answered (the response, or 9004 past the bound), and a short delay
// queued before them still brings its Inform with its key.
TEST_F(E2eRpc, ManyPendingScheduleInformsHoldNoThreads)
{
    const int LONG_REQUESTS = 200;
    std::string burst = "ScheduleInform 2 e2e-short\n";
    for (int i = 1; i <= LONG_REQUESTS; i++)
        burst += "ScheduleInform 3600 e2e-long-" + std::to_string(i) + "\n";
    // The first session's delay opens the burst's session; the burst's
    // short delay opens the third.
    write("/burst.acs", "ScheduleInform 1 e2e-go\nsession\n" + burst + "session\n", 0600);
    start_acs({"--script", path("/burst.acs"), "--sessions", "3", "--timeout",
               std::to_string(startup_test::slow_ms(120000) / 1000)});
    start_agent();
    ASSERT_TRUE(wait_until([&] { return read("/acs.jsonl").find("\"kind\": \"session_end\"") !=
                                        std::string::npos; },
                           40000))
        << read("/acs.out");
    long before = thread_count(agent_);
    ASSERT_GT(before, 0);
    ASSERT_TRUE(wait_until(
        [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; },
        110000))
        << read("/acs.out") << read("/out");
    expect_sound_exchange();

    // acs-2 is the short delay, acs-3 on the long ones.
    EXPECT_EQ(answer(2, "m['method']"), "ScheduleInformResponse");
    EXPECT_EQ(acs_eval("sorted(set(m['fault']['code'] if m.get('fault') else m['method'] "
                       "for m in R if m.get('dir') == 'cpe->acs' and m.get('id') in "
                       "['acs-%d' % n for n in range(3, " +
                       std::to_string(3 + LONG_REQUESTS) + ")]))"),
              "['9004', 'ScheduleInformResponse']");
    EXPECT_EQ(acs_eval("len([m for m in R if m.get('dir') == 'cpe->acs' and "
                       "str(m.get('id')).startswith('acs-') and m.get('method') != 'Inform'])"),
              std::to_string(2 + LONG_REQUESTS));
    EXPECT_EQ(acs_eval("[sorted(zip(m['events'], m['command_keys'])) for m in R "
                       "if m.get('method') == 'Inform' and 'e2e-short' in m['command_keys']]"),
              "[[('3 SCHEDULED', ''), ('M ScheduleInform', 'e2e-short')]]");
    long after = 0;
    EXPECT_TRUE(wait_until([&] { return (after = thread_count(agent_)) <= before + 2; }, 10000))
        << after << " threads, " << before << " before the burst";
}
