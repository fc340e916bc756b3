// Rebuild of the WAN objects from the WAN middleware's list. Log records use
// the module "tr069_devfun".
#include "wan_update_for_private_omci.h"

#include "kv_wan.h"
#include "logger.h"

// Accepts a notice only from start-up, OMCI or the web interface, then reads the middleware's
// service list and logs its count without changing any WAN object.
CPE_C_BEGIN

CPE_API int private_omci_modify_tr069_wan_datamodel(int moduleId)
{
    if (moduleId != MAS_MODULE_START && moduleId != MAS_MODULE_OMCI &&
        moduleId != MAS_MODULE_WEB) {
        LOGX("tr069_devfun", LOG_FATAL, " notifyer source  is not OMCI/WEB \n");
        return -1;
    }
    MasWanServiceList list;
    int rc = MAS_GetAllWanServiceApi(MAS_MODULE_TR069, &list);
    // The middleware's own code is passed on, so a caller may see a failure value other than -1.
    if (rc != 0) {
        LOGX("tr069_devfun", LOG_FATAL, "MAS_GetAllWanServiceApi failed iRet:%d\n", rc);
        return rc;
    }
    if (list.ucCount > MAS_WAN_SERVICE_MAX)
        return -1;
    LOGX("tr069_devfun", LOG_DEBUG, "%d WAN services listed; WAN objects kept as they stand\n",
         list.ucCount);
    return 0;
}

CPE_C_END
