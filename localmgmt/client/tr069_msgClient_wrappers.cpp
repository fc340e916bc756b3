// The client's operation wrappers for the agent's own settings, its ACS
// information, the device identity and the agent's private values: each
// names its parameters and ends in one named request.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "host_env.h"
#include "tr069_msgClient_wrappers.h"

namespace {

// The dot at the end matters: add_private appends the leaf name directly to it.
const char AGENT[] = "InternetGatewayDevice.X_KVT_AGENT.";
const char TR069_ENABLE[] = "InternetGatewayDevice.X_KVT_AGENT.Tr069Enable";
const char CFG_SAVE_PERIOD[] = "InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod";
const char APP_CASE[] = "InternetGatewayDevice.X_KVT_AGENT.APP_CASE";

const char ACS_URL[] = "InternetGatewayDevice.ManagementServer.URL";
const char ACS_USERNAME[] = "InternetGatewayDevice.ManagementServer.Username";
const char ACS_PASSWORD[] = "InternetGatewayDevice.ManagementServer.Password";
const char CR_USERNAME[] = "InternetGatewayDevice.ManagementServer.ConnectionRequestUsername";
const char CR_PASSWORD[] = "InternetGatewayDevice.ManagementServer.ConnectionRequestPassword";
const char INFORM_ENABLE[] = "InternetGatewayDevice.ManagementServer.PeriodicInformEnable";
const char INFORM_INTERVAL[] = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval";
// The order is tied to the output array in show_acs_info_all, because deliver matches names and
// buffers by position. Moving a name here without moving its buffer there would, for instance, put
// the password into the username's buffer.
const char *const ACS_NAMES[] = {ACS_URL,     ACS_USERNAME,  ACS_PASSWORD,   CR_USERNAME,
                                 CR_PASSWORD, INFORM_ENABLE, INFORM_INTERVAL};

// Same rule as for ACS_NAMES: the order must match the output array of show_TR069_device_info.
const char *const DEVICE_NAMES[] = {
    "InternetGatewayDevice.DeviceInfo.ManufacturerOUI",
    "InternetGatewayDevice.DeviceInfo.ProductClass",
    "InternetGatewayDevice.DeviceInfo.SerialNumber",
    "InternetGatewayDevice.DeviceInfo.Manufacturer",
    "InternetGatewayDevice.DeviceInfo.ModelName",
};

// The registration's outcome as the ACS sets it: the service configuration's
// result, then the subscriber's status.
const char *const SERVICE_RESULT_NAMES[] = {
    "InternetGatewayDevice.X_TQ-COM_UserInfo.Result",
    "InternetGatewayDevice.X_TQ-COM_UserInfo.Status",
};

// Created by the agent's guard for its first 20 seconds.
const char STOPRCV_FILE[] = "/kvconf/stoprcv.tmp";
// Once-flags of the start-up guard, one per function.
std::atomic<bool> enable_guard_used{false};
std::atomic<bool> acs_info_guard_used{false};

const size_t URL_PART_SIZE = 512; // outputs of parse_usr_pwd_in_url
// The longest scheme, in characters before "://", that parse_usr_pwd_in_url accepts when it splits
// a URL: 9 pass, 10 are refused.
const size_t SCHEME_MAX = 9;

const char RPC_METHODS[] = "GetRPCMethods\t\tSetParameterValues\t\tGetParameterValues\n"
                           "GetParameterNames\t\tGetParameterAttributes\t\tSetParameterAttributes\n"
                           "AddObject\t\tDeleteObject\t\tReboot\n"
                           "Download\t\tUpload\t\tFactoryReset\n"
                           "ScheduleInform";
const size_t RPC_METHODS_SIZE = 512; // the caller's buffer
// local_get_TR069_RPCMethods copies the list with its terminator and has no length argument to
// check, so a list that outgrows the buffer has to stop the build here.
static_assert(sizeof RPC_METHODS <= RPC_METHODS_SIZE, "the method list fits the caller's buffer");

// The OMCI process's first call of a guarded function while the agent's
// guard file exists: true once, and only then, when that call must be
// dropped.
bool held_by_startup_guard(int sender, std::atomic<bool> &used)
{
    // The order of the two tests counts: other senders return before the exchange and so do not
    // use up the flag. The first OMCI call uses it up even when the guard file is absent, so no
    // later call of that function is held.
    if (sender != MSG_SENDER_OMCI || used.exchange(true))
        return false;
    char path[512];
    if (cpe_dev_path(STOPRCV_FILE, path, sizeof path) != 0)
        return false;
    // Opening serves only to see whether the file exists; nothing is read. O_NONBLOCK keeps the
    // open from waiting should the path be a FIFO.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The agent's private value leaf (with value for a write).
void add_private(ClientList &list, const char *leaf, const char *value = nullptr)
{
    char name[TR069_MSG_PARAM_NAME_SIZE];
    snprintf(name, sizeof name, "%s%s", AGENT, leaf);
    // For a read the value is null, which ClientList::add stores as empty text.
    list.add(name, value);
}

// One named read (command 24) of list; its result.
int read_list(int sender, ClientList &list)
{
    // An entry that add refused leaves its error in list.rc, and the whole request is then
    // dropped. A list with a missing entry is therefore not sent, and callers can add several
    // entries without checking each one.
    return list.rc != 0 ? list.rc
                        : getParamVaules_fromTr069(sender, list.names, list.values, list.count);
}

// One private read (command 25) of list; its result.
int read_private(int sender, ClientList &list)
{
    return list.rc != 0 ? list.rc
                        : getCommonParamVaules_fromTr069(sender, MSG_TYPE_READ,
                                                         CMD_OPT_PRIVATE_PARAM_GET, list.names,
                                                         list.values, list.count);
}

// One named write (command 10) of list; its result.
int write_list(int sender, ClientList &list)
{
    return list.rc != 0 ? list.rc
                        : setParamValues_toTr069(sender, list.names, list.values, list.count);
}

// One read of the single parameter name, its value left in list.value[0].
int read_one(int sender, const char *name, ClientList &list)
{
    // A refused name needs no check here, since read_list returns the error kept in the list.
    list.add(name, nullptr);
    return read_list(sender, list);
}

// One write of name with value; its result.
int write_one(int sender, const char *name, const char *value)
{
    ClientList list;
    list.add(name, value);
    return write_list(sender, list);
}

// Copies the reply values of list into the outputs (each size bytes).
void deliver(const ClientList &list, char *const out[], size_t size)
{
    // out must hold at least list.count buffers, in the order in which the names were added. Null
    // entries are not looked for, so callers run all_given first.
    for (int i = 0; i < list.count; i++)
        client_copy_text(out[i], size, list.value[i], sizeof list.value[i]);
}

// The decimal value of text into *out; false for anything else.
bool decimal(const char *text, long *out)
{
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // The text must have digits and nothing after them: "12" gives 12, while "12a" and empty text
    // are refused. Leading blanks and a sign are accepted, as strtol allows them.
    if (end == text || *end != '\0')
        return false;
    *out = v;
    return true;
}

// The decimal value of a reply text, 0 when it holds none.
int reply_int(const char *text)
{
    long v = 0;
    // A result of 0 can mean the text "0" or a text without a number; the two cannot be told apart
    // from here.
    return decimal(text, &v) ? (int)v : 0;
}

// The entries of set_acs_info_all for the ACS-information setter, whose URL
// (from DHCP option 43) may carry the ACS credentials; -1 when it cannot be
// split.
int choose_option43(ClientList &list, const char *url)
{
    // The empty starting texts are needed: for a URL without '@' the parser writes only bare, and
    // the tests below then find no user or password to add.
    char user[URL_PART_SIZE] = "", password[URL_PART_SIZE] = "", bare[URL_PART_SIZE] = "";
    if (parse_usr_pwd_in_url(url, user, password, bare) != 0) {
        printf("Parse option43 ACS uRL fail !");
        return -1;
    }
    // Prints the split URL, not the one received, which may carry the credentials.
    printf("TR069 parsed option43 ACS URL =%s\n", bare);
    if (bare[0])
        list.add(ACS_URL, bare);
    if (user[0])
        list.add(ACS_USERNAME, user);
    if (password[0])
        list.add(ACS_PASSWORD, password);
    return 0;
}

// The ACS entries of any other sender: each given text (the URL only when
// not empty).
void choose_given(ClientList &list, const char *url, const char *username, const char *password,
                  const char *connReqUsername, const char *connReqPassword)
{
    if (url && url[0])
        list.add(ACS_URL, url);
    // Names and texts are paired by index. Null leaves a parameter out of the request, whereas an
    // empty text is added and so written as an empty value.
    const char *const names[] = {ACS_USERNAME, ACS_PASSWORD, CR_USERNAME, CR_PASSWORD};
    const char *const texts[] = {username, password, connReqUsername, connReqPassword};
    for (int i = 0; i < 4; i++)
        if (texts[i])
            list.add(names[i], texts[i]);
}

// The periodic-inform entries, each when given and valid.
void choose_periodic(ClientList &list, const char *enable, const char *interval)
{
    long v = 0;
    if (enable && enable[0]) {
        // An invalid value is printed and skipped without failing the call, so the other entries
        // are still sent: "1" is added, "2" is not. The caller's text is what gets stored, not the
        // parsed number.
        if (decimal(enable, &v) && (v == 0 || v == 1))
            list.add(INFORM_ENABLE, enable);
        else
            printf("illegal number ,informPeriod should be 0 or 1!");
    }
    if (interval && interval[0]) {
        // "300" is added; "0" and "-5" are refused.
        if (decimal(interval, &v) && v > 0)
            list.add(INFORM_INTERVAL, interval);
        else
            printf("Illegal number, informPeriod shouldn't less than 1! informPeriod = %s\n",
                   interval);
    }
}

// Run before any request is made, because deliver writes to every buffer without a check. The
// count must equal the length of the array passed in.
bool all_given(char *const out[], int count)
{
    for (int i = 0; i < count; i++)
        if (!out[i])
            return false;
    return true;
}

} // namespace

// Points the two pointer arrays, which the request functions take, at the text arrays inside the
// same object. A plain memberwise copy would leave the pointers aimed at the source list, so the
// helpers here pass lists by reference.
ClientList::ClientList() : count(0), rc(0)
{
    memset(name, 0, sizeof name);
    memset(value, 0, sizeof value);
    for (int i = 0; i < CLIENT_LIST_MAX; i++) {
        names[i] = name[i];
        values[i] = value[i];
    }
}

// Copies both texts, so callers may pass short-lived buffers, as setCfgSavePeriod and
// choose_option43 do. A refused entry leaves count unchanged and sets rc, which a later successful
// add does not clear.
void ClientList::add(const char *entryName, const char *entryValue)
{
    // Each length is measured to one character past its limit, enough to tell a text of exactly
    // the limit, which is accepted, from a longer one. A full list is refused before any text is
    // looked at.
    if (count == CLIENT_LIST_MAX || strnlen(entryName, CLIENT_NAME_MAX + 1) > CLIENT_NAME_MAX ||
        (entryValue && strnlen(entryValue, CLIENT_VALUE_MAX + 1) > CLIENT_VALUE_MAX)) {
        rc = MSG_ERR_PARAM_NUM;
        return;
    }
    strcpy(name[count], entryName);
    strcpy(value[count], entryValue ? entryValue : "");
    count++;
}

CPE_C_BEGIN

int setTr069Enable(int sender, const char *enable)
{
    if (!enable)
        return -1;
    // A held call reports 0 as if the value had been written, though nothing was sent. This
    // function and set_acs_info_all have separate flags, so each can drop one call.
    if (held_by_startup_guard(sender, enable_guard_used))
        return 0;
    int rc = write_one(sender, TR069_ENABLE, enable);
    if (rc != 0)
        printf("set  tr069 enable: result =%d\n", rc);
    return rc;
}

int showTr069Enable(int sender, char *enable)
{
    if (!enable)
        return -1;
    ClientList list;
    int rc = read_one(sender, TR069_ENABLE, list);
    // Done before rc is looked at, so enable is written after a failed read too, and it must have
    // room for TR069_MSG_PARAM_VALUE_SIZE bytes.
    client_copy_text(enable, TR069_MSG_PARAM_VALUE_SIZE, list.value[0], sizeof list.value[0]);
    if (rc != 0)
        printf("show tr069 enable : result =%d \n", rc);
    return rc;
}

int setCfgSavePeriod(int sender, int period)
{
    // The longest 32-bit value, -2147483648, takes 11 characters and a terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", period);
    int rc = write_one(sender, CFG_SAVE_PERIOD, text);
    printf("set  cfg save period : result =%d\n", rc);
    return rc;
}

int showCfgSavePeriod(int sender, int *period)
{
    if (!period)
        return -1;
    ClientList list;
    int rc = read_one(sender, CFG_SAVE_PERIOD, list);
    *period = reply_int(list.value[0]);
    printf("show   cfg  save period  : result =%d\n", rc);
    return rc;
}

int setTr069_appcase(int sender, const char *appCase)
{
    // Empty text is refused here, while setTr069Enable refuses only null.
    if (!appCase || !appCase[0])
        return -1;
    int rc = write_one(sender, APP_CASE, appCase);
    printf("set  app_case : result =%d\n", rc);
    return rc;
}

int showTr069_appcase(int sender, char *appCase)
{
    if (!appCase)
        return -1;
    ClientList list;
    int rc = read_one(sender, APP_CASE, list);
    // The caller's buffer is taken as CLIENT_SET_VALUE_SIZE bytes, a different constant from the
    // one showTr069Enable uses.
    client_copy_text(appCase, CLIENT_SET_VALUE_SIZE, list.value[0], sizeof list.value[0]);
    printf("show   appcase  : result =%d\n", rc);
    return rc;
}

int set_acs_lan(int sender, int enable)
{
    // A fixed-width copy keeps the block at four bytes whatever the size of int.
    int32_t flag = enable;
    RawBlock block = {RAW_BLOCK_LAN_ACS_ENABLE, &flag, sizeof flag};
    return set_RawBlock_toTr09(sender, &block);
}

int set_acs_info_all(int sender, const char *url, const char *username, const char *password,
                     const char *connReqUsername, const char *connReqPassword,
                     const char *periodicInformEnable, const char *periodicInformInterval)
{
    // Comes before the arguments are examined, so a held call returns 0 even with a missing URL.
    if (held_by_startup_guard(sender, acs_info_guard_used))
        return 0;
    ClientList list;
    // For this sender only the URL and the two periodic values count; the separate username,
    // password and connection-request arguments are ignored. A missing or unsplittable URL fails
    // the call, whereas other senders may leave the URL out.
    if (sender == MSG_SENDER_ACS_INFO) {
        if (!url || choose_option43(list, url) != 0)
            return -1;
    } else {
        choose_given(list, url, username, password, connReqUsername, connReqPassword);
    }
    choose_periodic(list, periodicInformEnable, periodicInformInterval);
    // Both tests are needed. If the only entry was a URL that is too long, count is 0 but rc is
    // set, and the call must go on to write_list to return that error instead of reporting
    // success.
    if (list.count == 0 && list.rc == 0) {
        printf("no para to set ");
        return 0;
    }
    return write_list(sender, list);
}

int show_acs_info_all(int sender, char *url, char *username, char *password,
                      char *connReqUsername, char *connReqPassword, char *periodicInformEnable,
                      char *periodicInformInterval)
{
    // The order follows ACS_NAMES, entry by entry.
    char *const out[] = {url,          username,         password, connReqUsername,
                         connReqPassword, periodicInformEnable, periodicInformInterval};
    if (!all_given(out, 7)) {
        printf("show_acs_info_all input parameter error!");
        return -1;
    }
    ClientList list;
    for (const char *name : ACS_NAMES)
        list.add(name, nullptr);
    int rc = read_list(sender, list);
    // Runs whatever rc is, so after a failure the buffers receive the texts the list holds at that
    // point, and the caller has to go by the result.
    deliver(list, out, TR069_MSG_PARAM_VALUE_SIZE);
    return rc;
}

int set_acs_info(int sender, const char *url, const char *username, const char *password)
{
    // All three are required, but empty texts pass and are written as empty values, unlike in
    // set_acs_info_all, which skips an empty URL.
    if (!url || !username || !password)
        return -1;
    ClientList list;
    list.add(ACS_URL, url);
    list.add(ACS_USERNAME, username);
    list.add(ACS_PASSWORD, password);
    int rc = write_list(sender, list);
    printf("set acs info : result =%d\n", rc);
    displayResult(list.names, list.values, list.count);
    return rc;
}

int parse_usr_pwd_in_url(const char *url, char *username, char *password, char *out)
{
    // Limits the URL to 511 characters, which is why the strcpy below, and every part cut from the
    // URL, fits its buffer.
    if (!url || !username || !password || !out || strnlen(url, URL_PART_SIZE) >= URL_PART_SIZE)
        return -1;
    // Without an '@' the URL is passed on whole and username and password are not written, so the
    // caller must have set them beforehand.
    if (!strchr(url, '@')) {
        strcpy(out, url);
        return 0;
    }
    const char *sep = strstr(url, "://");
    if (!sep || (size_t)(sep - url) > SCHEME_MAX) {
        printf("No http:// ,error");
        return -1;
    }
    const char *user = sep + 3;
    // The user ends at the first colon after the scheme and the password at the first '@' after
    // that colon. A colon may thus appear in the password but not in the user.
    const char *colon = strchr(user, ':');
    const char *at = colon ? strchr(colon + 1, '@') : nullptr;
    if (!at) {
        printf("No : ,error");
        return -1;
    }
    snprintf(username, URL_PART_SIZE, "%.*s", (int)(colon - user), user);
    snprintf(password, URL_PART_SIZE, "%.*s", (int)(at - colon - 1), colon + 1);
    snprintf(out, URL_PART_SIZE, "%.*s://%s", (int)(sep - url), url, at + 1);
    return 0;
}

int show_TR069_device_info(int sender, char *oui, char *productClass, char *serialNumber,
                           char *manufacturer, char *modelName)
{
    // The order follows DEVICE_NAMES.
    char *const out[] = {oui, productClass, serialNumber, manufacturer, modelName};
    if (!all_given(out, 5)) {
        printf("show_TR069_device_info input parameter error!");
        return -1;
    }
    ClientList list;
    for (const char *name : DEVICE_NAMES)
        list.add(name, nullptr);
    int rc = read_list(sender, list);
    deliver(list, out, TR069_MSG_PARAM_VALUE_SIZE);
    return rc;
}

int show_TR069_acs_ip(int sender, char *acsIp)
{
    if (!acsIp)
        return -1;
    ClientList list;
    add_private(list, "X_KVT_COM_acs_ip");
    int rc = read_private(sender, list);
    if (rc != 0) {
        printf("show tr069 acs_ip : result =%d \n", rc);
        return rc;
    }
    // Reached only after a successful read, so acsIp keeps its content on failure. The caller's
    // buffer must hold 33 bytes, not the larger value size used elsewhere.
    client_copy_text(acsIp, 33, list.value[0], sizeof list.value[0]);
    printf("acs ip:%s\n", acsIp);
    return 0;
}

int show_TR069_remote_manage_status(int sender, int *informStatus, int *connReqStatus, int)
{
    if (!informStatus || !connReqStatus)
        return -1;
    ClientList list;
    // The order of the two adds decides which value lands in list.value[0] and which in
    // list.value[1] below.
    add_private(list, "X_KVT_COM_inform_status");
    add_private(list, "X_KVT_COM_conn_req_status");
    int rc = read_private(sender, list);
    if (rc != 0) {
        printf("show tr069 remote manage status : result =%d \n", rc);
        return rc;
    }
    *informStatus = reply_int(list.value[0]);
    *connReqStatus = reply_int(list.value[1]);
    printf("out inform status:%d out conn req status:%d\n", *informStatus, *connReqStatus);
    return 0;
}

int show_TR069_connectionRequest_path_port(int sender, char *path, char *port)
{
    char *const out[] = {path, port};
    if (!all_given(out, 2))
        return -1;
    ClientList list;
    add_private(list, "X_KVT_COM_connect_req_path");
    add_private(list, "X_KVT_COM_connect_req_port");
    int rc = read_private(sender, list);
    // Both buffers are filled before rc is examined, unlike in show_TR069_acs_ip, which leaves its
    // output alone on failure.
    deliver(list, out, TR069_MSG_PARAM_VALUE_SIZE);
    if (rc != 0)
        printf("show tr069 connection request path&port : result =%d \n", rc);
    return rc;
}

int set_TR069_connectionRequest_path_port(int sender, const char *path, const char *port)
{
    if (!path || !port)
        return -1;
    ClientList list;
    add_private(list, "X_KVT_COM_connect_req_path", path);
    add_private(list, "X_KVT_COM_connect_req_port", port);
    // Private values are written by a different request from the one in write_list, so the check
    // of list.rc is repeated here.
    int rc = list.rc != 0 ? list.rc
                          : setCommonParamValues_toTr069(sender, MSG_TYPE_WRITE,
                                                         CMD_OPT_PRIVATE_PARAM_SET, list.names,
                                                         list.values, list.count);
    if (rc != 0)
        printf("set  tr069 connectionRequest path&port: result =%d\n", rc);
    return rc;
}

int show_TR069_service_config_result(int sender, int *serviceStatus, int *resultStatus)
{
    if (!serviceStatus || !resultStatus)
        return -1;
    ClientList list;
    for (const char *name : SERVICE_RESULT_NAMES)
        list.add(name, nullptr);
    int rc = read_list(sender, list);
    // Both outputs stay untouched when the read fails. On success they follow
    // SERVICE_RESULT_NAMES, result first and status second, which is the reverse of this
    // function's own parameter order.
    if (rc != 0) {
        printf("show tr069 remote manage status : result =%d \n", rc);
        return rc;
    }
    *resultStatus = reply_int(list.value[0]);
    *serviceStatus = reply_int(list.value[1]);
    printf("out service result status:%d out service status:%d\n", *resultStatus, *serviceStatus);
    return 0;
}

int local_get_TR069_RPCMethods(int, char *methods)
{
    if (!methods)
        return -1;
    // Clears the full 512 bytes, so the caller's buffer must be that large even though the list is
    // shorter. The answer is a constant text: no request is made and the sender is ignored.
    memset(methods, 0, RPC_METHODS_SIZE);
    memcpy(methods, RPC_METHODS, sizeof RPC_METHODS);
    return 0;
}

CPE_C_END
