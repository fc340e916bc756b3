// The deferred-task queue: placement by name, duplicates, the task file's
// byte format, and the start-up read of good, empty and damaged files.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cpe_req_list.h"
#include "cpe_task_list.h"
#include "dl_conf.h"
#include "event.h"
#include "global_res.h"
#include "test_sandbox.h"
#include "utils.h"

namespace {

const char *const TASK_FILE = "/kvconf/tasklist_conf.conf";

std::vector<std::string> queue_names()
{
    std::vector<std::string> names;
    for (TaskNode *n = cpe_task_list.next; n != &cpe_task_list; n = n->next)
        names.push_back(n->name);
    return names;
}

// A task-file image: the count, then one 268-byte record per name (a name
// of 256 or more characters fills the field without a terminator).
std::string task_image(int32_t count, const std::vector<std::string> &names)
{
    std::string image(reinterpret_cast<const char *>(&count), sizeof count);
    for (const std::string &n : names) {
        std::string rec(TASK_RECORD_SIZE, '\0');
        rec.replace(0, std::min(n.size(), (size_t)TASK_NAME_SIZE), n.substr(0, TASK_NAME_SIZE));
        image += rec;
    }
    return image;
}

class Task : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        strcpy_s(task_conf_path, TASK_FILE, sizeof task_conf_path);
        strcpy_s(dl_conf_path, "/kvconf/dl.conf", sizeof dl_conf_path);
        init_task_list();
        init_req_list();
    }
    void TearDown() override
    {
        init_task_list();
        Sandbox::TearDown();
    }
    // A new record with key, a FileType and a URL.
    template <typename Record> static Record *transfer(const char *key)
    {
        Record *r = static_cast<Record *>(calloc(1, sizeof(Record)));
        strcpy_s(r->CommandKey, key, sizeof r->CommandKey);
        strcpy_s(r->FileType, "1 Vendor Configuration File", sizeof r->FileType);
        strcpy_s(r->URL, "http://127.0.0.1/file", sizeof r->URL);
        return r;
    }
    static DownloadRecord *download(const char *key)
    {
        DownloadRecord *r = transfer<DownloadRecord>(key);
        strcpy_s(r->Password, "secret", sizeof r->Password);
        return r;
    }
    static UploadRecord *upload(const char *key) { return transfer<UploadRecord>(key); }
    template <typename Record> static std::string flagged(int32_t flag, const Record &r)
    {
        return std::string(reinterpret_cast<const char *>(&flag), sizeof flag) +
               std::string(reinterpret_cast<const char *>(&r), sizeof r);
    }
};

// Every kind placed by its rule, saved in queue order with zero words, and
// read back in the same order without arguments.
TEST_F(Task, PlacesEveryKindAndRoundTripsThroughTheFile)
{
    ASSERT_EQ(add_task_list(TASK_REBOOT, nullptr), 0);
    ASSERT_EQ(add_task_list(TASK_FACTORY_RESET, nullptr), 0);
    ASSERT_EQ(add_task_list(TASK_UPLOAD, upload("u")), 0);
    ASSERT_EQ(add_task_list(TASK_DIAGNOSTIC, nullptr), 0);
    ASSERT_EQ(add_task_list(TASK_DOWNLOAD, download("k1")), 0);
    const std::vector<std::string> order = {TASK_UPLOAD, TASK_FACTORY_RESET, TASK_DIAGNOSTIC,
                                            TASK_DOWNLOAD, TASK_REBOOT};
    EXPECT_EQ(queue_names(), order);
    EXPECT_EQ(count_task_list(&cpe_task_list), 5);

    EXPECT_EQ(write_task_to_file(), 0);
    EXPECT_EQ(count_task_list(&cpe_task_list), 0);
    EXPECT_EQ(read(TASK_FILE), task_image(5, order));

    EXPECT_EQ(read_task_from_file(), 0);
    EXPECT_EQ(queue_names(), order);
    for (TaskNode *n = cpe_task_list.next; n != &cpe_task_list; n = n->next)
        EXPECT_EQ(n->argument, nullptr) << n->name;
}

// Every Download and Upload is a task of its own: uploads stay at the
// front in the order they came, downloads stand before the reboot in
// theirs, and "dl.conf" holds each transfer's record as owed (flag 4 for a
// download, 5 for an upload), in the order they came. Other names are
// queued once (a duplicate is answered 0 and changes nothing).
// Once TRANSFER_QUEUE_MAX transfers are owed, a further one is refused and
// its record stays with the caller.
TEST_F(Task, EveryTransferIsQueuedOtherNamesOnce)
{
    ASSERT_EQ(add_task_list(TASK_REBOOT, nullptr), 0);
    DownloadRecord *first = download("first"), *second = download("second");
    const DownloadRecord first_copy = *first, second_copy = *second;
    UploadRecord *u1 = upload("u1"), *u2 = upload("u2");
    const UploadRecord u1_copy = *u1, u2_copy = *u2;
    ASSERT_EQ(add_task_list(TASK_DOWNLOAD, first), 0);
    ASSERT_EQ(add_task_list(TASK_UPLOAD, u1), 0);
    ASSERT_EQ(add_task_list(TASK_DOWNLOAD, second), 0);
    ASSERT_EQ(add_task_list(TASK_UPLOAD, u2), 0);
    ASSERT_EQ(add_task_list(TASK_REBOOT, nullptr), 0);
    EXPECT_EQ(queue_names(), (std::vector<std::string>{TASK_UPLOAD, TASK_UPLOAD, TASK_DOWNLOAD,
                                                       TASK_DOWNLOAD, TASK_REBOOT}));
    std::vector<std::string> keys;
    for (TaskNode *n = cpe_task_list.next; n->argument; n = n->next)
        keys.push_back((const char *)n->argument); // both records start with the key
    EXPECT_EQ(keys, (std::vector<std::string>{"u1", "u2", "first", "second"}));
    EXPECT_EQ(read(dl_conf_path), flagged(DL_CONF_FLAG_DOWNLOAD_OWED, first_copy) +
                                      flagged(DL_CONF_FLAG_UPLOAD_OWED, u1_copy) +
                                      flagged(DL_CONF_FLAG_DOWNLOAD_OWED, second_copy) +
                                      flagged(DL_CONF_FLAG_UPLOAD_OWED, u2_copy));

    while (count_task_list(&cpe_task_list) < TRANSFER_QUEUE_MAX + 1)
        ASSERT_EQ(add_task_list(TASK_UPLOAD, upload("more")), 0);
    EXPECT_EQ(transfer_queue_full(), 1);
    DownloadRecord *refused = download("refused");
    EXPECT_EQ(add_task_list(TASK_DOWNLOAD, refused), -1);
    free(refused);
    EXPECT_EQ(count_task_list(&cpe_task_list), TRANSFER_QUEUE_MAX + 1);
}

// An acknowledged outcome whose removal from "dl.conf" cannot be written
// (the file's temporary copy cannot be made) still counts as owed, so no
// order is taken that a later start would find beyond the limit; the next
// check writes the removal once it can, and the order is taken then.
TEST_F(Task, OutcomeLeftInTheFileCountsUntilItsRemovalIsWritten)
{
    TransferCompleteRecord acked = {};
    strcpy_s(acked.CommandKey, "acked", sizeof acked.CommandKey);
    write(dl_conf_path, flagged(DL_CONF_FLAG_TRANSFER_DONE, acked));
    TransferCompleteRecord *queued = (TransferCompleteRecord *)malloc(sizeof acked);
    *queued = acked;
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, queued), 0); // as the start-up queues it
    for (int i = 1; i < TRANSFER_QUEUE_MAX; i++)
        ASSERT_EQ(add_task_list(TASK_DOWNLOAD, download("owed")), 0);
    EXPECT_EQ(transfer_queue_full(), 1);
    const size_t owed_size = (TRANSFER_QUEUE_MAX - 1) * (4 + sizeof(DownloadRecord));

    const std::string tmp = path(std::string(dl_conf_path) + ".tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    free_req_node(search_req_node(REQ_TRANSFER_COMPLETE)); // the ACS acknowledged it
    EXPECT_EQ(read(dl_conf_path).size(), 4 + sizeof acked + owed_size) << "still in the file";
    EXPECT_EQ(transfer_queue_full(), 1);
    DownloadRecord *refused = download("refused");
    EXPECT_EQ(add_task_list(TASK_DOWNLOAD, refused), -1);
    free(refused);

    ASSERT_EQ(rmdir(tmp.c_str()), 0);
    EXPECT_EQ(transfer_queue_full(), 0);
    EXPECT_EQ(read(dl_conf_path).size(), owed_size) << "the removal is written";
    ASSERT_EQ(add_task_list(TASK_DOWNLOAD, download("eighth")), 0);
    EXPECT_EQ(transfer_queue_full(), 1);
    EXPECT_EQ(read(dl_conf_path).size(), owed_size + 4 + sizeof(DownloadRecord));
}

// A run whose outcome cannot take its transfer's place in "dl.conf" leaves
// that change owed to the file: once the outcome is acknowledged and the
// file can be written, neither the transfer nor its outcome stays there,
// so no later start runs or reports it again.
TEST_F(Task, OutcomeThatCouldNotReplaceItsTransferIsWrittenLater)
{
    ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
    ASSERT_EQ(add_task_list(TASK_DOWNLOAD, download("runs-once")), 0);
    const std::string tmp = path(std::string(dl_conf_path) + ".tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    EXPECT_EQ(exec_task(), 0); // no device library here: the download fails
    EXPECT_EQ(read(dl_conf_path).size(), 4 + sizeof(DownloadRecord)) << "the transfer stays";
    ReqNode *req = search_req_node(REQ_TRANSFER_COMPLETE);
    ASSERT_NE(req, nullptr);
    EXPECT_STREQ(((const TransferCompleteRecord *)req->data)->CommandKey, "runs-once");
    free_req_node(req); // the ACS acknowledged it
    EXPECT_EQ(read(dl_conf_path).size(), 4 + sizeof(DownloadRecord));

    ASSERT_EQ(rmdir(tmp.c_str()), 0);
    EXPECT_EQ(transfer_queue_full(), 0);
    EXPECT_EQ(read(dl_conf_path), "");
}

// Refusals queue nothing and leave the record with the caller.
TEST_F(Task, RefusalsQueueNothing)
{
    ASSERT_EQ(add_task_list(TASK_REBOOT, nullptr), 0);
    EXPECT_EQ(add_task_list("dev_format", nullptr), -1);
    EXPECT_EQ(add_task_list(nullptr, nullptr), -1);
    EXPECT_EQ(add_task_list(TASK_DOWNLOAD, nullptr), -1);
    EXPECT_EQ(add_task_list(TASK_UPLOAD, nullptr), -1);

    // A transfer without a URL or a FileType is not stored: it could not run.
    DownloadRecord *no_url = download("no-url");
    no_url->URL[0] = '\0';
    UploadRecord *no_type = upload("no-type");
    no_type->FileType[0] = '\0';
    EXPECT_EQ(add_task_list(TASK_DOWNLOAD, no_url), -1);
    EXPECT_EQ(add_task_list(TASK_UPLOAD, no_type), -1);
    free(no_url);
    free(no_type);
    EXPECT_EQ(read(dl_conf_path), "");

    strcpy_s(dl_conf_path, "/kvconf/missing-dir/dl.conf", sizeof dl_conf_path);
    DownloadRecord *rec = download("k");
    EXPECT_EQ(add_task_list(TASK_DOWNLOAD, rec), -1);
    free(rec);
    UploadRecord *up = upload("k");
    EXPECT_EQ(add_task_list(TASK_UPLOAD, up), -1);
    free(up);
    EXPECT_EQ(queue_names(), std::vector<std::string>{TASK_REBOOT});
}

// An empty queue saves as an empty file (replacing an old one) and answers -1;
// running an empty queue answers 1.
TEST_F(Task, EmptyQueueSavesAnEmptyFile)
{
    write(TASK_FILE, task_image(1, {TASK_REBOOT}));
    EXPECT_EQ(write_task_to_file(), -1);
    EXPECT_TRUE(exists(TASK_FILE));
    EXPECT_EQ(read(TASK_FILE), "");
    EXPECT_EQ(exec_task(), 1);
    EXPECT_EQ(destroy_task_list(), -1);
}

// The start-up read of every file shape. A damaged file leaves the queue
// empty, is kept as ".bad" and replaced by an empty file, so the next start
// reads no tasks (2) instead of failing again.
TEST_F(Task, ReadsEveryFileShape)
{
    const std::string long_name(TASK_NAME_SIZE, 'd');
    struct Case {
        const char *what;
        bool present;
        std::string image;
        int result;
        int tasks;
        bool set_aside;
    } cases[] = {
        {"missing file", false, "", 2, 0, false},
        {"empty file", true, "", 2, 0, false},
        {"count cut short", true, std::string("\x01\x00", 2), 2, 0, false},
        {"count 0", true, task_image(0, {}), 0, 0, false},
        {"negative count", true, task_image(-1, {}), 0, 0, false},
        {"two of three records", true, task_image(3, {TASK_REBOOT, TASK_DIAGNOSTIC}), -1, 0, true},
        {"huge count", true, task_image(0x7fffffff, {TASK_REBOOT}), -1, 0, true},
        {"short record", true, task_image(1, {TASK_REBOOT}).substr(0, 100), -1, 0, true},
        {"unknown name", true, task_image(2, {TASK_REBOOT, "dev_format"}), -1, 0, true},
        {"unterminated name", true, task_image(1, {long_name}), -1, 0, true},
        {"saved duplicates", true, task_image(2, {TASK_REBOOT, TASK_REBOOT}), 0, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove(path(TASK_FILE).c_str());
        remove(path(std::string(TASK_FILE) + ".bad").c_str());
        if (c.present)
            write(TASK_FILE, c.image);
        add_task_list(TASK_REBOOT, nullptr); // the read starts from an empty queue
        EXPECT_EQ(read_task_from_file(), c.result);
        EXPECT_EQ(count_task_list(&cpe_task_list), c.tasks);
        EXPECT_TRUE(exists(TASK_FILE));
        EXPECT_EQ(exists(std::string(TASK_FILE) + ".bad"), c.set_aside);
        if (c.set_aside) {
            EXPECT_EQ(read(std::string(TASK_FILE) + ".bad"), c.image);
            EXPECT_EQ(read(TASK_FILE), "");
            EXPECT_EQ(read_task_from_file(), 2);
        }
        init_task_list();
    }
}

} // namespace
