// Reboot: see reboot.h. Log records use the module "handler".
#include "reboot.h"

#include <string.h>

#include "cpe_task_list.h"
#include "host_env.h"
#include "logger.h"
#include "mib_operation.h"
#include "rpc_param_common.h"
#include "soapgen.h"
#include "soaparser.h"
#include "utils.h"

// Handles a Reboot request in two stages: the CommandKey and a flag go into the value tree and a
// reboot task is queued, then the reply is built. A non-zero code from the first stage becomes a
// SOAP fault instead of the normal response. Nothing here restarts the device directly.
#define FAULT_INTERNAL_ERROR 9002
#define FAULT_BAD_ARGS 9003
#define REBOOT_RECORD_WAIT_MS 1000

CPE_C_BEGIN

CPE_API int get_reboot_cmdkey(mxml_node_t *method, char *key)
{
    // Emptied first, so the caller has a terminated string even when -1 is returned.
    key[0] = '\0';
    mxml_node_t *n = method ? mxmlGetFirstChild(method) : NULL;
    while (n && !rpc_is_element(n, "CommandKey"))
        n = mxmlGetNextSibling(n);
    if (!n)
        return -1;
    const char *text = soap_node_text(n);
    // An element without text gives an empty key and succeeds; only an absent element is -1.
    if (strcpy_s(key, text ? text : "", REBOOT_KEY_SIZE) != 0) {
        key[0] = '\0';
        return -2;
    }
    return 0;
}

CPE_API int process_reboot_info(mxml_node_t *method)
{
    char key[REBOOT_KEY_SIZE];
    int got = get_reboot_cmdkey(method, key);
    if (got != 0) {
        LOGX("handler", LOG_ERROR, got == -1 ? "Reboot without CommandKey\n"
                                             : "Reboot CommandKey over 32 characters\n");
        return got == -1 ? FAULT_INTERNAL_ERROR : FAULT_BAD_ARGS;
    }
    unsigned int one = 1;
    // The key goes first: if storing it fails, the flag is not touched.
    if (setParamValue_s(REBOOT_KEY_PARAM, key) != 0 || setParamValue_u(REBOOT_FLAG_PARAM, &one) != 0) {
        LOGX("handler", LOG_ERROR, "Record the reboot in the value tree failed\n");
        return FAULT_INTERNAL_ERROR;
    }
    // Blocks the calling thread for one second, so the task cannot be queued sooner after the
    // record.
    cpe_sleep_ms(REBOOT_RECORD_WAIT_MS);
    if (add_task_list(TASK_REBOOT, NULL) != 0) {
        LOGX("handler", LOG_ERROR, "Add dev_reboot task to task list failed\n");
        return FAULT_INTERNAL_ERROR;
    }
    return 0;
}

CPE_API int gen_reboot_resp(void)
{
    return gen_soap_frame("RebootResponse") ? 0 : -1;
}

CPE_API int process_reboot(mxml_node_t *method)
{
    int fault = process_reboot_info(method);
    if (fault != 0)
        return gen_soap_fault(xmlroot, "Reboot", fault) ? 0 : -1;
    // The task is already queued here, so a -1 from building the response does not cancel it.
    return gen_reboot_resp();
}

CPE_C_END
