// SOAP reader and method dispatcher. Error policy: 0 or -1; everything that
// fails is logged (module "handler"). Received text is copied only into
// buffers sized for it, or cut to the exported fields' widths.
#include "soaparser.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "call_dev_func.h"
#include "get_param_name.h"
#include "get_param_val.h"
#include "getrpcmeth.h"
#include "kv_cfg.h"
#include "inform.h"
#include "logger.h"
#include "remote_manage_status.h"
#include "rpc_param_common.h"
#include "scheduleinform.h"
#include "set_param_val.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "transfercomplete.h"
#include "utils.h"

#define MOD "handler"
#define XML_DECL "<?xml version=\"1.0\" ?>"
#define HGSTATUS_FILE "/var/hgstatus"

mxml_node_t *xmltop = NULL;
soap_pair p[SOAP_PAIR_COUNT];
int16_t hold_req_val = 0;
int16_t acs_no_more_req_val = 0;
int cpe_env_num = 0;
int config_role = 0;

// Held for a whole ACS method; holder says which thread holds it.
pthread_mutex_t param_root_obj_lock = PTHREAD_MUTEX_INITIALIZER;
static std::atomic<bool> root_lock_held{false};
static std::atomic<pthread_t> root_lock_holder{};

void lock_param_root_obj(void)
{
    pthread_mutex_lock(&param_root_obj_lock);
    root_lock_holder.store(pthread_self());
    root_lock_held.store(true);
}

void unlock_param_root_obj(void)
{
    root_lock_held.store(false);
    pthread_mutex_unlock(&param_root_obj_lock);
}

int param_root_obj_held_by_caller(void)
{
    return root_lock_held.load() && pthread_equal(root_lock_holder.load(), pthread_self()) ? 1 : 0;
}

static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int filter(char *text)
{
    char *first = text ? strchr(text, '<') : NULL;
    char *last = text ? strrchr(text, '>') : NULL;
    if (!first || !last || last < first)
        return -1;
    // The output never runs ahead of the input, so one pass in place.
    char *out = text;
    const char *in = first;
    const char *end = last + 1;
    while (in < end) {
        const char *gt = (const char *)memchr(in, '>', end - in);
        size_t n = gt + 1 - in; // a tag, up to and with its '>'
        memmove(out, in, n);
        out += n;
        in = gt + 1;
        const char *lt = (const char *)memchr(in, '<', end - in);
        const char *stop = lt ? lt : end;
        n = stop - in; // the text up to the next tag
        if (n > 0 && !is_space(stop[-1])) {
            memmove(out, in, n);
            out += n;
        }
        in = stop;
    }
    *out = '\0';
    return 0;
}

// One working copy of text from its XML declaration on, or, without one,
// the declaration followed by text from its first "<". NULL when text has no
// "<" or memory runs out (logged). The caller frees it.
static char *xml_working_copy(const char *text)
{
    const char *start = strstr(text, "<?xml");
    const char *decl = "";
    if (!start) {
        start = strchr(text, '<');
        if (!start) {
            LOGX(MOD, LOG_ERROR, "XML FORMAT ERROR: Can't Find <?xml>\n");
            return NULL;
        }
        decl = XML_DECL;
    }
    size_t decl_len = strlen(decl), len = strlen(start);
    char *work = (char *)malloc(decl_len + len + 1);
    if (!work) {
        LOGX(MOD, LOG_ERROR, "malloc failed.\n");
        return NULL;
    }
    memcpy(work, decl, decl_len);
    memcpy(work + decl_len, start, len + 1);
    return work;
}

// The first envelope element of the tree under the prefixes the ACSs use.
static mxml_node_t *find_envelope(mxml_node_t *top)
{
    static const char *const names[] = {"SOAP-ENV:Envelope", "soapenv:Envelope",
                                        "soap-env:Envelope", "soap:Envelope"};
    for (const char *name : names) {
        mxml_node_t *env = mxmlFindElement(top, top, name, NULL, NULL, MXML_DESCEND);
        if (env)
            return env;
    }
    return NULL;
}

// Walks from the envelope's first child to its header and method element.
static void find_head_and_method(mxml_node_t *env, soap_pair *pair)
{
    mxml_node_t *node = mxmlGetFirstChild(env);
    while (node) {
        if (mxmlGetType(node) != MXML_ELEMENT) {
            mxml_node_t *next = mxmlGetNextSibling(node);
            node = next ? next : mxmlGetFirstChild(node);
            continue;
        }
        const char *name = mxmlGetElement(node);
        if (strstr(name, ":Header")) {
            pair->head = node;
            node = mxmlGetNextSibling(node);
        } else if (strstr(name, ":Body") || !strchr(name, ':')) {
            node = mxmlGetFirstChild(node);
        } else {
            pair->method = node;
            return;
        }
    }
}

int get_head_method(const char *text)
{
    memset(p, 0, sizeof p);
    xmltop = NULL;
    if (!text)
        return -1;
    char *work = xml_working_copy(text);
    if (!work)
        return -1;
    if (filter(work) != 0) {
        LOGX(MOD, LOG_ERROR, "filter() failed.\n");
        free(work);
        return -1;
    }
    xmltop = mxmlLoadString(NULL, work, MXML_OPAQUE_CALLBACK);
    free(work);
    if (!xmltop) {
        LOGX(MOD, LOG_ERROR, "mxmlloadstring: unable get enough memory\n");
        return -1;
    }
    mxml_node_t *env = find_envelope(xmltop);
    if (!env) {
        LOGX(MOD, LOG_FATAL, "find :Envelope failed\n");
        return 0;
    }
    find_head_and_method(env, &p[0]);
    return 0;
}

// A header flag: "true"/"false" or a decimal integer, kept within 16 bits.
static int16_t header_int(const char *text)
{
    if (strcmp(text, "true") == 0)
        return 1;
    if (strcmp(text, "false") == 0)
        return 0;
    long v = strtol(text, NULL, 10);
    if (v > INT16_MAX)
        return INT16_MAX;
    return v < INT16_MIN ? INT16_MIN : (int16_t)v;
}

void process_soap_head(mxml_node_t *head)
{
    have_soap_head = 0;
    header_id_val[0] = '\0';
    hold_req_val = 0;
    acs_no_more_req_val = 0;
    if (!head)
        return;
    have_soap_head = 1;
    for (mxml_node_t *el = mxmlGetFirstChild(head); el; el = mxmlGetNextSibling(el)) {
        const char *text = mxmlGetType(el) == MXML_ELEMENT ? rpc_node_text(el) : NULL;
        if (!text)
            continue;
        const char *name = mxmlGetElement(el);
        if (strstr(name, ":ID"))
            strcpy_s(header_id_val, text, sizeof header_id_val);
        else if (strstr(name, ":HoldRequests"))
            hold_req_val = header_int(text);
        else if (strstr(name, ":NoMoreRequests"))
            acs_no_more_req_val = header_int(text);
    }
}

// What a method's row asks of the dispatcher.
enum {
    M_TREE_LOCK = 1,    // hold tree_lock around the handler
    M_CONFIG_ROLE = 2,  // config_role is 1 during the call
    M_COUNTS = 4,       // a successful call adds one envelope
    M_INFORM_DONE = 8,  // success records the completed Inform
};

// One ACS method. A row whose handler is still NULL is answered with fault
// 9000; plugging in a handler changes its row only.
struct MethodRow {
    const char *name;
    soap_method_handler handle;
    soap_method_handler0 handle0; // methods without arguments
    unsigned flags;
};

static const MethodRow method_table[] = {
    {"InformResponse", process_inform_resp, NULL, M_INFORM_DONE},
    {"Download", NULL, NULL, M_COUNTS},
    {"SetParameterValues", process_set_param_val, NULL, M_TREE_LOCK | M_COUNTS},
    {"GetParameterValues", process_get_param_val, NULL, M_TREE_LOCK | M_CONFIG_ROLE | M_COUNTS},
    {"Reboot", NULL, NULL, M_COUNTS},
    {"GetRPCMethods", process_getrpc, NULL, M_COUNTS},
    {"GetParameterNames", process_getparamname, NULL, M_TREE_LOCK | M_COUNTS},
    {"SetParameterAttributes", NULL, NULL, M_TREE_LOCK | M_COUNTS},
    {"GetParameterAttributes", NULL, NULL, M_TREE_LOCK | M_COUNTS},
    {"AddObject", NULL, NULL, M_TREE_LOCK | M_COUNTS},
    {"DeleteObject", NULL, NULL, M_TREE_LOCK | M_COUNTS},
    {"TransferCompleteResponse", process_tran_comp_resp, NULL, 0},
    {"Upload", NULL, NULL, M_COUNTS},
    {"FactoryReset", NULL, NULL, 0},
    {"ScheduleInform", process_schedule_inform, NULL, M_COUNTS},
    {"Fault", process_soap_fault, NULL, 0},
};

static const MethodRow *find_method(const char *name)
{
    for (const MethodRow &row : method_table)
        if (strcmp(row.name, name) == 0)
            return &row;
    return NULL;
}

// Runs the row's handler under the row's lock and state; its result.
static int run_handler(const MethodRow *row, mxml_node_t *method)
{
    if (row->flags & M_TREE_LOCK)
        pthread_mutex_lock(&tree_lock);
    if (row->flags & M_CONFIG_ROLE)
        config_role = 1;
    int rc = row->handle ? row->handle(method) : row->handle0();
    config_role = 0;
    if (row->flags & M_TREE_LOCK)
        pthread_mutex_unlock(&tree_lock);
    return rc;
}

// The Inform was accepted: management status and "/var/hgstatus".
static void record_inform_done(void)
{
    informSucceedEventHandle();
    if (setcfgx(HGSTATUS_FILE, "informstatus", "10") != 0 ||
        setcfgx(HGSTATUS_FILE, "handlestatus", "0") != 0)
        LOGX(MOD, LOG_ERROR, "Write %s failed\n", HGSTATUS_FILE);
}

// Fault 9000 for a method without a handler; 0 when it stands, else -1.
static int answer_unsupported(const char *name)
{
    LOGX(MOD, LOG_DEBUG,
         "CPE can't support this RPC method at present, will generate soap fault\n");
    if (!gen_soap_fault(xmlroot, name, 9000))
        return -1;
    cpe_env_num++;
    return 0;
}

int process_method(mxml_node_t *method)
{
    const char *el = method ? mxmlGetElement(method) : NULL;
    const char *colon = el ? strchr(el, ':') : NULL;
    if (!colon) {
        LOGX(MOD, LOG_ERROR, "No method element or no prefix\n");
        return -1;
    }
    const char *name = colon + 1;
    DevLibHold hold; // the device library stays mapped for the whole method
    lock_param_root_obj();
    LOGX(MOD, LOG_INFO, "method: %.*s\n", METHOD_NAME_MAX, name);
    device_logger(LOG_INFO, "Rcv method %.*s \n", METHOD_NAME_MAX, name);
    const MethodRow *row = find_method(name);
    int rc;
    if (!row || (!row->handle && !row->handle0)) {
        rc = answer_unsupported(name);
    } else {
        rc = run_handler(row, method) == 0 ? 0 : -1;
        if (rc == 0 && (row->flags & M_COUNTS))
            cpe_env_num++;
        if (rc == 0 && (row->flags & M_INFORM_DONE))
            record_inform_done();
    }
    unlock_param_root_obj();
    return rc;
}
