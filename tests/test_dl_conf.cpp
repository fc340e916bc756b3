// The pending-transfer file "dl.conf" and the factory-reset flag file
// "fr.conf": byte formats, the empty and missing files, and damaged files.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dl_conf.h"
#include "factory_reset.h"
#include "test_sandbox.h"
#include "utils.h"

namespace {

const char *const DL = "/kvconf/dl.conf";
const char *const FR = "/kvconf/fr.conf";

std::string flagged(int32_t flag, const void *record, size_t size)
{
    return std::string(reinterpret_cast<const char *>(&flag), sizeof flag) +
           std::string(static_cast<const char *>(record), size);
}

using DlConf = Sandbox;

// A download record, padding bytes included, travels through the file
// unchanged; the read consumes it and leaves an empty file behind.
TEST_F(DlConf, DownloadRecordRoundTrip)
{
    DownloadRecord rec;
    memset(&rec, 0xA5, sizeof rec);
    strcpy_s(rec.CommandKey, "key-1", sizeof rec.CommandKey);
    strcpy_s(rec.FileType, "1 Firmware Upgrade Image", sizeof rec.FileType);
    strcpy_s(rec.URL, "http://127.0.0.1/fw.bin", sizeof rec.URL);
    strcpy_s(rec.Username, "", sizeof rec.Username);
    strcpy_s(rec.Password, "secret", sizeof rec.Password);
    strcpy_s(rec.TargetFileName, "fw.bin", sizeof rec.TargetFileName);
    strcpy_s(rec.SuccessURL, "", sizeof rec.SuccessURL);
    strcpy_s(rec.FailureURL, "", sizeof rec.FailureURL);
    rec.FileSize = 4096;

    ASSERT_EQ(write_dl_conf(DL, 0, &rec), 0);
    EXPECT_EQ(read(DL), flagged(0, &rec, sizeof rec));
    struct stat st;
    ASSERT_EQ(stat(path(DL).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "holds the transfer password";

    EXPECT_EQ(flag_dl_conf(DL), 0);
    DownloadRecord back;
    ASSERT_EQ(read_dl_conf(DL, &back), 0);
    EXPECT_EQ(memcmp(&back, &rec, sizeof rec), 0);
    EXPECT_TRUE(exists(DL));
    EXPECT_EQ(read(DL), "");
    EXPECT_EQ(flag_dl_conf(DL), -2);
}

// Each record replaces the whole file: flag 1 over flag 0 leaves 312 bytes,
// flag 0 over flag 1 leaves 1660; any other flag touches nothing.
TEST_F(DlConf, EachWriteReplacesTheWholeFile)
{
    DownloadRecord dl = {};
    TransferCompleteRecord tc = {};
    strcpy_s(tc.CommandKey, "key-2", sizeof tc.CommandKey);
    tc.FaultCode = 9002;
    strcpy_s(tc.FaultString, "Internal error", sizeof tc.FaultString);
    tc.StartTime = 1000;
    tc.CompleteTime = 2000;

    ASSERT_EQ(write_dl_conf(DL, 0, &dl), 0);
    ASSERT_EQ(write_dl_conf(DL, 1, &tc), 0);
    EXPECT_EQ(read(DL), flagged(1, &tc, sizeof tc));
    EXPECT_EQ(flag_dl_conf(DL), 1);
    ASSERT_EQ(write_dl_conf(DL, 0, &dl), 0);
    EXPECT_EQ(read(DL).size(), 1660u);

    ASSERT_EQ(write_dl_conf(DL, 1, &tc), 0);
    EXPECT_EQ(write_dl_conf(DL, 2, &tc), -1);
    EXPECT_EQ(read(DL), flagged(1, &tc, sizeof tc));
    TransferCompleteRecord back;
    ASSERT_EQ(read_dl_conf(DL, &back), 0);
    EXPECT_EQ(memcmp(&back, &tc, sizeof tc), 0);
}

// The file holds the transfers owed, oldest first: a read takes the first
// entry and leaves the others; a damaged entry anywhere sets the whole file
// aside.
TEST_F(DlConf, SeveralEntriesOldestFirst)
{
    DownloadRecord dl = {};
    strcpy_s(dl.CommandKey, "queued", sizeof dl.CommandKey);
    strcpy_s(dl.FileType, "1 Firmware Upgrade Image", sizeof dl.FileType);
    strcpy_s(dl.URL, "http://127.0.0.1/fw.bin", sizeof dl.URL);
    TransferCompleteRecord up = {};
    strcpy_s(up.CommandKey, "uploaded", sizeof up.CommandKey);
    const std::string both = flagged(3, &up, sizeof up) + flagged(2, &dl, sizeof dl);
    write(DL, both);
    EXPECT_EQ(flag_dl_conf(DL), 3);
    TransferCompleteRecord first;
    ASSERT_EQ(read_dl_conf(DL, &first), 0);
    EXPECT_STREQ(first.CommandKey, "uploaded");
    EXPECT_EQ(read(DL), flagged(2, &dl, sizeof dl));

    write(DL, both + flagged(1, &up, 100));
    DownloadRecord buf;
    EXPECT_EQ(read_dl_conf(DL, &buf), -1);
    EXPECT_FALSE(exists(DL));
    EXPECT_EQ(read(std::string(DL) + ".bad"), both + flagged(1, &up, 100));
}

TEST_F(DlConf, MissingAndEmptyFiles)
{
    DownloadRecord buf;
    EXPECT_EQ(flag_dl_conf(DL), -1);
    EXPECT_EQ(read_dl_conf(DL, &buf), -1);
    EXPECT_FALSE(exists(DL));

    write(DL, "");
    EXPECT_EQ(flag_dl_conf(DL), -2);
    EXPECT_EQ(read_dl_conf(DL, &buf), -1);
    EXPECT_TRUE(exists(DL));
    EXPECT_FALSE(exists(std::string(DL) + ".bad"));

    write(DL, std::string("\x01\x00", 2));
    EXPECT_EQ(flag_dl_conf(DL), -1) << "no whole flag";
}

// A file whose record is short, whose flag is unknown, whose text has no
// terminator, or that is larger than any the agent writes fails the read
// and is moved aside, so the next start meets no pending transfer instead
// of the same failure. Each damaged file is kept: the first as ".bad", the
// later ones as ".bad.1", ".bad.2", ...
TEST_F(DlConf, DamagedFileIsSetAside)
{
    DownloadRecord dl = {};
    std::string unterminated = flagged(0, &dl, sizeof dl);
    memset(&unterminated[4], 'k', DL_COMMAND_KEY_SIZE);
    TransferCompleteRecord tc = {};
    std::string bad_fault = flagged(1, &tc, sizeof tc);
    memset(&bad_fault[4 + 40], 'f', TC_FAULT_STRING_SIZE);
    UploadRecord ul = {};
    std::string bad_url = flagged(DL_CONF_FLAG_UPLOAD_OWED, &ul, sizeof ul);
    memset(&bad_url[4 + 98], 'u', DL_TEXT_SIZE);
    struct Case {
        const char *what;
        std::string image;
        int flag;
    } cases[] = {
        {"flag 0 alone", flagged(0, "", 0), 0},
        {"download cut short", flagged(0, &dl, 1000), 0},
        {"transfer result cut short", flagged(1, &tc, 307), 1},
        {"unknown flag", flagged(7, &dl, sizeof dl), 7},
        {"command key unterminated", unterminated, 0},
        {"fault string unterminated", bad_fault, 1},
        {"upload URL unterminated", bad_url, DL_CONF_FLAG_UPLOAD_OWED},
        {"upload cut short", flagged(DL_CONF_FLAG_UPLOAD_OWED, &ul, 875), DL_CONF_FLAG_UPLOAD_OWED},
        {"beyond the read limit", std::string(DL_CONF_MAX_SIZE + 1, '\0'), 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(DL, c.image);
        EXPECT_EQ(flag_dl_conf(DL), c.flag);
        DownloadRecord buf;
        EXPECT_EQ(read_dl_conf(DL, &buf), -1);
        EXPECT_FALSE(exists(DL));
        std::string bad = std::string(DL) + ".bad" + (n ? "." + std::to_string(n) : "");
        EXPECT_TRUE(read(bad) == c.image) << bad;
        EXPECT_EQ(flag_dl_conf(DL), -1);
        n++;
    }
    EXPECT_TRUE(read(std::string(DL) + ".bad") == cases[0].image) << "the first is kept";
}

// Every whole entry is read as it stands: a download without a URL, an
// upload without a FileType (an earlier build stored such orders) and an
// outcome whose fault code no transfer gives are each read in turn, and
// the file is not set aside for them.
TEST_F(DlConf, WholeEntriesAreReadEachOnItsOwn)
{
    DownloadRecord no_url = {};
    strcpy_s(no_url.FileType, "1 Firmware Upgrade Image", sizeof no_url.FileType);
    UploadRecord no_type = {};
    strcpy_s(no_type.URL, "http://127.0.0.1/log", sizeof no_type.URL);
    TransferCompleteRecord odd = {};
    odd.FaultCode = -7;
    const std::string entries[] = {flagged(DL_CONF_FLAG_DOWNLOAD_OWED, &no_url, sizeof no_url),
                                   flagged(DL_CONF_FLAG_UPLOAD_OWED, &no_type, sizeof no_type),
                                   flagged(1, &odd, sizeof odd)};
    write(DL, entries[0] + entries[1] + entries[2]);
    for (const std::string &e : entries) {
        char back[sizeof(DownloadRecord)];
        EXPECT_EQ(flag_dl_conf(DL), (int)(unsigned char)e[0]);
        ASSERT_EQ(read_dl_conf(DL, back), 0);
        EXPECT_TRUE(std::string(back, e.size() - 4) == e.substr(4));
    }
    EXPECT_EQ(read(DL), "");
    EXPECT_FALSE(exists(std::string(DL) + ".bad"));
}

TEST_F(DlConf, FactoryResetFlagFile)
{
    struct Case {
        const char *what;
        bool present;
        std::string content;
        int result;
    } cases[] = {
        {"missing", false, "", 0},
        {"empty", true, "", -2},
        {"flag 0", true, std::string("\0\0\0\0", 4), 0},
        {"flag 1", true, std::string("\x01\0\0\0", 4), 1},
        {"cut short", true, std::string("\x01\0", 2), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove(path(FR).c_str());
        if (c.present)
            write(FR, c.content);
        EXPECT_EQ(read_fr_conf(FR), c.result);
        EXPECT_TRUE(exists(FR));
        EXPECT_EQ(read(FR), c.content) << "a read never changes the file";
    }

    ASSERT_EQ(write_fr_conf(FR, 1), 0);
    EXPECT_EQ(read(FR), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(read_fr_conf(FR), 1);
    ASSERT_EQ(write_fr_conf(FR, 0), 0);
    EXPECT_EQ(read(FR).size(), 4u);
    EXPECT_EQ(read_fr_conf(FR), 0);
    EXPECT_EQ(write_fr_conf("/kvconf/no-dir/fr.conf", 1), -1);
}

} // namespace
