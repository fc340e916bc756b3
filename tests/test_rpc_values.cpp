// GetParameterValues and SetParameterValues against the small model of
// rpc_test_helpers.h and the fixture device library rpc_devlib: requests go
// through the engine's SOAP reader, replies are read from xmlroot, device
// calls from the journal.
#include <semaphore.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cpe_task_list.h"
#include "event.h"
#include "get_param_val.h"
#include "logger.h"
#include "mib_operation.h"
#include "rpc_test_helpers.h"
#include "set_param_val.h"
#include "sync_and_mutex.h"

namespace {

const std::string IGD = "InternetGatewayDevice.";
const std::string MS = IGD + "ManagementServer.";

std::string gpv(const std::vector<std::string> &names)
{
    std::string body;
    for (const auto &n : names)
        body += "<string>" + n + "</string>";
    return "<cwmp:GetParameterValues><ParameterNames SOAP-ENC:arrayType=\"xsd:string[" +
           std::to_string(names.size()) + "]\">" + body + "</ParameterNames></cwmp:GetParameterValues>";
}

struct Row {
    std::string name, type, value; // type "" leaves xsi:type out; value "<none>" leaves Value out
};

// Both defaults are markers, not text to send: the default key turns into a ParameterKey element
// holding k1, and "[N]" into the number of rows. Another key goes in as XML just as it stands, so
// "" leaves the element out, while an empty array drops the arrayType attribute.
std::string spv(const std::vector<Row> &rows, const std::string &key = "<key>k1</key>",
                const std::string &array = "[N]")
{
    std::string body;
    for (const auto &r : rows) {
        std::string value = r.value == "<none>" ? ""
                            : "<Value" + (r.type.empty() ? "" : " xsi:type=\"xsd:" + r.type + "\"") +
                                  ">" + r.value + "</Value>";
        body += "<ParameterValueStruct><Name>" + r.name + "</Name>" + value + "</ParameterValueStruct>";
    }
    // A count given by the caller is used even when it disagrees with the rows, which is how the
    // tests claim too many or too few structures.
    std::string count = array == "[N]" ? "[" + std::to_string(rows.size()) + "]" : array;
    std::string list_attr =
        array.empty() ? "" : " SOAP-ENC:arrayType=\"cwmp:ParameterValueStruct" + count + "\"";
    std::string k = key == "<key>k1</key>" ? "<ParameterKey>k1</ParameterKey>" : key;
    return "<cwmp:SetParameterValues><ParameterList" + list_attr + ">" + body + "</ParameterList>" + k +
           "</cwmp:SetParameterValues>";
}

class RpcValues : public RpcEventFixture {
protected:
    void SetUp() override
    {
        RpcEventFixture::SetUp();
        init_task_list();
        // The value tree is emptied so that stored() can find a value there only if the request
        // under test put it there.
        freeObjTree(&cpe_mib_root);
        clear_journal();
    }
    void TearDown() override
    {
        // The list is emptied a second time after the test, so that a task queued by a setter's
        // answer does not stay behind in this global list.
        init_task_list();
        RpcEventFixture::TearDown();
    }
    // "Name=Value (xsi:type)" of every ParameterValueStruct.
    std::vector<std::string> values() const
    {
        std::vector<std::string> out;
        // The search goes on from the structure just found and stays below xmlroot, so the entries
        // come in document order and a name asked for twice appears twice.
        for (mxml_node_t *n = rpc_test::find(xmlroot, "ParameterValueStruct"); n;
             n = mxmlFindElement(n, xmlroot, "ParameterValueStruct", NULL, NULL, MXML_DESCEND)) {
            // Only the structure's own children are looked at, so an entry without a Value cannot
            // borrow the one of a later entry. It is then shown with an empty type, as "Name=...
            // ()".
            mxml_node_t *v = mxmlFindElement(n, n, "Value", NULL, NULL, MXML_DESCEND_FIRST);
            const char *t = v ? mxmlElementGetAttr(v, "xsi:type") : NULL;
            out.push_back(rpc_test::child_text(n, "Name") + "=" + rpc_test::value_text(v) + " (" +
                          (t ? t : "") + ")");
        }
        return out;
    }
    // The SetParameterValuesFault entries as "name code".
    std::vector<std::string> para_faults() const
    {
        std::vector<std::string> out;
        for (const auto &f : pairs("SetParameterValuesFault", "ParameterName", "FaultCode"))
            out.push_back(f.first + " " + f.second);
        return out;
    }
    // The value tree's text of path ("<none>" when it holds none).
    std::string stored(const std::string &path) const
    {
        ParamNode *p = paramNode_search(path.c_str());
        return p ? p->value : "<none>";
    }
    // As in the tests of the names, 0 comes back for fault replies too, so the tests assert it
    // first and then check the reply.
    int run_gpv(const std::vector<std::string> &names) { return process_get_param_val(request(gpv(names))); }
    int run_spv(const std::string &xml) { return process_set_param_val(request(xml)); }
    bool journal_has(const std::string &text) const { return journal().find(text) != std::string::npos; }
    int sem_posts()
    {
        // Taking the semaphore until it refuses counts the posts and also brings it back to zero.
        // A call whose result is ignored therefore serves as a reset.
        int n = 0;
        while (sem_trywait(&SEM_INFORM) == 0)
            n++;
        return n;
    }
};

TEST_F(RpcValues, GetFullNamesReadsEachGetterWithItsTypeAndInstance)
{
    // The largest unsigned 32-bit number would come out as -1 if it were printed as a signed one,
    // so this value shows that the unsigned type is kept on the way into the reply.
    write("/sim/rpc.rpc_uptime.0.0.0.0", "4294967295");
    write("/sim/rpc.rpc_enable.0.0.0.0", "5");
    write("/sim/rpc.rpc_lanname.2.0.0.0", "lan <two> & co");
    // DeviceSummary is asked for twice, at the start and at the end. Duplicates are not merged, so
    // eight names give eight entries in the order of the request.
    ASSERT_EQ(run_gpv({IGD + "DeviceSummary", IGD + "DeviceInfo.UpTime", MS + "X_RPC_Offset",
                       MS + "PeriodicInformEnable", MS + "PeriodicInformTime", MS + "X_RPC_Blob",
                       IGD + "LANDevice.2.X_RPC_Name", IGD + "DeviceSummary"}),
              0);
    const std::vector<std::string> want = {
        IGD + "DeviceSummary=rpc_summary (xsd:string)",
        IGD + "DeviceInfo.UpTime=4294967295 (xsd:unsignedInt)",
        MS + "X_RPC_Offset=-5 (xsd:int)",
        MS + "PeriodicInformEnable=5 (xsd:boolean)", // as the getter gave it
        MS + "PeriodicInformTime=rpc_time (xsd:dateTime)",
        MS + "X_RPC_Blob=rpc_blob (xsd:base64Binary)",
        IGD + "LANDevice.2.X_RPC_Name=lan <two> & co (xsd:string)",
        IGD + "DeviceSummary=rpc_summary (xsd:string)",
    };
    EXPECT_EQ(values(), want);
    EXPECT_EQ(attr("ParameterList", "SOAP-ENC:arrayType"), "cwmp:ParameterValueStruct[8]");
    EXPECT_EQ(attr("ParameterList", "xsi:type"), "SOAP-ENC:Array");
    // The instance number of the path is handed to the getter in the first of four places, the
    // unused ones being 0: LANDevice.2 becomes 2 0 0 0.
    EXPECT_TRUE(journal_has("rpc_lanname get loc 2 0 0 0 -> 0"));
    // The reply answers the request's cwmp:ID and escapes the value text.
    EXPECT_NE(reply().find("<cwmp:ID SOAP-ENV:mustUnderstand=\"1\">77</cwmp:ID>"), std::string::npos);
    // values() sees the text after the XML library has taken it in, so the escaping can be checked
    // only in the raw reply.
    EXPECT_NE(reply().find("lan &lt;two&gt; &amp; co"), std::string::npos);
    // A dateTime the device leaves empty is the Unknown Time.
    write("/sim/rpc.rpc_time.0.0.0.0", "");
    ASSERT_EQ(run_gpv({MS + "PeriodicInformTime"}), 0);
    EXPECT_EQ(values(), std::vector<std::string>{MS + "PeriodicInformTime=0001-01-01T00:00:00Z (xsd:dateTime)"});
}

TEST_F(RpcValues, GetPartialPathWalksSiblingsFirstAndSkipsTemplates)
{
    ASSERT_EQ(run_gpv({IGD + "LANDevice."}), 0);
    std::vector<std::string> names;
    // The cut at the first "=" drops value and type; this test is about the order of the names,
    // none of which holds that character.
    for (const auto &v : values())
        names.push_back(v.substr(0, v.find('=')));
    const std::string L = IGD + "LANDevice.";
    const std::vector<std::string> want = {
        L + "1.X_RPC_Name", L + "2.X_RPC_Name",
        // below each level, the last sibling's subtree comes first
        L + "2.Hosts.HostNumberOfEntries", L + "2.WLANConfiguration.5.WPS.Enable",
        L + "2.WLANConfiguration.1.WPS.Enable",
        L + "1.Hosts.HostNumberOfEntries", L + "1.WLANConfiguration.5.WPS.Enable",
        L + "1.WLANConfiguration.1.WPS.Enable",
    };
    EXPECT_EQ(names, want);
    // Two names directly under the LAN instances and three below each instance make 2 + 2 * 3 = 8.
    // Objects have no entry of their own here, unlike in GetParameterNames.
    EXPECT_EQ(attr("ParameterList", "SOAP-ENC:arrayType"), "cwmp:ParameterValueStruct[8]");
}

TEST_F(RpcValues, GetRefreshesTablesOncePerRequestAndOnlyWhenAsked)
{
    // The flags tell which refresh a request must cause. The second case has two names below the
    // same LAN instance and still expects a single call. LANDevice.1. refreshes the hosts alone
    // although WLANConfiguration lies below it too. The empty path refreshes nothing here, whereas
    // GetParameterNames refreshes both tables for it.
    const struct {
        std::vector<std::string> names;
        bool lan, wifi;
    } cases[] = {
        {{IGD + "LANDevice.1."}, true, false},
        {{IGD + "LANDevice.1.Hosts.", IGD + "LANDevice.1."}, true, false},
        {{IGD + "LANDevice.1.WLANConfiguration.5."}, false, true},
        {{IGD + "LANDevice."}, true, true},
        {{""}, false, false}, // the whole model, without refresh
        {{IGD + "DeviceInfo."}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names[0]);
        clear_journal();
        ASSERT_EQ(run_gpv(c.names), 0);
        std::string j = journal();
        // Counting instead of merely searching is what shows a second refresh within one request,
        // which would leave the reply itself unchanged.
        auto count = [&j](const std::string &s) {
            size_t n = 0;
            for (size_t at = j.find(s); at != std::string::npos; at = j.find(s, at + 1))
                n++;
            return n;
        };
        EXPECT_EQ(count("sync_landevice_hosts_info"), c.lan ? 1u : 0u);
        EXPECT_EQ(count("sync_wifi_associated_deviceinfo"), c.wifi ? 1u : 0u);
    }
}

TEST_F(RpcValues, GetWholeModelAndEmptyRequests)
{
    ASSERT_EQ(run_gpv({""}), 0);
    auto all = values();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], IGD + "DeviceSummary=rpc_summary (xsd:string)");
    for (const auto &v : all)
        EXPECT_EQ(v.find(".0."), std::string::npos) << v;

    // Asking for nothing is not an error: both forms get a normal response whose array has the
    // length 0.
    for (const char *req : {"<cwmp:GetParameterValues/>",
                            "<cwmp:GetParameterValues><ParameterNames/></cwmp:GetParameterValues>"}) {
        ASSERT_EQ(process_get_param_val(request(req)), 0);
        EXPECT_TRUE(values().empty());
        EXPECT_EQ(attr("ParameterList", "SOAP-ENC:arrayType"), "cwmp:ParameterValueStruct[0]");
    }
}

// A write-only parameter is read through its getter like any other: a
// string or base64 value answers the empty text, so that the secret never
// leaves the agent, any other type its value; a partial path lists it as
// well.
TEST_F(RpcValues, GetWriteOnlyCallsTheGetterAndBlanksStringsAndBase64Only)
{
    using rpc_test::obj;
    using rpc_test::param;
    // The added object has two number parameters and a base64 one, so the cases can show that
    // blanking goes by type: Code still answers 42 and Offset -5, while Blob comes back empty.
    load_model(obj("X_RPC_WO", param("Code", "u", "1", "rpc_uptime") +
                                   param("Offset", "i", "1", "rpc_offset") +
                                   param("Blob", "B", "1", "rpc_wo_blob")));
    write("/sim/rpc.rpc_secret.0.0.0.0", "hunter2");
    write("/sim/rpc.rpc_wo_blob.0.0.0.0", "aHVudGVyMg=="); // a base64 secret
    const struct {
        std::string name, entry, getter;
    } cases[] = {
        {MS + "Password", MS + "Password= (xsd:string)", "rpc_secret"},
        {MS, MS + "Password= (xsd:string)", "rpc_secret"}, // the partial path's first entry
        {IGD + "X_RPC_WO.Code", IGD + "X_RPC_WO.Code=42 (xsd:unsignedInt)", "rpc_uptime"},
        {IGD + "X_RPC_WO.Offset", IGD + "X_RPC_WO.Offset=-5 (xsd:int)", "rpc_offset"},
        {IGD + "X_RPC_WO.Blob", IGD + "X_RPC_WO.Blob= (xsd:base64Binary)", "rpc_wo_blob"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear_journal();
        ASSERT_EQ(run_gpv({c.name}), 0);
        EXPECT_EQ(fault_code(), 0);
        ASSERT_FALSE(values().empty());
        EXPECT_EQ(values()[0], c.entry);
        // The whole reply is searched, not just the first entry, so the secret would be noticed
        // anywhere in it. The base64 text is looked for without its padding, which matches it with
        // and without the trailing signs.
        EXPECT_EQ(reply().find("hunter2"), std::string::npos);
        EXPECT_EQ(reply().find("aHVudGVyMg"), std::string::npos);
        // The journal line shows that the getter did run and answered 0. The empty text is
        // therefore put in afterwards and is not the result of a skipped call.
        EXPECT_TRUE(journal_has(c.getter + " get loc 0 0 0 0 -> 0"));
    }
    ASSERT_EQ(run_gpv({MS}), 0);
    EXPECT_EQ(values().size(), 7u);
}

TEST_F(RpcValues, GetFaultReplacesEveryEntry)
{
    const std::string long_name = IGD + std::string(300, 'a');
    const struct {
        std::string name;
        int code;
    } cases[] = {
        {IGD + "NoSuch", 9005},
        {IGD + "DeviceSummary.", 9005},       // a parameter named as an object
        {IGD + "NoSuch.", 9005},
        {IGD + "LANDevice.0.X_RPC_Name", 9005}, // the template instance
        {long_name, 9005},
        {IGD + "X_RPC_Bad.Odd", 9002},        // unknown type letter
        {IGD + "X_RPC_Bad.Missing", 9002},    // no such getter in the library
        {IGD + "X_RPC_Bad.", 9002},
        {IGD + "DeviceInfo.Manufacturer", 9002}, // the getter fails (below)
    };
    // The getter of Manufacturer is told to fail, for the last case. The name itself is valid, so
    // the code is 9002 and not 9005.
    write("/sim/ret.rpc_manu", "-1");
    load_model(rpc_test::bad_objects());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 60));
        // The bad name stands between two good ones. The entry for DeviceSummary has already been
        // asked for when the fault turns up, so the checks below prove that it is thrown away
        // rather than sent along.
        ASSERT_EQ(run_gpv({IGD + "DeviceSummary", c.name, IGD + "DeviceInfo.UpTime"}), 0);
        EXPECT_EQ(fault_code(), c.code);
        EXPECT_EQ(rpc_test::find(xmlroot, "ParameterValueStruct"), nullptr);
        EXPECT_EQ(rpc_test::find(xmlroot, "cwmp:GetParameterValuesResponse"), nullptr);
        EXPECT_EQ(rpc_test::child_text(rpc_test::find(xmlroot, "cwmp:Fault"), "FaultString"),
                  c.code == 9005 ? "Invalid parameter name" : "Internal error");
    }
}

TEST_F(RpcValues, GetInEdition904HidesHiddenObjects)
{
    U_ISP_NAME = 904; // the loader reads "hide" in this edition only
    load_model("");
    ASSERT_EQ(run_gpv({""}), 0);
    for (const auto &v : values())
        EXPECT_EQ(v.find("Layer3Forwarding"), std::string::npos) << v;
    for (const std::string &name : {IGD + "Layer3Forwarding.DefaultConnectionService",
                                    IGD + "Layer3Forwarding."}) {
        ASSERT_EQ(run_gpv({name}), 0);
        EXPECT_EQ(fault_code(), 9005) << name;
    }
    // The model is not loaded again, so the tree still carries the hide mark. The object is
    // answered all the same, which shows that the edition is looked at for each request and not
    // only by the loader.
    U_ISP_NAME = 0;
    ASSERT_EQ(run_gpv({IGD + "Layer3Forwarding."}), 0);
    EXPECT_EQ(values().size(), 1u);
}

TEST_F(RpcValues, SetWritesEveryTypeThenStoresTheKey)
{
    const std::vector<Row> rows = {
        {IGD + "DeviceInfo.ProvisioningCode", "int", "42abc"}, // another xsi:type: still text
        {MS + "PeriodicInformInterval", "unsignedInt", "4294967295"},
        {MS + "PeriodicInformEnable", "boolean", "Enable"},
        {MS + "PeriodicInformTime", "dateTime", "2021-03-04T05:06:07"},
        {MS + "X_RPC_Offset", "", "-2147483648"}, // no xsi:type: the parameter's own
        {MS + "X_RPC_Blob", "base64", ""},
        {MS + "Password", "string", "n3w-secret"},
        {IGD + "LANDevice.2.X_RPC_Name", "string", "lan2"},
    };
    // Called before the request so that the check of isTr069mib_need_save() further down speaks of
    // this request alone.
    tr069mib_saved();
    ASSERT_EQ(run_spv(spv(rows)), 0);
    EXPECT_EQ(fault_code(), 0);
    EXPECT_EQ(rpc_test::child_text(rpc_test::find(xmlroot, "cwmp:SetParameterValuesResponse"), "Status"), "0");
    // The exact text fixes several rules at once: setters run in the order of the rows, the key is
    // stored after the last of them, "Enable" reaches its setter as 1, and an empty base64 value
    // is accepted and passed on as empty text.
    EXPECT_EQ(journal(), "rpc_prov set 42abc loc 0 0 0 0 -> 0\n"
                         "rpc_interval set 4294967295 loc 0 0 0 0 -> 0\n"
                         "rpc_enable set 1 loc 0 0 0 0 -> 0\n"
                         "rpc_time set 2021-03-04T05:06:07 loc 0 0 0 0 -> 0\n"
                         "rpc_offset set -2147483648 loc 0 0 0 0 -> 0\n"
                         "rpc_blob set  loc 0 0 0 0 -> 0\n"
                         "rpc_secret set n3w-secret loc 0 0 0 0 -> 0\n"
                         "rpc_lanname set lan2 loc 2 0 0 0 -> 0\n"
                         "rpc_key set k1 loc 0 0 0 0 -> 0\n");
    // The agent keeps no copy: the device library stores what it took.
    for (const Row &r : rows)
        EXPECT_EQ(stored(r.name), "<none>") << r.name;
    EXPECT_FALSE(isTr069mib_need_save());
    // What was written reads back through the getters.
    ASSERT_EQ(run_gpv({IGD + "LANDevice.2.X_RPC_Name"}), 0);
    EXPECT_EQ(values()[0], IGD + "LANDevice.2.X_RPC_Name=lan2 (xsd:string)");
}

TEST_F(RpcValues, SetRejectsBadEntriesBeforeAnySetterRuns)
{
    const std::string good = IGD + "DeviceInfo.ProvisioningCode";
    // The number rows lie just past the limits accepted in the test before: 4294967296 is one
    // above the largest unsigned value written there, and 2147483648 one above the largest 32-bit
    // int. A dateTime needs the "T" between date and time, and unlike a base64 value it may not be
    // empty.
    const struct {
        Row row;
        int code;
    } cases[] = {
        {{IGD + "NoSuch", "string", "x"}, 9005},
        {{IGD + "DeviceInfo.", "string", "x"}, 9005},
        {{"", "string", "x"}, 9005},
        {{IGD + "LANDevice.0.X_RPC_Name", "string", "x"}, 9005},
        {{IGD + std::string(300, 'a'), "string", "x"}, 9005},
        {{IGD + "DeviceInfo.Manufacturer", "string", "x"}, 9008},
        {{IGD + "DeviceInfo.UpTime", "string", "7"}, 9008}, // read-only whatever the type
        {{MS + "PeriodicInformInterval", "float", "1"}, 9006},
        {{MS + "PeriodicInformInterval", "unsignedInt", "abc"}, 9007},
        {{MS + "PeriodicInformInterval", "unsignedInt", ""}, 9007},
        {{MS + "PeriodicInformInterval", "unsignedInt", "4294967296"}, 9007},
        {{MS + "PeriodicInformInterval", "unsignedInt", "-1"}, 9007},
        {{MS + "X_RPC_Offset", "string", "1a"}, 9007},
        {{MS + "X_RPC_Offset", "int", "2147483648"}, 9007},
        {{MS + "PeriodicInformEnable", "boolean", "TRUE"}, 9007},
        {{MS + "PeriodicInformEnable", "boolean", "yes"}, 9007},
        {{MS + "PeriodicInformTime", "dateTime", "2021-03-04 05:06:07"}, 9007},
        {{MS + "PeriodicInformTime", "dateTime", ""}, 9007},
        {{good, "string", std::string(512, 'v')}, 9007}, // longer than the data model holds
        {{good, "string", "<none>"}, 9007},              // no Value element
        {{IGD + "X_RPC_Bad.Odd", "string", "x"}, 9002},
    };
    load_model(rpc_test::bad_objects());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row.name.substr(0, 60) + " = " + c.row.value.substr(0, 20));
        clear_journal();
        // The good row comes first on purpose. If entries were checked and written one after the
        // other, its setter would have run before the bad one was seen, and the journal would show
        // it.
        ASSERT_EQ(run_spv(spv({{good, "string", "ok"}, c.row})), 0);
        // The fault as a whole is always 9003; the reason for the single row is found in its
        // SetParameterValuesFault entry.
        EXPECT_EQ(fault_code(), 9003);
        // The reply cuts a long name to 256 characters. The 300 letters after the 22 of the prefix
        // make 322, of which the first 256 are expected; shorter names pass through unchanged.
        const std::string shown = c.row.name.substr(0, 256);
        EXPECT_EQ(para_faults(), std::vector<std::string>{shown + " " + std::to_string(c.code)});
        EXPECT_EQ(journal(), ""); // neither the good row nor the key was written
        EXPECT_EQ(stored(good), "<none>");
    }
}

TEST_F(RpcValues, SetReportsEveryRejectedEntryInOrder)
{
    // The valid row stands between two bad ones, so the test shows both that checking goes on
    // after the first fault and that a good entry is not listed among the faults.
    ASSERT_EQ(run_spv(spv({{IGD + "DeviceInfo.Manufacturer", "string", "x"},
                           {IGD + "DeviceInfo.ProvisioningCode", "string", "ok"},
                           {IGD + "NoSuch", "string", "x"}})),
              0);
    EXPECT_EQ(para_faults(), (std::vector<std::string>{IGD + "DeviceInfo.Manufacturer 9008",
                                                       IGD + "NoSuch 9005"}));
    EXPECT_EQ(rpc_test::child_text(rpc_test::find(xmlroot, "SetParameterValuesFault"), "FaultString"),
              "Attempt to set non_writable parameter");
    EXPECT_EQ(journal(), "");
}

TEST_F(RpcValues, SetFaultListPastTheTransportBufferIs9004Alone)
{
    // Some 330 bytes for each of 2000 entries come to about 660,000 bytes of fault list. A list
    // that does not fit is not cut short: it is dropped, and 9004 takes the place of the usual
    // 9003.
    std::vector<Row> rows;
    for (int i = 0; i < 2000; i++) // each fault entry some 330 bytes
        rows.push_back({IGD + "NoSuch" + std::to_string(i) + "." + std::string(180, 'n'), "string", "x"});
    ASSERT_EQ(run_spv(spv(rows)), 0);
    EXPECT_EQ(fault_code(), 9004);
    EXPECT_EQ(para_faults(), std::vector<std::string>{});
    EXPECT_EQ(journal(), "");
}

TEST_F(RpcValues, SetActsOnWhatTheSetterAnswers)
{
    const std::string action = MS + "X_RPC_Action";
    // The setter's answer decides what follows. 0 to 3 all count as written, with Status 1 for the
    // 1 alone; 2 also queues a diagnostic task, and 3 queues the bootstrap event and posts the
    // semaphore. -2 is reported as 9007, and the other two codes, -1 and 7, as 9002.
    const struct {
        const char *ret;
        int fault; // 0: response
        const char *status;
    } cases[] = {
        {"0", 0, "0"}, {"1", 0, "1"}, {"2", 0, "0"}, {"3", 0, "0"}, {"-2", 9007, ""}, {"-1", 9002, ""}, {"7", 9002, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ret);
        write("/sim/ret.rpc_action", c.ret);
        // The cases share one fixture, so task list, event, semaphore and journal are all reset
        // here; otherwise the task from "2" or the event from "3" would be counted again in the
        // cases after it.
        init_task_list();
        del_event(EVENT_BOOTSTRAP);
        sem_posts();
        clear_journal();
        ASSERT_EQ(run_spv(spv({{action, "string", "go"}})), 0);
        if (c.fault) {
            EXPECT_EQ(para_faults(), std::vector<std::string>{action + " " + std::to_string(c.fault)});
            EXPECT_FALSE(journal_has("rpc_key")); // the key is kept for a clean request
        } else {
            EXPECT_EQ(rpc_test::child_text(rpc_test::find(xmlroot, "cwmp:SetParameterValuesResponse"), "Status"),
                      c.status);
            EXPECT_TRUE(journal_has("rpc_key set k1"));
        }
        // A std::string is needed because the comparisons below would otherwise compare pointers
        // instead of the text.
        std::string ret = c.ret;
        EXPECT_EQ(count_task_list(&cpe_task_list), ret == "2" ? 1 : 0); // a reboot is not queued
        // The front of the list is looked at only when a task is expected, since in the other
        // cases the list is empty.
        if (ret == "2") {
            EXPECT_STREQ(task_list_front()->name, TASK_DIAGNOSTIC);
        }
        EXPECT_EQ(queued_event_key(EVENT_BOOTSTRAP), ret == "3" ? "" : "<none>");
        EXPECT_EQ(sem_posts(), ret == "3" ? 1 : 0);
    }
}

TEST_F(RpcValues, SetterFailureKeepsTheOtherRowsWritten)
{
    // This failure comes from the setter itself, after the check of the rows has passed. Unlike a
    // rejected entry it does not stop the request: the row before it stays written, the row after
    // it is still carried out, and only the key is held back.
    write("/sim/ret.rpc_action", "-2");
    ASSERT_EQ(run_spv(spv({{IGD + "DeviceInfo.ProvisioningCode", "string", "one"},
                           {MS + "X_RPC_Action", "string", "two"},
                           {IGD + "LANDevice.1.X_RPC_Name", "string", "three"}})),
              0);
    EXPECT_EQ(para_faults(), std::vector<std::string>{MS + "X_RPC_Action 9007"});
    EXPECT_TRUE(journal_has("rpc_prov set one"));
    EXPECT_TRUE(journal_has("rpc_lanname set three loc 1 0 0 0"));
    EXPECT_FALSE(journal_has("rpc_key"));
}

TEST_F(RpcValues, SetArrayCountAndParameterKey)
{
    const std::vector<Row> one = {{IGD + "DeviceInfo.ProvisioningCode", "string", "v"}};
    // Count 0 for an empty list: nothing to write, the key stored.
    ASSERT_EQ(run_spv(spv({}, "<ParameterKey>k0</ParameterKey>", "[0]")), 0);
    EXPECT_EQ(fault_code(), 0);
    EXPECT_EQ(journal(), "rpc_key set k0 loc 0 0 0 0 -> 0\n");
    // A claimed count above the structures present: only those are rows.
    clear_journal();
    // The request has no ParameterKey element at all, yet the key setter is called with an empty
    // text, so a key stored earlier is replaced and not kept.
    ASSERT_EQ(run_spv(spv(one, "", "[1000000]")), 0);
    EXPECT_EQ(fault_code(), 0);
    EXPECT_EQ(journal(), "rpc_prov set v loc 0 0 0 0 -> 0\nrpc_key set  loc 0 0 0 0 -> 0\n");
    // Fault 9003 alone, nothing written: more structures than claimed
    // (count 0 among them), no array attribute, a negative count, no
    // argument.
    clear_journal();
    // The journal is cleared before the loop and checked after it, so that one check covers all
    // five requests.
    for (const std::string &xml :
         {spv({one[0], one[0]}, "<ParameterKey/>", "[1]"), spv(one, "<ParameterKey/>", "[0]"),
          spv(one, "<ParameterKey/>", ""), spv(one, "<ParameterKey/>", "[-1]"),
          std::string("<cwmp:SetParameterValues/>")}) {
        SCOPED_TRACE(xml);
        ASSERT_EQ(run_spv(xml), 0);
        EXPECT_EQ(fault_code(), 9003);
        // The list of single faults has to be empty: 9003 alone marks a malformed request, whereas
        // a rejected row would bring the same code together with its entry.
        EXPECT_TRUE(para_faults().empty());
    }
    EXPECT_EQ(journal(), "");
    // Edition 5 counts the structures when the attribute gives none.
    U_ISP_NAME = 5;
    ASSERT_EQ(run_spv(spv(one, "<ParameterKey>k5</ParameterKey>", "")), 0);
    EXPECT_EQ(journal(), "rpc_prov set v loc 0 0 0 0 -> 0\nrpc_key set k5 loc 0 0 0 0 -> 0\n");
}

TEST_F(RpcValues, SetFlagsBothWpsBandsOnDualBandDevices)
{
    const std::string W = IGD + "LANDevice.1.WLANConfiguration.";
    write("/sim/ssid_num", "8");
    // The flag becomes 1 when one request sets WPS.Enable for WLAN instances 1 and 5 together,
    // whatever the values are: here one is switched on and the other off.
    ASSERT_EQ(run_spv(spv({{W + "1.WPS.Enable", "boolean", "1"}, {W + "5.WPS.Enable", "boolean", "0"}})), 0);
    EXPECT_EQ(signal_double_wps, 1);
    // The expected text spans two journal lines, so it also fixes that "wps 1" comes directly
    // before the set call for the first band.
    EXPECT_TRUE(journal_has("rpc_wps wps 1\nrpc_wps set 1 loc 1 1 0 0"));
    // With a single band in the request the flag must go back to 0; a 1 left over from the request
    // before would be wrong.
    ASSERT_EQ(run_spv(spv({{W + "1.WPS.Enable", "boolean", "1"}})), 0);
    EXPECT_EQ(signal_double_wps, 0);
    // A single-band device leaves the flag as it was.
    write("/sim/ssid_num", "4");
    // 7 is neither of the two values seen above, so finding it again proves that the flag was not
    // written at all.
    signal_double_wps = 7;
    ASSERT_EQ(run_spv(spv({{W + "1.WPS.Enable", "boolean", "1"}, {W + "5.WPS.Enable", "boolean", "0"}})), 0);
    EXPECT_EQ(signal_double_wps, 7);
    // The flag is a global of the agent, so it is put back for the tests that run later.
    signal_double_wps = 0;
}

TEST_F(RpcValues, SetInEdition904RefusesHiddenParameters)
{
    U_ISP_NAME = 904;
    load_model("");
    ASSERT_EQ(run_spv(spv({{IGD + "Layer3Forwarding.DefaultConnectionService", "string", "x"},
                           {IGD + "DeviceInfo.Manufacturer", "string", "x"}})),
              0);
    // The hidden parameter is reported as unknown (9005), like a name that does not exist, and the
    // check still goes on to the read-only one after it.
    EXPECT_EQ(para_faults(), (std::vector<std::string>{IGD + "Layer3Forwarding.DefaultConnectionService 9005",
                                                       IGD + "DeviceInfo.Manufacturer 9008"}));
}

TEST_F(RpcValues, ChangedValuesNeverReachTheLog)
{
    log_out_mode = 1;
    def_level = LOG_DEBUG;
    // The failing setter makes the request take its fault path too, so the search below covers the
    // messages of a written, a refused and, with the second request, a badly formed value.
    write("/sim/ret.rpc_action", "-2");
    ASSERT_EQ(run_spv(spv({{MS + "Password", "string", "Pa55-word"}, {MS + "X_RPC_Action", "string", "Pa55-act"}})), 0);
    ASSERT_EQ(run_spv(spv({{MS + "PeriodicInformInterval", "unsignedInt", "Pa55-bad"}})), 0);
    log_out_mode = 0;
    // Without this check the search below would also pass if nothing had been logged. The three
    // values share the text "Pa55", so a single search finds each of them.
    EXPECT_NE(read("/var/cpe.log"), "");
    EXPECT_EQ(read("/var/cpe.log").find("Pa55"), std::string::npos);
}

} // namespace
