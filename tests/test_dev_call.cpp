// The five device-call routines against a fixture device library: result
// codes passed on or mapped, the call record during an accessor call, the
// device locks held inside the library, and a missing library or entry point.
#include <stdint.h>

#include <string>

#include "at_devlib_sandbox.h"
#include "call_dev_func.h"
#include "call_dev_func_record.h"
#include "logger.h"
#include "utils.h"

namespace {

class DevCall : public AtDevlibSandbox {
protected:
    void SetUp() override
    {
        AtDevlibSandbox::SetUp();
        strcpy_s(dev_lib_path, "/kvrom/lib/libdev.so", sizeof dev_lib_path);
    }
    void set_result(int rc) { write("/sim/at_result", std::to_string(rc)); }
};

// Accessors, object and plain functions pass every result on unchanged;
// the instance-list and buffer routines turn any nonzero result into -1.
TEST_F(DevCall, ResultCodesArePassedOnOrMapped)
{
    for (int code : {0, 1, 2, 3, -2, -1, 7}) {
        SCOPED_TRACE(code);
        set_result(code);
        char text[64] = "";
        LocateInfo loc = {};
        int inst = 0;
        EXPECT_EQ(call_dev_func("at_text", 0, text, &loc, 's'), code);
        EXPECT_EQ(call_obj_func("at_obj", 0, &inst, &loc, 4), code);
        EXPECT_EQ(dev_func("at_plain"), code);
        EXPECT_EQ(dev_dll_func(text, "at_buf"), code == 0 ? 0 : -1);
    }
    int slots[3] = {};
    LocateInfo loc = {{5, 0, 0, 0}};
    EXPECT_EQ(dev_object_func(slots, "at_list_conn", &loc, 3), 0);
    EXPECT_EQ(slots[0], 5);
    EXPECT_EQ(slots[1], 0);
    EXPECT_EQ(slots[2], 6);
    write("/sim/at_list_rc", "3");
    EXPECT_EQ(dev_object_func(slots, "at_list_wan", &loc, 3), -1);
    EXPECT_TRUE(logged("call vendor device func fail!\n"));
    EXPECT_TRUE(logged("Call dll device func failed.\n"));
}

// Inside an accessor the record names the function, the operation, the
// written value (integers in decimal) and the instance numbers, and only
// devfunc_lock2 is held; afterwards the record is clear.
TEST_F(DevCall, AccessorCallIsRecordedAndSerialised)
{
    LocateInfo loc = {{1, 2, 3, 4}};
    uint32_t u = 4294967295u;
    int32_t i = -5;
    char secret[] = "s3cret";
    char got[64] = "";
    ASSERT_EQ(call_dev_func("at_uint", 1, &u, &loc, 'u'), 0);
    ASSERT_EQ(call_dev_func("at_uint", 1, &i, &loc, 'i'), 0);
    ASSERT_EQ(call_dev_func("at_text", 1, secret, nullptr, 's'), 0);
    ASSERT_EQ(call_dev_func("at_text", 0, got, &loc, 's'), 0);
    EXPECT_STREQ(got, "device-text");
    EXPECT_EQ(journal(),
              "at_uint 4294967295 loc=1,2,3,4 rec=at_uint/1/4294967295 lock2=busy lock3=free\n"
              "at_uint 4294967291 loc=1,2,3,4 rec=at_uint/1/-5 lock2=busy lock3=free\n"
              "at_text s3cret loc=0,0,0,0 rec=at_text/1/s3cret lock2=busy lock3=free\n"
              "at_text get loc=1,2,3,4 rec=at_text/0/ lock2=busy lock3=free\n");
    EXPECT_STREQ(func_call_record.func_name, "");
    EXPECT_STREQ(func_call_record.value, "");
    EXPECT_EQ(func_call_record.locate[0], 0);
}

// Object functions run under devfunc_lock3 alone and leave the record
// alone; plain and buffer functions run under devfunc_lock2.
TEST_F(DevCall, OtherRoutinesTakeTheirOwnLock)
{
    LocateInfo loc = {{2, 0, 0, 0}};
    int inst = 0;
    ASSERT_EQ(call_obj_func("at_obj", 0, &inst, &loc, 8), 0);
    EXPECT_EQ(inst, 7);
    inst = 3;
    ASSERT_EQ(call_obj_func("at_obj", 1, &inst, &loc, 8), 0);
    char buf[100] = "";
    ASSERT_EQ(dev_dll_func(buf, "at_buf"), 0);
    EXPECT_STREQ(buf, "InternetGatewayDevice.WANDevice.1.");
    ASSERT_EQ(dev_func("at_plain"), 0);
    EXPECT_EQ(journal(),
              "at_obj op=0 inst=7 max=8 loc=2,0,0,0 rec=/0/ lock2=free lock3=busy\n"
              "at_obj op=1 inst=3 max=8 loc=2,0,0,0 rec=/0/ lock2=free lock3=busy\n"
              "at_buf - loc=-9,-9,-9,-9 rec=/0/ lock2=busy lock3=free\n"
              "at_plain - loc=-9,-9,-9,-9 rec=/0/ lock2=busy lock3=free\n");
}

// A library that cannot be opened (also an empty path, which would
// otherwise reach the agent's own symbols) or a missing entry point gives
// -1 from every routine, and later calls still work.
TEST_F(DevCall, MissingLibraryOrEntryPoint)
{
    LocateInfo loc = {};
    const struct {
        const char *lib, *name, *msg;
    } cases[] = {
        {"/kvrom/lib/none.so", "at_plain", "dlopen dll failed\n"},
        {"", "cpe_time_scale", "dlopen dll failed\n"},
        {"/kvrom/lib/libdev.so", "at_missing", "function is at_missing \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lib);
        strcpy_s(dev_lib_path, c.lib, sizeof dev_lib_path);
        char buf[100] = "";
        int n = 0, slots[2] = {};
        EXPECT_EQ(call_dev_func(c.name, 0, buf, &loc, 's'), -1);
        EXPECT_EQ(call_obj_func(c.name, 0, &n, &loc, 2), -1);
        EXPECT_EQ(dev_object_func(slots, c.name, &loc, 2), -1);
        EXPECT_EQ(dev_func(c.name), -1);
        EXPECT_EQ(dev_dll_func(buf, c.name), -1);
        EXPECT_TRUE(logged(c.msg));
        EXPECT_STREQ(func_call_record.func_name, "");
    }
    EXPECT_EQ(journal(), "");
    strcpy_s(dev_lib_path, "/kvrom/lib/libdev.so", sizeof dev_lib_path);
    EXPECT_EQ(dev_func("at_plain"), 0);
}

} // namespace
