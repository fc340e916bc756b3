// "cpe_mib.xml": the exact bytes of a save, the round trip through the
// loader, the loader's validation, crash-safe replacement and the save
// thread.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "mib_operation.h"
#include "mib_save.h"
#include "mib_save_xml.h"
#include "mib_test_helpers.h"
#include "mib_xml_parse_to_objtree.h"
#include "test_wait.h"
#include <sys/wait.h>

// rename() of the whole test process, so that a test can make the save's
// final rename fail, kill the process at that moment or hold it until
// mib_rename_release is set. Every other rename goes to the C library's.
enum RenameMode { RENAME_REAL, RENAME_FAIL, RENAME_KILL, RENAME_HOLD };
// Atomic because a save can run on another thread than the test that sets the mode. A forked child
// has its own copy, so a mode set there leaves the parent's renames alone.
static std::atomic<RenameMode> mib_rename_mode{RENAME_REAL};
// Handshake for RENAME_HOLD: rename() sets held, the test sets release. Neither is cleared
// afterwards, so a second hold in the same process would pass straight through unless a test
// resets both first.
static std::atomic<bool> mib_rename_held{false}, mib_rename_release{false};

// C linkage and default visibility export the plain symbol name, so that the dynamic linker can
// bind calls from shared libraries to this definition instead of the C library's.
extern "C" __attribute__((visibility("default"))) int rename(const char *from, const char *to)
{
    // RTLD_NEXT searches the objects loaded after this one. An ordinary lookup could find this
    // very function and recurse without end.
    static auto real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    // Compares the end of the target, because the file lies under a test root whose path comes
    // first. The length check keeps to + n - tail inside the string. Targets ending in "_tmp" or
    // "_lastok" do not match and are renamed normally.
    size_t n = strlen(to), tail = strlen("/kvconf/cpe_mib.xml");
    bool live = n >= tail && strcmp(to + n - tail, "/kvconf/cpe_mib.xml") == 0;
    if (live && mib_rename_mode == RENAME_KILL)
        raise(SIGKILL);
    // Polls until the test releases it, then falls through to the real rename, so a held save
    // still completes.
    if (live && mib_rename_mode == RENAME_HOLD) {
        mib_rename_held = true;
        while (!mib_rename_release)
            usleep(1000);
    }
    // Returns before the real rename, so the target is untouched and the caller sees an ordinary
    // I/O failure with errno set.
    if (live && mib_rename_mode == RENAME_FAIL) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

namespace {

#define MS "InternetGatewayDevice.ManagementServer."
#define AGENT "InternetGatewayDevice.X_KVT_AGENT."

// Trees are filled by path, saved from cpe_mib_root and read back into a separate tree, so a check
// sees what the file holds and not what memory still holds.
class MibFile : public MibTreeTest {
protected:
    // Sets path in the tree under root (created on the way) to value/noti.
    static ParamNode *put(ObjNode *root, const std::string &path, const std::string &value,
                          int noti = 0)
    {
        // Writes the node's fields directly instead of going through setParamValue_s, which lets a
        // test plant values such as a control character. Tests that depend on the need-save flag
        // raise it themselves.
        ParamNode *p = specify_ParamNode_get(root, path.c_str());
        strcpy_s(p->value, value.c_str(), sizeof p->value);
        p->noti = noti;
        return p;
    }
    // The tree of the golden file, in cpe_mib_root.
    static void build_golden_tree()
    {
        ObjNode *r = &cpe_mib_root;
        // Each entry exercises one rule of the format: markup characters in a value, the
        // notification attribute, leading and repeated blanks, an empty value with noti 7, and
        // bytes outside ASCII.
        put(r, "InternetGatewayDevice.DeviceSummary", "a<b & \"c\" > d");
        put(r, MS "URL", "http://acs.example:7547/", 2);
        put(r, MS "Password", "  two  blanks  ", 1);
        put(r, MS "Username", "", 7);
        put(r, MS "Bad", "caf\xc3\xa9");
        put(r, AGENT "Tr069Enable", "1");
        // The largest 32-bit unsigned value, which would come out as -1 if it were formatted as a
        // signed number.
        unsigned int period = 4294967295u;
        setParamValue_u(AGENT "CfgSavePeriod", &period);
        // Two ways to a long line: here the start tag alone is long, in the next entry the value
        // makes it so.
        put(r, "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2."
               "X_VENDOR_ANameThatTakesTheStartTagPastTheMargin", "1", 1);
        put(r, "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.Name",
            "a value long enough to take its line past the seventy-second column");
        // Objects without parameters must be written too. Instance 10 beside instance 2 also gives
        // a pair that text order and number order would place differently.
        getObject("InternetGatewayDevice.WANDevice.1.WANConnectionDevice.10.");
        getObject("InternetGatewayDevice.Empty.");
    }
    // A fresh tree with the file at device path p loaded into it (NULL when
    // the load fails); free with free_specify_cpe_xml_mib.
    static ObjNode *load(const char *p)
    {
        // The root must start zeroed, as an empty node without children or parameters. It stays
        // the caller's when the load fails, so it is freed here on that path.
        ObjNode *root = (ObjNode *)calloc(1, sizeof *root);
        if (load_cpe_xml_mib(root, p) == 0)
            return root;
        free_specify_cpe_xml_mib(root);
        return nullptr;
    }
    static std::string value_of(ObjNode *root, const char *path)
    {
        // The marker keeps an absent parameter apart from one whose value is empty, such as
        // Username in the golden tree.
        ParamNode *p = paramNodeSpecifyTree_search(path, root);
        return p ? p->value : "(missing)";
    }
    std::string golden() const { return mib_read_source("tests/data/mib_golden.xml"); }
};

TEST_F(MibFile, EmptyRootIsWrittenAsHeaderAndOneElement)
{
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    EXPECT_EQ(read("/kvconf/cpe_mib.xml"), "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
                                           "<obj name=\"InternetGatewayDevice\"> \n</obj>\n");
    // The declaration is 39 characters long and its newline makes 40, so the constant includes the
    // line end.
    EXPECT_EQ(strlen(CPE_MIB_HEADER), 40u);
}

TEST_F(MibFile, SaveWritesTheGoldenBytesAndLoadsBackExactly)
{
    build_golden_tree();
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    EXPECT_EQ(read("/kvconf/cpe_mib.xml"), golden());
    EXPECT_EQ(isTr069mib_need_save(), 0);
    EXPECT_EQ(value_of(&cpe_mib_root, MS "Bad"), "caf\xc3\xa9"); // memory unchanged

    ObjNode *back = load("/kvconf/cpe_mib.xml");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(value_of(back, "InternetGatewayDevice.DeviceSummary"), "a<b & \"c\" > d");
    EXPECT_EQ(value_of(back, MS "Password"), "  two  blanks  ");
    EXPECT_EQ(value_of(back, MS "Username"), "");
    // This value does not survive the round trip: the loaded tree holds the placeholder, although
    // the tree in memory keeps the original bytes.
    EXPECT_EQ(value_of(back, MS "Bad"), MIB_INVALID_VALUE);
    EXPECT_EQ(value_of(back, AGENT "CfgSavePeriod"), "4294967295");
    EXPECT_EQ(paramNodeSpecifyTree_search(MS "URL", back)->noti, 2);
    EXPECT_EQ(paramNodeSpecifyTree_search(MS "Password", back)->noti, 1);
    // Stored with noti 7 and an empty value, it comes back as 0, while 1 and 2 survive. A
    // hand-written noti="7" on a parameter with text does load as 7, as the next test shows.
    EXPECT_EQ(paramNodeSpecifyTree_search(MS "Username", back)->noti, 0);
    ObjNode *ten = objNodeSpecifyTree_search(
        "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.10.", back);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->type, OBJ_TYPE_INSTANCE);
    EXPECT_EQ(ten->instance, 10u);
    free_specify_cpe_xml_mib(back);
}

TEST_F(MibFile, LoaderTakesFilesOfTheFormatAsWritten)
{
    const std::string head = "<?xml version=\"1.0\"?>\n";
    // The loader refuses a file without Tr069Enable, so each document meant to load has to carry
    // this object.
    const std::string agent =
        "<obj name=\"X_KVT_AGENT\"><param name=\"Tr069Enable\">1</param></obj>";
    write("/kvconf/a.xml",
          head + "<obj name=\"InternetGatewayDevice\">" + agent +
              "<obj name=\"A\"><param name=\"p\" noti=\"7\">first</param></obj>"
              "<obj name=\"A\"><param name=\"q\">second</param></obj>"
              "<obj name=\"T\"><instance id=\"3\"><param name=\"v\">3</param></instance>"
              "<instance id=\"03\"><param name=\"v\">03</param></instance>"
              "<instance id=\"abc\"/><instance id=\"1\"/></obj></obj>");
    ObjNode *t = load("/kvconf/a.xml");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(paramNodeSpecifyTree_search("InternetGatewayDevice.A.p", t)->noti, 7);
    // The second object named A is dropped whole, not merged into the first, so its parameter q
    // never appears.
    EXPECT_EQ(paramNodeSpecifyTree_search("InternetGatewayDevice.A.q", t), nullptr);
    EXPECT_EQ(value_of(t, "InternetGatewayDevice.T.3.v"), "3");
    ObjNode *table = objNodeSpecifyTree_search("InternetGatewayDevice.T.", t);
    ASSERT_NE(table, nullptr);
    std::string order;
    // The file lists ids 3, 03, abc and 1. Id 03 has the same number as 3 and is dropped, which is
    // why T.3.v stays "3". Id abc counts as number 0, and the list is kept in ascending number
    // order: 0, 1, 3.
    for (ObjNode *c = table->first_child; c; c = c->next)
        order += std::string(c->name) + "/" + std::to_string(c->instance) + " ";
    EXPECT_EQ(order, "abc/0 1/1 3/3 ");
    free_specify_cpe_xml_mib(t);

    // Without the header the outermost element is only a wrapper.
    write("/kvconf/b.xml", "<obj name=\"Outer\"><param name=\"lost\">x</param>"
                           "<obj name=\"InternetGatewayDevice\">" + agent + "</obj></obj>");
    ObjNode *b = load("/kvconf/b.xml");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, "InternetGatewayDevice");
    // The parameter "lost" belonged to the wrapper and must not end up on the real root.
    EXPECT_EQ(b->first_param, nullptr);
    EXPECT_EQ(value_of(b, AGENT "Tr069Enable"), "1");
    free_specify_cpe_xml_mib(b);
}

TEST_F(MibFile, LoaderRefusesInvalidFilesWhole)
{
    const std::string agent =
        "<obj name=\"X_KVT_AGENT\"><param name=\"Tr069Enable\">1</param></obj>";
    // Wraps a fragment in an otherwise acceptable document, so that a case fails for its one
    // defect. Cases that include the agent object get past the Tr069Enable requirement.
    auto doc = [&](const std::string &inner) {
        return "<?xml version=\"1.0\"?>\n<obj name=\"InternetGatewayDevice\">" + inner + "</obj>";
    };
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"not XML", "just text"},
        {"two bytes that start an element", "< "}, // nothing of it may stay allocated
        {"no obj", "<?xml version=\"1.0\"?>\n<param name=\"Tr069Enable\">1</param>"},
        {"no Tr069Enable", doc("<obj name=\"X_KVT_AGENT\"/>")},
        {"unknown element", doc(agent + "<value name=\"x\"/>")},
        {"obj without name", doc(agent + "<obj/>")},
        {"param with empty name", doc(agent + "<param name=\"\">x</param>")},
        {"instance without id", doc(agent + "<obj name=\"T\"><instance/></obj>")},
        {"instance with empty id", doc(agent + "<obj name=\"T\"><instance id=\"\"/></obj>")},
    };
    ObjNode *root = &cpe_mib_root;
    put(root, "InternetGatewayDevice.Kept.v", "old");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write("/kvconf/bad.xml", c.text);
        EXPECT_EQ(load_cpe_xml_mib(root, "/kvconf/bad.xml"), -1);
        EXPECT_EQ(value_of(root, "InternetGatewayDevice.Kept.v"), "old");
        // Kept must still be the single child: a loader that attached objects before it met the
        // error would leave X_KVT_AGENT beside it.
        EXPECT_EQ(root->first_child->next, nullptr);
    }
    EXPECT_EQ(load_cpe_xml_mib(root, "/kvconf/missing.xml"), -1);
    EXPECT_EQ(load_cpe_xml_mib(nullptr, "/kvconf/bad.xml"), -1);
    EXPECT_EQ(load_cpe_xml_reserved_mib(nullptr), -1);
}

// A control character stored before the value tree refused them is saved
// as '?'; a file that holds one (and a byte outside UTF-8) loads with them
// replaced instead of being refused whole.
TEST_F(MibFile, CharactersXmlCannotCarryAreReplacedOnSaveAndOnLoad)
{
    put(&cpe_mib_root, AGENT "Tr069Enable", "1");
    put(&cpe_mib_root, MS "URL", "http://acs\x01.example/", 2);
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    EXPECT_NE(read("/kvconf/cpe_mib.xml").find(">http://acs?.example/<"), std::string::npos)
        << read("/kvconf/cpe_mib.xml");

    // The literal is split after \x01 because a hex escape takes in all hex digits that follow,
    // and the c of "code" is one.
    write("/kvconf/c.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
                           "<obj name=\"InternetGatewayDevice\">"
                           "<obj name=\"X_KVT_AGENT\"><param name=\"Tr069Enable\">1</param></obj>"
                           "<obj name=\"DeviceInfo\">"
                           "<param name=\"ProvisioningCode\" noti=\"1\">bad\x01" "code\xff</param>"
                           "<param name=\"Description\" noti=\"2\">kept &amp; whole</param></obj>"
                           "<obj name=\"T\"><instance id=\"4\"><param name=\"v\">four</param>"
                           "</instance></obj></obj>\n");
    ObjNode *t = load("/kvconf/c.xml");
    ASSERT_NE(t, nullptr);
#define INFO "InternetGatewayDevice.DeviceInfo."
    EXPECT_EQ(value_of(t, INFO "ProvisioningCode"), "bad?code?");
    EXPECT_EQ(paramNodeSpecifyTree_search(INFO "ProvisioningCode", t)->noti, 1);
    EXPECT_EQ(value_of(t, INFO "Description"), "kept & whole");
    EXPECT_EQ(paramNodeSpecifyTree_search(INFO "Description", t)->noti, 2);
#undef INFO
    EXPECT_EQ(value_of(t, "InternetGatewayDevice.T.4.v"), "four");
    EXPECT_EQ(value_of(t, AGENT "Tr069Enable"), "1");
    free_specify_cpe_xml_mib(t);
}

TEST_F(MibFile, SavedFilesArePrivateAndTheLastGoodCopyIsKept)
{
    put(&cpe_mib_root, AGENT "Tr069Enable", "1");
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    std::string first = read("/kvconf/cpe_mib.xml");
    put(&cpe_mib_root, AGENT "Tr069Enable", "0");
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    // The second save keeps the bytes of the file it replaces, so the copy holds Tr069Enable 1
    // while the live file holds 0.
    EXPECT_EQ(read("/kvconf/cpe_mib.xml_lastok"), first);
    EXPECT_NE(read("/kvconf/cpe_mib.xml"), first);
    EXPECT_FALSE(exists("/kvconf/cpe_mib.xml_tmp"));
    for (const char *p : {"/kvconf/cpe_mib.xml", "/kvconf/cpe_mib.xml_lastok"}) {
        struct stat st;
        ASSERT_EQ(stat(path(p).c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
    ASSERT_EQ(load_current_cpe_xml_mib(), 0); // the live file loads over the tree
}

TEST_F(MibFile, FailedSavesKeepTheOldFileAndMarkTheTreeAgain)
{
    put(&cpe_mib_root, AGENT "Tr069Enable", "1");
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    const std::string old = read("/kvconf/cpe_mib.xml");

    put(&cpe_mib_root, AGENT "Tr069Enable", "0");
    mib_rename_mode = RENAME_FAIL;
    EXPECT_EQ(save_cpe_mib_xml(), -1);
    mib_rename_mode = RENAME_REAL;
    EXPECT_EQ(read("/kvconf/cpe_mib.xml"), old);
    EXPECT_FALSE(exists("/kvconf/cpe_mib.xml_tmp"));
    EXPECT_EQ(isTr069mib_need_save(), 1);

    // A path that cannot be written makes every save fail until it is gone.
    tr069mib_saved();
    std::string deep = "InternetGatewayDevice.";
    // "InternetGatewayDevice." has 22 characters and the three names with their dots add 150,
    // which makes 172. The 28-character parameter name set below brings the path to exactly 200.
    for (char c : {'a', 'b', 'c'})
        deep += std::string(49, c) + ".";
    ParamNode *p = put(&cpe_mib_root, deep + "x", "v");
    strcpy(p->name, std::string(28, 'p').c_str()); // the full path reaches 200
    EXPECT_EQ(save_cpe_mib_xml(), -1);
    EXPECT_EQ(read("/kvconf/cpe_mib.xml"), old);
    EXPECT_EQ(isTr069mib_need_save(), 1);

    // Nor can a document larger than the text area.
    delObjectInstance(("InternetGatewayDevice." + std::string(49, 'a') + ".").c_str());
    // The values alone come to 2000 * 500 = 1,000,000 characters, before any markup.
    for (int i = 0; i < 2000; i++)
        put(&cpe_mib_root, "InternetGatewayDevice.Big.p" + std::to_string(i), std::string(500, 'v'));
    // Clears the flag first, so that finding it set afterwards proves the failed save raised it
    // again.
    tr069mib_saved();
    EXPECT_EQ(save_cpe_mib_xml(), -1);
    EXPECT_EQ(read("/kvconf/cpe_mib.xml"), old);
    EXPECT_EQ(isTr069mib_need_save(), 1);

    // Without a readable "param.xml" nothing is saved either.
    delObjectInstance("InternetGatewayDevice.Big.");
    unlink(path("/kvconf/param.xml").c_str());
    tr069mib_saved();
    EXPECT_EQ(save_cpe_mib_xml(), -1);
    EXPECT_EQ(read("/kvconf/cpe_mib.xml"), old);
    EXPECT_EQ(isTr069mib_need_save(), 1);
}

TEST_F(MibFile, SaveKilledBeforeTheRenameLeavesTheOldFileLoadable)
{
    put(&cpe_mib_root, AGENT "Tr069Enable", "1");
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    const std::string old = read("/kvconf/cpe_mib.xml");
    put(&cpe_mib_root, AGENT "Tr069Enable", "0");

    // Empties the stdio buffers before the fork, so the child cannot write the parent's pending
    // output a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        mib_rename_mode = RENAME_KILL;
        save_cpe_mib_xml();
        // Reached when the save returns without getting to the rename. The child then exits
        // normally and the WIFSIGNALED check fails.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read("/kvconf/cpe_mib.xml"), old);
    ObjNode *back = load("/kvconf/cpe_mib.xml");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(value_of(back, AGENT "Tr069Enable"), "1");
    free_specify_cpe_xml_mib(back);
    // The next save replaces the temporary file the killed one left.
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    ObjNode *now = load("/kvconf/cpe_mib.xml");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(value_of(now, AGENT "Tr069Enable"), "0");
    free_specify_cpe_xml_mib(now);
}

TEST_F(MibFile, SaveIfChangedEndsAfterASaveInProgress)
{
    put(&cpe_mib_root, AGENT "Tr069Enable", "1");
    ASSERT_EQ(save_cpe_mib_xml(), 0);
    const std::string old = read("/kvconf/cpe_mib.xml");
    EXPECT_EQ(save_cpe_mib_xml_if_changed(), 0); // nothing changed: nothing written
    EXPECT_EQ(read("/kvconf/cpe_mib.xml"), old);

    // Another thread's save has taken its snapshot (the need-save flag is
    // clear) and not yet replaced the file: the caller must wait for it.
    put(&cpe_mib_root, AGENT "Tr069Enable", "0");
    tr069mib_need_save();
    // Set before the thread starts, otherwise its rename could slip through unheld.
    mib_rename_mode = RENAME_HOLD;
    std::thread other([] { save_cpe_mib_xml(); });
    ASSERT_TRUE(startup_test::wait_until([] { return mib_rename_held.load(); }, 5000));
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        EXPECT_EQ(save_cpe_mib_xml_if_changed(), 0);
        returned = true;
    });
    // There is no event to wait for when a call is meant to stay blocked, so the caller gets 100
    // ms in which to return wrongly. A slow machine can hide an error here but cannot cause a
    // false failure.
    usleep(100000);
    EXPECT_FALSE(returned) << "answered while the file still held the old tree";
    // Release stays true, so a further rename in hold mode, should the caller save as well, is not
    // blocked.
    mib_rename_release = true;
    caller.join();
    other.join();
    mib_rename_mode = RENAME_REAL;
    ObjNode *now = load("/kvconf/cpe_mib.xml");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(value_of(now, AGENT "Tr069Enable"), "0");
    free_specify_cpe_xml_mib(now);
}

TEST_F(MibFile, SaveThreadWritesAMarkedTree)
{
    setenv("CPE_TIME_SCALE", "30000", 1); // the fixed first wait becomes 1 ms
    put(&cpe_mib_root, AGENT "Tr069Enable", "1");
    tr069mib_need_save();
    ASSERT_EQ(saveCpeMib_pthread(), 0);
    ASSERT_TRUE(startup_test::wait_until([&] { return exists("/kvconf/cpe_mib.xml"); }, 5000));
    EXPECT_TRUE(startup_test::wait_until([] { return isTr069mib_need_save() == 0; }, 5000));
}

TEST_F(MibFile, SavePeriodBelowFiveIsRefused)
{
    EXPECT_EQ(cfgSavePeriod, 5u);
    setCfgSavePeriodNew(4);
    EXPECT_EQ(cfgSavePeriod, 5u);
    setCfgSavePeriodNew(60);
    // Moving away from 5 first shows that a refused value keeps the current period and does not
    // reset it to the default. The last call accepts the lower bound and restores the default for
    // later tests.
    EXPECT_EQ(cfgSavePeriod, 60u);
    setCfgSavePeriodNew(0);
    EXPECT_EQ(cfgSavePeriod, 60u);
    setCfgSavePeriodNew(5);
    EXPECT_EQ(cfgSavePeriod, 5u);
}

TEST_F(MibFile, UnsignedValueNodesWriteDecimalText)
{
    EXPECT_EQ(mxmlNewUInteger(nullptr, 1), nullptr);
    mxml_node_t *v = mxmlNewElement(MXML_NO_PARENT, "Value");
    // The new node becomes a child of v, so deleting v at the end frees both.
    ASSERT_NE(mxmlNewUInteger(v, 4294967295u), nullptr);
    char buf[64];
    ASSERT_GT(mxmlSaveString(v, buf, sizeof buf, MXML_NO_CALLBACK), 0);
    EXPECT_STREQ(buf, "<Value>4294967295</Value>\n");
    mxmlDelete(v);
}

} // namespace
