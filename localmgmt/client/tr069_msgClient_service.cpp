// Service wrappers of the client library: the uplink QoS switch and mode,
// the command-line access accounts, the LAN multicast VLANs, the OMCI
// configuration notice, the factory resets of the operator platform and the
// configuration manager, the pre-configuration path, and the CA
// certificates stored in the caller's process.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_env.h"
#include "tr069_msgClient.h"
#include "tr069_msgClient_internal.h"

namespace {

// Most wrappers here reduce to a fixed or composed parameter name plus a single access, with opt 0
// for a read. Integers go through int_access and client_int_param, texts through the general or
// the size-bounded call. The notices and resets send a command without entries instead, and the
// certificate store sends nothing, writing a file itself.
const char QOS_ENABLE[] = "InternetGatewayDevice.X_TQ-COM_UplinkQoS.Enable";
const char QOS_MODE[] = "InternetGatewayDevice.X_TQ-COM_UplinkQoS.Mode";
const char TELNET[] = "InternetGatewayDevice.DeviceInfo.X_KV_Account.X_KV_CLITelnetAccess.";
const char SSH[] = "InternetGatewayDevice.DeviceInfo.X_KV_Account.X_KV_CLISSHControl.";
const char LAN_PORT[] = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.";
const char MULTICAST_VLAN_ENABLE[] = "InternetGatewayDevice.LANDevice.1.X_KV_MulticastVlanEnable";

// The account switches always go as the WAN manager's sender id.
const int ACCOUNT_SENDER = 2;
const unsigned LAN_PORT_MAX = 4;
// Longest multicast VLAN list handed back, and longest pre-configuration
// path.
const size_t VLAN_MAX = 511;
// Callers of show_TR069_preconf_path must supply one byte more than this, 511, for the terminator.
const size_t PRECONF_PATH_MAX = 510;

const char CA_CERT_PATH[] = "/kvconf/ssl";
// The device path of a stored certificate: at most 31 characters.
const size_t CA_FILE_PATH_SIZE = 32;
const int CA_FILE_MAX = 1048576;

void print_access(int opt, const char *name, const char *value)
{
    printf("\ntr069_operate_multicast_vlan opt_flag = %d, param_path = %s, param_val = %s\n\n", opt,
           name, value);
}

// Single access on the integer parameter name: *value written as decimal
// text, or read into *value; printed after the access when show is set.
int int_access(int opt, int sender, const char *name, int *value, bool show)
{
    // client_int_param requires a value pointer, so null is turned away here for the callers that
    // pass theirs straight through.
    if (!value)
        return -1;
    char text[TR069_MSG_PARAM_VALUE_SIZE];
    int rc = client_int_param(opt, sender, name, value, text);
    if (show)
        print_access(opt, name, text);
    return rc;
}

// Bounded access on parameter leaf of the account object account.
int account_text(const char *account, const char *leaf, int sender, int opt, char *value, int size)
{
    char name[TR069_MSG_PARAM_NAME_SIZE];
    snprintf(name, sizeof name, "%s%s", account, leaf);
    // The bounded call takes sender before opt, the reverse of general_set_or_get_one_param; both
    // are integers, so the compiler would not notice a swap.
    return tr069_gerenal_get_set_one_param_vlaue(sender, opt, name, value, size);
}

int account_enable(const char *account, int opt, int *enable)
{
    char name[TR069_MSG_PARAM_NAME_SIZE];
    snprintf(name, sizeof name, "%sEnable", account);
    return int_access(opt, ACCOUNT_SENDER, name, enable, true);
}

// A name that lands directly in the certificate directory.
bool plain_file_name(const char *name)
{
    // An empty name, "." or ".." would refer to a directory instead of a file in it, and a '/'
    // would lead to another directory.
    return name[0] != '\0' && !strchr(name, '/') && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

// Writes len bytes of data to fd; the bytes written before an error.
long write_all(int fd, const char *data, long len)
{
    long done = 0;
    // write may accept fewer bytes than asked, so the loop continues from the bytes done so far.
    // An interrupted call is repeated; a return of 0 ends the loop, which could otherwise spin
    // forever.
    while (done < len) {
        ssize_t n = write(fd, data + done, (size_t)(len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

} // namespace

CPE_C_BEGIN

int set_qos_enable(int sender, int enable)
{
    // The address is that of the by-value parameter, so the shared helper can be used without
    // touching anything of the caller's.
    return int_access(1, sender, QOS_ENABLE, &enable, false);
}

int get_qos_enable(int sender, int *enable)
{
    // Any failure code is folded into -1, unlike the set, which returns the code itself.
    return int_access(0, sender, QOS_ENABLE, enable, false) == 0 ? 0 : -1;
}

int set_qos_mode(int sender, const char *mode, int)
{
    if (!mode)
        return -1;
    char value[CLIENT_SET_VALUE_SIZE];
    // The access takes a writable char *, so the const text goes through a local copy, cut to 511
    // characters. The unnamed last parameter is ignored.
    client_copy_text(value, sizeof value, mode, sizeof value);
    return general_set_or_get_one_param(1, sender, QOS_MODE, value);
}

int get_qos_mode(int sender, char *mode, int size)
{
    return tr069_gerenal_get_set_one_param_vlaue(sender, 0, QOS_MODE, mode, size);
}

int tr069_operate_telnet_cli_enable(char, int opt, int *enable)
{
    // The caller's sender is ignored: account_enable sends as ACCOUNT_SENDER. The user name and
    // password calls do use the sender they are given.
    return account_enable(TELNET, opt, enable);
}

int tr069_operate_telnet_cli_username(char sender, int opt, char *value, int size)
{
    return account_text(TELNET, "Username", sender, opt, value, size);
}

int tr069_operate_telnet_cli_password(char sender, int opt, char *value, int size)
{
    return account_text(TELNET, "Password", sender, opt, value, size);
}

int tr069_operate_ssh_cli_enable(char, int opt, int *enable)
{
    return account_enable(SSH, opt, enable);
}

int tr069_operate_ssh_cli_username(char sender, int opt, char *value, int size)
{
    return account_text(SSH, "Username", sender, opt, value, size);
}

int tr069_operate_ssh_cli_password(char sender, int opt, char *value, int size)
{
    return account_text(SSH, "Password", sender, opt, value, size);
}

int tr069_operate_multicast_vlan(int opt, int sender, unsigned port, char *vlan)
{
    // Ports 0 to 4 pass; port is unsigned, so a negative argument becomes a large number and is
    // rejected too.
    if (!vlan || port > LAN_PORT_MAX)
        return -1;
    char name[TR069_MSG_PARAM_NAME_SIZE];
    // Port 3 gives
    // "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.3.X_KV_MulticastVlan".
    snprintf(name, sizeof name, "%s%u.X_KV_MulticastVlan", LAN_PORT, port);
    char text[TR069_MSG_PARAM_VALUE_SIZE] = "";
    int rc;
    if (opt == 0) {
        rc = general_set_or_get_one_param(0, sender, name, text);
        // The read goes into a full-size buffer first and is then cut to 511 characters, so vlan
        // must hold 512 bytes. The copy is made whatever rc is, so a failed read also overwrites
        // vlan.
        client_copy_text(vlan, VLAN_MAX + 1, text, sizeof text);
    } else {
        rc = general_set_or_get_one_param(opt, sender, name, vlan);
        // Here the copy only feeds the printout; the request above used the caller's text
        // directly.
        client_copy_text(text, sizeof text, vlan, sizeof text - 1);
    }
    print_access(opt, name, text);
    return rc;
}

int tr069_operate_multicast_vlan_enable(int opt, int sender, int *enable)
{
    return int_access(opt, sender, MULTICAST_VLAN_ENABLE, enable, true);
}

int config_module_notify_tr069(int sender)
{
    Tr069Msg msg;
    // The reply left in msg is dropped, so the caller sees just the request cycle's code or the
    // reply's result.
    return client_bare_request(&msg, sender, MSG_TYPE_WRITE,
                               CMD_OPT_DEVICE_OMCI_NOTIFY_TR069_CONFIG);
}

int client_zpms_factory_reset(void)
{
    Tr069Msg msg;
    return client_bare_request(&msg, MSG_SENDER_NOTIFIER, MSG_TYPE_WRITE,
                               CMD_OPT_DEVICE_LOCAL_ZPMS_FACTORY_RESET);
}

// Kind 0 is the local reset, 1 the platform reset and 2 the local reset of everything; other kinds
// do nothing. The return is 0 in every case, as the results of the resets are discarded. Kind 1
// goes out as MSG_SENDER_NOTIFIER, the other two as MSG_SENDER_CM.
int tr069_module_factory_reset_by_cm(int kind)
{
    switch (kind) {
    case 0:
        client_local_factory_reset(MSG_SENDER_CM);
        break;
    case 1:
        client_zpms_factory_reset();
        break;
    case 2:
        client_local_factory_reset_all(MSG_SENDER_CM);
        break;
    default:
        break;
    }
    return 0;
}

int show_TR069_preconf_path(int sender, char *path)
{
    if (!path)
        return -1;
    // The name is a fixed keyword, not a data-model path, and the answer comes back in the value
    // of the same entry. On failure path is left untouched.
    char nameBuf[TR069_MSG_PARAM_NAME_SIZE] = "get_preconf_path";
    char valueBuf[TR069_MSG_PARAM_VALUE_SIZE] = "";
    char *names[1] = {nameBuf};
    char *values[1] = {valueBuf};
    int rc = getCommonParamVaules_fromTr069(sender, MSG_TYPE_READ, CMD_OPT_PRIVATE_PARAM_GET, names,
                                            values, 1);
    if (rc != 0) {
        printf("show tr069 path : result =%d \n", rc);
        return rc;
    }
    client_copy_text(path, PRECONF_PATH_MAX + 1, valueBuf, sizeof valueBuf);
    printf("tr069 path :%s\n", path);
    return 0;
}

int web_ssl_certificate(const void *data, const char *name, int len)
{
    // Accepts 1 to 1048576 bytes, and the name test comes after the null test because it reads the
    // name.
    if (!data || !name || len <= 0 || len > CA_FILE_MAX || !plain_file_name(name)) {
        printf("\r CA File is invalid");
        return -1;
    }
    char host[512];
    // A directory left by an earlier call is fine, hence EEXIST is let through. mkdir creates just
    // the last level, so the parent must exist already.
    if (cpe_dev_path(CA_CERT_PATH, host, sizeof host) != 0 ||
        (mkdir(host, 0777) != 0 && errno != EEXIST)) {
        printf("\r Make directory CA_CERT_PATH failed!, errno = %d\n", errno);
        return -1;
    }
    char file[CA_FILE_PATH_SIZE];
    // "/kvconf/ssl/" takes 12 of the 31 characters, which leaves 19 for the name; snprintf cuts
    // what is longer.
    snprintf(file, sizeof file, "%s/%s", CA_CERT_PATH, name);
    // host is reused, now for the file's path. O_TRUNC makes a second upload under the same name
    // replace the first, and O_CLOEXEC keeps the descriptor out of programs the process starts.
    int fd = cpe_dev_path(file, host, sizeof host) == 0
                 ? open(host, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                 : -1;
    if (fd < 0) {
        printf("\r Can't open CA file");
        return -1;
    }
    long written = write_all(fd, static_cast<const char *>(data), len);
    close(fd);
    if (written == 0) {
        printf("\r Can't write num CA file");
        return -1;
    }
    return 0;
}

CPE_C_END
