// Transfer records and the pending-transfer file "dl.conf".
//
// DownloadRecord and TransferCompleteRecord are stored byte for byte in
// "dl.conf", so their layouts are a file format (native byte order, offsets
// checked below). The file is empty or holds one native 32-bit flag and one
// record: flag 0 a DownloadRecord (1660 bytes in all), flag 1 a
// TransferCompleteRecord (312 bytes). It holds the file-server password, so
// it is created with mode 0600, and it is replaced crash-safely (temporary
// file, fsync, rename). Results: 0 done, -1 failed, unless stated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cpe_api.h"

#define DL_COMMAND_KEY_SIZE 33
#define DL_FILE_TYPE_SIZE 65
#define DL_TEXT_SIZE 257
#define TC_COMMAND_KEY_SIZE 36
#define TC_FAULT_STRING_SIZE 260

// Flags at the head of "dl.conf".
#define DL_CONF_FLAG_DOWNLOAD 0      // a DownloadRecord follows
#define DL_CONF_FLAG_TRANSFER_DONE 1 // a TransferCompleteRecord follows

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

// The arguments of one Upload; in memory only, zero-filled when created.
typedef struct UploadRecord {
    char CommandKey[DL_COMMAND_KEY_SIZE];
    char FileType[DL_FILE_TYPE_SIZE];
    char URL[DL_TEXT_SIZE];
    char Username[DL_TEXT_SIZE];
    char Password[DL_TEXT_SIZE];
    int32_t DelaySeconds;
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
static_assert(sizeof(TransferCompleteRecord) == 308, "TransferCompleteRecord is a file format");
static_assert(offsetof(TransferCompleteRecord, StartTime) == 300, "TransferCompleteRecord layout");
#endif

CPE_C_BEGIN

// Replaces the file at the device path path with the flag and the image of
// record: a DownloadRecord for flag 0, a TransferCompleteRecord for flag 1.
// 0, or -1 (logged) when the file cannot be written (the old file then stays
// whole) or the flag is neither 0 nor 1 (nothing touched). The caller keeps
// record.
CPE_API int write_dl_conf(const char *path, int flag, const void *record);

// Reads the record that the file's flag announces into buffer (1656 bytes
// for flag 0, 308 for flag 1: call it after flag_dl_conf gave 0 or 1, with a
// buffer of that record's size) and empties the file. 0, or -1 when the
// file is missing or empty (file left as it is) or damaged: shorter than its
// record, an unknown flag, or a text field without its terminator (the file
// is then logged and moved aside to path + ".bad", so the next start does
// not meet it again). Only the start-up calls it.
CPE_API int read_dl_conf(const char *path, void *buffer);

// The flag at the head of the file (whatever value it holds), -2 when the
// file is empty, -1 when it cannot be opened or its first four bytes cannot
// be read. Changes nothing.
CPE_API int flag_dl_conf(const char *path);

CPE_C_END

// Replaces the device path path with len bytes of data crash-safely
// (path + ".tmp", fsync, rename, directory sync), created with mode. The
// shared writer of the agent's small binary state files. 0 or -1 (errno set;
// the old file stays whole).
int state_file_replace(const char *path, const void *data, size_t len, unsigned mode);

// Moves a damaged state file aside to path + ".bad" (replacing an older
// one); 0 or -1.
int state_file_set_aside(const char *path);
