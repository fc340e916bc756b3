// Connection-request server: the nonces of its challenges (see
// conn_req_server.h).
//
// A nonce keeps no state in the server: it carries a stamp (its issue time
// and a serial number) encrypted as one AES-128 block under a key drawn at
// start-up, followed by an HMAC-SHA-256 (cut to the room left) over the
// encrypted stamp and the client's address under a second secret, all in
// base64 without padding. Checking one recomputes the hash for the
// requesting address, so no number of challenges, from any number of
// addresses, can void the nonce a client is answering; only then is the
// stamp decrypted. Nonces carry distinct serials, so no two stamps are
// alike and the encrypted ones show nothing of their time or order. A
// nonce is accepted once: the serials of nonces accepted within their
// lifetime are recorded. Only a request with valid credentials adds to that
// record; when it is full of unexpired entries a further answer is refused
// rather than an entry forgotten, since a forgotten nonce could be
// replayed.
//
// Errors: 0 or -1, crs_nonce_fresh true or false. Everything here runs in
// the server thread, which draws the secrets before it serves, so nothing
// here has a lock. The secrets are never logged.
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
#define SERIAL_BYTES 8 // serial number, big-endian
#define STAMP_BYTES (TIME_BYTES + SERIAL_BYTES) // one AES block
#define MAC_BYTES 31   // of the HMAC-SHA-256: what the nonce has room for
#define NONCE_BYTES (STAMP_BYTES + MAC_BYTES)
#define MAC_KEY_BYTES 32
#define STAMP_KEY_BYTES 16 // AES-128

static_assert((NONCE_BYTES * 8 + 5) / 6 == CRS_NONCE_LEN, "a nonce is 63 base64 characters");
static_assert(NONCE_BYTES % 3 == 2, "the base64 form of a nonce ends in one \"=\"");

// The hash key, then the stamp key.
static unsigned char secret[MAC_KEY_BYTES + STAMP_KEY_BYTES];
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
    // Waits until the source is ready; requests of up to 256 bytes are then
    // never cut short.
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

// The stamp block in (STAMP_BYTES) encrypted, or decrypted, into out. 0, or
// -1 when the cipher failed.
static int stamp_cipher(const unsigned char *in, unsigned char *out, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx &&
              EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, secret + MAC_KEY_BYTES, nullptr,
                                encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &len, in, STAMP_BYTES) == 1 && len == STAMP_BYTES;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? 0 : -1;
}

// The nonce text of the encrypted stamp sealed (STAMP_BYTES) for client
// into out (CRS_NONCE_SIZE bytes). 0, or -1 when the hash failed.
static int nonce_text(const unsigned char *sealed, uint32_t client, char *out)
{
    unsigned char signed_part[STAMP_BYTES + sizeof client], mac[EVP_MAX_MD_SIZE],
        raw[NONCE_BYTES];
    memcpy(signed_part, sealed, STAMP_BYTES);
    memcpy(signed_part + STAMP_BYTES, &client, sizeof client);
    unsigned int mac_len = 0;
    if (!HMAC(EVP_sha256(), secret, MAC_KEY_BYTES, signed_part, sizeof signed_part, mac,
              &mac_len) ||
        mac_len < MAC_BYTES)
        return -1;
    memcpy(raw, sealed, STAMP_BYTES);
    memcpy(raw + STAMP_BYTES, mac, MAC_BYTES);
    char text[CRS_NONCE_SIZE + 1];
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
    unsigned char stamp[STAMP_BYTES], sealed[STAMP_BYTES];
    put_big_endian(stamp, (uint64_t)cpe_now_ms(), TIME_BYTES);
    put_big_endian(stamp + TIME_BYTES, ++last_serial, SERIAL_BYTES);
    if (stamp_cipher(stamp, sealed, true) != 0)
        return -1;
    return nonce_text(sealed, client, out);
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
    unsigned char text[CRS_NONCE_LEN + 1], raw[NONCE_BYTES + 1]; // the padding decodes as 0
    memcpy(text, nonce, CRS_NONCE_LEN);
    text[CRS_NONCE_LEN] = '=';
    if (EVP_DecodeBlock(raw, text, sizeof text) != (int)sizeof raw)
        return false;
    // Only the text this server makes for the stamp and the client passes:
    // no other spelling of the same bytes.
    char expected[CRS_NONCE_SIZE];
    unsigned char plain[STAMP_BYTES];
    if (nonce_text(raw, client, expected) != 0 ||
        CRYPTO_memcmp(expected, nonce, CRS_NONCE_LEN) != 0 ||
        stamp_cipher(raw, plain, false) != 0)
        return false;
    stamp->issued_ms = (long long)get_big_endian(plain, TIME_BYTES);
    stamp->serial = get_big_endian(plain + TIME_BYTES, SERIAL_BYTES);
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
