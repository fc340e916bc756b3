// The Inform builder on the sample gateway (the root that tools/sandbox lays
// out and its generated device library), its output checked against the
// CWMP schema with the test ACS's validator; the InformResponse handler; the
// CPE request list.
#include <mxml.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot_version_control.h"
#include "cpe_req_list.h"
#include "dl_conf.h"
#include "event.h"
#include "global_res.h"
#include "inform.h"
#include "rpc_test_helpers.h"
#include "sample_gateway_tree.h"
#include "soaparser.h"
#include "sync_and_mutex.h"
#include "tr069_param_change.h"

namespace {

const std::string IGD = "InternetGatewayDevice.";
const std::string DI = IGD + "DeviceInfo.";
const std::string MS = IGD + "ManagementServer.";

struct Entry {
    std::string name, type, value;
    bool operator==(const Entry &o) const { return name == o.name && type == o.type && value == o.value; }
};

void PrintTo(const Entry &e, std::ostream *os)
{
    *os << e.name << " (" << e.type << ") " << e.value;
}

struct Queued {
    std::string name;
    unsigned reported;
    bool operator==(const Queued &o) const { return name == o.name && reported == o.reported; }
};

void PrintTo(const Queued &q, std::ostream *os)
{
    *os << q.name << "/" << q.reported;
}

std::vector<Queued> queued()
{
    std::vector<Queued> out;
    for (param_list_node *n = changed_param_name_list.next; n != &changed_param_name_list; n = n->next)
        out.push_back({n->name, n->reported});
    return out;
}

struct Ev {
    std::string code;
    int sent;
    bool operator==(const Ev &o) const { return code == o.code && sent == o.sent; }
};

std::vector<Ev> event_list()
{
    std::vector<Ev> out;
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        out.push_back({n->event_code, n->sent_flag});
    return out;
}

// Empties the event list, freeing its nodes.
void clear_events()
{
    while (event_list_head.next != &event_list_head)
        del_event(event_list_head.next->event_code);
}

class InformTest : public SampleGatewayTree {
protected:
    void SetUp() override
    {
        SampleGatewayTree::SetUp();
        ASSERT_EQ(init_try_time(), 0);
        ASSERT_EQ(init_event_list(), 0);
        ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
        U_ISP_NAME = 0;
    }
    int build()
    {
        drop();
        EXPECT_NE(gen_xml_header(), nullptr);
        return init_inform();
    }
    std::vector<Entry> entries() const
    {
        std::vector<Entry> out;
        for (mxml_node_t *n = rpc_test::find(xmlroot, "ParameterValueStruct"); n;
             n = mxmlFindElement(n, xmlroot, "ParameterValueStruct", NULL, NULL, MXML_DESCEND)) {
            mxml_node_t *v = mxmlFindElement(n, n, "Value", NULL, NULL, MXML_DESCEND_FIRST);
            const char *type = v ? mxmlElementGetAttr(v, "xsi:type") : NULL;
            out.push_back({rpc_test::child_text(n, "Name"), type ? type : "", rpc_test::value_text(v)});
        }
        return out;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Entry &e : entries())
            out.push_back(e.name);
        return out;
    }
    std::vector<std::pair<std::string, std::string>> events() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (mxml_node_t *n = rpc_test::find(xmlroot, "EventStruct"); n;
             n = mxmlFindElement(n, xmlroot, "EventStruct", NULL, NULL, MXML_DESCEND))
            out.emplace_back(rpc_test::child_text(n, "EventCode"), rpc_test::child_text(n, "CommandKey"));
        return out;
    }
    std::string attr(const char *element, const char *name) const
    {
        return rpc_test::attr_of(xmlroot, element, name);
    }
    // The text of the first element name of the reply.
    std::string arg(const char *name) const { return rpc_test::value_text(rpc_test::find(xmlroot, name)); }
    void notice(const std::vector<std::string> &list)
    {
        std::vector<const char *> ptrs;
        for (const auto &n : list)
            ptrs.push_back(n.c_str());
        pthread_mutex_lock(&process_inform_mutex_lock);
        EXPECT_GT(val_changed(ptrs.data(), (int)ptrs.size()), 0);
        pthread_mutex_unlock(&process_inform_mutex_lock);
    }
    // Parses an InformResponse with inner as its content and runs its handler.
    int respond(const std::string &inner)
    {
        if (xmltop)
            mxmlDelete(xmltop);
        xmltop = NULL;
        std::string msg = rpc_test::envelope("<cwmp:InformResponse>" + inner + "</cwmp:InformResponse>");
        EXPECT_EQ(get_head_method(msg.c_str()), 0);
        return process_inform_resp(p[0].method);
    }
};

// The fixed entries of the sample gateway, in their order and with the
// values of its factory data.
const std::vector<Entry> SAMPLE_FIXED = {
    {IGD + "DeviceSummary", "xsd:string", "InternetGatewayDevice:1.4[](Baseline:1)"},
    {DI + "SpecVersion", "xsd:string", "1.0"},
    {DI + "HardwareVersion", "xsd:string", "V1.0"},
    {DI + "SoftwareVersion", "xsd:string", "V1.0.0"},
    {DI + "ProvisioningCode", "xsd:string", ""},
};

TEST_F(InformTest, BootInformCarriesIdentityEventsAndFixedParameters)
{
    ASSERT_EQ(add_event(EVENT_BOOTSTRAP, ""), 0);
    ASSERT_EQ(add_event(EVENT_BOOT, ""), 0);
    ASSERT_EQ(add_event(EVENT_M_SCHEDULE_INFORM, "k234567890123456789012345678901234"), 0);
    ASSERT_EQ(add_event(EVENT_M_RETRY_CONNECT, ""), 0);
    inform_retry = 2;
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(schema_errors(envelope_text()), "");

    EXPECT_EQ(arg("Manufacturer"), "KVT");
    EXPECT_EQ(arg("OUI"), "001A2B");
    EXPECT_EQ(arg("ProductClass"), "VS7350K");
    EXPECT_EQ(arg("SerialNumber"), "KVT0012345678");
    EXPECT_EQ(arg("MaxEnvelopes"), "1");
    EXPECT_EQ(arg("RetryCount"), "2");
    EXPECT_EQ(arg("CurrentTime").size(), 19u);
    long id = atol(arg("cwmp:ID").c_str());
    EXPECT_TRUE(id >= 2 && id <= 2147483647L) << id;
    EXPECT_EQ(std::to_string(id), header_id_val);

    // The retry marker is not reported, and the key is cut to 32 characters.
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{
                            {EVENT_BOOTSTRAP, ""},
                            {EVENT_BOOT, ""},
                            {EVENT_M_SCHEDULE_INFORM, "k2345678901234567890123456789012"}}));
    EXPECT_EQ(attr("Event", "SOAP-ENC:arrayType"), "cwmp:EventStruct[3]");
    for (const Ev &e : event_list())
        EXPECT_EQ(e.sent, 1) << e.code;

    std::vector<Entry> got = entries();
    ASSERT_GE(got.size(), SAMPLE_FIXED.size() + 3);
    EXPECT_EQ(std::vector<Entry>(got.begin(), got.begin() + SAMPLE_FIXED.size()), SAMPLE_FIXED);
    EXPECT_EQ(got[5].name, MS + "ConnectionRequestURL");
    EXPECT_EQ(got[6].name, MS + "ParameterKey");
    EXPECT_EQ(got[7].name, IGD + "WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress");
    EXPECT_EQ(got.back(), (Entry{IGD + "WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.Username",
                                 "xsd:string", "subscriber"}));
    EXPECT_EQ(attr("ParameterList", "SOAP-ENC:arrayType"),
              "cwmp:ParameterValueStruct[" + std::to_string(got.size()) + "]");
}

TEST_F(InformTest, EventEdgeCases)
{
    // Only the retry marker: an empty Event array, and the marker is sent.
    ASSERT_EQ(add_event(EVENT_M_RETRY_CONNECT, ""), 0);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(attr("Event", "SOAP-ENC:arrayType"), "cwmp:EventStruct[0]");
    EXPECT_EQ(events().size(), 0u);
    EXPECT_EQ(event_list(), (std::vector<Ev>{{EVENT_M_RETRY_CONNECT, 1}}));
    EXPECT_EQ(schema_errors(envelope_text()), "");

    // One edition reports a bootstrap without the boot that came with it.
    write("/kvconf/cpepatch/boot_version_control",
          "ISP_NAME=X_JN\nISP_MINOR_NAME=X_JN_GARVEN\nISP_USER=X_JN_GARVEN\n");
    ASSERT_EQ(parse_boot_version_control(), 0);
    clear_events();
    ASSERT_EQ(add_event(EVENT_BOOTSTRAP, ""), 0);
    ASSERT_EQ(add_event(EVENT_BOOT, ""), 0);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{EVENT_BOOTSTRAP, ""}}));
    EXPECT_EQ(event_list(), (std::vector<Ev>{{EVENT_BOOTSTRAP, 1}}));
}

// The builder runs the per-event extras before it copies the events: in
// regional edition 101 an unsent "1 BOOT" queues the WAN access type, which
// the same Inform reports; the same event once sent queues nothing.
TEST_F(InformTest, EventExtrasJoinTheParameterList)
{
    const Entry access = {IGD + "WANDevice.1.WANCommonInterfaceConfig.WANAccessType", "xsd:string", "GPON"};
    write("/sim/dev/" + access.name, access.value);
    struct Case {
        int minor;
        bool reported;
    } cases[] = {{101, true}, {107, false}, {0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minor);
        U_ISP_MINOR_NAME = c.minor;
        clear_events();
        ASSERT_EQ(add_event(EVENT_BOOT, ""), 0);
        ASSERT_EQ(build(), 0);
        std::vector<Entry> got = entries();
        EXPECT_EQ(std::count(got.begin(), got.end(), access), c.reported ? 1 : 0);
        free_reported_changed_params();
        ASSERT_EQ(build(), 0); // "1 BOOT" is now marked sent
        got = entries();
        EXPECT_EQ(std::count(got.begin(), got.end(), access), 0);
    }
    U_ISP_MINOR_NAME = 0;
}

TEST_F(InformTest, ChangedParametersAreReportedOnceAndFreedByTheResponse)
{
    const std::string desc = DI + "Description", dcs = IGD + "Layer3Forwarding.DefaultConnectionService";
    const std::string key = MS + "ParameterKey", unknown = DI + "X_NoSuchParameter";
    ASSERT_EQ(paramAttriUpdateInAccessObjTree(desc.c_str(), 1), 0);
    ASSERT_EQ(paramAttriUpdateInAccessObjTree(dcs.c_str(), 2), 0);
    ASSERT_EQ(paramAttriUpdateInAccessObjTree(key.c_str(), 1), 0);
    write("/sim/dev/" + dcs, "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1");
    notice({desc, key});
    notice({dcs, desc});
    ASSERT_EQ(add_changed_param(unknown.c_str()), 0);
    ASSERT_EQ(add_changed_param(DI.c_str()), 0); // an object path has no value

    ASSERT_EQ(build(), 0);
    EXPECT_EQ(schema_errors(envelope_text()), "");
    std::vector<std::string> got = names();
    for (const std::string &n : {desc, dcs, key})
        EXPECT_EQ(std::count(got.begin(), got.end(), n), 1) << n;
    ASSERT_GT(got.size(), 6u);
    EXPECT_EQ(got[6], key); // in its fixed place
    EXPECT_EQ(std::count(got.begin(), got.end(), unknown), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), DI), 0);
    std::vector<Entry> all = entries();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], (Entry{desc, "xsd:string", "GPON home gateway"}));
    EXPECT_EQ(all.back(), (Entry{dcs, "xsd:string",
                                 "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1"}));
    EXPECT_EQ(attr("ParameterList", "SOAP-ENC:arrayType"),
              "cwmp:ParameterValueStruct[" + std::to_string(all.size()) + "]");
    // The fixed name stays queued unmarked; every other node was taken.
    EXPECT_EQ(queued(), (std::vector<Queued>{{desc, 1}, {key, 0}, {dcs, 1}, {unknown, 1}, {DI, 1}}));

    // A change while the Inform is under way waits for the next one.
    notice({desc});
    ASSERT_EQ(respond("<MaxEnvelopes>1</MaxEnvelopes>"), 0);
    EXPECT_EQ(queued(), (std::vector<Queued>{{key, 0}, {desc, 0}}));
    EXPECT_EQ(event_list(), (std::vector<Ev>{{EVENT_VALUE_CHANGE, 0}}));
}

TEST_F(InformTest, ValuesAreWrittenByTypeLetter)
{
    struct Case {
        std::string name, stored;
        Entry want;
    } cases[] = {
        {DI + "UpTime", "4294967295", {DI + "UpTime", "xsd:unsignedInt", "4294967295"}},
        {MS + "STUNMaximumKeepAlivePeriod", "-5", {MS + "STUNMaximumKeepAlivePeriod", "xsd:int", "-5"}},
        {MS + "PeriodicInformEnable", "true", {MS + "PeriodicInformEnable", "xsd:boolean", "1"}},
        {DI + "FirstUseDate", "2024-02-29T23:59:59Z", {DI + "FirstUseDate", "xsd:dateTime", "2024-02-29T23:59:59Z"}},
        // A dateTime the device does not know is the Unknown Time, not empty.
        {IGD + "Time.CurrentLocalTime", "", {IGD + "Time.CurrentLocalTime", "xsd:dateTime", "0001-01-01T00:00:00Z"}},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    for (const Case &c : cases) {
        write("/sim/dev/" + c.name, c.stored);
        ASSERT_EQ(add_changed_param(c.name.c_str()), 0);
    }
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(schema_errors(envelope_text()), "");
    std::vector<Entry> all = entries();
    ASSERT_GE(all.size(), n);
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(all[all.size() - n + i], cases[i].want);
}

// A getter that fails leaves its entry out; the rest of the Inform stands.
TEST_F(InformTest, FailedGetterLeavesOnlyItsEntryOut)
{
    write("/sim/devret/dev_DeviceInfo_SpecVersion", "-1");
    ASSERT_EQ(build(), 0);
    std::vector<std::string> got = names();
    EXPECT_EQ(std::count(got.begin(), got.end(), DI + "SpecVersion"), 0);
    EXPECT_EQ(got[1], DI + "HardwareVersion");
    EXPECT_EQ(schema_errors(envelope_text()), "");
}

// The device identity cannot be read: a 9002 fault stands in place of the
// Inform, except in the edition without retries, which fails. Either way
// the changed parameters stay queued.
TEST_F(InformTest, FailedIdentityGivesFaultOrFailure)
{
    write("/sim/devret/dev_DeviceInfo_SerialNumber", "-1");
    struct Case {
        int edition, result;
        bool fault;
    } cases[] = {{0, 0, true}, {5, -1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edition);
        U_ISP_NAME = c.edition;
        ASSERT_EQ(add_changed_param((DI + "Description").c_str()), 0);
        EXPECT_EQ(build(), c.result);
        EXPECT_EQ(rpc_test::find(xmlroot, "cwmp:Inform"), nullptr);
        mxml_node_t *f = rpc_test::find(xmlroot, "cwmp:Fault");
        EXPECT_EQ(f != nullptr, c.fault);
        if (f) {
            EXPECT_EQ(rpc_test::child_text(f, "FaultCode"), "9002");
        }
        free_reported_changed_params(); // what the session handler does next
        EXPECT_EQ(queued(), (std::vector<Queued>{{DI + "Description", 0}}));
    }
}

// The Inform could not be written after the changed names were taken: they
// go back to the queue and the next Inform carries them.
TEST_F(InformTest, FailedWriteKeepsChangedParametersQueued)
{
    ASSERT_EQ(add_changed_param((DI + "Description").c_str()), 0);
    drop(); // no reply root: the request cannot be written
    EXPECT_EQ(init_inform(), -1);
    free_reported_changed_params();
    EXPECT_EQ(queued(), (std::vector<Queued>{{DI + "Description", 0}}));
    ASSERT_EQ(build(), 0);
    std::vector<std::string> got = names();
    EXPECT_EQ(got.back(), DI + "Description");
}

// After an ACS fault 8005 the Inform is rebuilt inside the dispatcher, which
// holds param_root_obj_lock: the builder must use that hold, not take it.
TEST_F(InformTest, RebuildInsideTheDispatcherReusesItsLock)
{
    lock_param_root_obj();
    EXPECT_EQ(build(), 0);
    EXPECT_EQ(param_root_obj_held_by_caller(), 1);
    unlock_param_root_obj();
    EXPECT_NE(rpc_test::find(xmlroot, "cwmp:Inform"), nullptr);
    EXPECT_EQ(build(), 0);
    EXPECT_EQ(param_root_obj_held_by_caller(), 0);
    ASSERT_EQ(pthread_mutex_trylock(&param_root_obj_lock), 0);
    pthread_mutex_unlock(&param_root_obj_lock);
}

// An Inform carries at most the 64 EventStructs the CWMP schema allows:
// the single events first, then "M Download" (it goes with its "7
// TRANSFER COMPLETE"), then "M ScheduleInform" in the order they came,
// each in list order. What does not fit stays queued unsent, and the
// InformResponse asks for the session that reports it.
TEST_F(InformTest, EventsBeyondTheSchemasBoundWaitForTheNextSession)
{
    for (int i = 1; i <= 70; i++)
        ASSERT_EQ(add_event(EVENT_M_SCHEDULE_INFORM, ("s-" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(add_event(EVENT_M_DOWNLOAD, "d-1"), 0);
    ASSERT_EQ(add_event(EVENT_TRANSFER_COMPLETE, "d-1"), 0);
    ASSERT_EQ(add_event(EVENT_SCHEDULED, ""), 0);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(schema_errors(envelope_text()), "");
    std::vector<std::pair<std::string, std::string>> want;
    for (int i = 1; i <= 61; i++)
        want.emplace_back(EVENT_M_SCHEDULE_INFORM, "s-" + std::to_string(i));
    want.insert(want.end(), {{EVENT_M_DOWNLOAD, "d-1"}, {EVENT_TRANSFER_COMPLETE, "d-1"},
                             {EVENT_SCHEDULED, ""}});
    EXPECT_EQ(events(), want);
    EXPECT_EQ(attr("Event", "SOAP-ENC:arrayType"), "cwmp:EventStruct[64]");

    ASSERT_EQ(respond(""), 0);
    EXPECT_EQ(sem_trywait(&SEM_INFORM), 0) << "a session for the rest";
    std::vector<Ev> left;
    for (int i = 62; i <= 70; i++)
        left.push_back({EVENT_M_SCHEDULE_INFORM, 0});
    EXPECT_EQ(event_list(), left);
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(events().size(), 9u);
    EXPECT_EQ(events().front().second, "s-62");
    ASSERT_EQ(respond(""), 0);
    EXPECT_EQ(event_list(), std::vector<Ev>{});
    EXPECT_NE(sem_trywait(&SEM_INFORM), 0) << "nothing left to report";
}

TEST_F(InformTest, InformResponseTakesMaxEnvelopesAndClearsWhatWasSent)
{
    struct Case {
        std::string inner;
        int result;
        unsigned envelopes;
    } cases[] = {
        {"<MaxEnvelopes>3</MaxEnvelopes>", 0, 3},
        {"<MaxEnvelopes>0</MaxEnvelopes>", 0, 1},
        {"<MaxEnvelopes>-4</MaxEnvelopes>", 0, 1},
        {"", 0, 1},
        {"<MaxEnvelopes></MaxEnvelopes>", -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inner);
        clear_events();
        ASSERT_EQ(add_event(EVENT_BOOT, ""), 0);
        ASSERT_EQ(build(), 0);
        ASSERT_EQ(add_event(EVENT_PERIODIC, ""), 0); // raised after the build
        inform_retry = 3;
        inform_done = 0;
        have_soap_head = 1;
        EXPECT_EQ(respond(c.inner), c.result);
        EXPECT_EQ(ACS_MAX_ENVELOPES, c.envelopes);
        EXPECT_EQ(have_soap_head, 0);
        bool ok = c.result == 0;
        EXPECT_EQ(inform_done, ok ? 1 : 0);
        EXPECT_EQ(inform_retry, 3); // counts on until the session ends well
        std::vector<Ev> left = {{EVENT_BOOT, 1}, {EVENT_PERIODIC, 0}};
        if (ok)
            left.erase(left.begin());
        EXPECT_EQ(event_list(), left);
    }
    EXPECT_EQ(process_inform_resp(NULL), -1);
}

TransferCompleteRecord *record(const char *key)
{
    auto *r = (TransferCompleteRecord *)calloc(1, sizeof(TransferCompleteRecord));
    strcpy(r->CommandKey, key);
    return r;
}

// One request of a name stands on the list at a time; the next of that
// name waits in line and takes the tail of the list when the one before it
// leaves, so each is sent after the answer to the one before.
TEST(InformRequestList, OneRequestPerNameOnTheListTheRestWaitInLine)
{
    ASSERT_EQ(init_req_list(), 0);
    EXPECT_EQ(search_req_node(REQ_TRANSFER_COMPLETE), nullptr);
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("first")), 0);
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("second")), 0);
    ASSERT_EQ(add_req("Other", NULL), 0);
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("third")), 0);
    EXPECT_EQ(count_req_list(&cpe_req_list), 2);
    EXPECT_EQ(count_owed_req(REQ_TRANSFER_COMPLETE), 3);

    ReqNode *n = search_req_node(REQ_TRANSFER_COMPLETE);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(((TransferCompleteRecord *)n->data)->CommandKey, "first");
    EXPECT_EQ(n->retry_count, 0);
    EXPECT_EQ(search_req_node("Absent"), nullptr);

    // A request of another name writes nothing.
    mxml_node_t *root = mxmlNewElement(MXML_NO_PARENT, "?xml");
    EXPECT_EQ(insert_request(search_req_node("Other"), root), 0);
    EXPECT_EQ(mxmlGetFirstChild(root), nullptr);
    mxmlDelete(root);

    for (const char *next : {"second", "third"}) {
        EXPECT_EQ(free_req_node(search_req_node(REQ_TRANSFER_COMPLETE)), 0);
        n = search_req_node(REQ_TRANSFER_COMPLETE);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(((TransferCompleteRecord *)n->data)->CommandKey, next);
        EXPECT_EQ(cpe_req_list.prev, n) << "joins the tail";
        EXPECT_EQ(count_req_list(&cpe_req_list), 2);
    }
    EXPECT_EQ(free_req_node(n), 0);
    EXPECT_EQ(search_req_node(REQ_TRANSFER_COMPLETE), nullptr);
    EXPECT_EQ(count_owed_req(REQ_TRANSFER_COMPLETE), 0);
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("fourth")), 0);
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("fifth")), 0);
    EXPECT_EQ(add_req(NULL, NULL), -1);
    EXPECT_EQ(init_req_list(), 0); // frees the rest, waiting ones too, with their records
    EXPECT_EQ(count_owed_req(REQ_TRANSFER_COMPLETE), 0);
}

} // namespace
