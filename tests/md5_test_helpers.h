// Message digests in lower-case hex: MD5 as Digest authentication exchanges
// it, for tests that compute the response a peer expects, and SHA-256 for
// tests that compare large outputs with recorded digests.
#pragma once

#include <openssl/evp.h>

#include <string>

// The digest md of s as lower-case hex digits.
inline std::string digest_hex(const std::string &s, const EVP_MD *md)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, md, nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; i++)
        out += {hex[d[i] >> 4], hex[d[i] & 15]};
    return out;
}

// The MD5 digest of s as 32 lower-case hex digits.
inline std::string md5hex(const std::string &s)
{
    return digest_hex(s, EVP_md5());
}

// The SHA-256 digest of s as 64 lower-case hex digits.
inline std::string sha256hex(const std::string &s)
{
    return digest_hex(s, EVP_sha256());
}
