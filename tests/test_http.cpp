// HTTP messages to and from the ACS: request bytes and Content-Length,
// response results, cookies, chunked bodies, and the Authorization line
// of the requests after a challenge.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "agent_conf.h"
#include "auth.h"
#include "boot_version_control.h"
#include "comm.h"
#include "comm_url.h"
#include "httparser.h"
#include "httpgen.h"
#include "logger.h"
#include "md5_test_helpers.h"
#include "soapgen.h"
#include "test_sandbox.h"
#include "xml_text.h"

namespace {

const char kHead[] = "POST /acs HTTP/1.1\r\nHost:192.0.2.1:7547\r\nUser-Agent:TR069_AGENT/1.0\r\n"
                     "Content-Length:%s\r\nConnection:keep-alive\r\n"
                     "Content-Type:text/xml; charset=utf-8\r\nSOAPAction:\r\n";

std::string head(const std::string &len)
{
    char buf[512];
    snprintf(buf, sizeof buf, kHead, len.c_str());
    return buf;
}

class Http : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        snprintf(acs_path, sizeof acs_path, "/acs");
        snprintf(acs_ip, sizeof acs_ip, "192.0.2.1");
        snprintf(http_port, sizeof http_port, "7547");
        U_ISP_NAME = 0;
        conn_mode = 0;
        acs_auth_type = ACS_AUTH_NONE;
        digest_nc_count = 0;
        memset(cookie_table, 0, sizeof cookie_table);
        cookie_flag = plain_cookie_flag = cookie_version = 0;
        chunked_flag = 0;
        have_soap_head = 0;
        xmlroot = nullptr;
        buf_.assign(QBUF_TEXT_SIZE, '\0');
    }
    void TearDown() override
    {
        acs_auth_type = ACS_AUTH_NONE;
        conn_mode = 0;
        U_ISP_NAME = 0;
        Sandbox::TearDown();
    }
    // The request for root as text.
    std::string request(mxml_node_t *root)
    {
        int n = build_send_data(root, buf_.data());
        return n < 0 ? "<failed>" : std::string(buf_.data(), (size_t)n);
    }
    std::string request() { return request(gen_xml_header()); }
    std::vector<char> buf_;
};

TEST_F(Http, ReplyWithoutEnvelopeIsAnEmptyPost)
{
    EXPECT_EQ(request(), head("0") + "\r\n");
    EXPECT_EQ(xmlroot, nullptr);

    U_ISP_NAME = 904;
    snprintf(acs_ip_buffer, sizeof acs_ip_buffer, "acs.example.net");
    EXPECT_NE(request().find("\r\nHost:acs.example.net:7547\r\n"), std::string::npos);
}

TEST_F(Http, EnvelopeIsWrittenWholeBehindTheHeader)
{
    // A start tag longer than the writer's usual wrap margin, and a body of
    // exactly 512 bytes with the writer's closing line feed.
    mxml_node_t *root = gen_xml_header();
    mxml_node_t *env = mxmlNewElement(root, "SOAP-ENV:Envelope");
    std::string attr(80, 'n');
    mxmlElementSetAttr(env, "xmlns:a", attr.c_str());
    mxmlElementSetAttr(env, "xmlns:b", "urn:b");
    std::string open = "<SOAP-ENV:Envelope xmlns:a=\"" + attr + "\" xmlns:b=\"urn:b\">";
    std::string close = "</SOAP-ENV:Envelope>\n";
    std::string text(512 - open.size() - close.size(), 'x');
    mxmlNewOpaque(env, text.c_str());

    EXPECT_EQ(request(root), head("512") + "\r\n" + open + text + close);
    EXPECT_EQ(xmlroot, nullptr);
}

TEST_F(Http, EnvelopeTooLargeIsReplacedByAFault)
{
    mxml_node_t *root = gen_xml_header();
    mxml_node_t *env = mxmlNewElement(root, "SOAP-ENV:Envelope");
    mxmlNewOpaque(env, std::string(QBUF_TEXT_SIZE, 'x').c_str());

    std::string req = request(root);
    size_t body = req.find("\r\n\r\n") + 4;
    ASSERT_NE(body, std::string::npos + 4);
    std::string len = req.substr(req.find("Content-Length:") + 15);
    EXPECT_EQ(std::stoul(len), req.size() - body);
    EXPECT_EQ(req.compare(body, 38, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0) << req;
    EXPECT_NE(req.find("<FaultCode>9004</FaultCode>"), std::string::npos) << req;
    EXPECT_EQ(xmlroot, nullptr);
}

// Each byte of a character that XML 1.0 cannot carry goes out as '?', in
// values and in attributes alike; UTF-8 text and the three allowed
// controls go out as they are.
TEST_F(Http, TextsXmlCannotCarryAreReplacedByteForByte)
{
    const struct {
        const char *what, *in, *out;
    } cases[] = {
        {"controls", "a\x01" "b\x1f" "c\x7f", "a?b?c\x7f"},
        {"tab and line feed", "a\tb\nc", "a\tb\nc"},
        {"carriage return", "a\rb", "a&#13;b"},
        {"two- to four-byte UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"Latin-1 and 0xFF", "caf\xe9 \xff", "caf? ?"},
        {"lone continuation byte", "a\x80", "a?"},
        {"cut sequence", "\xe2\x82", "??"},
        {"cut sequence before ASCII", "\xe2\x82z", "??z"},
        {"overlong", "\xc0\xaf", "??"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"non-characters", "\xef\xbf\xbe\xef\xbf\xbf", "??????"},
        {"characters next to them", "\xef\xbf\xbd\xf4\x8f\xbf\xbd", "\xef\xbf\xbd\xf4\x8f\xbf\xbd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mxml_node_t *root = gen_xml_header();
        mxml_node_t *env = mxmlNewElement(root, "SOAP-ENV:Envelope");
        mxml_node_t *st = mxmlNewElement(env, "ParameterValueStruct");
        mxmlNewOpaque(mxmlNewElement(st, "Name"), "InternetGatewayDevice.X");
        mxml_node_t *value = mxmlNewElement(st, "Value");
        mxmlElementSetAttr(value, "a", c.in);
        mxmlNewOpaque(value, c.in);
        std::string req = request(root);
        EXPECT_NE(req.find(std::string("<Value a=\"") + c.out + "\">" + c.out + "</Value>"),
                  std::string::npos)
            << req;
    }
}

// The names of the parameters whose text was replaced are kept up to a
// bound: each of the first XML_LOGGED_NAMES_MAX is logged once, one line
// says that further ones are not, and nothing more is logged for any of
// them in the messages after.
TEST_F(Http, ReplacedTextsAreLoggedOnceByNameUpToABound)
{
    write("/var/cpe.log", "");
    def_level = 4;
    log_out_mode = 1;
    const int kept_size = log_size;
    log_size = 1024; // KiB: the log is not moved to its backup in between
    for (int more : {10, 20}) {
        mxml_node_t *root = gen_xml_header();
        mxml_node_t *env = mxmlNewElement(root, "SOAP-ENV:Envelope");
        for (int i = 0; i < XML_LOGGED_NAMES_MAX + more; i++) {
            mxml_node_t *st = mxmlNewElement(env, "ParameterValueStruct");
            mxmlNewOpaque(mxmlNewElement(st, "Name"), ("InternetGatewayDevice.N" + std::to_string(i)).c_str());
            mxmlNewOpaque(mxmlNewElement(st, "Value"), "bad\x01");
        }
        ASSERT_NE(request(root), "<failed>");
    }
    log_out_mode = 0;
    log_size = kept_size;
    const std::string log = read("/var/cpe.log");
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count(": characters XML cannot carry replaced by"), (size_t)XML_LOGGED_NAMES_MAX);
    EXPECT_EQ(count("InternetGatewayDevice.N0: "), 1u);
    EXPECT_EQ(count("InternetGatewayDevice.N" + std::to_string(XML_LOGGED_NAMES_MAX) + ": "), 0u);
    EXPECT_EQ(count("the further ones are not logged"), 1u);
}

TEST_F(Http, LengthNeedsThePlaceholder)
{
    char msg[] = "POST / HTTP/1.1\r\nContent-Length:0\r\n\r\n";
    EXPECT_EQ(revise_http_cnt_len(msg, 5), -1);
    char msg2[] = "POST /a          b HTTP/1.1\r\nContent-Length:          \r\n\r\nbody";
    ASSERT_EQ(revise_http_cnt_len(msg2, 4), 0);
    EXPECT_STREQ(msg2, "POST /a          b HTTP/1.1\r\nContent-Length:4\r\n\r\nbody");
}

TEST_F(Http, ResponseResults)
{
    struct Case {
        const char *text;
        int result;
    } cases[] = {
        {"HTTP/1.1 204 No Content\r\n\r\n", HTTP_RES_EMPTY},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nSet-Cookie: Path=x\r\n\r\n", HTTP_RES_EMPTY},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: 2\r\n\r\nab",
         HTTP_RES_BAD_TYPE},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello", HTTP_RES_OK},
        // No length: the body runs to the close.
        {"HTTP/1.1 200 OK\r\nContent-Type: Text/XML; charset=utf-8\r\n\r\n<a/>", HTTP_RES_INCOMPLETE},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\nshort",
         HTTP_RES_INCOMPLETE},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", HTTP_RES_MALFORMED},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", HTTP_RES_MALFORMED},
        {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", HTTP_RES_MALFORMED},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", HTTP_RES_MALFORMED},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", HTTP_RES_MALFORMED},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nhello",
         HTTP_RES_MALFORMED},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5 \t\r\n\r\nhello", HTTP_RES_OK},
        // The header has not fully arrived: more must be read.
        {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", HTTP_RES_INCOMPLETE},
        {"HTTP/1.1 200 OK\r\nContent-Len", HTTP_RES_INCOMPLETE},
        {"HTTP/1.1 301 Moved Permanently\r\nLocation: http://x/\r\n\r\n", HTTP_RES_ERROR},
        {"HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n", HTTP_RES_ERROR},
        {"HTTP/1.1 307 Temporary Redirect\r\nlocation: http://x/\r\n\r\n", HTTP_RES_REDIRECT},
        {"HTTP/1.1 307 Temporary Redirect\r\n\r\n", HTTP_RES_ERROR},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\n", HTTP_RES_STATUS},
        {"HTTP/1.1 200\r\n\r\n", HTTP_RES_ERROR},
        {"HTTP/1.1 200 OK", HTTP_RES_INCOMPLETE},
        {"", HTTP_RES_ERROR},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n\r\n", HTTP_RES_ERROR},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", HTTP_RES_ERROR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_http_header(c.text), c.result) << c.text;
    EXPECT_EQ(cookie_flag, 0);
}

TEST_F(Http, IncompleteBodyParsesOnceTheRestIsAppended)
{
    std::string msg = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 7\r\n\r\n<a></a";
    EXPECT_EQ(parse_http_header(msg.c_str()), HTTP_RES_INCOMPLETE);
    msg += ">";
    EXPECT_EQ(parse_http_header(msg.c_str()), HTTP_RES_OK);
}

TEST_F(Http, HeaderLineIsCopiedUpToItsEnd)
{
    char out[6];
    EXPECT_EQ(get_header_line(out, sizeof out, "abc\r\ndef"), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(get_header_line(out, sizeof out, "abcdefgh\n"), 5);
    EXPECT_STREQ(out, "abcde");
    EXPECT_EQ(get_header_line(out, sizeof out, "\r\n"), 0);
}

// ---- Cookies ---------------------------------------------------------------

TEST_F(Http, PlainCookieIsKeptAndSentBack)
{
    ASSERT_EQ(parse_http_header("HTTP/1.1 200 OK\r\nSet-Cookie: SID=abc; Path=/acs; Version=1\r\n"
                                "Content-Type: text/xml\r\nContent-Length: 4\r\n\r\n<a/>"),
              HTTP_RES_OK);
    EXPECT_STREQ(cookie_table[0].name, "SID");
    EXPECT_STREQ(cookie_table[0].value, "abc");
    EXPECT_STREQ(cookie_table[0].path, "/acs");
    EXPECT_EQ(plain_cookie_flag, 1);
    EXPECT_EQ(cookie_flag, 1);
    EXPECT_EQ(request(), head("0") + "Cookie2: $Version=\"1\"\r\nCookie: SID=abc\r\n\r\n");
}

TEST_F(Http, Cookie2ListIsKeptAndSentBackWithItsAttributes)
{
    ASSERT_EQ(parse_http_header("HTTP/1.1 200 OK\r\nSet-Cookie2: a=1;Version=1, b=\"x,y\";"
                                "Path=/p;Domain=.acs.net\r\nContent-Length: 0\r\n\r\n"),
              HTTP_RES_EMPTY);
    EXPECT_EQ(cookie_version, 1);
    EXPECT_EQ(plain_cookie_flag, 0);
    EXPECT_EQ(request(),
              head("0") + "Cookie: $Version=\"1\";a=1;b=\"x,y\";$Path=/p;$Domain=.acs.net\r\n\r\n");
}

TEST_F(Http, CookiesRefused)
{
    const std::string refused[] = {"Path=/x", "Domainname=1", "=abc", "a=1;Foo=2", "a=",
                                   "a=" + std::string(COOKIE_VALUE_SIZE, 'v')};
    for (const std::string &c : refused)
        EXPECT_EQ(parse_cookie(c.c_str(), COOKIE_KIND_SET_COOKIE), 7) << c;
    EXPECT_EQ(parse_cookie("a=\"x,y;Version=1", COOKIE_KIND_SET_COOKIE2), 7);
    EXPECT_EQ(parse_cookie("a=1", 13), 7);
    EXPECT_EQ(cookie_table[0].name[0], '\0');
}

TEST_F(Http, SameCookieReplacesItsSlotAndTheTableHoldsTwenty)
{
    ASSERT_EQ(parse_cookie("SID=1; Path=/ACS;", COOKIE_KIND_SET_COOKIE), 0);
    ASSERT_EQ(parse_cookie("SID=2; Path=/acs", COOKIE_KIND_SET_COOKIE), 0);
    EXPECT_STREQ(cookie_table[0].value, "2");
    EXPECT_EQ(cookie_table[1].name[0], '\0');
    ASSERT_EQ(parse_cookie("SID=3; Path=/other", COOKIE_KIND_SET_COOKIE), 0);
    EXPECT_STREQ(cookie_table[1].value, "3");

    for (int i = 2; i < COOKIE_TABLE_SIZE; i++)
        ASSERT_EQ(parse_cookie(("c" + std::to_string(i) + "=v").c_str(), COOKIE_KIND_SET_COOKIE), 0);
    EXPECT_EQ(parse_cookie("one_more=v", COOKIE_KIND_SET_COOKIE), 7);
    EXPECT_EQ(parse_cookie("SID=4; Path=/acs", COOKIE_KIND_SET_COOKIE), 0);
    EXPECT_STREQ(cookie_table[0].value, "4");
}

// ---- Chunked bodies --------------------------------------------------------

const char kChunkHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST_F(Http, ChunkedBodyIsMergedBehindTheHeader)
{
    for (const char *chunks : {"4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
                               "4;name=\"v\"\r\nWiki\r\n005 \r\npedia\r\n0\r\nX-Trailer: 1\r\n\r\n"}) {
        std::string msg = std::string(kChunkHead) + chunks;
        ASSERT_EQ(parse_http_header(msg.c_str()), HTTP_RES_OK) << chunks;
        EXPECT_EQ(chunked_flag, 1);
        ASSERT_EQ(merge_chunked_body(msg.data()), 0);
        EXPECT_STREQ(msg.c_str(), (std::string(kChunkHead) + "Wikipedia").c_str());
        EXPECT_EQ(chunked_flag, 0);
    }
}

TEST_F(Http, ChunkedBodyArrivingAcrossReads)
{
    // Cut inside a chunk's data, and a chunk whose data looks like a last chunk.
    std::string msg = std::string(kChunkHead) + "A\r\nab\r\n0\r\n";
    EXPECT_EQ(parse_http_header(msg.c_str()), HTTP_RES_INCOMPLETE);
    msg += "cde\r\n";
    EXPECT_EQ(parse_http_header(msg.c_str()), HTTP_RES_INCOMPLETE);
    msg += "0\r\n\r\n";
    ASSERT_EQ(parse_http_header(msg.c_str()), HTTP_RES_OK);
    ASSERT_EQ(merge_chunked_body(msg.data()), 0);
    EXPECT_STREQ(msg.c_str(), (std::string(kChunkHead) + "ab\r\n0\r\ncde").c_str());
}

// A message is incomplete until its last byte, wherever the reads cut it
// after the status line: inside a chunk-size line or its extension, between
// the CR and LF of a chunk, in the last chunk, the trailers or the final
// empty line. Parsed once whole, and as it grows one byte at a time.
TEST_F(Http, MessageWholeOnlyAtItsLastByteWhereverReadsCutIt)
{
    const std::string chunked = std::string(kChunkHead) +
                                "4;ext=\"a b\"\r\nWiki\r\n1A\r\n" + std::string(26, 'p') +
                                "\r\n0\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n";
    const std::string data = std::string(kChunkHead) + "Wiki" + std::string(26, 'p');
    const std::string plain = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 30\r\n\r\n" +
                              data.substr(sizeof kChunkHead - 1);
    const size_t after_status = strlen("HTTP/1.1 200 OK\r\n");
    for (const std::string *msg : {&chunked, &plain}) {
        HttpScan grown = {};
        for (size_t cut = after_status; cut < msg->size(); cut++) {
            const std::string head = msg->substr(0, cut);
            SCOPED_TRACE(head);
            EXPECT_EQ(parse_http_header(head.c_str()), HTTP_RES_INCOMPLETE);
            EXPECT_EQ(parse_http_more(head.c_str(), &grown), HTTP_RES_INCOMPLETE);
        }
        for (HttpScan *scan : {&grown, static_cast<HttpScan *>(nullptr)}) {
            chunked_flag = 0;
            ASSERT_EQ(scan ? parse_http_more(msg->c_str(), scan) : parse_http_header(msg->c_str()),
                      HTTP_RES_OK);
            EXPECT_EQ(chunked_flag, msg == &chunked ? 1 : 0);
        }
    }
    std::string text = chunked;
    ASSERT_EQ(merge_chunked_body(text.data()), 0);
    EXPECT_STREQ(text.c_str(), data.c_str());
}

// What a parse leaves of a response: the result, the framing it found, and
// the stored cookie, challenge and chunked flag.
struct Parsed {
    int result;
    int closes;
    std::string state;
    bool operator==(const Parsed &o) const
    {
        return result == o.result && closes == o.closes && state == o.state;
    }
};

std::ostream &operator<<(std::ostream &os, const Parsed &p)
{
    return os << p.result << " closes=" << p.closes << " " << p.state;
}

class HttpPieces : public Http {
protected:
    // Parses text in two pieces cut at cut (none when cut is its size),
    // from a clean state; the second parse as at the close when closed.
    Parsed parse_cut(const std::string &text, size_t cut, bool closed, int *first)
    {
        memset(cookie_table, 0, sizeof cookie_table);
        memset(&acs_digest_info, 0, sizeof acs_digest_info);
        acs_auth_type = ACS_AUTH_NONE;
        chunked_flag = 0;
        HttpScan scan = {};
        *first = cut < text.size() ? parse_http_more(text.substr(0, cut).c_str(), &scan)
                                   : HTTP_RES_INCOMPLETE;
        int result = closed ? parse_http_closed(text.c_str(), &scan)
                            : parse_http_more(text.c_str(), &scan);
        const DigestInfo &d = acs_digest_info;
        std::string state = std::string(cookie_table[0].name) + "=" + cookie_table[0].value +
                            " chunked=" + std::to_string(chunked_flag) +
                            " auth=" + std::to_string(acs_auth_type) + " " + d.realm + "/" +
                            d.nonce + "/" + d.qop + "/" + d.opaque + "/" + d.algorithm;
        return {result, scan.closes, state};
    }
};

// Each kind of answer cut anywhere (in its status line, its header, its
// body) parses as the answer whole once the rest has come, and is not
// decided before: the first piece is always incomplete.
TEST_F(HttpPieces, AnswerCutAnywhereParsesAsTheAnswerWhole)
{
    const std::string soap = "<a>envelope</a>";
    const std::string challenge = "WWW-Authenticate: Digest realm=\"acs\", qop=\"auth,auth-int\", "
                                  "nonce=\"0123456789abcdef\", opaque=\"op4\", algorithm=MD5\r\n";
    const struct {
        const char *what;
        std::string text;
        bool closed; // whole only at the close
        Parsed whole;
    } cases[] = {
        {"200 with a length",
         "HTTP/1.1 200 OK\r\nSet-Cookie: SID=s1; Path=/\r\nContent-Type: text/xml\r\n"
         "Content-Length: 15\r\n\r\n" + soap,
         false, {HTTP_RES_OK, 0, "SID=s1 chunked=0 auth=0 ////"}},
        {"200 chunked",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n"
         "Set-Cookie: SID=s2\r\n\r\n5\r\n<a>en\r\na\r\nvelope</a>\r\n0\r\n\r\n",
         false, {HTTP_RES_OK, 0, "SID=s2 chunked=1 auth=0 ////"}},
        {"200 without a length",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nSet-Cookie: SID=s3\r\n\r\n" + soap, true,
         {HTTP_RES_OK, 1, "SID=s3 chunked=0 auth=0 ////"}},
        {"200 without a length or body", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n", true,
         {HTTP_RES_EMPTY, 1, "= chunked=0 auth=0 ////"}},
        {"401 with a body", "HTTP/1.1 401 Unauthorized\r\n" + challenge +
                                "Content-Type: text/html\r\nContent-Length: 12\r\n\r\n<p>401</p>\r\n",
         false, {HTTP_RES_AUTH, 0, "= chunked=0 auth=2 acs/0123456789abcdef/auth/op4/MD5"}},
        {"401 with a chunked body", "HTTP/1.1 401 Unauthorized\r\n" + challenge +
                                        "Transfer-Encoding: chunked\r\n\r\n3\r\n401\r\n0\r\n\r\n",
         false, {HTTP_RES_AUTH, 0, "= chunked=0 auth=2 acs/0123456789abcdef/auth/op4/MD5"}},
        {"401 with close", "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n" + challenge +
                               "Content-Length: 0\r\n\r\n",
         false, {HTTP_RES_AUTH, 1, "= chunked=0 auth=2 acs/0123456789abcdef/auth/op4/MD5"}},
        {"401 without a length", "HTTP/1.1 401 Unauthorized\r\n" + challenge + "\r\n", false,
         {HTTP_RES_AUTH, 1, "= chunked=0 auth=2 acs/0123456789abcdef/auth/op4/MD5"}},
        {"307", "HTTP/1.1 307 Temporary Redirect\r\nContent-Length: 0\r\nLocation: http://acs2/\r\n\r\n",
         false, {HTTP_RES_REDIRECT, 0, "= chunked=0 auth=0 ////"}},
        {"204", "HTTP/1.1 204 No Content\r\nSet-Cookie: SID=s4\r\n\r\n", false,
         {HTTP_RES_EMPTY, 0, "= chunked=0 auth=0 ////"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int first = 0;
        ASSERT_EQ(parse_cut(c.text, c.text.size(), c.closed, &first), c.whole);
        for (size_t cut = 1; cut < c.text.size(); cut++) {
            SCOPED_TRACE(c.text.substr(0, cut));
            EXPECT_EQ(parse_cut(c.text, cut, c.closed, &first), c.whole);
            EXPECT_EQ(first, HTTP_RES_INCOMPLETE);
        }
    }
}

// The close of the connection ends only a body without a length; a
// message that lacks part of its header or of its framed body stays
// incomplete.
TEST_F(HttpPieces, CloseEndsOnlyABodyWithoutALength)
{
    const char *const incomplete[] = {
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\nshort",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
        "HTTP/1.1 401 Unauthorized\r\nContent-Length: 10\r\n\r\nshort",
    };
    for (const char *text : incomplete) {
        HttpScan scan = {};
        EXPECT_EQ(parse_http_closed(text, &scan), HTTP_RES_INCOMPLETE) << text;
    }
}

// A message in many pieces is read through once however many reads it
// takes: the header scan and the chunk walk go on where they stopped,
// rather than from the start at every read.
TEST_F(Http, MessageInManyPiecesIsScannedOnce)
{
    std::string msg = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    for (int i = 0; i < 200; i++)
        msg += "X-Filler-" + std::to_string(i) + ": a header line of some length\r\n";
    msg += "Transfer-Encoding: chunked\r\n\r\n";
    std::string data;
    for (int i = 0; i < 3000; i++)
        data += (char)('a' + i % 26);
    for (char c : data)
        msg += std::string("1\r\n") + c + "\r\n";
    msg += "0\r\n\r\n";
    const size_t piece = 7;
    HttpScan scan = {};
    int result = HTTP_RES_INCOMPLETE;
    for (size_t cut = piece; result == HTTP_RES_INCOMPLETE && cut < msg.size() + piece; cut += piece)
        result = parse_http_more(msg.substr(0, std::min(cut, msg.size())).c_str(), &scan);
    ASSERT_EQ(result, HTTP_RES_OK);
    // The header twice (its end is found, then its lines are tested), the
    // body once.
    EXPECT_LE(scan.scanned, 2 * msg.size()) << msg.size() << " bytes in pieces of " << piece;
    ASSERT_EQ(merge_chunked_body(msg.data()), 0);
    EXPECT_TRUE(std::string(msg.c_str()).substr(msg.find("\r\n\r\n") + 4) == data);
}

TEST_F(Http, ChunkedEdgeCases)
{
    struct Case {
        const char *chunks;
        int result;
    } cases[] = {
        {"0\r\n\r\n", HTTP_RES_EMPTY},
        {"0\r\n", HTTP_RES_INCOMPLETE}, // the empty line that ends the body is to come
        {"0A\r\n0123456789\r\n0\r\n\r\n", HTTP_RES_OK}, // a size with a leading zero
        {"", HTTP_RES_INCOMPLETE},
        {"4\r\nWikiX\r\n0\r\n\r\n", HTTP_RES_MALFORMED},
        {"zz\r\n", HTTP_RES_MALFORMED},
        {"12345678\r\n", HTTP_RES_MALFORMED},
    };
    for (const Case &c : cases) {
        std::string msg = std::string(kChunkHead) + c.chunks;
        EXPECT_EQ(parse_http_header(msg.c_str()), c.result) << c.chunks;
    }
    std::string bad = std::string(kChunkHead) + "4\r\nWikiX\r\n0\r\n\r\n";
    std::string copy = bad;
    EXPECT_EQ(merge_chunked_body(bad.data()), -1);
    EXPECT_EQ(bad, copy);

    // A bad chunk found when the parse goes on with the next piece.
    HttpScan scan = {};
    std::string grown = std::string(kChunkHead) + "4\r\nWik";
    EXPECT_EQ(parse_http_more(grown.c_str(), &scan), HTTP_RES_INCOMPLETE);
    grown += "iX\r\n0\r\n\r\n";
    EXPECT_EQ(parse_http_more(grown.c_str(), &scan), HTTP_RES_MALFORMED);
}

// A header in bare LFs or mixed line ends ends where its CRLF form does,
// wherever its end is looked for: the answer parses, whole and cut
// anywhere, as the CRLF answer, and its chunked body (which holds an empty
// line of its own) is merged from behind that end, the header unchanged.
TEST_F(HttpPieces, HeaderInBareOrMixedLineEndsIsTheCrlfAnswer)
{
    const char *const lines[] = {"HTTP/1.1 200 OK", "Content-Type: text/xml", "Set-Cookie: SID=s1",
                                 "Transfer-Encoding: chunked"};
    const std::string data = "<a>\r\n\r\n</a>";
    const std::string chunks = "5\r\n<a>\r\n\r\n6\r\n\r\n</a>\r\n0\r\n\r\n";
    // The end of line i (4 is the empty line) of each form.
    const struct {
        const char *what;
        std::function<const char *(int)> end;
    } forms[] = {
        {"CRLF", [](int) { return "\r\n"; }},
        {"LF", [](int) { return "\n"; }},
        {"LF then CRLF", [](int i) { return i % 2 ? "\r\n" : "\n"; }},
        {"CRLF then LF", [](int i) { return i % 2 ? "\n" : "\r\n"; }},
    };
    const Parsed crlf = {HTTP_RES_OK, 0, "SID=s1 chunked=1 auth=0 ////"};
    for (const auto &f : forms) {
        SCOPED_TRACE(f.what);
        std::string head;
        for (int i = 0; i <= 4; i++)
            head += std::string(i < 4 ? lines[i] : "") + f.end(i);
        const std::string text = head + chunks;
        int first = 0;
        for (size_t cut = 1; cut <= text.size(); cut++) {
            SCOPED_TRACE(cut);
            ASSERT_EQ(parse_cut(text, cut, false, &first), crlf);
        }
        ASSERT_STREQ(http_body(text.c_str()), chunks.c_str());
        std::string merged = text;
        ASSERT_EQ(merge_chunked_body(merged.data()), 0);
        EXPECT_EQ(std::string(merged.c_str()), head + data);
    }
}

// Interim responses before the answer are read past, whole or cut
// anywhere: the answer behind them parses as it does alone (their own
// framing lines count for nothing), its body is behind them, and nothing
// is decided while only they have come, also at the close. A 101 is an
// answer of another status, before whatever follows it.
TEST_F(HttpPieces, InterimResponsesBeforeTheAnswerAreSkipped)
{
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string interims[] = {
        cont,
        cont + "HTTP/1.1 102 Processing\nX-Progress: 50\nConnection: close\nContent-Length: 3\n\n" +
            "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n",
    };
    const std::string challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest "
                                  "realm=\"acs\", nonce=\"n1\", qop=\"auth\"\r\n";
    const struct {
        const char *what;
        std::string answer;
        bool closed;
    } answers[] = {
        {"200 with a length",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 15\r\n\r\n<a>envelope</a>", false},
        {"200 chunked", std::string(kChunkHead) + "4\r\nWiki\r\n0\r\n\r\n", false},
        {"200 without a length", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<a/>", true},
        {"401 with a body", challenge + "Content-Length: 4\r\n\r\nnope", false},
        {"401 with close", challenge + "Connection: close\r\nContent-Length: 0\r\n\r\n", false},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false},
    };
    for (const std::string &interim : interims) {
        for (const auto &a : answers) {
            SCOPED_TRACE(interim + a.what);
            int first = 0;
            const Parsed alone = parse_cut(a.answer, a.answer.size(), a.closed, &first);
            const std::string text = interim + a.answer;
            for (size_t cut = 1; cut <= text.size(); cut++) {
                SCOPED_TRACE(cut);
                ASSERT_EQ(parse_cut(text, cut, a.closed, &first), alone);
                if (cut < text.size()) {
                    ASSERT_EQ(first, HTTP_RES_INCOMPLETE);
                }
            }
            HttpScan scan = {};
            parse_http_closed(text.c_str(), &scan);
            EXPECT_EQ(scan.answer, interim.size());
            EXPECT_STREQ(http_body(text.c_str() + scan.answer), http_body(a.answer.c_str()));
        }
        HttpScan scan = {};
        EXPECT_EQ(parse_http_closed(interim.c_str(), &scan), HTTP_RES_INCOMPLETE);
        EXPECT_EQ(scan.answer, interim.size());
        const std::string upgrade = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n"
                                    "Connection: Upgrade\r\n\r\n";
        EXPECT_EQ(parse_http_header((interim + upgrade + answers[0].answer).c_str()), HTTP_RES_STATUS);
    }
}

// ---- Authorization of the requests after a challenge ----------------------

class HttpAuth : public Http {
protected:
    void SetUp() override
    {
        Http::SetUp();
        struct agent_conf conf {};
        snprintf(conf.Username, sizeof conf.Username, "cpe");
        snprintf(conf.Password, sizeof conf.Password, "s3cr3t-pw");
        set_agent_conf(&conf);
        write("/var/cpe.log", "");
        def_level = 4;
        log_out_mode = 1;
    }
    void TearDown() override
    {
        // Nothing of the credentials or the response reached the log.
        std::string log = read("/var/cpe.log");
        EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
        EXPECT_EQ(log.find("Y3BlOnMzY3IzdC1wdw"), std::string::npos) << log;
        for (const std::string &r : responses_)
            EXPECT_EQ(log.find(r), std::string::npos) << log;
        log_out_mode = 0;
        struct agent_conf conf {};
        set_agent_conf(&conf);
        Http::TearDown();
    }
    std::vector<std::string> responses_;
};

TEST_F(HttpAuth, DigestChallengeIsAnsweredWithARisingCount)
{
    ASSERT_EQ(parse_http_header("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"acs\", "
                                "nonce=\"abc\", qop=\"auth\"\r\n\r\n"),
              HTTP_RES_AUTH);
    ASSERT_EQ(acs_auth_type, ACS_AUTH_DIGEST);
    std::string cn = acs_digest_info.cnonce;
    for (const char *nc : {"00000001", "00000002"}) {
        std::string resp = md5hex(md5hex("cpe:acs:s3cr3t-pw") + ":abc:" + nc + ":" + cn + ":auth:" +
                                  md5hex("POST:/acs"));
        responses_.push_back(resp);
        EXPECT_EQ(request(), head("0") + "Authorization: Digest username=\"cpe\", realm=\"acs\", "
                                         "qop=\"auth\", uri=\"/acs\", nonce=\"abc\", nc=" +
                                 nc + ", cnonce=\"" + cn + "\", response=\"" + resp + "\"\r\n\r\n");
    }
}

// Of several challenges (in one header or in several) Digest is answered,
// also when Basic comes first; over plain HTTP Basic alone is refused.
TEST_F(HttpAuth, DigestIsAnsweredBeforeBasic)
{
    const char *const responses[] = {
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"acs\"\r\n"
        "WWW-Authenticate: Digest realm=\"acs\", nonce=\"abc\", qop=\"auth\"\r\n\r\n",
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nwww-authenticate: Basic "
        "realm=\"x\", Digest realm=\"acs\", nonce=\"abc\", qop=\"auth\"\r\n\r\n",
    };
    for (const char *r : responses) {
        acs_auth_type = ACS_AUTH_NONE;
        digest_nc_count = 0;
        ASSERT_EQ(parse_http_header(r), HTTP_RES_AUTH) << r;
        EXPECT_EQ(acs_auth_type, ACS_AUTH_DIGEST) << r;
        EXPECT_EQ(request().find("Authorization: Digest username=\"cpe\", realm=\"acs\", "
                                 "qop=\"auth\", uri=\"/acs\", nonce=\"abc\""),
                  head("0").size())
            << r;
    }
    acs_auth_type = ACS_AUTH_NONE;
    EXPECT_EQ(parse_http_header("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n"
                                "WWW-Authenticate: Basic realm=\"acs\"\r\n\r\n"),
              HTTP_RES_ERROR);
    EXPECT_EQ(acs_auth_type, ACS_AUTH_NONE);
}

TEST_F(HttpAuth, DigestCredentialsTooLongAreRefused)
{
    ASSERT_EQ(parse_auth_info("Digest realm=\"acs\", nonce=\"abc\"", &acs_digest_info), AUTH_CHALLENGE_OK);
    struct agent_conf conf {};
    snprintf(conf.Username, sizeof conf.Username, "%s", std::string(DIGEST_USERNAME_SIZE, 'u').c_str());
    snprintf(conf.Password, sizeof conf.Password, "s3cr3t-pw");
    set_agent_conf(&conf);
    EXPECT_EQ(request(), "<failed>");
}

TEST_F(HttpAuth, BasicIsSentOverTlsOnly)
{
    conn_mode = 1;
    ASSERT_EQ(parse_http_header("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"acs\"\r\n\r\n"),
              HTTP_RES_AUTH);
    EXPECT_EQ(request(), head("0") + "Authorization: Basic Y3BlOnMzY3IzdC1wdw==\r\n\r\n");

    // The next session runs over plain HTTP: no request carries the credentials.
    conn_mode = 0;
    EXPECT_EQ(request(), "<failed>");
    acs_auth_type = ACS_AUTH_NONE;
    EXPECT_EQ(parse_http_header("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"acs\"\r\n\r\n"),
              HTTP_RES_ERROR);
    EXPECT_EQ(acs_auth_type, ACS_AUTH_NONE);
}

} // namespace
