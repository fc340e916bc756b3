// Session handler: the requests that wait for the ACS's answers, and what a
// 401 to one of them does (see handler.h).
//
// A request is kept (its body) until its answer comes, so that a 401 on a
// connection the ACS keeps open is answered there by the same request with
// the Authorization line for the new challenge: an ACS may tie its nonces to
// the connection, and then only an answer on that connection counts. Each
// request is sent again at most once.
#include <string.h>

#include <deque>
#include <string>

#include "auth.h"
#include "handler.h"
#include "logger.h"

#define HD "handler"

namespace {

// A request sent to the ACS and not yet answered.
struct SentRequest {
    std::string body; // its body, to send it again after a 401
    bool had_auth;    // its first sending carried an Authorization line
    bool again;       // it went out again after a 401 on this connection
};

} // namespace

// The waiting requests, oldest first. A pointer, so that no destructor runs
// at exit under a session still going.
static std::deque<SentRequest> *const waiting = new std::deque<SentRequest>;
// 1 once the ACS refused the credentials in this session.
static int auth_refused;

void note_request_sent(const char *text)
{
    const char *body = strstr(text, "\r\n\r\n");
    waiting->push_back({body ? body + 4 : "", acs_auth_type != ACS_AUTH_NONE, false});
}

void request_answered(void)
{
    if (!waiting->empty())
        waiting->pop_front();
}

// The challenge is answered by the next session, after 1 s.
static int retry_soon(void)
{
    retry_connect_now();
    need_auth = 1;
    return HANDLER_END;
}

// The ACS refused an answer to its latest challenge: the password is wrong,
// or the ACS does not take the agent. The session failed.
static int refused(void)
{
    LOGX(HD, LOG_ERROR, "the ACS refused the credentials (HTTP 401 to an answer of its challenge)\n");
    auth_refused = 1;
    post_retry();
    return HANDLER_END;
}

// A 401 to r that ends the session: r answered the latest challenge, or not.
static int session_challenged(const SentRequest &r)
{
    return r.had_auth || r.again ? refused() : retry_soon();
}

int request_challenged(bool closes)
{
    digest_nc_count = 0; // the new nonce counts its requests from 1
    if (waiting->empty())
        return retry_soon();
    SentRequest r = std::move(waiting->front());
    waiting->pop_front();
    if (closes || r.again)
        return session_challenged(r);
    if (send_request_again(r.body) != HANDLER_OK)
        return HANDLER_END;
    r.again = true;
    waiting->push_back(std::move(r));
    return HANDLER_OK;
}

bool closed_after_challenge(void)
{
    int how = comm_recv_result;
    if (waiting->empty() || !waiting->front().again || (how != 0 && how != -1))
        return false;
    SentRequest r = std::move(waiting->front());
    waiting->pop_front();
    r.again = false; // not the answer to the repeat: the ACS dropped it unread
    session_challenged(r);
    return true;
}

void end_auth_state(void)
{
    waiting->clear();
    if (need_auth != 1 && !auth_refused)
        acs_auth_type = ACS_AUTH_NONE;
    need_auth = 0;
    auth_refused = 0;
}
