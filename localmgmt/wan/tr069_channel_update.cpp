// The management channel's address record and values, and the readers of
// the channel files. Log records use the module "tr069_devfun".
#include "tr069_channel_update.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "device_classify.h"
#include "event.h"
#include "host_env.h"
#include "logger.h"
#include "utils.h"

namespace {

const size_t CHANNEL_READ_MAX = 120; // bytes of a channel file that are scanned
const int CHANNEL_FIELDS_MAX = 6;    // fields of the longer line, the PPPoE file's

// Guards tr069_ipaddr1 for the agent's own readers and writers (leaf lock).
pthread_mutex_t tr069_ipaddr1_lock = PTHREAD_MUTEX_INITIALIZER;
// Guards old_tr069_ip (leaf lock).
pthread_mutex_t old_tr069_ip_lock = PTHREAD_MUTEX_INITIALIZER;

// Reads up to CHANNEL_READ_MAX bytes of the device path path into text
// (terminated) under a whole-file read lock. 0, -1 open, lock or read
// failure, -2 empty.
int read_locked(const char *path, char (&text)[CHANNEL_READ_MAX + 1])
{
    int fd = open(dev_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LOGX("tr069_devfun", LOG_ERROR, "Can't open %s\n", path);
        return -1;
    }
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file
    int rc;
    while ((rc = fcntl(fd, F_SETLKW, &lock)) != 0 && errno == EINTR) {
    }
    ssize_t n = -1;
    if (rc == 0) {
        while ((n = pread(fd, text, CHANNEL_READ_MAX, 0)) < 0 && errno == EINTR) {
        }
    }
    close(fd); // also releases the lock
    if (n < 0) {
        LOGX("tr069_devfun", LOG_ERROR, "Can't lock or read %s\n", path);
        return -1;
    }
    text[n] = '\0';
    return n == 0 ? -2 : 0;
}

// Parses a decimal int word; 0, or -1.
int parse_int(const char *word, int *out)
{
    if (is_number_string(1, word) != 0 || strlen(word) > 9)
        return -1;
    return sscanf(word, "%d", out) == 1 ? 0 : -1;
}

// One field of a channel-file line: a decimal number into *number, or a
// word into text (size bytes, cut to fit).
struct Field {
    int *number;
    char *text;
    size_t size;
};

// Takes the blank-separated words of text into fields in order: a number
// field takes a word only when the whole word is a decimal number (an
// optional '-' and digits, 9 characters at most), a text field takes the
// word cut to its size (the rest of a long word is dropped, not carried
// into the next field). A missing word or a word that is not a number where
// one is due ends the scan, and the fields after it keep what they held.
// The number of fields filled.
int scan_fields(const char *text, const Field *fields, int count)
{
    char words[CHANNEL_FIELDS_MAX][CHANNEL_READ_MAX + 1];
    char *slots[CHANNEL_FIELDS_MAX];
    for (int i = 0; i < CHANNEL_FIELDS_MAX; i++)
        slots[i] = words[i];
    int found = split_n(slots, count, sizeof words[0], text, " \t\r\n\v\f");
    int filled = 0;
    for (; filled < found; filled++) {
        const Field &f = fields[filled];
        if (f.number) {
            if (parse_int(words[filled], f.number) != 0)
                break;
        } else {
            strcpy_s(f.text, words[filled], f.size);
        }
    }
    return filled;
}

// Reads path and scans its fields; the readers' results.
template <int N> int read_channel_fields(const char *path, const Field (&fields)[N])
{
    static_assert(N <= CHANNEL_FIELDS_MAX, "room for every field");
    char text[CHANNEL_READ_MAX + 1];
    int rc = read_locked(path, text);
    if (rc != 0)
        return rc;
    if (scan_fields(text, fields, N) == 0) {
        LOGX("tr069_devfun", LOG_ERROR, "Nothing usable in %s\n", path);
        return -1;
    }
    return 0;
}

// true when text is the decimal number value.
bool is_decimal(const char *text, int value)
{
    int v = 0;
    return parse_int(text, &v) == 0 && v == value;
}

// The value of entry i of a notice (entry 0 names it); "" past its count.
const char *entry_value(const Tr069Msg *msg, int i)
{
    return i < msg->num && i < TR069_MSG_MAX_PARAMS ? msg->param[i].paramValue : "";
}

// true when the notice carries entries; logs the refusal otherwise.
bool has_entries(const Tr069Msg *msg)
{
    if (msg->num > 0)
        return true;
    LOGX("tr069_devfun", LOG_FATAL, "  num  <=0   \n");
    return false;
}

// Writes the PPPoE channel of an address notice into tr069_ipaddr1 (the
// gateway field, which start-up and the WAN watcher fill, is kept).
void set_pppoe_channel(const char *ifname, const char *ip, const char *netmask,
                       const char *route, const char *dns1, const char *dns2)
{
    pthread_mutex_lock(&tr069_ipaddr1_lock);
    strcpy_s(tr069_ipaddr1.interfaceName, ifname, sizeof tr069_ipaddr1.interfaceName);
    strcpy_s(tr069_ipaddr1.ip, ip, sizeof tr069_ipaddr1.ip);
    strcpy_s(tr069_ipaddr1.netmask, netmask, sizeof tr069_ipaddr1.netmask);
    strcpy_s(tr069_ipaddr1.route, route, sizeof tr069_ipaddr1.route);
    strcpy_s(tr069_ipaddr1.dns1, dns1, sizeof tr069_ipaddr1.dns1);
    strcpy_s(tr069_ipaddr1.dns2, dns2, sizeof tr069_ipaddr1.dns2);
    tr069_ipaddr1.mode = TR069_IP_MODE_PPPOE;
    pthread_mutex_unlock(&tr069_ipaddr1_lock);
}

// Clears out (size bytes) and copies text into it, cut to fit.
void replace_text(char *out, size_t size, const char *text)
{
    memset(out, 0, size);
    strcpy_s(out, text, size);
}

} // namespace

CPE_C_BEGIN

CPE_API Tr069IpInfo tr069_ipaddr1;
CPE_API int tr069ChannelServiceType = 5;
CPE_API int tr069ChannelIPMode = 0;
CPE_API char tr069ChannelInterfaceName[TR069_CHANNEL_IFNAME_SIZE] = "";
CPE_API char old_tr069_ip[TR069_IP_TEXT_SIZE] = "0.0.0.0";
CPE_API char old_route[TR069_IP_TEXT_SIZE] = " ";
CPE_API char old_interfacename[TR069_IFNAME_SIZE] = " ";

CPE_API int get_tr069_ipaddr1(Tr069IpInfo *out)
{
    if (!out)
        return -1;
    pthread_mutex_lock(&tr069_ipaddr1_lock);
    *out = tr069_ipaddr1;
    pthread_mutex_unlock(&tr069_ipaddr1_lock);
    return 0;
}

CPE_API int set_tr069_ipaddr1(const Tr069IpInfo *in)
{
    if (!in)
        return -1;
    pthread_mutex_lock(&tr069_ipaddr1_lock);
    tr069_ipaddr1 = *in;
    pthread_mutex_unlock(&tr069_ipaddr1_lock);
    return 0;
}

CPE_API int set_tr069_ipaddr1_address(const Tr069IpInfo *in)
{
    if (!in)
        return -1;
    pthread_mutex_lock(&tr069_ipaddr1_lock);
    memcpy(tr069_ipaddr1.ip, in->ip, sizeof in->ip);
    memcpy(tr069_ipaddr1.netmask, in->netmask, sizeof in->netmask);
    memcpy(tr069_ipaddr1.gateway, in->gateway, sizeof in->gateway);
    memcpy(tr069_ipaddr1.interfaceName, in->interfaceName, sizeof in->interfaceName);
    pthread_mutex_unlock(&tr069_ipaddr1_lock);
    return 0;
}

CPE_API int get_tr069_ip(char *out, int size)
{
    if (!out || size <= 0)
        return -1;
    pthread_mutex_lock(&tr069_ipaddr1_lock);
    strcpy_s(out, tr069_ipaddr1.ip, (size_t)size);
    pthread_mutex_unlock(&tr069_ipaddr1_lock);
    return 0;
}

CPE_API void set_old_tr069_ip(const char *ip)
{
    pthread_mutex_lock(&old_tr069_ip_lock);
    memset(old_tr069_ip, 0, sizeof old_tr069_ip);
    strcpy_s(old_tr069_ip, ip, sizeof old_tr069_ip);
    pthread_mutex_unlock(&old_tr069_ip_lock);
}

CPE_API int get_old_tr069_ip(char *out, int size)
{
    if (!out || size <= 0)
        return -1;
    pthread_mutex_lock(&old_tr069_ip_lock);
    strcpy_s(out, old_tr069_ip, (size_t)size);
    pthread_mutex_unlock(&old_tr069_ip_lock);
    return 0;
}

CPE_API int read_tr069_channel_file(int *serviceType, int *ipMode, char *ifname)
{
    if (!serviceType || !ipMode || !ifname)
        return -3;
    const Field fields[] = {{serviceType, nullptr, 0}, {ipMode, nullptr, 0},
                            {nullptr, ifname, TR069_IFNAME_SIZE}};
    return read_channel_fields(TR069_CHANNEL_FILE, fields);
}

CPE_API int read_tr069_pppoe_param_file(char *ifname, char *ip, char *netmask, char *gateway,
                                        char *dns1, char *dns2)
{
    if (!ifname || !ip || !netmask || !gateway || !dns1 || !dns2)
        return -3;
    const Field fields[] = {{nullptr, ifname, TR069_IFNAME_SIZE},
                            {nullptr, ip, TR069_IP_TEXT_SIZE},
                            {nullptr, netmask, TR069_IP_TEXT_SIZE},
                            {nullptr, gateway, TR069_IP_TEXT_SIZE},
                            {nullptr, dns1, TR069_IP_TEXT_SIZE},
                            {nullptr, dns2, TR069_IP_TEXT_SIZE}};
    return read_channel_fields(TR069_PPPOE_PARAM_FILE, fields);
}

CPE_API int is_manage_channel_service_type(const char *text)
{
    if (!text)
        return -1;
    int type = 0;
    return parse_int(text, &type) == 0 && (type == 1 || type == 5 || type == 6) ? 1 : 0;
}

void manage_channel_notify_deal(Tr069Msg *msg)
{
    set_period_query_mark(1);
    if (!msg || !has_entries(msg))
        return;
    const char *operation = entry_value(msg, 1);
    const char *service = entry_value(msg, 2);
    if (is_manage_channel_service_type(service) != 1)
        return;
    if (is_decimal(operation, 1)) {
        const char *mode = entry_value(msg, 3);
        const char *ifname = entry_value(msg, 4);
        int type = 0, ip_mode = 0;
        if (parse_int(service, &type) != 0 || parse_int(mode, &ip_mode) != 0)
            return;
        LOGX("tr069_devfun", LOG_DEBUG, " serviceType=%s ,ip_mode=%s ,interfaceName=%s \n",
             service, mode, ifname);
        tr069ChannelServiceType = type;
        tr069ChannelIPMode = ip_mode;
        strcpy_s(tr069ChannelInterfaceName, ifname, sizeof tr069ChannelInterfaceName);
    } else if (is_decimal(operation, 0)) {
        tr069ChannelServiceType = 5;
        tr069ChannelIPMode = 0;
        tr069ChannelInterfaceName[0] = '\0';
    }
}

void ip_change_notify_deal(Tr069Msg *msg)
{
    if (!msg) {
        LOGX("tr069_devfun", LOG_FATAL, " Msg is empty \n");
        return;
    }
    if (!has_entries(msg))
        return;
    const char *service = entry_value(msg, 1), *mode = entry_value(msg, 2);
    const char *ifname = entry_value(msg, 3), *ip = entry_value(msg, 4);
    const char *netmask = entry_value(msg, 5), *gateway = entry_value(msg, 6);
    const char *dns1 = entry_value(msg, 7), *dns2 = entry_value(msg, 8);
    LOGX("tr069_devfun", LOG_FATAL,
         " serviceType=%s ,ip_mode = %s ,interfaceName=%s ,ip=%s,  \t\tnetmask=%s, gateway=%s, "
         "dns1 =%s ,dns2=%s\n",
         service, mode, ifname, ip, netmask, gateway, dns1, dns2);
    if (!is_decimal(service, 1) && !is_decimal(service, 6)) {
        LOGX("tr069_devfun", LOG_FATAL,
             "Service type do not match , \t\t\tshould be TR069 or TR069_INTERNET\n");
        return;
    }
    if (!is_decimal(mode, 3)) {
        LOGX("tr069_devfun", LOG_FATAL, "Ip mode do not match ,should be PPPoE\n");
        return;
    }
    LOGX("tr069_devfun", LOG_FATAL, "Dealing  with  TR069 ip ,continue .........\n");
    set_pppoe_channel(ifname, ip, netmask, gateway, dns1, dns2);
    strcpy_s(tr069ChannelInterfaceName, ifname, sizeof tr069ChannelInterfaceName);

    char new_ip[TR069_IP_TEXT_SIZE], old_ip[TR069_IP_TEXT_SIZE];
    strcpy_s(new_ip, ip, sizeof new_ip);
    get_old_tr069_ip(old_ip, sizeof old_ip);
    LOGX("tr069_devfun", LOG_FATAL, "000000000000route old:%s     new:%s\n", old_route, gateway);
    LOGX("tr069_devfun", LOG_FATAL, "000000000000interface old:%s new: %s\n", old_interfacename,
         ifname);
    LOGX("tr069_devfun", LOG_FATAL, "000000000000wan ip old:%s     new:%s\n", old_ip, new_ip);
    if (strcmp(old_ip, "0.0.0.0") != 0 && old_ip[0] != '\0' && strlen(new_ip) > 6 &&
        strcmp(old_ip, new_ip) != 0)
        add_event(EVENT_VALUE_CHANGE, "");
    replace_text(old_route, sizeof old_route, gateway);
    replace_text(old_interfacename, sizeof old_interfacename, ifname);
    set_old_tr069_ip(new_ip);
    LOGX("event", LOG_FATAL, "post SEM_INFORM.\n");
    sem_post(&SEM_INFORM);
}

CPE_C_END
