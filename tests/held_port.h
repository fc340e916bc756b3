// A loopback TCP port that a test keeps to itself for a program that binds
// it later (the agent's connection-request port, the file server's ports).
// A port merely free a moment ago lies in the range that the system also
// gives to outgoing connections and to every other test's port 0, so
// another program could take it before the peer binds it. A held port lies below that range,
// and a lock on a file per port (flock, let go however the process ends)
// keeps every other test off it until the holder lets it go.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

class HeldPort {
public:
    HeldPort() = default;
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    ~HeldPort() { release(); }

    // Lets the port held so far go and holds another one that no program
    // has bound; its number, 0 when every port of the range is taken.
    int take()
    {
        release();
        mkdir(LOCK_DIR, 0777);
        unsigned start = (unsigned)getpid() * 7919u + (unsigned)time(nullptr);
        for (int i = 0; i < COUNT; i++) {
            int port = FIRST + (int)((start + (unsigned)i) % COUNT);
            if (hold(port))
                return port;
        }
        return 0;
    }
    int number() const { return port_; }
    void release()
    {
        if (lock_fd_ >= 0)
            close(lock_fd_);
        lock_fd_ = -1;
        port_ = 0;
    }

private:
    // Below the system's range for chosen ports (32768 up, see
    // /proc/sys/net/ipv4/ip_local_port_range).
    static constexpr int FIRST = 20000;
    static constexpr int COUNT = 12000;
    static constexpr const char *LOCK_DIR = "/tmp/cpe-test-ports";

    bool hold(int port)
    {
        std::string file = std::string(LOCK_DIR) + "/" + std::to_string(port);
        int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !bindable(port)) {
            close(fd);
            return false;
        }
        lock_fd_ = fd;
        port_ = port;
        return true;
    }
    // No socket of any program holds the port on any address now.
    static bool bindable(int port)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons((uint16_t)port);
        bool ok = bind(fd, (struct sockaddr *)&a, sizeof a) == 0;
        close(fd);
        return ok;
    }

    int lock_fd_ = -1;
    int port_ = 0;
};
