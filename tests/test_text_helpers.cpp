// Bounded copies, split, paramCat, address conversions and the value-text
// checks, through their exported names.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "paramvalue_check.h"
#include "utils.h"

namespace {

TEST(TextCopy, StrcpySBounds)
{
    // Room for three characters and the terminator: "abcdef" is cut to "abc" and answers -2, while
    // "abc" fits exactly and answers 0.
    char buf[4];
    EXPECT_EQ(strcpy_s(buf, "abcdef", sizeof buf), -2);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strcpy_s(buf, "abc", sizeof buf), 0);
    EXPECT_STREQ(buf, "abc");
    // Four bytes take the terminator of "zzz" along, so the buffer can still be compared as a
    // string after a call that must not write.
    memcpy(buf, "zzz", 4);
    EXPECT_EQ(strcpy_s(buf, "a", 0), -2);
    EXPECT_STREQ(buf, "zzz") << "size 0 writes nothing";
    EXPECT_EQ(strcpy_s(nullptr, "a", 4), -1);
    EXPECT_EQ(strcpy_s(buf, nullptr, 4), -1);
}

TEST(TextCopy, StrcatSBounds)
{
    // The size counts the whole buffer, not the space left: 3 + 2 characters and the terminator
    // fill six bytes exactly. With five bytes only "d" still fits, and the cut answers -2.
    char six[6] = "abc";
    EXPECT_EQ(strcat_s(six, "de", sizeof six), 0);
    EXPECT_STREQ(six, "abcde");
    char five[5] = "abc";
    EXPECT_EQ(strcat_s(five, "de", sizeof five), -2);
    EXPECT_STREQ(five, "abcd");
    // No terminator here, hence memcmp below: a string comparison would read past the array.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(strcat_s(full, "x", sizeof full), -2);
    EXPECT_EQ(memcmp(full, "abcd", 4), 0) << "an unterminated buffer stays as it was";
    EXPECT_EQ(strcat_s(six, nullptr, 6), -1);
}

TEST(TextSplit, TokensAndLimits)
{
    char a[16] = "", b[16] = "", c[16] = "untouched";
    char *out[] = {a, b, c};
    // Leading, doubled and trailing separators give no empty tokens, and success is 0, not the
    // token count. The third buffer keeps its text because there are only two tokens.
    EXPECT_EQ(split(out, ",x,,y,", ","), 0);
    EXPECT_STREQ(a, "x");
    EXPECT_STREQ(b, "y");
    EXPECT_STREQ(c, "untouched");
    EXPECT_EQ(split(out, std::string(512, 'a').c_str(), ","), -1);
    EXPECT_EQ(split(out, "", ","), -1);
    EXPECT_EQ(split(out, "a,b", ""), -1);
}

TEST(TextSplit, BoundedFormStopsAtItsLimits)
{
    char a[4], b[4];
    char *out[] = {a, b};
    // Each buffer takes three characters and a terminator. The rest of "longtoken" is dropped, not
    // carried into the next buffer, and the result 2 counts the tokens stored, not the four
    // present.
    EXPECT_EQ(split_n(out, 2, sizeof a, "longtoken b c d", " "), 2);
    EXPECT_STREQ(a, "lon");
    EXPECT_STREQ(b, "b");
}

TEST(TextParamCat, AppendsWithinSize)
{
    char list[16] = "";
    paramCat(list, "a", ",", sizeof list);
    EXPECT_STREQ(list, "a") << "no separator before the first item";
    paramCat(list, "", ",", sizeof list);
    EXPECT_STREQ(list, "a, ") << "an empty item is one blank";
    // 3 characters, the separator and 11 more make 15, which with the terminator fills the 16
    // bytes exactly.
    paramCat(list, "bcdefghijkl", ",", sizeof list);
    EXPECT_STREQ(list, "a, ,bcdefghijkl");
    char exact[8] = "abc";
    // "abc,def" needs 8 bytes with its terminator and the size passed is 7, so the list stays
    // unchanged instead of being cut.
    paramCat(exact, "def", ",", sizeof exact - 1);
    EXPECT_STREQ(exact, "abc") << "a result that only fits by losing its last character is refused";
    paramCat(exact, "de", ",", sizeof exact);
    EXPECT_STREQ(exact, "abc,de");
}

TEST(TextAddress, ConversionsRoundTrip)
{
    uint32_t addr = 0;
    EXPECT_EQ(inet_ptol("10.0.0.1", &addr), 1);
    // The first octet lands in the high byte of the integer's value, whatever the machine's byte
    // order.
    EXPECT_EQ(addr, 0x0A000001u);
    EXPECT_EQ(inet_ptol("10.0.1", &addr), 0);
    EXPECT_EQ(inet_ptol(nullptr, &addr), -1);
    char buf[16];
    addr = 0xC0A80101u;
    EXPECT_STREQ(inet_ltop(&addr, buf, sizeof buf), "192.168.1.1");
    EXPECT_EQ(inet_ltop(&addr, buf, 4), nullptr);
    EXPECT_EQ(inet_ltop(nullptr, buf, sizeof buf), nullptr);
}

TEST(ValueCheck, IpAddresses)
{
    // The kind, not the text, selects the check: "::1" is answered 0 as IPv4 and 1 as IPv6. An
    // unknown kind is -1 even with a well-formed address.
    ParamValueCheck v4{PARAM_CHECK_IPV4, 0, "::1"}, v6{PARAM_CHECK_IPV6, 0, "::1"},
        other{9, 0, "1.2.3.4"}, none{PARAM_CHECK_IPV4, 0, nullptr};
    EXPECT_EQ(valid_param_ip_str(&v4), 0);
    EXPECT_EQ(valid_param_ip_str(&v6), 1);
    EXPECT_EQ(valid_param_ip_str(&other), -1);
    EXPECT_EQ(valid_param_ip_str(&none), -1);
    EXPECT_EQ(valid_param_ip_str(nullptr), -1);
    ParamValueCheck mapped{PARAM_CHECK_IPV6, 0, "::ffff:10.0.0.1"};
    EXPECT_EQ(valid_param_ip_str(&mapped), 1);
}

TEST(ValueCheck, Urls)
{
    // The base has 17 characters, so 238 more reach the accepted length of 255 and 239 more are
    // refused.
    std::string base = "http://127.0.0.1/";
    struct Case {
        std::string url;
        int rc;
    } cases[] = {
        {"HTTPS://acs.example/cwmp", 0},
        {"HtTp://127.0.0.1:7547/", 0},
        {"ftp://127.0.0.1/", -1},
        {"http://127.0.0.1/a b", -1},
        {base + std::string(255 - base.size(), 'a'), 0},
        {base + std::string(256 - base.size(), 'a'), -1},
        {"127.0.0.1", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(URLCheck(c.url.c_str()), c.rc) << c.url;
    EXPECT_EQ(URLCheck(nullptr), -1);
}

TEST(ValueCheck, Numbers)
{
    // Each text goes through both checks: 2147483648 is one above the signed maximum and passes
    // only as unsigned. The 20-digit number exceeds even 64 bits, so a conversion that wraps must
    // not let it through.
    struct Case {
        const char *text;
        int unsig, sig;
    } cases[] = {
        {"4294967295", 1, 0}, {"4294967296", 0, 0}, {"007", 1, 1},         {"", 0, 0},
        {"-1", 0, 1},         {"-2147483648", 0, 1}, {"2147483648", 1, 0}, {"2147483647", 1, 1},
        {"-", 0, 0},          {"+5", 0, 0},          {" 5", 0, 0},          {"99999999999999999999", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(valid_param_unsigned_str(c.text), c.unsig) << c.text;
        EXPECT_EQ(valid_param_int_str(c.text), c.sig) << c.text;
    }
    EXPECT_EQ(valid_param_unsigned_str(nullptr), -1);
    EXPECT_EQ(valid_param_int_str(nullptr), -1);
}

TEST(ValueCheck, CharacterClasses)
{
    // A tab is ASCII but not printable, so the two checks differ on the same text.
    EXPECT_EQ(valid_param_ascii_str("a\tb"), 1);
    EXPECT_EQ(valid_param_ascii_str(""), 1);
    EXPECT_EQ(valid_param_ascii_str("caf\xc3\xa9"), 0);
    EXPECT_EQ(valid_param_printable_str("a\tb"), 0);
    EXPECT_EQ(valid_param_printable_str("~ok "), 1);
    EXPECT_EQ(valid_param_printable_str("\x7f"), 0);
    EXPECT_EQ(valid_param_printable_str(nullptr), -1);
    EXPECT_EQ(valid_param_ascii_str(nullptr), -1);
}

} // namespace
