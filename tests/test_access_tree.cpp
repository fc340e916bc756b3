// The access tree: "param.xml" loaded with its list-order rules and its
// error table, the library section, path lookup and instance numbers,
// tables filled from a fixture device library, adding and deleting
// instances, the hide flag, the notification copy from the value tree and
// the save-time check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "at_devlib_sandbox.h"
#include "boot_version_control.h"
#include "global_res.h"
#include "logger.h"
#include "mib_create.h"
#include "utils.h"

namespace {

// Ends with the dot, so a path can be appended directly. Its 22 characters enter the length sums
// of the longest paths in ParamSearchCases.
const char kIGD[] = "InternetGatewayDevice.";

// Gives the whole file under tests/data as one string. A file that cannot be opened gives an empty
// string without a failure here, so a wrong name shows only in the checks that follow.
std::string data_file(const std::string &name)
{
    std::ifstream in(std::string(CPE_SOURCE_DIR) + "/tests/data/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A "param.xml" with a library section of its own and body inside the root.
std::string doc_with(const std::string &body,
                     const std::string &lib = "<lib name=\"/kvrom/lib/libdev.so\"/>")
{
    // Both arguments go in as raw XML, so a test can pass damaged elements through either. A lib
    // argument replaces the default whole: one that still needs a library path has to bring its
    // own lib element.
    return "<?xml version=\"1.0\"?><TR069><devlib>" + lib +
           "</devlib><obj name=\"InternetGatewayDevice\" rw=\"0\">" + body + "</obj></TR069>";
}

// Names of obj's parameters in list order, comma-separated.
std::string param_names(const TrfObject *obj)
{
    std::string s;
    for (const TrfParam *p = obj->first_param; p; p = p->next)
        s += (s.empty() ? "" : ",") + std::string(p->name);
    return s;
}

// Names of obj's children in list order, comma-separated, with the template "0" listed like any
// other child. obj must not be null, so the path behind it has to resolve.
std::string child_names(const TrfObject *obj)
{
    std::string s;
    for (const TrfObject *c = obj->first_child; c; c = c->next)
        s += (s.empty() ? "" : ",") + std::string(c->name);
    return s;
}

// All four instance numbers as one text, so that a mismatch prints the whole set; unused places
// read 0, as in "2,3,0,0" for instance 3 inside instance 2.
std::string locate_text(const LocateInfo &l)
{
    return std::to_string(l.locate[0]) + "," + std::to_string(l.locate[1]) + "," +
           std::to_string(l.locate[2]) + "," + std::to_string(l.locate[3]);
}

// The object at path, or null. param_search returns an untyped pointer for objects and parameters
// alike and the cast does not check which, so path must end with a dot, the form that asks for an
// object.
const TrfObject *obj_at(const std::string &path)
{
    return static_cast<const TrfObject *>(param_search(path.c_str()));
}

// Fixture that gives each test an empty access tree, edition 0 and a configuration path inside the
// sandbox. The tree, the edition and the path are globals shared by the whole test program, so
// they are set before each test and the tree and edition are put back after it.
class AccessTree : public AtDevlibSandbox {
protected:
    void SetUp() override
    {
        // The base class comes first because write below puts its file into the sandbox that it
        // sets up.
        AtDevlibSandbox::SetUp();
        U_ISP_NAME = 0;
        strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);
        // Instances that the fixture library reports for WANDevice, deliberately not in ascending
        // order: a list that keeps the device's order reads 2,1 and a sorted one would read 1,2.
        write("/sim/at_wan", "2 1");
    }
    void TearDown() override
    {
        // Frees the tree that the test loaded, so the next test starts without nodes. The edition
        // is reset as well, because HideIsReadOnlyInEdition904 ends with 905 in it.
        free_trf_tree(&param_root_obj);
        U_ISP_NAME = 0;
        AtDevlibSandbox::TearDown();
    }
    // Puts text where param_conf_path points and builds the live tree from it; the result is that
    // of init_object_tree, 0 or -1 in these tests. Tests call it several times in a row without
    // freeing anything in between, so each load has to replace the tree of the one before.
    int load(const std::string &text)
    {
        write("/kvconf/param.xml", text);
        return init_object_tree();
    }
    int load_fixture() { return load(data_file("at_param.xml")); }
};

// Objects, parameters, templates, partial paths and malformed paths.
TEST_F(AccessTree, ParamSearchCases)
{
    ASSERT_EQ(load_fixture(), 0);
    const std::string wan = std::string(kIGD) + "WANDevice.";
    const std::string deep = wan + "1.WANConnectionDevice.2.";
    // The device library is not asked for WANIPConnection at load, so instance 3 is added by hand;
    // without it the path "WANIPConnection.3.Enable" below would have nothing to find.
    ASSERT_EQ(add_object_tree(3, (TrfObject *)obj_at(deep + "WANIPConnection.")), 0);
    // A final dot asks for an object and its absence for a parameter, so "DeviceInfo" misses where
    // "DeviceInfo." hits. A null msg leaves the log unchecked. The last two rows sit on the length
    // limit: 22 characters of kIGD, 232 letters and a dot make 255, which still reaches the layer
    // search, while one letter more makes 256 and is refused as a wrong path.
    const struct {
        std::string path;
        const char *found; // name of the node found, NULL for none
        bool is_param;
        const char *msg; // log text of the miss
    } cases[] = {
        {kIGD, "InternetGatewayDevice", false, nullptr},
        {"InternetGatewayDevice", nullptr, false, nullptr},
        {std::string(kIGD) + "DeviceSummary", "DeviceSummary", true, nullptr},
        {std::string(kIGD) + "DeviceInfo", nullptr, false, "parameter in full is not found\n"},
        {std::string(kIGD) + "DeviceInfo.", "DeviceInfo", false, nullptr},
        {std::string(kIGD) + "DeviceInfo.UpTime", "UpTime", true, nullptr},
        {std::string(kIGD) + "DeviceInfo.UpTime.", nullptr, false, nullptr},
        {std::string(kIGD) + "DeviceInfo.Nope", nullptr, false, "parameter in full path is not found\n"},
        {std::string(kIGD) + "Layer3Forwarding.", "Layer3Forwarding", false, nullptr},
        {wan, "WANDevice", false, nullptr},
        {wan + "0.", nullptr, false, "layer search parameter path error\n"},
        {wan + "0.p1", nullptr, false, "layer search parameter path error\n"},
        {wan + "1.p1", "p1", true, nullptr},
        {wan + "3.", nullptr, false, "layer search parameter path error\n"},
        {deep, "2", false, nullptr},
        {deep + "WANConnectionDevice.", nullptr, false, "layer search parameter path error\n"},
        {deep + "WANIPConnection.3.Enable", "Enable", true, nullptr},
        {deep + "WANIPConnection.0.Enable", nullptr, false, "layer search parameter path error\n"},
        {std::string(kIGD) + "Services.X.Y", nullptr, false, "layer search parameter path error\n"},
        {std::string(kIGD) + ".DeviceInfo.", nullptr, false, "wrong parameter path\n"},
        {"." + std::string(kIGD) + "DeviceInfo.", nullptr, false, "wrong parameter path\n"},
        {"Device.DeviceInfo.", nullptr, false, "Device is not match\n"},
        {"InternetGatewayDeviceX.DeviceInfo.", nullptr, false, "Device is not match\n"},
        {"", nullptr, false, "Find params failed!\n"},
        {std::string(kIGD) + std::string(255 - strlen(kIGD) - 1, 'A') + ".", nullptr, false,
         "layer search parameter path error\n"},
        {std::string(kIGD) + std::string(256 - strlen(kIGD) - 1, 'A') + ".", nullptr, false,
         "wrong parameter path\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Many rows expect the same message, so the log is emptied before each one; otherwise a
        // line left by an earlier row would satisfy a later check.
        truncate(path("/var/cpe.log").c_str(), 0);
        void *r = param_search(c.path.c_str());
        if (!c.found) {
            EXPECT_EQ(r, nullptr);
        } else if (c.is_param) {
            // The returned pointer does not tell its type, so is_param picks the cast. The fatal
            // check comes before the name is read, which ends the test instead of following a null
            // pointer.
            ASSERT_NE(r, nullptr);
            EXPECT_STREQ(static_cast<TrfParam *>(r)->name, c.found);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_STREQ(static_cast<TrfObject *>(r)->name, c.found);
        }
        if (c.msg) {
            EXPECT_TRUE(logged(c.msg)) << log();
        }
    }
    // Null gets its own call because the table holds its paths as std::string, which cannot be
    // built from a null pointer.
    EXPECT_EQ(param_search(nullptr), nullptr);
    EXPECT_TRUE(logged("name == NULL!\n"));
}

// path_locate works on the text of a path alone: no file is loaded in this test, and yet the
// numbers come out. It collects the purely numeric components from left to right into four places.
TEST_F(AccessTree, PathLocateCases)
{
    const std::string pm = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2."
                           "WANIPConnection.3.PortMapping.4.";
    // The root name and fifteen ".A" make 16 components, one too many. Cutting the last two
    // characters in the table removes one ".A" and leaves 15, the most that is accepted.
    std::string many = "InternetGatewayDevice";
    for (int i = 0; i < 15; i++)
        many += ".A";
    // Components such as "1a", "-1" and "+2" are not numbers and take no place, so
    // "WANDevice.1a.WANConnectionDevice.2." gives 2 in the first one. A fifth number fails the
    // call but leaves the first four filled. A component of 127 characters passes; one of 128
    // fails and leaves all zeros, even though a 1 stood before it.
    const struct {
        std::string path;
        int rc;
        const char *locate;
    } cases[] = {
        {pm + "Enable", 0, "1,2,3,4"},
        {pm + "X_AT_Sub.5.Value", -1, "1,2,3,4"},
        {"InternetGatewayDevice.WANDevice.1a.WANConnectionDevice.2.", 0, "2,0,0,0"},
        {"InternetGatewayDevice.X.-1.Y.+2.", 0, "0,0,0,0"},
        {"InternetGatewayDevice.", 0, "0,0,0,0"},
        {"InternetGatewayDevice.WANDevice..7.", 0, "7,0,0,0"},
        {many.substr(0, many.size() - 2), 0, "0,0,0,0"}, // 15 components
        {many, -1, "0,0,0,0"},                           // 16 components
        {"InternetGatewayDevice.1." + std::string(127, 'A') + ".2", 0, "1,2,0,0"},
        {"InternetGatewayDevice.1." + std::string(128, 'A') + ".2", -1, "0,0,0,0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Starting from nines shows that path_locate itself clears the places it does not fill, in
        // failed calls too; with zeros at the start a missing reset would go unseen.
        LocateInfo loc = {{9, 9, 9, 9}};
        EXPECT_EQ(path_locate(c.path.c_str(), &loc), c.rc);
        EXPECT_EQ(locate_text(loc), c.locate);
    }
    LocateInfo loc = {{9, 9, 9, 9}};
    EXPECT_EQ(path_locate(nullptr, &loc), -1);
    EXPECT_EQ(locate_text(loc), "0,0,0,0");
}

// Each table with rw 2 is asked once per instance of the table around it,
// with that instance's numbers, never anywhere inside a template (Queue
// lies two levels below one); new instances are appended in the order the
// device gives them.
TEST_F(AccessTree, TablesTheDeviceListsAreFilledAtLoad)
{
    ASSERT_EQ(load_fixture(), 0);
    // The exact text fixes both the order and the number of calls: WANDevice first, then its
    // instances in device order, 2 before 1, each with two tables that differ in max, 8 and 3. A
    // query made inside a template would appear as an additional line and fail the comparison.
    EXPECT_EQ(journal(), "at_list_wan loc=0,0,0,0 max=4\n"
                         "at_list_conn loc=2,0,0,0 max=8\n"
                         "at_list_conn loc=2,0,0,0 max=3\n"
                         "at_list_conn loc=1,0,0,0 max=8\n"
                         "at_list_conn loc=1,0,0,0 max=3\n");
    EXPECT_EQ(child_names(obj_at("InternetGatewayDevice.WANDevice.1.X_AT_Stats.Queue.")), "0,1,2");
    // Template first, then 2 and 1 just as SetUp wrote them to "/sim/at_wan".
    EXPECT_EQ(child_names(obj_at("InternetGatewayDevice.WANDevice.")), "0,2,1");
    const TrfObject *conn = obj_at("InternetGatewayDevice.WANDevice.2.WANConnectionDevice.");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(child_names(conn), "0,2,3");
    // A table carries only the numbers of the instances around it, here 2. An instance adds its
    // own in the next free place, so instance 3 of the same table has 2,3,0,0.
    EXPECT_EQ(locate_text(conn->locate), "2,0,0,0");
    EXPECT_EQ(locate_text(obj_at("InternetGatewayDevice.WANDevice.2.WANConnectionDevice.3.")->locate),
              "2,3,0,0");
    EXPECT_EQ(locate_text(conn->first_child->locate), "2,0,0,0"); // the template adds nothing
}

TEST_F(AccessTree, InstanceListFailuresAndEmptyLists)
{
    // listed is what the device reports and list_rc the result of its list function, nonzero for a
    // failure. Neither kind of failure is rolled back: with "1 -3" the list call succeeds and 1 is
    // added, then -3 is refused, so the load returns -1 with instance 1 still in the tree.
    const struct {
        const char *listed;
        const char *list_rc;
        int rc;
        const char *children;
    } cases[] = {
        {"0 0 0 0", "0", 0, "0"},   // nothing listed: success, no instances
        {"1", "1", -1, "0,1"},      // failed list: what it left is still added
        {"1 -3", "0", -1, "0,1"},   // a number that cannot be added
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listed);
        write("/sim/at_wan", c.listed);
        write("/sim/at_list_rc", c.list_rc);
        EXPECT_EQ(load_fixture(), c.rc);
        EXPECT_EQ(child_names(obj_at("InternetGatewayDevice.WANDevice.")), c.children);
        if (c.rc != 0) {
            EXPECT_TRUE(logged("init multi object fail!\n"));
        }
    }
}

// The first param comes first, the others follow in reverse file order; a
// copy of a list keeps its source's order, so copies alternate.
TEST_F(AccessTree, ParameterListOrders)
{
    ASSERT_EQ(load_fixture(), 0);
    EXPECT_EQ(param_names(obj_at("InternetGatewayDevice.DeviceInfo.")),
              "Manufacturer,ProvisioningCode,UpTime");
    // The first child is the template "0", read straight from the file: p1,p3,p2. Instance 1 is a
    // copy of it, and copying turns the part after the first parameter round again, giving
    // p1,p2,p3. The instance one level deeper shows p1,p3,p2, as two such copies in a row would
    // give.
    const TrfObject *wan = obj_at("InternetGatewayDevice.WANDevice.");
    EXPECT_EQ(param_names(wan->first_child), "p1,p3,p2");
    EXPECT_EQ(param_names(obj_at("InternetGatewayDevice.WANDevice.1.")), "p1,p2,p3");
    EXPECT_EQ(param_names(obj_at("InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.")),
              "p1,p3,p2");
}

// Attributes reach the nodes; a param placed after an obj is read as an
// object; a first child that is neither ends the element's reading.
TEST_F(AccessTree, NodesCarryTheirAttributes)
{
    // The order of the elements matters: A and B stand before the first obj and are read as
    // parameters, while Late comes after T. In C the unknown element note stands first, ahead of X
    // and D.
    ASSERT_EQ(load(doc_with(
                  "<param name=\"A\" type=\"uint\" rw=\"1\" dev_func=\"fa\" noti=\"2\" noti_rw=\"0\" "
                  "key=\"7\"/><param name=\"B\" type=\"s\" rw=\"5\" dev_func=\"fb\"/>"
                  "<obj name=\"T\" rw=\"1\" max=\"3\" obj_dev_func=\"od\" obj_instance_func=\"oi\">"
                  "<obj name=\"0\" rw=\"0\"/></obj>"
                  "<param name=\"Late\" rw=\"0\"/>"
                  "<obj name=\"C\" rw=\"0\"><note/><param name=\"X\" type=\"s\" rw=\"0\" "
                  "dev_func=\"f\"/><obj name=\"D\" rw=\"0\"/></obj>")),
              0);
    const TrfParam *a = (const TrfParam *)param_search("InternetGatewayDevice.A");
    ASSERT_NE(a, nullptr);
    // The type is kept as a single letter, so "uint" is stored as 'u'.
    EXPECT_EQ(a->type, 'u');
    EXPECT_EQ(a->rw, 1);
    EXPECT_EQ(a->noti, 2);
    EXPECT_EQ(a->noti_rw, 0);
    // The file's noti goes into noti alone; noti_base stays 0 although the file says 2.
    EXPECT_EQ(a->noti_base, 0);
    EXPECT_EQ(a->key, 7);
    EXPECT_STREQ(a->dev_func, "fa");
    // The element names no access list, so this value is the loader's default.
    EXPECT_STREQ(a->access_list, "Subscriber");
    EXPECT_EQ(a->owner, &param_root_obj);
    const TrfParam *b = (const TrfParam *)param_search("InternetGatewayDevice.B");
    ASSERT_NE(b, nullptr);
    // B leaves out noti and noti_rw, which shows their defaults, 0 and 1. A sets noti_rw to 0 for
    // this reason: a value equal to the default would prove nothing.
    EXPECT_EQ(b->noti, 0);
    EXPECT_EQ(b->noti_rw, 1);
    const TrfObject *t = obj_at("InternetGatewayDevice.T.");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rw, 1);
    EXPECT_EQ(t->max, 3);
    EXPECT_STREQ(t->obj_dev_func, "od");
    EXPECT_STREQ(t->obj_instance_func, "oi");
    EXPECT_EQ(t->parent, &param_root_obj);
    // Late resolves only with the final dot, so it became an object. X and D do not resolve in
    // either form, because reading of C ended at its first child.
    EXPECT_NE(obj_at("InternetGatewayDevice.Late."), nullptr);
    EXPECT_EQ(param_search("InternetGatewayDevice.Late"), nullptr);
    EXPECT_EQ(param_search("InternetGatewayDevice.C.X"), nullptr);
    EXPECT_EQ(param_search("InternetGatewayDevice.C.D."), nullptr);
}

// What the loader refuses (-1) and the faults that it logs and builds past
// (0): a faulty node keeps what was filled before the fault, and an
// over-long name is refused, never cut to a shorter one.
TEST_F(AccessTree, LoaderErrorTable)
{
    // Each string has the greatest length its field accepts: 64 for an object name, 59 for a
    // parameter name, 39 for an object's function names and 149 for a parameter's dev_func. One
    // more character in the table makes the shortest text that is refused.
    const std::string n64(64, 'N'), n59(59, 'P'), f39(39, 'f'), f149(149, 'g');
    // An empty probe skips the lookup and a null msg the log check. For an over-long name the
    // probe is the name cut to the limit, such as n64 for a name of 65 characters: it must not
    // resolve, which shows that no shortened node was made. Over-long function names differ, as
    // there the node itself stays and found is true.
    const struct {
        std::string text;
        int rc;
        const char *msg;
        std::string probe; // a path that must (found) or must not resolve
        bool found;
    } cases[] = {
        {"<TR069><obj name=\"InternetGatewayDevice\" rw=\"0\"/></TR069>", -1,
         "string did not contain <?xml or n", "", false},
        {"<?xml version=\"1.0\"?><TR069><obj name=\"InternetGatewayDevice\" rw=\"0\"/>", -1,
         "string did not contain </TR069> \n", "", false},
        {"<?xml version=\"1.0\"?><TR069><obj name=\"InternetGatewayDevice\" rw=\"0\"</TR069>", -1,
         "load string to xml tree fail!\n", "", false},
        {"<?xml version=\"1.0\"?><TR069><devlib><lib name=\"/l\"/></devlib></TR069>", -1,
         "Find OBJ node in the xml tree fail\n", "", false},
        {doc_with("<obj name=\"A\"/>"), 0,
         "parameter config file doesn't have writable content!\n", "InternetGatewayDevice.A.", false},
        {doc_with("<obj rw=\"0\"/>"), 0, "parameter configfile lose object name!\n", "", false},
        {doc_with("<obj name=\"" + n64 + "N\" rw=\"0\"/>"), 0,
         "Object name length must <= 64 object name", "InternetGatewayDevice." + n64 + ".", false},
        {doc_with("<obj name=\"" + n64 + "\" rw=\"0\"/>"), 0, nullptr,
         "InternetGatewayDevice." + n64 + ".", true},
        {doc_with("<obj name=\"A\" rw=\"0\" obj_dev_func=\"" + f39 + "f\"/>"), 0,
         "Add Object dev func name length must <= 39 object name A!\n", "InternetGatewayDevice.A.",
         true},
        {doc_with("<obj name=\"A\" rw=\"0\" obj_instance_func=\"" + f39 + "f\"/>"), 0,
         "Get Object dev func name length must <= 39 object name A!\n", "InternetGatewayDevice.A.",
         true},
        {doc_with("<param type=\"s\" rw=\"0\" dev_func=\"f\"/>"), 0,
         "paramter configfile lose parameter name!\n", "", false},
        {doc_with("<param name=\"A\" rw=\"0\" dev_func=\"f\"/>"), 0,
         "paramter configfile lose parameter type!\n", "InternetGatewayDevice.A", true},
        {doc_with("<param name=\"A\" type=\"s\" dev_func=\"f\"/>"), 0,
         "paramter configfile lose parameter writable!\n", "InternetGatewayDevice.A", true},
        {doc_with("<param name=\"A\" type=\"s\" rw=\"0\"/>"), 0,
         "paramter configfile lose parameter dev_func!\n", "InternetGatewayDevice.A", true},
        {doc_with("<param name=\"" + n59 + "P\" type=\"s\" rw=\"0\" dev_func=\"f\"/>"), 0,
         "Parameter name length must <= 59 parameter name", "InternetGatewayDevice." + n59, false},
        {doc_with("<param name=\"" + n59 + "\" type=\"s\" rw=\"0\" dev_func=\"f\"/>"), 0, nullptr,
         "InternetGatewayDevice." + n59, true},
        {doc_with("<param name=\"A\" type=\"s\" rw=\"0\" dev_func=\"" + f149 + "g\"/>"), 0,
         "Param dev_funv name length must <= 149 parameter name A!\n", "InternetGatewayDevice.A",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        truncate(path("/var/cpe.log").c_str(), 0);
        EXPECT_EQ(load(c.text), c.rc);
        if (c.msg) {
            EXPECT_TRUE(logged(c.msg)) << log();
        }
        // A refused file also has to leave a general line in the log. The row without a root
        // object has only its "OBJ node" message, hence the second choice.
        if (c.rc < 0) {
            EXPECT_TRUE(logged("param.xml file failed\n") || logged("OBJ node")) << log();
        }
        if (!c.probe.empty()) {
            EXPECT_EQ(param_search(c.probe.c_str()) != nullptr, c.found);
        }
    }
    // Over-long function names are refused whole: the node keeps them empty.
    ASSERT_EQ(load(doc_with("<param name=\"A\" type=\"s\" rw=\"0\" dev_func=\"" + f149 +
                            "g\"/><param name=\"B\" type=\"s\" rw=\"0\" dev_func=\"" + f149 +
                            "\"/>")),
              0);
    // A has 150 characters in dev_func and keeps none of them, not the first 149; B has exactly
    // 149 and keeps them all.
    EXPECT_STREQ(((TrfParam *)param_search("InternetGatewayDevice.A"))->dev_func, "");
    EXPECT_EQ(strlen(((TrfParam *)param_search("InternetGatewayDevice.B"))->dev_func), 149u);
    // init_object_tree is called directly here, because load would write the file again before
    // reading it.
    std::filesystem::remove(path("/kvconf/param.xml"));
    EXPECT_EQ(init_object_tree(), -1);
    EXPECT_TRUE(logged("open param.xml file failed\n"));
}

// Damaged files (cut, badly nested, wrong values, huge names, stray
// bytes) are refused whole or loaded past their faults, and leave nothing
// allocated and nothing read out of bounds (the sanitizer builds run this).
TEST_F(AccessTree, DamagedFilesAreRefusedOrLoadedPastTheirFaults)
{
    const std::string good = data_file("at_param.xml");
    const std::string half = good.substr(0, good.size() / 2);
    const std::string huge(100000, 'H');
    std::string deep;
    for (int i = 0; i < 1000; i++)
        deep += "<obj name=\"D\" rw=\"0\">";
    for (int i = 0; i < 1000; i++)
        deep += "</obj>";
    // The length argument is needed: built from the literal alone, the string would end at its NUL
    // byte and be empty, and nothing would be inserted.
    std::string nul = good;
    nul.insert(nul.find("<obj name=\"DeviceInfo\""), std::string("\0", 1));
    // Text that is not well-formed XML gives -1, while well-formed text with useless values, huge
    // names or deep nesting loads with 0. Several damaged rows keep both "<?xml" and "</TR069>",
    // for example "<?xml ver</TR069>", so that they are not turned away for a missing start or end
    // and the parser has to reject them.
    const struct {
        const char *what;
        std::string text;
        int rc;
    } cases[] = {
        {"cut halfway", half, -1},
        {"cut halfway, its end tag kept", half + "</TR069>", -1},
        {"cut inside the declaration", "<?xml ver</TR069>", -1},
        {"an element left open", doc_with("<obj name=\"A\" rw=\"0\">"), -1},
        {"a close tag of another element", doc_with("<obj name=\"A\" rw=\"0\"></param>"), -1},
        {"a bare <", doc_with("< "), -1},
        {"an open comment", doc_with("<!-- "), -1},
        {"an unknown entity", doc_with("<obj name=\"&bogus;\" rw=\"0\"/>"), -1},
        {"an attribute twice", doc_with("<obj name=\"A\" name=\"B\" rw=\"0\"/>"), -1},
        {"a NUL byte inside", nul, -1},
        {"a damaged library section", doc_with("", "<lib/><lib name=\"/l\"><x/>"), -1},
        {"values that are no numbers",
         doc_with("<obj name=\"A\" rw=\"x\" max=\"-3\" hide=\"y\"><param name=\"P\" type=\"\" "
                  "rw=\"99\" dev_func=\"f\" noti=\"z\" noti_rw=\"-1\" key=\"k\"/></obj>"),
         0},
        {"instance numbers out of range",
         doc_with("<obj name=\"T\" rw=\"1\"><obj name=\"99999999999\" rw=\"0\"/><obj name=\"-1\" "
                  "rw=\"0\"/></obj>"),
         0},
        {"names of 100000 characters",
         doc_with("<obj name=\"" + huge + "\" rw=\"0\" obj_dev_func=\"" + huge + "\"><param name=\"" +
                  huge + "\" type=\"s\" rw=\"0\" dev_func=\"" + huge + "\"/></obj>"),
         0},
        {"an element name of 100000 characters", doc_with("<" + huge + "/>"), 0},
        {"objects 1000 deep", doc_with(deep), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.text), c.rc);
    }
    // A file cut anywhere, its last bytes overwritten by the end tag.
    for (size_t at = 0; at < good.size(); at += 7) {
        // The end tag is appended so that a cut text is not refused merely for lacking it. Both
        // results are allowed, since a cut can fall where the tag completes the document again;
        // the loop is there to run the loader over many cut points, every seventh byte.
        SCOPED_TRACE(at);
        int rc = load(good.substr(0, at) + "</TR069>");
        EXPECT_TRUE(rc == 0 || rc == -1) << rc;
    }
}

TEST_F(AccessTree, LibrarySection)
{
    ASSERT_EQ(load_fixture(), 0);
    // Each element of the library section fills a global variable of its own with its name
    // attribute. oui_dev_func has no element in the fixture and has to be empty.
    EXPECT_STREQ(dev_lib_path, "/kvrom/lib/libdev.so");
    EXPECT_STREQ(first_install_func, "at_plain");
    EXPECT_STREQ(manu_dev_func, "at_text");
    EXPECT_STREQ(pk_dev_func, "at_text");
    EXPECT_STREQ(wan_dev_func, "at_buf");
    EXPECT_STREQ(dev_reboot_func, "at_plain");
    EXPECT_STREQ(oui_dev_func, ""); // not in the file

    // 49 characters is the longest function name accepted; the row that appends one more reaches
    // 50 and fails.
    const std::string n49(49, 'x');
    // The section needs a lib element, and lib_path does not stand in for it. An element name that
    // the loader does not know fails the whole load, as does a missing or over-long name
    // attribute. Only these last two faults also log the attribute line, which attr_fail marks.
    const struct {
        std::string lib;
        int rc;
        const char *msg;
        bool attr_fail; // refused as a bad name attribute
    } cases[] = {
        {"<lib name=\"/l\"/><trcmd name=\"" + n49 + "\"/><factory_reset name=\"fr\"/>", 0, nullptr,
         false},
        {"<lib name=\"/l\"/><bogus name=\"x\"/>", -1, "name bogus is wrong!\n", false},
        {"<lib name=\"/l\"/><obj name=\"x\" rw=\"0\"/>", -1, "name obj is wrong!\n", false},
        {"<lib name=\"/l\"/><serial/>", -1, "Find Name node in the xml tree fail\n", true},
        {"<lib name=\"/l\"/><serial name=\"" + n49 + "x\"/>", -1,
         "Input func name characters number must < 50\n", true},
        {"<lib_path name=\"/l\"/>", -1, "Find Lib node in the xml tree fail\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lib);
        truncate(path("/var/cpe.log").c_str(), 0);
        EXPECT_EQ(load(doc_with("", c.lib)), c.rc);
        if (c.msg) {
            EXPECT_TRUE(logged(c.msg)) << log();
        }
        // Compared in both directions: the line must be there for a bad attribute and absent for
        // every other row, which works only because the log was emptied for this row.
        EXPECT_EQ(logged("get attr value fail\n"), c.attr_fail);
        // Only the first row gets here. load_fixture had set manu_dev_func to "at_text" and this
        // section does not mention it, so an empty value shows that nothing is carried over from
        // the earlier load.
        if (c.rc == 0) {
            EXPECT_STREQ(dev_lib_path, "/l");
            EXPECT_STREQ(dev_sys_cmd, n49.c_str());
            EXPECT_STREQ(dev_factoryreset_func, "fr");
            EXPECT_STREQ(manu_dev_func, ""); // a new load starts from empty variables
        }
    }
}

TEST_F(AccessTree, AddAndDeleteInstances)
{
    ASSERT_EQ(load_fixture(), 0);
    const std::string conn = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.";
    TrfObject *ip = (TrfObject *)obj_at(conn + "WANIPConnection.");
    ASSERT_NE(ip, nullptr);
    ASSERT_EQ(add_object_tree(3, ip), 0);
    const std::string inst = conn + "WANIPConnection.3.";
    // The new instance takes the numbers 1,2 of the table around it and adds its 3. The
    // PortMapping table copied in with it already carries the 3 as well, so instances added there
    // later start from the full set.
    EXPECT_EQ(locate_text(obj_at(inst)->locate), "1,2,3,0");
    EXPECT_EQ(locate_text(obj_at(inst + "PortMapping.")->locate), "1,2,3,0");
    ASSERT_EQ(add_object_tree(4, (TrfObject *)obj_at(inst + "PortMapping.")), 0);
    TrfObject *sub = (TrfObject *)obj_at(inst + "PortMapping.4.X_AT_Sub.");
    ASSERT_EQ(add_object_tree(5, sub), 0); // a fifth number is not kept
    // The path finds instance 5 although its number has no place in locate: 1,2,3 and 4 fill all
    // four. Code that needs a fifth number cannot get it from the node.
    const TrfParam *v = (const TrfParam *)param_search((inst + "PortMapping.4.X_AT_Sub.5.Value").c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(locate_text(v->owner->locate), "1,2,3,4");

    // An existing number changes nothing; a new one is appended.
    ASSERT_EQ(add_object_tree(1, ip), 0);
    // Adding 3 again returns 0 just like a real addition, so a caller cannot tell from the result
    // that nothing was created; only the log says so.
    ASSERT_EQ(add_object_tree(3, ip), 0);
    EXPECT_EQ(child_names(ip), "0,3,1");
    EXPECT_TRUE(logged("This instance number is eixst in tree:3!\n"));

    // Refused: no template first, or no positive number.
    EXPECT_EQ(add_object_tree(1, (TrfObject *)obj_at("InternetGatewayDevice.DeviceInfo.")), -1);
    // The root, like DeviceInfo, has no "0" as its first child, so there is nothing to copy an
    // instance from.
    EXPECT_EQ(add_object_tree(1, &param_root_obj), -1);
    EXPECT_TRUE(logged("config file fault first name isn't '0'!\n"));
    // 0 is the name of the template and therefore never a valid instance number.
    EXPECT_EQ(add_object_tree(0, ip), -1);
    EXPECT_EQ(child_names(ip), "0,3,1");

    // Delete: gone with its subtree; the template and foreign nodes stay.
    del_object(ip, (TrfObject *)obj_at(inst));
    // sub and v pointed into the subtree just deleted, so from here on nodes are looked up by path
    // again.
    EXPECT_EQ(param_search(inst.c_str()), nullptr);
    EXPECT_EQ(child_names(ip), "0,1");
    // Neither call may remove anything: the first child is the template, and WANDevice.2 is not a
    // child of ip. Both lists are checked afterwards, the one passed in and the one the foreign
    // node belongs to.
    del_object(ip, ip->first_child);
    del_object(ip, (TrfObject *)obj_at("InternetGatewayDevice.WANDevice.2."));
    EXPECT_EQ(child_names(ip), "0,1");
    EXPECT_EQ(child_names(obj_at("InternetGatewayDevice.WANDevice.")), "0,2,1");
    ASSERT_EQ(add_object_tree(3, ip), 0); // a deleted number can come back, from the template
    // The earlier instance 3 had been given PortMapping.4; the new one has only what the template
    // holds, so Enable is there and the mapping is not.
    EXPECT_EQ(param_search((inst + "PortMapping.4.").c_str()), nullptr);
    EXPECT_NE(param_search((inst + "Enable").c_str()), nullptr);
}

TEST_F(AccessTree, HideIsReadOnlyInEdition904)
{
    // 0 is the fixture's usual edition and 905 a direct neighbour, so a test for "any edition" or
    // "904 and above" would fail here.
    for (int edition : {904, 0, 905}) {
        SCOPED_TRACE(edition);
        // Has to be set before the load, because hide is taken from the file while the tree is
        // built.
        U_ISP_NAME = edition;
        ASSERT_EQ(load_fixture(), 0);
        EXPECT_EQ(obj_at("InternetGatewayDevice.Layer3Forwarding.")->hide, edition == 904 ? 1 : 0);
        EXPECT_EQ(obj_at("InternetGatewayDevice.DeviceInfo.")->hide, 0);
    }
}

// Nonzero notifications of the value tree win over "param.xml"; zero ones
// and the templates keep the file's value; unknown paths are skipped.
TEST_F(AccessTree, NotificationsComeFromTheValueTree)
{
    // UpTime's 2 replaces the value of the file, Manufacturer's 0 leaves the file's 2 in place,
    // and p2 is set for instance 1 only, so instance 2 keeps 0. The last path exists in the value
    // tree but not in "param.xml": it is logged and the load still returns 0.
    const struct {
        const char *path;
        int noti;
    } stored[] = {
        {"InternetGatewayDevice.DeviceInfo.UpTime", 2},
        {"InternetGatewayDevice.DeviceInfo.Manufacturer", 0},
        {"InternetGatewayDevice.WANDevice.1.p2", 1},
        {"InternetGatewayDevice.Nope.X", 1},
    };
    // The values must be in the value tree before the load, since the load is what copies them
    // over.
    for (const auto &s : stored)
        specify_ParamNode_get(&cpe_mib_root, s.path)->noti = s.noti;
    ASSERT_EQ(load_fixture(), 0);
    auto noti = [](const char *p) { return ((const TrfParam *)param_search(p))->noti; };
    EXPECT_EQ(noti("InternetGatewayDevice.DeviceInfo.UpTime"), 2);
    EXPECT_EQ(noti("InternetGatewayDevice.DeviceInfo.Manufacturer"), 2);
    EXPECT_EQ(noti("InternetGatewayDevice.DeviceInfo.ProvisioningCode"), 1);
    EXPECT_EQ(noti("InternetGatewayDevice.WANDevice.1.p2"), 1);
    EXPECT_EQ(noti("InternetGatewayDevice.WANDevice.2.p2"), 0);
    EXPECT_TRUE(logged("Do not find match parameter  =InternetGatewayDevice.Nope.X\n"));
    // The path names an object, which has no notification to set, so the update is refused.
    EXPECT_EQ(paramAttriUpdateInAccessObjTree("InternetGatewayDevice.DeviceInfo.", 1), -1);
    // TearDown frees the access tree but not the value tree. The root itself is a global that
    // outlives the test, so its two pointers are cleared to keep later tests from following freed
    // nodes.
    freeObjTree(&cpe_mib_root);
    cpe_mib_root.first_child = nullptr;
    cpe_mib_root.first_param = nullptr;
}

// The save-time check reads "/kvconf/param.xml" into a tree of its own and
// queries the device, leaving the live tree and the library section alone.
TEST_F(AccessTree, CheckCpeMibByParam)
{
    // No init_object_tree runs in this test, so the library path is set by hand; the device query
    // needs it. The file names "/other" as its library, and the unchanged path afterwards shows
    // that the check ignored that section.
    strcpy_s(dev_lib_path, "/kvrom/lib/libdev.so", sizeof dev_lib_path);
    // Points away from the file written below, so the check can succeed only if it reads
    // "/kvconf/param.xml" by its fixed name.
    strcpy_s(param_conf_path, "/elsewhere/param.xml", sizeof param_conf_path);
    write("/kvconf/param.xml", doc_with("<obj name=\"W\" rw=\"2\" max=\"2\" obj_instance_func="
                                        "\"at_list_wan\"><obj name=\"0\" rw=\"0\"/></obj>",
                                        "<lib name=\"/other\"/>"));
    EXPECT_EQ(check_cpe_mib_by_param(), 0);
    // The max of 2 comes from the file just written, which shows that the query was made from the
    // tree of the check.
    EXPECT_EQ(journal(), "at_list_wan loc=0,0,0,0 max=2\n");
    EXPECT_STREQ(dev_lib_path, "/kvrom/lib/libdev.so");
    EXPECT_EQ(param_root_obj.first_child, nullptr);

    // From here on each call fails for a different reason: the device's list call, a file without
    // a root object, and no file at all.
    write("/sim/at_list_rc", "1");
    EXPECT_EQ(check_cpe_mib_by_param(), -1);
    EXPECT_TRUE(logged("init multi object fail!\n"));
    write("/kvconf/param.xml", "<?xml version=\"1.0\"?><TR069></TR069>");
    EXPECT_EQ(check_cpe_mib_by_param(), -1);
    std::filesystem::remove(path("/kvconf/param.xml"));
    EXPECT_EQ(check_cpe_mib_by_param(), -1);
}

// The check keeps the tree of unchanged bytes (a faulty parameter logs
// once per parse) yet asks the device exactly as a fresh parse would: the
// instances of one check are gone at the next. Bytes decide, not the size
// or the modification time.
TEST_F(AccessTree, CheckKeepsItsTreeOnlyWhileTheFileBytesStay)
{
    strcpy_s(dev_lib_path, "/kvrom/lib/libdev.so", sizeof dev_lib_path);
    // The added NoType parameter lacks its type, which logs one line each time the file is parsed.
    // Counting these lines later tells a new parse from a kept tree.
    std::string text = data_file("at_param.xml");
    const std::string services = "<obj name=\"Services\" rw=\"0\"/>";
    text.replace(text.find(services), services.size(),
                 "<obj name=\"Services\" rw=\"0\"><param name=\"NoType\" rw=\"0\" "
                 "dev_func=\"at_text\"/></obj>");
    std::string other = text;
    const std::string max4 = "obj_instance_func=\"at_list_wan\"";
    // Replaces the seven characters of max="4" by seven others, so both files have the same size
    // and differ in one byte.
    other.replace(other.find("max=\"4\" " + max4), 7, "max=\"3\"");
    const std::string broken = text.substr(0, text.find("</TR069>"));
    const std::string conn1 = "at_list_conn loc=1,0,0,0 max=8\n"
                              "at_list_conn loc=1,0,0,0 max=3\n";
    const std::string conn2 = "at_list_conn loc=2,0,0,0 max=8\n"
                              "at_list_conn loc=2,0,0,0 max=3\n";
    // Row 2 repeats the bytes and the count stays 1, yet all device calls are made again. In row 3
    // the device lists only 1 and the calls for 2 vanish, so no old instance survived. Row 4
    // differs by one byte and is parsed, count 2. The broken file is refused before a parameter is
    // read, so it adds no line and no call. The last row brings the first text back and it has to
    // be parsed anew, count 3.
    const struct {
        const char *wan; // instances the device lists
        const std::string &file;
        int rc;
        std::string calls;
        size_t parses; // faulty-parameter lines logged so far
    } cases[] = {
        {"2 1", text, 0, "at_list_wan loc=0,0,0,0 max=4\n" + conn2 + conn1, 1},
        {"2 1", text, 0, "at_list_wan loc=0,0,0,0 max=4\n" + conn2 + conn1, 1},
        {"1", text, 0, "at_list_wan loc=0,0,0,0 max=4\n" + conn1, 1},
        {"1", other, 0, "at_list_wan loc=0,0,0,0 max=3\n" + conn1, 2},
        {"1", broken, -1, "", 2},
        {"1", broken, -1, "", 2},
        {"1", text, 0, "at_list_wan loc=0,0,0,0 max=4\n" + conn1, 3},
    };
    const std::string file = path("/kvconf/param.xml");
    write("/kvconf/param.xml", text);
    struct stat first = {};
    ASSERT_EQ(stat(file.c_str(), &first), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.calls);
        write("/sim/at_wan", c.wan);
        // The journal is emptied for each row so that it holds the calls of one check. The log is
        // left to grow, which is why the expected number of parses is a running total.
        write("/sim/journal", "");
        write("/kvconf/param.xml", c.file);
        struct timespec times[2] = {first.st_atim, first.st_mtim};
        // Writing the file changes its modification time, so the time of the first write is put
        // back after it and before the check. Together with the equal sizes of text and other,
        // this leaves the bytes as the only difference.
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        EXPECT_EQ(check_cpe_mib_by_param(), c.rc);
        EXPECT_EQ(journal(), c.calls);
        size_t parses = 0;
        std::string l = log();
        for (size_t at = l.find("lose parameter type"); at != std::string::npos;
             at = l.find("lose parameter type", at + 1))
            ++parses;
        EXPECT_EQ(parses, c.parses);
    }
    // After all these checks the live tree is still empty: the tree kept between calls is a
    // separate one.
    EXPECT_EQ(param_root_obj.first_child, nullptr);
}

} // namespace
