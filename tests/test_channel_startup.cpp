// The real agent takes its management address from the channel files that
// other programs wrote: the session's socket leaves from that address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <string>

#include "comm_test_helpers.h"
#include "startup_agent.h"

namespace {

using ChannelStartup = StartupAgent;

// A PPPoE channel whose parameter file lacks the second DNS address: the
// agent starts with the file's address and binds the ACS connection to it.
// The WAN manager lists no management service, so the WAN watcher leaves
// the address alone.
TEST_F(ChannelStartup, PppoeFileWithoutSecondDnsGivesTheAddress)
{
    write("/kvconf/tr069channelconfig", "1 3 ppp0\n");
    write("/kvconf/tr069PPPoEparamconfig", "ppp0 127.0.0.5 255.255.255.255 127.0.0.1 127.0.0.53\n");
    write("/sim/wan_services", "mode=1 name=2_INTERNET_R_VID_41 ip=127.0.0.9 mask=255.0.0.0 "
                               "gw=127.0.0.254 ifname=lo\n");
    std::mutex lock;
    std::string source; // the address of the first connection to the ACS
    LoopPeer acs([&](int fd) {
        struct sockaddr_in a = {};
        socklen_t len = sizeof a;
        char text[INET_ADDRSTRLEN] = "";
        if (getpeername(fd, (struct sockaddr *)&a, &len) == 0)
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        std::lock_guard<std::mutex> hold(lock);
        if (source.empty())
            source = text;
    });
    set_acs_url("http://127.0.0.1:" + std::to_string(acs.port()) + "/acs");
    start_agent();
    auto first = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return source;
    };
    ASSERT_TRUE(startup_test::wait_until([&] { return !first().empty(); })) << read("/out");
    EXPECT_EQ(first(), "127.0.0.5");
    EXPECT_TRUE(started_ok()) << read("/var/devicelog.log");
}

} // namespace
