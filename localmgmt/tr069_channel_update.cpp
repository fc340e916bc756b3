// The management channel's address record and values, and the readers of
// the channel files. Log records use the module "tr069_devfun".
#include "tr069_channel_update.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "host_env.h"
#include "logger.h"
#include "utils.h"

namespace {

const size_t CHANNEL_READ_MAX = 120; // bytes of a channel file that are scanned

// Guards tr069_ipaddr1 (leaf lock).
pthread_mutex_t tr069_ipaddr1_lock = PTHREAD_MUTEX_INITIALIZER;
// Guards old_tr069_ip (leaf lock).
pthread_mutex_t old_tr069_ip_lock = PTHREAD_MUTEX_INITIALIZER;
Tr069IpInfo tr069_ipaddr1;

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

// Splits text into exactly count blank-separated words, each copied into
// out[i] of size[i] bytes. 0, or -1 when a word is missing or too long
// (then nothing is written).
int scan_words(const char *text, int count, char *const out[], const size_t size[])
{
    char words[6][CHANNEL_READ_MAX + 1];
    char *slots[6];
    for (int i = 0; i < 6; i++)
        slots[i] = words[i];
    if (count > 6 || split_n(slots, count, sizeof words[0], text, " \t\r\n") < count)
        return -1;
    for (int i = 0; i < count; i++)
        if (strlen(words[i]) >= size[i])
            return -1;
    for (int i = 0; i < count; i++)
        strcpy_s(out[i], words[i], size[i]);
    return 0;
}

// Reads path and scans count words into out; the readers' results.
int read_channel_words(const char *path, int count, char *const out[], const size_t size[])
{
    char text[CHANNEL_READ_MAX + 1];
    int rc = read_locked(path, text);
    if (rc != 0)
        return rc;
    if (scan_words(text, count, out, size) != 0) {
        LOGX("tr069_devfun", LOG_ERROR, "Nothing usable in %s\n", path);
        return -1;
    }
    return 0;
}

// Parses a decimal int word; 0, or -1.
int parse_int(const char *word, int *out)
{
    if (is_number_string(1, word) != 0 || strlen(word) > 9)
        return -1;
    return sscanf(word, "%d", out) == 1 ? 0 : -1;
}

} // namespace

CPE_C_BEGIN

CPE_API int tr069ChannelServiceType = 5;
CPE_API int tr069ChannelIPMode = 0;
CPE_API char tr069ChannelInterfaceName[TR069_CHANNEL_IFNAME_SIZE] = "";
CPE_API char old_tr069_ip[TR069_IP_TEXT_SIZE] = "0.0.0.0";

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
    char type[12], mode[12], name[TR069_IFNAME_SIZE];
    char *const out[] = {type, mode, name};
    const size_t size[] = {sizeof type, sizeof mode, sizeof name};
    int rc = read_channel_words(TR069_CHANNEL_FILE, 3, out, size);
    if (rc != 0)
        return rc;
    int t = 0, m = 0;
    if (parse_int(type, &t) != 0 || parse_int(mode, &m) != 0) {
        LOGX("tr069_devfun", LOG_ERROR, "Nothing usable in %s\n", TR069_CHANNEL_FILE);
        return -1;
    }
    *serviceType = t;
    *ipMode = m;
    strcpy_s(ifname, name, TR069_IFNAME_SIZE);
    return 0;
}

CPE_API int read_tr069_pppoe_param_file(char *ifname, char *ip, char *netmask, char *gateway,
                                        char *dns1, char *dns2)
{
    if (!ifname || !ip || !netmask || !gateway || !dns1 || !dns2)
        return -3;
    char *const out[] = {ifname, ip, netmask, gateway, dns1, dns2};
    const size_t size[] = {TR069_IFNAME_SIZE,  TR069_IP_TEXT_SIZE, TR069_IP_TEXT_SIZE,
                           TR069_IP_TEXT_SIZE, TR069_IP_TEXT_SIZE, TR069_IP_TEXT_SIZE};
    return read_channel_words(TR069_PPPOE_PARAM_FILE, 6, out, size);
}

void manage_channel_notify_deal(Tr069Msg *) {}

void ip_change_notify_deal(Tr069Msg *) {}

CPE_C_END
