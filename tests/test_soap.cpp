// SOAP layer: the envelopes the reader accepts and refuses, the exact bytes
// of replies and faults the writer builds, the fault table, the CWMP
// date-time form, the dispatcher's fault 9000 and the holder-aware lock.
#include <dlfcn.h>
#include <mxml.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "call_dev_func.h"
#include "soaparser.h"
#include "soapgen.h"
#include "test_sandbox.h"

namespace {

// Used both in the requests and in the expected replies. The replies are compared byte for byte,
// so the order and spacing of these declarations must match what the writer puts out.
const std::string NS =
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"";

// A request envelope with prefix pre, the given header children (none: no
// header) and body content.
std::string envelope(const std::string &body, const std::string &head = "",
                     const std::string &pre = "SOAP-ENV")
{
    // The declarations in NS stay the same whatever pre is, so a prefix such as "soapenv" is used
    // without being declared. The reader is expected to accept it all the same.
    std::string h = head.empty() ? "" : "<" + pre + ":Header>" + head + "</" + pre + ":Header>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + pre + ":Envelope " + NS + ">\n  " + h +
           "\n  <" + pre + ":Body>\n    " + body + "\n  </" + pre + ":Body>\n</" + pre +
           ":Envelope>\n";
}

// Written exactly as the reply writer echoes it, so a request built with it and its reply carry
// the same ID element.
const std::string ID77 = "<cwmp:ID SOAP-ENV:mustUnderstand=\"1\">77</cwmp:ID>";

class Soap : public Sandbox {
protected:
    // The SOAP layer keeps its state in globals that outlive a test, so the header fields and the
    // envelope counter start from zero here. A wrap margin of 0 stops Mini-XML from breaking long
    // lines, which would spoil the byte comparisons.
    void SetUp() override
    {
        Sandbox::SetUp();
        mxmlSetWrapMargin(0);
        have_soap_head = 0;
        header_id_val[0] = '\0';
        cpe_no_more_req_val = 0;
        cpe_env_num = 0;
    }
    void TearDown() override
    {
        reset_trees();
        Sandbox::TearDown();
    }
    // Frees the request tree (xmltop) and the reply tree (xmlroot). Setting the pointers to NULL
    // makes a repeated call harmless, and TearDown always makes one, so a test that deletes a tree
    // itself must clear or replace the pointer before it ends.
    static void reset_trees()
    {
        if (xmltop)
            mxmlDelete(xmltop);
        xmltop = NULL;
        if (xmlroot)
            mxmlDelete(xmlroot);
        xmlroot = NULL;
    }
    // The reply as the body writer sends it: the root's first child, no
    // whitespace added.
    static std::string reply()
    {
        // The root is the XML declaration and the envelope is its first child. Without a root or
        // an envelope the result is "", which no expected reply equals.
        mxml_node_t *env = xmlroot ? mxmlGetFirstChild(xmlroot) : NULL;
        if (!env)
            return "";
        // Mini-XML allocates this string for the caller, so it is copied and then freed here.
        char *s = mxmlSaveAllocString(env, MXML_NO_CALLBACK);
        std::string out = s ? s : "";
        free(s);
        return out;
    }
    static std::string method_name()
    {
        // An absent method becomes "", so the tables can state "no method" as an ordinary expected
        // string.
        return p[0].method ? mxmlGetElement(p[0].method) : "";
    }
    // Parses text, reads its header and answers its method into a fresh reply.
    static int answer(const std::string &text)
    {
        // Returns -2 when the text cannot be parsed, which keeps that apart from the -1 of
        // process_method. The header is read before the reply is begun, because the ID and the
        // have_soap_head flag it sets decide what header the reply gets.
        reset_trees();
        if (get_head_method(text.c_str()) != 0)
            return -2;
        process_soap_head(p[0].head);
        gen_xml_header();
        return process_method(p[0].method);
    }
};

TEST_F(Soap, ReaderFindsHeaderAndMethodInEveryAcceptedForm)
{
    // id and hold are the values expected after the header has been processed: "" and 0 stand for
    // fields that the request did not send.
    struct Case {
        const char *what;
        std::string text;
        const char *method;
        const char *id;
        int hold;
    } cases[] = {
        {"header with ID and HoldRequests",
         envelope("<cwmp:GetRPCMethods></cwmp:GetRPCMethods>",
                  ID77 + "<cwmp:HoldRequests SOAP-ENV:mustUnderstand=\"1\">1</cwmp:HoldRequests>"),
         "cwmp:GetRPCMethods", "77", 1},
        {"HoldRequests as a boolean word",
         envelope("<cwmp:Reboot/>", ID77 + "<cwmp:HoldRequests>true</cwmp:HoldRequests>"),
         "cwmp:Reboot", "77", 1},
        {"no header", envelope("<cwmp:FactoryReset/>"), "cwmp:FactoryReset", "", 0},
        {"soapenv prefix", envelope("<cwmp:Download/>", ID77, "soapenv"), "cwmp:Download", "77", 0},
        {"soap-env prefix", envelope("<cwmp:Upload/>", ID77, "soap-env"), "cwmp:Upload", "77", 0},
        {"soap prefix", envelope("<cwmp:AddObject/>", ID77, "soap"), "cwmp:AddObject", "77", 0},
        {"other envelope prefix", envelope("<cwmp:AddObject/>", ID77, "s"), "", "", 0},
        {"HTTP header, no XML declaration",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<SOAP-ENV:Envelope " + NS +
             "><SOAP-ENV:Body><cwmp:GetParameterNames/></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         "cwmp:GetParameterNames", "", 0},
        {"comments before the header's fields and the method",
         envelope("<!-- m -->\n <cwmp:Reboot/>", "<!-- h -->" + ID77), "cwmp:Reboot", "77", 0},
        {"comments before the header and the body",
         "<?xml version=\"1.0\"?><SOAP-ENV:Envelope " + NS + "><!-- a --><SOAP-ENV:Header>" +
             ID77 + "</SOAP-ENV:Header>\n<!-- b -->\n<SOAP-ENV:Body><cwmp:Reboot/>"
             "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
         "cwmp:Reboot", "77", 0},
        {"element without prefix is not a method", envelope("<Reboot/>"), "", "", 0},
        {"element of a default namespace is the method",
         envelope("<Wrap><Reboot xmlns=\"urn:dslforum-org:cwmp-1-0\"/></Wrap>"), "Reboot", "", 0},
        {"empty body", envelope(""), "", "", 0},
    };
    // The order of the cases carries meaning. "no header" follows a case with ID 77 and
    // HoldRequests 1 and expects "" and 0, so it also shows that values from the previous message
    // are cleared.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(get_head_method(c.text.c_str()), 0);
        EXPECT_EQ(method_name(), c.method);
        // A single envelope fills slot 0 only; the second slot must stay empty.
        EXPECT_EQ(p[1].head, nullptr);
        EXPECT_EQ(p[1].method, nullptr);
        process_soap_head(p[0].head);
        EXPECT_EQ(have_soap_head, p[0].head ? 1 : 0);
        EXPECT_STREQ(header_id_val, c.id);
        EXPECT_EQ(hold_req_val, c.hold);
        // The nodes in p[0] belong to this tree, so it is released only after the last check that
        // uses them.
        mxmlDelete(xmltop);
        xmltop = NULL;
    }
}

// A request as an ACS sends it: HTTP header, CRLF line ends, indentation,
// another envelope prefix, typed values and an entity.
TEST_F(Soap, ReaderTakesAnAcsRequestAsSent)
{
    // Opened in binary mode so that the CRLF line ends reach the reader unchanged.
    FILE *f = fopen(CPE_SOURCE_DIR "/tests/data/soap_acs_set_request.txt", "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    // One byte is kept back for the terminator below, so at most 4095 bytes of the sample are
    // used.
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    ASSERT_EQ(get_head_method(buf), 0);
    EXPECT_EQ(method_name(), "cwmp:SetParameterValues");
    process_soap_head(p[0].head);
    EXPECT_STREQ(header_id_val, "1234567");
    EXPECT_EQ(hold_req_val, 0);
    std::string values;
    // Each search starts at the previous hit and stays within the method element, so the values
    // are gathered in document order and the loop ends after the last one.
    for (mxml_node_t *v = mxmlFindElement(p[0].method, p[0].method, "Value", NULL, NULL,
                                          MXML_DESCEND);
         v; v = mxmlFindElement(v, p[0].method, "Value", NULL, NULL, MXML_DESCEND))
        values += std::string(mxmlElementGetAttr(v, "xsi:type")) + "=" + mxmlGetOpaque(v) + ";";
    // The "A & B" shows that the entity was decoded and that the blanks inside a value survived.
    EXPECT_EQ(values, "xsd:unsignedInt=300;xsd:string=A & B;");
    mxml_node_t *key =
        mxmlFindElement(p[0].method, p[0].method, "ParameterKey", NULL, NULL, MXML_DESCEND);
    EXPECT_STREQ(mxmlGetOpaque(key), "key-1");
}

TEST_F(Soap, ReaderRefusesTextThatIsNoXmlTree)
{
    // These range from no input at all, through text without any tag, to markup that breaks off
    // before its end tags.
    const char *cases[] = {
        "",
        "HTTP/1.1 200 OK\r\n\r\nno markup at all",
        "<?xml version=\"1.0\" ?><<<>>",
        // truncated envelope
        "<SOAP-ENV:Envelope><SOAP-ENV:Body><cwmp:GetRPCMethods>",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        // A refusal must leave neither a partial tree nor a method from an earlier message, since
        // callers look at these globals afterwards.
        EXPECT_EQ(get_head_method(text), -1);
        EXPECT_EQ(xmltop, nullptr);
        EXPECT_EQ(p[0].method, nullptr);
    }
    EXPECT_EQ(get_head_method(NULL), -1);
}

TEST_F(Soap, ReaderKeepsValuesWholeAndCutsTheId)
{
    // The raw text between <Value> and </Value> of an indented request, and
    // the element's text as the handlers read it (NULL: none).
    const struct {
        const char *raw;
        const char *text;
    } cases[] = {
        {"code ", "code "},
        {" lead", " lead"},
        {"   ", "   "},
        {"a\tb\t", "a\tb\t"},
        {"one\ntwo\n", "one\ntwo\n"},
        {"cr&#13;", "cr\r"},
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"&amp;lt;", "&lt;"}, // decoded once
        {"&#233;", "\xc3\xa9"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"<![CDATA[<b>&amp; </b>]]>", "<b>&amp; </b>"},
        {" <![CDATA[x]]> ", " x "},
        {"pre<![CDATA[ > ]]>post", "pre > post"},
        {"<![CDATA[]]>", ""},
        {"com<!-- a > b -->ment", "comment"},
        {" <!-- c --> ", "  "},
        {"<!-- c -->", nullptr},
        {"", nullptr},
    };
    // Longer than header_id_val can hold. The ID is expected to be cut to HEADER_ID_SIZE - 1
    // characters, leaving room for the terminator, and the message is still accepted.
    std::string long_id(300, '7');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        reset_trees();
        // The raw text sits in an indented request, so the same parse has to drop the blanks
        // between elements and keep those inside Value.
        std::string text = envelope(std::string("<cwmp:SetParameterValues>\n      <Value>") + c.raw +
                                        "</Value>\n      <Other>kept</Other>\n    "
                                        "</cwmp:SetParameterValues>",
                                    "<cwmp:ID>" + long_id + " </cwmp:ID>");
        ASSERT_EQ(get_head_method(text.c_str()), 0);
        process_soap_head(p[0].head);
        EXPECT_EQ(std::string(header_id_val), long_id.substr(0, HEADER_ID_SIZE - 1));
        // The line break and blanks before Value must not have become a node, otherwise the first
        // child would be text and not the element.
        mxml_node_t *value = mxmlGetFirstChild(p[0].method);
        ASSERT_NE(value, nullptr) << "indentation is no node";
        ASSERT_STREQ(mxmlGetElement(value), "Value");
        const char *got = soap_node_text(value);
        // No text at all differs from empty text: an empty element or one holding only a comment
        // gives NULL, while an empty CDATA section gives "".
        if (!c.text) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), c.text);
            // Both sides are char pointers, so this compares addresses: the second read must
            // return the very same string and not a newly built one.
            EXPECT_EQ(soap_node_text(value), got) << "a second read gives the same text";
        }
        // The neighbour is reached in a single step, which again shows that no whitespace node was
        // left between the two elements.
        EXPECT_STREQ(soap_node_text(mxmlGetNextSibling(value)), "kept");
    }
    EXPECT_EQ(soap_node_text(NULL), nullptr);
}

TEST_F(Soap, FilterDropsIndentationOnly)
{
    // Whitespace goes when it stands between two tags, but stays when it touches text or CDATA, or
    // is all that an element contains, as in "<c> </c>". Anything before the first tag or after
    // the last one is cut off. A ">" inside a comment, a CDATA section or a quoted attribute does
    // not end a tag.
    struct Case {
        const char *in;
        int rc;
        const char *out;
    } cases[] = {
        {"junk<a>\n  <b>v w</b> \r\n</a>tail", 0, "<a><b>v w</b></a>"},
        {"<a> x</a>", 0, "<a> x</a>"},
        {"<a>x\t</a>", 0, "<a>x\t</a>"},
        {"<a>\n <b/>\n <c> </c>\n <d>\n</d>\n</a>", 0, "<a><b/><c> </c><d>\n</d></a>"},
        {"<a>\n <!-- x > y -->\n <b>1</b>\n</a>", 0, "<a><!-- x > y --><b>1</b></a>"},
        {"<a>\n<![CDATA[ <x> ]]>\n</a>", 0, "<a>\n<![CDATA[ <x> ]]>\n</a>"},
        {"<a k=\"1>2\">\n <b>v </b>\n</a>", 0, "<a k=\"1>2\"><b>v </b></a>"},
        {"<?xml version=\"1.0\"?>\n<a/>\n", 0, "<?xml version=\"1.0\"?><a/>"},
        {"no markup", -1, "no markup"},
        {"> only closes <", -1, "> only closes <"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // filter works in place, hence the writable copy. Every input in the table must stay below
        // 64 bytes including its terminator.
        char buf[64];
        strcpy(buf, c.in);
        EXPECT_EQ(filter(buf), c.rc);
        // This covers the refused inputs too: with -1 the buffer must still hold the original
        // text.
        EXPECT_STREQ(buf, c.out);
    }
}

TEST_F(Soap, ResponseFrameBytesFollowTheRequestHeader)
{
    // With the request's header: the ID echoed, NoMoreRequests when set.
    have_soap_head = 1;
    strcpy(header_id_val, "77");
    cpe_no_more_req_val = 1;
    ASSERT_NE(gen_xml_header(), nullptr);
    // The frame call takes the bare method name, adds the "cwmp:" prefix and returns the method
    // element, to which the caller attaches the arguments.
    mxml_node_t *m = gen_soap_frame("GetRPCMethodsResponse");
    ASSERT_NE(m, nullptr);
    mxmlNewText(mxmlNewElement(m, "Status"), 0, "0");
    // The newline at the end belongs to the expected bytes; no other whitespace stands between the
    // elements.
    EXPECT_EQ(reply(), "<SOAP-ENV:Envelope " + NS +
                           "><SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">77</cwmp:ID>"
                           "<cwmp:NoMoreRequests>1</cwmp:NoMoreRequests></SOAP-ENV:Header>"
                           "<SOAP-ENV:Body><cwmp:GetRPCMethodsResponse><Status>0</Status>"
                           "</cwmp:GetRPCMethodsResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>\n");
    // The whole document starts with a closed XML declaration.
    char *doc = mxmlSaveAllocString(xmlroot, MXML_NO_CALLBACK);
    // A search from position 0 that has to return 0 is a prefix test, so the rest of the document
    // does not matter here.
    EXPECT_EQ(std::string(doc).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope ", 0), 0u)
        << doc;
    free(doc);
    // The global still points at the freed tree after this, so gen_xml_header has to set a new
    // root before anything reads it.
    mxmlDelete(xmlroot);

    // Without one: no header at all.
    have_soap_head = 0;
    cpe_no_more_req_val = 0;
    gen_xml_header();
    ASSERT_NE(gen_soap_frame("RebootResponse"), nullptr);
    // An element without children is written in the short form with a blank before the slash.
    EXPECT_EQ(reply(), "<SOAP-ENV:Envelope " + NS +
                           "><SOAP-ENV:Body><cwmp:RebootResponse /></SOAP-ENV:Body>"
                           "</SOAP-ENV:Envelope>\n");
}

TEST_F(Soap, FrameRefusesWhatDoesNotFitAndLeavesNoHalfEnvelope)
{
    // The fixture leaves xmlroot NULL between tests, so no reply has been started at this point.
    EXPECT_EQ(gen_soap_frame("RebootResponse"), nullptr) << "no reply root";
    gen_xml_header();
    // The limit counts the name without its "cwmp:" prefix: METHOD_NAME_MAX characters are
    // accepted, one more is refused.
    std::string name66(METHOD_NAME_MAX, 'M');
    EXPECT_EQ(gen_soap_frame((name66 + "M").c_str()), nullptr);
    // The refusal has to come before the envelope is attached, or the root would be left with an
    // envelope that has no method.
    EXPECT_EQ(mxmlGetFirstChild(xmlroot), nullptr);
    mxml_node_t *m = gen_soap_frame(name66.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(mxmlGetElement(m)), "cwmp:" + name66);
}

TEST_F(Soap, FaultReplyBytesWithPerParameterFaults)
{
    have_soap_head = 1;
    strcpy(header_id_val, "id-5");
    gen_xml_header();
    // The returned node is the cwmp:Fault element, and the per-parameter faults below are appended
    // to it in call order.
    mxml_node_t *fault = gen_soap_fault(xmlroot, "SetParameterValues", 9003);
    ASSERT_NE(fault, nullptr);
    ASSERT_NE(gen_para_fault(fault, "SetParameterValues", "InternetGatewayDevice.X", 9008), nullptr);
    // A missing parameter name is allowed and gives an empty ParameterName element.
    ASSERT_NE(gen_para_fault(fault, "SetParameterValues", NULL, 9007), nullptr);
    // Two refusals: 9014 is not in the fault table, and per-parameter faults are not built for
    // GetParameterValues. The full reply compared next shows that neither left anything behind.
    EXPECT_EQ(gen_para_fault(fault, "SetParameterValues", "A", 9014), nullptr);
    EXPECT_EQ(gen_para_fault(fault, "GetParameterValues", "A", 9005), nullptr);
    EXPECT_EQ(reply(),
              "<SOAP-ENV:Envelope " + NS +
                  "><SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">id-5</cwmp:ID>"
                  "</SOAP-ENV:Header><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>Client</faultcode>"
                  "<faultstring>CWMP fault</faultstring><detail><cwmp:Fault>"
                  "<FaultCode>9003</FaultCode><FaultString>Invalid arguments</FaultString>"
                  "<SetParameterValuesFault><ParameterName>InternetGatewayDevice.X</ParameterName>"
                  "<FaultCode>9008</FaultCode><FaultString>Attempt to set non_writable "
                  "parameter</FaultString></SetParameterValuesFault>"
                  "<SetParameterValuesFault><ParameterName></ParameterName>"
                  "<FaultCode>9007</FaultCode><FaultString>Invalid parameter value</FaultString>"
                  "</SetParameterValuesFault></cwmp:Fault></detail></SOAP-ENV:Fault>"
                  "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n");

    // A code outside the table builds nothing at all.
    mxmlDelete(xmlroot);
    // A fresh root, so that the following check for no child can only concern the refused fault.
    gen_xml_header();
    EXPECT_EQ(gen_soap_fault(xmlroot, "AddObject", 9799), nullptr);
    EXPECT_EQ(mxmlGetFirstChild(xmlroot), nullptr);
    EXPECT_EQ(gen_soap_fault(NULL, "AddObject", 9002), nullptr);
}

TEST_F(Soap, FaultTableTextsAndCodes)
{
    // The texts are compared literally, including their unusual spellings, because they are sent
    // to the server as they stand.
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {9000, "Method not supported"},
        {9001, "Request denied"},
        {9002, "Internal error"},
        {9005, "Invalid parameter name"},
        {9008, "Attempt to set non_writable parameter"},
        {9009, "notification request rejected"},
        {9012, "File Transfer server authentication failure"},
        {9013, "Unsupported protocol for file transfer"},
        {9800, "Unknow method in envelop"},
        {9801, "Too many envelopes"},
        {9803, "Not a valid time zone value"},
    };
    char buf[FAULT_STRING_SIZE];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(get_fault_string(c.code, buf), 0);
        EXPECT_STREQ(buf, c.text);
        // fault_search gives an index into fault_table and not a code, so the entry is read back
        // to confirm that it is the right one.
        EXPECT_EQ(fault_table[fault_search(c.code)].code, c.code);
    }
    // These codes lie below, between and above those in the table, some directly beside an entry:
    // 9013 is found and 9014 is not, 9803 is found and 9804 is not.
    for (int code : {0, 8005, 8999, 9014, 9500, 9799, 9804}) {
        SCOPED_TRACE(code);
        // The marker shows that an unknown code leaves the caller's buffer alone.
        strcpy(buf, "unchanged");
        EXPECT_EQ(get_fault_string(code, buf), -1);
        EXPECT_STREQ(buf, "unchanged");
        EXPECT_EQ(fault_search(code), -1);
    }
}

TEST_F(Soap, FaultStringOf9000NamesTheMethodWhenItFits)
{
    // The fixed part " Method not supported" has 21 characters, so with a limit of 72 a name of 51
    // still fits. At 52 the name is dropped as a whole, not shortened, and the text keeps its
    // leading blank, just as it does for a NULL name.
    const std::string fits(FAULT_TEXT_MAX - 21, 'F'); // name + " Method not supported" = 72
    const std::string too_long = fits + "F";
    struct Case {
        const char *method;
        std::string text;
    } cases[] = {
        {"X_Foo", "X_Foo Method not supported"},
        {NULL, " Method not supported"},
        {fits.c_str(), fits + " Method not supported"},
        {too_long.c_str(), " Method not supported"},
    };
    for (const Case &c : cases) {
        // A parent outside any document is enough for the fault builder, and deleting it at the
        // end of the round frees the fault along with it.
        mxml_node_t *parent = mxmlNewElement(MXML_NO_PARENT, "detail");
        mxml_node_t *f = gen_cwmp_fault(parent, 9000, c.method);
        ASSERT_NE(f, nullptr);
        mxml_node_t *s = mxmlFindElement(f, f, "FaultString", NULL, NULL, MXML_DESCEND);
        EXPECT_EQ(std::string(mxmlGetText(s, NULL)), c.text);
        mxmlDelete(parent);
    }
}

TEST_F(Soap, TimeFormAndItsInverse)
{
    char buf[CWMP_TIME_SIZE];
    ASSERT_EQ(format_time(0, buf), 0);
    EXPECT_STREQ(buf, "1970-01-01T00:00:00");
    // Noon on a leap day of a century year, which exists because 2000 is divisible by 400.
    ASSERT_EQ(format_time(951825600, buf), 0);
    EXPECT_STREQ(buf, "2000-02-29T12:00:00");

    // -1 marks both malformed text and times beyond 32 bits: 03:14:07 on 2038-01-19 is INT32_MAX
    // and one second later is refused. A trailing "Z" is accepted, but a blank in place of the "T"
    // or a missing time is not.
    struct Case {
        const char *text;
        int32_t sec;
    } cases[] = {
        {"2000-02-29T12:00:00", 951825600},
        {"1970-01-01T00:00:00", 0},
        {"2100-03-01T00:00:00", -1}, // past the 32-bit range
        {"2038-01-19T03:14:07", INT32_MAX},
        {"2038-01-19T03:14:08", -1},
        {"2024-03-01T00:00:00Z", 1709251200},
        {"2000-02-29 12:00:00", -1},
        {"2000-02-29", -1},
        {"not a time", -1},
        {"", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(strtimetosec(c.text), c.sec) << c.text;
    EXPECT_EQ(strtimetosec(NULL), -1);

    // The calendar formula against the C library over the 32-bit range.
    for (int64_t t = 0; t <= INT32_MAX; t += 86399 * 37) {
        ASSERT_EQ(format_time((time_t)t, buf), 0);
        ASSERT_EQ(strtimetosec(buf), t) << buf;
    }
}

TEST_F(Soap, MethodsWithoutHandlerAreAnsweredWithFault9000)
{
    // An unknown method, with the request's ID echoed.
    ASSERT_EQ(answer(envelope("<cwmp:X_Foo><A>1</A></cwmp:X_Foo>", ID77)), 0);
    // The counter was 0 after SetUp, so the fault reply has been counted as one envelope.
    EXPECT_EQ(cpe_env_num, 1);
    EXPECT_EQ(reply(), "<SOAP-ENV:Envelope " + NS +
                           "><SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">77</cwmp:ID>"
                           "</SOAP-ENV:Header><SOAP-ENV:Body><SOAP-ENV:Fault>"
                           "<faultcode>Client</faultcode><faultstring>CWMP fault</faultstring>"
                           "<detail><cwmp:Fault><FaultCode>9000</FaultCode>"
                           "<FaultString>X_Foo Method not supported</FaultString></cwmp:Fault>"
                           "</detail></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n");
    // The log names the method without its "cwmp:" prefix, as the fault text does.
    EXPECT_NE(read("/var/devicelog.log").find("Rcv method X_Foo"), std::string::npos);

    // Names are compared exactly; a name far longer than any field is still
    // answered.
    std::string huge(5000, 'Q');
    // The first two differ from GetParameterValues by a single letter's case and by one extra
    // letter. "Inform" is a method that the device sends and does not answer.
    for (std::string name : {"getParameterValues", "GetParameterValuesX", "Inform", huge.c_str()}) {
        // Reset for each round, so that the 1 expected below comes from this reply alone.
        cpe_env_num = 0;
        ASSERT_EQ(answer(envelope("<cwmp:" + name + "/>")), 0) << name.substr(0, 40);
        EXPECT_EQ(cpe_env_num, 1);
        // The same limit as for the fault text: 72 less the 21 fixed characters leaves 51. The
        // 5000-character name is therefore left out, and the sentence starts with its blank.
        std::string text = name.size() > 51 ? "" : name;
        EXPECT_NE(reply().find("<FaultString>" + text + " Method not supported</FaultString>"),
                  std::string::npos);
        // The request had no header, so the reply must not have one either, even though the first
        // request of this test did.
        EXPECT_EQ(reply().find("SOAP-ENV:Header"), std::string::npos);
        // The role is back at 0 once a request has been answered.
        EXPECT_EQ(config_role, 0);
    }
    // The dispatcher's locks are free again.
    ASSERT_EQ(pthread_mutex_trylock(&param_root_obj_lock), 0);
    pthread_mutex_unlock(&param_root_obj_lock);
    ASSERT_EQ(pthread_mutex_trylock(&tree_lock), 0);
    pthread_mutex_unlock(&tree_lock);
}

TEST_F(Soap, DispatcherRefusesWhatItCannotAnswer)
{
    EXPECT_EQ(process_method(NULL), -1);
    // Only an element without a prefix in the body: no method.
    EXPECT_EQ(answer(envelope("<GetRPCMethods/>")), -1);
    // No envelope at all.
    EXPECT_EQ(answer("<?xml version=\"1.0\"?><Other><cwmp:Reboot/></Other>"), -1);
    // A method but no reply root to answer into.
    reset_trees();
    // Parsing fills p[0] but creates no reply root, and reset_trees has just removed the previous
    // one.
    ASSERT_EQ(get_head_method(envelope("<cwmp:X_Foo/>").c_str()), 0);
    EXPECT_EQ(process_method(p[0].method), -1);
    // Covers all four attempts above, since the counter is not reset in between: a refused request
    // is not counted.
    EXPECT_EQ(cpe_env_num, 0);
}

// Libraries loaded into the process read the header values and config_role
// and call the builders by their C names.
TEST(SoapExports, NamesAreVisibleUnmangled)
{
    // RTLD_NOW resolves the library's functions at load time, so an undefined one fails here with
    // a message from dlerror and not at a later call.
    void *lib = dlopen(CPE_BUILD_DIR "/libcpeagent.so", RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    // dlsym looks a name up literally, so a function that lost its C linkage would be exported
    // under a mangled name and not be found.
    for (const char *name :
         {"xmlroot", "xmltop", "p", "have_soap_head", "header_id_val", "hold_req_val",
          "acs_no_more_req_val", "cpe_no_more_req_val", "cpe_env_num", "config_role", "fault_table",
          "param_root_obj_lock", "format_time", "strtimetosec", "gen_soap_frame", "gen_soap_fault",
          "gen_para_fault", "get_fault_string", "process_method", "get_head_method"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

// Thread body that hands the answer back through the thread's return value, where 0 becomes a NULL
// pointer. It may only ask about the lock and never take it, because the creating thread holds it
// while waiting in pthread_join.
void *held_elsewhere(void *)
{
    return (void *)(intptr_t)param_root_obj_held_by_caller();
}

TEST_F(Soap, RootLockKnowsItsHolder)
{
    EXPECT_EQ(param_root_obj_held_by_caller(), 0);
    lock_param_root_obj();
    EXPECT_EQ(param_root_obj_held_by_caller(), 1);
    pthread_t t;
    void *other = NULL;
    ASSERT_EQ(pthread_create(&t, NULL, held_elsewhere, NULL), 0);
    // Joined before the unlock, so the other thread is certain to have asked while the lock was
    // held.
    pthread_join(t, &other);
    EXPECT_EQ(other, nullptr) << "another thread does not hold it";
    unlock_param_root_obj();
    EXPECT_EQ(param_root_obj_held_by_caller(), 0);
}

} // namespace
