// ACS URL resolution and socket binding: splits a server URL into scheme,
// host, port and path, resolves the host to an IPv4 address (the C
// library's resolver, then a ping run from the management WAN address), and
// binds sockets to the management address so that traffic to the ACS and
// the file servers leaves through the management channel.
//
// Errors: 0 for success and -1 for failure.
#pragma once

#include <stddef.h>

#include "cpe_api.h"

#define ACS_IP_BUFFER_SIZE 300
#define PING_LOG_PATH "/var/ping.log"
#define PING_PROGRAM "/bin/ping" // device path: under $CPE_ROOT off the device

CPE_C_BEGIN

// Edition 904 only: the host text of the URL most recently split (at most
// 256 characters). Written by dev_get_acs_ip_path, whose callers never run
// at the same time.
CPE_API extern char acs_ip_buffer[ACS_IP_BUFFER_SIZE];

// Splits url (at most 256 characters) and resolves its host.
//   url             the URL text
//   host            host output as written (filled when copy_host is 1;
//                   may be NULL otherwise)
//   addr            dotted IPv4 address of the host (required)
//   port            port text as written, or "80" (http) / "443" (https or
//                   no scheme) with *no_port_flag 1
//   path            from the first "/" after the host ("/" when none), one
//                   final carriage return dropped
//   conn_mode_flag  out: 0 "http://", 1 "https://", -1 no scheme (the
//                   scheme counts only at the start of the URL)
//   copy_host       1 fill host, 0 leave it
//   no_port_flag    out: 1 when the default port was taken, else 0
//   *_size          the size of each output buffer, NUL included
// 0 with every output filled. -1: no addr output; an empty URL ("/var/
// hgstatus" gets "informstatus" 4 and "handlestatus" 0, in-memory status
// 4); an empty host or one that does not resolve ("informstatus" 7,
// "handlestatus" 0, status from the WAN check); an output that does not fit
// (nothing recorded). Outputs may hold parts of the split after -1.
// Not reentrant: callers (session set-up, the transfer clients) never run
// at the same time.
CPE_API int dev_get_acs_ip_path(const char *url, char *host, char *addr, char *port, char *path,
                                int *conn_mode_flag, int copy_host, int *no_port_flag,
                                size_t host_size, size_t addr_size, size_t port_size,
                                size_t path_size);

// Binds the session's socket sock to the management address (ip of
// tr069_ipaddr1, any local port). A missing address ("0.0.0.0", under 6
// characters, or an interface name under 2) calls noCpeIPEventHandle,
// pauses 3 s (scaled) and answers -1 without binding. A successful bind
// stores the address into old_tr069_ip (tr069_channel_update.h). Pauses
// 100 ms (scaled) after every bind attempt. 0, or -1 (logged).
CPE_API int bind_session_socket(int sock);

// Binds a file-transfer socket to the management address (ip of
// tr069_ipaddr1, any local port), without the address check, the pauses or
// old_tr069_ip. 0, or -1 when the address is no IPv4 address or the bind
// is refused.
CPE_API int bind_transfer_socket(int sock);

CPE_C_END
