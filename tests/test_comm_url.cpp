// URL split and host resolution (with a recording stand-in for ping), and
// the binding of sockets to the management address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "boot_version_control.h"
#include "comm_url.h"
#include "remote_manage_status.h"
#include "test_sandbox.h"
#include "tr069_channel_update.h"

namespace {

class UrlTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // Stand-in for the system's ping: records its arguments and prints
        // ping's usual first line with the address of sim/ping_answer.
        write("/bin/ping",
              "#!/bin/sh\n"
              "echo \"$@\" >> \"$CPE_ROOT/sim/ping_args\"\n"
              "echo \"PING $5 ($(cat \"$CPE_ROOT/sim/ping_answer\")) 56(84) bytes of data.\"\n",
              0755);
        write("/sim/ping_answer", "10.9.8.7");
        write("/sim/wan_ip", "192.168.1.20");
        U_ISP_NAME = 0;
    }

    struct Split {
        int result;
        std::string host, addr, port, path;
        int scheme = 99, no_port = 99;
    };

    Split split(const std::string &url, size_t addr_size = 33, size_t path_size = 100)
    {
        char host[257] = "", addr[64] = "", port[64] = "", path[256] = "";
        Split s;
        s.result = dev_get_acs_ip_path(url.c_str(), host, addr, port, path, &s.scheme, 1,
                                       &s.no_port, sizeof host, addr_size, sizeof port, path_size);
        s.host = host;
        s.addr = addr;
        s.port = port;
        s.path = path;
        return s;
    }
};

TEST_F(UrlTest, SplitsResolvableUrls)
{
    struct Case {
        const char *url;
        const char *host, *port, *path;
        int scheme, no_port;
    } cases[] = {
        {"http://127.0.0.1:7547/acs/x", "127.0.0.1", "7547", "/acs/x", 0, 0},
        {"https://localhost", "localhost", "443", "/", 1, 1},
        {"localhost", "localhost", "443", "/", -1, 1},
        {"localhost:8080", "localhost", "8080", "/", -1, 0},
        {"HTTPS://localhost:8443/a", "localhost", "8443", "/a", 1, 0},
        {"http://127.0.0.1/acs\r", "127.0.0.1", "80", "/acs", 0, 1},
        {"http://127.0.0.1/a\rb", "127.0.0.1", "80", "/a\rb", 0, 1},
        {"http://127.0.0.1/acs?x=a:b", "127.0.0.1", "80", "/acs?x=a:b", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        Split s = split(c.url);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.addr, "127.0.0.1");
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.scheme, c.scheme);
        EXPECT_EQ(s.no_port, c.no_port);
    }
    // The resolver answered: no ping ran and its file was not touched.
    EXPECT_FALSE(exists("/sim/ping_args"));
    EXPECT_FALSE(exists("/var/ping.log"));
}

TEST_F(UrlTest, UnresolvedHostFallsBackToPingFromTheWanAddress)
{
    Split s = split("https://acs-host.invalid:9443/cwmp");
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.addr, "10.9.8.7");
    EXPECT_EQ(s.port, "9443");
    EXPECT_EQ(s.path, "/cwmp");
    EXPECT_EQ(read("/sim/ping_args"), "-c 1 -I 192.168.1.20 acs-host.invalid\n");
    EXPECT_EQ(read("/var/ping.log"), "10.9.8.7\n");
}

TEST_F(UrlTest, HostsUnfitForPingFailWithoutRunningIt)
{
    const char *urls[] = {
        "http://bad host.invalid/x", "http://a;reboot.invalid/x", "http://$(id).invalid/x",
        "http://-c9.invalid/x",      "http:///x",                  "junk http://127.0.0.1/x",
    };
    for (const char *url : urls) {
        SCOPED_TRACE(url);
        write("/var/hgstatus", "");
        EXPECT_EQ(split(url).result, -1);
        EXPECT_EQ(read("/var/hgstatus"), "informstatus=7\nhandlestatus=0\n");
    }
    EXPECT_FALSE(exists("/sim/ping_args"));
}

TEST_F(UrlTest, PingWithoutUsableAnswerOrWanAddressFails)
{
    write("/sim/ping_answer", "not-an-address");
    EXPECT_EQ(split("http://acs.invalid/x").result, -1);
    EXPECT_EQ(read("/var/ping.log"), "not-an-address\n");
    EXPECT_NE(read("/var/hgstatus").find("informstatus=7"), std::string::npos);

    write("/sim/ping_answer", "10.9.8.7");
    write("/sim/wan_ip", "eth0; reboot");
    unlink(path("/sim/ping_args").c_str());
    EXPECT_EQ(split("http://acs.invalid/x").result, -1);
    EXPECT_FALSE(exists("/sim/ping_args"));
}

TEST_F(UrlTest, EmptyUrlRecordsNoAcsUrl)
{
    EXPECT_EQ(split("").result, -1);
    EXPECT_EQ(read("/var/hgstatus"), "informstatus=4\nhandlestatus=0\n");
    EXPECT_EQ(get_inform_status(), 4);
}

TEST_F(UrlTest, OutputsThatDoNotFitFailWithoutStatus)
{
    EXPECT_EQ(split("http://127.0.0.1/x", 9).result, -1);
    EXPECT_EQ(split("http://127.0.0.1/" + std::string(120, 'p'), 33, 100).result, -1);
    EXPECT_EQ(split("http://127.0.0.1/" + std::string(99, 'p'), 33, 100).result, -1);
    EXPECT_EQ(split("http://127.0.0.1/" + std::string(98, 'p'), 33, 100).result, 0);
    EXPECT_FALSE(exists("/var/hgstatus"));
    int flag, no_port = 7;
    EXPECT_EQ(dev_get_acs_ip_path("http://127.0.0.1/", nullptr, nullptr, nullptr, nullptr, &flag,
                                  0, &no_port, 0, 0, 0, 0),
              -1);
    EXPECT_EQ(no_port, 0);
}

TEST_F(UrlTest, Edition904KeepsTheHostText)
{
    U_ISP_NAME = 904;
    EXPECT_EQ(split("http://localhost:80/acs").result, 0);
    EXPECT_STREQ(acs_ip_buffer, "localhost");
    U_ISP_NAME = 0;
}

class UrlBindTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        setenv("CPE_TIME_SCALE", "100", 1);
        sock_ = socket(AF_INET, SOCK_STREAM, 0);
        strcpy(old_tr069_ip, "0.0.0.0");
    }
    void TearDown() override
    {
        close(sock_);
        unsetenv("CPE_TIME_SCALE");
        Sandbox::TearDown();
    }
    void set_address(const char *ip, const char *ifname)
    {
        Tr069IpInfo info;
        memset(&info, 0, sizeof info);
        strcpy(info.ip, ip);
        strcpy(info.interfaceName, ifname);
        set_tr069_ipaddr1(&info);
    }
    std::string local_address()
    {
        struct sockaddr_in a;
        socklen_t len = sizeof a;
        getsockname(sock_, (struct sockaddr *)&a, &len);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        return text;
    }
    int sock_ = -1;
};

TEST_F(UrlBindTest, MissingManagementAddressRefusesTheSession)
{
    struct {
        const char *ip, *ifname;
    } cases[] = {{"0.0.0.0", "lo"}, {"1.2.3", "lo"}, {"127.0.0.1", "l"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ip);
        set_address(c.ip, c.ifname);
        EXPECT_EQ(bind_session_socket(sock_), -1);
        EXPECT_EQ(local_address(), "0.0.0.0");
        EXPECT_STREQ(old_tr069_ip, "0.0.0.0");
    }
}

TEST_F(UrlBindTest, BindsToTheManagementAddress)
{
    set_address("127.0.0.1", "lo");
    EXPECT_EQ(bind_session_socket(sock_), 0);
    EXPECT_EQ(local_address(), "127.0.0.1");
    EXPECT_STREQ(old_tr069_ip, "127.0.0.1");

    int other = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(bind_transfer_socket(other), 0);
    close(other);

    // An address of another host cannot be bound.
    set_address("192.0.2.1", "eth0");
    int third = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(bind_session_socket(third), -1);
    EXPECT_STREQ(old_tr069_ip, "127.0.0.1");
    close(third);
}

} // namespace
