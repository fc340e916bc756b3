// The real agent against the test ACS over HTTPS: a whole session when the
// server's certificate is signed by the configured CA and names the URL's
// host, and no session (the agent refusing the handshake, running on and
// retrying) when the certificate comes from another CA or names another
// host.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "startup_agent.h"
#include "tls_test_certs.h"

using startup_test::wait_until;

namespace {

class TlsAgent : public StartupAgent {
protected:
    // The certificates exist before the sandbox copies the CA: ca.pem is the
    // configured CA; good.pem (ca, IP 127.0.0.1), foreign.pem (another CA,
    // IP 127.0.0.1) and misnamed.pem (ca, "localhost" only) are the server's.
    void SetUp() override
    {
        ASSERT_FALSE(pki_.empty());
        ASSERT_TRUE(tls_test::make_ca(pki_, "ca"));
        ASSERT_TRUE(tls_test::make_ca(pki_, "other-ca"));
        ASSERT_TRUE(tls_test::make_leaf(pki_, "good", "ca", "IP:127.0.0.1"));
        ASSERT_TRUE(tls_test::make_leaf(pki_, "foreign", "other-ca", "IP:127.0.0.1"));
        ASSERT_TRUE(tls_test::make_leaf(pki_, "misnamed", "ca", "DNS:localhost"));
        StartupAgent::SetUp();
    }
    std::vector<std::string> sandbox_args() const override { return {"--ca", pki_ + "/ca.pem"}; }

    // The test ACS over HTTPS with the server certificate leaf, and more
    // options; the URL it gives the agent is https://127.0.0.1:PORT/.
    void start_tls_acs(const std::string &leaf, const std::vector<std::string> &more = {})
    {
        std::vector<std::string> args = {"--tls", pki_ + "/" + leaf + ".pem", pki_ + "/" + leaf + ".key"};
        args.insert(args.end(), more.begin(), more.end());
        start_acs(args);
    }
    // Records of the ACS's log of the given kind.
    int records(const std::string &kind) const
    {
        return atoi(acs_eval("len([r for r in R if r['kind'] == '" + kind + "'])").c_str());
    }

    // Starts the agent against an ACS whose certificate leaf it must refuse:
    // at least two handshakes fail (the first and a retry), each ended by
    // the agent's TLS alert (its text in the ACS's log), no message reaches
    // the ACS, and the agent is still running.
    void expect_refused(const std::string &leaf, const std::string &alert)
    {
        start_tls_acs(leaf);
        start_agent();
        ASSERT_TRUE(wait_until([&] { return records("connection_error") >= 2; }, 30000))
            << read("/acs.out") << read("/out");
        EXPECT_EQ(acs_eval("all('" + alert + "' in r['error'] for r in R "
                           "if r['kind'] == 'connection_error')"),
                  "True");
        EXPECT_EQ(records("message"), 0);
        EXPECT_TRUE(informs().empty());
        EXPECT_TRUE(agent_running());
        EXPECT_NE(read("/var/cpe.log").find("init SSL failure."), std::string::npos);
    }

    tls_test::PkiDir pki_dir_; // removed after TearDown has stopped the agent
    const std::string &pki_ = pki_dir_.path();
};

// Inform, InformResponse, the agent's empty POST, the script's
// GetParameterValues and its response, the ACS's 204: the session ends as
// done and every message of the agent passes the schema check.
TEST_F(TlsAgent, WholeSessionOverTls)
{
    write("/gpv.acs", "GetParameterValues InternetGatewayDevice.DeviceInfo.SerialNumber\n");
    start_tls_acs("good", {"--script", path("/gpv.acs"), "--sessions", "1"});
    start_agent();
    ASSERT_TRUE(wait_until([&] { return records("session_end") >= 1; }, 30000))
        << read("/acs.out") << read("/out");

    EXPECT_EQ(acs_eval("[(m['dir'], m['http'].split()[0], m.get('method')) for m in R "
                       "if m['kind'] == 'message' and m['session'] == 1]"),
              "[('cpe->acs', 'POST', 'Inform'), ('acs->cpe', '200', 'InformResponse'), "
              "('cpe->acs', 'POST', None), ('acs->cpe', '200', 'GetParameterValues'), "
              "('cpe->acs', 'POST', 'GetParameterValuesResponse'), ('acs->cpe', '204', None)]");
    EXPECT_EQ(acs_eval("[r['reason'] for r in R if r['kind'] == 'session_end']"), "['done']");
    EXPECT_EQ(acs_eval("[m.get('schema_ok') for m in R if m['kind'] == 'message' and "
                       "m['dir'] == 'cpe->acs' and m.get('method')]"),
              "[True, True]");
    EXPECT_EQ(records("connection_error"), 0);
    EXPECT_TRUE(agent_running());
}

TEST_F(TlsAgent, ServerCertificateOfAnotherCaIsRefused)
{
    expect_refused("foreign", "alert unknown ca");
}

// The URL names 127.0.0.1; the certificate names only "localhost".
TEST_F(TlsAgent, ServerCertificateForAnotherHostIsRefused)
{
    expect_refused("misnamed", "alert bad certificate");
}

} // namespace
