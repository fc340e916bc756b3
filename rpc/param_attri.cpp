// SetParameterAttributes and GetParameterAttributes: see param_attri.h.
//
// Error policy: parsing, walks and entry builders return 0 or a CWMP fault
// code (9002, 9003, 9004, 9005, 9009); any fault is answered with one fault
// reply for the whole request. The handlers return 0 when a reply stands,
// -1 when none could be built. Log records use the module "handler".
#include "param_attri.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "TRF_param.h"
#include "logger.h"
#include "mib_journal.h"
#include "mib_operation.h"
#include "reply_size.h"
#include "rpc_param_common.h"
#include "soapgen.h"
#include "soaparser.h"
#include "utils.h"

#define FAULT_INTERNAL 9002
#define FAULT_BAD_ARGS 9003
#define FAULT_BAD_NAME 9005
#define FAULT_NOTI_REFUSED 9009
#define ROOT_PATH CPE_ROOT_OBJ_NAME "."
#define ACCESS_ARRAY_ATTR " SOAP-ENC:arrayType=\"xsd:string[1]\""
// The one entity that an access list may name; the empty list leaves
// write access to the ACS alone.
#define ACCESS_SUBSCRIBER "Subscriber"

// One SetParameterAttributesStruct, checked.
struct SetAttrRecord {
    char name[RPC_PATH_SIZE];
    int noti_change;
    int noti; // 0..2 when noti_change
    int acl_change;
    char access_list[TRF_ACCESS_LIST_LEN + 1];
};

/* ---- element children of the request ---- */

// Elements alone (soap_element_from): comments, declarations and text are
// passed over.
static mxml_node_t *first_element(mxml_node_t *parent)
{
    return parent ? soap_element_from(mxmlGetFirstChild(parent)) : NULL;
}

static mxml_node_t *next_element(mxml_node_t *n)
{
    return soap_element_from(mxmlGetNextSibling(n));
}

// The first element named name below top in document order, or NULL.
static mxml_node_t *find_below(mxml_node_t *top, const char *name)
{
    return top ? mxmlFindElement(top, top, name, NULL, NULL, MXML_DESCEND) : NULL;
}

/* ---- the parameters a name reaches ---- */

// Called for each parameter a walk reaches, with its full name: 0 goes on,
// a fault code ends the walk with that code.
typedef int (*AttrVisit)(void *ctx, const char *full, TrfParam *param);

struct AttrWalk {
    AttrVisit visit;
    void *ctx;
};

// The template instance is skipped: its parameters belong to no path.
static TrfObject *skip_template(TrfObject *obj)
{
    return obj && strcmp(obj->name, "0") == 0 ? obj->next : obj;
}

// Visits obj's parameters, in list order, named prefix + parameter name.
static int visit_params(const AttrWalk *w, TrfObject *obj, const char *prefix)
{
    char full[RPC_PATH_SIZE];
    for (TrfParam *p = obj->first_param; p; p = p->next) {
        if (rpc_join_path(full, prefix, p->name, NULL) != 0)
            return FAULT_INTERNAL;
        int rc = w->visit(w->ctx, full, p);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// The subtree walk from obj with prefix: obj's parameters, then its next
// siblings (with their own subtrees), then obj's children. Hidden objects
// are walked as well. 0, 9002 for a name over RPC_PATH_MAX characters, or
// the visitor's code.
static int get_param_obj_path(const AttrWalk *w, TrfObject *obj, const char *prefix)
{
    obj = skip_template(obj);
    if (!obj)
        return 0;
    char path[RPC_PATH_SIZE];
    if (rpc_join_path(path, prefix, obj->name, ".") != 0)
        return FAULT_INTERNAL;
    int rc = visit_params(w, obj, path);
    if (rc == 0)
        rc = get_param_obj_path(w, obj->next, prefix);
    return rc == 0 ? get_param_obj_path(w, obj->first_child, path) : rc;
}

// Visits what name reaches: a full name its parameter, a partial path the
// object's own parameters and then its subtree. 0, 9005 when the access
// tree does not know name, or the walk's code.
static int walk_name(const AttrWalk *w, const char *name)
{
    void *node = param_search(name);
    if (!node) {
        LOGX("handler", LOG_ERROR, "Error parameter name.\n");
        return FAULT_BAD_NAME;
    }
    if (name[strlen(name) - 1] != '.')
        return w->visit(w->ctx, name, (TrfParam *)node);
    TrfObject *obj = (TrfObject *)node;
    int rc = visit_params(w, obj, name);
    return rc == 0 ? get_param_obj_path(w, obj->first_child, name) : rc;
}

/* ---- SetParameterAttributes: checking one structure ---- */

enum { F_NAME, F_NOTI_CHANGE, F_NOTI, F_ACL_CHANGE, F_ACL, F_COUNT };

static const char *const FIELD_NAMES[F_COUNT] = {"Name", "NotificationChange", "Notification",
                                                 "AccessListChange", "AccessList"};

// The fields among the structure's first five elements, by name (a later
// one of a name replaces an earlier one, other names are ignored). 0, or
// 9003 for fewer than five elements or no Name.
static int collect_fields(mxml_node_t *st, mxml_node_t *field[F_COUNT])
{
    int n = 0;
    for (int k = 0; k < F_COUNT; k++)
        field[k] = NULL;
    for (mxml_node_t *c = first_element(st); c && n < F_COUNT; c = next_element(c), n++)
        for (int k = 0; k < F_COUNT; k++)
            if (strcmp(mxmlGetElement(c), FIELD_NAMES[k]) == 0)
                field[k] = c;
    if (n < F_COUNT || !field[F_NAME]) {
        LOGX("handler", LOG_ERROR, "SetParameterAttributesStruct without its five elements\n");
        return FAULT_BAD_ARGS;
    }
    return 0;
}

// "true"/"1" 1, "false"/"0" 0, anything else (no text too) -1.
static int read_flag(const char *text)
{
    if (text && (strcmp(text, "true") == 0 || strcmp(text, "1") == 0))
        return 1;
    if (text && (strcmp(text, "false") == 0 || strcmp(text, "0") == 0))
        return 0;
    return -1;
}

// A visitor of the check: 9009 for a parameter whose notification may not
// be changed.
static int parse_partialpath_notirw(void *, const char *full, TrfParam *param)
{
    if (param->noti_rw != 0)
        return 0;
    LOGX("handler", LOG_ERROR, "Notification of %s may not be changed\n", full);
    return FAULT_NOTI_REFUSED;
}

// The name (the root's name when empty) and the noti_rw check of every
// parameter it reaches. 0, 9002, 9005 (also for a name over RPC_PATH_MAX
// characters: it can name nothing) or 9009.
static int read_name(mxml_node_t *el, SetAttrRecord *rec)
{
    const char *text = soap_node_text(el);
    if (strcpy_s(rec->name, text && *text ? text : CPE_ROOT_OBJ_NAME, sizeof rec->name) != 0) {
        LOGX("handler", LOG_ERROR, "Error parameter name.\n");
        return FAULT_BAD_NAME;
    }
    AttrWalk check = {parse_partialpath_notirw, NULL};
    return walk_name(&check, rec->name);
}

// NotificationChange and Notification. 0 or 9003.
static int read_notification(mxml_node_t *change, mxml_node_t *level, SetAttrRecord *rec)
{
    if (!change)
        return 0;
    const char *text = soap_node_text(change);
    rec->noti_change = read_flag(text);
    if (rec->noti_change < 0) {
        LOGX("handler", LOG_ERROR, "Error value of NotificationChange: %s\n", text ? text : "");
        return FAULT_BAD_ARGS;
    }
    if (!rec->noti_change)
        return 0;
    text = soap_node_text(level);
    long n = text ? strtol(text, NULL, 10) : -1;
    if (n < 0 || n > 2) {
        LOGX("handler", LOG_ERROR, "Error value of Notification: %ld\n", n);
        return FAULT_BAD_ARGS;
    }
    rec->noti = (int)n;
    return 0;
}

// AccessListChange and the first string of AccessList ("" for an empty
// array or string). Only "Subscriber" may be named: the access list is
// answered in a GetParameterAttributesResponse, whose schema allows no
// other entity. 0 or 9003.
static int read_access_list(mxml_node_t *change, mxml_node_t *list, SetAttrRecord *rec)
{
    if (!change)
        return 0;
    const char *text = soap_node_text(change);
    rec->acl_change = read_flag(text);
    if (rec->acl_change < 0) {
        LOGX("handler", LOG_ERROR, "Accelist_change error: %s.\n", text ? text : "");
        return FAULT_BAD_ARGS;
    }
    if (!rec->acl_change)
        return 0;
    if (!list) {
        LOGX("handler", LOG_ERROR, "Accelist error.\n");
        return FAULT_BAD_ARGS;
    }
    text = soap_node_text(first_element(list));
    text = text ? text : "";
    if (*text && strcmp(text, ACCESS_SUBSCRIBER) != 0) {
        LOGX("handler", LOG_ERROR, "Accelist error: %s.\n", text);
        return FAULT_BAD_ARGS;
    }
    strcpy_s(rec->access_list, text, sizeof rec->access_list);
    return 0;
}

// Fills rec from the structure st. 0 or the structure's fault code.
static int parse_set_param_attr_struct(mxml_node_t *st, SetAttrRecord *rec)
{
    mxml_node_t *field[F_COUNT];
    int rc = collect_fields(st, field);
    if (rc == 0)
        rc = read_name(field[F_NAME], rec);
    if (rc == 0)
        rc = read_notification(field[F_NOTI_CHANGE], field[F_NOTI], rec);
    return rc == 0 ? read_access_list(field[F_ACL_CHANGE], field[F_ACL], rec) : rc;
}

/* ---- SetParameterAttributes: applying ---- */

// Should the answer's save fail, the parameter full gets back the level and
// access list it has now (the value tree's journal takes back its part).
static void restore_on_take_back(const char *full, const TrfParam *param)
{
    std::string path = full, access = param->access_list;
    int noti = param->noti;
    mib_journal_on_take_back([path, access, noti] {
        TrfParam *p = (TrfParam *)param_search(path.c_str());
        if (!p)
            return;
        p->noti = noti;
        strcpy_s(p->access_list, access.c_str(), sizeof p->access_list);
    });
}

// A visitor of the change: the record's level and access list into one
// parameter, a changed level into the value tree. 0, or 9002 when the
// value tree has no node for full (the access tree keeps the change).
static int handle_noti_list(void *ctx, const char *full, TrfParam *param)
{
    const SetAttrRecord *rec = (const SetAttrRecord *)ctx;
    if (rec->noti_change || rec->acl_change)
        restore_on_take_back(full, param);
    int kind = 0; // 0 unchanged, 1 changed, 2 switched off
    if (rec->noti_change) {
        kind = rec->noti == param->noti ? 0 : (rec->noti == 0 ? 2 : 1);
        param->noti = rec->noti;
    }
    int acl_changed = 0;
    if (rec->acl_change) {
        acl_changed = strcmp(param->access_list, rec->access_list) != 0;
        strcpy_s(param->access_list, rec->access_list, sizeof param->access_list);
    }
    return saveParamAttriUpdate(kind, acl_changed, full, param->noti) == 0 ? 0 : FAULT_INTERNAL;
}

// Applies one record to what its name reaches. 0 or -1.
static int get_setattr_struct(SetAttrRecord *rec)
{
    AttrWalk change = {handle_noti_list, rec};
    int rc = walk_name(&change, rec->name);
    if (rc == FAULT_BAD_NAME)
        LOGX("handler", LOG_FATAL, "param_search:%s failed\n", rec->name);
    return rc == 0 ? 0 : -1;
}

// Checks the count structures from first on, then applies them. 0 or the
// request's fault code.
static int set_attributes(mxml_node_t *first, SetAttrRecord *recs, int count)
{
    int k = 0;
    for (mxml_node_t *st = first; st; st = next_element(st), k++) {
        int rc = parse_set_param_attr_struct(st, &recs[k]);
        if (rc != 0)
            return rc;
    }
    for (k = 0; k < count; k++)
        if (get_setattr_struct(&recs[k]) != 0)
            return FAULT_INTERNAL;
    return 0;
}

int process_set_para_attr(mxml_node_t *method)
{
    mxml_node_t *list = find_below(method, "ParameterList");
    if (!list)
        LOGX("handler", LOG_ERROR, "Can't find ParameterList node\n");
    mxml_node_t *first = find_below(list, "SetParameterAttributesStruct");
    int count = 0;
    for (mxml_node_t *st = first; st; st = next_element(st))
        count++;
    int rc = 0;
    if (count > 0) {
        SetAttrRecord *recs = (SetAttrRecord *)calloc((size_t)count, sizeof *recs);
        if (!recs) {
            LOGX("handler", LOG_ERROR, "Malloc memory for TR_set_para_attr_struct failed.\n");
            return -1;
        }
        rc = set_attributes(first, recs, count);
        free(recs);
    }
    if (rc != 0)
        return gen_soap_fault(xmlroot, "SetParameterAttributes", rc) ? 0 : -1;
    return gen_soap_frame("SetParameterAttributesResponse") ? 0 : -1;
}

/* ---- GetParameterAttributes ---- */

// One request: the ParameterList being filled and its entry count.
struct GpaCall {
    mxml_node_t *list;
    int count;
};

// The AccessList of an entry: the one string of the access list, none for
// the empty list. 0 or 9002.
static int gen_access_list(mxml_node_t *acl, const char *text)
{
    mxmlElementSetAttr(acl, "SOAP-ENC:arrayType", *text ? "xsd:string[1]" : "xsd:string[0]");
    if (!*text)
        return 0;
    mxml_node_t *s = mxmlNewElement(acl, "string");
    return s && mxmlNewOpaque(s, text) ? 0 : FAULT_INTERNAL;
}

// A visitor of the read: one ParameterAttributeStruct for param named full,
// counted into the reply's size first. 0, 9002, or 9004 when the reply can
// no longer fit the transport buffer.
static int gen_para_attr_struct(void *ctx, const char *full, TrfParam *param)
{
    GpaCall *call = (GpaCall *)ctx;
    char noti[16];
    snprintf(noti, sizeof noti, "%d", (int)param->noti);
    if (reply_size_add(xml_element_len("ParameterAttributeStruct", NULL) +
                       xml_element_len("Name", full) + xml_element_len("Notification", noti) +
                       xml_element_len("AccessList", NULL) + sizeof ACCESS_ARRAY_ATTR - 1 +
                       xml_element_len("string", param->access_list)) != 0)
        return FAULT_RESOURCES_EXCEEDED;
    mxml_node_t *st = mxmlNewElement(call->list, "ParameterAttributeStruct");
    mxml_node_t *name = st ? mxmlNewElement(st, "Name") : NULL;
    mxml_node_t *level =
        name && mxmlNewOpaque(name, full) ? mxmlNewElement(st, "Notification") : NULL;
    mxml_node_t *acl =
        level && mxmlNewOpaque(level, noti) ? mxmlNewElement(st, "AccessList") : NULL;
    if (!acl || gen_access_list(acl, param->access_list) != 0)
        return FAULT_INTERNAL;
    call->count++;
    return 0;
}

// The entries of every element of ParameterNames, in order. 0 or the
// request's fault code.
static int gen_get_para_attr_list(GpaCall *call, mxml_node_t *names)
{
    AttrWalk read = {gen_para_attr_struct, call};
    for (mxml_node_t *el = first_element(names); el; el = next_element(el)) {
        const char *text = soap_node_text(el);
        char name[RPC_PATH_SIZE];
        if (strcpy_s(name, text && *text ? text : ROOT_PATH, sizeof name) != 0) {
            LOGX("handler", LOG_ERROR, "Error parameter name.\n");
            return FAULT_BAD_NAME;
        }
        int rc = walk_name(&read, name);
        if (rc != 0)
            return rc;
    }
    return 0;
}

static void set_para_attr_array_type(mxml_node_t *list, int count)
{
    char array[64];
    snprintf(array, sizeof array, "cwmp:ParameterAttributeStruct[%d]", count);
    mxmlElementSetAttr(list, "SOAP-ENC:arrayType", array);
}

int process_get_para_attr(mxml_node_t *method)
{
    size_t size_mark = reply_size_now();
    mxml_node_t *frame = gen_soap_frame("GetParameterAttributesResponse");
    if (!frame)
        return -1;
    mxml_node_t *names = find_below(method, "ParameterNames");
    if (!names)
        return 0;
    GpaCall call = {mxmlNewElement(frame, "ParameterList"), 0};
    if (!call.list)
        return -1;
    int rc = gen_get_para_attr_list(&call, names);
    if (rc != 0) {
        LOGX("handler", LOG_ERROR,
             "generate parameter attributes failed, then generate soap fault\n");
        return rpc_fault_instead(frame, size_mark, "GetParameterAttributes", rc);
    }
    set_para_attr_array_type(call.list, call.count);
    return 0;
}
