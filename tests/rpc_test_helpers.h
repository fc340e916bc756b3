// Fixture of the ACS method handler tests: a small access tree over the
// fixture device library rpc_devlib, requests parsed by the engine's SOAP
// reader, and readers of the reply built under xmlroot.
#pragma once

#include <mxml.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "boot_version_control.h"
#include "event.h"
#include "global_res.h"
#include "soapgen.h"
#include "soaparser.h"
#include "sync_and_mutex.h"
#include "test_sandbox.h"

namespace rpc_test {

inline std::string param(const char *name, const char *type, const char *rw, const char *fn)
{
    return std::string("<param name=\"") + name + "\" type=\"" + type + "\" rw=\"" + rw +
           "\" dev_func=\"" + fn + "\"/>";
}

inline std::string obj(const std::string &name, const std::string &inner, const char *rw = "0",
                       const char *extra = "")
{
    return "<obj name=\"" + name + "\" rw=\"" + rw + "\"" + extra + ">" + inner + "</obj>";
}

inline std::string lan_instance(const std::string &n)
{
    std::string wlan;
    for (const char *i : {"1", "5"})
        wlan += obj(i, obj("WPS", param("Enable", "b", "2", "rpc_wps")));
    return obj(n, param("X_RPC_Name", "s", "2", "rpc_lanname") +
                      obj("Hosts", param("HostNumberOfEntries", "u", "0", "rpc_hosts")) +
                      obj("WLANConfiguration", obj("0", "") + wlan));
}

// Objects whose reads fail: an unknown type letter and a getter the
// library lacks. Only tests of those faults load them.
inline std::string bad_objects()
{
    return obj("X_RPC_Bad", param("Odd", "x", "2", "rpc_odd") + param("Missing", "s", "2", "rpc_nosuch"));
}

// The test model, extra appended under the root. Order matters to the walk
// tests.
inline std::string model_xml(const std::string &extra = "")
{
    std::string root =
        param("DeviceSummary", "s", "0", "rpc_summary") +
        obj("DeviceInfo", param("Manufacturer", "s", "0", "rpc_manu") +
                              param("UpTime", "u", "0", "rpc_uptime") +
                              param("ProvisioningCode", "s", "2", "rpc_prov")) +
        obj("ManagementServer", param("Password", "s", "1", "rpc_secret") +
                                    param("PeriodicInformInterval", "u", "2", "rpc_interval") +
                                    param("PeriodicInformEnable", "b", "2", "rpc_enable") +
                                    param("PeriodicInformTime", "d", "2", "rpc_time") +
                                    param("X_RPC_Offset", "i", "2", "rpc_offset") +
                                    param("X_RPC_Blob", "B", "2", "rpc_blob") +
                                    param("X_RPC_Action", "s", "2", "rpc_action")) +
        obj("Layer3Forwarding", param("DefaultConnectionService", "s", "2", "rpc_l3"), "0",
            " hide=\"1\"") +
        obj("LANDevice", obj("0", param("X_RPC_Name", "s", "2", "rpc_lanname")) + lan_instance("1") +
                             lan_instance("2")) +
        obj("X_RPC_Table", obj("0", ""), "1", " max=\"4\"") + extra;
    return "<?xml version=\"1.0\"?>\n<TR069><library><lib name=\"/lib/rpc_devlib.so\"/>"
           "<paramkey name=\"rpc_key\"/></library>" +
           obj("InternetGatewayDevice", root) + "</TR069>\n";
}

// Wraps the method's XML (e.g. "<cwmp:GetRPCMethods/>") in an envelope
// with a header carrying cwmp:ID 77.
inline std::string envelope(const std::string &method)
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><SOAP-ENV:Header>"
           "<cwmp:ID SOAP-ENV:mustUnderstand=\"1\">77</cwmp:ID></SOAP-ENV:Header>"
           "<SOAP-ENV:Body>" + method + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The content of el: its opaque, integer and text children joined (text
// words with their blanks); "" when it has none.
inline std::string value_text(mxml_node_t *el)
{
    std::string out;
    for (mxml_node_t *c = el ? mxmlGetFirstChild(el) : NULL; c; c = mxmlGetNextSibling(c)) {
        int blank = 0;
        if (mxmlGetType(c) == MXML_INTEGER)
            out += std::to_string(mxmlGetInteger(c));
        else if (mxmlGetType(c) == MXML_OPAQUE)
            out += mxmlGetOpaque(c);
        else if (mxmlGetType(c) == MXML_TEXT && mxmlGetText(c, &blank))
            out += std::string(blank && !out.empty() ? " " : "") + mxmlGetText(c, NULL);
    }
    return out;
}

inline mxml_node_t *find(mxml_node_t *top, const char *name)
{
    return top ? mxmlFindElement(top, top, name, NULL, NULL, MXML_DESCEND) : NULL;
}

inline std::string child_text(mxml_node_t *el, const char *name)
{
    return value_text(el ? mxmlFindElement(el, el, name, NULL, NULL, MXML_DESCEND_FIRST) : NULL);
}

// The attribute name of the first element called element under top;
// "<none>" when there is no such element or attribute.
inline std::string attr_of(mxml_node_t *top, const char *element, const char *name)
{
    const char *v = mxmlElementGetAttr(find(top, element), name);
    return v ? v : "<none>";
}

// node and all it holds as XML text on one line; "" for NULL.
inline std::string xml_text(mxml_node_t *node)
{
    mxmlSetWrapMargin(0);
    char *s = mxmlSaveAllocString(node, MXML_NO_CALLBACK);
    std::string out = s ? s : "";
    free(s);
    return out;
}

// Deletes the engine's parsed request (xmltop) and the reply being built
// (xmlroot), and clears both.
inline void free_messages()
{
    if (xmltop)
        mxmlDelete(xmltop);
    if (xmlroot)
        mxmlDelete(xmlroot);
    xmltop = xmlroot = NULL;
}

// Parses the request envelope around method's XML and makes a fresh reply
// root (the earlier messages deleted); the method element.
inline mxml_node_t *parse_request(const std::string &method)
{
    free_messages();
    std::string text = envelope(method);
    EXPECT_EQ(get_head_method(text.c_str()), 0);
    process_soap_head(p[0].head);
    gen_xml_header();
    return p[0].method;
}

} // namespace rpc_test

class RpcFixture : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        link_fixture_lib("rpc_devlib", "/lib/rpc_devlib.so");
        load_model("");
        U_ISP_NAME = 0;
    }
    // Builds the access tree from the test model with extra under the root.
    void load_model(const std::string &extra)
    {
        write("/kvconf/param.xml", rpc_test::model_xml(extra));
        strcpy(param_conf_path, "/kvconf/param.xml");
        ASSERT_EQ(init_object_tree(), 0);
    }
    void TearDown() override
    {
        drop();
        U_ISP_NAME = 0;
        Sandbox::TearDown();
    }
    void drop() { rpc_test::free_messages(); }
    // Parses the request around the method's XML and makes a fresh reply
    // root; the method element.
    mxml_node_t *request(const std::string &method) { return rpc_test::parse_request(method); }
    void clear_journal() const { remove(path("/sim/journal").c_str()); }
    // The reply under xmlroot as text.
    std::string reply() const { return rpc_test::xml_text(xmlroot); }
    // The reply's FaultCode, 0 when it is no fault.
    int fault_code() const
    {
        mxml_node_t *f = rpc_test::find(xmlroot, "cwmp:Fault");
        return f ? atoi(rpc_test::child_text(f, "FaultCode").c_str()) : 0;
    }
    // The values of child a and child b of every element named item.
    std::vector<std::pair<std::string, std::string>> pairs(const char *item, const char *a,
                                                           const char *b) const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (mxml_node_t *n = rpc_test::find(xmlroot, item); n;
             n = mxmlFindElement(n, xmlroot, item, NULL, NULL, MXML_DESCEND))
            out.emplace_back(rpc_test::child_text(n, a), rpc_test::child_text(n, b));
        return out;
    }
    std::string attr(const char *element, const char *name) const
    {
        return rpc_test::attr_of(xmlroot, element, name);
    }
};

// RpcFixture with the locks, the event list and SEM_INFORM that handlers
// raising events use.
class RpcEventFixture : public RpcFixture {
protected:
    void SetUp() override
    {
        RpcFixture::SetUp();
        ASSERT_EQ(init_sync_and_mutex(), 0);
        ASSERT_EQ(init_event_list(), 0);
        ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
    }
    // The command key of the queued event code, "<none>" when it is not
    // queued (the last one when it is queued twice). Takes event_list_lock.
    static std::string queued_event_key(const char *code)
    {
        std::string key = "<none>";
        pthread_mutex_lock(&event_list_lock);
        for (event_list_node *e = event_list_head.next; e != &event_list_head; e = e->next)
            if (strcmp(e->event_code, code) == 0)
                key = e->command_key;
        pthread_mutex_unlock(&event_list_lock);
        return key;
    }
};
