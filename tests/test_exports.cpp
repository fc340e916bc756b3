// The agent's exported interface: libraries loaded into the process find
// these names, unmangled, in libcpeagent.so.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(Exports, FoundationNamesAreVisibleUnmangled)
{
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

} // namespace
