// SOAP reader and method dispatcher. Error policy: 0 or -1; everything that
// fails is logged (module "handler"). Received text is copied only into
// buffers sized for it, or cut to the exported fields' widths.
#include "soaparser.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "call_dev_func.h"
#include "download.h"
#include "factory_reset.h"
#include "get_param_name.h"
#include "get_param_val.h"
#include "getrpcmeth.h"
#include "inform.h"
#include "logger.h"
#include "mib_journal.h"
#include "object.h"
#include "param_attri.h"
#include "reboot.h"
#include "remote_manage_status.h"
#include "scheduleinform.h"
#include "set_param_val.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "transfercomplete.h"
#include "upload.h"
#include "utils.h"

#define MOD "handler"
#define XML_DECL "<?xml version=\"1.0\" ?>"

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

static bool starts_with(const char *s, const char *end, const char *word)
{
    size_t n = strlen(word);
    return (size_t)(end - s) >= n && memcmp(s, word, n) == 0;
}

// One past the end of the text "stop" found from s on, or end when absent.
static const char *past(const char *s, const char *end, const char *stop)
{
    size_t n = strlen(stop);
    for (; (size_t)(end - s) >= n; s++)
        if (memcmp(s, stop, n) == 0)
            return s + n;
    return end;
}

// Markup that belongs to the text around it: a CDATA section or a comment.
static bool is_text_markup(const char *s, const char *end)
{
    return starts_with(s, end, "<![CDATA[") || starts_with(s, end, "<!--");
}

// One past the markup at s (s[0] is '<'): a CDATA section and a comment end
// at their closing marks, a tag at the first '>' outside quoted attribute
// values. end when it is not closed.
static const char *markup_end(const char *s, const char *end)
{
    if (starts_with(s, end, "<![CDATA["))
        return past(s, end, "]]>");
    if (starts_with(s, end, "<!--"))
        return past(s, end, "-->");
    char quote = 0;
    for (const char *c = s + 1; c < end; c++) {
        if (quote)
            quote = *c == quote ? 0 : quote;
        else if (*c == '"' || *c == '\'')
            quote = *c;
        else if (*c == '>')
            return c + 1;
    }
    return end;
}

enum TagKind { TAG_START, TAG_END, TAG_OTHER };

// The kind of the tag from s to e: a start tag, an end tag, or anything
// else (an empty element, a declaration, nothing).
static TagKind tag_kind(const char *s, const char *e)
{
    if (e - s < 2 || s[0] != '<')
        return TAG_OTHER;
    if (s[1] == '/')
        return TAG_END;
    return (s[1] == '?' || s[1] == '!' || e[-2] == '/') ? TAG_OTHER : TAG_START;
}

// The character data from s up to the next tag (text, CDATA sections and
// comments); *blank tells whether it is only white space and comments.
static const char *chardata_end(const char *s, const char *end, bool *blank)
{
    *blank = true;
    while (s < end) {
        if (*s == '<') {
            if (!is_text_markup(s, end))
                break;
            if (s[2] == '[')
                *blank = false;
            s = markup_end(s, end);
        } else {
            *blank = *blank && is_space(*s);
            s++;
        }
    }
    return s;
}

// Appends [from, to) at *out.
static void put(char **out, const char *from, const char *to)
{
    memmove(*out, from, to - from);
    *out += to - from;
}

// Appends the comments of blank character data (its white space dropped).
static void put_comments(char **out, const char *s, const char *e)
{
    while (s < e) {
        if (*s != '<') {
            s++;
            continue;
        }
        const char *m = markup_end(s, e);
        put(out, s, m);
        s = m;
    }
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
    TagKind before = TAG_OTHER; // the tag in front of the character data
    while (in < end) {
        if (*in == '<' && !is_text_markup(in, end)) {
            const char *e = markup_end(in, end);
            before = tag_kind(in, e);
            put(&out, in, e);
            in = e;
            continue;
        }
        bool blank;
        const char *e = chardata_end(in, end, &blank);
        TagKind after = e < end ? tag_kind(e, markup_end(e, end)) : TAG_OTHER;
        // White space that is an element's whole content is its value;
        // elsewhere it is indentation.
        if (!blank || (before == TAG_START && after == TAG_END))
            put(&out, in, e);
        else
            put_comments(&out, in, e);
        in = e;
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

int soap_is_element(mxml_node_t *n)
{
    const char *name = n && mxmlGetType(n) == MXML_ELEMENT ? mxmlGetElement(n) : NULL;
    return name && name[0] != '!' && name[0] != '?';
}

mxml_node_t *soap_element_from(mxml_node_t *n)
{
    while (n && !soap_is_element(n))
        n = mxmlGetNextSibling(n);
    return n;
}

// Walks from the envelope's first element to its header and method element:
// the first element of a namespace (by its prefix or a default one in
// scope); an element of none is entered.
static void find_head_and_method(mxml_node_t *env, soap_pair *pair)
{
    mxml_node_t *node = soap_element_from(mxmlGetFirstChild(env));
    while (node) {
        const char *name = mxmlGetElement(node);
        if (strstr(name, ":Header")) {
            pair->head = node;
            node = soap_element_from(mxmlGetNextSibling(node));
        } else if (strstr(name, ":Body") || (!strchr(name, ':') && !soap_element_namespace(node))) {
            node = soap_element_from(mxmlGetFirstChild(node));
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

// The value of the nearest declaration attr at el or above it; NULL when
// none, or when the nearest is empty (it undeclares the binding).
static const char *declared_namespace(mxml_node_t *el, const char *attr)
{
    for (mxml_node_t *n = el; n; n = mxmlGetParent(n)) {
        const char *ns = mxmlGetType(n) == MXML_ELEMENT ? mxmlElementGetAttr(n, attr) : NULL;
        if (ns)
            return *ns ? ns : NULL;
    }
    return NULL;
}

const char *soap_namespace_of(mxml_node_t *el, const char *prefix, size_t len)
{
    char attr[72];
    if (len == 0 || len >= sizeof attr - sizeof "xmlns:")
        return NULL;
    snprintf(attr, sizeof attr, "xmlns:%.*s", (int)len, prefix);
    return declared_namespace(el, attr);
}

const char *soap_element_namespace(mxml_node_t *el)
{
    const char *name = soap_is_element(el) ? mxmlGetElement(el) : NULL;
    if (!name)
        return NULL;
    const char *colon = strchr(name, ':');
    return colon ? soap_namespace_of(el, name, (size_t)(colon - name)) : declared_namespace(el, "xmlns");
}

// The text a child of an element adds to the element's text: an opaque
// text whole, a text word after one blank where white space preceded it
// (a tree read without the opaque callback), a CDATA section's content;
// NULL for anything else (comments, elements).
static const char *text_piece(mxml_node_t *c, bool *blank_before)
{
    *blank_before = false;
    switch (mxmlGetType(c)) {
    case MXML_OPAQUE: return mxmlGetOpaque(c);
    case MXML_TEXT: {
        int ws = 0;
        const char *word = mxmlGetText(c, &ws);
        *blank_before = ws != 0;
        return word;
    }
    case MXML_ELEMENT: return mxmlGetCDATA(c);
    default: return NULL;
    }
}

// 1 when c is a piece of its element's text or a comment: what folding the
// text into one piece replaces.
static bool is_text_node(mxml_node_t *c)
{
    bool blank;
    return text_piece(c, &blank) != NULL ||
           (mxmlGetType(c) == MXML_ELEMENT && strncmp(mxmlGetElement(c), "!--", 3) == 0);
}

const char *soap_node_text(mxml_node_t *el)
{
    mxml_node_t *only = NULL;
    int pieces = 0;
    bool blank;
    for (mxml_node_t *c = el ? mxmlGetFirstChild(el) : NULL; c; c = mxmlGetNextSibling(c))
        if (text_piece(c, &blank)) {
            only = c;
            pieces++;
        }
    if (pieces == 0)
        return NULL;
    if (pieces == 1 && mxmlGetType(only) == MXML_OPAQUE)
        return mxmlGetOpaque(only);
    // Several pieces (or another kind): they become one opaque child in
    // front, so that the tree owns the text and later calls take the path
    // above.
    std::string text;
    for (mxml_node_t *c = mxmlGetFirstChild(el), *next; c; c = next) {
        next = mxmlGetNextSibling(c);
        const char *piece = text_piece(c, &blank);
        if (piece)
            text += std::string(blank && !text.empty() ? " " : "") + piece;
        if (is_text_node(c))
            mxmlDelete(c);
    }
    mxml_node_t *joined = mxmlNewOpaque(el, text.c_str());
    if (!joined)
        return NULL;
    mxmlAdd(el, MXML_ADD_BEFORE, MXML_ADD_TO_PARENT, joined);
    return mxmlGetOpaque(joined);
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
    for (mxml_node_t *el = soap_element_from(mxmlGetFirstChild(head)); el;
         el = soap_element_from(mxmlGetNextSibling(el))) {
        const char *text = soap_node_text(el);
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
    M_STORED = 16,      // its change of the value tree is noted (mib_journal.h): the
                        // answer stands only once that change is on storage
};

// One ACS method: its handler (handle, or handle0 for a method without
// arguments) and what the dispatcher does around it. A method without a row
// is answered with fault 9000.
struct MethodRow {
    const char *name;
    soap_method_handler handle;
    soap_method_handler0 handle0; // methods without arguments
    unsigned flags;
};

static const MethodRow method_table[] = {
    {"InformResponse", process_inform_resp, NULL, M_INFORM_DONE},
    {"Download", process_dl, NULL, M_COUNTS},
    {"SetParameterValues", process_set_param_val, NULL, M_TREE_LOCK | M_COUNTS | M_STORED},
    {"GetParameterValues", process_get_param_val, NULL, M_TREE_LOCK | M_CONFIG_ROLE | M_COUNTS},
    {"Reboot", process_reboot, NULL, M_COUNTS},
    {"GetRPCMethods", process_getrpc, NULL, M_COUNTS},
    {"GetParameterNames", process_getparamname, NULL, M_TREE_LOCK | M_COUNTS},
    {"SetParameterAttributes", process_set_para_attr, NULL, M_TREE_LOCK | M_COUNTS | M_STORED},
    {"GetParameterAttributes", process_get_para_attr, NULL, M_TREE_LOCK | M_COUNTS},
    {"AddObject", process_addobj, NULL, M_TREE_LOCK | M_COUNTS | M_STORED},
    {"DeleteObject", process_delobj, NULL, M_TREE_LOCK | M_COUNTS | M_STORED},
    {"TransferCompleteResponse", process_tran_comp_resp, NULL, 0},
    {"Upload", process_ul, NULL, M_COUNTS},
    {"FactoryReset", NULL, process_factoryreset, 0},
    {"ScheduleInform", process_schedule_inform, NULL, M_COUNTS},
    {"Fault", process_soap_fault, NULL, 0},
};

// 1 for a CWMP namespace name: "urn:dslforum-org:cwmp-1-" and a version.
static bool is_cwmp_namespace(const char *ns)
{
    size_t n = strlen(SOAP_NS_CWMP_PREFIX);
    return strncmp(ns, SOAP_NS_CWMP_PREFIX, n) == 0 && ns[n] &&
           strspn(ns + n, "0123456789") == strlen(ns + n);
}

// The row of the method named name in namespace ns: a CWMP method, or the
// SOAP fault of the envelope's namespace. A prefix bound nowhere (ns NULL)
// leaves the name alone to decide. NULL when the agent does not know it.
static const MethodRow *find_method(const char *name, const char *ns)
{
    for (const MethodRow &row : method_table)
        if (strcmp(row.name, name) == 0) {
            bool fault = strcmp(name, "Fault") == 0;
            if (!ns || is_cwmp_namespace(ns) || (fault && strcmp(ns, SOAP_NS_ENVELOPE) == 0))
                return &row;
            return NULL;
        }
    return NULL;
}

// Runs the row's handler under the row's lock and state; its result.
static int run_handler(const MethodRow *row, mxml_node_t *method)
{
    if (row->flags & M_TREE_LOCK)
        pthread_mutex_lock(&tree_lock);
    if (row->flags & M_CONFIG_ROLE)
        config_role = 1;
    MibRecording recording((row->flags & M_STORED) != 0);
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
    if (publish_inform_status("10") != 0)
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
    const char *el = soap_is_element(method) ? mxmlGetElement(method) : NULL;
    const char *colon = el ? strchr(el, ':') : NULL;
    const char *ns = soap_element_namespace(method);
    if (!colon && !ns) {
        LOGX(MOD, LOG_ERROR, "No method element or no namespace\n");
        return -1;
    }
    const char *name = colon ? colon + 1 : el;
    DevLibHold hold; // the device library stays mapped for the whole method
    lock_param_root_obj();
    LOGX(MOD, LOG_INFO, "method: %.*s\n", METHOD_NAME_MAX, name);
    device_logger(LOG_INFO, "Rcv method %.*s \n", METHOD_NAME_MAX, name);
    const MethodRow *row = find_method(name, ns);
    int rc;
    if (!row) {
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
