// GetRPCMethods: see getrpcmeth.h. Log records use the module "handler".
#include "getrpcmeth.h"

#include <stdio.h>

#include "logger.h"
#include "soapgen.h"

// The methods the agent answers, in the order of the reply.
static const char *const rpc_methods[] = {
    "GetRPCMethods",          "SetParameterValues", "GetParameterValues", "GetParameterNames",
    "GetParameterAttributes", "SetParameterAttributes", "AddObject",      "DeleteObject",
    "Reboot",                 "Download",           "Upload",             "FactoryReset",
    "ScheduleInform",
};
#define RPC_METHOD_COUNT ((int)(sizeof rpc_methods / sizeof rpc_methods[0]))

// Adds MethodList with one "string" per name under the method element. 0
// or -1.
static int gen_getrpc_method(mxml_node_t *method, const char *const *names, int count)
{
    mxml_node_t *list = mxmlNewElement(method, "MethodList");
    if (!list)
        return -1;
    char array[32];
    snprintf(array, sizeof array, "cwmp:string[%d]", count);
    mxmlElementSetAttr(list, "xsi:type", "SOAP-ENC:Array");
    mxmlElementSetAttr(list, "SOAP-ENC:arrayType", array);
    for (int k = 0; k < count; k++) {
        mxml_node_t *s = mxmlNewElement(list, "string");
        if (!s || !mxmlNewOpaque(s, names[k])) {
            LOGX("handler", LOG_ERROR, "add RPC methodlist error\n");
            return -1;
        }
    }
    return 0;
}

int process_getrpc(mxml_node_t *method)
{
    (void)method;
    mxml_node_t *resp = gen_soap_frame("GetRPCMethodsResponse");
    if (!resp || gen_getrpc_method(resp, rpc_methods, RPC_METHOD_COUNT) != 0) {
        LOGX("handler", LOG_ERROR, "generate rpcmethods xml date failure\n");
        return -1;
    }
    return 0;
}
