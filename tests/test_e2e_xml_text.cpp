// Text that XML 1.0 cannot carry, end to end: the real agent on a
// sample-gateway root against the test ACS, with local programs on its
// queues. Such a value from a local program is refused and stored nowhere;
// one that the device holds goes out replaced. Every message must stay
// well-formed UTF-8 and schema-valid (checked for each test at its end), and
// "cpe_mib.xml" must keep loading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg_agent.h"

using msg_test::field;
using msg_test::IGD;
using msg_test::PROVISIONING;
using msg_test::DESCRIPTION;
using msg_test::values;
using startup_test::count_of;
using startup_test::wait_until;

namespace {

const std::string REQ_PATH = std::string(IGD) + "X_KVT_AGENT.X_KVT_COM_connect_req_path";
const char BAD[] = "bad\x01" "code";

std::vector<std::string> write_args(const std::string &entry, const char *command)
{
    return {"--sender", "4", "--type", "1", "--command", command, entry};
}

} // namespace

class E2eXmlText : public MsgAgent {
protected:
    E2eXmlText() { start_in_setup_ = false; }
    // The values of name in the messages of the CPE that call method.
    std::string sent_values(const std::string &method, const std::string &name) const
    {
        return acs_eval("[p['value'] for m in R if m.get('dir') == 'cpe->acs' and "
                        "m.get('method') == '" + method + "' for p in m.get('params', []) "
                        "if p['name'] == '" + name + "']");
    }
};

// The write by name, the private set and the changed-value notice refuse a
// control character: the device and the value tree keep what they held, the
// later messages are well-formed, and after a restart the value tree still
// holds the attribute that the ACS set before.
TEST_F(E2eXmlText, LocalValueWithAControlCharacterIsRefusedEverywhere)
{
    start({"--script", startup_test::acs_script("xml_text_refused.acs"), "--timeout", std::to_string(startup_test::slow_ms(90000) / 1000)});
    std::string device = read("/sim/dev/" + PROVISIONING);
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *entry, *result;
    } cases[] = {
        {"write by name", write_args(PROVISIONING + "=" + BAD, "10"), "9007", "-1"},
        {"private set", write_args(REQ_PATH + "=/bad\x01path", "23"), "-1", "-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = ask(c.args);
        EXPECT_EQ(values(out), std::vector<std::string>{c.entry}) << out;
        EXPECT_EQ(field(out, "result"), c.result) << out;
    }
    size_t before = handled_settled();
    ASSERT_TRUE(send_notice(4, {PROVISIONING + "=" + BAD}));
    ASSERT_TRUE(wait_until([&] { return handled() > before; })) << read(msg_test::LOG);
    EXPECT_EQ(read("/sim/dev/" + PROVISIONING), device);

    ask(msg_test::FORCE_INFORM);
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out");
    EXPECT_EQ(sent_values("GetParameterValuesResponse", PROVISIONING), "['" + device + "']");

    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(read(startup_test::MIB).find('\x01'), std::string::npos);
    start_agent();
    ASSERT_TRUE(wait_session_with("1 BOOT", 1)) << read("/acs.out");
    EXPECT_EQ(acs_eval("[(p['name'], p['notification']) for m in R if m.get('method') == "
                       "'GetParameterAttributesResponse' for p in m['params']]"),
              "[('" + DESCRIPTION + "', '2')]");
    EXPECT_FALSE(exists("/kvconf/cpe_mib.xml_lasterror"));
}

// A device value with a control character and a byte outside UTF-8 goes
// out with each replaced, in the Inform and in GetParameterValues alike,
// and is logged once.
TEST_F(E2eXmlText, DeviceValueGoesOutWithWhatXmlCannotCarryReplaced)
{
    write("/sim/dev/" + PROVISIONING, "a\x01" "b\xff" "c");
    start({"--script", startup_test::acs_script("xml_text_device.acs")});
    EXPECT_EQ(sent_values("Inform", PROVISIONING), "['a?b?c']");
    EXPECT_EQ(sent_values("GetParameterValuesResponse", PROVISIONING), "['a?b?c']");
    EXPECT_EQ(count_of(read(msg_test::LOG), PROVISIONING + ": characters XML cannot carry"), 1u)
        << read(msg_test::LOG);
}
