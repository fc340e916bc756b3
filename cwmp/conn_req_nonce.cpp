// Connection-request server: the nonces it issues and the table of those
// still outstanding (see conn_req_server.h).
//
// Each client address holds at most one outstanding nonce, the one of its
// last 401, so that a client asking for challenges replaces only its own.
// A nonce is accepted once, from the address it was issued to, within
// CRS_NONCE_LIFETIME_MS (scaled). The table has CRS_NONCE_SLOTS entries: a
// new address takes a free or expired entry, else the oldest one, so clients
// from many addresses cannot grow it.
//
// Errors: gen_nonce answers 0 or -1. Everything here runs in the server
// thread, so the table has no lock.
#include "conn_req_server.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include "host_env.h"
#include "logger.h"
#include "utils.h"

#define CRS_MODULE "handler"

char s_nonce[CRS_NONCE_SIZE];

static const char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One outstanding nonce; the entry is free when nonce is empty.
struct NonceSlot {
    uint32_t client; // IPv4 address in network order
    char nonce[CRS_NONCE_SIZE];
    long issued_ms;  // cpe_now_ms when the 401 went out
    unsigned long issue; // order of issue: the lowest is the oldest
};

static NonceSlot slots[CRS_NONCE_SLOTS];
static unsigned long issues; // nonces recorded so far

int gen_nonce(void)
{
    unsigned char raw[CRS_NONCE_LEN];
    ssize_t n;
    s_nonce[0] = '\0';
    // Requests of up to 256 bytes are never cut short once the source is ready.
    do {
        n = getrandom(raw, sizeof raw, 0);
    } while (n < 0 && errno == EINTR);
    if (n != (ssize_t)sizeof raw) {
        LOGX(CRS_MODULE, LOG_ERROR, "no random bytes for the connection request nonce\n");
        return -1;
    }
    for (size_t i = 0; i < sizeof raw; i++)
        s_nonce[i] = BASE64_ALPHABET[raw[i] & 63]; // 64 divides 256: uniform
    s_nonce[CRS_NONCE_LEN] = '\0';
    return 0;
}

static bool expired(const NonceSlot &s, long now)
{
    return now - s.issued_ms > cpe_scaled_ms(CRS_NONCE_LIFETIME_MS);
}

// The entry of client, or NULL.
static NonceSlot *slot_of(uint32_t client)
{
    for (NonceSlot &s : slots)
        if (s.nonce[0] && s.client == client)
            return &s;
    return nullptr;
}

// The entry a new client takes: a free or expired one, else the oldest.
static NonceSlot *slot_for_new_client(long now)
{
    NonceSlot *oldest = &slots[0];
    for (NonceSlot &s : slots) {
        if (!s.nonce[0] || expired(s, now))
            return &s;
        if (s.issue < oldest->issue)
            oldest = &s;
    }
    return oldest;
}

int crs_nonce_issue(uint32_t client)
{
    NonceSlot *s = slot_of(client);
    if (gen_nonce() != 0) {
        if (s)
            s->nonce[0] = '\0'; // a new 401 voids the earlier nonce
        return -1;
    }
    long now = cpe_now_ms();
    if (!s)
        s = slot_for_new_client(now);
    s->client = client;
    strcpy_s(s->nonce, s_nonce, sizeof s->nonce);
    s->issued_ms = now;
    s->issue = ++issues;
    return 0;
}

bool crs_nonce_outstanding(uint32_t client, const char *nonce)
{
    const NonceSlot *s = slot_of(client);
    return s && nonce && strcmp(s->nonce, nonce) == 0 && !expired(*s, cpe_now_ms());
}

void crs_nonce_spend(uint32_t client)
{
    NonceSlot *s = slot_of(client);
    if (s)
        s->nonce[0] = '\0';
}
