// Port-mapping library stand-in: see kv_portmapping.h.
#include "kv_portmapping.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent_fn.h"
#include "sim.h"

namespace {

// Two columns per line, an index and a data-model path, kept under sim/ so the table outlives the
// process.
const char PATHS_FILE[] = "portmapping_paths";
// Both users pass 1 for the first number and the connection device for the second. The closing dot
// lets an object name be appended directly.
const char WCD_PATH[] = "InternetGatewayDevice.WANDevice.%d.WANConnectionDevice.%d.";
const int PATH_SIZE = 256;
const int VALUE_SIZE = 512; // the agent's single-parameter buffers

// The agent's exported functions, looked up in the process.
struct AgentApi {
    int (*addobj)(const char *table_path, int *number);
    void *(*search)(const char *path);
    int (*set)(const char *path, const char *value);
    // Takes no buffer size, so a caller must hand it VALUE_SIZE bytes.
    int (*get)(const char *path, char *out);
};

// False when the library is not inside the agent.
bool agent_api(AgentApi &api)
{
    // The chain stops at the first name that fails to resolve, so the pointers may be called only
    // after a true result.
    return resolve("mid_addobj", api.addobj) && resolve("param_search", api.search) &&
           resolve("general_set_param_operate", api.set) &&
           resolve("general_get_param_operate", api.get);
}

bool index_ok(int index) { return index >= 0 && index <= PORTMAPPING_INDEX_MAX; }

// Port 0 is refused, and so is anything from 65536 up, which the 32-bit field could hold.
bool port_ok(uint32_t port) { return port >= 1 && port <= 65535; }

// A text field of the entry, at most its width less one.
template <size_t N> std::string text_of(const char (&field)[N])
{
    // strnlen keeps the read inside the array, so a field filled to its end without a terminator
    // gives its first N - 1 characters.
    return std::string(field, strnlen(field, N - 1));
}

template <size_t N> void put_text(char (&field)[N], const char *text)
{
    // Cuts to N - 1 characters and terminates, so text longer than the field cannot overrun it.
    snprintf(field, N, "%s", text);
}

// The index -> path lines of sim/portmapping_paths.
std::map<int, std::string> load_paths()
{
    std::map<int, std::string> paths;
    char text[4096];
    // A missing file counts as an empty table, which is the state before the first save.
    if (sim_read(PATHS_FILE, text, sizeof text) < 0)
        return paths;
    std::istringstream lines(text);
    int index;
    std::string path;
    // Extraction splits on white space, so a path must not contain any. Reading stops at the first
    // line that lacks a leading number; a repeated index keeps its last path.
    while (lines >> index >> path)
        if (index_ok(index))
            paths[index] = path;
    return paths;
}

int save_paths(const std::map<int, std::string> &paths)
{
    std::string text;
    // The map iterates in index order, so the file comes out sorted, in the form load_paths reads
    // back.
    for (const auto &p : paths)
        text += std::to_string(p.first) + " " + p.second + "\n";
    return sim_write(PATHS_FILE, text.c_str());
}

// The connection object of the entry's WAN ("...WANIPConnection.N."), by
// the connection device's kind; empty for neither.
std::string connection_path(const PortMappingEntry *e)
{
    char wcd[PATH_SIZE];
    snprintf(wcd, sizeof wcd, WCD_PATH, 1, (int)e->wanConnectionDevice);
    // This goes through the exported check, so the look-up adds its own journal line and a result
    // ordered for that function decides the kind here too.
    int kind = check_portmapping_wan_type((int)e->wanConnectionDevice);
    const char *conn = kind == PORTMAPPING_WAN_PPP ? "WANPPPConnection"
                       : kind == PORTMAPPING_WAN_IP ? "WANIPConnection"
                                                    : nullptr;
    // The empty string makes create_instance give up before it adds anything.
    if (!conn)
        return std::string();
    // Connection device 3 of the IP kind with connection 2 gives
    // "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.3.WANIPConnection.2.".
    return std::string(wcd) + conn + "." + std::to_string(e->wanConnection) + ".";
}

// The eight parameters of an instance, in the order of values_of.
const char *const FIELD_NAMES[] = {
    "PortMappingEnabled", "PortMappingLeaseDuration", "RemoteHost",
    "ExternalPort",       "InternalPort",             "PortMappingProtocol",
    "InternalClient",     "PortMappingDescription",
};
// values_of must return this many strings, because create_instance walks both lists with one
// counter.
const int FIELD_COUNT = sizeof FIELD_NAMES / sizeof FIELD_NAMES[0];

// The order is a contract with FIELD_NAMES: create_instance writes string i to parameter i, so
// moving one without the other would store a value under the wrong name.
std::vector<std::string> values_of(const PortMappingEntry *e)
{
    return {e->enable ? "1" : "0",         std::to_string(e->leaseDuration),
            text_of(e->remoteHost),        std::to_string(e->externalPort),
            std::to_string(e->internalPort), text_of(e->protocol),
            text_of(e->internalClient),    text_of(e->description)};
}

// Parsing stops at the first character that is no digit, and empty text gives 0.
uint32_t number_of(const char *text) { return (uint32_t)strtoul(text, nullptr, 10); }

// Reads the instance's values into entry through the agent.
int read_instance(const char *conn, const int *inst, PortMappingEntry *entry)
{
    AgentApi api;
    if (!inst || !entry || !agent_api(api))
        return -1;
    char base[PATH_SIZE];
    // inst holds the WAN device, connection device, connection and mapping numbers in that order.
    // With {1, 3, 2, 5} and "WANIPConnection" the path ends in
    // "WANConnectionDevice.3.WANIPConnection.2.PortMapping.5.".
    snprintf(base, sizeof base, "InternetGatewayDevice.WANDevice.%d.WANConnectionDevice.%d.%s.%d."
                                "PortMapping.%d.",
             inst[0], inst[1], conn, inst[2], inst[3]);
    char v[FIELD_COUNT][VALUE_SIZE];
    for (int i = 0; i < FIELD_COUNT; i++) {
        // Cleared first, so a get that succeeds without writing reads as empty text, or as 0 for a
        // number.
        v[i][0] = '\0';
        int rc = api.get((std::string(base) + FIELD_NAMES[i]).c_str(), v[i]);
        // The entry is filled after the loop, so a failing parameter leaves the caller's entry as
        // it was.
        if (rc != 0)
            return rc;
    }
    entry->wanConnectionDevice = (uint32_t)inst[1];
    entry->wanConnection = (uint32_t)inst[2];
    // Any nonzero number counts as enabled. The positions in v follow FIELD_NAMES, so v[3] below
    // is the external port.
    entry->enable = number_of(v[0]) != 0;
    entry->leaseDuration = number_of(v[1]);
    put_text(entry->remoteHost, v[2]);
    entry->externalPort = number_of(v[3]);
    entry->internalPort = number_of(v[4]);
    put_text(entry->protocol, v[5]);
    put_text(entry->internalClient, v[6]);
    put_text(entry->description, v[7]);
    return 0;
}

// Adds an instance under the entry's connection and writes its values;
// inst becomes its path once it exists. 0 or the failing call's code.
int create_instance(const PortMappingEntry *entry, std::string &inst)
{
    AgentApi api;
    std::string conn = connection_path(entry);
    // Both checks come before addobj, so a WAN of unknown kind or an unreachable agent leaves the
    // data model unchanged.
    if (conn.empty() || !agent_api(api))
        return -1;
    std::string table = conn + "PortMapping.";
    int number = 0;
    int rc = api.addobj(table.c_str(), &number);
    if (rc != 0)
        return rc;
    // Set before the values are written, so the caller can still journal the path when a later set
    // fails. Number 4 gives "...PortMapping.4.".
    inst = table + std::to_string(number) + ".";
    std::vector<std::string> values = values_of(entry);
    for (int i = 0; i < FIELD_COUNT; i++)
        if ((rc = api.set((inst + FIELD_NAMES[i]).c_str(), values[i].c_str())) != 0)
            return rc;
    return 0;
}

// Records index -> inst; another index naming inst loses its line.
int record_path(int index, const std::string &inst)
{
    std::map<int, std::string> paths = load_paths();
    // erase returns the following element, so the loop advances on both branches. If index 2 named
    // this path and index 5 is being recorded, the line of 2 goes.
    for (auto it = paths.begin(); it != paths.end();)
        it = it->second == inst ? paths.erase(it) : std::next(it);
    // Replaces whatever path this index had before.
    paths[index] = inst;
    return save_paths(paths);
}

// -1 for a missing entry or a bad index, -2 for a bad port, else 0.
int check_entry(int index, const PortMappingEntry *entry)
{
    if (!entry || !index_ok(index))
        return -1;
    // The ports are read only after the null check above.
    return port_ok(entry->externalPort) && port_ok(entry->internalPort) ? 0 : -2;
}

} // namespace

// The result points into a buffer of the calling thread and stays valid until that thread calls
// again. A caller that needs it longer must copy it.
SIM_API const char *query_portmapping_path_by_index(int index)
{
    static thread_local char path[PATH_SIZE];
    std::map<int, std::string> paths = load_paths();
    auto it = paths.find(index);
    AgentApi api;
    // The agent is asked only when a path is recorded. A recorded path whose object the agent
    // cannot find is reported as none, while its line stays in the file.
    bool found = it != paths.end() && agent_api(api) && api.search(it->second.c_str());
    sim_journal("query_portmapping_path_by_index %d -> %s", index,
                found ? it->second.c_str() : "none");
    if (!found)
        return nullptr;
    // The map dies with this call, so the text has to move to the static buffer.
    put_text(path, it->second.c_str());
    return path;
}

SIM_API int check_portmapping_wan_type(int wanConnectionDevice)
{
    // A nonzero ordered code takes the place of the look-up and is returned as the kind.
    int kind = sim_devret("check_portmapping_wan_type");
    AgentApi api;
    if (kind == 0 && agent_api(api)) {
        char conn[PATH_SIZE];
        snprintf(conn, sizeof conn, WCD_PATH, 1, wanConnectionDevice);
        // Instance 1 is the one probed, and PPP comes first, so a device with both connections
        // reports PPP. With neither, or without the agent, the kind stays 0.
        if (api.search((std::string(conn) + "WANPPPConnection.1.").c_str()))
            kind = PORTMAPPING_WAN_PPP;
        else if (api.search((std::string(conn) + "WANIPConnection.1.").c_str()))
            kind = PORTMAPPING_WAN_IP;
    }
    sim_journal("check_portmapping_wan_type %d -> %d", wanConnectionDevice, kind);
    return kind;
}

SIM_API int get_ppp_portmapping_from_mib(const int *inst, PortMappingEntry *entry)
{
    int rc = sim_devret("get_ppp_portmapping_from_mib");
    // A nonzero ordered code skips the read and leaves entry untouched.
    if (rc == 0)
        rc = read_instance("WANPPPConnection", inst, entry);
    sim_journal("get_ppp_portmapping_from_mib -> %d", rc);
    return rc;
}

SIM_API int get_ip_portmapping_from_mib(const int *inst, PortMappingEntry *entry)
{
    int rc = sim_devret("get_ip_portmapping_from_mib");
    // Same path as the PPP getter, with the other connection object in the name.
    if (rc == 0)
        rc = read_instance("WANIPConnection", inst, entry);
    sim_journal("get_ip_portmapping_from_mib -> %d", rc);
    return rc;
}

SIM_API int add_portmapping_one_entry_to_tr069(int index, const PortMappingEntry *entry)
{
    int rc = check_entry(index, entry);
    // Checking, the ordered result, creation and recording run in this order, and each step needs
    // 0 from the one before.
    if (rc == 0)
        rc = sim_devret("add_portmapping_one_entry_to_tr069");
    std::string inst;
    if (rc == 0)
        rc = create_instance(entry, inst);
    // The index is recorded after all parameters are set, so a partly written instance gets no
    // line in the path table.
    if (rc == 0)
        rc = record_path(index, inst);
    // A path together with a nonzero code means the instance was added and a later step failed;
    // "-" means none was added.
    sim_journal("add_portmapping_one_entry_to_tr069 %d %s -> %d", index,
                inst.empty() ? "-" : inst.c_str(), rc);
    return rc;
}

SIM_API int mas_set_port_mapping_api(int moduleId, int index, const PortMappingEntry *entry)
{
    int rc = check_entry(index, entry);
    // Past the check this call takes its ordered result and journals it; it touches neither the
    // agent nor the path table.
    if (rc == 0)
        rc = sim_devret("mas_set_port_mapping_api");
    // check_entry turns a null entry into -1 but the call is still journalled, so the fields need
    // this guard.
    if (entry)
        sim_journal("mas_set_port_mapping_api module=%d index=%d wan=%u.%u ext=%u int=%u "
                    "proto=%s -> %d",
                    moduleId, index, entry->wanConnectionDevice, entry->wanConnection,
                    entry->externalPort, entry->internalPort, text_of(entry->protocol).c_str(), rc);
    else
        sim_journal("mas_set_port_mapping_api module=%d index=%d (none) -> %d", moduleId, index, rc);
    return rc;
}

SIM_API void dump_portmapping_info(const PortMappingEntry *entry)
{
    if (!entry)
        return;
    sim_journal("dump_portmapping_info wan=%u.%u enable=%u ext=%u int=%u proto=%s client=%s",
                entry->wanConnectionDevice, entry->wanConnection, entry->enable,
                entry->externalPort, entry->internalPort, text_of(entry->protocol).c_str(),
                text_of(entry->internalClient).c_str());
}
