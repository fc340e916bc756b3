// The client library of the agent's local message interface: what a
// gateway program includes to read and write the agent's parameters, send
// it notices, manage WAN services, port mappings, QoS, ACL, DMZ and IPv6
// settings through it, register the subscriber and store CA certificates.
// Plain C. Link with -ltr069_msgClient; the agent exports the same
// functions to the libraries it loads.
//
// Every function returns an int: 0 for success, a result code of
// tr069_msg_protocol.h for argument, transport and protocol failures, -1
// for a missing or invalid argument of a wrapper, or else the agent's
// result word. Name and value lists are arrays of count pointers to texts;
// a name holds at most 199 characters and a value at most 515 (a longer one
// is refused with MSG_ERR_PARAM_NUM); a value buffer that receives a reply
// holds TR069_MSG_PARAM_VALUE_SIZE bytes unless the function takes a size.
// Diagnostics go to standard output, failed queue calls to standard error;
// passwords are never printed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kv_net_types.h"
#include "kv_wan_types.h"
#include "tr069_msg.h"
#include "tr069_msg_blocks.h"

// A raw block as the caller describes it. For a get's reply, blockContent
// is the library's copy (release it with free), except for block 1104,
// whose reply goes into the caller's buffer of len bytes.
typedef struct RawBlock {
    int32_t blockType;
    void *blockContent; // content, or NULL
    uint32_t len;       // bytes of content, at most TR069_MSG_RAW_BLOCK_MAX
} RawBlock;

// An alarm notice: the private alarm code and its status (1 raised, 3
// cleared); the third word travels unread.
typedef struct AlarmNotice {
    int32_t private_AlarmCode;
    int32_t alarmStatus;
    int32_t spare;
} AlarmNotice;

// One entry of the numeric parameter-ID table: entry i describes id i.
#define PARAM_ID_TABLE_SIZE 512
#define PARAM_ID_MAX 165 // the table's closing entry, never a valid id
#define PARAM_ID_PATH_SIZE 200
typedef struct ParamNamePath {
    uint32_t ulId;                    // the entry's id once assigned, else 0
    char path[PARAM_ID_PATH_SIZE];    // the full path; empty when unassigned
} ParamNamePath;

#ifdef __cplusplus
static_assert(sizeof(RawBlock) == 24, "RawBlock layout");
static_assert(sizeof(AlarmNotice) == 12, "AlarmNotice layout");
static_assert(sizeof(ParamNamePath) == 204, "ParamNamePath layout");
#endif

// Sender ids the library uses for itself.
#define MSG_SENDER_LOGGER 30
#define MSG_SENDER_ACS_INFO 32
#define MSG_SENDER_CM 40

CPE_C_BEGIN

// ---- parameters and notices ----

// Named requests: read (CMD_OPT_CPEGET), read with any message type and
// command, write (CMD_OPT_CPESET; each values[i] then holds the agent's
// result code of entry i in decimal), logger options. count 1 to 11.
CPE_API int getParamVaules_fromTr069(int sender, char **names, char **values, int count);
CPE_API int getCommonParamVaules_fromTr069(int sender, int msgType, int command, char **names,
                                           char **values, int count);
CPE_API int setParamValues_toTr069(int sender, char **names, char **values, int count);
CPE_API int setLogger_toTr069(int sender, char **names, char **values, int count);
// The agent's log level, output mode, file size and modules, as sender 30.
// No status.
CPE_API int setTr069Logger(int level, int mode, int file_size, const char *module);
// Forces an Inform; *informTime receives the seconds the agent waited.
CPE_API int manual_trigger_inform(int sender, int *informTime);
CPE_API int client_local_factory_reset(int sender);
CPE_API int client_local_factory_reset_all(int sender);

// Notices, sent without waiting.
CPE_API int notifyValuesChanged_toTr069(int sender, char **names, int count);
CPE_API int notifyChangedValues_toTr069(int sender, char **names, char **values, int count);
CPE_API int notifyAlarm_toTr069(int sender, const AlarmNotice *alarm);
CPE_API int notify_RawBlock_toTr09(int sender, const RawBlock *block);

// ---- operation wrappers ----

CPE_API int setTr069Enable(int sender, const char *enable);
CPE_API int showTr069Enable(int sender, char *enable);
CPE_API int setCfgSavePeriod(int sender, int period);
CPE_API int showCfgSavePeriod(int sender, int *period);
CPE_API int setTr069_appcase(int sender, const char *appCase);
CPE_API int showTr069_appcase(int sender, char *appCase);
CPE_API int set_acs_lan(int sender, int enable);

CPE_API int set_acs_info_all(int sender, const char *url, const char *username,
                             const char *password, const char *connReqUsername,
                             const char *connReqPassword, const char *periodicInformEnable,
                             const char *periodicInformInterval);
CPE_API int show_acs_info_all(int sender, char *url, char *username, char *password,
                              char *connReqUsername, char *connReqPassword,
                              char *periodicInformEnable, char *periodicInformInterval);
CPE_API int set_acs_info(int sender, const char *url, const char *username, const char *password);
// Splits "scheme://user:password@host..." into its credentials and the
// bare URL (outputs of 512 bytes each); a URL without '@' is copied whole.
CPE_API int parse_usr_pwd_in_url(const char *url, char *username, char *password, char *out);

CPE_API int show_TR069_device_info(int sender, char *oui, char *productClass, char *serialNumber,
                                   char *manufacturer, char *modelName);
CPE_API int show_TR069_acs_ip(int sender, char *acsIp);
CPE_API int show_TR069_remote_manage_status(int sender, int *informStatus, int *connReqStatus,
                                            int unused);
CPE_API int show_TR069_connectionRequest_path_port(int sender, char *path, char *port);
CPE_API int set_TR069_connectionRequest_path_port(int sender, const char *path, const char *port);
CPE_API int show_TR069_service_config_result(int sender, int *serviceStatus, int *resultStatus);
CPE_API int local_get_TR069_RPCMethods(int unused, char *methods);

CPE_API int notify_tr069_manage_channel(int operationType, int serviceType, int ip_mode,
                                        const char *interfaceName);
CPE_API int notify_tr069_wan_info(int operationType, int serviceType, int ip_mode,
                                  const char *interfaceName, const char *wanName);
CPE_API int notify_tr069_ip_param_change(int serviceType, int ip_mode, const char *interfaceName,
                                         const char *ipAddress, const char *netmask,
                                         const char *gateway, const char *dns1, const char *dns2);
CPE_API int set_tr069_channel_gateway(const char *gateway, int unused);
CPE_API int notify_tr069_Voice_Object_add(void);
CPE_API int notify_tcp_diagnostic_complete(void);
CPE_API int notify_traceroute_diagnostic_complete(void);
CPE_API int notify_pppoe_emulator_complete(void);
CPE_API int notify_ipoe_emulator_complete(void);

CPE_API int notify_tr069_dump_wan_map(int sender);
CPE_API int notify_tr069_dump_wanservice(int sender);
CPE_API int notifyIpv6EnableChange_toTr069(int sender, const char *wanName, int enable);
CPE_API int notifyWanMulticastVlanChangeApi(int sender, unsigned char ucModuleId,
                                            signed char optFlag, const char *wanName,
                                            const void *multicastVlan);
CPE_API int notifyWanServiceChangeApi(int sender, unsigned char ucModuleId, signed char optFlag,
                                      const MAS_WAN_SERVICE_INFO *oldService,
                                      const MAS_WAN_SERVICE_INFO *newService);

// Voice (SIP) settings: opt_flag 0 reads into value (64 bytes), 1 writes.
CPE_API int tr069_operate_authUserName(int opt_flag, int sender, char *value);
CPE_API int tr069_operate_authUserNameNew(int opt_flag, signed char line, int sender, char *value);
CPE_API int tr069_operate_AuthPasswordNew(int opt_flag, signed char line, int sender, char *value);
CPE_API int tr069_operate_AuthPassword(int opt_flag, int sender, char *value);
CPE_API int tr069_operate_URI(int opt_flag, int sender, char *value);
CPE_API int tr069_operate_DirectoryNumber(int opt_flag, signed char port, int sender, char *value);
CPE_API int tr069_operate_SIP_OutboundProxy(int opt_flag, int sender, char *value);
CPE_API int tr069_operate_SIP_OutboundProxyPort(int opt_flag, int sender, int *port);
CPE_API int tr069_operate_ProxyServer(int opt_flag, int sender, char *value);
CPE_API int tr069_operate_ProxyServerPort(int opt_flag, int sender, int *port);
CPE_API int tr069_operate_StandbyProxyServer(int opt_flag, int sender, char *value);
CPE_API int tr069_operate_StandbyProxyServerPort(int opt_flag, int sender, int *port);
CPE_API int tr069_operate_RegistrarServer(int opt_flag, int sender, char *value);
CPE_API int tr069_operate_RegistrarServerPort(int opt_flag, int sender, int *port);
CPE_API int tr069_operate_StandbyRegistrarServer(int opt_flag, int sender, char *value);
CPE_API int tr069_operate_StandbyRegistrarServerPort(int opt_flag, int sender, int *port);

// ---- numeric parameter ids ----

CPE_API extern ParamNamePath param_name_path[PARAM_ID_TABLE_SIZE];
CPE_API extern int is_path_init;
CPE_API void init_param_name_path(void);
CPE_API void add_path(unsigned id, const char *path);
CPE_API void add_voice_path(void);
CPE_API void add_voice_sip_path(void);
CPE_API void add_voice_h248_path(void);
CPE_API void add_lan_wlan_config_path(void);
// The path of id into buf (cut to size - 1 characters); MSG_ERR_BAD_PARAM_ID
// for an id without one.
CPE_API int getParamNameByID(unsigned id, char *buf, int size);
CPE_API int generalSetParamValuesToTr069(int sender, const unsigned *ids, char **values, int count);
CPE_API int generalGetParamValuesToTr069(int sender, const unsigned *ids, char **values, int count);
CPE_API int gerenal_tr069_operate(int opt, int sender, unsigned id, char *value);
CPE_API int gerenal_tr069_operate_params(int opt, int sender, const unsigned *ids, char **values,
                                         int count);
// One parameter by name: opt 0 reads into value (516 bytes), 1 writes it.
CPE_API int general_set_or_get_one_param(int opt, int sender, const char *name, char *value);
// The same with a bounded result: 0, or -1 for any failure.
CPE_API int tr069_gerenal_get_set_one_param_vlaue(int sender, int opt, const char *name,
                                                  char *value, int size);

// ---- raw blocks, WAN services, port mapping, QoS, ACL, DMZ, IPv6 ----

CPE_API int set_RawBlock_toTr09(int sender, const RawBlock *block);
CPE_API int get_RawBlock_fromTr069(int sender, const RawBlock *request, RawBlock *reply);
CPE_API int tr069_set_block_common(int sender, const void *content, int len, int blockType);

CPE_API int remote_get_all_wanservice_from_tr069(int sender, RemoteWanServiceList *out);
CPE_API int remote_get_all_wanservice_from_tr069_mib(int sender, RemoteWanServiceList *out);
CPE_API int TR069_GetAllWanServiceApi(int sender, RemoteWanServiceList *out);
CPE_API int tr069_get_allwanservice_from_cpe_mib(int sender, RemoteWanServiceList *out);
CPE_API int remote_Update_WanService_toTr09(int sender, signed char optFlag,
                                            const RemoteWanServiceInfo *oldService,
                                            const RemoteWanServiceInfo *newService);
CPE_API int TR069_CreateSingleWanServiceApi(int sender, const RemoteWanServiceInfo *newService);
CPE_API int TR069_ModifySingleWanServiceApi(int sender, const RemoteWanServiceInfo *oldService,
                                            const RemoteWanServiceInfo *newService);
CPE_API int TR069_DelSingleWanServiceApi(int sender, const RemoteWanServiceInfo *service);
CPE_API int tr069_modify_singlewanservice_api_save_mib(int sender,
                                                       const RemoteWanServiceInfo *oldService,
                                                       const RemoteWanServiceInfo *newService);
CPE_API int TR069_SetWan_Extend_Info(int sender, const wan_extend_info *info);
CPE_API int remote_get_wan_index_by_wanname(int sender, const char *wanName, int nameLen,
                                            int *index, char *name, int nameSize);
CPE_API int notifyWanActive(int unused, char unused2, const char *wanName);
CPE_API int notify_wanservice_change_for_private_omci_api(unsigned char moduleId);

// Port mapping: the web interface (sender 4) only; index 0 to 12.
CPE_API int remote_set_portmapping(int caller, int index, const PortMappingEntry *entry);
CPE_API int remote_get_portmapping(int caller, int index, PortMappingEntry *entry);
CPE_API int remote_del_portmapping(int caller, int index);

CPE_API int set_qos_queue(int sender, const void *queue);
CPE_API int get_qos_queue(int sender, void *queue);
CPE_API int set_qos_app(int sender, const void *app);
CPE_API int get_qos_app(int sender, void *app);
CPE_API int set_qos_classification(int sender, const void *classification);
CPE_API int get_qos_classification(int sender, void *classification);
CPE_API int tr069_set_acl_cfg(int sender, const void *acl);
CPE_API int tr069_set_dmz_cfg(int sender, const int *dmz);
CPE_API int tr069_set_ipv6_info(int sender, const char *text, const char *ipv6Info, int mask);

// Shared memory, keyed and laid out as tr069_msg_protocol.h says (which
// also declares shareMemoryInit); a segment smaller than asked is refused.
// client_shareMemory_attach attaches an existing segment of at least
// TR069_SHM_READ_SIZE bytes; the caller detaches it with shmdt. The other
// three detach before they return.
CPE_API int client_shareMemory_attach(void **segment, const char *path, int proj_id);
CPE_API int notify_omci_mode_when_boot(int omciMode);
CPE_API int get_tr069agent_publish_struct(void *out);
CPE_API int getTR069_final_appcase(int *appCase);

// ---- subscriber registration ----

CPE_API int device_register(int sender, const char *userName, const char *userId);
CPE_API int device_password_register(int sender, const char *password);
CPE_API int remote_get_reg_status(int *registered);

// ---- service wrappers ----

CPE_API int set_qos_enable(int sender, int enable);
CPE_API int get_qos_enable(int sender, int *enable);
CPE_API int set_qos_mode(int sender, const char *mode, int unused);
CPE_API int get_qos_mode(int sender, char *mode, int size);
CPE_API int tr069_operate_telnet_cli_enable(char unused, int opt, int *enable);
CPE_API int tr069_operate_telnet_cli_username(char sender, int opt, char *value, int size);
CPE_API int tr069_operate_telnet_cli_password(char sender, int opt, char *value, int size);
CPE_API int tr069_operate_ssh_cli_enable(char unused, int opt, int *enable);
CPE_API int tr069_operate_ssh_cli_username(char sender, int opt, char *value, int size);
CPE_API int tr069_operate_ssh_cli_password(char sender, int opt, char *value, int size);
CPE_API int tr069_operate_multicast_vlan(int opt, int sender, unsigned port, char *vlan);
CPE_API int tr069_operate_multicast_vlan_enable(int opt, int sender, int *enable);
CPE_API int config_module_notify_tr069(int sender);
CPE_API int client_zpms_factory_reset(void);
CPE_API int tr069_module_factory_reset_by_cm(int kind);
CPE_API int show_TR069_preconf_path(int sender, char *path);
// Stores len bytes (1 to 1 MiB) as the CA certificate file name under
// "/kvconf/ssl"; a name with '/' or that is "." or ".." is refused.
CPE_API int web_ssl_certificate(const void *data, const char *name, int len);

CPE_C_END
