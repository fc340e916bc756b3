// One GetParameterValues of "InternetGatewayDevice." on the full-size model,
// answered the way a session answers it ("session_gpv.agent": the SOAP
// reader, the dispatcher and its handler reading every value through the
// device library, the reply written as one HTTP request into a transport
// buffer) beside the bare Mini-XML cost of building and writing the same
// response ("session_gpv.mxml": one element per ParameterValueStruct with
// the agent's names, types and values, saved to a string).
//
// Counters: "reply_bytes" is the length of the text each side wrote;
// "params" the ParameterValueStructs in it; "fault" (agent) the FaultCode
// of the reply, 0 for none: a response larger than one transport buffer is
// answered with 9004 in its place.
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <mxml.h>

#include "accessTree_init.h"
#include "bench_env.h"
#include "comm.h"
#include "cpe_req_list.h"
#include "global_res.h"
#include "handler.h"
#include "inform.h"
#include "soapgen.h"
#include "soaparser.h"
#include "sync_and_mutex.h"
#include "utils.h"

namespace {

const char CWMP_NS[] = "urn:dslforum-org:cwmp-1-0";

// The ACS's request as the receive path holds it: HTTP header and envelope.
std::string gpv_request()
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
        "SOAP-ENC:arrayType=\"xsd:string[1]\"><string>InternetGatewayDevice.</string>"
        "</ParameterNames></cwmp:GetParameterValues></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(env.size()) + "\r\n\r\n" + env;
}

// The session state the handler path needs, made once: the access tree, the
// request list, the buffer queues and the send semaphore. /var exists for
// the device log.
bool session_ready()
{
    static const bool ready = [] {
        std::error_code ec;
        std::filesystem::create_directories(bench_host_path("/var"), ec);
        if (!bench_access_tree() || init_req_list() != 0 || sem_init(&SEM_SEND, 0, 0) != 0)
            return false;
        for (struct qbuf_head *h : {&empty_qbuf_head, &send_qbuf_head, &recv_qbuf_head})
            if (init_qbuf_head(h) != 0)
                return false;
        inform_done = 1; // the Inform was answered: the ACS's methods come now
        return qbuf_alloc(&empty_qbuf_head, QBUF_NUM) == 0;
    }();
    return ready;
}

// Answers the request as on_soap_message does and hands back the queued
// reply's text (copied when keep is set). false when nothing was queued.
bool answer(const std::string &request, std::string *keep)
{
    if (get_head_method(request.c_str()) != 0)
        return false;
    int rc = handle_head_method();
    if (xmltop) {
        mxmlDelete(xmltop);
        xmltop = nullptr;
    }
    struct qbuf *out = send_qbuf_head.qbuf_get(&send_qbuf_head);
    if (!out)
        return false;
    sem_trywait(&SEM_SEND);
    if (keep)
        *keep = qbuf_text(out);
    empty_qbuf_head.qbuf_insert(&empty_qbuf_head, out);
    return rc == HANDLER_OK;
}

size_t count_of(const std::string &text, const char *what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void BM_SessionGpv_Agent(benchmark::State &state)
{
    const std::string request = gpv_request();
    std::string reply;
    if (!session_ready() || !answer(request, &reply)) {
        state.SkipWithError("the request was not answered");
        return;
    }
    for (auto _ : state)
        if (!answer(request, nullptr)) {
            state.SkipWithError("the request was not answered");
            break;
        }
    size_t code = reply.find("<FaultCode>");
    state.counters["reply_bytes"] = (double)reply.size();
    state.counters["params"] = (double)count_of(reply, "<ParameterValueStruct>");
    state.counters["fault"] = code == std::string::npos ? 0 : atoi(reply.c_str() + code + 11);
}

// ---- The same response with Mini-XML alone -----------------------------

struct Pvs {
    std::string name, type, value;
};

// Name, xsi:type and value of every ParameterValueStruct the agent's
// handler builds for the request (read from its reply tree before it is
// written).
std::vector<Pvs> agent_values(const std::string &request)
{
    std::vector<Pvs> out;
    if (!session_ready() || get_head_method(request.c_str()) != 0)
        return out;
    process_soap_head(p[0].head);
    gen_xml_header();
    pthread_mutex_lock(&msgserver_tr069_mutex_lock);
    int rc = process_method(p[0].method);
    pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
    for (mxml_node_t *s = rc ? nullptr : mxmlFindElement(xmlroot, xmlroot, "ParameterValueStruct",
                                                         nullptr, nullptr, MXML_DESCEND);
         s; s = mxmlFindElement(s, xmlroot, "ParameterValueStruct", nullptr, nullptr, MXML_NO_DESCEND)) {
        mxml_node_t *n = mxmlFindElement(s, s, "Name", nullptr, nullptr, MXML_DESCEND_FIRST);
        mxml_node_t *v = mxmlFindElement(s, s, "Value", nullptr, nullptr, MXML_DESCEND_FIRST);
        const char *type = v ? mxmlElementGetAttr(v, "xsi:type") : nullptr;
        const char *nt = n ? mxmlGetOpaque(n) : nullptr, *vt = v ? mxmlGetOpaque(v) : nullptr;
        out.push_back({nt ? nt : "", type ? type : "", vt ? vt : ""});
    }
    mxmlDelete(xmlroot);
    xmlroot = nullptr;
    mxmlDelete(xmltop);
    xmltop = nullptr;
    return out;
}

// The whole GetParameterValuesResponse envelope for values.
mxml_node_t *bare_response(const std::vector<Pvs> &values)
{
    mxml_node_t *root = mxmlNewXML("1.0");
    mxml_node_t *env = mxmlNewElement(root, "SOAP-ENV:Envelope");
    mxmlElementSetAttr(env, "xmlns:SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/");
    mxmlElementSetAttr(env, "xmlns:SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/");
    mxmlElementSetAttr(env, "xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    mxmlElementSetAttr(env, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    mxmlElementSetAttr(env, "xmlns:cwmp", CWMP_NS);
    mxml_node_t *id = mxmlNewElement(mxmlNewElement(env, "SOAP-ENV:Header"), "cwmp:ID");
    mxmlElementSetAttr(id, "SOAP-ENV:mustUnderstand", "1");
    mxmlNewOpaque(id, "bench-1");
    mxml_node_t *list = mxmlNewElement(
        mxmlNewElement(mxmlNewElement(env, "SOAP-ENV:Body"), "cwmp:GetParameterValuesResponse"),
        "ParameterList");
    std::string array = "cwmp:ParameterValueStruct[" + std::to_string(values.size()) + "]";
    mxmlElementSetAttr(list, "SOAP-ENC:arrayType", array.c_str());
    mxmlElementSetAttr(list, "xsi:type", "SOAP-ENC:Array");
    for (const Pvs &v : values) {
        mxml_node_t *s = mxmlNewElement(list, "ParameterValueStruct");
        mxmlNewOpaque(mxmlNewElement(s, "Name"), v.name.c_str());
        mxml_node_t *value = mxmlNewElement(s, "Value");
        mxmlElementSetAttr(value, "xsi:type", v.type.c_str());
        mxmlNewOpaque(value, v.value.c_str());
    }
    return root;
}

void BM_SessionGpv_Mxml(benchmark::State &state)
{
    const std::vector<Pvs> values = agent_values(gpv_request());
    if (values.empty()) {
        state.SkipWithError("the agent built no response to copy");
        return;
    }
    size_t bytes = 0;
    mxmlSetWrapMargin(0);
    for (auto _ : state) {
        mxml_node_t *root = bare_response(values);
        char *text = mxmlSaveAllocString(root, MXML_NO_CALLBACK);
        bytes = text ? strlen(text) : 0;
        free(text);
        mxmlDelete(root);
        if (!bytes) {
            state.SkipWithError("mxmlSaveAllocString failed");
            break;
        }
    }
    state.counters["reply_bytes"] = (double)bytes;
    state.counters["params"] = (double)values.size();
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("session_gpv.agent", BM_SessionGpv_Agent)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("session_gpv.mxml", BM_SessionGpv_Mxml)->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
