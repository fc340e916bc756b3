// WAN middleware stand-in: the WAN manager's services in sim/wan_list (or
// the text seed sim/wan_services; format in kv_wan.h), the create and delete
// calls, and the interface-name and service-type look-ups.
#include "kv_wan.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sim.h"

namespace {

// The list file is a raw image of MasWanServiceList, while the seed is text. Once store_list has
// written the list, load_list no longer looks at the seed.
const char LIST_FILE[] = "wan_list";
const char SEED_FILE[] = "wan_services";

uint32_t host_order_address(const std::string &text)
{
    struct in_addr a;
    return inet_pton(AF_INET, text.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

template <size_t N> void copy_text(char (&dst)[N], const std::string &src)
{
    snprintf(dst, N, "%s", src.c_str());
}

uint8_t byte_of(const std::string &value)
{
    // Base 0 accepts decimal and 0x forms, and the cast keeps the low 8 bits: "0x10" gives 16.
    return (uint8_t)strtoul(value.c_str(), nullptr, 0);
}

// Handles the keys whose field is a single byte. The result tells apply_word whether the key was
// taken or must be tried against the wider fields.
bool apply_byte(MAS_WAN_SERVICE_INFO &s, const std::string &key, const std::string &value)
{
    struct Field {
        const char *key;
        uint8_t *byte;
    };
    // The pointers refer into s, so the table is built anew for each call. A new one-byte key
    // needs just a row here.
    const Field fields[] = {
        {"index", &s.stWanCfg.ucWanIndex},
        {"mode", &s.stWanCfg.ucConnectMode},
        {"type", &s.stWanCfg.ucConnectType},
        {"nat", &s.stWanCfg.ucNatEnable},
        {"ipmode", &s.stWanCfg.ucGetIpMode},
        {"enable", &s.ucWanEnable},
        {"v46", &s.stWanPppoeCfg.ucIpv4v6Mode},
        {"auth", &s.stWanPppoeCfg.ucAuthType},
        {"trigger", &s.stWanPppoeCfg.ucConnectTrigger},
        {"fe", &s.stWanPortBind.ucFeBind},
        {"wlan", &s.stWanPortBind.ucWlanBind},
        {"vlanmode", &s.stWanVlanCfg.ucVlanMode},
        {"cos", &s.stWanVlanCfg.stCvlan.ucCos},
    };
    for (const Field &f : fields) {
        if (key == f.key) {
            *f.byte = byte_of(value);
            return true;
        }
    }
    return false;
}

// Puts one key=value pair into the record. The interface name has no place in the record, so it
// travels in a string of its own. An unknown key changes nothing.
void apply_word(MAS_WAN_SERVICE_INFO &s, std::string &ifname, const std::string &key,
                const std::string &value)
{
    MAS_WAN_IPHOST_CFG &ip = s.stWanIpHostCfg;
    // Computed for text values as well, but used only by the idle and vlan keys.
    unsigned long number = strtoul(value.c_str(), nullptr, 0);
    if (apply_byte(s, key, value))
        return;
    if (key == "name")
        copy_text(s.stWanCfg.aucName, value);
    else if (key == "user")
        copy_text(s.stWanPppoeCfg.aucUserName, value);
    else if (key == "pass")
        copy_text(s.stWanPppoeCfg.aucPasswd, value);
    else if (key == "idle") {
        // The idle time is stored as two bytes, high byte first: 300 is 0x012C and becomes 1 and
        // 44.
        s.stWanPppoeCfg.usIdleTime[0] = (uint8_t)(number >> 8);
        s.stWanPppoeCfg.usIdleTime[1] = (uint8_t)number;
    } else if (key == "vlan")
        s.stWanVlanCfg.stCvlan.usVlanId = (uint16_t)number;
    else if (key == "ip")
        ip.uiIpAddress = host_order_address(value);
    else if (key == "mask")
        ip.uiNetMask = host_order_address(value);
    else if (key == "gw")
        ip.uiGateway = host_order_address(value);
    else if (key == "dns1")
        ip.uiPrimaryDns = host_order_address(value);
    else if (key == "dns2")
        ip.uiSecondaryDns = host_order_address(value);
    else if (key == "ifname")
        ifname = value;
}

// One seed line into svc and its interface name.
void parse_line(const std::string &line, MAS_WAN_SERVICE_INFO &svc, std::string &ifname)
{
    // Keys missing from the line leave their fields at zero.
    memset(&svc, 0, sizeof svc);
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
        // The split is at the first '=', so a value may contain more of them. Words are cut at
        // white space, so a value cannot hold a space, and a word without '=' is skipped.
        size_t eq = w.find('=');
        if (eq != std::string::npos)
            apply_word(svc, ifname, w.substr(0, eq), w.substr(eq + 1));
    }
}

// Calls visit(service, ifname) for each seed line; the number of lines.
template <typename F> int for_each_seed(F visit)
{
    char file[512];
    if (sim_path(SEED_FILE, file, sizeof file) != 0)
        return 0;
    std::ifstream in(file);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // Blank lines are skipped, and so are comment lines, even when the '#' is indented.
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        MAS_WAN_SERVICE_INFO svc;
        // Declared inside the loop so that a line without an ifname key does not inherit the
        // previous line's name.
        std::string ifname;
        parse_line(line, svc, ifname);
        visit(svc, ifname);
        // Counts lines the visitor may have dropped too, so the result can exceed what a list has
        // room for.
        count++;
    }
    return count;
}

// Reads up to size bytes of the file at path into buf (read straight, no
// stream buffer); false when the file cannot be opened.
bool read_raw(const char *path, void *buf, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < size) {
        // One read may return less than asked. The loop goes on until the buffer is full or the
        // file ends, and an interrupted read is repeated.
        ssize_t n = read(fd, (char *)buf + got, size - got);
        if (n > 0)
            got += (size_t)n;
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fd);
    return true;
}

// The WAN manager's list (zeroed first, so a short file leaves the rest
// zero): sim/wan_list, else the seed.
void load_list(MasWanServiceList *list)
{
    memset(list, 0, sizeof *list);
    char file[512];
    // A list file that opens wins over the seed, even when it is short or empty.
    if (sim_path(LIST_FILE, file, sizeof file) == 0 && read_raw(file, list, sizeof *list))
        return;
    // The counter lives in the lambda's own copy, hence the initialised capture and mutable.
    int count = for_each_seed([list, i = 0](const MAS_WAN_SERVICE_INFO &svc,
                                            const std::string &) mutable {
        // Lines beyond the array are read but not stored.
        if (i < MAS_WAN_SERVICE_MAX)
            list->astService[i] = svc;
        i++;
    });
    // The count is a single byte, so 300 lines give 255 instead of wrapping to 44. It may exceed
    // the array, which is why readers go through valid_count.
    list->ucCount = (uint8_t)(count > 255 ? 255 : count);
}

int store_list(const MasWanServiceList *list)
{
    // Writes the whole structure, unused records included, so its layout must match what load_list
    // reads back.
    return sim_replace(LIST_FILE, list, sizeof *list, 0644);
}

// The record's name, bounded by its width (a record's text may lack its end).
std::string name_of(const MAS_WAN_SERVICE_INFO &svc)
{
    return std::string(svc.stWanCfg.aucName, strnlen(svc.stWanCfg.aucName, MAS_WAN_NAME_SIZE));
}

// ucCount comes from a file and may be larger than the array, so loops over astService take their
// bound from here.
int valid_count(const MasWanServiceList &list)
{
    return list.ucCount > MAS_WAN_SERVICE_MAX ? MAS_WAN_SERVICE_MAX : list.ucCount;
}

// The interface name of wanName from sim/wan_ifnames; empty when none.
std::string listed_ifname(const std::string &wanName)
{
    char file[512];
    if (sim_path("wan_ifnames", file, sizeof file) != 0)
        return "";
    std::ifstream in(file);
    std::string name, ifname;
    // The file holds pairs of a WAN name and an interface name separated by white space; the first
    // match wins.
    while (in >> name >> ifname)
        if (name == wanName)
            return ifname;
    return "";
}

struct TypeWord {
    const char *words;
    int type;
};

// The whole string is compared, so word order matters: "TR069,INTERNET" is 2, while
// "INTERNET,TR069" is not found. Synonyms such as VOIP and VOICE share a number.
const TypeWord TYPE_WORDS[] = {
    {"TR069", 0},          {"INTERNET", 1},        {"TR069,INTERNET", 2},
    {"OTHER", 3},          {"IPTV", 3},            {"VOIP", 4},
    {"VOICE", 4},          {"VOIP,INTERNET", 5},   {"VOICE,INTERNET", 5},
    {"RADIUS", 7},         {"RADIUS,INTERNET", 8}, {"TR069,VOIP", 16},
    {"TR069,VOICE", 16},   {"TR069,VOIP,INTERNET", 17}, {"TR069,VOICE,INTERNET", 17},
};

} // namespace

SIM_API int MAS_Init(int moduleId)
{
    sim_journal("MAS_Init %d", moduleId);
    return 0;
}

SIM_API int initWanConnChangeRecordTbl(void)
{
    sim_journal("initWanConnChangeRecordTbl");
    return 0;
}

SIM_API int MAS_GetAllWanServiceApi(int moduleId, MasWanServiceList *list)
{
    (void)moduleId;
    if (!list)
        return -1;
    // Cleared before the forced result is looked at, so a failing call hands back an empty list.
    memset(list, 0, sizeof *list);
    // A nonzero number in sim/wan_services_result is returned in place of the list.
    long forced = sim_read_int("wan_services_result", 0);
    if (forced != 0)
        return (int)forced;
    load_list(list);
    return 0;
}

SIM_API int MAS_CreateSingleWanServiceApi(int moduleId, MAS_WAN_SERVICE_INFO *svc)
{
    if (!svc)
        return -1;
    int rc = sim_devret("MAS_CreateSingleWanServiceApi");
    MasWanServiceList list;
    if (rc == 0) {
        // The list is loaded, extended and stored whole, so a first create also turns the seed's
        // services into a list file.
        load_list(&list);
        // Tested before the append, because ucCount is the index written next; a count already
        // beyond the array is refused as well.
        if (list.ucCount >= MAS_WAN_SERVICE_MAX)
            rc = -1;
        else {
            list.astService[list.ucCount++] = *svc;
            rc = store_list(&list);
        }
    }
    // Journalled on failure too, with the code that is returned.
    sim_journal("MAS_CreateSingleWanServiceApi %d %s -> %d", moduleId, name_of(*svc).c_str(), rc);
    return rc;
}

SIM_API int MAS_DelSingleWanServiceApi(int moduleId, MAS_WAN_SERVICE_INFO *svc)
{
    if (!svc)
        return -1;
    int rc = sim_devret("MAS_DelSingleWanServiceApi");
    MasWanServiceList list;
    if (rc == 0) {
        load_list(&list);
        int count = valid_count(list), kept = 0;
        // Kept records slide down over the removed ones, and all records of that name go. Deleting
        // A from A, B, A moves B to slot 0 and leaves kept at 1.
        for (int i = 0; i < count; i++)
            if (name_of(list.astService[i]) != name_of(*svc))
                list.astService[kept++] = list.astService[i];
        // Clears the slots behind the kept records, two in that example, so no stale copies reach
        // the file.
        memset(&list.astService[kept], 0, (size_t)(count - kept) * sizeof list.astService[0]);
        // If nothing matched, the result is -1 and the file is not rewritten.
        rc = kept < count ? 0 : -1;
        list.ucCount = (uint8_t)kept;
        if (rc == 0)
            rc = store_list(&list);
    }
    sim_journal("MAS_DelSingleWanServiceApi %d %s -> %d", moduleId, name_of(*svc).c_str(), rc);
    return rc;
}

SIM_API int gl3_web_get_ifname_by_name(const char *wanName, char *ifname, size_t size)
{
    if (!wanName || !ifname || size == 0)
        return -1;
    std::string found = listed_ifname(wanName);
    // The seed is consulted only while no list file exists, since a list replaces the seed's
    // services.
    if (found.empty() && !sim_exists(LIST_FILE))
        for_each_seed([&](const MAS_WAN_SERVICE_INFO &svc, const std::string &name) {
            // The empty test keeps the first interface name found. A matching line without one
            // lets a later line of the same name supply it.
            if (found.empty() && name_of(svc) == wanName)
                found = name;
        });
    if (found.empty())
        return -1;
    // A name longer than the buffer is cut to size - 1 characters and the call still returns 0.
    snprintf(ifname, size, "%s", found.c_str());
    return 0;
}

SIM_API int getServiceTypeByName(const char *serviceList, int *type)
{
    if (!serviceList || !type)
        return -1;
    for (const TypeWord &w : TYPE_WORDS) {
        if (strcmp(w.words, serviceList) == 0) {
            *type = w.type;
            // Returning here keeps the 100 below for strings that no row matches; in that case
            // type is written although the call fails.
            return 0;
        }
    }
    *type = 100;
    return -1;
}

// ---- debug dump of the WAN manager (raw-block notice 1002) ----

SIM_API void dumpAllWanService(int flag)
{
    MasWanServiceList list;
    load_list(&list);
    int count = valid_count(list);
    // With flag 0 nothing is printed, but the journal line below is still written.
    for (int i = 0; flag && i < count; i++) {
        const MAS_WAN_SERVICE_INFO &s = list.astService[i];
        struct in_addr a;
        char ip[INET_ADDRSTRLEN];
        // The record keeps the address in host order, while inet_ntop expects network order.
        a.s_addr = htonl(s.stWanIpHostCfg.uiIpAddress);
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        printf("  wan service %d: name=%s mode=%d ip=%s\n", i, name_of(s).c_str(),
               s.stWanCfg.ucConnectMode, ip);
    }
    fflush(stdout);
    // Logs the stored count, which may be larger than the number of records printed.
    sim_journal("dumpAllWanService %d %d", flag, list.ucCount);
}
