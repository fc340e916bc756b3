// HTTP Basic and Digest authentication of the agent (see auth.h).
//
// Errors: 0 for success and -1 for failure; parse_auth_info answers the
// parse_http_header codes 1 and 9. Passwords, the Basic credentials and the
// Digest response are never logged; the local copies that held them are
// wiped before return.
#include "auth.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

#include <string>

#include "comm.h"
#include "logger.h"
#include "utils.h"

#define AUTH_MODULE "handler"

int acs_auth_type = ACS_AUTH_NONE;
DigestInfo acs_digest_info;
uint16_t digest_nc_count = 0;

// ---- MD5 -------------------------------------------------------------------

int MD5Init(MD5Context *ctx)
{
    if (!ctx)
        return -1;
    EVP_MD_CTX *evp = EVP_MD_CTX_new();
    if (evp && EVP_DigestInit_ex(evp, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(evp);
        evp = nullptr;
    }
    ctx->evp = evp;
    return evp ? 0 : -1;
}

void MD5Update(MD5Context *ctx, const unsigned char *input, unsigned int len)
{
    if (!ctx || !ctx->evp || len == 0)
        return;
    if (!input || EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx->evp), input, len) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx->evp));
        ctx->evp = nullptr;
    }
}

int MD5Final(unsigned char digest[16], MD5Context *ctx)
{
    memset(digest, 0, HASHLEN);
    if (!ctx || !ctx->evp)
        return -1;
    EVP_MD_CTX *evp = static_cast<EVP_MD_CTX *>(ctx->evp);
    unsigned int n = 0;
    int ok = EVP_DigestFinal_ex(evp, digest, &n) == 1 && n == HASHLEN;
    EVP_MD_CTX_free(evp);
    ctx->evp = nullptr;
    if (!ok)
        memset(digest, 0, HASHLEN);
    return ok ? 0 : -1;
}

void CvtHex(const HASH bin, HASHHEX hex)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < HASHLEN; i++) {
        hex[2 * i] = digits[(bin[i] >> 4) & 0xf];
        hex[2 * i + 1] = digits[bin[i] & 0xf];
    }
    hex[HASHHEXLEN] = '\0';
}

static const char *nz(const char *s)
{
    return s ? s : "";
}

static void md5_text(MD5Context *ctx, const char *s)
{
    MD5Update(ctx, reinterpret_cast<const unsigned char *>(s), (unsigned int)strlen(s));
}

// MD5 of the texts joined by ':' into bin; 0, or -1.
static int md5_joined(const char *const *parts, int n, HASH bin)
{
    MD5Context ctx;
    if (MD5Init(&ctx) != 0)
        return -1;
    for (int i = 0; i < n; i++) {
        if (i > 0)
            md5_text(&ctx, ":");
        md5_text(&ctx, nz(parts[i]));
    }
    return MD5Final(bin, &ctx);
}

// The same as hex; hex is empty on failure.
static int md5_hex_joined(const char *const *parts, int n, HASHHEX hex)
{
    HASH bin;
    hex[0] = '\0';
    if (md5_joined(parts, n, bin) != 0)
        return -1;
    CvtHex(bin, hex);
    return 0;
}

// ---- Digest calculation ----------------------------------------------------

int DigestCalcHA1(const char *alg, const char *user, const char *realm, const char *password,
                  const char *nonce, const char *cnonce, HASHHEX hex)
{
    HASH ha1;
    hex[0] = '\0';
    const char *a1[] = {user, realm, password};
    if (md5_joined(a1, 3, ha1) != 0)
        return -1;
    if (strcasecmp(nz(alg), "md5-sess") == 0) {
        MD5Context ctx;
        if (MD5Init(&ctx) != 0)
            return -1;
        MD5Update(&ctx, ha1, HASHLEN);
        md5_text(&ctx, ":");
        md5_text(&ctx, nz(nonce));
        md5_text(&ctx, ":");
        md5_text(&ctx, nz(cnonce));
        if (MD5Final(ha1, &ctx) != 0)
            return -1;
    }
    CvtHex(ha1, hex);
    OPENSSL_cleanse(ha1, sizeof ha1);
    return 0;
}

int DigestCalcResponse(const HASHHEX ha1, const char *nonce, const char *nc, const char *cnonce,
                       const char *qop, const char *method, const char *uri,
                       const HASHHEX hentity, HASHHEX response)
{
    HASHHEX ha2;
    response[0] = '\0';
    const char *a2[] = {method, uri, hentity};
    int a2n = strcasecmp(nz(qop), "auth-int") == 0 ? 3 : 2;
    if (md5_hex_joined(a2, a2n, ha2) != 0)
        return -1;
    if (nz(qop)[0] != '\0') {
        const char *parts[] = {ha1, nonce, nc, cnonce, qop, ha2};
        return md5_hex_joined(parts, 6, response);
    }
    const char *parts[] = {ha1, nonce, ha2};
    return md5_hex_joined(parts, 3, response);
}

// ---- Header lines ----------------------------------------------------------

int base64_encode(char *out, const unsigned char *in, int len, size_t out_size)
{
    if (!out || out_size == 0)
        return -1;
    out[0] = '\0';
    if (len < 0 || (len > 0 && !in) || ((size_t)len + 2) / 3 * 4 + 1 > out_size)
        return -1;
    return EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out), in, len);
}

int get_basic_auth_info(char *out, const char *user, const char *password, size_t out_size)
{
    static const char prefix[] = "Authorization: Basic ";
    if (!out || out_size == 0 || !user || !password)
        return -1;
    out[0] = '\0';
    size_t ulen = strlen(user), plen = strlen(password);
    if (ulen + 1 + plen > BASIC_CREDENTIALS_MAX || out_size < sizeof prefix)
        return -1;
    char cred[BASIC_CREDENTIALS_MAX + 1];
    memcpy(cred, user, ulen);
    cred[ulen] = ':';
    memcpy(cred + ulen + 1, password, plen);
    memcpy(out, prefix, sizeof prefix);
    int n = base64_encode(out + sizeof prefix - 1, reinterpret_cast<unsigned char *>(cred),
                          (int)(ulen + 1 + plen), out_size - (sizeof prefix - 1));
    OPENSSL_cleanse(cred, sizeof cred);
    if (n < 0) {
        OPENSSL_cleanse(out, out_size);
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// Ends every field of d within its capacity.
static void terminate_fields(DigestInfo *d)
{
    d->nonce[DIGEST_NONCE_SIZE - 1] = '\0';
    d->cnonce[DIGEST_CNONCE_SIZE - 1] = '\0';
    d->username[DIGEST_USERNAME_SIZE - 1] = '\0';
    d->realm[DIGEST_REALM_SIZE - 1] = '\0';
    d->password[DIGEST_PASSWORD_SIZE - 1] = '\0';
    d->algorithm[DIGEST_ALGORITHM_SIZE - 1] = '\0';
    d->nc[DIGEST_NC_SIZE - 1] = '\0';
    d->method[DIGEST_METHOD_SIZE - 1] = '\0';
    d->qop[DIGEST_QOP_SIZE - 1] = '\0';
    d->uri[DIGEST_URI_SIZE - 1] = '\0';
    d->opaque[DIGEST_OPAQUE_SIZE - 1] = '\0';
}

// text as the content of an RFC 7230 quoted-string: '"' and '\\' escaped
// with a backslash (so the text may double in length).
static std::string quoted(const char *text)
{
    std::string out;
    for (const char *c = text; *c; c++) {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out;
}

// Writes the Authorization line of d with its response into out.
static int format_digest_line(const DigestInfo *d, const HASHHEX resp, char *out, size_t size)
{
    std::string alg_pair, opaque_pair;
    if (d->algorithm[0])
        alg_pair = " algorithm=\"" + quoted(d->algorithm) + "\",";
    if (d->opaque[0])
        opaque_pair = ", opaque=\"" + quoted(d->opaque) + "\"";
    int n = snprintf(out, size,
                     "Authorization: Digest username=\"%s\", realm=\"%s\", qop=\"%s\",%s"
                     " uri=\"%s\", nonce=\"%s\", nc=%s, cnonce=\"%s\", response=\"%s\"%s",
                     quoted(d->username).c_str(), quoted(d->realm).c_str(),
                     quoted(d->qop).c_str(), alg_pair.c_str(), quoted(d->uri).c_str(),
                     quoted(d->nonce).c_str(), d->nc, quoted(d->cnonce).c_str(), resp,
                     opaque_pair.c_str());
    return (n < 0 || (size_t)n >= size) ? -1 : 0;
}

int get_digest_auth_info(const DigestInfo *info, char *out, size_t out_size)
{
    if (!info || !out || out_size == 0)
        return -1;
    out[0] = '\0';
    DigestInfo d = *info;
    terminate_fields(&d);
    HASHHEX ha1, hentity = "", resp;
    int rc = DigestCalcHA1(d.algorithm, d.username, d.realm, d.password, d.nonce, d.cnonce, ha1);
    // A request whose body is not known here: the entity of auth-int is empty.
    const char *empty[] = {""};
    if (rc == 0 && strcasecmp(d.qop, "auth-int") == 0)
        rc = md5_hex_joined(empty, 1, hentity);
    if (rc == 0)
        rc = DigestCalcResponse(ha1, d.nonce, d.nc, d.cnonce, d.qop, d.method, d.uri, hentity, resp);
    if (rc == 0)
        rc = format_digest_line(&d, resp, out, out_size);
    OPENSSL_cleanse(d.password, sizeof d.password);
    OPENSSL_cleanse(ha1, sizeof ha1);
    if (rc != 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int gen_digest_cnonce(char *out, size_t size)
{
    if (!out || size == 0)
        return -1;
    out[0] = '\0';
    if (size < DIGEST_CNONCE_HEX_LEN + 1)
        return -1;
    HASH raw;
    size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            LOGX(AUTH_MODULE, LOG_ERROR, "no random bytes for the client nonce\n");
            return -1;
        }
        got += (size_t)n;
    }
    CvtHex(raw, out);
    return 0;
}

// ---- Challenge -------------------------------------------------------------

#define DIRECTIVE_NAME_SIZE 32
#define DIRECTIVE_VALUE_SIZE 256

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads a directive value at s (quoted, with backslash escapes, or a token
// up to a comma or blank) into value. The position after it, or NULL for an
// unterminated quote or a value that does not fit.
static const char *read_value(const char *s, const char *end, char *value)
{
    size_t n = 0;
    bool quoted = s < end && *s == '"';
    if (quoted)
        s++;
    while (s < end && (quoted ? *s != '"' : (*s != ',' && !is_blank(*s)))) {
        if (quoted && *s == '\\' && s + 1 < end)
            s++;
        if (n + 1 >= DIRECTIVE_VALUE_SIZE)
            return nullptr;
        value[n++] = *s++;
    }
    value[n] = '\0';
    if (quoted && s >= end)
        return nullptr;
    return quoted ? s + 1 : s;
}

// The next name=value directive of [*pos, end): 1 read (name and value set,
// *pos past its comma), 0 none left, -1 unusable value.
static int next_directive(const char **pos, const char *end, char *name, char *value)
{
    const char *s = *pos;
    while (s < end && (is_blank(*s) || *s == ','))
        s++;
    if (s >= end)
        return 0;
    size_t n = 0;
    while (s < end && *s != '=' && *s != ',' && !is_blank(*s)) {
        if (n + 1 < DIRECTIVE_NAME_SIZE)
            name[n++] = *s;
        s++;
    }
    name[n] = '\0';
    value[0] = '\0';
    while (s < end && is_blank(*s))
        s++;
    if (s < end && *s == '=') {
        s++;
        while (s < end && is_blank(*s))
            s++;
        s = read_value(s, end, value);
        if (!s)
            return -1;
    }
    while (s < end && *s != ',')
        s++;
    *pos = s;
    return 1;
}

// Stores one directive; qop goes to qop_list. 0, or -1 when it does not fit.
static int store_directive(DigestInfo *info, const char *name, const char *value, char *qop_list)
{
    char *field = nullptr;
    size_t size = 0;
    if (strcasecmp(name, "realm") == 0) {
        field = info->realm, size = sizeof info->realm;
    } else if (strcasecmp(name, "nonce") == 0) {
        field = info->nonce, size = sizeof info->nonce;
    } else if (strcasecmp(name, "algorithm") == 0) {
        field = info->algorithm, size = sizeof info->algorithm;
    } else if (strcasecmp(name, "opaque") == 0) {
        field = info->opaque, size = sizeof info->opaque;
    } else if (strcasecmp(name, "qop") == 0) {
        field = qop_list, size = DIRECTIVE_VALUE_SIZE;
    } else if (strcasecmp(name, "stale") == 0) {
        info->stale = strcasecmp(value, "true") == 0;
    }
    if (!field)
        return 0;
    return strcpy_s(field, value, size) == 0 ? 0 : -1;
}

// 1 when the comma-separated list holds the token (any case).
static bool list_has_token(const char *list, const char *token)
{
    size_t tlen = strlen(token);
    for (const char *s = list; *s;) {
        while (is_blank(*s) || *s == ',')
            s++;
        size_t n = strcspn(s, ", \t");
        if (n == tlen && strncasecmp(s, token, tlen) == 0)
            return true;
        s += n;
    }
    return false;
}

// Checks the challenge's algorithm and qop list and completes the record:
// qop, a fresh cnonce, nc, method and uri.
static int complete_digest(DigestInfo *info, const char *qop_list, const char *method,
                           const char *uri)
{
    if (info->algorithm[0] && strcasecmp(info->algorithm, "MD5") != 0 &&
        strcasecmp(info->algorithm, "MD5-sess") != 0) {
        LOGX(AUTH_MODULE, LOG_ERROR, "Digest algorithm %s not supported\n", info->algorithm);
        return -1;
    }
    if (qop_list[0]) {
        if (!list_has_token(qop_list, "auth")) {
            LOGX(AUTH_MODULE, LOG_ERROR, "Digest qop %s not supported\n", qop_list);
            return -1;
        }
        strcpy_s(info->qop, "auth", sizeof info->qop);
    }
    if (gen_digest_cnonce(info->cnonce, sizeof info->cnonce) != 0)
        return -1;
    strcpy_s(info->nc, "00000001", sizeof info->nc);
    if (strcpy_s(info->method, method, sizeof info->method) != 0)
        return -1;
    return strcpy_s(info->uri, uri, sizeof info->uri) == 0 ? 0 : -1;
}

// The directives in [s, end) into info, completed for method and uri.
static int parse_digest_directives(const char *s, const char *end, DigestInfo *info,
                                   const char *method, const char *uri)
{
    char name[DIRECTIVE_NAME_SIZE], value[DIRECTIVE_VALUE_SIZE];
    char qop_list[DIRECTIVE_VALUE_SIZE] = "";
    int rc;
    while ((rc = next_directive(&s, end, name, value)) == 1) {
        if (store_directive(info, name, value, qop_list) != 0) {
            LOGX(AUTH_MODULE, LOG_ERROR, "Digest directive %s too long\n", name);
            return AUTH_CHALLENGE_UNUSABLE;
        }
    }
    if (rc < 0) {
        LOGX(AUTH_MODULE, LOG_ERROR, "Digest challenge malformed\n");
        return AUTH_CHALLENGE_UNUSABLE;
    }
    if (complete_digest(info, qop_list, method, uri) != 0)
        return AUTH_CHALLENGE_UNUSABLE;
    LOGX(AUTH_MODULE, LOG_DEBUG, "Digest challenge: realm=%s qop=%s algorithm=%s\n", info->realm,
         info->qop, info->algorithm);
    return AUTH_CHALLENGE_OK;
}

// ---- Challenges of one header value ---------------------------------------

// RFC 7230 tchar: the characters of a scheme or parameter name.
static bool is_tchar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c && strchr("!#$%&'*+-.^_`|~", c));
}

// True when the list element at s (after a comma) names a new challenge: a
// token not followed by "=" (an auth-param always is).
static bool starts_challenge(const char *s, const char *end)
{
    while (s < end && (is_blank(*s) || *s == ','))
        s++;
    const char *t = s;
    while (t < end && is_tchar(*t))
        t++;
    if (t == s)
        return false;
    while (t < end && is_blank(*t))
        t++;
    return t == end || *t != '=';
}

// The end of the parameters that start at s: the comma before the next
// challenge of the list, or end. Quoted strings are skipped whole.
static const char *challenge_end(const char *s, const char *end)
{
    bool in_quotes = false;
    for (; s < end; s++) {
        if (in_quotes && *s == '\\' && s + 1 < end)
            s++;
        else if (*s == '"')
            in_quotes = !in_quotes;
        else if (!in_quotes && *s == ',' && starts_challenge(s + 1, end))
            return s;
    }
    return end;
}

// 1 when [s, end) begins with the scheme word (any case) ending at a blank,
// a comma or at end.
static bool scheme_is(const char *s, const char *end, const char *word)
{
    size_t n = strlen(word);
    return (size_t)(end - s) >= n && strncasecmp(s, word, n) == 0 &&
           (s + n == end || is_blank(s[n]) || s[n] == ',');
}

// The parameters of the first challenge of scheme in the list [s, end):
// their start, and in *params_end their end; NULL when none is offered.
static const char *find_challenge(const char *s, const char *end, const char *scheme,
                                  const char **params_end)
{
    while (s < end) {
        while (s < end && (is_blank(*s) || *s == ','))
            s++;
        const char *params = s;
        while (params < end && is_tchar(*params))
            params++;
        const char *next = challenge_end(params, end);
        if (s < params && scheme_is(s, end, scheme)) {
            *params_end = next;
            return params;
        }
        s = next;
    }
    return nullptr;
}

// ---- WWW-Authenticate headers of a response --------------------------------

// The value of the header line at line when it is a WWW-Authenticate header
// (name in any case, blanks after the colon skipped), else NULL.
static const char *challenge_header(const char *line)
{
    static const char name[] = "WWW-Authenticate:";
    if (strncasecmp(line, name, sizeof name - 1) != 0)
        return nullptr;
    line += sizeof name - 1;
    return line + strspn(line, " \t");
}

int auth_pick_challenge(const char *headers, const char **value, const char **digest_params)
{
    int best = AUTH_NO_CHALLENGE;
    const char *line = headers;
    while (line && *line && *line != '\n' && strncmp(line, "\r\n", 2) != 0) {
        const char *v = challenge_header(line), *nl = strchr(line, '\n');
        line = nl ? nl + 1 : nullptr;
        if (!v)
            continue;
        const char *end = v + strcspn(v, "\r\n"), *params_end;
        const char *params = find_challenge(v, end, "Digest", &params_end);
        int scheme = ACS_AUTH_NONE;
        if (params)
            scheme = ACS_AUTH_DIGEST;
        else if (find_challenge(v, end, "Basic", &params_end))
            scheme = ACS_AUTH_BASIC;
        if (scheme <= best)
            continue;
        best = scheme;
        *value = v;
        if (digest_params)
            *digest_params = params;
        if (best == ACS_AUTH_DIGEST)
            break;
    }
    return best;
}

int parse_digest_params(const char *params, DigestInfo *info, const char *method,
                        const char *uri)
{
    if (!params || !info || !method || !uri)
        return AUTH_CHALLENGE_UNUSABLE;
    const char *end = challenge_end(params, params + strcspn(params, "\r\n"));
    return parse_digest_directives(params, end, info, method, uri);
}

int parse_auth_info(const char *challenge, DigestInfo *info)
{
    if (!challenge || !info)
        return AUTH_CHALLENGE_UNUSABLE;
    const char *end = challenge + strcspn(challenge, "\r\n"), *params_end;
    const char *params = find_challenge(challenge, end, "Digest", &params_end);
    if (params) {
        int rc = parse_digest_directives(params, params_end, info, "POST", acs_path);
        if (rc == AUTH_CHALLENGE_OK)
            acs_auth_type = ACS_AUTH_DIGEST;
        return rc;
    }
    if (!find_challenge(challenge, end, "Basic", &params_end)) {
        LOGX(AUTH_MODULE, LOG_ERROR, "authentication scheme not supported\n");
        return AUTH_CHALLENGE_UNUSABLE;
    }
    // Basic credentials are sent only inside TLS.
    if (conn_mode != 1) {
        LOGX(AUTH_MODULE, LOG_ERROR, "Basic authentication refused over plain HTTP\n");
        return AUTH_CHALLENGE_UNUSABLE;
    }
    acs_auth_type = ACS_AUTH_BASIC;
    return AUTH_CHALLENGE_OK;
}
