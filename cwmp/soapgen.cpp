// SOAP writer: reply root, envelope, header, body, method element, CWMP
// fault replies and the CWMP date-time form. Error policy: builders return
// the element they made or NULL (logged at error level, nothing of theirs
// left in the tree); the other functions return 0 or -1.
#include "soapgen.h"

#include <stdio.h>
#include <string.h>

#include "logger.h"
#include "reply_size.h"
#include "utils.h"

// Builds a reply as one Mini-XML tree from the root down: gen_xml_header makes the root, then
// gen_soap_frame hangs envelope, optional header, body and method element under it, or
// gen_soap_fault hangs an envelope whose body carries a CWMP fault. Both take the same inner path
// through gen_env_and_body, so ordinary replies and faults get identical headers. The header
// depends on shared state, have_soap_head, header_id_val and cpe_no_more_req_val, which must be
// set before the envelope is built. The time functions at the end are independent of the tree and
// treat times as UTC.
#define MOD "handler"

// Root of the reply being built; gen_soap_frame refuses to work while it is NULL, so
// gen_xml_header has to run first.
mxml_node_t *xmlroot = NULL;
// Nonzero makes gen_soap_header write a header that echoes header_id_val; zero means the reply has
// no header at all.
int16_t have_soap_head = 0;
char header_id_val[HEADER_ID_SIZE];
// Nonzero adds a NoMoreRequests element with this value, but only in replies that have a header.
int16_t cpe_no_more_req_val = 0;

// Row order matters: fault_search computes the row from the code instead of scanning, so 9000 to
// 9013 must fill rows 0 to 13 and 9800 to 9803 rows 14 to 17, without gaps.
const FaultEntry fault_table[FAULT_TABLE_ROWS] = {
    {9000, "Method not supported"},
    {9001, "Request denied"},
    {9002, "Internal error"},
    {9003, "Invalid arguments"},
    {9004, "Resources exceeded"},
    {9005, "Invalid parameter name"},
    {9006, "Invalid parameter type"},
    {9007, "Invalid parameter value"},
    {9008, "Attempt to set non_writable parameter"},
    {9009, "notification request rejected"},
    {9010, "Download failure"},
    {9011, "Upload failure"},
    {9012, "File Transfer server authentication failure"},
    {9013, "Unsupported protocol for file transfer"},
    {9800, "Unknow method in envelop"},
    {9801, "Too many envelopes"},
    {9802, "String too long"},
    {9803, "Not a valid time zone value"},
};

// Gives the table row of a fault code, or -1 for a code outside both ranges. The other fault
// functions use it as their validity test as well.
int fault_search(int code)
{
    if (code >= 9000 && code <= 9013)
        return code - 9000;
    // The second block follows the 14 rows of the first, so 9801 gives 9801 - 9800 + 14 = 15.
    if (code >= 9800 && code <= 9803)
        return code - 9800 + 14;
    LOGX(MOD, LOG_DEBUG, "Not find the value you want\n");
    return -1;
}

// The caller's buffer must hold FAULT_STRING_SIZE bytes, since that size is assumed and not passed
// in. On -1 the buffer is left untouched.
int get_fault_string(int code, char *out)
{
    int row = fault_search(code);
    if (row < 0 || !out)
        return -1;
    strcpy_s(out, fault_table[row].text, FAULT_STRING_SIZE);
    return 0;
}

// A new element name under parent holding the text text; NULL (logged).
static mxml_node_t *new_text_element(mxml_node_t *parent, const char *name, const char *text)
{
    mxml_node_t *el = mxmlNewElement(parent, name);
    // A NULL text becomes an empty text node, so the element is still written. If the text node
    // cannot be made, the element is deleted below and the parent stays as it was.
    if (el && mxmlNewText(el, 0, text ? text : ""))
        return el;
    LOGX(MOD, LOG_ERROR, "Gen %s node failed\n", name);
    if (el)
        mxmlDelete(el);
    return NULL;
}

// A new element name under parent holding the integer value; NULL (logged).
static mxml_node_t *new_int_element(mxml_node_t *parent, const char *name, int value)
{
    mxml_node_t *el = mxmlNewElement(parent, name);
    if (el && mxmlNewInteger(el, value))
        return el;
    LOGX(MOD, LOG_ERROR, "Gen %s node failed\n", name);
    if (el)
        mxmlDelete(el);
    return NULL;
}

// Overwrites xmlroot without deleting the tree it pointed to, so the caller must have released the
// previous reply. The size count is reset with each new root, even when making the root fails.
mxml_node_t *gen_xml_header(void)
{
    // The declaration's text is the element's name: Mini-XML closes a "?"
    // element with "?>" only when its name carries the closing "?" itself,
    // so attributes set on a bare "?xml" element would be written as an
    // unclosed declaration.
    xmlroot = mxmlNewElement(MXML_NO_PARENT, XML_DECLARATION);
    reply_size_reset();
    if (xmlroot)
        return xmlroot;
    LOGX(MOD, LOG_ERROR, "gen xml header failed\n");
    return NULL;
}

mxml_node_t *gen_env(mxml_node_t *parent)
{
    static const char *const ns[][2] = {
        {"xmlns:SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/"},
        {"xmlns:SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/"},
        {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {"xmlns:xsd", "http://www.w3.org/2001/XMLSchema"},
        {"xmlns:cwmp", "urn:dslforum-org:cwmp-1-0"},
    };
    mxml_node_t *env = parent ? mxmlNewElement(parent, "SOAP-ENV:Envelope") : NULL;
    if (!env) {
        LOGX(MOD, LOG_ERROR, "Gen soap envelope node failed\n");
        return NULL;
    }
    for (const auto &attr : ns)
        mxmlElementSetAttr(env, attr[0], attr[1]);
    // mxmlElementSetAttr returns no result, so success is checked by reading back the attribute
    // that the loop sets last.
    if (!mxmlElementGetAttr(env, "xmlns:cwmp")) {
        LOGX(MOD, LOG_ERROR, "Gen soap envelope node failed\n");
        mxmlDelete(env);
        return NULL;
    }
    return env;
}

mxml_node_t *gen_soap_header(mxml_node_t *env)
{
    if (!env)
        return NULL;
    // With no header due, the envelope itself is returned, because NULL is reserved for failure.
    // Callers should therefore test the result only against NULL and not use it as the header
    // element.
    if (!have_soap_head)
        return env;
    mxml_node_t *head = mxmlNewElement(env, "SOAP-ENV:Header");
    mxml_node_t *id = head ? new_text_element(head, "cwmp:ID", header_id_val) : NULL;
    if (id) {
        mxmlElementSetAttr(id, "SOAP-ENV:mustUnderstand", "1");
        if (mxmlElementGetAttr(id, "SOAP-ENV:mustUnderstand") &&
            (!cpe_no_more_req_val ||
             new_int_element(head, "cwmp:NoMoreRequests", cpe_no_more_req_val)))
            return head;
    }
    LOGX(MOD, LOG_ERROR, "Gen ID node failed\n");
    // Deleting the header also frees the ID and anything else already placed under it, so a
    // half-built header never stays in the envelope.
    if (head)
        mxmlDelete(head);
    return NULL;
}

mxml_node_t *gen_soap_body(mxml_node_t *env)
{
    mxml_node_t *body = env ? mxmlNewElement(env, "SOAP-ENV:Body") : NULL;
    if (!body)
        LOGX(MOD, LOG_ERROR, "Gen soap body node failed\n");
    return body;
}

mxml_node_t *gen_method_name(const char *name, mxml_node_t *parent)
{
    // sizeof "cwmp:" counts the terminating zero, so a name of exactly METHOD_NAME_MAX characters
    // still fits; longer ones are refused below rather than cut, as a cut name would be a
    // different method.
    char el_name[sizeof "cwmp:" + METHOD_NAME_MAX];
    if (!name || !parent || strlen(name) > METHOD_NAME_MAX) {
        LOGX(MOD, LOG_ERROR, "Method name missing or too long\n");
        return NULL;
    }
    snprintf(el_name, sizeof el_name, "cwmp:%s", name);
    mxml_node_t *el = mxmlNewElement(parent, el_name);
    if (!el)
        LOGX(MOD, LOG_ERROR, "Gen method node failed\n");
    return el;
}

// Envelope, header and body under root; the body, or NULL with nothing left
// under root.
static mxml_node_t *gen_env_and_body(mxml_node_t *root)
{
    mxml_node_t *env = gen_env(root);
    if (!env)
        return NULL;
    // The body is made only after the header step succeeds, which keeps the header ahead of it as
    // SOAP requires. Either failure leaves body NULL, and deleting the envelope then removes both.
    mxml_node_t *body = gen_soap_header(env) ? gen_soap_body(env) : NULL;
    if (!body)
        mxmlDelete(env);
    return body;
}

// Returns the method element, under which the caller adds the reply's arguments. The name length
// is checked before anything is built, so a bad name leaves xmlroot unchanged.
mxml_node_t *gen_soap_frame(const char *method)
{
    if (!xmlroot || !method || strlen(method) > METHOD_NAME_MAX) {
        LOGX(MOD, LOG_ERROR, "No reply root or bad method name\n");
        return NULL;
    }
    mxml_node_t *body = gen_env_and_body(xmlroot);
    if (!body)
        return NULL;
    mxml_node_t *el = gen_method_name(method, body);
    // The body's parent is the envelope made just above; deleting it takes header and body along.
    if (!el)
        mxmlDelete(mxmlGetParent(body));
    return el;
}

// Returns the detail element, not the Fault, because that is where gen_cwmp_fault places the CWMP
// part.
mxml_node_t *gen_soap_fault_node(mxml_node_t *body)
{
    mxml_node_t *fault = body ? mxmlNewElement(body, "SOAP-ENV:Fault") : NULL;
    mxml_node_t *detail = NULL;
    if (fault && new_text_element(fault, "faultcode", "Client") &&
        new_text_element(fault, "faultstring", "CWMP fault"))
        detail = mxmlNewElement(fault, "detail");
    if (detail)
        return detail;
    LOGX(MOD, LOG_ERROR, "Gen soap fault node failed\n");
    if (fault)
        mxmlDelete(fault);
    return NULL;
}

// The FaultString of code into out (FAULT_TEXT_MAX + 1 bytes or more): the
// table text; for 9000 "<method> Method not supported", the name left out
// when it would not fit. row is the code's table row.
static void fault_text(int row, const char *method, char *out, size_t size)
{
    const char *text = fault_table[row].text;
    if (fault_table[row].code != 9000) {
        strcpy_s(out, text, size);
        return;
    }
    // The sum is name, one space and table text: "Foo" gives 3 + 1 + 20 = 24 characters, "Foo
    // Method not supported". A missing or overlong name is replaced by an empty one, and the space
    // before the table text remains.
    if (!method || strlen(method) + 1 + strlen(text) > FAULT_TEXT_MAX)
        method = "";
    snprintf(out, size, "%s %s", method, text);
}

// The method name matters only for code 9000; other codes use the table text alone. An unknown
// code returns NULL before any element is made.
mxml_node_t *gen_cwmp_fault(mxml_node_t *parent, int code, const char *method)
{
    int row = fault_search(code);
    if (row < 0) {
        LOGX(MOD, LOG_DEBUG, "Can't find your fault code value\n");
        return NULL;
    }
    char text[FAULT_STRING_SIZE];
    fault_text(row, method, text, sizeof text);
    mxml_node_t *fault = parent ? mxmlNewElement(parent, "cwmp:Fault") : NULL;
    if (fault && new_int_element(fault, "FaultCode", code) &&
        new_text_element(fault, "FaultString", text))
        return fault;
    LOGX(MOD, LOG_ERROR, "Gen cwmp fault node failed\n");
    if (fault)
        mxmlDelete(fault);
    return NULL;
}

mxml_node_t *gen_soap_fault(mxml_node_t *root, const char *method, int code)
{
    // The code is checked before the envelope is built, although gen_cwmp_fault checks it again,
    // so an unknown code costs no tree work.
    if (!root || fault_search(code) < 0) {
        LOGX(MOD, LOG_ERROR, "No reply root or unknown fault code %d\n", code);
        return NULL;
    }
    mxml_node_t *body = gen_env_and_body(root);
    if (!body)
        return NULL;
    mxml_node_t *detail = gen_soap_fault_node(body);
    // The inner cwmp:Fault is returned, so a caller can add further details beneath it, such as
    // the entries gen_para_fault makes.
    mxml_node_t *fault = detail ? gen_cwmp_fault(detail, code, method) : NULL;
    if (!fault)
        mxmlDelete(mxmlGetParent(body));
    return fault;
}

// Adds one entry for one rejected parameter. For an RPC other than SetParameterValues it returns
// NULL without logging, so NULL does not always mean an error. A NULL param gives an empty
// ParameterName.
mxml_node_t *gen_para_fault(mxml_node_t *parent, const char *rpc, const char *param, int code)
{
    if (!parent || !rpc || strcmp(rpc, "SetParameterValues") != 0)
        return NULL;
    char text[FAULT_STRING_SIZE];
    if (get_fault_string(code, text) != 0) {
        LOGX(MOD, LOG_ERROR, "Can't find your fault code: %d\n", code);
        return NULL;
    }
    mxml_node_t *el = mxmlNewElement(parent, "SetParameterValuesFault");
    if (el && new_text_element(el, "ParameterName", param) &&
        new_int_element(el, "FaultCode", code) && new_text_element(el, "FaultString", text))
        return el;
    LOGX(MOD, LOG_ERROR, "Gen SetParameterValuesFault node failed\n");
    if (el)
        mxmlDelete(el);
    return NULL;
}

int format_time(time_t sec, char *out)
{
    struct tm tm;
    // The result is UTC without a zone suffix: 0 gives "1970-01-01T00:00:00", 19 characters and
    // the terminating zero. strftime returns 0 when the text does not fit and leaves the buffer
    // undefined, which is why it is emptied below.
    if (!out || !gmtime_r(&sec, &tm) || strftime(out, CWMP_TIME_SIZE, "%Y-%m-%dT%T", &tm) == 0) {
        if (out)
            out[0] = '\0';
        LOGX(MOD, LOG_ERROR, "Don't copy any string to buffer\n");
        return -1;
    }
    return 0;
}

// Days since 1970 of a civil date (y full year, m 1..12, d 1..31): the
// calendar counted from March, so that the leap day ends the year.
static int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    // Renumbers the months so that March is 1 and February 12; January and February then belong to
    // the year before.
    m -= 2;
    if (m <= 0) {
        m += 12;
        y -= 1;
    }
    // 367 * m / 12 yields the days of the preceding months and depends on multiplying before the
    // integer division. For 1970-01-01, m is 11 and y 1969: 492 - 19 + 4 + 336 + 1 + 718685 -
    // 719499 = 0.
    return y / 4 - y / 100 + y / 400 + 367 * m / 12 + d + 365 * y - 719499;
}

// Reads the form format_time writes, as UTC and without consulting the local time zone. Text after
// the seconds, such as a "Z", is accepted and not interpreted.
int32_t strtimetosec(const char *text)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    if (!text || !strptime(text, "%Y-%m-%dT%T", &tm)) {
        LOGX(MOD, LOG_ERROR, "strptime error\n");
        return -1;
    }
    // struct tm counts years from 1900 and months from 0, hence the two corrections.
    int64_t days = days_from_civil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday);
    // Computed in 64 bits so that a distant year cannot overflow before the range check;
    // 1970-01-02T00:00:01 gives 86401. The latest time accepted is 2038-01-19T03:14:07.
    int64_t sec = ((days * 24 + tm.tm_hour) * 60 + tm.tm_min) * 60 + tm.tm_sec;
    if (sec < INT32_MIN || sec > INT32_MAX) {
        LOGX(MOD, LOG_ERROR, "time out of range\n");
        return -1;
    }
    return (int32_t)sec;
}
