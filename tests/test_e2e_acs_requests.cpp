// ACS requests that are malformed, or written in another legal form than
// the test ACS's own, sent by the test ACS to the real agent: each gets its
// answer (a fault where nothing can be done), changes nothing it refuses,
// and the next method of the same session is answered too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const std::string NTP = "InternetGatewayDevice.Time.NTPServer1";

// A whole request envelope around the method element method, as another
// ACS writes it (its own prefixes, indentation).
std::string envelope(const std::string &method)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">\n"
           "  <soapenv:Header>\n    <cwmp:ID soapenv:mustUnderstand=\"1\">@ID@</cwmp:ID>\n"
           "  </soapenv:Header>\n  <soapenv:Body>\n    " +
           method + "\n  </soapenv:Body>\n</soapenv:Envelope>\n";
}

// SetParameterValues of NTP with the values given, the ParameterList's
// attributes list_attrs.
std::string spv(const std::string &list_attrs, const std::vector<std::string> &values)
{
    std::string items;
    for (const std::string &v : values)
        items += "\n        <ParameterValueStruct><Name>" + NTP +
                 "</Name><Value xsi:type=\"xsd:string\">" + v + "</Value></ParameterValueStruct>";
    return envelope("<cwmp:SetParameterValues>\n      <ParameterList" + list_attrs + ">" + items +
                    "\n      </ParameterList>\n      <ParameterKey>k</ParameterKey>\n"
                    "    </cwmp:SetParameterValues>");
}

// The ParameterList's array attribute claiming count structures, under
// prefix bound to the SOAP encoding.
std::string array_type(const std::string &prefix, int count)
{
    return " " + prefix + ":arrayType=\"cwmp:ParameterValueStruct[" + std::to_string(count) +
           "]\" xmlns:" + prefix + "=\"http://schemas.xmlsoap.org/soap/encoding/\"";
}

std::string download(const std::string &args)
{
    return "Download \"FileType=1 Firmware Upgrade Image\" " + args;
}

// One request: a raw envelope (raw) or a script line (line), the answer it
// must get (the response's method or the fault code) and, for a
// SetParameterValues, the value that only a request answered with its
// response writes.
struct RequestCase {
    const char *name;
    std::string raw;
    std::string line;
    const char *answer;
    std::string value = "";
};

} // namespace

class E2eAcsRequests : public StartupAgent {
protected:
    // What the CPE answered to the run's n-th scripted RPC: the fault code
    // of a fault, else the method; "<no answer>" when none came.
    std::string answer_to(int n) const
    {
        return acs_eval("next((m['fault']['code'] if m.get('fault') else m['method'] "
                        "for m in R if m.get('dir') == 'cpe->acs' and m.get('id') == 'acs-" +
                        std::to_string(n) + "'), '<no answer>')");
    }
};

// Each request is followed by a GetRPCMethods in the same session, which
// must be answered too: a request the agent cannot read costs the ACS
// nothing more than its own fault.
TEST_F(E2eAcsRequests, MalformedRequestsGetTheirFaultAndTheSessionGoesOn)
{
    const std::string key40(40, 'k'), url257 = "http://127.0.0.1:9/" + std::string(238, 'u');
    ASSERT_EQ(url257.size(), 257u);
    const RequestCase cases[] = {
        {"count 0 for one structure", spv(array_type("soapenc", 0), {"claims-none"}), "", "9003",
         "claims-none"},
        {"no arrayType", spv("", {"no-array"}), "", "9003", "no-array"},
        {"more structures than the count", spv(array_type("soapenc", 1), {"two-a", "two-b"}), "",
         "9003", "two-a"},
        {"arrayType under another prefix bound to the encoding",
         spv(array_type("e", 1), {"other-prefix"}), "", "SetParameterValuesResponse",
         "other-prefix"},
        {"empty SetParameterValues", envelope("<cwmp:SetParameterValues/>"), "", "9003"},
        {"method in the default namespace",
         envelope("<GetRPCMethods xmlns=\"urn:dslforum-org:cwmp-1-0\"/>"), "",
         "GetRPCMethodsResponse"},
        {"method of another namespace",
         envelope("<cwmp:GetRPCMethods xmlns:cwmp=\"urn:example:other\"/>"), "", "9000"},
        {"CommandKey of 40 characters", "",
         download("CommandKey=" + key40 + " URL=http://127.0.0.1:9/f"), "9003"},
        {"URL of 257 characters", "", download("URL=" + url257), "9003"},
        {"FileSize -1", "", download("URL=http://127.0.0.1:9/f FileSize=-1"), "9003"},
        {"FileSize abc", "", download("URL=http://127.0.0.1:9/f FileSize=abc"), "9003"},
    };
    std::string script;
    int n = 0;
    for (const RequestCase &c : cases) {
        std::string file = "/req/" + std::to_string(++n) + ".xml";
        if (!c.raw.empty())
            write(file, c.raw);
        script += (c.raw.empty() ? c.line : "raw " + file.substr(5)) + "\nGetRPCMethods\n";
    }
    write("/req/run.acs", script);
    const std::string dl_conf = read("/kvconf/dl.conf");
    start_acs({"--script", path("/req/run.acs"), "--sessions", "1", "--timeout",
               std::to_string(startup_test::slow_ms(90000) / 1000)});
    start_agent();
    ASSERT_TRUE(wait_until(
        [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; }, 60000))
        << read("/acs.out") << read("/out");

    n = 0;
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_to(++n), c.answer);
        EXPECT_EQ(answer_to(++n), "GetRPCMethodsResponse") << "the next method of the session";
        if (!c.value.empty()) {
            bool written = journal().find("set " + NTP + " " + c.value + " ") != std::string::npos;
            EXPECT_EQ(written, std::string(c.answer) == "SetParameterValuesResponse");
        }
    }
    EXPECT_EQ(acs_eval("[m['reason'] for m in R if m['kind'] == 'session_end']"), "['done']");
    EXPECT_EQ(acs_eval("[m.get('schema_error') for m in R if m.get('schema_ok') is False]"), "[]");
    EXPECT_EQ(read("/kvconf/dl.conf"), dl_conf) << "no refused download is queued";
}
