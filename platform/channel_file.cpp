/*
 * Writes or removes the two channel files in three layers. The public functions call an inner
 * worker and journal its arguments and result, so refused calls are recorded too. The workers
 * first honour an ordered failure, then check the texts with is_word and format one line.
 * write_locked puts that line in place, and remove_file deletes the channel file.
 */
#include "kv_channel_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const char CHANNEL_FILE[] = "/kvconf/tr069channelconfig";
const char PPPOE_FILE[] = "/kvconf/tr069PPPoEparamconfig";
const size_t IFNAME_MAX = 9;   // the reader's 10-byte interface name
const size_t ADDRESS_MAX = 19; // the reader's 20-byte address texts

// true when text is one word of 1 to max characters.
bool is_word(const char *text, size_t max)
{
    if (!text)
        return false;
    // Looks one character past the limit, enough to tell too long from just fitting: with max 9, a
    // longer name gives n = 10 and is refused.
    size_t n = strnlen(text, max + 1);
    return n > 0 && n <= max && strcspn(text, " \t\r\n") == n;
}

// Replaces the content of file with line under a whole-file write lock.
int write_locked(const char *file, const char *line)
{
    char path[512];
    if (sim_host_path(file, path, sizeof path) != 0)
        return -1;
    // No O_TRUNC here: it would empty the file before the lock is held, and a reader holding its
    // own lock could see that.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file
    int rc;
    // F_SETLKW waits for the lock; a signal may interrupt the wait, which is then started again.
    while ((rc = fcntl(fd, F_SETLKW, &lock)) != 0 && errno == EINTR) {
    }
    size_t len = strlen(line);
    if (rc == 0 && (ftruncate(fd, 0) != 0 || pwrite(fd, line, len, 0) != (ssize_t)len))
        rc = -1;
    return close(fd) != 0 ? -1 : rc; // closing releases the lock
}

int remove_file(const char *file)
{
    char path[512];
    if (sim_host_path(file, path, sizeof path) != 0)
        return -1;
    // A file already gone counts as removed, so repeating operation 0 succeeds.
    return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
}

int channel_file(int operationType, int serviceType, int ip_mode, const char *interfaceName)
{
    // Comes before any check or file access, so an ordered code is returned even for arguments
    // that would be refused.
    if (int ordered = sim_devret("writeTr069ChannelFile"))
        return ordered;
    if (operationType == 0)
        return remove_file(CHANNEL_FILE);
    if (operationType != 1 || !is_word(interfaceName, IFNAME_MAX))
        return -1;
    // Large enough: two ints of up to 11 characters, a 9-character name, two blanks, the line end
    // and the NUL make 35 bytes.
    char line[64];
    snprintf(line, sizeof line, "%d %d %s\n", serviceType, ip_mode, interfaceName);
    return write_locked(CHANNEL_FILE, line);
}

int pppoe_file(const char *const words[6])
{
    if (int ordered = sim_devret("writeTr069PPPoEParam"))
        return ordered;
    // Every word must pass before anything is written; word 0 is the interface name and has the
    // shorter limit.
    for (int i = 0; i < 6; i++)
        if (!is_word(words[i], i == 0 ? IFNAME_MAX : ADDRESS_MAX))
            return -1;
    // The longest line takes 9 + 5 * 19 characters, five blanks, the line end and the NUL: 111
    // bytes.
    char line[128];
    snprintf(line, sizeof line, "%s %s %s %s %s %s\n", words[0], words[1], words[2], words[3],
             words[4], words[5]);
    return write_locked(PPPOE_FILE, line);
}

// An argument as the journal shows it ("" for none).
const char *shown(const char *text)
{
    return text ? text : "";
}

} // namespace

int writeTr069ChannelFile(int operationType, int serviceType, int ip_mode,
                          const char *interfaceName)
{
    int rc = channel_file(operationType, serviceType, ip_mode, interfaceName);
    // Each text is cut to 64 characters, as a refused argument can have any length.
    sim_journal("writeTr069ChannelFile %d %d %d %.64s -> %d", operationType, serviceType, ip_mode,
                shown(interfaceName), rc);
    return rc;
}

int writeTr069PPPoEParam(const char *interfaceName, const char *ipAddress, const char *netmask,
                         const char *gateway, const char *dns1, const char *dns2)
{
    const char *const words[6] = {interfaceName, ipAddress, netmask, gateway, dns1, dns2};
    int rc = pppoe_file(words);
    sim_journal("writeTr069PPPoEParam %.64s %.64s %.64s %.64s %.64s %.64s -> %d",
                shown(interfaceName), shown(ipAddress), shown(netmask), shown(gateway),
                shown(dns1), shown(dns2), rc);
    return rc;
}
