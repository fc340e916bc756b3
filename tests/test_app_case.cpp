// Application case: the check of the edition file's APP_CASE, the effective
// case from case and OMCI mode, and the regional query of case 4.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "boot_version_control.h"
#include "device_classify.h"
#include "test_child.h"
#include "test_sandbox.h"

namespace {

class AppCase : public Sandbox {
protected:
    void TearDown() override
    {
        set_omci_mode(-1);
        Sandbox::TearDown();
    }
    // Reads an edition file whose APP_CASE is app (no APP_CASE when NULL).
    void edition(const char *app)
    {
        std::string file = "ISP_NAME=X_TQ\nISP_MINOR_NAME=X_TQ_ARDEN\n";
        if (app)
            file += std::string("APP_CASE=") + app + "\n";
        write("/kvconf/cpepatch/boot_version_control", file);
        ASSERT_EQ(parse_boot_version_control(), 0);
    }
};

TEST_F(AppCase, EffectiveCaseFromCaseAndOmciMode)
{
    struct Case {
        const char *app;
        int mode, effective;
    } cases[] = {
        {"4", -1, 4}, {"4", 0, 4}, {"4", 1, 4}, {"4", 2, 4}, // case 4 wins over every mode
        {"1", 0, 3},  {"5", 0, 3},                           // mode 0
        {"2", 1, 2},  {"3", 1, 1}, {"1", 1, 1}, {"3x", 1, 1}, // GPON home gateway
        {"2", 2, 5},  {"5", 2, 5},                           // EPON home gateway
        {"2", -1, 6}, {"3", 7, 6},                           // not a home gateway
    };
    for (const auto &c : cases) {
        edition(c.app);
        SCOPED_TRACE(std::string(c.app) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(check_app_case(), atoi(c.app));
        EXPECT_EQ(get_app_case(), atoi(c.app));
        EXPECT_EQ(set_omci_mode(c.mode), 0);
        EXPECT_EQ(get_omci_mode(), c.mode);
        EXPECT_EQ(get_application_case(), c.effective);
    }
}

TEST_F(AppCase, CaseOutsideOneToFiveEndsTheProcess)
{
    struct Case {
        const char *app; // nullptr: no APP_CASE line
        int status;
        std::string out;
    } cases[] = {
        {"0", 255, "0"},    {"6", 255, "6"}, {"abc", 255, "0"}, {nullptr, 255, "0"},
        {"-3", 255, "-3"},  {"5", 5, ""},    {"1x", 1, ""},
    };
    const std::string out_file = path("/var/stdout");
    for (const auto &c : cases) {
        edition(c.app);
        SCOPED_TRACE(c.app ? c.app : "absent");
        EXPECT_EQ(run_in_child(check_app_case, out_file), c.status);
        std::string want = c.out.empty() ? "" :
            "in china can't support this application case = " + c.out + " and exit!\n";
        EXPECT_EQ(read("/var/stdout"), want);
    }
}

TEST_F(AppCase, RegionalQueryOnlyForEffectiveCaseFour)
{
    write("/sim/bellow_version", "7");
    edition("2");
    set_omci_mode(OMCI_MODE_STD);
    init_app_case();
    EXPECT_EQ(get_application_case_regional(), CASE_STD_OMCI_CONFIG_TR069_CHANNEL);
    EXPECT_EQ(journal(), "");

    edition("4");
    init_app_case();
    EXPECT_EQ(journal(), "tr098_bellow_version 1\n");
    EXPECT_EQ(get_application_case_regional(), 7);
}

TEST_F(AppCase, StartUpFlagAndPeriodMark)
{
    EXPECT_EQ(is_init_complete(), -1);
    set_init_complete(1);
    EXPECT_EQ(is_init_complete(), 1);
    EXPECT_EQ(get_period_query_mark(), 0);
    set_period_query_mark(1);
    EXPECT_EQ(get_period_query_mark(), 1);
}

} // namespace
