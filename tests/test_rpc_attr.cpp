// SetParameterAttributes and GetParameterAttributes against the small model
// of rpc_test_helpers.h with an attribute object of its own: the levels and
// access lists in the access tree, the levels in the value tree, the faults
// that change nothing, the walk order and the replies without names.
#include <string>
#include <vector>

#include "mib_create.h"
#include "param_attri.h"
#include "rpc_test_helpers.h"

namespace
{

// A model path ends in a dot when it names an object and has no dot when it names a parameter, so
// parameter names are made by appending to X directly, as in X + "Sub.C".
const std::string IGD = "InternetGatewayDevice.";
const std::string X = IGD + "X_RPC_Attr.";
// Marks an element to be left out. It has to differ from the empty string, because an empty
// element is itself a case under test.
const std::string NONE = "<none>";

// An object for the attribute methods: a locked parameter in the subtree.
std::string attr_object()
{
    // Locked is written out by hand because it carries noti_rw="0", the attribute that makes a
    // level or access list change fail with 9009. It sits one level down in Sub, so a request for
    // the whole of X or X + "Sub." meets it as well.
    return rpc_test::obj("X_RPC_Attr",
                         rpc_test::param("A", "s", "2", "rpc_a") +
                             rpc_test::param("B", "u", "2", "rpc_b") +
                             rpc_test::obj("Sub", rpc_test::param("C", "s", "2", "rpc_c") +
                                                      "<param name=\"Locked\" type=\"s\" rw=\"2\" "
                                                      "dev_func=\"rpc_l\" noti_rw=\"0\"/>"));
}

// One SetParameterAttributesStruct; NONE leaves an element out, access is
// the AccessList's content.
struct Spa {
    // The tests fill these by position, so the order of the members matters. With the defaults,
    // naming a parameter alone asks for level 2 and leaves its access list as it is.
    std::string name, change = "true", level = "2", acl_change = "false", access = "";
};

std::string spa_struct(const Spa &s)
{
    std::string out;
    // The elements come out in this order. The pointers refer into s, which outlives the loop, and
    // the result is returned as a string of its own.
    const std::pair<const char *, const std::string *> fields[] = {
        {"Name", &s.name},
        {"NotificationChange", &s.change},
        {"Notification", &s.level},
        {"AccessListChange", &s.acl_change},
        {"AccessList", &s.access}};
    // Only the marker drops an element; an empty string still yields an empty one. So a level of
    // "" gives <Notification></Notification>, while NONE leaves four elements instead of five.
    for (const auto &f : fields)
        if (*f.second != NONE)
            out += std::string("<") + f.first + ">" + *f.second + "</" + f.first + ">";
    return "<SetParameterAttributesStruct>" + out + "</SetParameterAttributesStruct>";
}

// Takes finished structures rather than Spa values, so a test can mix the output of spa_struct
// with malformed structures written by hand.
std::string spa(const std::vector<std::string> &structs)
{
    std::string body;
    for (const auto &s : structs)
        body += s;
    return "<cwmp:SetParameterAttributes><ParameterList>" + body +
           "</ParameterList></cwmp:SetParameterAttributes>";
}

// An empty vector gives an empty ParameterNames element, whereas a vector holding "" gives one
// empty name, which asks for the whole tree.
std::string gpa(const std::vector<std::string> &names)
{
    std::string body;
    for (const auto &n : names)
        body += "<string>" + n + "</string>";
    return "<cwmp:GetParameterAttributes><ParameterNames>" + body +
           "</ParameterNames></cwmp:GetParameterAttributes>";
}

class RpcAttr : public RpcFixture
{
protected:
    void SetUp() override
    {
        RpcFixture::SetUp();
        load_model(attr_object());
        // Starts from an emptied value tree and then gives nodes to exactly the four parameters of
        // the test object. Parameters outside this list have no node unless a test gets one, which
        // is what the 9002 cases rely on.
        freeObjTree(&cpe_mib_root);
        for (const char *p : {"A", "B", "Sub.C", "Sub.Locked"})
            ASSERT_NE(paramNode_get((X + p).c_str()), nullptr);
        // Clears the save mark left by the set-up, so that a later isTr069mib_need_save() reflects
        // the request alone.
        tr069mib_saved();
    }
    // The handler returns 0 even when it answers with a fault, so a test has to look at
    // fault_code() or the reply as well as this result.
    int run_spa(const std::string &xml) { return process_set_para_attr(request(xml)); }
    int run_gpa(const std::string &xml) { return process_get_para_attr(request(xml)); }
    // The entry in the access tree, which holds the level and access list in force. The tests
    // dereference it unchecked, so path must exist in the loaded model.
    static TrfParam *live(const std::string &path)
    {
        return (TrfParam *)param_search(path.c_str());
    }
    // The value tree's level of path, -1 without a node.
    static int stored(const std::string &path)
    {
        // Searches instead of using paramNode_get, so that looking at a missing node cannot create
        // it and hide the state being tested.
        ParamNode *p = paramNode_search(path.c_str());
        return p ? p->noti : -1;
    }
    // "Name Notification AccessList..." of every ParameterAttributeStruct.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        // Each search resumes from the entry just read and stays inside xmlroot, so the entries
        // come out in document order, which the walk order tests depend on.
        for (mxml_node_t *n = rpc_test::find(xmlroot, "ParameterAttributeStruct"); n;
             n = mxmlFindElement(n, xmlroot, "ParameterAttributeStruct", NULL, NULL,
                                 MXML_DESCEND)) {
            std::string e =
                rpc_test::child_text(n, "Name") + " " + rpc_test::child_text(n, "Notification");
            // MXML_DESCEND_FIRST looks only at the direct children of this entry.
            mxml_node_t *acl = mxmlFindElement(n, n, "AccessList", NULL, NULL, MXML_DESCEND_FIRST);
            int k = 0;
            // An empty list adds nothing, so the entry reads "path 1" with no trailing blank. The
            // number of children must agree with the announced array size: one Subscriber string
            // requires xsd:string[1].
            for (mxml_node_t *s = mxmlGetFirstChild(acl); s; s = mxmlGetNextSibling(s), k++)
                e += " " + rpc_test::value_text(s);
            EXPECT_EQ(mxmlElementGetAttr(acl, "SOAP-ENC:arrayType"),
                      "xsd:string[" + std::to_string(k) + "]");
            out.push_back(e);
        }
        return out;
    }
    std::string array_type() const { return attr("ParameterList", "SOAP-ENC:arrayType"); }
};

TEST_F(RpcAttr, ChangedLevelGoesIntoBothTreesAndTheSameLevelStoresNothing)
{
    ASSERT_EQ(run_spa(spa({spa_struct({X + "A"})})), 0);
    EXPECT_NE(rpc_test::find(xmlroot, "cwmp:SetParameterAttributesResponse"), nullptr) << reply();
    EXPECT_EQ(mxmlGetFirstChild(rpc_test::find(xmlroot, "cwmp:SetParameterAttributesResponse")),
              nullptr);
    EXPECT_EQ(live(X + "A")->noti, 2);
    EXPECT_EQ(stored(X + "A"), 2);
    // The level went from 0 to 2, so the value tree now differs from what was last saved.
    EXPECT_EQ(isTr069mib_need_save(), 1);

    tr069mib_saved();
    // Level 2 is already in force, so the repeated request succeeds without asking for another
    // save.
    ASSERT_EQ(run_spa(spa({spa_struct({X + "A"})})), 0);
    EXPECT_EQ(isTr069mib_need_save(), 0);

    // Switched off: stored as a kept 0, which the save writes and the
    // start-up takes back over the access tree's default.
    ASSERT_EQ(run_spa(spa({spa_struct({X + "A", "1", "0"})})), 0);
    EXPECT_EQ(live(X + "A")->noti, 0);
    EXPECT_EQ(stored(X + "A"), 0);
    // noti alone cannot tell a level set to 0 from one never set, as both read 0; noti_kept makes
    // the difference.
    EXPECT_EQ(paramNode_search((X + "A").c_str())->noti_kept, 1);
    EXPECT_EQ(isTr069mib_need_save(), 1);
}

TEST_F(RpcAttr, AFaultyStructureAnswersTheRequestAndChangesNothing)
{
    // X is 33 characters long, so this name has 293, well over the limit of 256.
    const std::string long_name = X + std::string(260, 'n');
    const std::string acl66 = "<string>" + std::string(66, 'a') + "</string>";
    // A bad name answers 9005, a locked parameter 9009, and a bad or missing element 9003. Two of
    // the cases without Notification or AccessList still hold five elements, with a second Name or
    // an Other in the gap, so counting elements would not be enough to refuse them.
    const struct {
        const char *what;
        std::string second; // the struct after a sound one
        int code;
    } cases[] = {
        {"unknown name", spa_struct({X + "Nope"}), 9005},
        {"unknown partial path", spa_struct({IGD + "Nope."}), 9005},
        {"empty name", spa_struct({""}), 9005},
        {"name over 256 characters", spa_struct({long_name}), 9005},
        {"locked parameter", spa_struct({X + "Sub.Locked"}), 9009},
        {"locked parameter below a partial path, no change asked", spa_struct({X, "false", "0"}),
         9009},
        {"level 3", spa_struct({X + "B", "1", "3"}), 9003},
        {"level -1", spa_struct({X + "B", "true", "-1"}), 9003},
        {"empty level", spa_struct({X + "B", "true", ""}), 9003},
        {"NotificationChange yes", spa_struct({X + "B", "yes"}), 9003},
        {"empty NotificationChange", spa_struct({X + "B", ""}), 9003},
        {"NotificationChange true without Notification",
         spa_struct({X + "B", "true", NONE, "false", ""}) /* four elements */, 9003},
        {"five elements without Notification",
         "<SetParameterAttributesStruct><Name>" + X +
             "B</Name><NotificationChange>1</NotificationChange><Name>" + X +
             "B</Name><AccessListChange>0</AccessListChange><AccessList/>"
             "</SetParameterAttributesStruct>",
         9003},
        {"AccessListChange 2", spa_struct({X + "B", "0", "0", "2"}), 9003},
        {"AccessListChange true without AccessList",
         "<SetParameterAttributesStruct><Name>" + X +
             "B</Name><NotificationChange>0</NotificationChange><Notification>0</Notification>"
             "<AccessListChange>1</AccessListChange><Other/></SetParameterAttributesStruct>",
         9003},
        {"access list over 65 characters", spa_struct({X + "B", "0", "0", "1", acl66}), 9003},
        {"access list of another entity",
         spa_struct({X + "B", "0", "0", "1", "<string>Other</string>"}), 9003},
        {"four elements", spa_struct({X + "B", "1", "1", "0", NONE}), 9003},
        {"no elements", "<SetParameterAttributesStruct/>", 9003},
        {"five elements without Name",
         "<SetParameterAttributesStruct><X/><NotificationChange>1</NotificationChange>"
         "<Notification>1</Notification><AccessListChange>0</AccessListChange><AccessList/>"
         "</SetParameterAttributesStruct>",
         9003},
        // The name is checked before the flags, the flags in order.
        {"unknown name and a bad flag", spa_struct({X + "Nope", "maybe"}), 9005},
        {"locked parameter and a bad level", spa_struct({X + "Sub.Locked", "1", "7"}), 9009},
        {"bad level and a bad access flag", spa_struct({X + "B", "1", "7", "x"}), 9003},
    };
    // A sound structure that would raise A to level 2 and empty its access list. It stands before
    // the faulty one, so any record applied before the whole request is checked would show up on
    // A.
    const std::string first = spa_struct({X + "A", "true", "2", "true", ""});
    // The cases share one model without a reset, so each also relies on the ones before it having
    // changed nothing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run_spa(spa({first, c.second})), 0);
        EXPECT_EQ(fault_code(), c.code) << reply();
        EXPECT_EQ(rpc_test::find(xmlroot, "cwmp:SetParameterAttributesResponse"), nullptr);
        EXPECT_EQ(live(X + "A")->noti, 0);
        // Subscriber is the access list a parameter has from loading; an applied first structure
        // would have left it empty.
        EXPECT_STREQ(live(X + "A")->access_list, "Subscriber");
        EXPECT_EQ(stored(X + "A"), 0);
        EXPECT_EQ(isTr069mib_need_save(), 0);
    }
}

TEST_F(RpcAttr, PrettyPrintedRequestsWorkLikeCompactOnes)
{
    // Line breaks and comments become nodes of their own in the parsed tree, so they must not be
    // taken for structures, fields or access list entries. The blank text inside B's AccessList
    // has to count as an empty list.
    const std::string pretty =
        "<cwmp:SetParameterAttributes>\n  <ParameterList SOAP-ENC:arrayType=\"cwmp:"
        "SetParameterAttributesStruct[2]\">\n    <!-- the level -->\n"
        "    <SetParameterAttributesStruct>\n      <Name>" +
        X +
        "A</Name>\n"
        "      <NotificationChange>true</NotificationChange>\n"
        "      <Notification>1</Notification>\n      <AccessListChange>false</AccessListChange>\n"
        "      <AccessList SOAP-ENC:arrayType=\"xsd:string[0]\">\n      </AccessList>\n"
        "    </SetParameterAttributesStruct>\n    <!-- the access list -->\n"
        "    <SetParameterAttributesStruct>\n      <Name>" +
        X +
        "B</Name>\n"
        "      <NotificationChange>0</NotificationChange>\n      <!-- not a field -->\n"
        "      <Notification>0</Notification>\n"
        "      <AccessListChange>1</AccessListChange>\n"
        "      <AccessList SOAP-ENC:arrayType=\"xsd:string[0]\">\n      </AccessList>\n"
        "    </SetParameterAttributesStruct>\n  </ParameterList>\n</cwmp:SetParameterAttributes>";
    ASSERT_EQ(run_spa(pretty), 0);
    EXPECT_EQ(fault_code(), 0) << reply();
    EXPECT_EQ(live(X + "A")->noti, 1);
    EXPECT_STREQ(live(X + "B")->access_list, "");
    EXPECT_EQ(stored(X + "A"), 1);

    // The same request compact, on the next two parameters: the same effect.
    ASSERT_EQ(run_spa(spa({spa_struct({X + "Sub.C", "true", "1"}),
                           spa_struct({X + "A", "0", "0", "1", "<string></string>"})})),
              0);
    EXPECT_EQ(fault_code(), 0) << reply();
    EXPECT_EQ(live(X + "Sub.C")->noti, 1);
    // One empty string in the list has the same effect as no string at all: the access list
    // becomes empty.
    EXPECT_STREQ(live(X + "A")->access_list, "");

    const std::string pretty_gpa =
        "<cwmp:GetParameterAttributes>\n  <ParameterNames SOAP-ENC:arrayType=\"xsd:string[2]\">\n"
        "    <string>" +
        X + "A</string>\n    <!-- one more -->\n    <string>" + X +
        "B</string>\n  </ParameterNames>\n</cwmp:GetParameterAttributes>";
    ASSERT_EQ(run_gpa(pretty_gpa), 0);
    // A still reports level 1, because the compact request sent level 0 with NotificationChange 0,
    // which leaves the level alone. Neither entry names Subscriber, as both lists were emptied
    // above.
    EXPECT_EQ(entries(), (std::vector<std::string>{X + "A 1", X + "B 0"}));
    EXPECT_EQ(array_type(), "cwmp:ParameterAttributeStruct[2]");
    ASSERT_EQ(run_gpa("<cwmp:GetParameterAttributes>\n  <ParameterNames>\n  </ParameterNames>\n"
                      "</cwmp:GetParameterAttributes>"),
              0);
    // A list holding only white space asks for no names, unlike an empty name, which asks for
    // everything.
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(array_type(), "cwmp:ParameterAttributeStruct[0]");
}

TEST_F(RpcAttr, PartialPathReachesTheSubtreeAndAMissingValueNodeEndsTheWalk)
{
    // A locked parameter below the path refuses the whole path.
    ASSERT_EQ(run_spa(spa({spa_struct({X + "Sub.", "1", "0", "1", "<string></string>"})})), 0);
    EXPECT_EQ(fault_code(), 9009);
    // Loads the model again with a second object. The value nodes from SetUp stay, as A's stored
    // level shows further down, and only D gets a new one.
    load_model(attr_object() +
               rpc_test::obj("X_RPC_More",
                             rpc_test::param("D", "s", "2", "rpc_d") +
                                 rpc_test::obj("Deep", rpc_test::param("E", "s", "2", "rpc_e"))));
    ASSERT_NE(paramNode_get((IGD + "X_RPC_More.D").c_str()), nullptr);
    tr069mib_saved();
    // X_RPC_More.Deep.E has no value-tree node: the record fails there,
    // after A's record and D took effect.
    ASSERT_EQ(run_spa(spa(
                  {spa_struct({X + "A", "1", "1"}), spa_struct({IGD + "X_RPC_More.", "1", "2"})})),
              0);
    // The missing node comes to light only while the changes are being applied, after the checks
    // have passed, so unlike the 9003, 9005 and 9009 faults this one leaves earlier changes in
    // place.
    EXPECT_EQ(fault_code(), 9002) << reply();
    EXPECT_EQ(stored(X + "A"), 1);
    EXPECT_EQ(stored(IGD + "X_RPC_More.D"), 2);
    // The access tree is written before the value node is looked up, so E has the new level in
    // force although nothing is stored for it.
    EXPECT_EQ(live(IGD + "X_RPC_More.Deep.E")->noti, 2);
    EXPECT_EQ(stored(IGD + "X_RPC_More.Deep.E"), -1);

    // An access list alone is not stored but needs the node all the same.
    tr069mib_saved();
    ASSERT_EQ(run_spa(spa({spa_struct({X + "B", "false", "0", "true", "<string></string>"})})), 0);
    EXPECT_EQ(fault_code(), 0) << reply();
    EXPECT_STREQ(live(X + "B")->access_list, "");
    EXPECT_EQ(isTr069mib_need_save(), 0);
    ASSERT_EQ(run_spa(spa({spa_struct({IGD + "X_RPC_More.Deep.E", "0", "0", "1", ""})})), 0);
    EXPECT_EQ(fault_code(), 9002);
    // The same order holds for access lists: the list is already empty when the missing node
    // causes the fault.
    EXPECT_STREQ(live(IGD + "X_RPC_More.Deep.E")->access_list, "");
}

TEST_F(RpcAttr, PartialPathListsSiblingsBeforeTheirSubtreesWithoutTemplates)
{
    // Both changes go straight into the access tree, past the value tree, so seeing them in the
    // reply shows that the answer is read from the access tree.
    live(IGD + "LANDevice.2.WLANConfiguration.5.WPS.Enable")->noti = 1;
    strcpy(live(IGD + "LANDevice.1.X_RPC_Name")->access_list, "");
    const std::string L = IGD + "LANDevice.";
    ASSERT_EQ(run_gpa(gpa({L, X + "B"})), 0);
    const std::string S = " Subscriber";
    // The parameters directly in instances 1 and 2 come first, then the deeper objects, those of
    // instance 2 before those of instance 1. Instance 1's name has no Subscriber because its list
    // was emptied above.
    std::vector<std::string> want = {L + "1.X_RPC_Name 0", L + "2.X_RPC_Name 0" + S};
    for (const char *i : {"2.", "1."}) {
        const std::string I = L + i, W = I + "WLANConfiguration.";
        for (const std::string &n :
             {I + "Hosts.HostNumberOfEntries 0", W + "5.WPS.Enable " + (i[0] == '2' ? "1" : "0"),
              W + "1.WPS.Enable 0"})
            want.push_back(n + S);
    }
    want.push_back(X + "B 0" + S);
    EXPECT_EQ(entries(), want);
    // Two names, three entries below each of the two instances, and B from the second requested
    // path: 2 + 2 * 3 + 1 = 9.
    EXPECT_EQ(array_type(), "cwmp:ParameterAttributeStruct[9]");
    EXPECT_EQ(attr("ParameterList", "xsi:type"), "<none>");
}

TEST_F(RpcAttr, GetWithoutNamesAndItsFaults)
{
    // Without a ParameterNames element the response has no ParameterList at all; with an empty one
    // it has a list of size 0.
    ASSERT_EQ(run_gpa("<cwmp:GetParameterAttributes/>"), 0);
    EXPECT_NE(rpc_test::find(xmlroot, "cwmp:GetParameterAttributesResponse"), nullptr) << reply();
    EXPECT_EQ(rpc_test::find(xmlroot, "ParameterList"), nullptr);
    ASSERT_EQ(
        run_gpa("<cwmp:GetParameterAttributes><ParameterNames/></cwmp:GetParameterAttributes>"), 0);
    EXPECT_EQ(array_type(), "cwmp:ParameterAttributeStruct[0]");

    // An empty name stands for the whole tree.
    ASSERT_EQ(run_gpa(gpa({""})), 0);
    EXPECT_EQ(entries().front(), IGD + "DeviceSummary 0 Subscriber");
    EXPECT_GT(entries().size(), 20u);

    // Each case starts with a sound name, so the empty result shows that one bad name discards the
    // entries of the others too.
    const struct {
        std::vector<std::string> names;
        int code;
    } cases[] = {
        {{X + "A", X + "Nope"}, 9005},
        {{X + "A", IGD + "LANDevice.0."}, 9005}, // the template names nothing
        {{X + "A", X + std::string(260, 'n')}, 9005},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names.back());
        ASSERT_EQ(run_gpa(gpa(c.names)), 0);
        EXPECT_EQ(fault_code(), c.code) << reply();
        EXPECT_TRUE(entries().empty());
        EXPECT_EQ(rpc_test::find(xmlroot, "cwmp:GetParameterAttributesResponse"), nullptr);
    }
}

TEST_F(RpcAttr, HiddenObjectsAreReportedInTheHidingEdition)
{
    // Set before the model is loaded, so that both the loading and the request run under this
    // edition.
    U_ISP_NAME = 904;
    load_model(attr_object());
    ASSERT_EQ(run_gpa(gpa({IGD + "Layer3Forwarding.", X + "Sub.Locked"})), 0);
    // Locked appears here although it refuses changes: noti_rw="0" bars setting the attributes,
    // not reading them.
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             IGD + "Layer3Forwarding.DefaultConnectionService 0 Subscriber",
                             X + "Sub.Locked 0 Subscriber"}));
}

} // namespace
