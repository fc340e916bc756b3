// ACS URL resolution and socket binding.
//
// Errors: 0 for success, -1 for failure; the status of a URL that cannot be
// used is also published in "/var/hgstatus" and the in-memory inform status.
#include "comm_url.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>

#include "boot_version_control.h"
#include "host_env.h"
#include "kv_gateway.h"
#include "logger.h"
#include "remote_manage_status.h"
#include "tr069_channel_update.h"
#include "utils.h"

#define EDITION_CD_HALVORNET 904
#define WAN_IP_BUF_SIZE 64
#define PING_LINE_MAX 127

char acs_ip_buffer[ACS_IP_BUFFER_SIZE];

// The parts of one URL, before resolution.
struct url_parts {
    std::string host;
    std::string port;
    std::string path;
    int scheme;  // 0 http, 1 https, -1 none
    int no_port; // 1 when the default port was taken
};

static bool has_prefix_nocase(const std::string &s, const char *prefix)
{
    return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

// Splits url: the scheme only at its start, the authority up to the first
// "/", host and port at the authority's first ":", the path from the "/".
static void split_url(const std::string &url, url_parts *out)
{
    std::string rest = url;
    out->scheme = -1;
    if (has_prefix_nocase(url, "http://")) {
        out->scheme = 0;
        rest = url.substr(7);
    } else if (has_prefix_nocase(url, "https://")) {
        out->scheme = 1;
        rest = url.substr(8);
    }
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    size_t colon = authority.find(':');
    out->no_port = colon == std::string::npos;
    out->host = authority.substr(0, colon);
    if (out->no_port)
        out->port = out->scheme == 0 ? "80" : "443";
    else
        out->port = authority.substr(colon + 1);
    out->path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (!out->path.empty() && out->path.back() == '\r')
        out->path.pop_back();
}

// Copies text into out when it fits size; false (out untouched) otherwise.
static bool put_text(char *out, size_t size, const std::string &text)
{
    if (!out || text.size() + 1 > size)
        return false;
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

static bool is_ipv4_text(const char *text)
{
    struct in_addr a;
    return inet_pton(AF_INET, text, &a) == 1;
}

// Only a plain host name may reach the ping command line.
static bool is_plain_host_name(const std::string &host)
{
    if (host.empty() || host[0] == '-')
        return false;
    for (unsigned char c : host) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.'))
            return false;
    }
    return true;
}

// The C library's resolver: the first IPv4 address of host, or "".
static std::string resolve_host(const std::string &host)
{
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return "";
    char text[INET_ADDRSTRLEN] = "";
    const struct sockaddr_in *sin = (const struct sockaddr_in *)res->ai_addr;
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    freeaddrinfo(res);
    return text;
}

// First line of the device file path, at most max characters, cut at the
// first line end; "" when it cannot be read.
static std::string read_first_line(const char *path, size_t max)
{
    FILE *f = fopen(dev_path(path).c_str(), "r");
    if (!f) {
        LOGX("comm", LOG_ERROR, "call fpopen is fail\n");
        return "";
    }
    char line[PING_LINE_MAX + 2] = "";
    if (!fgets(line, (int)(max + 1 < sizeof line ? max + 1 : sizeof line), f))
        line[0] = '\0';
    fclose(f);
    line[strcspn(line, "\r\n")] = '\0';
    return line;
}

// The second field of line split at every "(", "|" and ")": for ping's
// first output line, the address it resolved.
static std::string second_field(const std::string &line)
{
    size_t a = line.find_first_of("(|)");
    if (a == std::string::npos)
        return "";
    size_t b = line.find_first_of("(|)", a + 1);
    return line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// Replaces the device file path with text.
static void write_file(const char *path, const std::string &text)
{
    FILE *f = fopen(dev_path(path).c_str(), "w");
    if (!f)
        return;
    fputs(text.c_str(), f);
    fclose(f);
}

// Runs one ping to host from the management WAN address (no shell: the
// host and the address are passed as arguments after their checks) and
// leaves the address it resolved in "/var/ping.log". The address, or "".
static std::string ping_resolve(const std::string &host)
{
    struct stat st;
    if (stat(dev_path(PING_LOG_PATH).c_str(), &st) != 0)
        write_file(PING_LOG_PATH, "");
    char wan_ip[WAN_IP_BUF_SIZE];
    memset(wan_ip, 0, sizeof wan_ip);
    int r = Tr069WanIpGet(wan_ip);
    wan_ip[sizeof wan_ip - 1] = '\0';
    LOGX("comm", LOG_DEBUG, "Tr069WanIpGet result %d\n", r);
    if (!is_plain_host_name(host) || !is_ipv4_text(wan_ip))
        return "";
    const char *argv[] = {"ping", "-c", "1", "-I", wan_ip, host.c_str(), nullptr};
    if (run_program(PING_PROGRAM, argv, PING_LOG_PATH) < 0) {
        LOGX("comm", LOG_ERROR, "call popen is fail\n");
        return "";
    }
    write_file(PING_LOG_PATH, second_field(read_first_line(PING_LOG_PATH, PING_LINE_MAX)) + "\n");
    std::string addr = read_first_line(PING_LOG_PATH, PING_LINE_MAX);
    return is_ipv4_text(addr.c_str()) ? addr : "";
}

// The resolver, then the ping fall-back; "" with the failure recorded.
static std::string resolve_or_record(const std::string &host)
{
    std::string addr = host.empty() ? "" : resolve_host(host);
    if (addr.empty() && !host.empty())
        addr = ping_resolve(host);
    if (addr.empty()) {
        publish_inform_status("7");
        AcsURLDnsParseFailedEventHandle();
        LOGX("comm", LOG_DEBUG, "gethostname unsuccessfully.\n");
    }
    return addr;
}

int dev_get_acs_ip_path(const char *url, char *host, char *addr, char *port, char *path,
                        int *conn_mode_flag, int copy_host, int *no_port_flag, size_t host_size,
                        size_t addr_size, size_t port_size, size_t path_size)
{
    if (no_port_flag)
        *no_port_flag = 0;
    if (!addr)
        return -1;
    if (!url || !url[0]) {
        publish_inform_status("4");
        noAcsURLEventHandle();
        LOGX("comm", LOG_FATAL, "The ACS URL is empty\n");
        return -1;
    }
    url_parts parts;
    split_url(url, &parts);
    if (conn_mode_flag)
        *conn_mode_flag = parts.scheme;
    if (no_port_flag)
        *no_port_flag = parts.no_port;
    bool fits = copy_host != 1 || put_text(host, host_size, parts.host);
    if (U_ISP_NAME == EDITION_CD_HALVORNET) {
        memset(acs_ip_buffer, 0, sizeof acs_ip_buffer);
        strcpy_s(acs_ip_buffer, parts.host.c_str(), 257);
    }
    std::string resolved = resolve_or_record(parts.host);
    if (resolved.empty())
        return -1;
    fits = put_text(addr, addr_size, resolved) && fits;
    fits = put_text(port, port_size, parts.port) && fits;
    fits = put_text(path, path_size, parts.path) && fits;
    return fits ? 0 : -1;
}

// Binds sock to ip, any local port. 0 or -1.
static int bind_ipv4(int sock, const char *ip)
{
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = 0;
    if (inet_pton(AF_INET, ip, &local.sin_addr) != 1)
        return -1;
    return bind(sock, (struct sockaddr *)&local, sizeof local) == 0 ? 0 : -1;
}

int bind_session_socket(int sock)
{
    Tr069IpInfo info;
    memset(&info, 0, sizeof info);
    get_tr069_ipaddr1(&info);
    if (strcmp(info.ip, "0.0.0.0") == 0 || strlen(info.ip) < 6 || strlen(info.interfaceName) < 2) {
        noCpeIPEventHandle();
        LOGX("comm", LOG_DEBUG, "000000000000 No Tr069 IP, sleep and retry comm !!!!!!.\n");
        cpe_sleep_ms(3000);
        return -1;
    }
    int r = bind_ipv4(sock, info.ip);
    if (r == 0)
        set_old_tr069_ip(info.ip);
    cpe_sleep_ms(100);
    if (r != 0) {
        LOGX("3", LOG_ERROR, "000000000000  Bind TR069 interface sockfd failed.\n");
        return -1;
    }
    return 0;
}

int bind_transfer_socket(int sock)
{
    char ip[TR069_IP_TEXT_SIZE] = "";
    if (get_tr069_ip(ip, sizeof ip) != 0)
        return -1;
    return bind_ipv4(sock, ip);
}
