// Client authentication: the Digest calculation and Authorization line,
// the challenge parser, Basic and base64.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string.h>

#include <string>

#include "auth.h"
#include "comm.h"
#include "httparser.h"
#include "md5_test_helpers.h"

namespace {

// The record of the RFC 2617 example (method GET, qop auth).
DigestInfo rfc_record()
{
    DigestInfo d{};
    snprintf(d.username, sizeof d.username, "Mufasa");
    snprintf(d.realm, sizeof d.realm, "testrealm@host.com");
    snprintf(d.password, sizeof d.password, "Circle Of Life");
    snprintf(d.nonce, sizeof d.nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    snprintf(d.uri, sizeof d.uri, "/dir/index.html");
    snprintf(d.qop, sizeof d.qop, "auth");
    snprintf(d.nc, sizeof d.nc, "00000001");
    snprintf(d.cnonce, sizeof d.cnonce, "0a4f113b");
    snprintf(d.method, sizeof d.method, "GET");
    return d;
}

TEST(AuthDigest, RfcExampleGivesItsResponseAndLine)
{
    DigestInfo d = rfc_record();
    char line[DIGEST_AUTH_LINE_SIZE];
    ASSERT_EQ(get_digest_auth_info(&d, line, sizeof line), 0);
    EXPECT_STREQ(line, "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                       "qop=\"auth\", uri=\"/dir/index.html\", "
                       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, "
                       "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\"");

    HASHHEX ha1, resp;
    ASSERT_EQ(DigestCalcHA1("MD5", d.username, d.realm, d.password, d.nonce, d.cnonce, ha1), 0);
    ASSERT_EQ(DigestCalcResponse(ha1, d.nonce, d.nc, d.cnonce, d.qop, d.method, d.uri, "", resp), 0);
    EXPECT_STREQ(resp, "6629fae49393a05397450978507c4ef1");
}

TEST(AuthDigest, AlgorithmAndOpaqueAreSentBack)
{
    DigestInfo d = rfc_record();
    snprintf(d.algorithm, sizeof d.algorithm, "MD5");
    snprintf(d.opaque, sizeof d.opaque, "5ccc069c403ebaf9f0171e9517f40e41");
    char line[DIGEST_AUTH_LINE_SIZE];
    ASSERT_EQ(get_digest_auth_info(&d, line, sizeof line), 0);
    EXPECT_STREQ(line, "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                       "qop=\"auth\", algorithm=\"MD5\", uri=\"/dir/index.html\", "
                       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, "
                       "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
                       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // A line that does not fit is not written at all.
    EXPECT_EQ(get_digest_auth_info(&d, line, 100), -1);
    EXPECT_STREQ(line, "");
}

TEST(AuthDigest, SessionAlgorithmInAnyCaseUsesTheSessionKey)
{
    DigestInfo d = rfc_record();
    std::string a1 = "Mufasa:testrealm@host.com:Circle Of Life";
    unsigned char raw[16];
    unsigned int n = 0;
    EVP_Digest(a1.data(), a1.size(), raw, &n, EVP_md5(), nullptr);
    std::string sess_a1(reinterpret_cast<char *>(raw), 16);
    sess_a1 += ":dcd98b7102dd2f0e8b11d0f600bfb0c093:0a4f113b";
    std::string expected = md5hex(md5hex(sess_a1) + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:" +
                                  "0a4f113b:auth:" + md5hex("GET:/dir/index.html"));
    for (const char *alg : {"MD5-sess", "md5-sess", "MD5-SESS"}) {
        snprintf(d.algorithm, sizeof d.algorithm, "%s", alg);
        char line[DIGEST_AUTH_LINE_SIZE];
        ASSERT_EQ(get_digest_auth_info(&d, line, sizeof line), 0);
        EXPECT_NE(std::string(line).find("response=\"" + expected + "\""), std::string::npos) << alg;
        EXPECT_NE(std::string(line).find(std::string("algorithm=\"") + alg + "\""), std::string::npos);
    }
}

TEST(AuthDigest, WithoutQopTheResponseSkipsCountAndClientNonce)
{
    DigestInfo d = rfc_record();
    d.qop[0] = '\0';
    std::string expected = md5hex(md5hex("Mufasa:testrealm@host.com:Circle Of Life") +
                                  ":dcd98b7102dd2f0e8b11d0f600bfb0c093:" +
                                  md5hex("GET:/dir/index.html"));
    char line[DIGEST_AUTH_LINE_SIZE];
    ASSERT_EQ(get_digest_auth_info(&d, line, sizeof line), 0);
    EXPECT_NE(std::string(line).find("qop=\"\", uri="), std::string::npos);
    EXPECT_NE(std::string(line).find("response=\"" + expected + "\""), std::string::npos);
}

// Quoted values go out as quoted-strings: '"' and '\\' escaped; the digest
// is over the values themselves. The longest record still fits the line.
TEST(AuthDigest, QuotedValuesAreEscaped)
{
    DigestInfo d = rfc_record();
    snprintf(d.realm, sizeof d.realm, "say \"hi\"");
    snprintf(d.username, sizeof d.username, "dom\\user");
    snprintf(d.opaque, sizeof d.opaque, "o\"p");
    std::string expected = md5hex(md5hex("dom\\user:say \"hi\":Circle Of Life") +
                                  ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:0a4f113b:auth:" +
                                  md5hex("GET:/dir/index.html"));
    char line[DIGEST_AUTH_LINE_SIZE];
    ASSERT_EQ(get_digest_auth_info(&d, line, sizeof line), 0);
    EXPECT_STREQ(line, ("Authorization: Digest username=\"dom\\\\user\", realm=\"say \\\"hi\\\"\", "
                        "qop=\"auth\", uri=\"/dir/index.html\", "
                        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, "
                        "cnonce=\"0a4f113b\", response=\"" + expected + "\", opaque=\"o\\\"p\"")
                           .c_str());

    // Every field full of characters that need escaping.
    DigestInfo full{};
#define FILL(field) memset(full.field, '"', sizeof full.field - 1)
    FILL(nonce);
    FILL(cnonce);
    FILL(username);
    FILL(realm);
    FILL(algorithm);
    FILL(qop);
    FILL(uri);
    FILL(opaque);
#undef FILL
    memcpy(full.nc, "00000001", 9);
    EXPECT_EQ(get_digest_auth_info(&full, line, sizeof line), 0);
}

class AuthChallenge : public ::testing::Test {
protected:
    void SetUp() override
    {
        acs_auth_type = ACS_AUTH_NONE;
        conn_mode = 0;
        snprintf(acs_path, sizeof acs_path, "/acs/cwmp");
        info = DigestInfo{};
    }
    void TearDown() override
    {
        acs_auth_type = ACS_AUTH_NONE;
        conn_mode = 0;
    }
    DigestInfo info;
};

bool is_cnonce(const char *s)
{
    return strlen(s) == DIGEST_CNONCE_HEX_LEN && strspn(s, "0123456789abcdef") == strlen(s);
}

TEST_F(AuthChallenge, DigestFillsTheRecordForTheAcs)
{
    ASSERT_EQ(parse_auth_info("  Digest realm=\"acs\", nonce=\"abc\", qop=\"auth\"\r\nServer: x", &info),
              AUTH_CHALLENGE_OK);
    EXPECT_EQ(acs_auth_type, ACS_AUTH_DIGEST);
    EXPECT_STREQ(info.realm, "acs");
    EXPECT_STREQ(info.nonce, "abc");
    EXPECT_STREQ(info.qop, "auth");
    EXPECT_STREQ(info.algorithm, "");
    EXPECT_STREQ(info.nc, "00000001");
    EXPECT_STREQ(info.method, "POST");
    EXPECT_STREQ(info.uri, "/acs/cwmp");
    EXPECT_TRUE(is_cnonce(info.cnonce)) << info.cnonce;
}

TEST_F(AuthChallenge, DirectiveForms)
{
    struct Case {
        const char *challenge;
        const char *algorithm, *qop, *opaque, *realm;
    } cases[] = {
        {"Digest realm=\"r\", nonce=\"n\", algorithm=\"MD5\"", "MD5", "", "", "r"},
        // The token form of the algorithm, as servers send it.
        {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", "MD5-sess", "", "", "r"},
        {"digest nonce=\"n\",qop=\"auth,auth-int\",realm=\"a,b\"", "", "auth", "", "a,b"},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"AUTH\", opaque=\"xyz\", stale=false", "", "auth",
         "xyz", "r"},
        {"Digest realm=\"say \\\"hi\\\"\", nonce=\"n\"", "", "", "", "say \"hi\""},
        // A list of challenges: the Digest one is taken, up to the next one.
        {"Basic realm=\"a\", Digest realm=\"b\", nonce=\"n\"", "", "", "", "b"},
        {"Digest realm=\"b\", nonce=\"n\", qop=\"auth\", Basic realm=\"a\", charset=\"x\"", "", "auth",
         "", "b"},
        {"Negotiate abc==, Digest nonce=\"n\", realm=\"x, Basic y\"", "", "", "", "x, Basic y"},
    };
    for (const Case &c : cases) {
        info = DigestInfo{};
        ASSERT_EQ(parse_auth_info(c.challenge, &info), AUTH_CHALLENGE_OK) << c.challenge;
        EXPECT_STREQ(info.algorithm, c.algorithm) << c.challenge;
        EXPECT_STREQ(info.qop, c.qop) << c.challenge;
        EXPECT_STREQ(info.opaque, c.opaque) << c.challenge;
        EXPECT_STREQ(info.realm, c.realm) << c.challenge;
        EXPECT_STREQ(info.nonce, "n") << c.challenge;
    }
}

TEST_F(AuthChallenge, UnusableChallengesLeaveTheSchemeAlone)
{
    std::string long_nonce = "Digest realm=\"r\", nonce=\"" + std::string(DIGEST_NONCE_SIZE, 'a') + "\"";
    const char *cases[] = {
        "NTLM",
        "Negotiate abc",
        "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",
        "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",
        "Digest realm=\"r\", nonce=\"n",
        long_nonce.c_str(),
        "Basic realm=\"acs\"", // plain HTTP
        "Basic realm=\"acs\", NTLM",
    };
    for (const char *c : cases) {
        info = DigestInfo{};
        EXPECT_EQ(parse_auth_info(c, &info), AUTH_CHALLENGE_UNUSABLE) << c;
        EXPECT_EQ(acs_auth_type, ACS_AUTH_NONE) << c;
    }
}

TEST_F(AuthChallenge, BasicIsTakenOnlyOverTls)
{
    conn_mode = 1;
    EXPECT_EQ(parse_auth_info("Basic realm=\"acs\"", &info), AUTH_CHALLENGE_OK);
    EXPECT_EQ(acs_auth_type, ACS_AUTH_BASIC);
}

// The ACS's 401 read whole: the header name, the schemes and the Digest
// parameter names are taken in any case, the values as written.
TEST_F(AuthChallenge, NamesInAnyCaseValuesAsWritten)
{
    const struct {
        const char *headers;
        int tls;
        int type;
        const char *realm, *nonce, *qop, *algorithm, *opaque;
        int stale;
    } cases[] = {
        {"WWW-Authenticate: digest Realm=\"Acs\", NONCE=\"AbC\", Qop=\"AUTH\"\r\n", 0,
         ACS_AUTH_DIGEST, "Acs", "AbC", "auth", "", "", 0},
        {"www-authenticate: DIGEST REALM=Acs, Nonce=\"x\", ALGORITHM=md5, OPAQUE=\"Op\", "
         "Stale=TRUE\r\n", 0, ACS_AUTH_DIGEST, "Acs", "x", "", "md5", "Op", 1},
        {"WWW-AUTHENTICATE: bAsIc REALM=\"b\"\r\n", 1, ACS_AUTH_BASIC, "", "", "", "", "", 0},
        {"Www-Authenticate: BASIC realm=\"b\", dIgEsT realm=\"D\", nonce=\"n\"\r\n", 0,
         ACS_AUTH_DIGEST, "D", "n", "", "", "", 0},
        {"WWW-Authenticate: BASIC realm=\"b\"\r\nwww-authenticate: DiGeSt NoNcE=\"N2\"\r\n", 1,
         ACS_AUTH_DIGEST, "", "N2", "", "", "", 0},
        // Another scheme that begins with the word.
        {"WWW-Authenticate: DigestX realm=\"r\", nonce=\"n\"\r\n", 0, ACS_AUTH_NONE, "", "", "",
         "", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headers);
        acs_auth_type = ACS_AUTH_NONE;
        conn_mode = c.tls;
        std::string text = std::string("HTTP/1.1 401 Unauthorized\r\n") + c.headers +
                           "Content-Length: 0\r\n\r\n";
        EXPECT_EQ(parse_http_header(text.c_str()),
                  c.type == ACS_AUTH_NONE ? HTTP_RES_ERROR : HTTP_RES_AUTH);
        EXPECT_EQ(acs_auth_type, c.type);
        EXPECT_STREQ(acs_digest_info.realm, c.realm);
        EXPECT_STREQ(acs_digest_info.nonce, c.nonce);
        EXPECT_STREQ(acs_digest_info.algorithm, c.algorithm);
        EXPECT_STREQ(acs_digest_info.opaque, c.opaque);
        EXPECT_STREQ(acs_digest_info.qop, c.qop);
        EXPECT_EQ(acs_digest_info.stale, c.stale);
    }
}

TEST_F(AuthChallenge, EveryChallengeDrawsAFreshClientNonce)
{
    ASSERT_EQ(parse_auth_info("Digest realm=\"r\", nonce=\"n\"", &info), AUTH_CHALLENGE_OK);
    std::string first = info.cnonce;
    info = DigestInfo{};
    ASSERT_EQ(parse_auth_info("Digest realm=\"r\", nonce=\"n\"", &info), AUTH_CHALLENGE_OK);
    EXPECT_TRUE(is_cnonce(first.c_str()));
    EXPECT_TRUE(is_cnonce(info.cnonce));
    EXPECT_NE(first, info.cnonce);
}

TEST(AuthBasic, Base64AndBasicLine)
{
    struct Case {
        const char *in, *out;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}};
    for (const Case &c : cases) {
        char out[16];
        EXPECT_EQ(base64_encode(out, reinterpret_cast<const unsigned char *>(c.in), (int)strlen(c.in),
                                sizeof out),
                  (int)strlen(c.out));
        EXPECT_STREQ(out, c.out);
    }
    char small[4];
    EXPECT_EQ(base64_encode(small, reinterpret_cast<const unsigned char *>("abc"), 3, sizeof small), -1);

    char line[BASIC_AUTH_LINE_SIZE];
    ASSERT_EQ(get_basic_auth_info(line, "Aladdin", "open sesame", sizeof line), 0);
    EXPECT_STREQ(line, "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // user ":" password of 93 characters is the longest taken.
    std::string user(46, 'u'), pass(46, 'p');
    EXPECT_EQ(get_basic_auth_info(line, user.c_str(), pass.c_str(), sizeof line), 0);
    EXPECT_EQ(get_basic_auth_info(line, user.c_str(), (pass + "p").c_str(), sizeof line), -1);
    EXPECT_STREQ(line, "");
}

} // namespace
