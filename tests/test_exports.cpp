// The agent's exported interface: libraries loaded into the process find
// these names, unmangled, in libcpeagent.so.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include "tr069_channel_update.h"

namespace {

// Looks names up in the built agent library with dlsym, the way a loaded library would. The first
// test needs only an address for each name. The second follows the address of the management
// address record to its bytes, after filling the record through the agent's setter. That works
// because setter and dlsym reach the same record, which is process-wide state and is therefore put
// back at the end.
TEST(Exports, FoundationNamesAreVisibleUnmangled)
{
    // RTLD_NOLOAD yields a handle only if the library is already in the process; otherwise the
    // plain load below runs, and RTLD_NOW makes an unresolved function fail there.
    void *lib = dlopen(CPE_BUILD_DIR "/libcpeagent.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        lib = dlopen(CPE_BUILD_DIR "/libcpeagent.so", RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char *names[] = {
        // logging
        "logger", "device_logger", "set_logger", "def_level", "log_out_mode", "log_size",
        "log_module",
        // text helpers and checks
        "strcpy_s", "strcat_s", "split", "paramCat", "inet_ltop", "inet_ptol",
        "valid_param_ip_str", "URLCheck",
        // process resources
        "func_call_record", "dev_func_record_dump", "lock_msgserver_tr069_mutex",
        "unlock_msgserver_tr069_mutex", "msgserver_tr069_mutex_lock", "dl_conf_path",
        "log_file_path", "log_file_bak", "agent_conf_path", "stun_conf_path",
        // edition and device profile
        "U_ISP_NAME", "U_ISP_MINOR_NAME", "VERSION_DEVICE_NAME", "get_ISP_NAME", "get_ISP_USER",
        "WifiFlag", "lan_port_num", "pots_port_num", "PonType", "WIFI_SIGN", "isDeviceNeedVoip",
        "get_ProductClass_new", "isDeviceWithVoIP", "isDeviceWithWifi", "getOnuPotsPortNum",
        "deviceIsEponType", "isVoipUse_SIP", "isVoipUse_H248", "tr069_reboot",
        "get_application_case",
        // timers
        "timerAdd",
    };
    for (const char *name : names) {
        dlerror();
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    }
    EXPECT_EQ(dlsym(lib, "_Z8strcpy_sPcPKcm"), nullptr) << "C linkage, no C++ names";
    dlclose(lib);
}

// A loaded library finds the management address record by name and reads
// each field at its fixed offset, as the agent's accessors wrote it.
TEST(Exports, ManagementAddressRecordIsReadableByName)
{
    void *lib = dlopen(CPE_BUILD_DIR "/libcpeagent.so", RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : {"tr069_ipaddr1", "old_tr069_ip", "read_tr069_channel_file",
                             "read_tr069_pppoe_param_file", "tr069ChannelInterfaceName"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // dlsym gives the address of the variable itself, so reads through raw see what the setter
    // stores later.
    const char *raw = static_cast<const char *>(dlsym(lib, "tr069_ipaddr1"));
    ASSERT_NE(raw, nullptr);

    Tr069IpInfo saved, info = {};
    get_tr069_ipaddr1(&saved);
    strcpy(info.ip, "10.1.2.3");
    strcpy(info.netmask, "255.255.0.0");
    strcpy(info.gateway, "10.1.0.1");
    strcpy(info.interfaceName, "ppp0");
    strcpy(info.route, "10.1.0.254");
    info.mode = 2;
    strcpy(info.dns1, "10.1.0.53");
    strcpy(info.dns2, "10.1.0.54");
    set_tr069_ipaddr1(&info);
    // The offsets fix the field sizes: interfaceName has 10 bytes (60 to 70), and dns1 starts at
    // 104, behind the 4-byte mode at 100.
    const struct {
        size_t offset;
        const char *text;
    } fields[] = {{0, "10.1.2.3"},  {20, "255.255.0.0"}, {40, "10.1.0.1"},  {60, "ppp0"},
                  {70, "10.1.0.254"}, {90, ""},         {104, "10.1.0.53"}, {124, "10.1.0.54"}};
    for (const auto &f : fields)
        EXPECT_STREQ(raw + f.offset, f.text) << "offset " << f.offset;
    int mode = 0;
    memcpy(&mode, raw + 100, sizeof mode);
    EXPECT_EQ(mode, 2);
    // Later tests in this process must find the record as it was.
    set_tr069_ipaddr1(&saved);
    dlclose(lib);
}

} // namespace
