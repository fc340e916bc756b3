// Session handler: the requests that wait for the ACS's answers, and what a
// 401 to one of them does (see handler.h).
//
// A 401 on a connection the ACS keeps open is answered there by the same
// request with the Authorization line for the new challenge: an ACS may tie
// its nonces to the connection, and then only an answer on that connection
// counts. For that repeat the request's send buffer is kept (no copy of its
// text): only the oldest waiting request's, the one the next answer meets.
//
// On a kept connection a request goes out again once whatever it answered.
// Whether a 401 is a refusal depends on what the request answered: a
// challenge received on this connection, or carried over by the retry
// after 1 s, is new; one kept across the wait after a failed session may
// have expired meanwhile, so a 401 to its answer is a first challenge, as
// is a 401 with stale=true (the answer was right, its nonce old), unless
// the request answered the challenge of such a stale 401. A refusal fails
// the session unless the repeat is taken: whether the ACS then closes the
// connection (said or not) or answers with another 401. The retry after
// 1 s is taken at most once in a row: a session that came by it and meets
// a challenge again failed, so that a failed run costs at most two
// sessions whatever the ACS does with its connections.
#include <string.h>

#include <deque>

#include "auth.h"
#include "handler.h"
#include "logger.h"

#define HD "handler"

namespace {

// What a request's Authorization line answered.
enum Answered {
    ANSWERED_NONE,      // no Authorization line
    ANSWERED_KEPT,      // a challenge kept across a failed session's wait
    ANSWERED_NEW,       // a new challenge
    ANSWERED_NEW_STALE, // a new challenge that came with stale=true
};

// A request sent to the ACS and not yet answered.
struct SentRequest {
    struct qbuf *buf; // its text, kept for a repeat (comm_keep_request); NULL: not kept
    Answered answered;
    bool again; // it went out again after a 401 on this connection
};

} // namespace

// The waiting requests, oldest first. A pointer, so that no destructor runs
// at exit under a session still going.
static std::deque<SentRequest> *const waiting = new std::deque<SentRequest>;
// What the stored challenge is to the requests that answer it now:
// ANSWERED_KEPT, ANSWERED_NEW or ANSWERED_NEW_STALE.
static Answered stored_challenge = ANSWERED_KEPT;
// 1 once this session failed on a challenge.
static int auth_failed;
// This session came by the retry after 1 s.
static bool came_by_retry_soon;

// A 401 met an answer to a new challenge: unless the repeat is taken, the
// ACS refused the credentials, or called a stale challenge's nonce stale
// again.
enum Refusal { REFUSAL_NONE, REFUSAL_CREDENTIALS, REFUSAL_STALE_AGAIN };
static Refusal refusal;

// buf, kept for a repeat, or NULL when another is kept.
static struct qbuf *keep_buffer(struct qbuf *buf)
{
    return comm_keep_request(buf) ? buf : nullptr;
}

static void release_buffer(SentRequest &r)
{
    if (r.buf)
        comm_release_request(r.buf);
    r.buf = nullptr;
}

static Answered answered_now(void)
{
    return acs_auth_type == ACS_AUTH_NONE ? ANSWERED_NONE : stored_challenge;
}

void note_request_sent(struct qbuf *buf)
{
    waiting->push_back({keep_buffer(buf), answered_now(), false});
}

static void forget_oldest(void)
{
    release_buffer(waiting->front());
    waiting->pop_front();
}

void request_answered(void)
{
    if (waiting->empty())
        return;
    refusal = REFUSAL_NONE; // the repeat after a refusal was taken
    // An answer to the challenge of a stale 401 passed: that challenge is
    // as good as any new one.
    if (waiting->front().answered == ANSWERED_NEW_STALE && stored_challenge == ANSWERED_NEW_STALE)
        stored_challenge = ANSWERED_NEW;
    forget_oldest();
}

// The session failed on the ACS's challenge (logged once): the next one
// follows the waits of failed sessions, with the challenge kept.
static int challenge_failed(const char *why)
{
    LOGX(HD, LOG_ERROR, "%s", why);
    auth_failed = 1;
    post_retry();
    return HANDLER_END;
}

// The session ends on a challenge that was no refusal: the next one answers
// it after 1 s, unless this one came that way.
static int retry_soon(void)
{
    if (came_by_retry_soon)
        return challenge_failed("the ACS challenged the session after the retry in 1 s again\n");
    retry_connect_now();
    need_auth = 1;
    return HANDLER_END;
}

// The session ends on a challenge: failed after a refusal (the password is
// wrong, or the ACS does not take the agent), else the retry after 1 s.
static int end_on_challenge(void)
{
    switch (refusal) {
    case REFUSAL_CREDENTIALS:
        return challenge_failed("the ACS refused the credentials (HTTP 401 to an answer of its challenge)\n");
    case REFUSAL_STALE_AGAIN:
        return challenge_failed("the ACS called the nonce of its new challenge stale again\n");
    default:
        return retry_soon();
    }
}

// Sends r again on this connection, answering the challenge now stored;
// without its text kept, the session ends on the challenge.
static int send_again(SentRequest &r)
{
    if (!r.buf)
        return end_on_challenge();
    const char *text = qbuf_text(r.buf), *body = strstr(text, "\r\n\r\n");
    body = body ? body + 4 : text + strlen(text);
    struct qbuf *again = build_request_again_buf(body, strlen(body));
    release_buffer(r); // only now: again may not be built over it
    if (!again)
        return HANDLER_END;
    waiting->push_back({keep_buffer(again), answered_now(), true});
    queue_request(again);
    return HANDLER_OK;
}

int request_challenged(bool closes)
{
    digest_nc_count = 0; // the new nonce counts its requests from 1
    bool stale = acs_auth_type == ACS_AUTH_DIGEST && acs_digest_info.stale;
    stored_challenge = stale ? ANSWERED_NEW_STALE : ANSWERED_NEW;
    if (refusal != REFUSAL_NONE || waiting->empty()) // a 401 to the repeat after a refusal
        return end_on_challenge();
    SentRequest r = waiting->front();
    waiting->pop_front();
    bool refuses = r.answered == ANSWERED_NEW_STALE || (r.answered == ANSWERED_NEW && !stale);
    if (refuses)
        refusal = stale ? REFUSAL_STALE_AGAIN : REFUSAL_CREDENTIALS;
    // On a kept connection a request goes out again once whatever it
    // answered, and after that while the 401s are new challenges.
    if (!closes && (!r.again || !refuses))
        return send_again(r);
    release_buffer(r);
    return end_on_challenge();
}

bool closed_after_challenge(void)
{
    int how = comm_recv_result;
    bool repeat_dropped = !waiting->empty() && waiting->front().again && (how == 0 || how == -1);
    if (refusal == REFUSAL_NONE && !repeat_dropped)
        return false;
    // The repeat was not answered: after a refusal the session failed;
    // else the 401 before it, a first challenge, closed the connection
    // after all.
    end_on_challenge();
    return true;
}

void end_auth_state(void)
{
    while (!waiting->empty())
        forget_oldest();
    came_by_retry_soon = need_auth == 1;
    refusal = REFUSAL_NONE;
    if (need_auth != 1) {
        // A challenge kept from here on waits out a failed session's wait.
        stored_challenge = ANSWERED_KEPT;
        if (!auth_failed)
            acs_auth_type = ACS_AUTH_NONE;
    }
    need_auth = 0;
    auth_failed = 0;
}
