// MD5 digests in the lower-case hex that Digest authentication exchanges,
// for tests that compute the response a peer expects.
#pragma once

#include <openssl/evp.h>

#include <string>

// The MD5 digest of s as 32 lower-case hex digits.
inline std::string md5hex(const std::string &s)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; i++)
        out += {hex[d[i] >> 4], hex[d[i] & 15]};
    return out;
}
