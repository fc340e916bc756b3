// A "/kvconf" that takes no more writes, as a device's flash does when it
// is full or has been remounted read-only after an error: the real agent on
// a sample-gateway root whose kvconf is a small tmpfs that the test fills,
// or a read-only bind mount of itself (the agent holds its lock file open
// there, so the file system itself cannot be remounted). Both live in a
// mount namespace of this test process, which the agent inherits; they go
// with the process. No method is answered as done while its change is not
// on storage: a local write gets its failure result; SetParameterValues,
// SetParameterAttributes, AddObject and DeleteObject are taken back and
// answered 9002, and so are a Download and an Upload that cannot be stored,
// while the session goes on. After a power cut before the store is freed,
// the restarted agent holds none of those changes.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msg_agent.h"
#include "private_mounts.h"

using msg_test::field;
using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char KVCONF[] = "/kvconf";
const char FILLER[] = "/kvconf/filler";
const char DESCRIPTION[] = "InternetGatewayDevice.DeviceInfo.Description";
const char PM_DESCRIPTION[] = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1."
                              "WANIPConnection.1.PortMapping.1.PortMappingDescription";
const char WCD[] = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";
const char CODE[] = "InternetGatewayDevice.DeviceInfo.ProvisioningCode";
const char INTERVAL[] = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval";
const char KEY[] = "InternetGatewayDevice.ManagementServer.ParameterKey";

// How the store refuses writes.
enum class Refusal { FULL, READ_ONLY };

void PrintTo(Refusal r, std::ostream *os) { *os << (r == Refusal::FULL ? "full" : "read-only"); }

} // namespace

class E2eStore : public MsgAgent, public ::testing::WithParamInterface<Refusal> {
protected:
    E2eStore()
    {
        start_in_setup_ = false;
        scale_ = msg_test::session_scale(); // its forced Inform must be answered
    }
    const char *time_scale() const override { return scale_.c_str(); }
    void SetUp() override
    {
        MsgAgent::SetUp();
        ASSERT_NO_FATAL_FAILURE(enter_private_mounts());
        write("/sim/dev/InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod", "3600");
        if (GetParam() == Refusal::FULL) {
            ASSERT_NO_FATAL_FAILURE(move_kvconf_to_small_tmpfs());
        }
    }
    void TearDown() override
    {
        if (agent_ > 0)
            cut_power();
        while (mounted_ > 0 && umount2(path(KVCONF).c_str(), MNT_DETACH) == 0)
            mounted_--;
        MsgAgent::TearDown();
    }
    // kvconf's files on a tmpfs of 4 MiB in kvconf's place.
    void move_kvconf_to_small_tmpfs()
    {
        std::string kv = path(KVCONF), copy = kv + ".disk";
        ASSERT_EQ(rename(kv.c_str(), copy.c_str()), 0) << strerror(errno);
        ASSERT_EQ(mkdir(kv.c_str(), 0755), 0) << strerror(errno);
        ASSERT_EQ(mount("tmpfs", kv.c_str(), "tmpfs", 0, "size=4m,mode=0755"), 0)
            << "tmpfs cannot be mounted: " << strerror(errno);
        mounted_++;
        std::error_code ec;
        std::filesystem::copy(copy, kv, std::filesystem::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    // The store takes no more writes.
    void refuse_writes()
    {
        std::string kv = path(KVCONF);
        if (GetParam() == Refusal::READ_ONLY) {
            ASSERT_EQ(mount(kv.c_str(), kv.c_str(), nullptr, MS_BIND, nullptr), 0)
                << strerror(errno);
            mounted_++;
            ASSERT_EQ(mount(nullptr, kv.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                      0)
                << strerror(errno);
            return;
        }
        int fd = open(path(FILLER).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << strerror(errno);
        std::string chunk(65536, 'f');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        int err = errno;
        close(fd);
        ASSERT_EQ(err, ENOSPC);
    }
    // The store takes writes again.
    void free_store()
    {
        if (GetParam() == Refusal::READ_ONLY) {
            ASSERT_EQ(umount2(path(KVCONF).c_str(), 0), 0) << strerror(errno);
            mounted_--;
        } else {
            ASSERT_EQ(unlink(path(FILLER).c_str()), 0) << strerror(errno);
        }
    }
    // The fault code, or the method, of the CPE's answer to the run's n-th
    // scripted RPC.
    std::string answer(int n) const
    {
        return acs_eval("next((m['fault']['code'] if m.get('fault') else m['method'] for m in R if "
                        "m.get('dir') == 'cpe->acs' and m.get('id') == 'acs-" +
                        std::to_string(n) + "'), '<no answer>')");
    }
    // The notification of Description in the answer to the n-th RPC.
    std::string notification(int n) const
    {
        return acs_eval("next((p['notification'] for m in R if m.get('id') == 'acs-" +
                        std::to_string(n) +
                        "' and m['dir'] == 'cpe->acs' for p in m['params']), '')");
    }

    // The values of the GetParameterValues answering the n-th RPC, by name.
    std::string values(int n) const
    {
        return acs_eval("[(p['name'], p['value']) for m in R if m.get('id') == 'acs-" +
                        std::to_string(n) + "' and m['dir'] == 'cpe->acs' for p in m['params']]");
    }
    // The same list as values() answers when the device holds the earlier
    // values.
    static std::string earlier_values()
    {
        return "[('" + std::string(CODE) + "', 'pc-old'), ('" + INTERVAL + "', '4000'), ('" + KEY +
               "', 'kb1')]";
    }
    // The device library's own files hold the earlier values and instances.
    void expect_device_as_before() const
    {
        EXPECT_EQ(read(std::string("/sim/dev/") + CODE), "pc-old");
        EXPECT_EQ(read(std::string("/sim/dev/") + INTERVAL), "4000");
        EXPECT_EQ(read(std::string("/sim/dev/") + KEY), "kb1");
        EXPECT_FALSE(exists(std::string("/sim/dev/") + WCD + "3."));
    }

    int mounted_ = 0; // mounts made over kvconf
};

// A method answered with a fault leaves the device as it was: the device
// library is given back the earlier value of every parameter written and
// the earlier ParameterKey, and an added instance is deleted there (an
// attribute is taken back in the value tree, which the restart reads); so is
// a local write answered -1, also when it writes the parameter an ACS
// write also wrote. What GetParameterValues and the device's files show,
// before the store is freed and after a restart that follows a good save,
// is what was there before.
TEST_P(E2eStore, ARefusedMethodLeavesTheDeviceAsItWas)
{
    write("/takeback.acs",
          "SetParameterValues --key=kb1 " + std::string(CODE) + "=pc-old " + INTERVAL +
              "=unsignedInt:4000\n"
              "session 6 CONNECTION REQUEST\n"
              "SetParameterValues --key=kb " + CODE + "=pc-new " + INTERVAL + "=unsignedInt:4321\n"
              "AddObject " + WCD + " kb2\n"
              "GetParameterValues " + CODE + " " + INTERVAL + " " + KEY + "\n"
              "GetParameterNames " + WCD + " true\n"
              "SetParameterAttributes " + DESCRIPTION + "=2\n"
              "session 1 BOOT\n"
              "GetParameterValues " + CODE + " " + INTERVAL + " " + KEY + "\n"
              "GetParameterNames " + WCD + " true\n"
              "GetParameterAttributes " + DESCRIPTION + "\n");
    start({"--script", path("/takeback.acs")});
    ASSERT_TRUE(wait_idle()) << read("/out");
    ASSERT_EQ(answer(1), "SetParameterValuesResponse");
    ASSERT_NO_FATAL_FAILURE(refuse_writes());

    std::string set = ask({"--type", "1", "--command", "10", std::string(CODE) + "=local-new"});
    EXPECT_EQ(field(set, "result"), "-1") << set;
    EXPECT_EQ(read(std::string("/sim/dev/") + CODE), "pc-old") << "the local write is taken back";
    EXPECT_EQ(field(ask(msg_test::FORCE_INFORM), "result"), "10");
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out");
    EXPECT_EQ(answer(2), "9002");
    EXPECT_EQ(answer(3), "9002");
    EXPECT_EQ(values(4), earlier_values());
    EXPECT_EQ(acs_eval("[p['name'] for m in R if m.get('id') == 'acs-5' and m['dir'] == 'cpe->acs' "
                       "for p in m['params']]"),
              "['" + std::string(WCD) + "1.', '" + WCD + "2.']");
    EXPECT_EQ(answer(6), "9002");
    expect_device_as_before();

    // The store takes writes again and the agent stops, saving its value
    // tree: what was taken back there does not come back with the restart.
    ASSERT_NO_FATAL_FAILURE(free_store());
    ASSERT_EQ(stop_agent(), 0);
    size_t boots = informs_with("1 BOOT");
    start_agent();
    ASSERT_TRUE(wait_session_with("1 BOOT", boots)) << read("/out");
    EXPECT_EQ(values(7), earlier_values());
    EXPECT_EQ(acs_eval("len([p for m in R if m.get('id') == 'acs-8' and m['dir'] == 'cpe->acs' "
                       "for p in m['params']])"),
              "2");
    EXPECT_EQ(notification(9), "0") << "the value tree's attribute is taken back";
    expect_device_as_before();
}

TEST_P(E2eStore, NothingIsAnsweredDoneThatIsNotOnStorage)
{
    write("/store.acs",
          "session 6 CONNECTION REQUEST\n"
          "SetParameterValues --key=pk-new " + std::string(PM_DESCRIPTION) + "=acs-new\n"
          "SetParameterAttributes " + DESCRIPTION + "=2\n"
          "AddObject " + WCD + " add-key\n"
          "DeleteObject " + WCD + "1.WANIPConnection.1.PortMapping.1. del-key\n"
          "Download CommandKey=dl-stuck 'FileType=3 Vendor Configuration File' "
          "URL=http://127.0.0.1:1/none.cfg\n"
          "Upload CommandKey=ul-stuck 'FileType=2 Vendor Log File' URL=http://127.0.0.1:1/log\n"
          "GetParameterAttributes " + DESCRIPTION + "\n"
          "GetParameterNames " + WCD + " true\n"
          "session 1 BOOT\n"
          "GetParameterAttributes " + DESCRIPTION + "\n"
          "GetParameterNames " + WCD + " true\n"
          "SetParameterAttributes " + DESCRIPTION + "=1\n");
    start({"--script", path("/store.acs")});
    ASSERT_TRUE(wait_idle()) << read("/out");
    const std::string mib_before = read(startup_test::MIB);
    ASSERT_NO_FATAL_FAILURE(refuse_writes());

    std::string set =
        ask({"--type", "1", "--command", "10", std::string(PM_DESCRIPTION) + "=local-new"});
    EXPECT_EQ(field(set, "result"), "-1") << set;
    EXPECT_EQ(msg_test::values(set), std::vector<std::string>{"-1"}) << set;
    EXPECT_EQ(field(ask(msg_test::FORCE_INFORM), "result"), "10");
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out");
    const char *want[] = {"9002", "9002", "9002", "9002", "9002", "9002",
                          "GetParameterAttributesResponse", "GetParameterNamesResponse"};
    for (int n = 1; n <= 8; n++)
        EXPECT_EQ(answer(n), want[n - 1]) << "RPC " << n;
    EXPECT_EQ(notification(7), "0") << "the attribute is taken back";
    EXPECT_EQ(acs_eval("[p['name'] for m in R if m.get('id') == 'acs-8' and m['dir'] == 'cpe->acs' "
                       "for p in m['params']]"),
              "['" + std::string(WCD) + "1.', '" + WCD + "2.']")
        << "the added instance is taken back";
    const char *episode = GetParam() == Refusal::FULL ? "the store of cpe_mib.xml is full"
                                                      : "the store of cpe_mib.xml is read-only";
    EXPECT_EQ(count_of(read(msg_test::LOG), episode), 1u) << "logged once, not per save";
    EXPECT_TRUE(read(startup_test::MIB) == mib_before);

    // The power is cut before the store is freed.
    cut_power();
    ASSERT_NO_FATAL_FAILURE(free_store());
    EXPECT_EQ(read("/kvconf/dl.conf"), "") << "nothing of the refused transfers is owed";
    size_t boots = informs_with("1 BOOT");
    start_agent();
    ASSERT_TRUE(wait_session_with("1 BOOT", boots)) << read("/out");
    EXPECT_EQ(notification(9), "0");
    EXPECT_EQ(answer(10), "GetParameterNamesResponse");
    EXPECT_EQ(acs_eval("len([p for m in R if m.get('id') == 'acs-10' and m['dir'] == 'cpe->acs' "
                       "for p in m['params']])"),
              "2");
    EXPECT_EQ(answer(11), "SetParameterAttributesResponse") << "the store takes changes again";
    EXPECT_EQ(requests("TransferComplete").size(), 0u);
}

// A refused local write that writes one parameter twice leaves the device
// with the value it held before the first (the later write is taken back
// first), and raises no value-change notice: ProvisioningCode is active, so
// a kept write of it opens a "4 VALUE CHANGE" session by itself.
TEST_P(E2eStore, ARefusedLocalWriteIsUndoneLatestFirstAndRaisesNothing)
{
    start();
    ASSERT_TRUE(wait_idle()) << read("/out");
    const std::string code = CODE;
    size_t changes = informs_with("4 VALUE CHANGE");
    std::string kept = ask({"--type", "1", "--command", "10", code + "=local-old"});
    ASSERT_EQ(field(kept, "result"), "0") << kept;
    ASSERT_TRUE(wait_session_with("4 VALUE CHANGE", changes)) << read("/acs.out");
    changes = informs_with("4 VALUE CHANGE");
    ASSERT_NO_FATAL_FAILURE(refuse_writes());

    std::string set = ask({"--type", "1", "--command", "10", code + "=local-a", code + "=local-b"});
    EXPECT_EQ(field(set, "result"), "-1") << set;
    EXPECT_EQ(read("/sim/dev/" + code), "local-old") << "the earlier write is taken back last";
    size_t forced = informs_with(startup_test::CONNECTION_REQUEST);
    EXPECT_EQ(field(ask(msg_test::FORCE_INFORM), "result"), "10");
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, forced)) << read("/acs.out");
    EXPECT_EQ(informs_with("4 VALUE CHANGE"), changes) << "a notice of a write taken back";
}

INSTANTIATE_TEST_SUITE_P(Refusals, E2eStore, ::testing::Values(Refusal::FULL, Refusal::READ_ONLY),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param == Refusal::FULL ? "Full" : "ReadOnly");
                         });
