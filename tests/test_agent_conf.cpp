// The agent configuration record filled from the value tree, the management
// status codes with the WAN check behind them, and the key file
// "/var/hgstatus" of the configuration library.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "agent_conf.h"
#include "comm.h"
#include "global_res.h"
#include "kv_cfg.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "remote_manage_status.h"
#include "test_sandbox.h"
#include "utils.h"

namespace {

// Checks three pieces of agent state against small inputs written into a sandbox. The
// configuration tests build an access tree and a value tree from XML strings, load both into
// process globals, call init_agent_conf and then look at the record through get_agent_conf and
// set_agent_conf. The status tests feed simulated WAN service lines to the check, run event
// handlers and read the two status codes back. The key file tests write with setcfgx and compare
// the whole file or single values read with getcfgx.
const std::string MS = "InternetGatewayDevice.ManagementServer.";
const std::string KA = "InternetGatewayDevice.X_KVT_AGENT.";

// An access tree of the record's two objects.
std::string access_tree_xml()
{
    auto params = [](std::initializer_list<const char *> names) {
        std::string out;
        for (const char *n : names)
            out += std::string("<param name=\"") + n + "\" type=\"s\" rw=\"2\" dev_func=\"none\"/>";
        return out;
    };
    return "<?xml version=\"1.0\"?>\n<TR069><obj name=\"InternetGatewayDevice\" rw=\"0\">"
           "<obj name=\"ManagementServer\" rw=\"0\">" +
           params({"URL", "Username", "Password", "PeriodicInformEnable", "PeriodicInformInterval",
                   "PeriodicInformTime", "ParameterKey", "ConnectionRequestUsername",
                   "ConnectionRequestPassword"}) +
           "</obj><obj name=\"X_KVT_AGENT\" rw=\"0\">" +
           params({"X_KVT_COM_connect_req_port", "X_KVT_COM_retry_times", "X_KVT_COM_command_key",
                   "X_KVT_COM_flag_reboot"}) +
           "</obj></obj><lib name=\"/kvrom/lib/none.so\"/></TR069>\n";
}

// The value goes in without XML escaping, so callers must pass text free of markup characters such
// as & and <.
std::string p(const char *name, const std::string &value)
{
    return std::string("<param name=\"") + name + "\">" + value + "</param>";
}

// The access tree and a value tree holding the record's
// parameters; X_KVT_COM_retry_times is left out.
class AgentConf : public Sandbox {
protected:
    // The access tree has to stand before a test calls load(), and param_conf_path has to name the
    // file before init_object_tree runs.
    void SetUp() override
    {
        Sandbox::SetUp();
        write("/kvconf/param.xml", access_tree_xml());
        strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);
        ASSERT_EQ(init_object_tree(), 0);
    }
    // The arguments are ready-made param elements, placed inside the two objects. Tr069Enable is
    // added on each call, so tests need not supply it.
    void load(const std::string &ms, const std::string &ka)
    {
        write("/kvconf/cpe_mib.xml",
              "<?xml version=\"1.0\"?>\n<obj name=\"InternetGatewayDevice\">"
              "<obj name=\"ManagementServer\">" + ms + "</obj>"
              "<obj name=\"X_KVT_AGENT\">" + p("Tr069Enable", "enable") + ka +
              "</obj></obj>\n", 0600);
        // The value tree is a process global and may still hold an earlier load, so it is emptied
        // before the new file is read.
        freeObjTree(&cpe_mib_root);
        ASSERT_EQ(load_current_cpe_xml_mib(), 0);
    }
    void load_sample()
    {
        load(p("URL", LONG_URL) + p("Username", "cpe-user") + p("Password", "acs-secret-1") +
                 p("PeriodicInformEnable", "true") + p("PeriodicInformInterval", "600") +
                 p("PeriodicInformTime", "2021-09-15T17:48:49Z") + p("ParameterKey", "pk-7") +
                 p("ConnectionRequestUsername", "acs-user") +
                 p("ConnectionRequestPassword", "conn-secret-2"),
             p("X_KVT_COM_connect_req_port", "7548") + p("X_KVT_COM_command_key", "ck-1") +
                 p("X_KVT_COM_flag_reboot", "1"));
    }
    // The prefix has 19 characters, and 19 + 281 gives 300, longer than the 255 characters the
    // record's URL keeps.
    const std::string LONG_URL = "http://acs.example/" + std::string(281, 'u'); // 300
};

TEST_F(AgentConf, InitFillsEveryFieldFromTheValueTree)
{
    load_sample();
    ASSERT_EQ(init_agent_conf(), 0);
    agent_conf c;
    // A non-zero fill makes a field that get_agent_conf leaves unwritten show up: an untouched
    // number would read 0x5a5a5a5a instead of the expected 0.
    memset(&c, 0x5a, sizeof c);
    ASSERT_EQ(get_agent_conf(&c), 0);

    EXPECT_EQ(std::string(c.URL), LONG_URL.substr(0, 255)); // cut, the next field intact
    EXPECT_STREQ(c.Username, "cpe-user");
    EXPECT_STREQ(c.Password, "acs-secret-1");
    EXPECT_EQ(c.PeriodicInformEnable, 0u); // "true" is no unsigned number
    EXPECT_EQ(c.PeriodicInformInterval, 600u);
    EXPECT_STREQ(c.PeriodicInformTime, "2021-09-15T17:48:49Z");
    EXPECT_STREQ(c.ParameterKey, "pk-7");
    EXPECT_EQ(c.connect_req_port, 7548u);
    EXPECT_STREQ(c.ConnectionRequestUsername, "acs-user");
    EXPECT_STREQ(c.ConnectionRequestPassword, "conn-secret-2");
    EXPECT_STREQ(c.command_key, "ck-1");
    EXPECT_EQ(c.flag_reboot, 1u);
    // Missing from the value tree: 0, and created there empty.
    EXPECT_EQ(c.retry_times, 0u);
    EXPECT_NE(paramNode_search((KA + "X_KVT_COM_retry_times").c_str()), nullptr);
}

TEST_F(AgentConf, PasswordsNeverReachTheLog)
{
    // Logging is opened up before the trees are loaded and the record is filled, so messages from
    // both steps land in the file searched below.
    def_level = LOG_DEBUG;
    log_out_mode = 1;
    strcpy_s(log_module, "all", sizeof log_module);
    load_sample();
    ASSERT_EQ(init_agent_conf(), 0);
    std::string log = read("/var/cpe.log");
    // This match proves the log was written; without it the two searches for passwords would also
    // pass on an empty file.
    EXPECT_NE(log.find("cpe-user"), std::string::npos) << "the record is logged";
    EXPECT_EQ(log.find("acs-secret-1"), std::string::npos);
    EXPECT_EQ(log.find("conn-secret-2"), std::string::npos);
}

TEST_F(AgentConf, RecordIsASnapshotReplacedOnlyWhole)
{
    load_sample();
    ASSERT_EQ(init_agent_conf(), 0);
    ASSERT_EQ(setParamValue_s((MS + "Username").c_str(), "later"), 0);
    agent_conf c;
    ASSERT_EQ(get_agent_conf(&c), 0);
    EXPECT_STREQ(c.Username, "cpe-user"); // later value-tree changes do not reach it

    agent_conf mine;
    // Clearing the whole struct also sets any padding bytes, which the memcmp below compares along
    // with the fields.
    memset(&mine, 0, sizeof mine);
    strcpy_s(mine.URL, "https://other.example/acs", sizeof mine.URL);
    mine.retry_times = 9;
    ASSERT_EQ(set_agent_conf(&mine), 0);
    ASSERT_EQ(get_agent_conf(&c), 0);
    EXPECT_EQ(memcmp(&c, &mine, sizeof c), 0);

    // Null is refused in both directions, and the read that follows shows the stored record still
    // has retry_times 9.
    EXPECT_EQ(get_agent_conf(nullptr), -1);
    EXPECT_EQ(set_agent_conf(nullptr), -1);
    ASSERT_EQ(get_agent_conf(&c), 0);
    EXPECT_EQ(c.retry_times, 9u);
}

// ---- Management status ----

class AgentConfStatus : public Sandbox {};

TEST_F(AgentConfStatus, WanCheckReadsTheFirstTr069Service)
{
    // Expected results: 1 when no usable service is found, 2 when the chosen one has no address, 3
    // when it has an address but no DNS server, 11 when it is complete. Modes 1 and 3 are passed
    // over, so in the fourth row the mode 2 line decides and its missing ip gives 2. The last row
    // would give 11 from its first line if the count of nine were accepted.
    const struct {
        const char *services; // sim/wan_services; nullptr: no file
        const char *result;   // sim/wan_services_result
        int check;
    } cases[] = {
        {nullptr, nullptr, 1},
        {"mode=0 ip=10.0.0.2 dns1=10.0.0.1\n", "3", 1}, // middleware failed
        {"mode=1 ip=10.0.0.2 dns1=10.0.0.1\nmode=3 ip=10.0.0.3 dns1=10.0.0.1\n", nullptr, 1},
        {"mode=1 ip=10.0.0.2 dns1=10.0.0.1\nmode=2 dns1=10.0.0.1\n", nullptr, 2},
        {"mode=16 ip=10.0.0.2\n", nullptr, 3},
        {"mode=17 ip=10.0.0.2 dns2=10.0.0.9\n", nullptr, 11}, // the second DNS server is enough
        {"mode=0 ip=10.0.0.2\nmode=0 ip=10.0.0.3 dns1=10.0.0.1\n", nullptr, 3}, // first one counts
        {"mode=0 ip=1.1.1.1 dns1=1.1.1.1\nmode=1\nmode=1\nmode=1\nmode=1\nmode=1\nmode=1\n"
         "mode=1\nmode=1\n", nullptr, 1}, // nine services: a count above 8
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.services ? c.services : "(none)");
        // Both files are removed first, so a row with nullptr really runs without them and a
        // failure result from one row can't reach the next.
        unlink(path("/sim/wan_services").c_str());
        unlink(path("/sim/wan_services_result").c_str());
        if (c.services)
            write("/sim/wan_services", c.services);
        if (c.result)
            write("/sim/wan_services_result", c.result);
        EXPECT_EQ(wanConnConfigCheck(), c.check);
    }
}

TEST_F(AgentConfStatus, HandlersSetTheirCodes)
{
    EXPECT_EQ(get_inform_status(), 0);
    EXPECT_EQ(get_connreq_status(), 0);

    // The WAN handlers map a complete channel (11) to their own code.
    const struct {
        // An incomplete channel passes the check's own result through, as 1 and 2 here, while a
        // complete one becomes 0 for the first handler and 7 for the second.
        const char *services;
        void (*handler)(void);
        int status;
    } wan[] = {
        {"mode=1 ip=10.0.0.2 dns1=10.0.0.1\n", noCpeIPEventHandle, 1},
        {"mode=0 ip=10.0.0.2 dns1=10.0.0.1\n", noCpeIPEventHandle, 0},
        {"mode=0 dns1=10.0.0.1\n", AcsURLDnsParseFailedEventHandle, 2},
        {"mode=0 ip=10.0.0.2 dns1=10.0.0.1\n", AcsURLDnsParseFailedEventHandle, 7},
    };
    for (const auto &c : wan) {
        SCOPED_TRACE(c.services);
        write("/sim/wan_services", c.services);
        c.handler();
        EXPECT_EQ(get_inform_status(), c.status);
    }

    // Row order matters because the codes persist between calls. The first four rows expect
    // connreq still at 0, and the last two change only connreq, so inform stays at the 10 left by
    // informSucceedEventHandle.
    const struct {
        void (*handler)(void);
        int inform, connreq;
    } fixed[] = {
        {noAcsURLEventHandle, 4, 0},          {commFailedEventHandle, 8, 0},
        {informFailedEventHandle, 9, 0},      {informSucceedEventHandle, 10, 0},
        {ReverseConnFailedEventHandle, 10, 1}, {ReverseConnSucceedEventHandle, 10, 2},
    };
    for (const auto &c : fixed) {
        c.handler();
        EXPECT_EQ(get_inform_status(), c.inform);
        EXPECT_EQ(get_connreq_status(), c.connreq);
    }
}

TEST_F(AgentConfStatus, FarAcsIpCopiesTheResolvedAddress)
{
    // The old text shows that an empty address is copied too, rather than leaving the buffer as it
    // was. getFarAcsIp takes no size, so the caller's buffer must have ACS_IP_TEXT_SIZE bytes.
    char buf[ACS_IP_TEXT_SIZE] = "stale";
    acs_ip[0] = '\0';
    getFarAcsIp(buf);
    EXPECT_STREQ(buf, ""); // never resolved
    // Fifteen characters is the longest dotted IPv4 text, so this also tries the largest copy.
    strcpy_s(acs_ip, "192.168.100.200", sizeof acs_ip);
    getFarAcsIp(buf);
    EXPECT_STREQ(buf, "192.168.100.200");
    getFarAcsIp(nullptr); // logged, nothing copied
}

// ---- The key file ----

TEST_F(AgentConfStatus, KeyFileKeepsOneLinePerKey)
{
    const char *F = "/var/hgstatus";
    write(F, "wanstatus=1\ninformstatus=0"); // another program's key, no final line end
    ASSERT_EQ(setcfgx(F, "informstatus", "9"), 0);
    ASSERT_EQ(setcfgx(F, "handlestatus", "0"), 0);
    // Keys must match from the start of the line: a plain text search for "status=" would hit
    // wanstatus first and overwrite its value.
    ASSERT_EQ(setcfgx(F, "status", "5"), 0); // a key that ends another key
    // The new value is one character longer than the 9 it replaces, so the lines after it have to
    // move without being damaged.
    ASSERT_EQ(setcfgx(F, "informstatus", "10"), 0);
    ASSERT_EQ(setcfgx(F, "connectionrequeststatus", "2"), 0);
    // A replaced key keeps its place and new keys go to the end. The unfinished last line gained
    // its line end before handlestatus was added.
    EXPECT_EQ(read(F), "wanstatus=1\ninformstatus=10\nhandlestatus=0\nstatus=5\n"
                       "connectionrequeststatus=2\n");

    char v[5];
    EXPECT_EQ(getcfgx(F, "informstatus", v, sizeof v), 0);
    EXPECT_STREQ(v, "10");
    // A size of 2 leaves room for one character and the terminator, so "10" comes back as "1" and
    // the call still returns 0.
    EXPECT_EQ(getcfgx(F, "informstatus", v, 2), 0);
    EXPECT_STREQ(v, "1"); // cut to the buffer
    EXPECT_EQ(getcfgx(F, "wanstatus", v, sizeof v), 0);
    EXPECT_STREQ(v, "1");
    // A missing key also empties the buffer, so the "1" from the previous read can't be taken for
    // its value.
    EXPECT_EQ(getcfgx(F, "nosuchkey", v, sizeof v), -1);
    EXPECT_STREQ(v, "");
    EXPECT_EQ(getcfgx("/var/nofile", "informstatus", v, sizeof v), -1);
}

TEST_F(AgentConfStatus, KeyFileRefusesTextsThatWouldAddLines)
{
    const char *F = "/var/hgstatus";
    ASSERT_EQ(setcfgx(F, "informstatus", "0"), 0);
    EXPECT_EQ(setcfgx(F, "informstatus", "1\nhandlestatus=7"), -1);
    // Stored as "a=b=1", this line could be read back as key a with value "b=1".
    EXPECT_EQ(setcfgx(F, "a=b", "1"), -1);
    EXPECT_EQ(setcfgx(F, "", "1"), -1);
    EXPECT_EQ(setcfgx(F, nullptr, "1"), -1);
    // The refusals above must leave the file byte for byte as the first call wrote it.
    EXPECT_EQ(read(F), "informstatus=0\n");
    // A valid key and value still fail when the directory doesn't exist.
    EXPECT_EQ(setcfgx("/nodir/hgstatus", "informstatus", "0"), -1);
}

} // namespace
