// The sample gateway: the device root that tools/sandbox lays out, the
// generated device library (defaults from the factory value file, values
// and instance lists under sim/, ordered result codes, the journal), and the
// sample files read through the agent's own loaders and device-call path.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "call_dev_func.h"
#include "global_res.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_xml_parse_to_objtree.h"
#include "test_child.h"
#include "test_sandbox.h"
#include "utils.h"

namespace {

// Getter and setter are one function: op 0 reads into value and op 1 writes from it. value points
// to text or to an int depending on the parameter, so the caller must know which. locate holds
// four instance numbers; the tests pass null where the path has none.
typedef int (*Accessor)(int op, void *value, int *locate);
// op 0 adds an instance and returns its number through inst; op 1 deletes the one whose number
// inst holds. max is the largest number of instances the table may have, and a full table answers
// -1.
typedef int (*ObjectFunc)(int op, int *inst, int *locate, int max);
// Fills slots with the instance numbers in use and leaves the others at 0, so the caller has to
// clear them first.
typedef int (*InstanceFunc)(int *slots, int *locate, int max);
typedef int (*PlainFunc)(void);
// The function is not told the size of buf, so the caller has to provide enough room; the calls
// below use 100 and 2048 bytes.
typedef int (*BufferFunc)(char *buf);

// The trailing dot is part of the text, so that a parameter or table name can be appended
// directly.
const char *const WAN_IP = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.";

// A fresh device root laid out by the sandbox command.
class SampleGateway : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // The output of the command is shown when it fails, since the exit code alone would not
        // tell what was wrong.
        ASSERT_EQ(lay_out_sample_gateway(), 0) << read("/sandbox.out");
    }
};

// The device library of the root, opened like the agent opens it.
class SampleDevlib : public SampleGateway {
protected:
    void SetUp() override
    {
        SampleGateway::SetUp();
        open_lib();
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp has failed, and lib_ is then still null. The library is
        // closed before the base class clears up.
        if (lib_)
            dlclose(lib_);
        SampleGateway::TearDown();
    }
    void open_lib()
    {
        lib_ = dlopen(path("/kvrom/lib/libtr069dev.so").c_str(), RTLD_LAZY);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    // Unloads the library (this is its only reference) and loads it again.
    void reload()
    {
        // Function pointers taken through fn() before this call are no longer valid afterwards,
        // which is why the helpers below look up the name on every call.
        dlclose(lib_);
        open_lib();
    }
    template <typename F> F fn(const char *name)
    {
        F f = reinterpret_cast<F>(dlsym(lib_, name));
        // EXPECT is used because the ASSERT macros need a function that returns void.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Reads a text parameter; "<rc>" when the getter fails.
    std::string get_s(const char *name, std::vector<int> loc = {})
    {
        char buf[2048] = "";
        // The list is filled up with zeros to the four numbers the library expects, so {1, 2}
        // becomes 1 2 0 0. A 0 stands for an instance that was not given.
        loc.resize(4);
        int rc = fn<Accessor>(name)(0, buf, loc.data());
        return rc == 0 ? std::string(buf) : "<" + std::to_string(rc) + ">";
    }
    int get_i(const char *name, std::vector<int> loc = {})
    {
        // An unlikely start value makes a getter that reports success without writing anything
        // stand out in the comparison.
        int v = -12345;
        loc.resize(4);
        EXPECT_EQ(fn<Accessor>(name)(0, &v, loc.data()), 0) << name;
        return v;
    }
    int set_s(const char *name, const char *value, std::vector<int> loc = {})
    {
        loc.resize(4);
        return fn<Accessor>(name)(1, const_cast<char *>(value), loc.data());
    }
    std::vector<int> list(const char *name, std::vector<int> loc, int max = 8)
    {
        std::vector<int> slots(max, 0), out;
        loc.resize(4);
        EXPECT_EQ(fn<InstanceFunc>(name)(slots.data(), loc.data(), max), 0) << name;
        // Unused slots are skipped wherever they stand, and the order of the remaining numbers is
        // kept.
        for (int s : slots)
            if (s)
                out.push_back(s);
        return out;
    }
    void *lib_ = nullptr;
};

TEST_F(SampleGateway, LaysOutWhatTheStartUpReads)
{
    // The configuration files are readable by their owner only, the edition files by everyone, and
    // the scripts and the library are executable. The sandbox must set these modes itself,
    // whatever it copies from.
    struct {
        const char *file;
        int mode;
    } files[] = {
        {"/kvconf/param.xml", 0600},
        {"/kvconf/cpe_mib.xml", 0600},
        {"/kvconf/tr069/kvconf/param.xml", 0600},
        {"/kvconf/tr069/kvconf/cpe_mib.xml", 0600},
        {"/kvrom/kvconf/tr069/kvconf/cpe_mib.xml", 0600},
        {"/kvconf/cpepatch/boot_version_control", 0644},
        {"/kvrom/kvconf/tr069/kvconf/VS7350K/X_TQ_ARDEN/boot_version_control", 0644},
        {"/kvrom/kvconf/tr069/bin/cpe_patch_update_control.sh", 0755},
        {"/kvrom/kvconf/tr069/bin/runtime_default_kvcfg_fetch.sh", 0755},
        {"/kvrom/lib/libtr069dev.so", 0755},
        {"/start", 0755},
    };
    for (const auto &f : files)
        EXPECT_EQ(file_mode(f.file), f.mode) << f.file;
    std::string edition = read("/kvconf/cpepatch/boot_version_control");
    EXPECT_NE(edition.find("ISP_USER=X_TQ_ARDEN\n"), std::string::npos);
    // The refresh at start-up compares the two copies: they start equal.
    EXPECT_EQ(read("/kvrom/kvconf/tr069/kvconf/VS7350K/X_TQ_ARDEN/boot_version_control"), edition);
    EXPECT_EQ(read("/sim/hwcfg"), "0x12\n");
    EXPECT_NE(read("/kvconf/cpe_mib.xml").find("<param name=\"Tr069Enable\">enable</param>"),
              std::string::npos);
    std::string start = read("/start");
    // The start script is checked in pieces: the root it runs on, the agent of this build with its
    // configuration directory, and the closing "$@", which hands on the arguments given to the
    // script.
    for (const std::string &want : {"CPE_ROOT=" + root_ + "\n", std::string(CPE_BUILD_DIR) +
                                     "/cpe_agent -F /kvconf/ ", std::string(" -D 0 \"$@\"")})
        EXPECT_NE(start.find(want), std::string::npos) << want;
}

TEST_F(SampleGateway, OptionsAndRefusals)
{
    // SetUp has already laid out this root, so the helper works on a used one here and still
    // succeeds. The bare command at the end, which is run without --force, is refused for that
    // very reason.
    ASSERT_EQ(lay_out_sample_gateway({"--hwcfg", "0x0d"}), 0);
    EXPECT_EQ(read("/sim/hwcfg"), "0x0d\n");
    EXPECT_NE(lay_out_sample_gateway({"--hwcfg", "twelve"}), 0);
    EXPECT_NE(lay_out_sample_gateway({"--build", root_ + "/var"}), 0); // no device library there
    // A used root needs --force.
    EXPECT_NE(run_command({CPE_SOURCE_DIR "/tools/sandbox", root_, "--build", CPE_BUILD_DIR},
                          path("/sandbox.out")),
              0);
}

TEST_F(SampleDevlib, GettersAnswerTheFactoryValues)
{
    EXPECT_EQ(get_s("dev_ManagementServer_URL"), "http://127.0.0.1:7547/acs");
    EXPECT_EQ(get_s("dev_WLANConfiguration_SSID", {1, 2}), "VS7350K-2");
    EXPECT_EQ(get_s("dev_DHCPOption_Value", {1, 1}), "VlM3MzUwSw==");
    EXPECT_EQ(get_s("dev_Time_CurrentLocalTime"), "0001-01-01T00:00:00Z");
    EXPECT_EQ(get_i("dev_ManagementServer_PeriodicInformInterval"), 3600);
    EXPECT_EQ(get_i("dev_ManagementServer_STUNMaximumKeepAlivePeriod"), -1);
    EXPECT_EQ(get_i("dev_Host_LeaseTimeRemaining", {1, 2}), 43000);
    EXPECT_EQ(get_i("dev_WANIPConnection_Enable", {1, 1, 1}), 1);
    // A counter is the length of its table's instance list.
    EXPECT_EQ(get_i("dev_WANDevice_WANConnectionNumberOfEntries", {1}), 2);
    // An instance number the path needs but the caller left out.
    EXPECT_EQ(get_s("dev_WLANConfiguration_SSID", {1}), "<-1>");
    EXPECT_NE(journal().find("dev_ManagementServer_URL get InternetGatewayDevice.ManagementServer.URL -> 0\n"),
              std::string::npos);
}

TEST_F(SampleDevlib, SettersStoreUnderSimAndHideSecrets)
{
    ASSERT_EQ(set_s("dev_WANPPP_Username", "alice", {1, 2, 1}), 0);
    EXPECT_EQ(get_s("dev_WANPPP_Username", {1, 2, 1}), "alice");
    EXPECT_EQ(get_s("dev_WANPPP_Username", {1, 3, 1}), ""); // no factory value there
    int interval = 60;
    // The path has no instance number, so a null locate is accepted. The int is then stored as
    // decimal text in a file named after the full parameter path.
    ASSERT_EQ(fn<Accessor>("dev_ManagementServer_PeriodicInformInterval")(1, &interval, nullptr), 0);
    EXPECT_EQ(read("/sim/dev/InternetGatewayDevice.ManagementServer.PeriodicInformInterval"), "60");

    ASSERT_EQ(set_s("dev_ManagementServer_Password", "s3cret-value"), 0);
    const std::string stored = "/sim/dev/InternetGatewayDevice.ManagementServer.Password";
    // The secret is stored unchanged, in a file that only its owner can read, because the getter
    // has to give it back; it is the journal that shows *** in its place.
    EXPECT_EQ(read(stored), "s3cret-value");
    EXPECT_EQ(file_mode(stored), 0600);
    ASSERT_EQ(set_s("dev_WLANConfiguration_KeyPassphrase", "wifi-pass-1", {1, 1}), 0);
    std::string j = journal();
    EXPECT_EQ(j.find("s3cret-value"), std::string::npos);
    EXPECT_EQ(j.find("wifi-pass-1"), std::string::npos);
    EXPECT_NE(j.find("dev_ManagementServer_Password set InternetGatewayDevice.ManagementServer.Password *** -> 0\n"),
              std::string::npos);
    EXPECT_NE(j.find(std::string("dev_WANPPP_Username set ") +
                     "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.Username alice -> 0\n"),
              std::string::npos);
}

TEST_F(SampleDevlib, OrderedResultCodes)
{
    // The codes 1, 2 and 3 report success with a further meaning, so the value is kept; -2, -1 and
    // the unknown 7 leave the earlier value in place.
    struct {
        int code;
        bool stored;
    } cases[] = {{1, true}, {2, true}, {3, true}, {-2, false}, {-1, false}, {7, false}};
    for (const auto &c : cases) {
        write("/sim/devret/dev_Time_NTPServer2", std::to_string(c.code));
        std::string value = "127.0.0.1#" + std::to_string(c.code);
        EXPECT_EQ(set_s("dev_Time_NTPServer2", value.c_str()), c.code);
        // The ordered code belongs to the function, which serves as the getter as well. It has to
        // be 0 again before the value is read back, or the read would answer the same code.
        write("/sim/devret/dev_Time_NTPServer2", "0");
        EXPECT_EQ(get_s("dev_Time_NTPServer2") == value, c.stored) << c.code;
    }
    write("/sim/devret/dev_inst_WLANConfiguration", "-1");
    std::vector<int> slots(4, 0), loc = {1, 0, 0, 0};
    EXPECT_EQ(fn<InstanceFunc>("dev_inst_WLANConfiguration")(slots.data(), loc.data(), 4), -1);
    EXPECT_EQ(slots, std::vector<int>(4, 0));
}

// The identity getters write into the agent's small fixed fields.
TEST_F(SampleDevlib, IdentityTextsFitTheInformFields)
{
    write("/sim/dev/InternetGatewayDevice.DeviceInfo.ManufacturerOUI", "001A2B99999999");
    char buf[16];
    memset(buf, 'Z', sizeof buf);
    ASSERT_EQ(fn<Accessor>("dev_DeviceInfo_ManufacturerOUI")(0, buf, nullptr), 0);
    EXPECT_STREQ(buf, "001A2B");
    // Six characters and the closing zero take up bytes 0 to 6. Byte 7 still holds the fill
    // character, which shows that the 14 characters in the file did not run past the field.
    EXPECT_EQ(buf[7], 'Z');
}

TEST_F(SampleDevlib, TablesAddDeleteAndList)
{
    const char *pm = "dev_obj_wanipconnportmapping";
    // The numbers stand for WANDevice 1, WANConnectionDevice 1 and WANIPConnection 1. The fourth
    // place belongs to the port mapping and stays 0 where the table as a whole is meant.
    std::vector<int> conn = {1, 1, 1, 0};
    EXPECT_EQ(list("dev_inst_wanipconnportmapping", conn), std::vector<int>{1});
    int n = 0;
    ASSERT_EQ(fn<ObjectFunc>(pm)(0, &n, conn.data(), 32), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(list("dev_inst_wanipconnportmapping", conn), (std::vector<int>{1, 2}));
    EXPECT_EQ(get_i("dev_wanipconnection_portmappingnumberofentries", conn), 2);
    // The new instance has no factory value, and a number without a value reads as 0.
    EXPECT_EQ(get_i("dev_WANIPPortMapping_ExternalPort", {1, 1, 1, 2}), 0);

    int one = 1;
    std::vector<int> first = {1, 1, 1, 1};
    // For a delete the instance number is given twice, in inst and in the fourth place of locate.
    ASSERT_EQ(fn<ObjectFunc>(pm)(1, &one, first.data(), 32), 0);
    EXPECT_EQ(list("dev_inst_wanipconnportmapping", conn), std::vector<int>{2});
    // Number 1 comes back as a new instance, without its factory values.
    ASSERT_EQ(fn<ObjectFunc>(pm)(0, &n, conn.data(), 32), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(get_i("dev_WANIPPortMapping_ExternalPort", first), 0);
    EXPECT_NE(journal().find(std::string(pm) + " del " + WAN_IP + "PortMapping.1. -> 0\n"),
              std::string::npos);

    // A full table and an ordered failure change nothing.
    std::vector<int> wcd = {1, 1, 0, 0};
    // The connection device already has one WANIPConnection, so a limit of 1 means that the table
    // is full and the add answers -1.
    EXPECT_EQ(fn<ObjectFunc>("dev_obj_WANIPConnection")(0, &n, wcd.data(), 1), -1);
    write("/sim/devret/dev_obj_WANConnectionDevice", "-2");
    EXPECT_EQ(fn<ObjectFunc>("dev_obj_WANConnectionDevice")(0, &n, wcd.data(), 8), -2);
    EXPECT_EQ(list("dev_inst_WANConnectionDevice", {1}), (std::vector<int>{1, 2}));
    // A new connection device starts with empty inner tables.
    write("/sim/devret/dev_obj_WANConnectionDevice", "0");
    ASSERT_EQ(fn<ObjectFunc>("dev_obj_WANConnectionDevice")(0, &n, wcd.data(), 8), 0);
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(list("dev_inst_WANIPConnection", {1, 3}).empty());
}

TEST_F(SampleDevlib, PlainAndBufferFunctions)
{
    EXPECT_EQ(fn<PlainFunc>("dev_first_install")(), 0);
    // The first call leaves a mark behind, so the same question is answered with 1 from then on.
    EXPECT_EQ(fn<PlainFunc>("dev_first_install")(), 1);

    char wan[100];
    ASSERT_EQ(fn<BufferFunc>("dev_get_wan_param_path")(wan), 0);
    EXPECT_EQ(std::string(wan), std::string(WAN_IP) + "ExternalIPAddress");
    char ppp[2048] = {0};
    ASSERT_EQ(fn<BufferFunc>("dev_get_wan_pppUsernames")(ppp), 0);
    EXPECT_STREQ(ppp, "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.Username");
    // The buffer was zeroed before the call, so this shows that no text was written at offset 256.
    EXPECT_EQ(ppp[256], '\0');

    ASSERT_EQ(set_s("dev_ManagementServer_URL", "http://127.0.0.1:9/x"), 0);
    EXPECT_EQ(fn<PlainFunc>("dev_factory_reset")(), 0);
    EXPECT_EQ(get_s("dev_ManagementServer_URL"), "http://127.0.0.1:7547/acs");
}

// With CPE_DEVLIB_MEMORY=1 the library takes sim/ in when it is loaded;
// its calls then answer and change only what it took in, touch no file and
// journal nothing, and an unload forgets what they changed.
TEST_F(SampleDevlib, MemoryModeWorksOnWhatItLoaded)
{
    // The destructor removes the variable even when an ASSERT leaves the test early; otherwise
    // libraries loaded by later tests would run in memory mode too.
    struct MemoryMode {
        MemoryMode() { setenv("CPE_DEVLIB_MEMORY", "1", 1); }
        ~MemoryMode() { unsetenv("CPE_DEVLIB_MEMORY"); }
    } mode;
    const std::string ntp = "/sim/dev/InternetGatewayDevice.Time.NTPServer2";
    write(ntp, "10.0.0.1");
    write("/sim/devret/dev_Time_NTPServer1", "-2");
    // SetUp loaded the library before the variable was set, so it has to be loaded again. The two
    // files above must be written first, since nothing is read from sim/ after loading.
    reload();
    // With the file gone, the address read below can only come from memory. The journal is removed
    // as well, so that an empty one at the end proves that no call has written to it.
    unlink(path(ntp).c_str());
    unlink(path("/sim/journal").c_str());

    EXPECT_EQ(get_s("dev_Time_NTPServer2"), "10.0.0.1");
    EXPECT_EQ(get_s("dev_ManagementServer_URL"), "http://127.0.0.1:7547/acs");
    EXPECT_EQ(set_s("dev_Time_NTPServer1", "10.0.0.9"), -2);
    ASSERT_EQ(set_s("dev_Time_NTPServer2", "10.0.0.2"), 0);
    EXPECT_EQ(get_s("dev_Time_NTPServer2"), "10.0.0.2");
    std::vector<int> conn = {1, 1, 1, 0};
    int n = 0;
    ASSERT_EQ(fn<ObjectFunc>("dev_obj_wanipconnportmapping")(0, &n, conn.data(), 32), 0);
    EXPECT_EQ(list("dev_inst_wanipconnportmapping", conn), (std::vector<int>{1, 2}));
    EXPECT_EQ(fn<PlainFunc>("dev_first_install")(), 0);
    EXPECT_EQ(fn<PlainFunc>("dev_first_install")(), 1);
    EXPECT_FALSE(exists(ntp));
    EXPECT_FALSE(exists("/sim/installed"));
    EXPECT_FALSE(exists(std::string("/sim/dev/") + WAN_IP + "PortMapping."));
    EXPECT_EQ(journal(), "");

    write(ntp, "10.0.0.3");
    reload();
    EXPECT_EQ(get_s("dev_Time_NTPServer2"), "10.0.0.3");
    EXPECT_EQ(list("dev_inst_wanipconnportmapping", conn), std::vector<int>{1});
}

// The sample files through the agent's loaders, with the device library of
// the root behind the access tree.
TEST_F(SampleGateway, LoadsThroughTheAgent)
{
    def_level = LOG_DEBUG;
    log_out_mode = 1;
    // The value file is loaded into a separate, zeroed tree, which is released below before the
    // access tree is built.
    ObjNode *mib = static_cast<ObjNode *>(calloc(1, sizeof(ObjNode)));
    ASSERT_EQ(load_cpe_xml_mib(mib, "/kvconf/cpe_mib.xml"), 0);
    EXPECT_NE(paramNodeSpecifyTree_search(
                  "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.Username", mib),
              nullptr);
    EXPECT_EQ(free_specify_cpe_xml_mib(mib), 0);

    // The path has to be set before init_object_tree(), which takes the access tree from this
    // file. The next check shows that the library path is known once it returns.
    strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);
    ASSERT_EQ(init_object_tree(), 0) << read("/var/cpe.log");
    EXPECT_STREQ(dev_lib_path, "/kvrom/lib/libtr069dev.so");
    // The tables were filled from the device's instance lists.
    for (const char *p : {"InternetGatewayDevice.LANDevice.1.WLANConfiguration.4.SSID",
                          "InternetGatewayDevice.LANDevice.1.Hosts.Host.2.HostName",
                          "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.PortMapping.1.InternalPort"})
        EXPECT_NE(param_search(p), nullptr) << p;
    const TrfParam *url = static_cast<const TrfParam *>(param_search("InternetGatewayDevice.ManagementServer.URL"));
    ASSERT_NE(url, nullptr);
    char buf[2048] = "";
    // The URL has no instance number in its path, so the four-part location stays zero.
    LocateInfo loc = {};
    EXPECT_EQ(call_dev_func(url->dev_func, 0, buf, &loc, url->type), 0);
    EXPECT_STREQ(buf, "http://127.0.0.1:7547/acs");
    free_trf_tree(&param_root_obj);
    log_out_mode = 0;
}

}  // namespace
