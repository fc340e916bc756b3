// Message digests in lower-case hex: MD5 as Digest authentication exchanges
// it, for tests that compute the response a peer expects (with the check of
// a Digest Authorization line as a server would make it), and SHA-256 for
// tests that compare large outputs with recorded digests.
#pragma once

#include <openssl/evp.h>

#include <map>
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

// The directives of a Digest Authorization value ("Digest name=value, ..."),
// quoted-strings unquoted and their backslash escapes undone.
inline std::map<std::string, std::string> digest_fields(const std::string &value)
{
    std::map<std::string, std::string> out;
    size_t at = value.find(' ');
    while (at != std::string::npos && at < value.size()) {
        at = value.find_first_not_of(", ", at);
        size_t eq = value.find('=', at);
        if (at == std::string::npos || eq == std::string::npos)
            break;
        std::string name = value.substr(at, eq - at), v;
        at = eq + 1;
        if (value[at] == '"') {
            for (at++; at < value.size() && value[at] != '"'; at++) {
                if (value[at] == '\\' && at + 1 < value.size())
                    at++;
                v += value[at];
            }
            at++;
        } else {
            size_t comma = value.find(',', at);
            v = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma;
        }
        out[name] = v;
    }
    return out;
}

// How the Digest Authorization value auth falls short of the answer that a
// server expects from the user with password to a request with method:
// a line for each field of want that it does not carry as given, and one
// when its response is not the digest (MD5, qop "auth") of its own fields;
// "" when it does not.
inline std::string digest_answer_faults(const std::string &auth, const std::string &method,
                                        const std::string &password,
                                        const std::map<std::string, std::string> &want)
{
    std::map<std::string, std::string> f = digest_fields(auth);
    std::string out;
    for (const auto &w : want)
        if (f[w.first] != w.second)
            out += w.first + " is \"" + f[w.first] + "\", not \"" + w.second + "\"\n";
    std::string ha1 = md5hex(f["username"] + ":" + f["realm"] + ":" + password);
    std::string ha2 = md5hex(method + ":" + f["uri"]);
    if (f["response"] != md5hex(ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" + f["cnonce"] + ":" +
                                f["qop"] + ":" + ha2))
        out += "response is not the digest of the fields\n";
    return out;
}
