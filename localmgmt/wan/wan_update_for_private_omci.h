// Rebuild of the WAN part of the data model from the WAN manager's list:
// at every start of the agent, and after a WAN notice of the OMCI stack or
// the web interface in private OMCI mode (raw-block notice 1006). The
// gateway's libraries do the work: they drop the WAN configuration and the
// layer-2 bridging, re-create the bridging, and re-create each listed
// service's configuration (its data-model objects included).
#pragma once

#include "cpe_api.h"
#include "wan_update_for_china.h"

CPE_C_BEGIN

// Block 1006 (only ucModuleId is read). Module 4 is ignored; otherwise the
// rebuild for that module, then the value tree is saved and the port
// mappings re-read (init_portmapping_info), whatever the rebuild gave.
CPE_API void deal_notify_wanservice_change_for_private(const WanServiceChangeNotice *notice);

// The rebuild for the module identifiers 0 (start-up), 2 (OMCI) and 5
// (web): del_wan_config, del_layer2bridging_config(0),
// add_layer2bridging_ai_config(0) (the first that fails ends it with -1),
// then notify_wanservice_change(0, 0, svc, svc) for each service of module
// 4's list in list order. The last of those results, 0 for an empty list;
// -1 (logged " notifyer source  is not OMCI/WEB ") for another module; the
// middleware's result when the list cannot be read, -1 for a count above 8
// (nothing rebuilt, the configuration already dropped).
CPE_API int private_omci_modify_tr069_wan_datamodel(int moduleId);

// The start-up rebuild (module 0); saves nothing. Runs on the main thread
// before the message server and the session loop.
CPE_API void rebuildWanDataModelAtStart(void);

CPE_C_END
