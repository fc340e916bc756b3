/*
 * Judges value texts by their form before they are used. The address check hands the text to
 * inet_pton, the number checks pair is_number_string for the digits with digits_within for the
 * range, and the character checks scan bytes up to the terminator. Nothing is kept between calls,
 * so they can run in any thread.
 */
#include "paramvalue_check.h"

#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

#include "utils.h"
#include "xml_text.h"

int valid_param_ip_str(const struct ParamValueCheck *check)
{
    if (!check || !check->value)
        return -1;
    // Sized for the larger IPv6 result, so either family fits; the parsed address itself is
    // dropped.
    unsigned char buf[sizeof(struct in6_addr)];
    if (check->type == PARAM_CHECK_IPV4)
        return inet_pton(AF_INET, check->value, buf) == 1;
    if (check->type == PARAM_CHECK_IPV6)
        return inet_pton(AF_INET6, check->value, buf) == 1;
    return -1;
}

int URLCheck(const char *url)
{
    if (!url)
        return -1;
    size_t len = strnlen(url, 511);
    // The scan above stops at 511 bytes however long the text is; 255 characters pass and 256 are
    // refused.
    if (len > 255)
        return -1;
    if (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0)
        return -1;
    return memchr(url, ' ', len) ? -1 : 0;
}

// Value of a digit run that is_number_string accepted; false on overflow
// past limit.
static bool digits_within(const char *digits, unsigned long long limit,
                          unsigned long long *value)
{
    unsigned long long v = 0;
    for (const char *p = digits; *p; p++) {
        // v is at most limit before this step, so with the 32-bit limits used here the product
        // stays far inside 64 bits.
        v = v * 10 + (unsigned)(*p - '0');
        if (v > limit)
            return false;
    }
    *value = v;
    return true;
}

int valid_param_unsigned_str(const char *text)
{
    if (!text)
        return -1;
    unsigned long long v;
    return is_number_string(0, text) == 0 && digits_within(text, 4294967295ULL, &v);
}

int valid_param_int_str(const char *text)
{
    if (!text)
        return -1;
    if (is_number_string(1, text) != 0)
        return 0;
    bool neg = text[0] == '-';
    unsigned long long v;
    // Stepping over the sign leaves bare digits, and the limit follows the sign: "-2147483648"
    // passes while "2147483648" gives 0.
    return digits_within(text + neg, neg ? 2147483648ULL : 2147483647ULL, &v);
}

static int bytes_within(const char *text, unsigned lo, unsigned hi)
{
    if (!text)
        return -1;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p < lo || *p > hi)
            return 0;
    return 1;
}

int valid_param_ascii_str(const char *text)
{
    return bytes_within(text, 1, 127);
}

int valid_param_printable_str(const char *text)
{
    return bytes_within(text, 32, 126);
}

int valid_param_xml_str(const char *text)
{
    if (!text)
        return -1;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (xml_forbidden_control(*p))
            return 0;
    return 1;
}

int valid_param_text_str(const char *text)
{
    int rc = valid_param_ascii_str(text);
    // The XML scan runs only after an ASCII pass; a 0 or -1 goes back unchanged.
    return rc == 1 ? valid_param_xml_str(text) : rc;
}
