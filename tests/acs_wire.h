// The ACS's side of the wire and the session state of a transport run in
// this process, without the test framework: the benchmarks use them too.
#pragma once

#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "agent_conf.h"
#include "comm.h"
#include "event.h"
#include "global_res.h"
#include "tr069_channel_update.h"

// Reads exactly n bytes (less when the connection ends first).
inline std::string read_exactly(int fd, size_t n)
{
    std::string out;
    char buf[65536];
    while (out.size() < n) {
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0)
            break;
        out.append(buf, (size_t)r);
    }
    return out;
}

// One HTTP request of the agent (header and Content-Length body); "" when the
// connection ended first.
inline std::string read_request(int fd)
{
    std::string text;
    char c;
    while (text.find("\r\n\r\n") == std::string::npos) {
        if (recv(fd, &c, 1, 0) != 1)
            return "";
        text += c;
    }
    size_t at = 0, len = 0;
    for (; (at = text.find('\n', at)) != std::string::npos; at++)
        if (strncasecmp(text.c_str() + at + 1, "Content-Length:", 15) == 0)
            len = strtoul(text.c_str() + at + 16, nullptr, 10);
    return text + read_exactly(fd, len);
}

// The session state of one session once the buffers exist: the transport
// free, the ACS URL url and the management address 127.0.0.1 on "lo".
inline void set_loopback_session(const std::string &url)
{
    sem_init(&SEM_CONNECTED, 0, 1);
    sem_init(&SEM_INFORM, 0, 0);
    reset_session_semaphores();
    struct agent_conf conf;
    memset(&conf, 0, sizeof conf);
    strncpy(conf.URL, url.c_str(), sizeof conf.URL - 1);
    set_agent_conf(&conf);
    Tr069IpInfo info;
    memset(&info, 0, sizeof info);
    strcpy(info.ip, "127.0.0.1");
    strcpy(info.interfaceName, "lo");
    set_tr069_ipaddr1(&info);
}
