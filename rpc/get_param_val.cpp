// GetParameterValues: see get_param_val.h.
//
// Error policy: the entry builders return 0 or a CWMP fault code (9002,
// 9004 once the reply has passed the transport buffer, 9005); the first
// name that fails replaces the whole response by a fault reply. The handler
// returns 0 when a reply stands, -1 when none could be built. Log records
// use the module "handler"; values are never logged.
#include "get_param_val.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "TRF_param.h"
#include "boot_version_control.h"
#include "call_dev_func.h"
#include "logger.h"
#include "reply_size.h"
#include "rpc_param_common.h"
#include "soapgen.h"
#include "soaparser.h"
#include "utils.h"

#define GPV_VALUE_SIZE 2048 // text buffer of one getter call
#define FAULT_INTERNAL 9002
#define FAULT_BAD_NAME 9005

// One request: the ParameterList being filled and its entry count.
struct GpvCall {
    mxml_node_t *list;
    int count;
};

// The xsi:type of a type letter, NULL for an unknown letter. Binary values
// are "xsd:base64Binary", the XML Schema type of base64 text (a bare
// "xsd:base64" names no type, and a schema-checking ACS refuses it).
static const char *xsd_type(char type)
{
    switch (type) {
    case 's': return "xsd:string";
    case 'i': return "xsd:int";
    case 'u': return "xsd:unsignedInt";
    case 'b': return "xsd:boolean";
    case 'd': return "xsd:dateTime";
    case 'B': return "xsd:base64Binary";
    default: return NULL;
    }
}

// Reads param through its getter into text (GPV_VALUE_SIZE bytes) as the
// reply shows it. 0, or 9002 when the getter does not answer 0.
static int read_value(const TrfParam *param, LocateInfo *loc, char *text)
{
    int rc;
    if (param->type == 'u') {
        uint32_t u = 0;
        rc = call_dev_func(param->dev_func, 0, &u, loc, 'u');
        snprintf(text, GPV_VALUE_SIZE, "%" PRIu32, u);
    } else if (param->type == 'i' || param->type == 'b') {
        int32_t i = 0;
        rc = call_dev_func(param->dev_func, 0, &i, loc, param->type);
        snprintf(text, GPV_VALUE_SIZE, "%" PRId32, i);
    } else {
        rc = call_dev_func(param->dev_func, 0, text, loc, param->type);
        text[GPV_VALUE_SIZE - 1] = '\0';
    }
    if (rc != 0) {
        if (param->type == 's')
            LOGX("handler", LOG_FATAL, " call_dev_func :name=%s ,get/s fail \n", param->dev_func);
        else
            LOGX("handler", LOG_FATAL, " call_dev_func :name=%s,get/%c fail \n", param->dev_func,
                 param->type);
        return FAULT_INTERNAL;
    }
    return 0;
}

// Reads the value of the parameter param named full into text
// (GPV_VALUE_SIZE bytes). A write-only string or base64 value reads as the
// empty text, so that a password or key never leaves the agent; a
// write-only parameter of another type answers its value. An empty dateTime
// reads as the Unknown Time (an xsd:dateTime has no empty value). 0 or 9002.
static int get_param_val(TrfParam *param, const char *full, char *text)
{
    text[0] = '\0';
    LocateInfo *loc = param->owner ? &param->owner->locate : NULL;
    if (loc)
        path_locate(full, loc);
    int rc = read_value(param, loc, text);
    if (param->rw == 1) {
        LOGX("handler", LOG_DEBUG, "Unreadable\n");
        if (param->type == 's' || param->type == 'B')
            explicit_bzero(text, GPV_VALUE_SIZE);
    }
    if (param->type == 'd' && text[0] == '\0')
        strcpy_s(text, CWMP_UNKNOWN_TIME, GPV_VALUE_SIZE);
    return rc;
}

// Counts the serialised entry into the reply's size. 0, or 9004 when the
// reply can no longer fit the transport buffer.
static int count_entry(const char *full, const char *xsd, const char *text)
{
    size_t n = xml_element_len("ParameterValueStruct", NULL) + xml_element_len("Name", full) +
               xml_element_len("Value", text) + sizeof " xsi:type=\"\"" - 1 + strlen(xsd);
    return reply_size_add(n) == 0 ? 0 : FAULT_RESOURCES_EXCEEDED;
}

// Adds one ParameterValueStruct for param under the name full. 0, 9002 or
// 9004.
static int gen_param_struct(GpvCall *call, TrfParam *param, const char *full)
{
    const char *xsd = xsd_type(param->type);
    if (!xsd) {
        LOGX("handler", LOG_ERROR, "Don't support this data type\n");
        return FAULT_INTERNAL;
    }
    char text[GPV_VALUE_SIZE];
    int rc = get_param_val(param, full, text);
    if (rc == 0)
        rc = count_entry(full, xsd, text);
    if (rc != 0)
        return rc;
    mxml_node_t *st = mxmlNewElement(call->list, "ParameterValueStruct");
    mxml_node_t *name = st ? mxmlNewElement(st, "Name") : NULL;
    mxml_node_t *value = name && mxmlNewOpaque(name, full) ? mxmlNewElement(st, "Value") : NULL;
    if (!value)
        return FAULT_INTERNAL;
    mxmlElementSetAttr(value, "xsi:type", xsd);
    if (!mxmlNewOpaque(value, text))
        return FAULT_INTERNAL;
    call->count++;
    return 0;
}

// The entries of every parameter of obj, named prefix + parameter name.
static int gen_obj_params(GpvCall *call, TrfObject *obj, const char *prefix)
{
    char full[RPC_PATH_SIZE];
    for (TrfParam *p = obj->first_param; p; p = p->next) {
        if (rpc_join_path(full, prefix, p->name, NULL) != 0)
            return FAULT_INTERNAL;
        int rc = gen_param_struct(call, p, full);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// The entries of the subtree walk from obj with prefix: the parameters of
// obj and of its following siblings first, then their subtrees (the last
// sibling's first). 0, 9002 or 9004.
static int get_partialpath_value(GpvCall *call, TrfObject *obj, const char *prefix)
{
    obj = rpc_first_listed(obj);
    if (!obj)
        return 0;
    char path[RPC_PATH_SIZE];
    if (rpc_join_path(path, prefix, obj->name, ".") != 0)
        return FAULT_INTERNAL;
    int rc = gen_obj_params(call, obj, path);
    if (rc == 0)
        rc = get_partialpath_value(call, obj->next, prefix);
    if (rc == 0)
        rc = get_partialpath_value(call, obj->first_child, path);
    return rc;
}

static int gen_full_name(GpvCall *call, const char *name)
{
    TrfParam *param = (TrfParam *)param_search(name);
    if (!param) {
        LOGX("handler", LOG_ERROR, "Find parameter: %s failed\n", name);
        return FAULT_BAD_NAME;
    }
    if (rpc_hide_applies() && rpc_obj_hidden(param->owner))
        return FAULT_BAD_NAME;
    return gen_param_struct(call, param, name);
}

static int gen_partial_path(GpvCall *call, const char *path)
{
    TrfObject *obj = (TrfObject *)param_search(path);
    if (!obj) {
        LOGX("handler", LOG_ERROR, "Find Object failed\n");
        return FAULT_BAD_NAME;
    }
    if (rpc_hide_applies() && rpc_obj_hidden(obj))
        return FAULT_BAD_NAME;
    int rc = gen_obj_params(call, obj, path);
    return rc == 0 ? get_partialpath_value(call, obj->first_child, path) : rc;
}

// All entries of one requested name. 0, 9002, 9004 or 9005.
static int gen_param_node(GpvCall *call, const char *name)
{
    size_t len = strlen(name);
    if (len > 0 && name[len - 1] == '.')
        return gen_partial_path(call, name);
    return gen_full_name(call, name);
}

static int isp_takes_prefixed(void)
{
    return U_ISP_NAME == 5 || U_ISP_NAME == 8;
}

// The names element: the first "ParameterNames" (editions 5 and 8: also
// "cwmp:ParameterNames") inside the method element, in document order.
static mxml_node_t *find_names(mxml_node_t *method)
{
    for (mxml_node_t *n = mxmlWalkNext(method, method, MXML_DESCEND); n;
         n = mxmlWalkNext(n, method, MXML_DESCEND)) {
        if (rpc_is_element(n, "ParameterNames") ||
            (isp_takes_prefixed() && rpc_is_element(n, "cwmp:ParameterNames")))
            return n;
    }
    return NULL;
}

static int is_name_element(mxml_node_t *n)
{
    return rpc_is_element(n, "string") || (isp_takes_prefixed() && rpc_is_element(n, "xsd:string"));
}

// The entries of one "string" element. A name over 256 characters names
// nothing in the access tree (9005); it is not cut, so that a cut text
// cannot name another parameter.
static int gen_requested(GpvCall *call, mxml_node_t *el, RpcRefresh *done)
{
    const char *text = soap_node_text(el);
    if (!text || !*text)
        return gen_param_node(call, CPE_ROOT_OBJ_NAME ".");
    char name[RPC_PATH_SIZE];
    if (strcpy_s(name, text, sizeof name) != 0)
        return FAULT_BAD_NAME;
    rpc_refresh_tables(name, done);
    return gen_param_node(call, name);
}

// Replaces the partial response by the fault reply. 0 or -1.
static int answer_fault(mxml_node_t *frame, size_t size_mark, int code)
{
    LOGX("handler", LOG_ERROR, "generate parameter value node failed\n");
    return rpc_fault_instead(frame, size_mark, "GetParameterValues", code);
}

int process_get_param_val(mxml_node_t *method)
{
    GpvCall call = {NULL, 0};
    size_t size_mark = reply_size_now();
    mxml_node_t *frame = gen_soap_frame("GetParameterValuesResponse");
    if (!frame)
        return -1;
    call.list = mxmlNewElement(frame, "ParameterList");
    if (!call.list) {
        LOGX("handler", LOG_ERROR, "generate parameter list node failed\n");
        return -1;
    }
    mxml_node_t *names = method ? find_names(method) : NULL;
    RpcRefresh done = {0, 0};
    for (mxml_node_t *n = names ? mxmlGetFirstChild(names) : NULL; n; n = mxmlGetNextSibling(n)) {
        if (!is_name_element(n))
            continue;
        int rc = gen_requested(&call, n, &done);
        if (rc != 0)
            return answer_fault(frame, size_mark, rc);
    }
    char array[64];
    snprintf(array, sizeof array, "cwmp:ParameterValueStruct[%d]", call.count);
    mxmlElementSetAttr(call.list, "xsi:type", "SOAP-ENC:Array");
    mxmlElementSetAttr(call.list, "SOAP-ENC:arrayType", array);
    return 0;
}
