// The management channel: the channel files that other programs write, the
// management address and the IPTV check over the WAN middleware's list
// (sim/wan_services), and the search of the management connection in the
// sample gateway's data model.
#include <fcntl.h>
#include <semaphore.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "event.h"
#include "global_res.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "test_sandbox.h"
#include "tr069_channel_update.h"
#include "utils.h"
#include "wan_update_manage.h"

namespace {

using Channel = Sandbox;

// The fields are taken in order up to the first missing one (or, for a
// number, the first that is not decimal); the outputs after it keep what
// they held, and a long name is cut to the 10-byte buffer.
TEST_F(Channel, ReadsTheChannelFile)
{
    struct Case {
        const char *what;
        std::string content; // "-": no file
        int result;
        int type, mode;
        const char *ifname;
    } cases[] = {
        {"whole", "1 3 ppp0\n", 0, 1, 3, "ppp0"},
        {"nine-character name", "6 0 abcdefghi", 0, 6, 0, "abcdefghi"},
        {"extra words ignored", "2 1 eth0 more", 0, 2, 1, "eth0"},
        {"service type only", "1", 0, 1, -7, "keep"},
        {"no name", "1 3", 0, 1, 3, "keep"},
        {"mode not a number", "1 x ppp0", 0, 1, -7, "keep"},
        {"ten-character name cut", "1 3 abcdefghij", 0, 1, 3, "abcdefghi"},
        {"only the first 120 bytes", std::string(116, ' ') + "1 3 ppp0", 0, 1, 3, "keep"},
        {"missing", "-", -1, -7, -7, "keep"},
        {"empty", "", -2, -7, -7, "keep"},
        {"blank", " \n", -1, -7, -7, "keep"},
        {"not numbers", "a b c", -1, -7, -7, "keep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove(path(TR069_CHANNEL_FILE).c_str());
        if (c.content != "-")
            write(TR069_CHANNEL_FILE, c.content);
        int type = -7, mode = -7;
        char ifname[TR069_IFNAME_SIZE + 4] = "keep";
        memset(ifname + 5, 'Z', sizeof ifname - 5);
        EXPECT_EQ(read_tr069_channel_file(&type, &mode, ifname), c.result);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(mode, c.mode);
        EXPECT_STREQ(ifname, c.ifname);
        EXPECT_EQ(std::string(ifname + TR069_IFNAME_SIZE, 4), "ZZZZ") << "wrote past 10 bytes";
    }
    int type = 0, mode = 0;
    EXPECT_EQ(read_tr069_channel_file(&type, &mode, nullptr), -3);
}

// The six words into buffers of exactly the callers' sizes: a missing word
// leaves its output and those after it, a long word is cut to its width
// and the next word still lands in the next output.
TEST_F(Channel, ReadsThePppoeParameterFile)
{
    struct Out {
        char ifname[TR069_IFNAME_SIZE];
        char text[5][TR069_IP_TEXT_SIZE]; // ip, netmask, gateway, dns1, dns2
    };
    const std::string dns2_22(22, '9');
    struct Case {
        const char *what;
        std::string content; // "-": no file
        int result;
        std::vector<std::string> want; // ifname, ip, netmask, gateway, dns1, dns2
    } cases[] = {
        {"whole", "ppp0 10.0.0.2 255.255.255.255 10.0.0.1 8.8.8.8 8.8.4.4\n", 0,
         {"ppp0", "10.0.0.2", "255.255.255.255", "10.0.0.1", "8.8.8.8", "8.8.4.4"}},
        {"no second DNS", "ppp0 10.0.0.2 255.255.255.255 10.0.0.1 8.8.8.8", 0,
         {"ppp0", "10.0.0.2", "255.255.255.255", "10.0.0.1", "8.8.8.8", "keep"}},
        {"interface name only", "ppp0\n", 0, {"ppp0", "keep", "keep", "keep", "keep", "keep"}},
        {"long words cut", "interface10 1 2 3 4 " + dns2_22, 0,
         {"interface", "1", "2", "3", "4", std::string(19, '9')}},
        {"missing", "-", -1, {"keep", "keep", "keep", "keep", "keep", "keep"}},
        {"empty", "", -2, {"keep", "keep", "keep", "keep", "keep", "keep"}},
        {"blank", "\n", -1, {"keep", "keep", "keep", "keep", "keep", "keep"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove(path(TR069_PPPOE_PARAM_FILE).c_str());
        if (c.content != "-")
            write(TR069_PPPOE_PARAM_FILE, c.content);
        Out o;
        strcpy(o.ifname, "keep");
        for (char *t : o.text)
            strcpy(t, "keep");
        EXPECT_EQ(read_tr069_pppoe_param_file(o.ifname, o.text[0], o.text[1], o.text[2],
                                              o.text[3], o.text[4]),
                  c.result);
        EXPECT_EQ(o.ifname, c.want[0]);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(o.text[i], c.want[i + 1]) << "word " << i + 1;
    }
    char f[6][TR069_IP_TEXT_SIZE];
    EXPECT_EQ(read_tr069_pppoe_param_file(f[0], f[1], f[2], nullptr, f[4], f[5]), -3);
}

// A writer in another process holds a write lock while it rewrites the
// file: the reader waits for it and sees the new content, never a mix.
TEST_F(Channel, WaitsForTheWritersLock)
{
    write(TR069_CHANNEL_FILE, "1 0 old0");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path(TR069_CHANNEL_FILE).c_str(), O_RDWR);
        struct flock lk = {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLKW, &lk) != 0)
            _exit(1);
        if (::write(ready[1], "x", 1) != 1)
            _exit(1);
        usleep(300 * 1000);
        const char text[] = "6 3 new0";
        bool ok = ftruncate(fd, 0) == 0 && pwrite(fd, text, sizeof text - 1, 0) == sizeof text - 1;
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    int type = 0, mode = 0;
    char ifname[TR069_IFNAME_SIZE] = "";
    EXPECT_EQ(read_tr069_channel_file(&type, &mode, ifname), 0);
    EXPECT_STREQ(ifname, "new0");
    EXPECT_EQ(type, 6);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(Channel, AddressRecordAccessors)
{
    Tr069IpInfo full = {};
    strcpy_s(full.ip, "10.0.0.2", sizeof full.ip);
    strcpy_s(full.route, "10.0.0.1", sizeof full.route);
    strcpy_s(full.dns1, "8.8.8.8", sizeof full.dns1);
    full.mode = 2;
    ASSERT_EQ(set_tr069_ipaddr1(&full), 0);

    Tr069IpInfo addr = {};
    strcpy_s(addr.ip, "192.168.9.9", sizeof addr.ip);
    strcpy_s(addr.interfaceName, "nas1", sizeof addr.interfaceName);
    ASSERT_EQ(set_tr069_ipaddr1_address(&addr), 0);
    Tr069IpInfo now;
    ASSERT_EQ(get_tr069_ipaddr1(&now), 0);
    EXPECT_STREQ(now.ip, "192.168.9.9");
    EXPECT_STREQ(now.interfaceName, "nas1");
    EXPECT_STREQ(now.route, "10.0.0.1") << "the notice's fields stay";
    EXPECT_STREQ(now.dns1, "8.8.8.8");
    EXPECT_EQ(now.mode, 2);
    char ip[8];
    ASSERT_EQ(get_tr069_ip(ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "192.168");
    EXPECT_EQ(get_tr069_ipaddr1(nullptr), -1);
}

TEST(ChannelService, ClassifiesServiceModes)
{
    struct {
        int mode, tr069, iptv;
    } cases[] = {{0, 1, 0}, {1, 0, 0}, {2, 1, 0},  {3, 0, 1},  {4, 0, 0},
                 {5, 0, 0}, {10, 0, 1}, {16, 1, 0}, {17, 1, 0}, {100, 0, 0}};
    for (const auto &c : cases) {
        MAS_WAN_SERVICE_INFO svc = {};
        svc.stWanCfg.ucConnectMode = (uint8_t)c.mode;
        EXPECT_EQ(isWanServiceForTr069(&svc), c.tr069) << c.mode;
        EXPECT_EQ(isWAN_As_IPTV_Channel(&svc), c.iptv) << c.mode;
    }
    EXPECT_EQ(isWanServiceForTr069(nullptr), -1);
    EXPECT_EQ(isWAN_As_IPTV_Channel(nullptr), -1);
    // The record's layout as the middleware lays it out.
    unsigned char raw[sizeof(MAS_WAN_SERVICE_INFO)] = {};
    raw[65] = 2;
    EXPECT_EQ(isWanServiceForTr069(reinterpret_cast<MAS_WAN_SERVICE_INFO *>(raw)), 1);
}

// The sample gateway's device root: its access tree, value tree and device
// library, with the event list and SEM_INFORM ready.
class ChannelWan : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_NO_FATAL_FAILURE(load_sample_gateway_trees());
        ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
        strcpy_s(old_tr069_ip, "0.0.0.0", sizeof old_tr069_ip);
    }
    void TearDown() override
    {
        freeObjTree(&cpe_mib_root);
        free_trf_tree(&param_root_obj);
        Sandbox::TearDown();
    }
    void services(const std::string &lines) { write("/sim/wan_services", lines); }
    void set_lan_acs(int on)
    {
        ASSERT_EQ(setParamValue_i("InternetGatewayDevice.ManagementServer.LANACSEnable", &on), 0);
    }
    static int posts()
    {
        int n = 0;
        sem_getvalue(&SEM_INFORM, &n);
        return n;
    }
    static int value_change_events()
    {
        int n = 0;
        pthread_mutex_lock(&event_list_lock);
        for (event_list_node *e = event_list_head.next; e != &event_list_head; e = e->next)
            if (strcmp(e->event_code, EVENT_VALUE_CHANGE) == 0 && e->command_key[0] == '\0')
                n++;
        pthread_mutex_unlock(&event_list_lock);
        return n;
    }
};

const std::string INTERNET = "mode=1 name=INTERNET_R_VID_41 ip=10.9.9.9 ifname=nas1\n";
const std::string TR069 =
    "mode=2 name=TR069_INTERNET_R_VID_46 ip=10.1.2.3 mask=255.255.0.0 gw=10.1.0.1 ifname=nas0_1\n";

// The first management service in list order is the channel; the address
// fields are filled and the mode, route and DNS fields are left alone.
TEST_F(ChannelWan, TakesTheFirstManagementService)
{
    services(INTERNET + TR069 + "mode=0 name=TR069_R_VID_47 ip=10.7.7.7 ifname=nas2\n");
    Tr069IpInfo info = {};
    strcpy_s(info.dns1, "9.9.9.9", sizeof info.dns1);
    info.mode = 2;
    ASSERT_EQ(new_gmp_check_wan_ip_update(&info), 0);
    EXPECT_STREQ(info.ip, "10.1.2.3");
    EXPECT_STREQ(info.netmask, "255.255.0.0");
    EXPECT_STREQ(info.gateway, "10.1.0.1");
    EXPECT_STREQ(info.interfaceName, "nas0_1");
    EXPECT_STREQ(info.dns1, "9.9.9.9");
    EXPECT_EQ(info.mode, 2);

    services("mode=17 name=NO_IFNAME ip=10.1.2.4\n");
    ASSERT_EQ(new_gmp_check_wan_ip_update(&info), 0);
    EXPECT_STREQ(info.interfaceName, "unknown");
    services("mode=17 name=LONG ip=10.1.2.4 ifname=abcdefghijkl\n");
    ASSERT_EQ(new_gmp_check_wan_ip_update(&info), 0);
    EXPECT_STREQ(info.interfaceName, "abcdefghi");
}

// "4 VALUE CHANGE" and one SEM_INFORM post for each new real address only.
TEST_F(ChannelWan, RaisesValueChangeForANewAddress)
{
    struct Step {
        const char *what;
        std::string ip;
        const char *old_before;
        bool event;
        const char *old_after;
    } steps[] = {
        {"first address after start", "10.1.2.3", "0.0.0.0", true, "10.1.2.3"},
        {"same address", "10.1.2.3", "10.1.2.3", false, "10.1.2.3"},
        {"address lost", "0.0.0.0", "10.1.2.3", false, "10.1.2.3"},
        {"address back unchanged", "10.1.2.3", "10.1.2.3", false, "10.1.2.3"},
        {"new address", "10.1.2.4", "10.1.2.3", true, "10.1.2.4"},
        {"nothing recorded", "10.1.2.5", "", false, ""},
    };
    int events = 0, sem = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        strcpy_s(old_tr069_ip, s.old_before, sizeof old_tr069_ip);
        services("mode=0 name=TR069_R ip=" + s.ip + " ifname=nas0\n");
        Tr069IpInfo info = {};
        ASSERT_EQ(new_gmp_check_wan_ip_update(&info), 0);
        EXPECT_EQ(info.ip, s.ip);
        if (s.event) {
            events = 1; // queued once: a code already waiting is not added again
            sem++;
        }
        EXPECT_EQ(value_change_events(), events);
        EXPECT_EQ(posts(), sem);
        EXPECT_STREQ(old_tr069_ip, s.old_after);
    }
}

// LAN-ACS mode takes the LAN address from the device's LAN getter (locator
// {1, 0, 0, 0}); it still needs a management service in the list.
TEST_F(ChannelWan, LanAcsModeUsesTheLanAddress)
{
    std::filesystem::create_directories(path("/lib"));
    ASSERT_EQ(symlink(CPE_FIXTURE_DIR "/libfixture_ch_devlib.so", path("/lib/ch.so").c_str()), 0);
    strcpy_s(dev_lib_path, "/lib/ch.so", sizeof dev_lib_path);
    write("/sim/ch_lan_ip", "192.168.1.1");
    set_lan_acs(1);
    services(INTERNET + TR069);
    Tr069IpInfo info = {};
    ASSERT_EQ(new_gmp_check_wan_ip_update(&info), 0);
    EXPECT_STREQ(info.ip, "192.168.1.1");
    EXPECT_STREQ(info.gateway, "192.168.1.1");
    EXPECT_STREQ(info.netmask, "255.255.255.0");
    EXPECT_STREQ(info.interfaceName, "br0");
    EXPECT_STREQ(old_tr069_ip, "192.168.1.1");
    EXPECT_NE(journal().find("lan_ip get 1 0 0 0"), std::string::npos);

    set_lan_acs(0);
    ASSERT_EQ(new_gmp_check_wan_ip_update(&info), 0);
    EXPECT_STREQ(info.ip, "10.1.2.3");
}

// Without a usable list the record stays as it was.
TEST_F(ChannelWan, UnusableListsLeaveTheRecord)
{
    std::string nine;
    for (int i = 0; i < 9; i++)
        nine += TR069;
    struct {
        const char *what;
        std::string list;
        const char *forced;
        int lan_acs;
    } cases[] = {
        {"no management service", INTERNET, nullptr, 0},
        {"no management service, LAN-ACS", INTERNET, nullptr, 1},
        {"empty list", "", nullptr, 0},
        {"middleware fails", TR069, "5", 0},
        {"count above 8", nine, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        services(c.list);
        remove(path("/sim/wan_services_result").c_str());
        if (c.forced)
            write("/sim/wan_services_result", c.forced);
        set_lan_acs(c.lan_acs);
        Tr069IpInfo info = {};
        strcpy_s(info.ip, "keep", sizeof info.ip);
        EXPECT_EQ(new_gmp_check_wan_ip_update(&info), -1);
        EXPECT_STREQ(info.ip, "keep");
    }
    EXPECT_EQ(posts(), 0);
    EXPECT_STREQ(old_tr069_ip, "0.0.0.0");
}

TEST_F(ChannelWan, ChecksForAnIptvChannel)
{
    services(INTERNET + "mode=3 name=OTHER_B_VID_45\n");
    EXPECT_EQ(check_iptv_wan_update(), 0);
    EXPECT_EQ(hasIPTVchannel, 1);
    services(INTERNET + "mode=4 name=VOIP_R_VID_43\n");
    EXPECT_EQ(check_iptv_wan_update(), 0);
    EXPECT_EQ(hasIPTVchannel, 0);
    services("mode=10 name=IPTV_B_VID_50\n");
    write("/sim/wan_services_result", "-1");
    EXPECT_EQ(check_iptv_wan_update(), -1);
    EXPECT_EQ(hasIPTVchannel, 0) << "unchanged after a failed read";
}

// The search in the data model: the sample's WCD 1 carries TR069 over IP.
// With it disabled, a PPP connection of WCD 2 with a management service is
// found; a WCD with two IP connections is passed over.
TEST_F(ChannelWan, FindsTheManagementConnection)
{
    const std::string WCD = WCD_PREFIX;
    char buf[WAN_PATH_BUFFER_SIZE];
    ASSERT_EQ(get_tr069channel_mac_path(buf), 0);
    EXPECT_EQ(std::string(buf), WCD + "1.WANIPConnection.1.MACAddress");
    ASSERT_EQ(dev_get_tr069channel_ip_path_for_china(buf), 0);
    EXPECT_EQ(std::string(buf), WCD + "1.WANIPConnection.1.ExternalIPAddress");

    write("/sim/dev/" + WCD + "1.WANIPConnection.1.Enable", "0");
    strcpy_s(buf, "untouched", sizeof buf);
    EXPECT_EQ(get_tr069WCD_instance_path(buf), -1) << "WCD 2 carries INTERNET only";
    EXPECT_STREQ(buf, "untouched");

    write("/sim/dev/" + WCD + "2.WANPPPConnection.1.X_KV_ServiceList", "TR069,INTERNET");
    write("/sim/dev/" + WCD + "2.WANPPPConnection.1.Enable", "1");
    ASSERT_EQ(get_tr069channel_mac_path(buf), 0);
    EXPECT_EQ(std::string(buf), WCD + "2.WANPPPConnection.1.MACAddress");
    int type = -1, mode = -1;
    EXPECT_EQ(isTr069inWCD(2, &type, &mode), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(mode, 2);

    unsigned two = 2;
    write("/sim/dev/" + WCD + "1.WANIPConnection.1.Enable", "1");
    ASSERT_EQ(setParamValue_u((WCD + "1.WANIPConnectionNumberOfEntries").c_str(), &two), 0);
    EXPECT_EQ(isTr069inWCD(1, &type, &mode), -1);
    ASSERT_EQ(get_tr069WCD_instance_path(buf), 0);
    EXPECT_EQ(std::string(buf), WCD + "2.WANPPPConnection.1.");
}

} // namespace
