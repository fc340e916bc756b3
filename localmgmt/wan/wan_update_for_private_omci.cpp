// Rebuild of the WAN objects from the WAN manager's list.
#include "wan_update_for_private_omci.h"

#include <string.h>

#include "kv_services.h"
#include "kv_wan.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_save.h"

namespace {

// The gateway's WAN configuration and bridging dropped and the bridging
// re-created; 0, or -1 at the first step that fails.
int drop_wan_configuration(void)
{
    // Nothing is rolled back: when the second or third step fails, the WAN configuration is
    // already gone, and the caller then re-creates no service.
    if (del_wan_config() != 0) {
        LOGX("tr069_msg", LOG_FATAL, " del_wan_config failed \n");
        return -1;
    }
    if (del_layer2bridging_config(0) != 0) {
        LOGX("tr069_msg", LOG_FATAL, "del_layer2bridging_config failed \n");
        return -1;
    }
    if (add_layer2bridging_ai_config(0) != 0) {
        LOGX("tr069_msg", LOG_FATAL, "add_layer2bridging_ai_config failed \n");
        return -1;
    }
    return 0;
}

} // namespace

CPE_C_BEGIN

void deal_notify_wanservice_change_for_private(const WanServiceChangeNotice *notice)
{
    if (!notice)
        return;
    LOGX("tr069_msg", LOG_DEBUG, "  ucModuleId =%d  ....\n", notice->ucModuleId);
    LOGX("tr069_msg", LOG_DEBUG, "  optFlag =%d  ....\n", notice->optFlag);
    // The rebuild itself passes module 0 to the gateway, while it reads the list as this agent's
    // module.
    if (notice->ucModuleId == MAS_MODULE_TR069)
        return;
    private_omci_modify_tr069_wan_datamodel(notice->ucModuleId);
    save_cpe_mib_xml();
    tr069mib_saved();
    init_portmapping_info();
}

int private_omci_modify_tr069_wan_datamodel(int moduleId)
{
    if (moduleId != MAS_MODULE_START && moduleId != MAS_MODULE_OMCI &&
        moduleId != MAS_MODULE_WEB) {
        LOGX("tr069_msg", LOG_FATAL, " notifyer source  is not OMCI/WEB \n");
        return -1;
    }
    if (drop_wan_configuration() != 0)
        return -1;
    MasWanServiceList list;
    memset(&list, 0, sizeof list);
    int rc = MAS_GetAllWanServiceApi(MAS_MODULE_TR069, &list);
    if (rc != 0) {
        LOGX("tr069_devfun", LOG_FATAL, "MAS_GetAllWanServiceApi failed iRet:%d\n", rc);
        return rc;
    }
    // The count bounds the loop over astService, so it is checked before the first record is
    // touched.
    if (list.ucCount > MAS_WAN_SERVICE_MAX) {
        LOGX("tr069_devfun", LOG_FATAL, "WAN service count %d above %d\n", list.ucCount,
             MAS_WAN_SERVICE_MAX);
        return -1;
    }
    rc = 0;
    // Each record is passed as both the old and the new one. A failed service does not stop the
    // others, and rc is overwritten each time: results of -1 and then 0 return 0.
    for (int i = 0; i < list.ucCount; i++)
        rc = notify_wanservice_change(MAS_MODULE_START, 0, &list.astService[i],
                                      &list.astService[i]);
    return rc;
}

void rebuildWanDataModelAtStart(void)
{
    // The result is dropped, so a failed rebuild does not hold up the start and shows only in the
    // log.
    private_omci_modify_tr069_wan_datamodel(MAS_MODULE_START);
}

CPE_C_END
