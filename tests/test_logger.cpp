// The diagnostic and device logs: record format, module filter, output
// modes, both rotations and the settings call.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "boot_version_control.h"
#include "logger.h"
#include "test_sandbox.h"

namespace {

// The logger settings are globals that outlive a test, so SetUp gives each test the same start:
// level 4, file output, a 30 KiB limit, every module and edition 0. Tests then change only what
// they examine.
class Logger : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        def_level = 4;
        log_out_mode = 1;
        log_size = 30;
        snprintf(log_module, sizeof log_module, "all");
        U_ISP_NAME = 0;
    }
    void TearDown() override
    {
        // Put back before the sandbox goes, so that later code in the same process does not
        // inherit file output or a narrow module list.
        log_out_mode = 0;
        snprintf(log_module, sizeof log_module, "all");
        Sandbox::TearDown();
    }
    std::string log() const { return read("/var/cpe.log"); }
};

TEST_F(Logger, RecordHasModuleTimeFileLineFunction)
{
    ASSERT_EQ(logger("comm", 3, "comm.cpp", 42, "send_msg", "sent %d bytes\n", 7), 0);
    // regex_match has to cover the whole file, so this also proves that exactly one record was
    // written. The line break comes from the caller's format; the logger adds none.
    std::regex rec(R"(<comm>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,comm\.cpp\[42\]\(send_msg\): sent 7 bytes\n)");
    EXPECT_TRUE(std::regex_match(log(), rec)) << log();
}

TEST_F(Logger, ModuleFilterComparesWholePieces)
{
    // A list that is just "all" lets everything through. Inside a longer list it is an ordinary
    // piece, so "all,comm" passes a module called "all" but refuses "handler". Blanks belong to
    // the piece: "comm, event" holds " event", which differs from "event". Case matters too.
    struct Case {
        const char *list, *module;
        bool written;
    } cases[] = {
        {"comm,event", "event", true},   {"comm,event", "handler", false},
        {"comm, event", "event", false}, {"all,comm", "comm", true},
        {"all,comm", "handler", false},  {"all,comm", "all", true},
        {"all", "3", true},              {"Comm", "comm", false},
    };
    for (const auto &c : cases) {
        snprintf(log_module, sizeof log_module, "%s", c.list);
        // Each case starts without a log, otherwise a record from an earlier case would hide a
        // refusal.
        remove(path("/var/cpe.log").c_str());
        int rc = logger(c.module, 3, "f.cpp", 1, "fn", "x\n");
        EXPECT_EQ(rc == 0, c.written) << c.list << " / " << c.module;
        EXPECT_EQ(log().find("x\n") != std::string::npos, c.written) << c.list << " / " << c.module;
    }
}

TEST_F(Logger, MissingArgumentsWriteNothing)
{
    EXPECT_EQ(logger("", 3, "f.cpp", 1, "fn", "x\n"), -1);
    EXPECT_EQ(logger("comm", 3, "f.cpp", 1, "fn", nullptr), -1);
    EXPECT_EQ(logger(nullptr, 3, "f.cpp", 1, "fn", "x\n"), -1);
    EXPECT_EQ(log(), "");
}

TEST_F(Logger, LevelIsTestedAtTheCallSiteOnly)
{
    def_level = 0;
    LOGX("comm", LOG_DEBUG, "hidden\n");
    // With the level at 0 the macro drops its message, but the direct call still writes. Code that
    // bypasses LOGX must test the level itself.
    EXPECT_EQ(logger("comm", LOG_DEBUG, "f.cpp", 1, "fn", "direct\n"), 0);
    def_level = 4;
    LOGX("comm", LOG_DEBUG, "shown\n");
    EXPECT_EQ(log().find("hidden"), std::string::npos);
    EXPECT_NE(log().find("direct"), std::string::npos);
    EXPECT_NE(log().find("shown"), std::string::npos);
}

TEST_F(Logger, ModeTwoWritesStandardErrorThenFile)
{
    log_out_mode = 2;
    testing::internal::CaptureStderr();
    logger("event", 3, "f.cpp", 9, "fn", "both\n");
    std::string err = testing::internal::GetCapturedStderr();
    // Both outputs must be identical, prefix and time included. The comparison works because the
    // log holds nothing but this record.
    EXPECT_EQ(err, log());
    EXPECT_NE(err.find("both\n"), std::string::npos);
}

TEST_F(Logger, UnknownModeWritesNoRecordButKeepsTheFile)
{
    log_out_mode = 5;
    // A limit of 0 makes the three existing bytes enough to rotate. Rotation happens whatever the
    // mode is, and the call reports success although the record is dropped.
    log_size = 0;
    write("/var/cpe.log", "old");
    EXPECT_EQ(logger("event", 3, "f.cpp", 9, "fn", "lost\n"), 0);
    EXPECT_EQ(read("/var/cpe.log.bak"), "old");
    EXPECT_TRUE(exists("/var/cpe.log"));
    EXPECT_EQ(log(), "");
}

TEST_F(Logger, RotatesOnlyPastTheLimit)
{
    // The limit is 30 * 1024 = 30720 bytes and is compared with the size before the new record is
    // added. A file of exactly that size is still appended to and may end up larger; one byte more
    // moves it to the backup.
    write("/var/cpe.log", std::string(30720, 'a'));
    logger("event", 3, "f.cpp", 1, "fn", "one\n");
    EXPECT_FALSE(exists("/var/cpe.log.bak")) << "30,720 bytes is within 30 KiB";
    write("/var/cpe.log", std::string(30721, 'a'));
    logger("event", 3, "f.cpp", 1, "fn", "two\n");
    EXPECT_EQ(read("/var/cpe.log.bak").size(), 30721u);
    EXPECT_EQ(log().find("<event>"), 0u);
    EXPECT_NE(log().find("two\n"), std::string::npos);
}

TEST_F(Logger, SizeZeroRotatesAnyNonEmptyFile)
{
    log_size = 0;
    // Nothing is there to rotate yet, so this record stays in the live log until the next call
    // moves it to the backup.
    logger("event", 3, "f.cpp", 1, "fn", "first\n");
    logger("event", 3, "f.cpp", 1, "fn", "second\n");
    EXPECT_NE(read("/var/cpe.log.bak").find("first"), std::string::npos);
    EXPECT_NE(log().find("second"), std::string::npos);
    EXPECT_EQ(log().find("first"), std::string::npos);
}

TEST_F(Logger, DeviceRecordPrefixDependsOnEdition)
{
    device_logger(3, "Send event %s \n", "1 BOOT");
    // Edition 0 puts the level word before the time; edition 3, tested below, puts it after.
    std::regex plain(R"(\[INFO\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d :Send event 1 BOOT \n)");
    EXPECT_TRUE(std::regex_match(read("/var/devicelog.log"), plain)) << read("/var/devicelog.log");
    remove(path("/var/devicelog.log").c_str());
    U_ISP_NAME = 3;
    device_logger(1, "x\n");
    std::regex jn(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[ERROR\] :x\n)");
    EXPECT_TRUE(std::regex_match(read("/var/devicelog.log"), jn)) << read("/var/devicelog.log");
}

TEST_F(Logger, DeviceLevelWords)
{
    // The index is the level. Levels 2 and 3 share a word, and 5, which is past the named levels,
    // falls back to INFO.
    const char *words[] = {"FATAL", "ERROR", "INFO", "INFO", "DEBUG", "INFO"};
    for (int level = 0; level <= 5; level++) {
        remove(path("/var/devicelog.log").c_str());
        device_logger(level, "m\n");
        EXPECT_EQ(read("/var/devicelog.log").find(std::string("[") + words[level] + "]"), 0u)
            << level;
    }
    EXPECT_EQ(device_logger(3, nullptr), -1);
}

TEST_F(Logger, DeviceMessageCutAndRotationBeforeOverflow)
{
    device_logger(3, "Rcv method %s \n", std::string(300, 'M').c_str());
    std::string rec = read("/var/devicelog.log");
    // The message is cut to 127 characters: 11 for "Rcv method " and 116 of the 300 letters. The
    // closing blank and line break are lost with the rest.
    EXPECT_EQ(rec.substr(rec.find("Rcv")), "Rcv method " + std::string(116, 'M'));
    // Fill close to the limit: the next record would pass 1024 bytes.
    write("/var/devicelog.log", std::string(1000, 'x'));
    // This record takes 33 bytes: 7 for the level, 19 for the time, 2 for the separator and 5 for
    // the text. As 1000 + 33 exceeds 1024, the old file is moved away first. Unlike the diagnostic
    // log, this one counts the coming record.
    device_logger(3, "next\n");
    EXPECT_EQ(read("/var/devicelog.log.bak"), std::string(1000, 'x'));
    EXPECT_EQ(read("/var/devicelog.log").find("[INFO]"), 0u);
}

TEST_F(Logger, SetLoggerChecksEverythingFirst)
{
    ASSERT_EQ(set_logger(2, 1, 0, "comm"), 0);
    EXPECT_EQ(def_level, 2);
    EXPECT_EQ(log_out_mode, 1);
    EXPECT_EQ(log_size, 30) << "size 0 keeps the limit";
    EXPECT_STREQ(log_module, "comm");
    // Each row has one bad argument among valid ones. The valid levels and module lists differ
    // from the current settings, so a call that stored some values before refusing would be
    // noticed.
    struct Case {
        int level, mode, size;
        std::string modules;
    } refused[] = {{5, 0, 1, "all"}, {-1, 0, 1, "all"}, {1, 3, 1, "all"}, {1, 0, -4, "all"},
                   {1, 0, 1, ""},    {1, 0, 1, std::string(256, 'm')}};
    for (const auto &c : refused) {
        EXPECT_EQ(set_logger(c.level, c.mode, c.size, c.modules.c_str()), -1);
        EXPECT_EQ(def_level, 2);
        EXPECT_STREQ(log_module, "comm");
    }
    EXPECT_EQ(set_logger(1, 0, 1, nullptr), -1);
    // 255 characters is the longest module list accepted; the 256 in the table above is one too
    // many.
    EXPECT_EQ(set_logger(4, 0, 64, std::string(255, 'm').c_str()), 0);
    EXPECT_EQ(log_size, 64);
    EXPECT_EQ(strlen(log_module), 255u);
}

TEST_F(Logger, InitLoggerDefaultsModulesAndCreatesFile)
{
    // An empty module list is replaced by "all" at start-up, and the log file is created before
    // any record is written.
    log_module[0] = '\0';
    ASSERT_EQ(init_logger(), 0);
    EXPECT_STREQ(log_module, "all");
    EXPECT_TRUE(exists("/var/cpe.log"));
}

} // namespace
