// Device classification from the board word: capabilities, ProductClass and
// model directory; the voice protocol; the reboot.
#include <gtest/gtest.h>

#include <sys/reboot.h>

#include <string>

#include "device_classify.h"
#include "test_child.h"
#include "test_sandbox.h"

namespace {

class Device : public Sandbox {
protected:
    void TearDown() override
    {
        // WIFI_SIGN is a global that outlives the fixture, so a value set by one test would
        // otherwise carry over into the next.
        WIFI_SIGN = 0;
        Sandbox::TearDown();
    }
    void classify(int word)
    {
        // The word must be in place before classifyDevice() runs. It is written in decimal, so
        // 0x10000 | 18 becomes "65554".
        write("/sim/hwcfg", std::to_string(word));
        classifyDevice();
    }
    static std::string product_class()
    {
        char buf[PRODUCT_CLASS_SIZE];
        EXPECT_EQ(get_ProductClass_new(buf), 0);
        return buf;
    }
};

TEST_F(Device, BoardWordGivesCapabilitiesProductClassAndDirectory)
{
    // Order matters: the cases share one process with no reset between them, so 300 directly after
    // 18 shows that no capability survives from the earlier board. Product and directory are
    // independent: 13 has the default product yet its own directory, and 16 has a product but no
    // directory. 65554 has 18 in its low 16 bits and must still count as unknown.
    struct Case {
        int code, voice, wifi, lan, pots, pon, epon;
        const char *product, *dir; // dir nullptr: no directory name
    } cases[] = {
        {18, 1, 1, 4, 2, 1, 0, "VS7350K ", "VS7350K"},
        {300, 0, 0, 0, 0, 0, 0, "KZ6687_85R3", nullptr}, // after a known code: all reset
        {13, 0, 0, 0, 0, 0, 0, "KZ6687_85R3", "VS7356T"},
        {16, 0, 0, 1, 0, 1, 0, "KZ6687_82K", nullptr},
        {118, 1, 0, 4, 1, 1, 0, "KZ6687-85LM84", "KZ6687_85LM84"},
        {134, 1, 1, 5, 2, 1, 0, "KZ6767E", "KZ6767E"},
        {120, 1, 1, 4, 2, 2, 1, "KZ6457", "KZ6457"},
        {97, 0, 1, 4, 0, 2, 1, "KZ6887-85-N6S", "KZ6887_85N6S"},
        {224, 0, 0, 1, 0, 2, 1, "KZ6887-82-K", "KZ6887_82K7S"},
        {226, 0, 0, 2, 0, 2, 1, "KZ6887_83M", "KZ6887_83K7S"},
        {227, 1, 0, 2, 1, 2, 1, "KZ6887-83-L", "KZ6887_83L7S"},
        {0x10000 | 18, 0, 0, 0, 0, 0, 0, "KZ6687_85R3", nullptr}, // the word is taken whole
        {4, 0, 0, 0, 0, 0, 0, "KZ6687_85R3", nullptr},
    };
    for (const auto &c : cases) {
        classify(c.code);
        SCOPED_TRACE("code " + std::to_string(c.code));
        EXPECT_EQ(hw_device_type, c.code);
        EXPECT_EQ(isDeviceWithVoIP(), c.voice);
        EXPECT_EQ(isDeviceWithWifi(), c.wifi);
        EXPECT_EQ(lan_port_num, c.lan);
        EXPECT_EQ(getOnuPotsPortNum(), c.pots);
        EXPECT_EQ(getOnuPonType(), c.pon);
        EXPECT_EQ(deviceIsEponType(), c.epon);
        EXPECT_EQ(product_class(), c.product);
        EXPECT_EQ(initVersionDevName(), c.dir ? 0 : -1);
        // Without a directory name the buffer must be empty, not left with the previous case's
        // name.
        EXPECT_STREQ(VERSION_DEVICE_NAME, c.dir ? c.dir : "");
    }
}

TEST_F(Device, Code115NamesFollowTheSsidCountAtEachCall)
{
    // Classified once, outside the loop, so a changed name can only come from WIFI_SIGN. Ending on
    // 4 after 8 also shows the name switching back from KZ6687_85R2K to KZ6687_85R3W.
    classify(115);
    for (int sign : {0, 8, 4}) {
        WIFI_SIGN = sign;
        const char *want = sign == 8 ? "KZ6687_85R2K" : "KZ6687_85R3W";
        EXPECT_EQ(product_class(), want) << sign;
        EXPECT_EQ(initVersionDevName(), 0);
        EXPECT_STREQ(VERSION_DEVICE_NAME, want) << sign;
    }
}

TEST_F(Device, VoiceProtocolIsAskedOnEveryCall)
{
    // Matching is exact: "sip" and "H248" give 0, like an empty answer. A failed call gives -1,
    // and both predicates must still report 0 for it.
    struct Case {
        const char *answer; // nullptr: the library call fails
        int type, sip, h248;
    } cases[] = {
        {"SIP", 1, 1, 0}, {"H.248", 2, 0, 1}, {"sip", 0, 0, 0},
        {"H248", 0, 0, 0}, {"", 0, 0, 0},     {nullptr, -1, 0, 0},
    };
    for (const auto &c : cases) {
        if (c.answer)
            write("/sim/voip_protocol", c.answer);
        else
            write("/sim/voip_fail", "");
        // The failure case has to stay last, since nothing in the loop removes /sim/voip_fail once
        // it is written.
        SCOPED_TRACE(c.answer ? c.answer : "failure");
        EXPECT_EQ(getVoipProtocolType(), c.type);
        EXPECT_EQ(isVoipUse_SIP(), c.sip);
        EXPECT_EQ(isVoipUse_H248(), c.h248);
    }
}

TEST_F(Device, RebootSwitchesTheLedOffThenRestarts)
{
    // Set before the child starts so that it inherits the value, and unset afterwards to keep it
    // from later tests in this process.
    setenv("CPE_TIME_SCALE", "100", 1);
    int status = run_in_child([] {
        tr069_reboot();
        return 42; // only when the board did not restart
    });
    unsetenv("CPE_TIME_SCALE");
    // 42 here would mean tr069_reboot() had returned to its caller.
    EXPECT_EQ(status, 0);
    // Comparing the whole journal checks the order as well: the LED line must precede the reboot,
    // with nothing else around them.
    EXPECT_EQ(journal(), "kv_set_wifi_led_down\nreboot " + std::to_string(RB_AUTOBOOT) + "\n");
}

} // namespace
