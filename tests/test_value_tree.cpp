// The value tree: typed get and set through the access-tree filter, path
// walks, table instances, node paths and notification attributes.
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "mib_operation.h"
#include "mib_test_helpers.h"

namespace {

// Ends in a dot and is joined to the literal after it at compile time, so MS "URL" is the full
// path of one parameter. It works only next to string literals.
#define MS "InternetGatewayDevice.ManagementServer."
#define ENABLE_PATH "InternetGatewayDevice.X_KVT_AGENT.Tr069Enable"

// Adds nothing to the base fixture. The tests count on starting with an empty tree and a clear
// save flag, and build the access tree themselves when they need it.
class ValueTree : public MibTreeTest {};

// The names of node's children in list order, joined by ",".
std::string children(const ObjNode *node)
{
    std::string out;
    // A null node gives the same empty text as a node without children, so a failed search shows
    // up as a mismatch in the comparison instead of a crash.
    for (const ObjNode *c = node ? node->first_child : nullptr; c; c = c->next)
        out += (out.empty() ? "" : ",") + std::string(c->name);
    return out;
}

TEST_F(ValueTree, TypedValuesRoundTripAsDecimalText)
{
    // Without the access tree the set below would still return 0 but store nothing, so a failure
    // here has to end the test.
    ASSERT_TRUE(build_access_tree());
    char text[PARAM_VALUE_SIZE];
    ASSERT_EQ(setParamValue_s(MS "URL", "  http://acs.example:7547/ x  "), 0);
    ASSERT_EQ(getParamValue_s(MS "URL", text), 0);
    EXPECT_STREQ(text, "  http://acs.example:7547/ x  ");
    EXPECT_EQ(isTr069mib_need_save(), 1);

    // UINT_MAX does not fit a signed int, so the value survives only if both directions treat it
    // as unsigned. The output starts at 0 so that a get that writes nothing is noticed.
    unsigned int u = UINT_MAX, u_out = 0;
    ASSERT_EQ(setParamValue_u(MS "PeriodicInformInterval", &u), 0);
    ASSERT_EQ(getParamValue_u(MS "PeriodicInformInterval", &u_out), 0);
    EXPECT_EQ(u_out, UINT_MAX);
    EXPECT_STREQ(paramNode_search(MS "PeriodicInformInterval")->value, "4294967295");

    int i = INT_MIN, i_out = 0;
    ASSERT_EQ(setParamValue_i(MS "Offset", &i), 0);
    ASSERT_EQ(getParamValue_i(MS "Offset", &i_out), 0);
    EXPECT_EQ(i_out, INT_MIN);
    EXPECT_STREQ(paramNode_search(MS "Offset")->value, "-2147483648");
}

// For an unknown path both set and get return 0, so the return value does not tell a caller
// whether anything happened. The evidence is in the outputs keeping their old contents, the search
// finding no node and the save flag staying clear.
TEST_F(ValueTree, UnknownPathsAreRefusedQuietly)
{
    ASSERT_TRUE(build_access_tree());
    char text[PARAM_VALUE_SIZE] = "untouched";
    unsigned int u = 7;
    int i = 7;
    const char *unknown = MS "NoSuchParam";
    EXPECT_EQ(setParamValue_s(unknown, "x"), 0);
    EXPECT_EQ(setParamValue_u(unknown, &u), 0);
    EXPECT_EQ(setParamValue_i(unknown, &i), 0);
    EXPECT_EQ(getParamValue_s(unknown, text), 0);
    EXPECT_EQ(getParamValue_u(unknown, &u), 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(paramNode_search(unknown), nullptr);
    EXPECT_EQ(isTr069mib_need_save(), 0);
    // A template path is not a path of the data model either.
    EXPECT_EQ(setParamValue_s("InternetGatewayDevice.LANDevice.0.Name", "x"), 0);
    EXPECT_EQ(paramNode_search("InternetGatewayDevice.LANDevice.0.Name"), nullptr);
}

// The filter has two states. Until the access tree is built, the X_KVT_AGENT path is stored and
// read normally, while an ordinary data model path is ignored with result 0, just like an unknown
// one.
TEST_F(ValueTree, BeforeTheAccessTreeOnlyInternalNamesPass)
{
    char text[PARAM_VALUE_SIZE] = "untouched";
    ASSERT_EQ(setParamValue_s(ENABLE_PATH, "1"), 0);
    EXPECT_EQ(getParamValue_s(ENABLE_PATH, text), 0);
    EXPECT_STREQ(text, "1");
    // The get above wrote "1" here, so the marker is put back before checking that the next get
    // leaves the buffer alone.
    strcpy(text, "untouched");
    EXPECT_EQ(setParamValue_s(MS "URL", "http://x/"), 0);
    EXPECT_EQ(getParamValue_s(MS "URL", text), 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(paramNode_search(MS "URL"), nullptr);
}

// Reading is not free of side effects: a get of a permitted parameter that has no node yet creates
// the node with an empty value, overwrites the caller's buffer with "" and marks the tree as
// needing a save.
TEST_F(ValueTree, GetOfAMissingParameterCreatesItEmpty)
{
    ASSERT_TRUE(build_access_tree());
    char text[PARAM_VALUE_SIZE] = "untouched";
    ASSERT_EQ(getParamValue_s(MS "Password", text), 0);
    EXPECT_STREQ(text, "");
    ASSERT_NE(paramNode_search(MS "Password"), nullptr);
    EXPECT_EQ(isTr069mib_need_save(), 1);
}

TEST_F(ValueTree, BadInputIsRefusedAndNothingStored)
{
    ASSERT_TRUE(build_access_tree());
    // The two lengths sit on either side of the limit: 511 characters and the closing NUL take 512
    // bytes and are accepted, one character more is refused.
    std::string longest(511, 'a'), too_long(512, 'a');
    EXPECT_EQ(setParamValue_s(MS "Password", longest.c_str()), 0);
    struct Case {
        const char *path;
        const char *value;
    } cases[] = {
        {MS "URL", "caf\xc3\xa9"},        // a byte of 0x80 or above
        {MS "URL", too_long.c_str()},     // 512 characters
        {nullptr, "x"},
        {MS "URL", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(setParamValue_s(c.path, c.value), -1);
    }
    // The accepted long value went to Password, so URL has been named only in refused calls and
    // must still have no node.
    EXPECT_EQ(paramNode_search(MS "URL"), nullptr);
    EXPECT_EQ(getParamValue_s(MS "URL", nullptr), -1);
}

// The text is stored as given and converted only when read. Values out of range are clamped, not
// wrapped: "-7" read as unsigned gives UINT_MAX rather than 4294967289, and "99999999999" gives
// UINT_MAX or INT_MAX depending on the getter.
TEST_F(ValueTree, NumbersAreReadFromTheLeadingDigits)
{
    ASSERT_TRUE(build_access_tree());
    struct Case {
        const char *text;
        unsigned int u;
        int i;
    } cases[] = {
        {"42abc", 42, 42}, {"abc", 0, 0}, {"", 0, 0}, {"-7", UINT_MAX, -7},
        {"99999999999", UINT_MAX, INT_MAX}, {"-99999999999", UINT_MAX, INT_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(setParamValue_s(MS "Offset", c.text), 0);
        // No case expects 1, so an output that was never written cannot pass for a correct one.
        unsigned int u = 1;
        int i = 1;
        ASSERT_EQ(getParamValue_u(MS "Offset", &u), 0);
        ASSERT_EQ(getParamValue_i(MS "Offset", &i), 0);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(i, c.i);
    }
}

TEST_F(ValueTree, TextAfterABlankIsIgnored)
{
    ASSERT_TRUE(build_access_tree());
    // The path is cut at the blank, so this sets the parameter Enable; the "1" after the blank is
    // not part of any name.
    ASSERT_EQ(setParamValue_s(MS "Enable 1", "1"), 0);
    ASSERT_NE(paramNode_search(MS "Enable"), nullptr);
    EXPECT_STREQ(paramNode_search(MS "Enable")->value, "1");
}

TEST_F(ValueTree, WalksCreateObjectsAndKeepInstancesSorted)
{
    ObjNode *table = getObject("InternetGatewayDevice.WANDevice.");
    ASSERT_NE(table, nullptr);
    // Added as 10, 5, 7 so that neither insertion order nor text order, which would put "10"
    // first, can give the expected 5, 7, 10. The last path also creates instance 7 on the way to
    // its child X.
    for (const char *p : {"InternetGatewayDevice.WANDevice.10.", "InternetGatewayDevice.WANDevice.5.",
                          "InternetGatewayDevice.WANDevice.7.X."})
        ASSERT_NE(getObject(p), nullptr) << p;
    EXPECT_EQ(children(table), "5,7,10");
    EXPECT_EQ(objNode_search("InternetGatewayDevice.WANDevice.7.")->instance, 7u);
    // A token that repeats its parent's name stays on the parent.
    EXPECT_EQ(getObject("InternetGatewayDevice.WANDevice.WANDevice."), table);
    // Searching never creates; paths of 200 characters or more are refused.
    EXPECT_EQ(objNode_search("InternetGatewayDevice.WANDevice.8."), nullptr);
    EXPECT_EQ(children(table), "5,7,10");
    // 22 characters of root, 200 of name and a dot make 223, past the path limit.
    std::string long_path = "InternetGatewayDevice." + std::string(200, 'A') + ".";
    EXPECT_EQ(getObject(long_path.c_str()), nullptr);
    EXPECT_EQ(paramNode_get((long_path + "x").c_str()), nullptr);
    // The refused long paths left nothing behind, not even a first object below the root.
    EXPECT_EQ(children(&cpe_mib_root), "WANDevice");
    // Names of 50 characters or more are refused.
    std::string name50 = "InternetGatewayDevice.A." + std::string(50, 'n');
    // This path is only 74 characters long, so it is the name limit that refuses it and not the
    // path limit.
    EXPECT_EQ(paramNode_get(name50.c_str()), nullptr);
    // A path that ends in a dot names an object and leaves no parameter name to create.
    EXPECT_EQ(paramNode_get("InternetGatewayDevice.A."), nullptr);
}

TEST_F(ValueTree, AddInstanceTakesTheSmallestFreeNumber)
{
    for (const char *p : {"InternetGatewayDevice.T.1.", "InternetGatewayDevice.T.2.",
                          "InternetGatewayDevice.T.4."})
        getObject(p);
    int n = 0;
    // The last argument is the largest number of instances the table may hold. With 1, 2 and 4
    // taken, the gap at 3 is filled before 5 is considered.
    ObjNode *node = addObjectInstance("InternetGatewayDevice.T.", &n, 8);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(node->type, OBJ_TYPE_INSTANCE);
    EXPECT_EQ(children(objNode_search("InternetGatewayDevice.T.")), "1,2,3,4");
    EXPECT_EQ(isTr069mib_need_save(), 1);

    n = -1;
    // Four instances already exist, so a limit of 4 refuses the call, and the caller's number
    // keeps its -1.
    EXPECT_EQ(addObjectInstance("InternetGatewayDevice.T.", &n, 4), nullptr); // full
    EXPECT_EQ(n, -1);
    // The table itself does not exist yet; adding the first instance creates it too.
    ASSERT_NE(addObjectInstance("InternetGatewayDevice.Empty.", &n, 1), nullptr);
    EXPECT_EQ(n, 1);
    // A child with a name instead of a number means the object is not a table, so no instance can
    // be added to it.
    getObject("InternetGatewayDevice.Mixed.Named.");
    EXPECT_EQ(addObjectInstance("InternetGatewayDevice.Mixed.", &n, 8), nullptr);
}

TEST_F(ValueTree, AddInstanceStopsAtTwoHundred)
{
    int n = 0;
    // The limit of 1000 passed in is far above the built-in one, so only MIB_MAX_INSTANCES can
    // stop the additions.
    for (int i = 1; i <= MIB_MAX_INSTANCES; i++)
        ASSERT_NE(addObjectInstance("InternetGatewayDevice.Big.", &n, 1000), nullptr) << i;
    EXPECT_EQ(n, MIB_MAX_INSTANCES);
    EXPECT_EQ(addObjectInstance("InternetGatewayDevice.Big.", &n, 1000), nullptr);
    std::vector<int> all(MIB_MAX_INSTANCES);
    EXPECT_EQ(mib_getinstances("InternetGatewayDevice.Big.", all.data()), MIB_MAX_INSTANCES);
    // The list comes back in ascending order, so its last entry is the highest instance number.
    EXPECT_EQ(all.back(), MIB_MAX_INSTANCES);
}

TEST_F(ValueTree, DeleteInstanceRemovesTheSubtreeOnly)
{
    ASSERT_NE(paramNode_get("InternetGatewayDevice.T.2.Sub.Name"), nullptr);
    getObject("InternetGatewayDevice.T.3.");
    // Creating the nodes may have marked the tree as changed. Clearing the flag here makes the
    // later checks speak for the deletes alone.
    tr069mib_saved();
    delObjectInstance("InternetGatewayDevice.T.9.");
    // Neither a missing instance nor the root can be deleted; both calls leave the tree and the
    // save flag as they were.
    delObjectInstance("InternetGatewayDevice.");
    EXPECT_EQ(isTr069mib_need_save(), 0);
    EXPECT_EQ(children(&cpe_mib_root), "T");
    delObjectInstance("InternetGatewayDevice.T.2.");
    EXPECT_EQ(children(objNode_search("InternetGatewayDevice.T.")), "3");
    EXPECT_EQ(isTr069mib_need_save(), 1);
}

TEST_F(ValueTree, InstanceListsStayWithinTheCallersArray)
{
    int arr[4] = {-1, -1, -1, -1};
    // Asking for the instances of an object that does not exist creates it, as the search below
    // shows.
    EXPECT_EQ(get_obj_instances_under_parentObj_path("InternetGatewayDevice.T.", arr, 3), 0);
    EXPECT_EQ(arr[0], -1); // no instances: the array is left alone
    EXPECT_NE(objNode_search("InternetGatewayDevice.T."), nullptr);
    for (const char *p : {"InternetGatewayDevice.T.9.", "InternetGatewayDevice.T.2."})
        getObject(p);
    EXPECT_EQ(get_obj_instances_under_parentObj_path("InternetGatewayDevice.T.", arr, 3), 2);
    EXPECT_EQ(arr[0], 2);
    EXPECT_EQ(arr[1], 9);
    EXPECT_EQ(arr[2], 0); // zeroed up to count
    EXPECT_EQ(arr[3], -1);
    arr[0] = -1;
    // Two instances do not fit in one slot, so the call fails as a whole instead of returning a
    // shortened list.
    EXPECT_EQ(get_obj_instances_under_parentObj_path("InternetGatewayDevice.T.", arr, 1), -1);
    EXPECT_EQ(arr[1], 9); // nothing written past count
    EXPECT_EQ(get_obj_instances_number_under_parentObj_path("InternetGatewayDevice.T."), 2);
    // One named child among the numbered ones is enough to make both the count and the list fail
    // with -1.
    getObject("InternetGatewayDevice.T.Named.");
    EXPECT_EQ(get_obj_instances_number_under_parentObj_path("InternetGatewayDevice.T."), -1);
    EXPECT_EQ(mib_getinstances("InternetGatewayDevice.T.", arr), -1);
}

TEST_F(ValueTree, NodePathsAreBoundedInLengthAndDepth)
{
    ParamNode *p = paramNode_get("InternetGatewayDevice.WANDevice.1.Name");
    char buf[MIB_PATH_SIZE];
    int len = 0;
    ASSERT_EQ(getParamPath(p, buf), 0);
    EXPECT_STREQ(buf, "InternetGatewayDevice.WANDevice.1.Name");
    ASSERT_EQ(getObjPath(p->owner, buf, &len), 0);
    EXPECT_STREQ(buf, "InternetGatewayDevice.WANDevice.1.");
    EXPECT_EQ(len, (int)strlen(buf));

    std::string deep = "InternetGatewayDevice.";
    // The root and the MIB_MAX_LEVELS - 1 objects added here form the deepest path that can still
    // be written out; the "c." below goes one level too far. One-letter names keep the text short,
    // so depth is what is being tested.
    for (int i = 1; i < MIB_MAX_LEVELS; i++)
        deep += i % 2 ? "a." : "b."; // a token equal to its parent's name would stay
    ObjNode *at29 = getObject(deep.c_str());
    ASSERT_EQ(getObjPath(at29, buf, &len), 0);
    ObjNode *at30 = getObject((deep + "c.").c_str());
    EXPECT_EQ(getObjPath(at30, buf, &len), -1);

    std::string wide = "InternetGatewayDevice.";
    // 49 characters is the longest name a walk accepts, and three different letters keep each
    // token from matching its parent. The object path is then 22 + 3 * 50 = 172 characters.
    for (char c : {'u', 'v', 'w'})
        wide += std::string(49, c) + ".";
    ParamNode *q = paramNode_get((wide + "x").c_str());
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(getObjPath(q->owner, buf, &len), 0);
    EXPECT_EQ(len, 22 + 3 * 50);
    // The name is overwritten in the node itself, which changes the path length without another
    // walk through the tree.
    strcpy(q->name, std::string(27, 'p').c_str()); // 172 + 27 = 199: fits
    EXPECT_EQ(getParamPath(q, buf), 0);
    strcpy(q->name, std::string(28, 'p').c_str()); // 200: does not
    EXPECT_EQ(getParamPath(q, buf), -1);
}

TEST_F(ValueTree, NotificationAttributesAreStoredOnExistingParameters)
{
    ASSERT_NE(paramNode_get(MS "URL"), nullptr);
    tr069mib_saved();
    // This call and the one that succeeds below differ only in the first argument: with 0 the
    // attribute and the save flag stay untouched, with 2 the attribute is stored.
    EXPECT_EQ(saveParamAttriUpdate(0, 0, MS "URL", 2), 0);
    EXPECT_EQ(paramNode_search(MS "URL")->noti, 0);
    EXPECT_EQ(isTr069mib_need_save(), 0);
    EXPECT_EQ(saveParamAttriUpdate(2, 0, MS "URL", 2), 0);
    EXPECT_EQ(paramNode_search(MS "URL")->noti, 2);
    EXPECT_EQ(isTr069mib_need_save(), 1);
    // Unlike the value setters, which ignore unknown paths with 0, this function reports a missing
    // parameter with -1 and does not create it.
    EXPECT_EQ(saveParamAttriUpdate(1, 0, MS "Missing", 1), -1);
    EXPECT_EQ(saveParamAttriUpdate(0, 1, MS "Missing", 1), -1);
    EXPECT_EQ(paramNode_search(MS "Missing"), nullptr);
    EXPECT_EQ(saveParamAttriUpdate(1, 0, "", 1), -1);
}

TEST_F(ValueTree, WanConnectionCountFollowsTheInstances)
{
    // Instances 1 and 3 leave a gap, so the expected 2 is the number of instances and not the
    // highest instance number.
    for (const char *p : {"InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.",
                          "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.3."})
        getObject(p);
    EXPECT_EQ(update_number_in_cpe_mib(), 2);
    unsigned int n = 0;
    // The update also writes its count into the tree. No access tree is built here, so this path
    // has to be one that can be read without it; n starts at 0 to expose a get that was ignored.
    ASSERT_EQ(getParamValue_u("InternetGatewayDevice.WANDevice.1.WANConnectionNumberOfEntries", &n), 0);
    EXPECT_EQ(n, 2u);
}

} // namespace
