// A sandbox laid out for a local ACS (another management address, its own
// connection-request port and credentials) after a FactoryReset that the
// ACS ordered: the device comes back with the root's settings, so the
// ConnectionRequestURL of the next Inform is still the one the agent
// serves, and a connection request to it (curl as the ACS, Digest, as the
// README says) reaches its session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup_agent.h"

namespace {

const char CR_USER[] = "acs-fr";
const char CR_PASSWORD[] = "e2e-fr-secret-64";
const char MGMT_IP[] = "127.0.0.3";
const char CR_URL[] = "InternetGatewayDevice.ManagementServer.ConnectionRequestURL";

} // namespace

class E2eFactoryReset : public StartupAgent {
protected:
    // The session reads race the test ACS's schema check, which no scale
    // shortens.
    const char *time_scale() const override { return scale_.c_str(); }
    const std::string scale_ = startup_test::slowed_scale(20);
    void SetUp() override
    {
        StartupAgent::SetUp();
        // Laid out again: the fixture's management service (127.0.0.1)
        // gives way to the sandbox's.
        ASSERT_EQ(lay_out_sample_gateway({"--cr-user", CR_USER, "--cr-password", CR_PASSWORD,
                                          "--cr-port", std::to_string(cr_port_), "--mgmt-ip", MGMT_IP}),
                  0)
            << read("/sandbox.out");
    }
    // The HTTP status of a Digest connection request to url from 127.0.0.1,
    // where an ACS on this machine connects from ("000": no answer).
    std::string connection_request(const std::string &url) const
    {
        run_command({"curl", "-s", "--noproxy", "*", "--max-time",
                     std::to_string(startup_test::slow_ms(10000) / 1000), "--interface", "127.0.0.1",
                     "--digest", "-u", std::string(CR_USER) + ":" + CR_PASSWORD, "-o", "/dev/null",
                     "-w", "%{http_code}", url},
                    path("/curl.out"));
        return read("/curl.out");
    }
};

TEST_F(E2eFactoryReset, LocalAcsStillWakesTheSandboxAfterAFactoryReset)
{
    write("/reset.acs", "FactoryReset\n", 0600);
    start_acs({"--script", path("/reset.acs"), "--timeout",
               std::to_string(startup_test::slow_ms(60000) / 1000)});
    start_agent();
    ASSERT_EQ(wait_agent_exit(), 0) << read("/out"); // the reset reboots the device
    ASSERT_NE(journal().find("dev_factory_reset -> 0\n"), std::string::npos) << journal();

    size_t bootstraps = informs_with("0 BOOTSTRAP"), first = informs().size();
    start_agent();
    ASSERT_TRUE(wait_session_with("0 BOOTSTRAP", bootstraps)) << read("/acs.out") << read("/out");
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    // The URL an ACS takes from the Inform after the reset.
    std::string url = acs_eval("[p['value'] for m in I[" + std::to_string(first) +
                               ":] for p in m['params'] if p['name'] == '" + CR_URL + "'][-1]");
    EXPECT_EQ(url, std::string("http://") + MGMT_IP + ":" + std::to_string(cr_port_) + "/tr069");
    EXPECT_EQ(connection_request(url), "200");
    EXPECT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out") << read("/out");
}
