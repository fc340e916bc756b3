// Management status: how the last attempt to reach the ACS ended
// (inform status) and how the last connection request went (connection-
// request status), the handlers that set them, the WAN check that explains a
// missing address, and the ACS address for the local management interface.
//
// The codes live in memory only; the session code publishes its outcome in
// "/var/hgstatus" (keys "informstatus" and "handlestatus" through
// publish_inform_status, "connectionrequeststatus" with setcfgx). Both codes
// start at 0 and are read and written atomically without a lock: a reader
// may see the previous value.
#pragma once

#include "cpe_api.h"

// Inform status codes.
#define INFORM_STATUS_NO_ACS_URL 4
#define INFORM_STATUS_DNS_FAILED 7
#define INFORM_STATUS_COMM_FAILED 8
#define INFORM_STATUS_INFORM_FAILED 9
#define INFORM_STATUS_INFORM_OK 10
// Connection-request status codes.
#define CONNREQ_STATUS_FAILED 1
#define CONNREQ_STATUS_OK 2
// Results of wanConnConfigCheck.
#define WAN_CHECK_NO_TR069_WAN 1
#define WAN_CHECK_NO_IP 2
#define WAN_CHECK_NO_DNS 3
#define WAN_CHECK_OK 11
#define ACS_IP_TEXT_SIZE 33
#define HGSTATUS_FILE "/var/hgstatus" // the gateway's status file

CPE_C_BEGIN

// Status handlers: no arguments, no result; each logs one line (module
// "comm", level 4). Callable from any thread, no lock held or taken (the
// WAN handlers call the WAN middleware).
CPE_API void noAcsURLEventHandle(void);             // inform status 4
CPE_API void AcsURLDnsParseFailedEventHandle(void); // wanConnConfigCheck, 11 -> 7
CPE_API void noCpeIPEventHandle(void);              // wanConnConfigCheck, 11 -> 0
CPE_API void commFailedEventHandle(void);           // inform status 8
CPE_API void informFailedEventHandle(void);         // inform status 9
CPE_API void informSucceedEventHandle(void);        // inform status 10
CPE_API void ReverseConnFailedEventHandle(void);    // connection-request status 1
CPE_API void ReverseConnSucceedEventHandle(void);   // connection-request status 2

// The current codes (0 before any handler ran).
CPE_API int get_inform_status(void);
CPE_API int get_connreq_status(void);

// Copies the ACS's resolved address text that the transport keeps into buf
// (at least ACS_IP_TEXT_SIZE bytes: at most 32 characters and the NUL); ""
// when the ACS was never resolved. A NULL buf logs "input para error\n"
// (module "comm", level 0) and copies nothing.
CPE_API void getFarAcsIp(char *buf);

// Asks the WAN middleware for the WAN services of this agent (module 4) and
// checks the first one that carries TR-069: 1 when the list cannot be had,
// its count is above 8 or no service carries TR-069; 2 when that service has
// no IPv4 address; 3 when it has neither DNS server; 11 otherwise. Logged
// (module "comm"). No lock.
CPE_API int wanConnConfigCheck(void);

// Writes "informstatus" = status and "handlestatus" = "0" to
// "/var/hgstatus", then posts SEM_INFORM_STATUS, which a forced Inform waits
// for. 0, or -1 when a write failed (the post is made all the same).
CPE_API int publish_inform_status(const char *status);

// The forced Inform's time-out: unless a status was published since the
// caller last drained SEM_INFORM_STATUS (that post is then taken), writes
// "informstatus" = status. Atomic with publish_inform_status, so a session's
// outcome is never overwritten. 1 when a published status was found, 0 when
// status was written, -1 when the write failed.
CPE_API int publish_inform_timeout(const char *status);

CPE_C_END
