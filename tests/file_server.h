// A real file server for transfer tests: Debian's lighttpd, started in the
// foreground on loopback ports held for it (held_port.h), in a temporary
// folder of its own, with three areas that each allow GET and PUT (mod_webdav):
//   /open/    no authentication
//   /digest/  Digest, one user (DIGEST_USER, DIGEST_PASSWORD)
//   /basic/   Basic, one user (BASIC_USER, BASIC_PASSWORD)
// on a plain HTTP port and on an HTTPS port whose certificate (IP 127.0.0.1)
// is signed by a test CA made with openssl (ca_file()). A PUT lands in
// docs() + "/AREA/NAME", where the test reads it; a test lays files to GET
// there with put(). The server is stopped, by its process id, and its folder
// removed when the object goes. lighttpd missing fails the start.
// file_bytes makes the files to transfer.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "held_port.h"
#include "md5_test_helpers.h"
#include "test_child.h"
#include "test_wait.h"
#include "tls_test_certs.h"

class FileServer {
public:
    static constexpr const char *REALM = "cpe-files";
    static constexpr const char *DIGEST_USER = "dl-digest";
    static constexpr const char *DIGEST_PASSWORD = "digest-secret";
    static constexpr const char *BASIC_USER = "dl-basic";
    static constexpr const char *BASIC_PASSWORD = "basic-secret";

    FileServer() = default;
    FileServer(const FileServer &) = delete;
    FileServer &operator=(const FileServer &) = delete;
    ~FileServer() { stop(); }

    // Lays out the folder, the certificates and the configuration, starts
    // lighttpd and waits until both ports accept; started again on other
    // ports when it could not bind one. "" when it runs, else what went
    // wrong (with lighttpd's output).
    std::string start()
    {
        char tmpl[] = "/tmp/cpe-files-XXXXXX";
        if (!mkdtemp(tmpl))
            return "mkdtemp failed";
        dir_ = tmpl;
        for (const char *sub : {"/docs/open", "/docs/digest", "/docs/basic", "/upload-tmp", "/pki"})
            std::filesystem::create_directories(dir_ + sub);
        if (!tls_test::make_ca(dir_ + "/pki", "ca") ||
            !tls_test::make_leaf(dir_ + "/pki", "server", "ca", "IP:127.0.0.1"))
            return "openssl could not make the test certificates";
        // htdigest format: user:realm:md5(user:realm:password).
        std::ofstream(dir_ + "/htdigest")
            << DIGEST_USER << ':' << REALM << ':'
            << md5hex(std::string(DIGEST_USER) + ':' + REALM + ':' + DIGEST_PASSWORD) << '\n';
        std::ofstream(dir_ + "/plain") << BASIC_USER << ':' << BASIC_PASSWORD << '\n';
        std::string failed;
        for (int attempt = 0; attempt < 5; attempt++) {
            failed = launch();
            if (failed.find("Address already in use") == std::string::npos)
                break;
        }
        return failed;
    }

    // Stops lighttpd and removes its folder.
    void stop()
    {
        stop_process();
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    // The document root: AREA/NAME below it is served as /AREA/NAME.
    std::string docs() const { return dir_ + "/docs"; }
    // The test CA that signed the HTTPS certificate (PEM).
    std::string ca_file() const { return dir_ + "/pki/ca.pem"; }
    // The URL of AREA/NAME ("digest/fw.bin"), over HTTPS when tls.
    std::string url(const std::string &rel, bool tls = false) const
    {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" +
               std::to_string(tls ? tls_port_ : port_) + "/" + rel;
    }
    // Lays bytes at AREA/NAME to be served.
    void put(const std::string &rel, const std::string &bytes) const
    {
        std::ofstream(docs() + "/" + rel, std::ios::binary) << bytes;
    }
    // The bytes at AREA/NAME (what a PUT left there); "" when missing.
    std::string get(const std::string &rel) const { return text("/docs/" + rel); }
    bool exists(const std::string &rel) const { return std::filesystem::exists(docs() + "/" + rel); }
    // lighttpd's error log, for failure messages.
    std::string log() const { return text("/error.log"); }

private:
    // Holds two fresh ports, writes the configuration for them and starts
    // lighttpd; "" once both ports accept, else what went wrong (a port
    // that another program bound all the same shows as "Address already in
    // use").
    std::string launch()
    {
        port_ = port_hold_.take();
        tls_port_ = tls_port_hold_.take();
        if (port_ == 0 || tls_port_ == 0)
            return "no loopback port left to hold";
        std::ofstream(dir_ + "/lighttpd.conf") << config();
        unlink((dir_ + "/error.log").c_str());
        pid_ = start_child_program({"lighttpd", "-D", "-f", dir_ + "/lighttpd.conf"}, dir_ + "/lighttpd.out");
        if (pid_ <= 0)
            return "fork failed";
        bool ended = false;
        bool up = startup_test::wait_until([&] {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            return ended || (accepts(port_) && accepts(tls_port_));
        }, 10000);
        if (ended)
            pid_ = -1;
        if (ended || !up) {
            stop_process();
            return "lighttpd did not start: " + text("/lighttpd.out") + text("/error.log");
        }
        return "";
    }
    std::string config() const
    {
        std::ostringstream c;
        c << "server.document-root = \"" << docs() << "\"\n"
          << "server.bind = \"127.0.0.1\"\n"
          << "server.port = " << port_ << "\n"
          << "server.errorlog = \"" << dir_ << "/error.log\"\n"
          << "server.upload-dirs = ( \"" << dir_ << "/upload-tmp\" )\n"
          << "server.modules = ( \"mod_auth\", \"mod_authn_file\", \"mod_webdav\", \"mod_openssl\" )\n"
          << "webdav.activate = \"enable\"\n"
          << "auth.backend = \"htdigest\"\n"
          << "auth.backend.htdigest.userfile = \"" << dir_ << "/htdigest\"\n"
          << "$HTTP[\"url\"] =^ \"/basic/\" {\n"
          << "  auth.backend = \"plain\"\n"
          << "  auth.backend.plain.userfile = \"" << dir_ << "/plain\"\n"
          << "}\n"
          << "auth.require = ( \"/digest/\" => ( \"method\" => \"digest\", \"realm\" => \"" << REALM
          << "\", \"require\" => \"valid-user\" ),\n"
          << "                 \"/basic/\" => ( \"method\" => \"basic\", \"realm\" => \"" << REALM
          << "\", \"require\" => \"valid-user\" ) )\n"
          << "$SERVER[\"socket\"] == \"127.0.0.1:" << tls_port_ << "\" {\n"
          << "  ssl.engine = \"enable\"\n"
          << "  ssl.pemfile = \"" << dir_ << "/pki/server.pem\"\n"
          << "  ssl.privkey = \"" << dir_ << "/pki/server.key\"\n"
          << "}\n";
        return c.str();
    }
    static bool accepts(int port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bool ok = connect(fd, (struct sockaddr *)&a, sizeof a) == 0;
        close(fd);
        return ok;
    }
    std::string text(const std::string &rel) const
    {
        std::ifstream in(dir_ + rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void stop_process()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!startup_test::wait_until([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
    }

    std::string dir_;
    int port_ = 0;
    int tls_port_ = 0;
    HeldPort port_hold_, tls_port_hold_; // keep the two ports from other tests
    pid_t pid_ = -1;
};

// Bytes of every value, NUL included, n of them: a file to transfer.
inline std::string file_bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 7 + i / 251);
    return s;
}
