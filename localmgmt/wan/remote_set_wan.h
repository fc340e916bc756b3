// Remote WAN configuration: other processes of the gateway (the web
// interface, the command-line tool) add, change and delete WAN services
// through the agent, list them and ask for a WAN's connection device, with
// raw blocks 1100, 1102, 1104 and 1105.
//
// A service added here is named by the agent from its mode, connect type
// and VLAN; its objects come from the WAN data-model synchronisation
// (add_wan_service_objects), which also enters it in the WAN name table;
// the settings the middleware record lacks (multicast VLAN, PPP trigger
// and idle time, IP version mode, Enable) are then written through the
// device functions. Requests of the command-line tool go to the WAN
// middleware instead. Every by-name step works on the name table, whose
// names are unique here: an add of a name already in the table is refused.
// The management connection (get_tr069WCD_instance_path) is never deleted.
//
// Records come from other processes: every text is read bounded by its
// field's width. All functions run on the message-server thread under
// msgserver_tr069_mutex_lock. Log records use the modules "tr069_msg" and
// "tr069_devfun".
#pragma once

#include <stdint.h>

#include "TRF_param.h"
#include "cpe_api.h"
#include "kv_wan.h"
#include "tr069_msg_blocks.h"


CPE_C_BEGIN

// 2 while a modify deletes the old service's objects, 1 afterwards, 0
// before the first modify; read by libraries loaded into the agent.
CPE_API extern int g_del_portmapping_flag;

// Block 1100. 0 and nothing done until start-up is complete; a request of
// the command-line tool (module 3) other than optFlag 3 goes to
// deal_update_wanservice_info_by_cli; otherwise add, modify (1, 3) or
// delete by optFlag, -1 for another flag or a missing request. An add
// rewrites the new service's name inside req.
CPE_API int deal_remote_update_wanservice_info(RemoteWanUpdateRequest *req);

// The command line's add (optFlag 0) or delete (2) handed to the WAN
// middleware as module 4: its result; 0 without a call for another flag;
// -1 for a missing record.
CPE_API int deal_update_wanservice_info_by_cli(RemoteWanServiceInfo *svc, int optFlag);

// Names svc, creates its objects and writes its extra settings and Enable.
// 0; -1 when it cannot be named, its name is in use or its objects cannot
// be made (what was made is removed); the Enable write's failure after its
// objects were removed again.
CPE_API int web_add_wan(RemoteWanServiceInfo *svc);

// Deletes the connection device of the service named like svc from the
// device, the access tree and the value tree, and its name-table entry. 0;
// -1 for a missing record, a name without entry or the management
// connection; else the deletion's failure.
CPE_API int web_delete_wan(const RemoteWanServiceInfo *svc);

// The name of svc from its mode, connect type and VLAN into its aucName
// ("INTERNET_R_VID_41"). 0, or -1 (aucName unchanged) for a missing record
// or a mode or connect type without a word.
CPE_API int tr069_use_gl3_generate_wan_name(RemoteWanServiceInfo *svc);

// Writes the multicast VLAN, the PPP trigger and idle time and the IP
// version mode of the service named like svc. 0 when every write
// succeeded; -1 otherwise or when checkMoreWanInfo refuses svc.
CPE_API int more_set_wan(const RemoteWanServiceInfo *svc);

// 0 when the connection kind of svc is IP or PPP, ipMode is 1 to 3, a PPP
// service's connectionTrigger is at most 2 and multicastVlan at most 4096;
// -1 otherwise.
CPE_API int checkMoreWanInfo(const RemoteWanServiceInfo *svc);

// The locator of the connection that the name table holds for the name of
// svc. 0, or -1 for a missing record, a name without entry or a path with
// more than four instance numbers.
CPE_API int getWanLocatorByName(const RemoteWanServiceInfo *svc, LocateInfo *loc);

// Writes *ipMode to X_IPMode of the connection at loc of kind (1 IP, 2
// PPP): the device's result; -1 for a missing value or another kind.
CPE_API int setWanIPMode(uint32_t *ipMode, LocateInfo *loc, int kind);

// Writes ucWanEnable of svc to the Enable of its connection: the device's
// result; -1 when the name is not in the name table.
CPE_API int setWanEnable(const RemoteWanServiceInfo *svc);

// Blocks 1105 and 1102: the services of the name table (in table order, at
// most 8) from the data model into list. 0; -1 for a missing list.
CPE_API int deal_remote_get_all_wanservice_info(RemoteWanServiceList *list);

// Block 1102 from sender 2: the middleware's services, each record whole.
// 0; -1 for a missing list, a failed read or a count above 8.
CPE_API int getAllWanServiceFromMiddleware(RemoteWanServiceList *list);

// Block 1104: the connection device's number (*index) and the connection's
// Name (name_out, REMOTE_WAN_INDEX_NAME_SIZE bytes) of the WAN name; a name
// not in the table is echoed (at most 255 characters) and *index left. 0;
// -1 for a missing argument.
CPE_API int deal_remote_get_wan_index_by_wanname(const char *name, int *index, char *name_out);

CPE_C_END
