// A small file server of the test's own on 127.0.0.1 for the upload
// client: each connection gets the next scripted answer ("" closes it
// without one) and every request is kept, its head and its body (read by
// Content-Length). For what lighttpd does not do: a challenge twice, two
// challenges at once, a server that closes without answering, one that
// trickles its answer a byte at a time.
#pragma once

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_wait.h"

namespace upload_test {

struct Request {
    std::string head; // request line and headers, up to the blank line
    std::string body;
};

// The value of header name in head (any case), "" when absent.
inline std::string header(const std::string &head, const std::string &name)
{
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        size_t colon = head.find(':', at);
        size_t end = head.find("\r\n", at);
        if (colon == std::string::npos || colon > end)
            continue;
        if (strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
            colon - at == name.size()) {
            size_t v = head.find_first_not_of(' ', colon + 1);
            return head.substr(v, end - v);
        }
    }
    return "";
}

class ScriptedServer {
public:
    // trickle_ms > 0: each answer goes out one byte at a time, this many
    // milliseconds apart (until the client closes or the server stops).
    explicit ScriptedServer(std::vector<std::string> answers, int trickle_ms = 0)
        : answers_(std::move(answers)), trickle_ms_(trickle_ms)
    {
        fd_ = startup_test::listen_loopback(&port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

private:
    // Waits up to ms for fd to be readable; false on time-out or stop.
    bool readable(int fd, int ms)
    {
        for (int waited = 0; waited < ms && !stop_; waited += 50) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    void serve()
    {
        for (const std::string &answer : answers_) {
            if (!readable(fd_, 60000))
                return;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            Request r = read_request(c);
            {
                std::lock_guard<std::mutex> hold(lock_);
                requests_.push_back(r);
            }
            if (trickle_ms_ == 0)
                send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            for (size_t i = 0; trickle_ms_ > 0 && i < answer.size() && !stop_; i++) {
                if (send(c, answer.data() + i, 1, MSG_NOSIGNAL) != 1)
                    break;
                usleep(trickle_ms_ * 1000);
            }
            close(c);
        }
    }
    Request read_request(int c)
    {
        std::string text;
        char buf[16384];
        size_t end = std::string::npos, want = 0;
        while (readable(c, 20000)) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            text.append(buf, (size_t)n);
            if (end == std::string::npos && (end = text.find("\r\n\r\n")) != std::string::npos)
                want = end + 4 + std::stoul("0" + header(text.substr(0, end + 2), "Content-Length"));
            if (end != std::string::npos && text.size() >= want)
                break;
        }
        if (end == std::string::npos)
            return {text, ""};
        return {text.substr(0, end + 2), text.substr(end + 4)};
    }

    std::vector<std::string> answers_;
    int trickle_ms_ = 0;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Request> requests_;
    std::thread thread_;
};

// HTTP answers for the scripts.
inline std::string answer(const std::string &status, const std::string &headers = "")
{
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

inline std::string digest_challenge(const std::string &extra = "")
{
    return answer("401 Unauthorized",
                  "WWW-Authenticate: Digest realm=\"files\", nonce=\"n0nce-42\", "
                  "qop=\"auth,auth-int\", algorithm=MD5" + extra + "\r\n");
}

} // namespace upload_test
