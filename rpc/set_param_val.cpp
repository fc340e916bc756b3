// SetParameterValues: see set_param_val.h.
//
// Error policy: row checks and writes give each row a CWMP fault code (0
// while sound); the request is answered with the response or with fault
// 9003 listing every faulty row (9004 when that list cannot fit the
// transport buffer). The handler returns -1 only when no reply can be
// built. Log records use the module "handler"; values (passwords
// among them) are never logged.
#include "set_param_val.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TRF_param.h"
#include "boot_version_control.h"
#include "call_dev_func.h"
#include "cpe_task_list.h"
#include "event.h"
#include "generalConfig.h"
#include "kv_board.h"
#include "logger.h"
#include "mib_journal.h"
#include "paramvalue_check.h"
#include "reply_size.h"
#include "rpc_param_common.h"
#include "soapgen.h"
#include "soaparser.h"
#include "utils.h"

#define SPV_VALUE_SIZE 512 // longest value text (511) with terminator
#define SPV_KEY_READ_SIZE 2048 // buffer handed to the ParameterKey getter
#define FAULT_INTERNAL 9002
#define FAULT_BAD_ARGS 9003
#define FAULT_BAD_NAME 9005
#define FAULT_BAD_TYPE 9006
#define FAULT_BAD_VALUE 9007
#define FAULT_READ_ONLY 9008
#define WLAN_PATH "InternetGatewayDevice.LANDevice.1.WLANConfiguration."

int32_t signal_double_wps = 0;

// One ParameterValueStruct of the request, in document order.
struct SpvRow {
    mxml_node_t *name;  // its Name element, NULL when absent
    mxml_node_t *value; // its Value element, NULL when absent
    TrfParam *param;    // found by the checks
    int fault;          // CWMP fault code, 0 while sound
    const char *text;   // 's', 'd', 'B': the value text (owned by the request)
    int32_t i;          // 'i', 'b'
    uint32_t u;         // 'u'
};

// One request: the rows, the ParameterKey element and the two flags.
struct SpvCall {
    int count;
    SpvRow *rows;
    mxml_node_t *key;
    int16_t fault_flag;
    int16_t reboot_flag;
};

// The arrayType attribute of the ParameterList: under one of the prefixes
// the ACSs use, else under any prefix bound to the SOAP encoding. NULL when
// there is none.
static const char *array_type_attr(mxml_node_t *list)
{
    static const char *const attrs[] = {"SOAP-ENC:arrayType", "soap:arrayType", "soap-enc:arrayType",
                                        "soapenc:arrayType"};
    for (const char *attr : attrs)
        if (const char *text = mxmlElementGetAttr(list, attr))
            return text;
    for (int k = 0; k < mxmlElementGetAttrCount(list); k++) {
        const char *name = NULL;
        const char *text = mxmlElementGetAttrByIndex(list, k, &name);
        const char *colon = name ? strchr(name, ':') : NULL;
        if (!colon || strcmp(colon, ":arrayType") != 0)
            continue;
        const char *ns = soap_namespace_of(list, name, (size_t)(colon - name));
        if (ns && strcmp(ns, SOAP_NS_ENCODING) == 0)
            return text;
    }
    return NULL;
}

// The count of the ParameterList's array attribute: the integer after its
// first '[' (0 when no digit follows). -1 when no attribute, '[' or ']'.
static int get_struct_num(mxml_node_t *list)
{
    const char *text = array_type_attr(list);
    const char *open = text ? strchr(text, '[') : NULL;
    if (!open || !strchr(open, ']'))
        return -1;
    long n = strtol(open + 1, NULL, 10);
    return n > INT_MAX ? INT_MAX : (n < INT_MIN ? INT_MIN : (int)n);
}

// The number of children named child_name of the ParameterValueStruct
// elements from first on ("Name" counts entries in edition 5; NULL counts
// the structures).
static int count_structs(mxml_node_t *first, const char *child_name)
{
    int n = 0;
    for (mxml_node_t *s = first; s; s = mxmlGetNextSibling(s)) {
        if (!rpc_is_element(s, "ParameterValueStruct"))
            continue;
        if (!child_name)
            n++;
        for (mxml_node_t *c = child_name ? mxmlGetFirstChild(s) : NULL; c; c = mxmlGetNextSibling(c))
            n += rpc_is_element(c, child_name);
    }
    return n;
}

static int count_param_value_names(mxml_node_t *first)
{
    return count_structs(first, "Name");
}

// Fills one row per structure from first on. The rows were counted before,
// so every structure has its row.
static void collect_param_value_nodes(SpvCall *call, mxml_node_t *first)
{
    int k = 0;
    for (mxml_node_t *s = first; s && k < call->count; s = mxmlGetNextSibling(s)) {
        if (!rpc_is_element(s, "ParameterValueStruct"))
            continue;
        for (mxml_node_t *c = mxmlGetFirstChild(s); c; c = mxmlGetNextSibling(c)) {
            if (!call->rows[k].name && rpc_is_element(c, "Name"))
                call->rows[k].name = c;
            else if (!call->rows[k].value && rpc_is_element(c, "Value"))
                call->rows[k].value = c;
        }
        k++;
    }
}

// The rows of the ParameterList element list: one per structure present.
// 9003 when the array count is missing, unreadable or negative (edition 5
// counts the Name elements instead of a count of 0 or less), or smaller
// than the structures present: the ACS's count and list then disagree, and
// writing either could be what it did not mean. 0, 9003 or -1 (no memory).
static int read_param_list(SpvCall *call, mxml_node_t *list)
{
    mxml_node_t *first = mxmlGetFirstChild(list);
    int claimed = get_struct_num(list);
    if (U_ISP_NAME == 5 && claimed <= 0)
        claimed = count_param_value_names(first);
    int present = count_structs(first, NULL);
    if (claimed < 0 || present > claimed) {
        LOGX("handler", LOG_ERROR, "ParameterList count %d for %d structures\n", claimed, present);
        return FAULT_BAD_ARGS;
    }
    if (present == 0)
        return 0;
    call->rows = (SpvRow *)calloc((size_t)present, sizeof(SpvRow));
    if (!call->rows) {
        LOGX("handler", LOG_ERROR, "Memory is not enough\n");
        return -1;
    }
    call->count = present;
    collect_param_value_nodes(call, first);
    return 0;
}

// Collects the rows and the ParameterKey element. 0, 9003 (no argument, or
// the list's count, as read_param_list) or -1 (no memory).
static int get_param_value(SpvCall *call, mxml_node_t *method)
{
    if (!method || !mxmlGetFirstChild(method))
        return FAULT_BAD_ARGS;
    int have_list = 0;
    for (mxml_node_t *n = mxmlGetFirstChild(method); n; n = mxmlGetNextSibling(n)) {
        if (rpc_is_element(n, "ParameterKey")) {
            call->key = n;
        } else if (rpc_is_element(n, "ParameterList") && !have_list) {
            have_list = 1;
            int rc = read_param_list(call, n);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

// The SSID count answer of the device: 1 for eight SSIDs (two bands), 0
// for four, -1 otherwise.
static int ssid_dual_band(void)
{
    int n = kv_get_ssid_num();
    return n == 8 ? 1 : (n == 4 ? 0 : -1);
}

// Whether name is WLANConfiguration.<lo..hi>.WPS.Enable.
static int is_wps_enable(const char *name, int lo, int hi)
{
    char path[96];
    for (int i = lo; i <= hi; i++) {
        snprintf(path, sizeof path, WLAN_PATH "%d.WPS.Enable", i);
        if (strcmp(name, path) == 0)
            return 1;
    }
    return 0;
}

// Which WPS bands the request sets so far (for signal_double_wps).
struct WpsBands {
    int low;
    int high;
};

static void note_wps(const char *name, WpsBands *bands)
{
    int dual = ssid_dual_band();
    if (dual < 0) {
        LOGX("tr069_devfun", LOG_FATAL, "wifi_single_frequency is failed ret = %d\n", dual);
        return;
    }
    if (dual != 1)
        return;
    bands->low |= is_wps_enable(name, 1, 4);
    bands->high |= is_wps_enable(name, 5, 8);
    signal_double_wps = (bands->low && bands->high) ? 1 : 0;
}

// Whether the type name local, written with the prefix of the first plen
// characters of attr, names the binary type at the Value element el:
// base64 or base64Binary of the XML Schema namespace, or base64 of the SOAP
// encoding, whatever prefix the request binds to them. A prefix bound to
// another namespace, or to none, names no binary type; a bare "base64"
// reads as written.
static int names_base64(mxml_node_t *el, const char *attr, size_t plen, const char *local)
{
    int binary = strcmp(local, "base64Binary") == 0;
    if (!binary && strcmp(local, "base64") != 0)
        return 0;
    if (plen == 0)
        return !binary;
    const char *ns = soap_namespace_of(el, attr, plen);
    return ns && (strcmp(ns, SOAP_NS_XSD) == 0 || (!binary && strcmp(ns, SOAP_NS_ENCODING) == 0));
}

// The type letter of the xsi:type text attr of the Value element el (the
// name after its first ':'), 0 when unknown.
static char requested_type(mxml_node_t *el, const char *attr)
{
    static const struct {
        const char *name;
        char letter;
    } types[] = {{"string", 's'}, {"unsignedInt", 'u'}, {"int", 'i'},
                 {"boolean", 'b'}, {"dateTime", 'd'}};
    const char *colon = strchr(attr, ':');
    if (!colon)
        LOGX("handler", LOG_FATAL, "type = attrval , attrval=%s\n", attr);
    const char *t = colon ? colon + 1 : attr;
    if (names_base64(el, attr, colon ? (size_t)(colon - attr) : 0, t))
        return 'B';
    for (size_t k = 0; k < sizeof types / sizeof types[0]; k++)
        if (strcmp(t, types[k].name) == 0)
            return types[k].letter;
    return 0;
}

static int convert_bool(const char *text, int32_t *out)
{
    if (!strcmp(text, "true") || !strcmp(text, "1") || !strcmp(text, "Enable"))
        *out = 1;
    else if (!strcmp(text, "false") || !strcmp(text, "0") || !strcmp(text, "Disable"))
        *out = 0;
    else
        return FAULT_BAD_VALUE;
    return 0;
}

// Checks the row's value text against its parameter's type and keeps the
// converted value. 0, 9007 (invalid, empty for a numeric, boolean or time
// type, or 512 characters and more) or 9002 (unknown type letter). Texts
// take bytes 1 to 127 (the value tree's check) without the controls that
// XML cannot carry: the device library keeps some values there, the tree
// takes no other text, and every value may go back to the ACS.
static int convert_value(SpvRow *row)
{
    const char *text = soap_node_text(row->value);
    text = text ? text : "";
    row->text = text;
    if (!row->value || strlen(text) >= SPV_VALUE_SIZE)
        return FAULT_BAD_VALUE;
    switch (row->param->type) {
    case 's':
    case 'B': return valid_param_text_str(text) == 1 ? 0 : FAULT_BAD_VALUE;
    case 'd': return (*text && strtimetosec(text) != -1) ? 0 : FAULT_BAD_VALUE;
    case 'b': return convert_bool(text, &row->i);
    case 'i':
        if (valid_param_int_str(text) != 1)
            return FAULT_BAD_VALUE;
        row->i = (int32_t)strtol(text, NULL, 10);
        return 0;
    case 'u':
        if (valid_param_unsigned_str(text) != 1)
            return FAULT_BAD_VALUE;
        row->u = (uint32_t)strtoul(text, NULL, 10);
        return 0;
    default:
        LOGX("handler", LOG_ERROR, "Don't support this data type\n");
        return FAULT_INTERNAL;
    }
}

// Finds the row's parameter: 0 or 9005.
static int find_param(SpvRow *row)
{
    const char *name = soap_node_text(row->name);
    if (!name || !*name) {
        LOGX("handler", LOG_ERROR, "node is null!\n");
        return FAULT_BAD_NAME;
    }
    size_t len = strlen(name);
    row->param = (len <= RPC_PATH_MAX && name[len - 1] != '.') ? (TrfParam *)param_search(name) : NULL;
    if (!row->param) {
        LOGX("handler", LOG_ERROR, "param is null!\n");
        return FAULT_BAD_NAME;
    }
    if (rpc_hide_applies() && rpc_obj_hidden(row->param->owner))
        return FAULT_BAD_NAME;
    return 0;
}

// Every check of one row, in order: name, type, writability, value.
static int check_row(SpvRow *row, WpsBands *bands)
{
    int rc = find_param(row);
    if (rc != 0)
        return rc;
    const char *name = soap_node_text(row->name);
    note_wps(name, bands);
    if (row->param->owner)
        path_locate(name, &row->param->owner->locate);
    const char *attr = row->value ? mxmlElementGetAttr(row->value, "xsi:type") : NULL;
    char type = attr ? requested_type(row->value, attr) : row->param->type;
    if (!type) {
        LOGX("handler", LOG_ERROR, "Don't support this data type\n");
        return FAULT_BAD_TYPE;
    }
    if (type != row->param->type)
        LOGX("handler", LOG_DEBUG, "requested type %c, parameter type %c\n", type, row->param->type);
    if (row->param->rw == 0)
        return FAULT_READ_ONLY;
    return convert_value(row);
}

// Checks every row (and the ParameterKey: its length and the text check);
// sets the fault flag when any fails. Nothing reaches the device here.
static void valid_param(SpvCall *call)
{
    WpsBands bands = {0, 0};
    for (int k = 0; k < call->count; k++) {
        call->rows[k].fault = check_row(&call->rows[k], &bands);
        if (call->rows[k].fault)
            call->fault_flag = 1;
    }
    const char *key = soap_node_text(call->key);
    if (key && (strlen(key) >= SPV_VALUE_SIZE || valid_param_text_str(key) != 1))
        call->fault_flag = 1;
}

static int queue_diagnostic(void)
{
    return add_task_list(TASK_DIAGNOSTIC, NULL);
}

static int raise_bootstrap(void)
{
    if (add_event(EVENT_BOOTSTRAP, "") != 0)
        return -1;
    sem_post(&SEM_INFORM);
    return 0;
}

// The fault of a setter's result; raises the result's follow-up once the
// request's change is kept (mib_journal.h).
static int setter_outcome(SpvCall *call, const TrfParam *param, int rc)
{
    switch (rc) {
    case DEV_CALL_DONE: return 0;
    case DEV_CALL_REBOOT: call->reboot_flag = 1; return 0;
    case DEV_CALL_DIAGNOSTIC:
        if (mib_journal_when_kept(queue_diagnostic) == 0)
            return 0;
        LOGX("handler", LOG_ERROR, "add task list error\n");
        return FAULT_INTERNAL;
    case DEV_CALL_BOOTSTRAP:
        mib_journal_when_kept(raise_bootstrap);
        return 0;
    case DEV_CALL_INVALID:
        LOGX("handler", LOG_FATAL, " call_dev_func :name=%s ,set invalid_param_val \n", param->dev_func);
        return FAULT_BAD_VALUE;
    default:
        LOGX("handler", LOG_FATAL, " call_dev_func :name=%s ,set :internal error \n", param->dev_func);
        return FAULT_INTERNAL;
    }
}

// Writes one checked row through its setter (taken back on the device
// should the request be: mib_journal.h). 0 or its fault.
static int write_row(SpvCall *call, SpvRow *row)
{
    TrfParam *param = row->param;
    LocateInfo *loc = param->owner ? &param->owner->locate : NULL;
    char text[SPV_VALUE_SIZE];
    void *value = &row->i;
    if (param->type == 'u') {
        value = &row->u;
    } else if (param->type == 's' || param->type == 'd' || param->type == 'B') {
        strcpy_s(text, row->text, sizeof text);
        value = text;
    }
    int rc = mib_journal_param_write(soap_node_text(row->name), [&] {
        return call_dev_func(param->dev_func, 1, value, loc, param->type);
    });
    return setter_outcome(call, param, rc);
}

// Writes every row; stores the ParameterKey when none failed.
static void set_param_val(SpvCall *call)
{
    for (int k = 0; k < call->count; k++) {
        call->rows[k].fault = write_row(call, &call->rows[k]);
        if (call->rows[k].fault)
            call->fault_flag = 1;
    }
    if (call->fault_flag)
        return;
    const char *text = soap_node_text(call->key);
    store_param_key(text ? text : "");
}

static int write_param_key(const char *key)
{
    char text[SPV_VALUE_SIZE] = "";
    strcpy_s(text, key, sizeof text);
    LocateInfo zero = {};
    return call_dev_func(pk_dev_func, 1, text, &zero, 's');
}

// The stored ParameterKey into out (GENERAL_VALUE_SIZE bytes); 0 or the
// getter's result.
static int read_param_key(char *out)
{
    char text[SPV_KEY_READ_SIZE] = "";
    LocateInfo zero = {};
    int rc = call_dev_func(pk_dev_func, 0, text, &zero, 's');
    text[sizeof text - 1] = '\0';
    if (rc == 0)
        strcpy_s(out, text, GENERAL_VALUE_SIZE);
    return rc;
}

int store_param_key(const char *key)
{
    return mib_journal_device_write(read_param_key, write_param_key,
                                    [key] { return write_param_key(key); });
}

static int gen_setparamval_resp(int status)
{
    mxml_node_t *m = gen_soap_frame("SetParameterValuesResponse");
    mxml_node_t *s = m ? mxmlNewElement(m, "Status") : NULL;
    return (s && mxmlNewInteger(s, status)) ? 0 : -1;
}

// Counts one SetParameterValuesFault into the reply's size. 0, or -1 once
// the reply can no longer fit the transport buffer.
static int count_para_fault(const char *name, int code)
{
    char text[FAULT_STRING_SIZE] = "";
    char digits[16];
    get_fault_string(code, text);
    snprintf(digits, sizeof digits, "%d", code);
    return reply_size_add(xml_element_len("SetParameterValuesFault", NULL) +
                          xml_element_len("ParameterName", name) +
                          xml_element_len("FaultCode", digits) +
                          xml_element_len("FaultString", text));
}

// Fault 9003 with one SetParameterValuesFault per faulty row; fault 9004
// alone when the list would not fit the transport buffer.
static int gen_fault_response(const SpvCall *call)
{
    size_t size_mark = reply_size_now();
    mxml_node_t *fault = gen_soap_fault(xmlroot, "SetParameterValues", FAULT_BAD_ARGS);
    if (!fault)
        return -1;
    char name[RPC_PATH_SIZE];
    for (int k = 0; k < call->count; k++) {
        if (!call->rows[k].fault)
            continue;
        const char *text = soap_node_text(call->rows[k].name);
        strcpy_s(name, text ? text : "", sizeof name);
        if (count_para_fault(name, call->rows[k].fault) != 0)
            return rpc_fault_instead(fault, size_mark, "SetParameterValues",
                                     FAULT_RESOURCES_EXCEEDED);
        if (!gen_para_fault(fault, "SetParameterValues", name, call->rows[k].fault))
            return -1;
    }
    return 0;
}

int process_set_param_val(mxml_node_t *method)
{
    SpvCall call = {0, NULL, NULL, 0, 0};
    int read = get_param_value(&call, method);
    if (read != 0) {
        free(call.rows);
        if (read != FAULT_BAD_ARGS)
            return -1;
        return gen_soap_fault(xmlroot, "SetParameterValues", FAULT_BAD_ARGS) ? 0 : -1;
    }
    valid_param(&call);
    if (!call.fault_flag)
        set_param_val(&call);
    int rc = call.fault_flag ? gen_fault_response(&call) : gen_setparamval_resp(call.reboot_flag);
    free(call.rows);
    return rc;
}
