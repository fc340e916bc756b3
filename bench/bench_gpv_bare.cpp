// GetParameterValues with Mini-XML alone, and what both sides of the
// benchmark share: the request and the reading of a reply. See bench_gpv.h.
#include "bench_gpv.h"

#include <dlfcn.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mxml.h>

#include "bench_env.h"
#include "call_dev_func.h"
#include "comm.h"

namespace {

const char CWMP_NS[] = "urn:dslforum-org:cwmp-1-0";
const int VALUE_SIZE = 2048; // the agent's text buffer of one getter call
const char LENGTH_NAME[] = "Content-Length:";
const size_t LENGTH_BLANKS = 10; // the placeholder the length replaces
const char HTTP_HEADER[] = "POST /acs HTTP/1.1\r\nHost:127.0.0.1:7547\r\nUser-Agent:TR069_AGENT/1.0\r\n"
                           "Content-Length:          \r\nConnection:keep-alive\r\n"
                           "Content-Type:text/xml; charset=utf-8\r\nSOAPAction:\r\n\r\n";
const char STRUCT_TEXT[] = "<ParameterValueStruct><Name></Name><Value xsi:type=\"\"></Value>"
                           "</ParameterValueStruct>";

const char *xsd_type(char type)
{
    switch (type) {
    case 's': return "xsd:string";
    case 'i': return "xsd:int";
    case 'u': return "xsd:unsignedInt";
    case 'b': return "xsd:boolean";
    case 'd': return "xsd:dateTime";
    case 'B': return "xsd:base64Binary";
    default: return "";
    }
}

// The instance numbers of a path: its all-digit components, in order.
LocateInfo locate_of(const std::string &path)
{
    LocateInfo loc = {};
    int slot = 0;
    for (size_t at = 0, dot; slot < LOCATE_NUM && (dot = path.find('.', at)) != std::string::npos;
         at = dot + 1) {
        std::string tok = path.substr(at, dot - at);
        if (!tok.empty() && tok.find_first_not_of("0123456789") == std::string::npos)
            loc.locate[slot++] = atoi(tok.c_str());
    }
    return loc;
}

void add_params(const TrfObject *o, const std::string &path, std::vector<GpvRead> &out)
{
    for (const TrfParam *p = o->first_param; p; p = p->next)
        out.push_back({path + p->name, p->dev_func, p->type, p->rw == 1, locate_of(path)});
}

// The reply's order: the parameters of o and of its following siblings,
// then their subtrees, the last sibling's first (a template is left out).
void add_subtree(const TrfObject *o, const std::string &prefix, std::vector<GpvRead> &out)
{
    if (o && o->name[0] == '0')
        o = o->next;
    if (!o)
        return;
    const std::string path = prefix + o->name + ".";
    add_params(o, path, out);
    add_subtree(o->next, prefix, out);
    add_subtree(o->first_child, path, out);
}

// Bytes the text takes in the document (the writer's four entities).
size_t xml_len(const char *s)
{
    size_t n = 0;
    for (; *s; ++s)
        n += *s == '&' ? 5 : *s == '<' || *s == '>' ? 4 : *s == '"' ? 6 : 1;
    return n;
}

mxml_node_t *text_element(mxml_node_t *parent, const char *name, const char *text)
{
    mxml_node_t *e = mxmlNewElement(parent, name);
    mxmlNewOpaque(e, text);
    return e;
}

// A reply envelope as the agent writes it (namespaces, cwmp:ID); its body
// in *body.
mxml_node_t *envelope(mxml_node_t **body)
{
    mxml_node_t *env = mxmlNewElement(MXML_NO_PARENT, "SOAP-ENV:Envelope");
    mxmlElementSetAttr(env, "xmlns:SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/");
    mxmlElementSetAttr(env, "xmlns:SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/");
    mxmlElementSetAttr(env, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    mxmlElementSetAttr(env, "xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    mxmlElementSetAttr(env, "xmlns:cwmp", CWMP_NS);
    mxml_node_t *id = text_element(mxmlNewElement(env, "SOAP-ENV:Header"), "cwmp:ID", "bench-1");
    mxmlElementSetAttr(id, "SOAP-ENV:mustUnderstand", "1");
    *body = mxmlNewElement(env, "SOAP-ENV:Body");
    return env;
}

mxml_node_t *fault_envelope(int code, const char *text)
{
    mxml_node_t *body;
    mxml_node_t *env = envelope(&body);
    mxml_node_t *fault = mxmlNewElement(body, "SOAP-ENV:Fault");
    text_element(fault, "faultcode", "Client");
    text_element(fault, "faultstring", "CWMP fault");
    mxml_node_t *cwmp = mxmlNewElement(mxmlNewElement(fault, "detail"), "cwmp:Fault");
    text_element(cwmp, "FaultCode", std::to_string(code).c_str());
    text_element(cwmp, "FaultString", text);
    return env;
}

// Reads r through its getter into text (VALUE_SIZE bytes) as the reply
// shows it; a write-only string is the empty text. false when the getter is
// missing or does not answer 0.
bool read_value(void *lib, const GpvRead &r, char *text)
{
    text[0] = '\0';
    auto fn = (dev_accessor_fn)dlsym(lib, r.getter.c_str());
    if (!fn)
        return false;
    LocateInfo loc = r.loc;
    int rc;
    if (r.type == 'u') {
        uint32_t u = 0;
        rc = fn(0, &u, &loc);
        snprintf(text, VALUE_SIZE, "%" PRIu32, u);
    } else if (r.type == 'i' || r.type == 'b') {
        int32_t i = 0;
        rc = fn(0, &i, &loc);
        snprintf(text, VALUE_SIZE, "%" PRId32, i);
    } else {
        rc = fn(0, text, &loc);
        text[VALUE_SIZE - 1] = '\0';
        if (r.write_only && r.type == 's')
            text[0] = '\0';
    }
    return rc == 0;
}

// The response of every read, or NULL when a getter fails; *fits is false
// (and the response dropped) once its entries pass one transport buffer,
// where the agent stops too.
mxml_node_t *response(void *lib, const std::vector<GpvRead> &reads, bool *fits)
{
    mxml_node_t *body;
    mxml_node_t *env = envelope(&body);
    mxml_node_t *list =
        mxmlNewElement(mxmlNewElement(body, "cwmp:GetParameterValuesResponse"), "ParameterList");
    mxmlElementSetAttr(list, "xsi:type", "SOAP-ENC:Array");
    mxmlElementSetAttr(list, "SOAP-ENC:arrayType", "cwmp:ParameterValueStruct[0]");
    size_t bytes = 0;
    char text[VALUE_SIZE];
    *fits = true;
    for (const GpvRead &r : reads) {
        if (!read_value(lib, r, text)) {
            mxmlDelete(env);
            return nullptr;
        }
        bytes += sizeof STRUCT_TEXT - 1 + xml_len(r.name.c_str()) + strlen(xsd_type(r.type)) + xml_len(text);
        if (bytes > QBUF_TEXT_SIZE) {
            *fits = false;
            mxmlDelete(env);
            return nullptr;
        }
        mxml_node_t *s = mxmlNewElement(list, "ParameterValueStruct");
        text_element(s, "Name", r.name.c_str());
        mxml_node_t *value = mxmlNewElement(s, "Value");
        mxmlElementSetAttr(value, "xsi:type", xsd_type(r.type));
        mxmlNewOpaque(value, text);
    }
    mxmlElementSetAttrf(list, "SOAP-ENC:arrayType", "cwmp:ParameterValueStruct[%zu]", reads.size());
    return env;
}

// The HTTP message of env into buf, its Content-Length filled in; env is
// deleted. Its length, or -1.
int write_message(mxml_node_t *env, char *buf)
{
    const int head = (int)sizeof HTTP_HEADER - 1;
    memcpy(buf, HTTP_HEADER, (size_t)head);
    mxmlSetWrapMargin(0);
    int room = QBUF_TEXT_SIZE - head;
    int len = mxmlSaveString(env, buf + head, room, MXML_NO_CALLBACK);
    mxmlDelete(env);
    if (len < 0 || len >= room)
        return -1;
    char *field = strstr(buf, LENGTH_NAME) + strlen(LENGTH_NAME);
    char digits[16];
    int n = snprintf(digits, sizeof digits, "%d", len);
    memmove(field + n, field + LENGTH_BLANKS, strlen(field + LENGTH_BLANKS) + 1);
    memcpy(field, digits, (size_t)n);
    return (int)strlen(buf);
}

} // namespace

std::string gpv_request(const char *name)
{
    std::string env =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:cwmp=\"" + std::string(CWMP_NS) + "\"><SOAP-ENV:Header>"
        "<cwmp:ID SOAP-ENV:mustUnderstand=\"1\">bench-1</cwmp:ID></SOAP-ENV:Header>"
        "<SOAP-ENV:Body><cwmp:GetParameterValues><ParameterNames "
        "SOAP-ENC:arrayType=\"xsd:string[1]\"><string>" + name + "</string>"
        "</ParameterNames></cwmp:GetParameterValues></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(env.size()) + "\r\n\r\n" + env;
}

std::string gpv_body_of(const std::string &message)
{
    size_t at = message.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : message.substr(at + 4);
}

size_t gpv_count_of(const std::string &text, const char *what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int gpv_fault_of(const std::string &body)
{
    size_t at = body.find("<FaultCode>");
    return at == std::string::npos ? 0 : atoi(body.c_str() + at + strlen("<FaultCode>"));
}

std::vector<GpvRead> gpv_reads(const char *name)
{
    std::vector<GpvRead> out;
    const TrfObject *o = (const TrfObject *)param_search(name);
    if (o) {
        add_params(o, name, out);
        add_subtree(o->first_child, name, out);
    }
    return out;
}

int gpv_bare_answer(const std::vector<GpvRead> &reads, char *buf)
{
    void *lib = bench_open_devlib();
    if (!lib)
        return -1;
    bool fits;
    mxml_node_t *env = response(lib, reads, &fits);
    dlclose(lib);
    if (!fits)
        return write_message(fault_envelope(9004, "Resources exceeded"), buf);
    return env ? write_message(env, buf) : -1;
}
