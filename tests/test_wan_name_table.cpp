// The WAN name table through its exported functions: insertion and reuse of
// free entries, exact look-ups, deletes, renames and the bound of twenty
// entries.
#include <gtest/gtest.h>

#include <string>

#include "wan_name_table.h"

namespace {

const std::string WCD = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";

// The closing dot belongs to the key, because look-ups compare the whole path.
std::string ip_path(int n) { return WCD + std::to_string(n) + ".WANIPConnection.1."; }
std::string ppp_path(int n) { return WCD + std::to_string(n) + ".WANPPPConnection.1."; }

std::string name_of(const std::string &path)
{
    const char *name = queryWanNameByInstancePath(path.c_str());
    return name ? name : "<none>";
}

std::string path_of(const std::string &name)
{
    const char *path = queryInstancePathByWanName(name.c_str());
    return path ? path : "<none>";
}

// Gives path i the name "Wi", for example W5 for ip_path(5). A failed ASSERT returns from here
// only, so the calling test runs on with a shorter table.
void fill(int count)
{
    for (int i = 1; i <= count; i++)
        ASSERT_EQ(newWanName2InstancePathEntry(ip_path(i).c_str(), ("W" + std::to_string(i)).c_str()), 0);
}

} // namespace

// The table is one per process, so it is emptied on both sides of a test.
class WanNameTable : public ::testing::Test {
protected:
    void SetUp() override { initWanName2InstancePathTable(); }
    void TearDown() override { initWanName2InstancePathTable(); }
};

// The path is the key of an insertion: the second call overwrites the name in place, and the first
// name then finds nothing.
TEST_F(WanNameTable, ASecondNameForAPathReplacesTheFirst)
{
    EXPECT_EQ(newWanName2InstancePathEntry(ip_path(1).c_str(), "1_TR069_R_VID_46"), 0);
    EXPECT_EQ(newWanName2InstancePathEntry(ip_path(1).c_str(), "1_TR069_INTERNET_R_VID_46"), 0);
    EXPECT_EQ(name_of(ip_path(1)), "1_TR069_INTERNET_R_VID_46");
    EXPECT_EQ(path_of("1_TR069_R_VID_46"), "<none>");
    // Two paths with one name: the look-up by name gives the lower entry.
    EXPECT_EQ(newWanName2InstancePathEntry(ip_path(2).c_str(), "1_TR069_INTERNET_R_VID_46"), 0);
    EXPECT_EQ(path_of("1_TR069_INTERNET_R_VID_46"), ip_path(1));
}

TEST_F(WanNameTable, LookUpsAreExactAndRefuseEmptyKeys)
{
    fill(2);
    // The cast gives both list elements the type const char *; a bare nullptr would stop the
    // list's type from being deduced.
    for (const char *key : {"", static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(queryWanNameByInstancePath(key), nullptr);
        EXPECT_EQ(queryInstancePathByWanName(key), nullptr);
        EXPECT_EQ(newWanName2InstancePathEntry(key, "W"), -1);
        EXPECT_EQ(newWanName2InstancePathEntry(ip_path(3).c_str(), key), -1);
        EXPECT_EQ(deleteEntryByInstancePath(key), -1);
    }
    std::string no_dot = ip_path(1).substr(0, ip_path(1).size() - 1);
    EXPECT_EQ(name_of(no_dot), "<none>");
    EXPECT_EQ(path_of("w1"), "<none>");
    EXPECT_EQ(deleteEntryByWanName(nullptr), -1);
    // Deleting a name that is not there counts as success, whereas a null name is refused.
    EXPECT_EQ(deleteEntryByWanName("absent"), 0);
    EXPECT_EQ(name_of(ip_path(1)), "W1");
}

TEST_F(WanNameTable, TwentyEntriesAndTheLowestFreeOneIsReused)
{
    fill(WAN_NAME_TABLE_SIZE);
    EXPECT_EQ(newWanName2InstancePathEntry(ip_path(21).c_str(), "W21"), -1);
    EXPECT_EQ(name_of(ip_path(21)), "<none>");
    // A full table still takes this call, because a known path needs no free entry.
    EXPECT_EQ(newWanName2InstancePathEntry(ip_path(5).c_str(), "W5b"), 0); // present: renamed
    EXPECT_EQ(deleteEntryByInstancePath(ip_path(5).c_str()), 0);
    // Two deletes free two places, so paths 21 and 22 fit and path 23 is refused again.
    EXPECT_EQ(deleteEntryByWanName("W7"), 0);
    EXPECT_EQ(name_of(ip_path(7)), "<none>");
    EXPECT_EQ(newWanName2InstancePathEntry(ip_path(21).c_str(), "W21"), 0);
    EXPECT_EQ(newWanName2InstancePathEntry(ip_path(22).c_str(), "W22"), 0);
    EXPECT_EQ(newWanName2InstancePathEntry(ip_path(23).c_str(), "W23"), -1);
    EXPECT_EQ(name_of(ip_path(21)), "W21");
}

TEST_F(WanNameTable, LongTextsAreCutToTheirFields)
{
    // Both texts exceed their fields. One byte of each field is left for the terminator, so SIZE -
    // 1 characters remain and the cut name finds the cut path.
    std::string path(600, 'p'), name(300, 'n');
    ASSERT_EQ(newWanName2InstancePathEntry(path.c_str(), name.c_str()), 0);
    EXPECT_EQ(path_of(name.substr(0, WAN_NAME_NAME_SIZE - 1)), path.substr(0, WAN_NAME_PATH_SIZE - 1));
}

TEST_F(WanNameTable, RenamesReachEveryEntryOfThePath)
{
    fill(1);
    ASSERT_EQ(newWanName2InstancePathEntry(ip_path(2).c_str(), "W2"), 0);
    ASSERT_EQ(updateInstancePathToTable(ip_path(2).c_str(), ip_path(1).c_str()), 0);
    EXPECT_EQ(path_of("W2"), ip_path(1)); // two entries now share the path
    // With two entries on one path, the look-up by path answers with the lower one, W1.
    EXPECT_EQ(name_of(ip_path(1)), "W1");
    // One rename moves both entries that share the path; stopping at the first match would leave
    // W2 behind.
    EXPECT_EQ(updateInstancePathToTable(ip_path(1).c_str(), ip_path(3).c_str()), 0);
    EXPECT_EQ(path_of("W1"), ip_path(3));
    EXPECT_EQ(path_of("W2"), ip_path(3));
    EXPECT_EQ(updateInstancePathToTable("", ip_path(4).c_str()), 0);
}

TEST_F(WanNameTable, TheInternetPppConnectionIsFoundByNameAndKind)
{
    // The preset text shows that a search without a result leaves the caller's buffer alone.
    char buf[WAN_NAME_PATH_SIZE] = "untouched";
    EXPECT_EQ(findInternetPPPInstancePath(buf, sizeof buf), -1);
    // Neither entry qualifies: this one has the upper-case word but is an IP connection, and the
    // next is a PPP connection whose "internet" is in lower case.
    ASSERT_EQ(newWanName2InstancePathEntry(ip_path(1).c_str(), "1_INTERNET_R_VID_41"), 0);
    ASSERT_EQ(newWanName2InstancePathEntry(ppp_path(2).c_str(), "2_internet_R_VID_42"), 0);
    EXPECT_EQ(findInternetPPPInstancePath(buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "untouched");
    ASSERT_EQ(newWanName2InstancePathEntry(ppp_path(3).c_str(), "3_TR069_INTERNET_R_VID_43"), 0);
    EXPECT_EQ(findInternetPPPInstancePath(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), ppp_path(3));
    // A matching entry exists by now, so the refusal comes from the null buffer.
    EXPECT_EQ(findInternetPPPInstancePath(nullptr, 10), -1);
}
