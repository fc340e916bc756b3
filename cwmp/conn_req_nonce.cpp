// Connection-request server: the nonces of its challenges (see
// conn_req_server.h).
//
// A nonce keeps no state in the server: it carries its issue time and a
// serial number, followed by an HMAC-SHA-256 over both and the client's
// address under a secret drawn at start-up, all in base64 without padding.
// Checking one recomputes the hash for the requesting address, so no
// number of challenges, from any number of addresses, can void the nonce a
// client is answering. A nonce is accepted once: the serials of nonces
// accepted within their lifetime are recorded. Only a request with valid
// credentials adds to that record; when it is full of unexpired entries a
// further answer is refused rather than an entry forgotten, since a
// forgotten nonce could be replayed.
//
// Errors: 0 or -1, crs_nonce_fresh true or false. The secret is written by
// crs_nonce_init before the server thread starts; everything else runs in
// the server thread, so nothing here has a lock. The secret is never
// logged.
#include "conn_req_server.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "auth.h"
#include "host_env.h"
#include "logger.h"

#define CRS_MODULE "handler"
#define TIME_BYTES 8   // issue time, cpe_now_ms, big-endian
#define SERIAL_BYTES 7 // serial number, big-endian
#define STAMP_BYTES (TIME_BYTES + SERIAL_BYTES)
#define STAMP_CHARS 20 // base64 of the stamp: the nonce's first characters
#define MAC_BYTES 32   // HMAC-SHA-256
#define NONCE_BYTES (STAMP_BYTES + MAC_BYTES)
#define SECRET_BYTES 32

static_assert((NONCE_BYTES * 8 + 5) / 6 == CRS_NONCE_LEN, "a nonce is 63 base64 characters");
static_assert(STAMP_BYTES % 3 == 0 && STAMP_BYTES / 3 * 4 == STAMP_CHARS,
              "the stamp is whole base64 groups");

static unsigned char secret[SECRET_BYTES];
static bool secret_drawn;
static uint64_t last_serial;

// A nonce accepted within its lifetime.
struct AcceptedNonce {
    uint64_t serial;
    long long issued_ms;
};

static AcceptedNonce accepted[CRS_ACCEPTED_NONCES_MAX];
static size_t accepted_count;

int crs_nonce_init(void)
{
    ssize_t n;
    // Requests of up to 256 bytes are never cut short once the source is ready.
    do {
        n = getrandom(secret, sizeof secret, 0);
    } while (n < 0 && errno == EINTR);
    secret_drawn = n == (ssize_t)sizeof secret;
    if (!secret_drawn)
        LOGX(CRS_MODULE, LOG_ERROR, "no random bytes for the connection request nonces\n");
    return secret_drawn ? 0 : -1;
}

static void put_big_endian(unsigned char *p, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--, v >>= 8)
        p[i] = (unsigned char)v;
}

static uint64_t get_big_endian(const unsigned char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | p[i];
    return v;
}

// The nonce text of stamp for client into out (CRS_NONCE_SIZE bytes). 0, or
// -1 when the hash failed.
static int nonce_text(const CrsNonceStamp *stamp, uint32_t client, char *out)
{
    unsigned char signed_part[STAMP_BYTES + sizeof client], raw[NONCE_BYTES];
    put_big_endian(signed_part, (uint64_t)stamp->issued_ms, TIME_BYTES);
    put_big_endian(signed_part + TIME_BYTES, stamp->serial, SERIAL_BYTES);
    memcpy(signed_part + STAMP_BYTES, &client, sizeof client);
    memcpy(raw, signed_part, STAMP_BYTES);
    unsigned int mac_len = 0;
    if (!HMAC(EVP_sha256(), secret, sizeof secret, signed_part, sizeof signed_part,
              raw + STAMP_BYTES, &mac_len) ||
        mac_len != MAC_BYTES)
        return -1;
    char text[CRS_NONCE_SIZE + 1]; // the base64 form ends in one "="
    if (base64_encode(text, raw, NONCE_BYTES, sizeof text) != CRS_NONCE_LEN + 1)
        return -1;
    memcpy(out, text, CRS_NONCE_LEN);
    out[CRS_NONCE_LEN] = '\0';
    return 0;
}

int crs_nonce_make(uint32_t client, char *out)
{
    out[0] = '\0';
    if (!secret_drawn)
        return -1;
    CrsNonceStamp stamp = {cpe_now_ms(), ++last_serial};
    return nonce_text(&stamp, client, out);
}

static bool expired(long long issued_ms, long long now)
{
    long long age = now - issued_ms;
    return age < 0 || age > cpe_scaled_ms(CRS_NONCE_LIFETIME_MS);
}

static bool accepted_before(uint64_t serial)
{
    for (size_t i = 0; i < accepted_count; i++)
        if (accepted[i].serial == serial)
            return true;
    return false;
}

bool crs_nonce_fresh(uint32_t client, const char *nonce, CrsNonceStamp *stamp)
{
    if (!secret_drawn || !nonce || strlen(nonce) != CRS_NONCE_LEN)
        return false;
    unsigned char raw[STAMP_BYTES];
    if (EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char *>(nonce), STAMP_CHARS) !=
        STAMP_BYTES)
        return false;
    stamp->issued_ms = (long long)get_big_endian(raw, TIME_BYTES);
    stamp->serial = get_big_endian(raw + TIME_BYTES, SERIAL_BYTES);
    // Only the text this server makes for the stamp and the client passes:
    // no other spelling of the same bytes.
    char expected[CRS_NONCE_SIZE];
    if (nonce_text(stamp, client, expected) != 0 ||
        CRYPTO_memcmp(expected, nonce, CRS_NONCE_LEN) != 0)
        return false;
    return !expired(stamp->issued_ms, cpe_now_ms()) && !accepted_before(stamp->serial);
}

// Forgets the accepted nonces whose lifetime has passed: they are refused
// as expired.
static void forget_expired(long long now)
{
    size_t kept = 0;
    for (size_t i = 0; i < accepted_count; i++)
        if (!expired(accepted[i].issued_ms, now))
            accepted[kept++] = accepted[i];
    accepted_count = kept;
}

int crs_nonce_accept(const CrsNonceStamp *stamp)
{
    forget_expired(cpe_now_ms());
    if (accepted_count == CRS_ACCEPTED_NONCES_MAX) {
        LOGX(CRS_MODULE, LOG_ERROR,
             "%d connection request nonces accepted within their lifetime, refused\n",
             CRS_ACCEPTED_NONCES_MAX);
        return -1;
    }
    accepted[accepted_count++] = {stamp->serial, stamp->issued_ms};
    return 0;
}
