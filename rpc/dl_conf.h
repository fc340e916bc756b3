// Transfer records and the pending-transfer file "dl.conf".
//
// DownloadRecord, UploadRecord and TransferCompleteRecord are stored byte
// for byte in "dl.conf", so their layouts are a file format (native byte
// order, offsets checked below). The file holds the transfers that the
// agent still owes the ACS, oldest first, each as a native 32-bit flag and
// the record that the flag announces:
//   4  DownloadRecord          a queued download that has not finished
//   2  DownloadRecord          one whose single resume at start-up has begun
//   1  TransferCompleteRecord  a download's outcome, not yet acknowledged
//   5  UploadRecord            a queued upload that has not finished
//   6  UploadRecord            one whose single resume at start-up has begun
//   3  TransferCompleteRecord  an upload's outcome, not yet acknowledged
//   0  DownloadRecord          an earlier agent's download record
// An empty file owes nothing. A file of an earlier agent holds at most one
// entry: flag 1 (312 bytes), an outcome to report, or flag 0 (1660 bytes),
// which such an agent leaves behind every failed download and runs at
// start-up only when its task file holds a "trf_download" task; the
// start-up keeps that meaning (dl_conf_settle_older). The downloads this
// agent owes have a flag of their own, which no earlier file holds. The
// file holds file-server passwords, so it is created with mode 0600; every
// change replaces it crash-safely (temporary file, fsync, rename, directory
// sync). A file whose framing is lost (a cut record, an unknown flag, a
// text without its terminator, more than DL_CONF_MAX_SIZE bytes) is logged
// and moved aside (state_file_set_aside) by whichever reader meets it. Any
// other entry is read as it stands, each on its own: a download or upload
// without a URL or FileType (an earlier build stored such orders) is a
// transfer that fails when its turn comes (9010 for a download, 9011 for an
// upload), and an outcome whose FaultCode a TransferComplete cannot carry is
// reported as 9002.
//
// A change of an entry that could not be written (an outcome in place of
// its transfer, an acknowledged outcome's removal) is owed to the file:
// every later change of the file makes it first, and the transfers owed
// count an owed removal until then (dl_conf_removals_owed).
//
// Threads: the file has no lock. It is changed by the session's handler
// thread (queuing a transfer, the runners, an acknowledged TransferComplete)
// and, before the first session, by the start-up. Results: 0 done, -1
// failed, unless stated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cpe_api.h"

#define DL_COMMAND_KEY_SIZE 33
#define DL_FILE_TYPE_SIZE 65
#define DL_TEXT_SIZE 257
#define TC_COMMAND_KEY_SIZE 36
#define TC_FAULT_STRING_SIZE 260

// Flags of the entries of "dl.conf" (see above).
#define DL_CONF_FLAG_DOWNLOAD 0        // an earlier agent's DownloadRecord
#define DL_CONF_FLAG_TRANSFER_DONE 1   // a download's TransferCompleteRecord
#define DL_CONF_FLAG_RESUMED 2         // a DownloadRecord whose resume has begun
#define DL_CONF_FLAG_UPLOAD_DONE 3     // an upload's TransferCompleteRecord
#define DL_CONF_FLAG_DOWNLOAD_OWED 4   // a DownloadRecord owed
#define DL_CONF_FLAG_UPLOAD_OWED 5     // an UploadRecord owed
#define DL_CONF_FLAG_UPLOAD_RESUMED 6  // an UploadRecord whose resume has begun

// Larger than any file the agent writes (a few entries of at most 1660
// bytes): a bigger one is damaged and is not read into memory.
#define DL_CONF_MAX_SIZE (256 * 1024)
// The most entries a file within that size holds (outcomes, the smallest).
#define DL_CONF_MAX_ENTRIES (DL_CONF_MAX_SIZE / (4 + 308))

// The arguments of one Download (1656 bytes). Texts are NUL-terminated.
typedef struct DownloadRecord {
    char CommandKey[DL_COMMAND_KEY_SIZE];   // 0
    char FileType[DL_FILE_TYPE_SIZE];       // 33
    char URL[DL_TEXT_SIZE];                 // 98
    char Username[DL_TEXT_SIZE];            // 355
    char Password[DL_TEXT_SIZE];            // 612
    uint32_t FileSize;                      // 872 (3 padding bytes before)
    char TargetFileName[DL_TEXT_SIZE];      // 876
    int32_t DelaySeconds;                   // 1136 (3 padding bytes before)
    char SuccessURL[DL_TEXT_SIZE];          // 1140
    char FailureURL[DL_TEXT_SIZE];          // 1397 (2 padding bytes after)
} DownloadRecord;

// The arguments of one Upload (876 bytes), zero-filled when created. Texts
// are NUL-terminated.
typedef struct UploadRecord {
    char CommandKey[DL_COMMAND_KEY_SIZE];   // 0
    char FileType[DL_FILE_TYPE_SIZE];       // 33
    char URL[DL_TEXT_SIZE];                 // 98
    char Username[DL_TEXT_SIZE];            // 355
    char Password[DL_TEXT_SIZE];            // 612
    int32_t DelaySeconds;                   // 872 (3 padding bytes before)
} UploadRecord;

// The outcome of one transfer (308 bytes).
typedef struct TransferCompleteRecord {
    char CommandKey[TC_COMMAND_KEY_SIZE];   // 0
    int32_t FaultCode;                      // 36: 0 success, else a CWMP fault code
    char FaultString[TC_FAULT_STRING_SIZE]; // 40: empty on success
    int32_t StartTime;                      // 300: seconds since 1970 (UTC)
    int32_t CompleteTime;                   // 304
} TransferCompleteRecord;

#ifdef __cplusplus
static_assert(sizeof(DownloadRecord) == 1656, "DownloadRecord is a file format");
static_assert(offsetof(DownloadRecord, FileSize) == 872, "DownloadRecord layout");
static_assert(offsetof(DownloadRecord, TargetFileName) == 876, "DownloadRecord layout");
static_assert(offsetof(DownloadRecord, DelaySeconds) == 1136, "DownloadRecord layout");
static_assert(offsetof(DownloadRecord, FailureURL) == 1397, "DownloadRecord layout");
static_assert(sizeof(UploadRecord) == 876, "UploadRecord is a file format");
static_assert(offsetof(UploadRecord, Password) == 612, "UploadRecord layout");
static_assert(offsetof(UploadRecord, DelaySeconds) == 872, "UploadRecord layout");
static_assert(sizeof(TransferCompleteRecord) == 308, "TransferCompleteRecord is a file format");
static_assert(offsetof(TransferCompleteRecord, StartTime) == 300, "TransferCompleteRecord layout");
#endif

CPE_C_BEGIN

// Replaces the file at the device path path with one entry: flag 0 and a
// DownloadRecord, or flag 1 and a TransferCompleteRecord. 0, or -1 (logged)
// when the file cannot be written (the old file then stays whole) or the
// flag is neither 0 nor 1 (nothing touched). The caller keeps record.
CPE_API int write_dl_conf(const char *path, int flag, const void *record);

// Reads the record of the file's first entry into buffer (1656 bytes for
// flag 0, 2 or 4, 308 for flag 1 or 3, 876 for flag 5 or 6: call it after
// flag_dl_conf, with a buffer of that record's size) and removes that entry (a file of one
// entry is left empty). 0, or -1 when the file is missing or empty (left as
// it is), cannot be rewritten, or is damaged (moved aside).
CPE_API int read_dl_conf(const char *path, void *buffer);

// The flag of the file's first entry (whatever value it holds), -2 when the
// file is empty, -1 when it cannot be opened or its first four bytes cannot
// be read. Changes nothing.
CPE_API int flag_dl_conf(const char *path);

CPE_C_END

#ifdef __cplusplus
#include <vector>

// Whether the arguments of a Download or an Upload name a transfer that
// can run: a URL and a FileType. The agent stores no other record; an
// earlier build's file may hold one.
template <typename Record> bool names_a_transfer(const Record &r)
{
    return r.URL[0] != '\0' && r.FileType[0] != '\0';
}

// Whether code is a FaultCode a TransferComplete can carry: 0 (done),
// 9001, 9002, 9010, 9011 or 9012.
bool is_transfer_fault(int32_t code);

// One entry of "dl.conf".
struct DlConfEntry {
    int32_t flag;
    union {
        DownloadRecord download;       // flags 0, 2 and 4
        TransferCompleteRecord result; // flags 1 and 3
        UploadRecord upload;           // flags 5 and 6
    };
};

// Which entry dl_conf_update changes: its flag, and the bytes of its
// record. Of several alike in both, the first: they run and are reported
// in file order, so the first one not yet changed is the one meant.
enum DlConfMatch {
    DL_MATCH_NONE,           // none: the new entry is appended
    DL_MATCH_DOWNLOAD_OWED,  // flag 4
    DL_MATCH_DOWNLOAD_BEGUN, // flag 2
    DL_MATCH_UPLOAD_OWED,    // flag 5
    DL_MATCH_UPLOAD_BEGUN,   // flag 6
    DL_MATCH_RESULT,         // flags 1 and 3, by the TransferCompleteRecord's bytes
};

// Every entry of the file, oldest first, into *out. 0 (a missing or empty
// file has none); -1 when it cannot be read or is damaged (moved aside).
int dl_conf_load(const char *path, std::vector<DlConfEntry> *out);

// The first entry that match selects whose record holds the bytes of old
// becomes flag with record (record NULL: the entry is removed). When no
// entry is found, flag with record is appended (nothing for NULL). The
// changes owed to the file are made in the same write. A damaged file is
// moved aside first. 0, or -1 (logged; the file stays as it was), also for
// a record the agent does not store (no URL or FileType, a FaultCode a
// TransferComplete cannot carry); a change of an entry that fails to be
// written is owed to the file from then on (an append is not). The caller
// keeps old and record.
int dl_conf_update(const char *path, DlConfMatch match, const void *old, int flag,
                   const void *record);

// Writes the changes owed to the file at path, when there are any. 0, or
// -1 (logged; they stay owed).
int dl_conf_retry_owed(const char *path);

// The number of removals owed to the file at path: entries it still holds
// although their transfer is done with.
int dl_conf_removals_owed(const char *path);

// The earlier agent's download records (flag 0): with keep (its task file
// names a "trf_download" task) each becomes a download owed (flag 4), to
// run once; else each is removed unreported, whatever else the file holds.
// Logged per entry. 0, or -1 (logged; the file stays as it was, or has
// gone aside when damaged).
int dl_conf_settle_older(const char *path, bool keep);
#endif

// Moves a damaged state file aside to path + ".bad", or, when that is
// taken, to the first free path + ".bad.N" (N from 1), so that every
// damaged file is kept; 0 or -1.
int state_file_set_aside(const char *path);
