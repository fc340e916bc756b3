// DevLibHold: one mapping of the device library for a unit of work. A
// fixture library journals each load and each call, so the journal shows
// how often the library was mapped for which calls.
#include <semaphore.h>
#include <unistd.h>

#include <string>

#include "accessTree_init.h"
#include "call_dev_func.h"
#include "event.h"
#include "global_res.h"
#include "inform.h"
#include "rpc_test_helpers.h"
#include "soaparser.h"
#include "sync_and_mutex.h"
#include "test_sandbox.h"
#include "tr069_param_change.h"
#include "utils.h"

namespace {

const char *const LIB = "/kvrom/lib/libhold.so";

// Two tables of two instances and a getter in the identity slots, all
// served by the fixture library.
std::string model()
{
    using rpc_test::obj;
    using rpc_test::param;
    std::string table = obj("0", param("X", "s", "0", "hold_text"));
    const char *listed = " max=\"4\" obj_instance_func=\"hold_list\"";
    return std::string("<?xml version=\"1.0\"?>\n<TR069><library><lib name=\"") + LIB +
           "\"/><manu name=\"hold_text\"/><oui name=\"hold_text\"/><class name=\"hold_text\"/>"
           "<serial name=\"hold_text\"/></library>" +
           obj("InternetGatewayDevice",
               obj("DeviceInfo", param("Manufacturer", "s", "0", "hold_text")) +
                   obj("A", table, "2", listed) + obj("B", table, "2", listed)) +
           "</TR069>\n";
}

// Counts of "load" and "call" lines of a journal.
struct Mappings {
    int loads = 0, calls = 0;
};

Mappings count(const std::string &journal)
{
    Mappings m;
    for (size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = journal.substr(at, end - at);
        (line == "load" ? m.loads : m.calls) += 1;
    }
    return m;
}

class DevLibHoldTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        link_fixture_lib("hold_devlib", LIB);
        strcpy_s(dev_lib_path, LIB, sizeof dev_lib_path);
    }
    void TearDown() override
    {
        rpc_test::free_messages();
        Sandbox::TearDown();
    }
    // The journal since the last call, which it clears.
    Mappings since_last()
    {
        Mappings m = count(journal());
        unlink(path("/sim/journal").c_str());
        return m;
    }
    int get()
    {
        char buf[64] = "";
        return call_dev_func("hold_text", 0, buf, nullptr, 's');
    }
};

// Without a hold every call maps the library; inside one (nested or not)
// only the hold does; after it the next call maps it again.
TEST_F(DevLibHoldTest, CallsInsideAHoldShareOneMapping)
{
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(get(), 0);
    Mappings bare = since_last();
    EXPECT_EQ(bare.loads, 3);
    EXPECT_EQ(bare.calls, 3);
    {
        DevLibHold outer;
        ASSERT_EQ(get(), 0);
        {
            DevLibHold inner;
            int slots[2] = {};
            ASSERT_EQ(dev_object_func(slots, "hold_list", nullptr, 2), 0);
        }
        ASSERT_EQ(get(), 0);
    }
    Mappings held = since_last();
    EXPECT_EQ(held.loads, 1);
    EXPECT_EQ(held.calls, 3);
    ASSERT_EQ(get(), 0);
    EXPECT_EQ(since_last().loads, 1);
}

// A library replaced on disk during a hold takes effect at the next unit
// of work; a hold on a library that cannot be opened holds nothing.
TEST_F(DevLibHoldTest, ReplacedLibraryTakesEffectAfterTheHold)
{
    {
        DevLibHold hold;
        unlink(path(LIB).c_str());
        link_fixture_lib("at_devlib", LIB);
        EXPECT_EQ(get(), 0);
    }
    EXPECT_EQ(get(), -1); // the other library has no hold_text
    unlink(path(LIB).c_str());
    DevLibHold none;
    EXPECT_EQ(get(), -1);
}

// An ACS method, an Inform build and the start-up tree build each map the
// library once for all their calls.
TEST_F(DevLibHoldTest, MethodInformAndTreeBuildMapTheLibraryOnce)
{
    ASSERT_EQ(init_sync_and_mutex(), 0);
    ASSERT_EQ(init_try_time(), 0);
    ASSERT_EQ(init_event_list(), 0);
    ASSERT_EQ(init_changed_param_name_list(), 0);
    ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
    write("/kvconf/param.xml", model());
    strcpy_s(param_conf_path, "/kvconf/param.xml", sizeof param_conf_path);

    ASSERT_EQ(init_object_tree(), 0);
    Mappings build = since_last();

    std::string request = rpc_test::envelope(
        "<cwmp:GetParameterValues><ParameterNames SOAP-ENC:arrayType=\"xsd:string[1]\">"
        "<string>InternetGatewayDevice.</string></ParameterNames></cwmp:GetParameterValues>");
    ASSERT_EQ(get_head_method(request.c_str()), 0);
    ASSERT_NE(gen_xml_header(), nullptr);
    ASSERT_EQ(process_method(p[0].method), 0);
    Mappings method = since_last();
    rpc_test::free_messages();

    ASSERT_NE(gen_xml_header(), nullptr);
    init_inform();
    Mappings inform = since_last();

    const struct {
        const char *what;
        Mappings m;
        int calls;
    } units[] = {{"tree build", build, 2}, {"method", method, 5}, {"inform", inform, 4}};
    for (const auto &u : units) {
        SCOPED_TRACE(u.what);
        EXPECT_EQ(u.m.loads, 1);
        EXPECT_GE(u.m.calls, u.calls);
    }
}

} // namespace
