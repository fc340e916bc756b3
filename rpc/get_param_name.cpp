// GetParameterNames: see get_param_name.h.
//
// Error policy: the list builders return 0 or a CWMP fault code (9002, 9003,
// 9004 once the reply has passed the transport buffer, 9005); any fault replaces the whole response by a fault reply. The handler
// returns 0 when a reply stands, -1 when none could be built. Log records
// use the module "handler".
#include "get_param_name.h"

#include <stdio.h>
#include <string.h>

#include "TRF_param.h"
#include "boot_version_control.h"
#include "logger.h"
#include "reply_size.h"
#include "rpc_param_common.h"
#include "soapgen.h"
#include "soaparser.h"
#include "utils.h"

#define FAULT_INTERNAL 9002
#define FAULT_BAD_ARGS 9003
#define FAULT_BAD_NAME 9005
#define ROOT_PATH CPE_ROOT_OBJ_NAME "."

// The arguments of the last request. Edition 5 keeps the path of the
// previous request when a request names none. Only the session's handler
// thread touches them, one method at a time.
static char req_path[RPC_PATH_SIZE];
static int req_next_level;

// One request: the ParameterList being filled and its entry count.
struct GpnCall {
    mxml_node_t *list;
    int count;
};

// NextLevel from its element: "true"/"1" 1, "false"/"0" 0. 0, or -1 for an
// empty element (empty_log logged) or any other text.
static int read_next_level(mxml_node_t *el, const char *empty_log)
{
    const char *text = soap_node_text(el);
    if (!text || !*text) {
        LOGX("handler", LOG_ERROR, "%s", empty_log);
        return -1;
    }
    if (strcmp(text, "true") == 0 || strcmp(text, "1") == 0)
        req_next_level = 1;
    else if (strcmp(text, "false") == 0 || strcmp(text, "0") == 0)
        req_next_level = 0;
    else
        return -1;
    return 0;
}

// Copies the path text (empty_as when the element is empty). A path over
// 256 characters is refused rather than cut: a cut path could name another
// object. 0 or -1.
static int read_path(mxml_node_t *el, const char *empty_as)
{
    const char *text = soap_node_text(el);
    return strcpy_s(req_path, (text && *text) ? text : empty_as, sizeof req_path) == 0 ? 0 : -1;
}

// The arguments in every edition but 5: both must be present. 0 or -1.
static int get_param_names(mxml_node_t *method)
{
    int have_path = 0, have_level = 0;
    for (mxml_node_t *n = mxmlGetFirstChild(method); n && !(have_path && have_level);
         n = mxmlGetNextSibling(n)) {
        if (rpc_is_element(n, "ParameterPath")) {
            if (read_path(n, "") != 0)
                return -1;
            have_path = 1;
        } else if (rpc_is_element(n, "NextLevel")) {
            if (read_next_level(n, "no NextLevel in ACS request") != 0)
                return -1;
            have_level = 1;
        }
    }
    if (!(have_path && have_level)) {
        LOGX("handler", LOG_ERROR, "there is no correct parameter for GetParameterNames\n");
        return -1;
    }
    return 0;
}

// The arguments in edition 5: either may be missing (NextLevel then 0, the
// path the previous one). 0 or -1.
static int get_param_names_general(mxml_node_t *method)
{
    int have_path = 0, have_level = 0;
    for (mxml_node_t *n = mxmlGetFirstChild(method); n && !(have_path && have_level);
         n = mxmlGetNextSibling(n)) {
        if (!soap_is_element(n))
            continue;
        const char *el = mxmlGetElement(n);
        if (strcmp(el, "ParameterPath") == 0 || strcmp(el, "cwmp:string") == 0 ||
            strcmp(el, "cwmp:") == 0) {
            if (read_path(n, ROOT_PATH) != 0)
                return -1;
            have_path = 1;
        } else if (strcmp(el, "NextLevel") == 0 || strcmp(el, "cwmp:NextLevel") == 0) {
            const char *empty = el[0] == 'c' ? "no cwmp:NextLevel in ACS request"
                                             : "no NextLevel in ACS request";
            if (read_next_level(n, empty) != 0)
                return -1;
            have_level = 1;
        }
    }
    if (!(have_path && have_level))
        req_next_level = 0;
    return 0;
}

// Adds one ParameterInfoStruct, counted into the reply's size first. 0,
// 9002, or 9004 when the reply can no longer fit the transport buffer.
static int add_entry(GpnCall *call, const char *name, int rw)
{
    const char *flag = rw >= 1 ? "1" : "0";
    if (reply_size_add(xml_element_len("ParameterInfoStruct", NULL) +
                       xml_element_len("Name", name) + xml_element_len("Writable", flag)) != 0)
        return FAULT_RESOURCES_EXCEEDED;
    mxml_node_t *st = mxmlNewElement(call->list, "ParameterInfoStruct");
    mxml_node_t *n = st ? mxmlNewElement(st, "Name") : NULL;
    mxml_node_t *w = n && mxmlNewOpaque(n, name) ? mxmlNewElement(st, "Writable") : NULL;
    if (!w || !mxmlNewOpaque(w, flag))
        return FAULT_INTERNAL;
    call->count++;
    return 0;
}

// add_entry for prefix + name + suffix (suffix may be NULL). 9002 when the
// path would pass RPC_PATH_MAX characters.
static int add_joined(GpnCall *call, const char *prefix, const char *name, const char *suffix,
                      int rw)
{
    char path[RPC_PATH_SIZE];
    if (rpc_join_path(path, prefix, name, suffix) != 0)
        return FAULT_INTERNAL;
    return add_entry(call, path, rw);
}

// The entries of obj's parameters, named prefix + parameter name.
static int add_params(GpnCall *call, const TrfObject *obj, const char *prefix)
{
    for (const TrfParam *p = obj->first_param; p; p = p->next) {
        int rc = add_joined(call, prefix, p->name, NULL, p->rw);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// The subtree walk from obj with prefix: each object followed by its
// parameters, siblings before subtrees. 0, 9002 or 9004.
static int get_param_obj_path(GpnCall *call, TrfObject *obj, const char *prefix)
{
    obj = rpc_first_listed(obj);
    if (!obj)
        return 0;
    char path[RPC_PATH_SIZE];
    if (rpc_join_path(path, prefix, obj->name, ".") != 0)
        return FAULT_INTERNAL;
    int rc = add_entry(call, path, obj->rw);
    if (rc == 0)
        rc = add_params(call, obj, path);
    if (rc == 0)
        rc = get_param_obj_path(call, obj->next, prefix);
    return rc == 0 ? get_param_obj_path(call, obj->first_child, path) : rc;
}

// NextLevel true on an object: its parameters, then its child objects.
static int add_next_level(GpnCall *call, const TrfObject *obj)
{
    int rc = add_params(call, obj, req_path);
    for (const TrfObject *c = obj->first_child; c && rc == 0; c = c->next) {
        if ((c == obj->first_child && c->name[0] == '0') || (rpc_hide_applies() && c->hide == 1))
            continue;
        rc = add_joined(call, req_path, c->name, ".", c->rw);
    }
    return rc;
}

static int list_top_level(GpnCall *call)
{
    if (!req_next_level)
        return get_param_obj_path(call, &param_root_obj, "");
    if (rpc_hide_applies() && param_root_obj.hide == 1)
        return 0;
    return add_entry(call, ROOT_PATH, param_root_obj.rw);
}

static int list_object(GpnCall *call)
{
    const TrfObject *obj = (const TrfObject *)param_search(req_path);
    if (!obj) {
        LOGX("handler", LOG_ERROR, "partial path search parameter path failure\n");
        return FAULT_BAD_NAME;
    }
    if (rpc_hide_applies() && rpc_obj_hidden(obj))
        return FAULT_BAD_NAME;
    if (req_next_level)
        return add_next_level(call, obj);
    int rc = add_entry(call, req_path, obj->rw);
    if (rc == 0)
        rc = add_params(call, obj, req_path);
    return rc == 0 ? get_param_obj_path(call, obj->first_child, req_path) : rc;
}

static int list_parameter(GpnCall *call)
{
    const TrfParam *param = (const TrfParam *)param_search(req_path);
    if (!param) {
        LOGX("handler", LOG_ERROR, "full path search parameter path failure\n");
        return FAULT_BAD_NAME;
    }
    if (rpc_hide_applies() && rpc_obj_hidden(param->owner))
        return FAULT_BAD_NAME;
    if (req_next_level)
        return FAULT_BAD_ARGS;
    return add_entry(call, req_path, param->rw);
}

// The refresh and every entry of the request. 0, 9002, 9003, 9004 or 9005.
static int gen_param_list(GpnCall *call)
{
    RpcRefresh done = {0, 0};
    rpc_refresh_tables(req_path, &done);
    size_t len = strlen(req_path);
    if (len == 0)
        return list_top_level(call);
    return req_path[len - 1] == '.' ? list_object(call) : list_parameter(call);
}

static int answer_fault(int code)
{
    return gen_soap_fault(xmlroot, "GetParameterNames", code) ? 0 : -1;
}

int process_getparamname(mxml_node_t *method)
{
    int rc = -1;
    if (method)
        rc = (U_ISP_NAME == 5) ? get_param_names_general(method) : get_param_names(method);
    if (rc != 0) {
        LOGX("handler", LOG_ERROR, "Get param names fault, then generate soap fault\n");
        return answer_fault(FAULT_BAD_NAME);
    }
    GpnCall call = {NULL, 0};
    size_t size_mark = reply_size_now();
    mxml_node_t *frame = gen_soap_frame("GetParameterNamesResponse");
    call.list = frame ? mxmlNewElement(frame, "ParameterList") : NULL;
    if (!call.list)
        return -1;
    mxmlElementSetAttr(call.list, "xsi:type", "SOAP-ENC:Array");
    rc = gen_param_list(&call);
    if (rc != 0) {
        LOGX("handler", LOG_ERROR, "generate parameter list failed, then generate soap fault\n");
        return rpc_fault_instead(frame, size_mark, "GetParameterNames", rc);
    }
    char array[64];
    snprintf(array, sizeof array, "cwmp:ParameterInfoStruct[%d]", call.count);
    mxmlElementSetAttr(call.list, "SOAP-ENC:arrayType", array);
    return 0;
}
