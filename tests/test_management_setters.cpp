// The sample device library's ManagementServer and X_KVT_AGENT setters
// inside the agent's process (value tree, configuration record, periodic-
// inform timer, the URL's bootstrap answer) and outside it, and the
// sandbox's ACS options, down to an agent started on such a root.
#include <dlfcn.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "agent_conf.h"
#include "call_dev_func.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_save.h"
#include "mib_xml_parse_to_objtree.h"
#include "startup_agent.h"
#include "test_child.h"
#include "utils.h"

namespace {

const std::string MS = "InternetGatewayDevice.ManagementServer.";
const std::string CR_PORT = "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_connect_req_port";

// A root that its tests lay out with the sandbox command, and the values
// the device library keeps in it.
class MgmtSetterRoot : public Sandbox {
protected:
    std::string sim_dev(const std::string &param) { return read("/sim/dev/" + param); }
};

// The sample root's value tree, access tree and configuration record loaded
// in this process, as the agent has them when an ACS method runs.
class MgmtSetter : public MgmtSetterRoot {
protected:
    void SetUp() override
    {
        MgmtSetterRoot::SetUp();
        ASSERT_EQ(lay_out_sample_gateway(), 0) << read("/sandbox.out");
        def_level = LOG_DEBUG;
        log_out_mode = 1;
        freeObjTree(&cpe_mib_root);
        ASSERT_EQ(load_current_cpe_xml_mib(), 0);
        strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);
        ASSERT_EQ(init_object_tree(), 0) << read("/var/cpe.log");
        ASSERT_EQ(init_agent_conf(), 0);
    }
    void TearDown() override
    {
        free_trf_tree(&param_root_obj);
        freeObjTree(&cpe_mib_root);
        log_out_mode = 0;
        MgmtSetterRoot::TearDown();
    }
    // Calls the parameter's setter through the device-call path with the
    // value text converted by the parameter's type.
    int set(const std::string &param, const std::string &text)
    {
        TrfParam *p = static_cast<TrfParam *>(param_search(param.c_str()));
        EXPECT_NE(p, nullptr) << param;
        if (!p)
            return -100;
        unsigned u = (unsigned)strtoul(text.c_str(), nullptr, 10);
        int i = (int)strtol(text.c_str(), nullptr, 10);
        void *value = p->type == 'u' ? (void *)&u : p->type == 'b' || p->type == 'i' ? (void *)&i
                                                                                      : (void *)text.c_str();
        return call_dev_func(p->dev_func, 1, value, nullptr, p->type);
    }
    std::string tree(const std::string &param)
    {
        char value[PARAM_VALUE_SIZE] = "";
        getParamValue_s(param.c_str(), value);
        return value;
    }
    static agent_conf conf()
    {
        agent_conf c;
        get_agent_conf(&c);
        return c;
    }
};

typedef std::function<std::string(const agent_conf &)> Field;

TEST_F(MgmtSetter, SettingsReachTheValueTreeTheRecordAndTheTimer)
{
    const struct {
        std::string param, value;
        int result;
        Field field;
    } cases[] = {
        {MS + "URL", "http://127.0.0.1:9001/acs", 3, [](const agent_conf &c) { return std::string(c.URL); }},
        {MS + "Username", "alice", 0, [](const agent_conf &c) { return std::string(c.Username); }},
        {MS + "Password", "acs-secret-1", 0, [](const agent_conf &c) { return std::string(c.Password); }},
        {MS + "ConnectionRequestUsername", "cr-alice", 0,
         [](const agent_conf &c) { return std::string(c.ConnectionRequestUsername); }},
        {MS + "ConnectionRequestPassword", "cr-secret-2", 0,
         [](const agent_conf &c) { return std::string(c.ConnectionRequestPassword); }},
        {CR_PORT, "30999", 0, [](const agent_conf &c) { return std::to_string(c.connect_req_port); }},
        {MS + "PeriodicInformInterval", "120", 0,
         [](const agent_conf &c) { return std::to_string(c.PeriodicInformInterval); }},
        {MS + "PeriodicInformEnable", "1", 0,
         [](const agent_conf &c) { return std::to_string(c.PeriodicInformEnable); }},
        // Stored in the value tree; the record keeps the key of the start-up.
        {MS + "ParameterKey", "key-7", 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.param);
        EXPECT_EQ(set(c.param, c.value), c.result);
        EXPECT_EQ(tree(c.param), c.value);
        EXPECT_EQ(sim_dev(c.param), c.value); // the getters agree
        if (c.field) {
            EXPECT_EQ(c.field(conf()), c.value);
        }
    }
    EXPECT_EQ(conf().ParameterKey, std::string(""));
    EXPECT_EQ(get_g_period_iv(), 120);
    EXPECT_EQ(get_g_period_enable(), 1);
    ASSERT_EQ(set(MS + "PeriodicInformEnable", "0"), 0);
    EXPECT_EQ(get_g_period_enable(), 0);

    // Saved with the value tree, so the settings survive a restart.
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    ObjNode *saved = static_cast<ObjNode *>(calloc(1, sizeof(ObjNode)));
    ASSERT_EQ(load_cpe_xml_mib(saved, "/kvconf/cpe_mib.xml"), 0);
    for (const auto &c : cases) {
        char value[PARAM_VALUE_SIZE] = "";
        getParamValueSpecifyTree_s(saved, c.param.c_str(), value);
        EXPECT_EQ(std::string(value), c.param == MS + "PeriodicInformEnable" ? "0" : c.value)
            << c.param;
    }
    free_specify_cpe_xml_mib(saved);
    for (const char *secret : {"acs-secret-1", "cr-secret-2"}) {
        EXPECT_EQ(journal().find(secret), std::string::npos) << secret;
        EXPECT_EQ(read("/var/cpe.log").find(secret), std::string::npos) << secret;
    }
}

// 3 (a bootstrap is due) only for a URL that differs from the stored one;
// an ordered code wins; a refused value reaches neither the record nor the
// device.
TEST_F(MgmtSetter, UrlAnswersBootstrapOnlyWhenItChanges)
{
    const std::string url = MS + "URL";
    const std::string factory = tree(url);
    const std::string too_long = "http://127.0.0.1/" + std::string(600, 'a');
    const struct {
        const char *order; // sim/devret code, "" none
        std::string value;
        int result;
        std::string stays; // URL in tree, record and sim/dev afterwards
    } steps[] = {
        {"", factory, 0, factory},
        {"", "http://127.0.0.1:9002/acs", 3, "http://127.0.0.1:9002/acs"},
        {"", "http://127.0.0.1:9002/acs", 0, "http://127.0.0.1:9002/acs"},
        {"0", "http://127.0.0.1:9003/acs", 0, "http://127.0.0.1:9003/acs"},
        {"-2", "http://127.0.0.1:9004/acs", -2, "http://127.0.0.1:9003/acs"},
        {"", too_long, -1, "http://127.0.0.1:9003/acs"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.value.substr(0, 40) + " order " + s.order);
        if (*s.order)
            write("/sim/devret/dev_ManagementServer_URL", s.order);
        else
            unlink(path("/sim/devret/dev_ManagementServer_URL").c_str());
        EXPECT_EQ(set(url, s.value), s.result);
        EXPECT_EQ(tree(url), s.stays);
        EXPECT_EQ(std::string(conf().URL), s.stays);
        EXPECT_EQ(sim_dev(url), s.stays);
    }
}

// What a program that is not built with the sanitizers needs to load a
// library that is: the sanitizer runtime first (none in a plain build).
ChildEnv foreign_program_env()
{
    ChildEnv env;
    for (const char *runtime_init : {"__asan_init", "__tsan_init"}) {
        Dl_info info;
        void *init = dlsym(RTLD_DEFAULT, runtime_init);
        if (init && dladdr(init, &info) && info.dli_fname)
            env.push_back({"LD_PRELOAD", info.dli_fname});
    }
    env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    return env;
}

// In a process without the agent's functions the library loads and its
// setters only keep their device file.
TEST_F(MgmtSetterRoot, OutsideTheAgentOnlyTheDeviceFileChanges)
{
    ASSERT_EQ(lay_out_sample_gateway(), 0) << read("/sandbox.out");
    const char *script =
        "import ctypes, sys\n"
        "lib = ctypes.CDLL(sys.argv[1])\n"
        "loc = (ctypes.c_int * 4)()\n"
        "iv = ctypes.c_uint(90)\n"
        "print(lib.dev_ManagementServer_URL(1, ctypes.c_char_p(b'http://127.0.0.1:9005/acs'), loc),\n"
        "      lib.dev_ManagementServer_PeriodicInformInterval(1, ctypes.byref(iv), loc))\n";
    ASSERT_EQ(run_command({CPE_PYTHON_ARGV, "-c", script, path("/kvrom/lib/libtr069dev.so")}, path("/py.out"),
                          foreign_program_env()),
              0)
        << read("/py.out");
    EXPECT_EQ(read("/py.out"), "0 0\n");
    EXPECT_EQ(sim_dev(MS + "URL"), "http://127.0.0.1:9005/acs");
    EXPECT_EQ(sim_dev(MS + "PeriodicInformInterval"), "90");
}

TEST_F(MgmtSetterRoot, SandboxOptionsSetTheDataModelAndTheAgentReadsThem)
{
    // The agent binds the connection-request port; nothing must listen at
    // the ACS's.
    HeldPort cr_hold, acs_hold;
    const std::string ca = path("/my-ca.pem"), cr_port = std::to_string(cr_hold.take());
    write("/my-ca.pem", "-----BEGIN CERTIFICATE-----\nloopback test CA\n");
    const std::string acs_port = std::to_string(acs_hold.take());
    const std::string url_head = "http://127.0.0.1:" + acs_port + "/acs?a=1";
    const std::string url = url_head + "&b=2";
    ASSERT_EQ(lay_out_sample_gateway({"--acs-url", url, "--acs-user", "cpe-7", "--acs-password",
                                      "Acs<Pw&1", "--cr-user", "acs-7", "--cr-password", "CrPw-2",
                                      "--cr-port", cr_port, "--periodic", "77", "--ca", ca}),
              0)
        << read("/sandbox.out");
    const struct {
        std::string param, file_text, value;
    } want[] = {
        {MS + "URL", url_head + "&amp;b=2", url},
        {MS + "Username", "cpe-7", "cpe-7"},
        {MS + "Password", "Acs&lt;Pw&amp;1", "Acs<Pw&1"},
        {MS + "ConnectionRequestUsername", "acs-7", "acs-7"},
        {MS + "ConnectionRequestPassword", "CrPw-2", "CrPw-2"},
        // No device file (value ""): the device library builds the URL it reports.
        {MS + "ConnectionRequestURL", "http://127.0.0.1:" + cr_port + "/tr069", ""},
        {MS + "PeriodicInformEnable", "1", "1"},
        {MS + "PeriodicInformInterval", "77", "77"},
        {CR_PORT, cr_port, cr_port},
    };
    for (const char *copy : {"/kvconf/cpe_mib.xml", "/kvconf/tr069/kvconf/cpe_mib.xml"}) {
        std::string mib = read(copy);
        EXPECT_EQ(file_mode(copy), 0600);
        for (const auto &w : want) {
            std::string name = w.param.substr(w.param.rfind('.') + 1);
            EXPECT_NE(mib.find("<param name=\"" + name + "\">" + w.file_text + "</param>"), std::string::npos)
                << copy << " " << w.param;
        }
    }
    for (const auto &w : want) {
        if (w.value.empty())
            continue;
        EXPECT_EQ(sim_dev(w.param), w.value) << w.param;
        EXPECT_EQ(file_mode("/sim/dev/" + w.param), 0600) << w.param;
    }
    EXPECT_EQ(read("/kvrom/kvconf/tr069/cert/ca.pem"), read("/my-ca.pem"));
    for (const char *secret : {"Acs<Pw&1", "CrPw-2"}) {
        EXPECT_EQ(read("/sandbox.out").find(secret), std::string::npos);
        EXPECT_EQ(read("/start").find(secret), std::string::npos);
    }

    // The agent started on the root takes them into its record.
    pid_t agent = start_child_program({path("/start"), "-L", "4"}, path("/out"));
    ASSERT_GT(agent, 0);
    std::string log;
    startup_test::wait_until([&] {
        log = read("/var/cpe.log");
        return log.find("agent_conf: ") != std::string::npos;
    });
    kill(agent, SIGTERM);
    waitpid(agent, nullptr, 0);
    size_t at = log.find("agent_conf: ");
    ASSERT_NE(at, std::string::npos) << read("/out");
    std::string line = log.substr(at, log.find('\n', at) - at);
    for (const std::string &part : {"URL=" + url + " ", std::string("Username=cpe-7 "),
                                    std::string("periodic=1/77 "), "port=" + cr_port + " "})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    for (const char *secret : {"Acs<Pw&1", "Acs&lt;Pw", "CrPw-2"}) {
        EXPECT_EQ(read("/var/cpe.log").find(secret), std::string::npos) << secret;
        EXPECT_EQ(read("/out").find(secret), std::string::npos) << secret;
    }
}

// Without --periodic periodic inform is off; bad values are refused without
// echoing a password.
TEST_F(MgmtSetterRoot, SandboxDefaultsAndRefusals)
{
    ASSERT_EQ(lay_out_sample_gateway(), 0);
    EXPECT_NE(read("/kvconf/cpe_mib.xml").find("<param name=\"PeriodicInformEnable\">0</param>"),
              std::string::npos);
    EXPECT_EQ(sim_dev(MS + "PeriodicInformEnable"), "0");
    EXPECT_EQ(sim_dev(MS + "URL"), "http://127.0.0.1:7547/acs");

    const std::vector<std::vector<std::string>> refused = {
        {"--cr-port", "0"},
        {"--cr-port", "65536"},
        {"--periodic", "0"},
        {"--periodic", "ten"},
        {"--acs-password", "Bad\tSecret-9"},
        {"--cr-password", "Bad\xc3\xa9Secret-9"},
        {"--acs-url", "http://127.0.0.1/" + std::string(300, 'x')},
        {"--ca", "/no/such/ca.pem"},
        {"--log-kb", "0"},
    };
    for (const auto &options : refused) {
        SCOPED_TRACE(options[0] + " " + options[1].substr(0, 20));
        EXPECT_NE(lay_out_sample_gateway(options), 0);
        EXPECT_EQ(read("/sandbox.out").find("Secret-9"), std::string::npos);
    }
}

} // namespace
