// The numeric parameter ids of the voice service: the table from id to
// data-model path, filled once per process, and reads and writes by id
// through the named requests. Values are never printed.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "tr069_msgClient.h"
#include "tr069_msgClient_internal.h"

// Turns a numeric id into the full data-model path that the name-based requests need. The first
// lookup triggers the fill, which joins the static leaf lists below to their group prefixes and
// stores the results in one exported array indexed by id. The by-id calls resolve their ids there,
// then hand the names to the named set or get and pass its code back. pthread_once makes threads
// that arrive during the fill wait for its end; after that a lookup just reads the table and takes
// no lock.
CPE_C_BEGIN

CPE_API ParamNamePath param_name_path[PARAM_ID_TABLE_SIZE];
// Set to 1 as the last step of the fill. The fill tests it too, so a process that sets it before
// the first lookup keeps the table as it stands.
CPE_API int is_path_init = 0;

CPE_C_END

namespace {

const char VOICE_ROOT[] = "InternetGatewayDevice.Services.VoiceService.1.";
const int LINES = 2;
const int CODECS = 5;

// Assigns ids first, first + 1, ... the paths VOICE_ROOT + group + leaf.
template <size_t N>
void add_group(unsigned first, const char *group, const char *const (&leaves)[N])
{
    // N comes from the array itself, so a leaf's position is its offset from first: adding or
    // moving a leaf in the middle of a list changes the ids of those after it.
    for (size_t i = 0; i < N; ++i) {
        char path[PARAM_ID_PATH_SIZE];
        snprintf(path, sizeof path, "%s%s%s", VOICE_ROOT, group, leaves[i]);
        add_path(first + (unsigned)i, path);
    }
}

// The same below "VoiceProfile.1.Line.<line>." + group.
template <size_t N>
void add_line_group(unsigned first, int line, const char *group, const char *const (&leaves)[N])
{
    char prefix[64];
    snprintf(prefix, sizeof prefix, "VoiceProfile.1.Line.%d.%s", line, group);
    add_group(first, prefix, leaves);
}

const char *const LINE_SIP[] = {"AuthUserName", "AuthPassword", "URI"};
const char *const PROCESSING[] = {"TransmitGain", "ReceiveGain", "EchoCancellationEnable",
                                  "EchoCancellationInUse", "EchoCancellationTail"};
// The stride of 3 in add_codec_list relies on this list having three leaves.
const char *const CODEC[] = {"Codec", "Priority", "PacketizationPeriod"};
const char *const SILENCE[] = {"SilenceSuppression"};
const char *const CALLING[] = {"CallWaitingEnable", "CallerIDEnable"};
const char *const IMS[] = {"three-party-service"};
const char *const HOTLINE[] = {"X_KV_HotlineEnable", "X_KV_HotlineNumber", "X_KV_HotlineTimer"};
const char *const LINE_ENABLE[] = {"Enable"};
const char *const TERM_ID[] = {"PhysicalTermID"};

// The first id of each group of a line's parameters.
struct LineIds {
    unsigned sip, processing, codec, calling, ims, enable, hotline, silence, termId;
};
const LineIds LINE_IDS[LINES] = {
    {49, 52, 65, 80, 82, 129, 132, 138, 124},
    {57, 60, 83, 98, 100, 130, 135, 143, 131},
};

// The codec list of a line: three ids per entry, then one id per entry for
// its silence suppression.
void add_codec_list(int line, const LineIds &ids)
{
    for (int k = 1; k <= CODECS; ++k) {
        char group[32];
        snprintf(group, sizeof group, "Codec.List.%d.", k);
        add_line_group(ids.codec + 3 * (unsigned)(k - 1), line, group, CODEC);
        add_line_group(ids.silence + (unsigned)(k - 1), line, group, SILENCE);
    }
}

// Twenty leaves take ids 0 to 19, and the SIP group starts at 20, so nothing can be appended here
// without moving to a new run.
const char *const PROFILE[] = {"Enable", "MaxSessions", "DTMFMethodG711", "NumberOfLines", "Name",
                               "DTMFMethod", "DigitMap", "X_KV_DigitMapMatchMode",
                               "X_KV_TransfercodeEnable", "X_KV_SnowslideTimer",
                               "X_KV_CIDHeadfield", "X_KV_ServerType", "X_KV_StartDigitTimer",
                               "X_KV_InterDigitTimerShort", "X_KV_InterDigitTimerLong",
                               "X_KV_HangingReminderToneTimer", "X_KV_BusyToneTimer",
                               "X_KV_NoAnswerTimer", "FaxT38.Enable", "X_KV_FaxCtrlMode"};
const char *const PHY_HOOK[] = {"HookFlashUpTime", "HookFlashDownTime", "ReversePolePulse"};
const char *const PHY_ON_HOOK[] = {"OnHookConfirmTime"};
const char *const RTP[] = {"TelephoneEventPayloadType", "Redundancy.PayloadType", "DSCPMark"};

const char *const SIP[] = {"ProxyServer", "ProxyServerPort", "ProxyServerTransport",
                           "X_KV_Standby-ProxyServer", "X_KV_Standby-ProxyServerPort",
                           "X_KV_Standby-ProxyServerTransport", "RegistrarServer",
                           "RegistrarServerPort", "RegistrarServerTransport",
                           "X_KV_Standby-RegistrarServer", "X_KV_Standby-RegistrarServerPort",
                           "X_KV_Standby-RegistrarServerTransport", "OutboundProxy",
                           "OutboundProxyPort", "X_KV_Standby-OutboundProxy",
                           "X_KV_Standby-OutboundProxyPort", "VLANIDMark", "X_KV_802-1pMark",
                           "DSCPMark", "X_KV_HeartbeatSwitch", "X_KV_HeartbeatCycle",
                           "X_KV_HeartbeatCount", "X_KV_SessionUpdateTimer", "UserAgentPort",
                           "UserAgentDomain", "UserAgentTransport", "RegisterRetryInterval",
                           "RegisterExpires", "RegistrationPeriod"};

const char *const H248[] = {"MediaGatewayControler", "MediaGatewayControlerPort",
                            "Standby-MediaGatewayControler", "Standby-MediaGatewayControlerPort",
                            "MediaGatewayPort", "DeviceID", "DeviceName", "DeviceIDType",
                            "DSCPMark", "RTPPrefix", "EphemeralTermIDAddLen",
                            "EphemeralTermIDUniform", "EphemeralTermIDStart",
                            "PhysicalTermIDPrefix", "PhysicalTermIDAddLen",
                            "PhysicalTermIDUniform", "PhysicalTermIDStart"};
const char *const H248_HEARTBEAT[] = {"HeartbeatMode", "HeartbeatCount", "HeartbeatCycle"};
const char *const CALL_ID_MODE[] = {"X_KV_CallIdMode"};

pthread_once_t table_once = PTHREAD_ONCE_INIT;

// Runs inside pthread_once, so nothing called from here may look an id up through
// getParamNameByID: that would enter the same pthread_once again and hang.
void fill_table()
{
    if (is_path_init == 1)
        return;
    // Clearing first leaves the unassigned ids, such as 148 to 163, with ulId 0 and an empty path,
    // which is how getParamNameByID recognises them.
    memset(param_name_path, 0, sizeof param_name_path);
    add_voice_path();
    add_lan_wlan_config_path();
    add_path(PARAM_ID_MAX, nullptr);
    is_path_init = 1;
}

// A named request (read or write) of count parameters by id: the ids are
// resolved in order, the first failure's code ends the call before anything
// is sent, and each id is printed with its path (never a value).
int request_by_ids(int sender, const unsigned *ids, char **values, int count, const char *what,
                   int (*request)(int, char **, char **, int))
{
    // Both arrays are sized for the message's maximum, so the callers must have checked count
    // against TR069_MSG_MAX_PARAMS. The list of pointers is needed because the named requests take
    // char ** and not a two-dimensional array.
    char names[TR069_MSG_MAX_PARAMS][PARAM_ID_PATH_SIZE];
    char *list[TR069_MSG_MAX_PARAMS];
    for (int i = 0; i < count; ++i) {
        int rc = getParamNameByID(ids[i], names[i], PARAM_ID_PATH_SIZE);
        if (rc != 0)
            return rc;
        list[i] = names[i];
    }
    // A separate loop, so these lines appear only once the whole set of ids has resolved.
    for (int i = 0; i < count; ++i)
        printf("%s param id %u: %s\n", what, ids[i], names[i]);
    return request(sender, list, values, count);
}

} // namespace

CPE_C_BEGIN

void init_param_name_path(void)
{
    pthread_once(&table_once, fill_table);
}

void add_path(unsigned id, const char *path)
{
    // Ids past the end of the table are dropped silently.
    if (id > PARAM_ID_MAX)
        return;
    param_name_path[id].ulId = id;
    client_copy_text(param_name_path[id].path, PARAM_ID_PATH_SIZE, path, PARAM_ID_PATH_SIZE);
}

void add_voice_path(void)
{
    add_group(0, "VoiceProfile.1.", PROFILE);
    add_line_group(LINE_IDS[1].sip, 2, "SIP.", LINE_SIP);
    for (int line = 1; line <= LINES; ++line) {
        const LineIds &ids = LINE_IDS[line - 1];
        add_line_group(ids.processing, line, "VoiceProcessing.", PROCESSING);
        add_codec_list(line, ids);
        add_line_group(ids.calling, line, "CallingFeatures.", CALLING);
        add_line_group(ids.ims, line, "X_KV_IMS.", IMS);
        // The empty group puts the leaf directly under the line, as in
        // "VoiceProfile.1.Line.1.Enable" for id 129.
        add_line_group(ids.enable, line, "", LINE_ENABLE);
        add_line_group(ids.hotline, line, "CallingFeatures.", HOTLINE);
    }
    add_group(101, "PhyInterface.1.X_KV_Extend.", PHY_HOOK);
    add_group(104, "VoiceProfile.1.RTP.", RTP);
    add_group(164, "PhyInterface.1.X_KV_Extend.", PHY_ON_HOOK);
    add_voice_sip_path();
    add_voice_h248_path();
}

void add_voice_sip_path(void)
{
    add_group(20, "VoiceProfile.1.SIP.", SIP);
    add_line_group(LINE_IDS[0].sip, 1, "SIP.", LINE_SIP);
}

void add_voice_h248_path(void)
{
    add_group(107, "VoiceProfile.1.X_KV_H248.", H248);
    for (int line = 1; line <= LINES; ++line)
        add_line_group(LINE_IDS[line - 1].termId, line, "X_KV_H248.", TERM_ID);
    add_group(125, "VoiceProfile.1.X_KV_H248.", H248_HEARTBEAT);
    add_group(128, "VoiceProfile.1.", CALL_ID_MODE);
}

void add_lan_wlan_config_path(void)
{
}

int getParamNameByID(unsigned id, char *buf, int size)
{
    // Checked before the table is touched; the size test also keeps a negative size from turning
    // into a huge size_t below.
    if (!buf || size <= 0 || id > PARAM_ID_MAX)
        return MSG_ERR_BAD_PARAM_ID;
    init_param_name_path();
    const ParamNamePath &entry = param_name_path[id];
    // Both tests matter: an unassigned id such as 150 fails on ulId 0, but id 0 matches a cleared
    // slot and is told apart only by its empty path.
    if (entry.ulId != id || entry.path[0] == '\0') {
        printf("param id %u has no path\n", id);
        return MSG_ERR_BAD_PARAM_ID;
    }
    client_copy_text(buf, (size_t)size, entry.path, sizeof entry.path);
    printf("param id %u: %s\n", id, entry.path);
    return 0;
}

int generalSetParamValuesToTr069(int sender, const unsigned *ids, char **values, int count)
{
    if (!ids || !values || count < 1 || count > TR069_MSG_MAX_PARAMS)
        return MSG_ERR_BAD_PARAM_ID;
    return request_by_ids(sender, ids, values, count, "set", setParamValues_toTr069);
}

int generalGetParamValuesToTr069(int sender, const unsigned *ids, char **values, int count)
{
    // Unlike the set, a count of 0 is accepted here and still reaches the named get.
    if (!ids || !values || count < 0 || count > TR069_MSG_MAX_PARAMS)
        return MSG_ERR_BAD_PARAM_ID;
    return request_by_ids(sender, ids, values, count, "get", getParamVaules_fromTr069);
}

int gerenal_tr069_operate(int opt, int sender, unsigned id, char *value)
{
    if (!value)
        return MSG_ERR_BAD_PARAM_ID;
    printf("%s param id %u\n", opt == 0 ? "get" : "set", id);
    char name[PARAM_ID_PATH_SIZE];
    int rc = getParamNameByID(id, name, sizeof name);
    // An opt other than 0 is logged as a set but passed on unchanged.
    return rc != 0 ? rc : general_set_or_get_one_param(opt, sender, name, value);
}

int gerenal_tr069_operate_params(int opt, int sender, const unsigned *ids, char **values,
                                 int count)
{
    if (!ids || !values || count < 1 || count > TR069_MSG_MAX_PARAMS)
        return MSG_ERR_BAD_PARAM_ID;
    // The values are checked before anything is logged or resolved, so one null pointer rejects
    // the whole call.
    for (int i = 0; i < count; ++i)
        if (!values[i])
            return MSG_ERR_BAD_PARAM_ID;
    for (int i = 0; i < count; ++i)
        printf("%s param id %u\n", opt == 0 ? "get" : "set", ids[i]);
    return opt == 0 ? generalGetParamValuesToTr069(sender, ids, values, count)
                    : generalSetParamValuesToTr069(sender, ids, values, count);
}

CPE_C_END
