// Clients of the connection-request server for its tests and its benchmark:
// the credentials it checks, a connection from a chosen loopback address, the nonce of a challenge, an
// exchange of a client a round trip away, a Digest answer in the spellings HTTP allows, and churn
// (connections that send nothing, or one request each) at a steady pace from one address.
#pragma once

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_conf.h"
#include "auth.h"

namespace crs_test {

// Sets the agent configuration record to the connection-request port and
// credentials, nothing else.
inline void set_credentials(int port, const char *user, const char *pass)
{
    struct agent_conf conf;
    memset(&conf, 0, sizeof conf);
    conf.connect_req_port = (unsigned)port;
    strcpy(conf.ConnectionRequestUsername, user);
    strcpy(conf.ConnectionRequestPassword, pass);
    set_agent_conf(&conf);
}

// A connected TCP socket from src to dst:port (10 s time-outs for the
// connect and each receive), or -1.
inline int connect_from(const char *src, const char *dst, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, src, &a.sin_addr);
    struct timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, dst, &a.sin_addr);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes the connection.
inline std::string read_to_close(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        text.append(buf, (size_t)n);
    return text;
}

// The nonce of a 401 answer ("" when it has none).
inline std::string nonce_of(const std::string &answer)
{
    size_t at = answer.find("nonce=\"");
    if (at == std::string::npos)
        return "";
    at += 7;
    return answer.substr(at, answer.find('"', at) - at);
}

// One exchange of a client a round trip away: it connects from src, and
// its request arrives rtt_ms later; the whole answer.
inline std::string exchange_after(const char *src, const char *dst, int port,
                                  const std::string &request, int rtt_ms)
{
    int fd = connect_from(src, dst, port);
    if (fd < 0)
        return "connect failed";
    usleep((useconds_t)rtt_ms * 1000);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text = read_to_close(fd);
    close(fd);
    return text;
}

// The parts of a Digest answer to a GET; every field as sent (algorithm
// NULL: left out).
struct DigestFields {
    std::string user, pass, realm = "DigAuth", uri, nc = "00000001";
    const char *algorithm = "MD5";
};

// The name=value pairs of the Digest answer d to nonce, as they follow the
// scheme in an Authorization header.
inline std::string digest_pairs(const DigestFields &d, const std::string &nonce)
{
    const char *cnonce = "0a4f113b";
    HASHHEX ha1, resp;
    DigestCalcHA1(d.algorithm, d.user.c_str(), d.realm.c_str(), d.pass.c_str(), nonce.c_str(),
                  cnonce, ha1);
    DigestCalcResponse(ha1, nonce.c_str(), d.nc.c_str(), cnonce, "auth", "GET", d.uri.c_str(),
                       nullptr, resp);
    std::string h = "username=\"" + d.user + "\", realm=\"" + d.realm + "\", nonce=\"" + nonce +
                    "\", uri=\"" + d.uri + "\", ";
    if (d.algorithm)
        h += std::string("algorithm=") + d.algorithm + ", ";
    return h + "qop=auth, nc=" + d.nc + ", cnonce=\"" + cnonce + "\", response=\"" + resp + "\"";
}

// How a spelling writes the Digest parameter names.
enum NameCase { NAMES_AS_THEY_ARE, NAMES_CAPITALISED, NAMES_IN_CAPITALS };

// A spelling of a GET that HTTP allows and curl does not write.
struct RequestForm {
    const char *what;
    const char *line_end;  // of the request line and the header lines; the empty line is CRLF
    const char *auth_name; // "Authorization:" in some case
    const char *scheme;    // "Digest" in some case
    NameCase names;
};

// Spellings that HTTP allows: header lines ended by bare LFs before the
// CRLF empty line, and the scheme, its parameter names and the header name
// in any case.
inline const RequestForm SPELLINGS[] = {
    {"header lines in bare LFs", "\n", "Authorization:", "Digest", NAMES_AS_THEY_ARE},
    {"scheme and header name in small letters, names capitalised", "\r\n", "authorization:",
     "digest", NAMES_CAPITALISED},
    {"scheme, header name and parameter names in capitals", "\r\n", "AUTHORIZATION:", "DIGEST",
     NAMES_IN_CAPITALS},
};

// The GET of path in the spelling f, with the Digest pairs when given.
inline std::string request_in(const RequestForm &f, const std::string &path,
                              const std::string &pairs = "")
{
    std::string req = "GET " + path + " HTTP/1.1" + f.line_end + "Host: cpe" + f.line_end;
    if (!pairs.empty()) {
        std::string spelt = pairs;
        for (size_t at = 0; at < spelt.size();) { // each name runs up to its "="
            size_t eq = spelt.find('=', at);
            if (eq == std::string::npos)
                break;
            for (size_t i = at; i < eq && f.names != NAMES_AS_THEY_ARE; i++)
                if (i == at || f.names == NAMES_IN_CAPITALS)
                    spelt[i] = (char)toupper((unsigned char)spelt[i]);
            size_t next = spelt.find(", ", eq);
            at = next == std::string::npos ? spelt.size() : next + 2;
        }
        req += std::string(f.auth_name) + " " + f.scheme + " " + spelt + f.line_end;
    }
    return req + "\r\n";
}

// Opens connections from source to dst:port at a steady pace, in a thread
// of its own, and sends nothing on them, or request once each when it is
// given; none is read, and each stays open until the server closes it
// (the latest 64 are kept, older ones, long since replaced, are closed).
class Churn {
public:
    Churn(std::string source, std::string dst, int port, int per_second, std::string request = "")
        : source_(std::move(source)), dst_(std::move(dst)), request_(std::move(request)),
          port_(port), period_(std::chrono::microseconds(1000000 / per_second)),
          thread_([this] { run(); })
    {
    }
    ~Churn()
    {
        stop_ = true;
        thread_.join();
    }
    long opened() const { return opened_; }

private:
    int open_one() const
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, source_.c_str(), &a.sin_addr);
        if (bind(fd, (struct sockaddr *)&a, sizeof a) == 0) {
            a.sin_port = htons((uint16_t)port_);
            inet_pton(AF_INET, dst_.c_str(), &a.sin_addr);
            if ((connect(fd, (struct sockaddr *)&a, sizeof a) == 0 || errno == EINPROGRESS) &&
                send_request(fd))
                return fd;
        }
        close(fd);
        return -1;
    }
    // Sends request_ (when there is one) once fd is connected, within 1 s.
    bool send_request(int fd) const
    {
        if (request_.empty())
            return true;
        struct pollfd p = {fd, POLLOUT, 0};
        return poll(&p, 1, 1000) == 1 && (p.revents & POLLOUT) &&
               send(fd, request_.data(), request_.size(), MSG_NOSIGNAL) == (ssize_t)request_.size();
    }
    void run()
    {
        std::vector<int> held(64, -1);
        auto next = std::chrono::steady_clock::now();
        for (size_t i = 0; !stop_; i = (i + 1) % held.size()) {
            if (held[i] >= 0)
                close(held[i]);
            held[i] = open_one();
            opened_ += held[i] >= 0;
            next += period_;
            auto now = std::chrono::steady_clock::now();
            if (next < now - std::chrono::milliseconds(100))
                next = now; // held up: go on at the pace, no burst
            std::this_thread::sleep_until(next);
        }
        for (int fd : held)
            if (fd >= 0)
                close(fd);
    }
    std::string source_, dst_, request_;
    int port_;
    std::chrono::microseconds period_;
    std::atomic<bool> stop_{false};
    std::atomic<long> opened_{0};
    std::thread thread_;
};

} // namespace crs_test
