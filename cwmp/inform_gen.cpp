// Inform builder, second half: the Inform request written from the gathered
// record, and the InformResponse handler. Error policy: 0 or -1, logged
// under "handler"; nothing half-written stays in the reply tree.
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "event.h"
#include "global_res.h"
#include "inform.h"
#include "logger.h"
#include "soapgen.h"
#include "soaparser.h"
#include "tr069_param_change.h"
#include "utils.h"

#define MOD "handler"
#define ARRAY_TYPE_SIZE 64
#define NUMBER_SIZE 16

unsigned ACS_MAX_ENVELOPES = 1;
int inform_done = 0;

// Adds <name>text</name> under parent; the element or NULL.
static mxml_node_t *add_text(mxml_node_t *parent, const char *name, const char *text)
{
    mxml_node_t *el = mxmlNewElement(parent, name);
    if (el && !mxmlNewOpaque(el, text))
        return NULL;
    return el;
}

static mxml_node_t *add_int(mxml_node_t *parent, const char *name, int value)
{
    char num[NUMBER_SIZE];
    snprintf(num, sizeof num, "%d", value);
    return add_text(parent, name, num);
}

// Adds an element name of xsi:type "SOAP-ENC:Array" with the array type
// "<item>[count]"; the element or NULL.
static mxml_node_t *add_array(mxml_node_t *parent, const char *name, const char *item, int count)
{
    char type[ARRAY_TYPE_SIZE];
    snprintf(type, sizeof type, "%s[%d]", item, count);
    mxml_node_t *el = mxmlNewElement(parent, name);
    if (el) {
        mxmlElementSetAttr(el, "xsi:type", "SOAP-ENC:Array");
        mxmlElementSetAttr(el, "SOAP-ENC:arrayType", type);
    }
    return el;
}

static int gen_deviceid(mxml_node_t *method, const InformInfo *info)
{
    mxml_node_t *id = mxmlNewElement(method, "DeviceId");
    bool ok = id && add_text(id, "Manufacturer", info->Manufacturer) &&
              add_text(id, "OUI", info->OUI) && add_text(id, "ProductClass", info->ProductClass) &&
              add_text(id, "SerialNumber", info->SerialNumber);
    return ok ? 0 : -1;
}

static int gen_event(mxml_node_t *method, const InformInfo *info)
{
    mxml_node_t *list = add_array(method, "Event", "cwmp:EventStruct", info->event._size);
    for (int i = 0; list && i < info->event._size; i++) {
        const InformEvent *e = &info->event._ptr[i];
        mxml_node_t *st = mxmlNewElement(list, "EventStruct");
        if (!st || !add_text(st, "EventCode", e->EventCode) ||
            !add_text(st, "CommandKey", e->CommandKey))
            return -1;
    }
    return list ? 0 : -1;
}

static int gen_current_time(mxml_node_t *method)
{
    char now[CWMP_TIME_SIZE];
    if (format_time(time(NULL), now) != 0)
        return -1;
    return add_text(method, "CurrentTime", now) ? 0 : -1;
}

// Writes the Value of entry e under st by its type letter (an empty
// dateTime as the Unknown Time). 0 or -1.
static int gen_anytype(mxml_node_t *st, const InformParam *e)
{
    char num[NUMBER_SIZE];
    const char *xsd, *text = num;
    switch (e->type) {
    case 's': xsd = "xsd:string"; text = e->Value.text; break;
    case 'd': xsd = "xsd:dateTime"; text = *e->Value.text ? e->Value.text : CWMP_UNKNOWN_TIME; break;
    case 'i': xsd = "xsd:int"; snprintf(num, sizeof num, "%" PRId32, e->Value.i); break;
    case 'b': xsd = "xsd:boolean"; snprintf(num, sizeof num, "%d", e->Value.i ? 1 : 0); break;
    case 'u': xsd = "xsd:unsignedInt"; snprintf(num, sizeof num, "%" PRIu32, e->Value.u); break;
    default:
        LOGX(MOD, LOG_ERROR, "Don't support this Data type: %c\n", e->type ? e->type : '?');
        return -1;
    }
    mxml_node_t *value = add_text(st, "Value", text);
    if (!value)
        return -1;
    mxmlElementSetAttr(value, "xsi:type", xsd);
    return 0;
}

// The ParameterList; entries whose type is unset (not readable) are left out.
static int gen_param_list(mxml_node_t *method, const InformInfo *info)
{
    int count = 0;
    for (int i = 0; i < info->para_list._size; i++)
        count += info->para_list._ptr[i].type != 0;
    mxml_node_t *list = add_array(method, "ParameterList", "cwmp:ParameterValueStruct", count);
    for (int i = 0; list && i < info->para_list._size; i++) {
        const InformParam *e = &info->para_list._ptr[i];
        if (!e->type)
            continue;
        mxml_node_t *st = mxmlNewElement(list, "ParameterValueStruct");
        if (!st || !add_text(st, "Name", e->Name) || gen_anytype(st, e) != 0)
            return -1;
    }
    return list ? 0 : -1;
}

// A fresh cwmp:ID (2..2147483647) into header_id_val, and the header on.
static void new_inform_id(void)
{
    srand((unsigned)time(NULL));
    int64_t id = (int64_t)((double)rand() * 2147483647.0 / 2147483648.0 + 1) + 1;
    if (id > INT32_MAX)
        id = INT32_MAX;
    snprintf(header_id_val, sizeof header_id_val, "%" PRId64, id);
    have_soap_head = 1;
}

// The envelope under root that holds node.
static mxml_node_t *envelope_of(mxml_node_t *node, mxml_node_t *root)
{
    while (node && mxmlGetParent(node) != root)
        node = mxmlGetParent(node);
    return node;
}

// One argument step of the Inform, with the log of its failure.
struct InformStep {
    int (*gen)(mxml_node_t *method, const InformInfo *info);
    const char *failure;
};

static int gen_max_envelopes(mxml_node_t *method, const InformInfo *info)
{
    return add_int(method, "MaxEnvelopes", info->MaxEnvelopes) ? 0 : -1;
}

static int gen_time_step(mxml_node_t *method, const InformInfo *)
{
    return gen_current_time(method);
}

static int gen_retry_count(mxml_node_t *method, const InformInfo *info)
{
    return add_int(method, "RetryCount", info->RetryCount) ? 0 : -1;
}

static const InformStep INFORM_STEPS[] = {
    {gen_deviceid, "generate deviceid failed\n"},
    {gen_event, "generate event failed\n"},
    {gen_max_envelopes, "generate agent max envelope failed\n"},
    {gen_time_step, "generate current time failed\n"},
    {gen_retry_count, "generate retry count failed\n"},
    {gen_param_list, "generate parameter list failed\n"},
};

int gen_inform_method(InformInfo *info, mxml_node_t *root)
{
    // gen_soap_frame builds under xmlroot: root must be that reply root.
    if (!info || !root || root != xmlroot)
        return -1;
    new_inform_id();
    mxml_node_t *method = gen_soap_frame("Inform");
    if (!method) {
        LOGX(MOD, LOG_ERROR, "Generate soap frame fail.\n");
        return -1;
    }
    for (const InformStep &step : INFORM_STEPS) {
        if (step.gen(method, info) != 0) {
            LOGX(MOD, LOG_ERROR, "%s", step.failure);
            mxmlDelete(envelope_of(method, root));
            return -1;
        }
    }
    return 0;
}

// The first element child of node, or NULL.
static mxml_node_t *first_element(mxml_node_t *node)
{
    return soap_element_from(mxmlGetFirstChild(node));
}

// ACS_MAX_ENVELOPES from the MaxEnvelopes element found down the chain of
// first children of method. 0, or -1 for no method or an element without
// text.
static int get_maxenvelopes(mxml_node_t *method)
{
    ACS_MAX_ENVELOPES = 0;
    have_soap_head = 0;
    header_id_val[0] = '\0';
    if (!method)
        return -1;
    for (mxml_node_t *el = first_element(method); el; el = first_element(el)) {
        if (!strstr(mxmlGetElement(el), "MaxEnvelopes"))
            continue;
        const char *text = soap_node_text(el);
        if (!text || !text[0]) {
            LOGX(MOD, LOG_ERROR, "No maxenvelopes in informresponse.\n");
            return -1;
        }
        int n = atoi(text);
        ACS_MAX_ENVELOPES = n > 0 ? (unsigned)n : 0;
        break;
    }
    if (ACS_MAX_ENVELOPES == 0)
        ACS_MAX_ENVELOPES = 1;
    return 0;
}

int process_inform_resp(mxml_node_t *method)
{
    if (get_maxenvelopes(method) != 0) {
        ACS_MAX_ENVELOPES = 1;
        LOGX(MOD, LOG_ERROR, "process inform response failed\n");
        return -1;
    }
    inform_done = 1; // inform_retry stays: it counts until the session ends well
    modify_event_list();
    free_reported_changed_params();
    if (inform_left_events())
        sem_post(&SEM_INFORM); // what did not fit asks for the next session
    return 0;
}
