// The WAN name table: the name of each WAN service, as the WAN middleware
// names it, tied to the instance path of the IP or PPP connection object
// that the agent created for it ("InternetGatewayDevice.WANDevice.1.
// WANConnectionDevice.N.WANIPConnection.1." or "...WANPPPConnection.1.").
//
// Twenty fixed entries in process memory, empty at start and never saved;
// a free entry has an empty path, and the lowest free entry is taken first.
// Matching is exact and case-sensitive. The table is guarded by one leaf
// mutex: the message-server thread writes it while the session thread and
// loaded libraries read it. The look-ups therefore hand back a copy owned by
// the calling thread (valid until that thread's next look-up of the same
// kind), never a pointer into the table.
#pragma once

#include "cpe_api.h"

#define WAN_NAME_TABLE_SIZE 20
#define WAN_NAME_PATH_SIZE 512
#define WAN_NAME_NAME_SIZE 256

CPE_C_BEGIN

typedef struct {
    char instancePath[WAN_NAME_PATH_SIZE];
    char wanName[WAN_NAME_NAME_SIZE];
} WanName2InstancePathEntry;

// Empties all entries.
CPE_API void initWanName2InstancePathTable(void);

// Ties name to path: the entry holding exactly path gets the new name, else
// the lowest free entry takes both (texts cut to 511 and 255 characters).
// 0; -1 for a missing or empty argument or a full table (nothing stored).
CPE_API int newWanName2InstancePathEntry(const char *path, const char *name);

// The name of the first entry holding path, or the path of the first entry
// holding name, as a copy owned by the calling thread; NULL for a missing or
// empty argument or no match.
CPE_API const char *queryWanNameByInstancePath(const char *path);
CPE_API const char *queryInstancePathByWanName(const char *name);

// The path of the first entry whose name holds "INTERNET" and whose path
// holds "PPPConnection", copied into buf (size bytes, strcpy_s). 0, or -1
// when buf is NULL or no entry matches (buf untouched).
CPE_API int findInternetPPPInstancePath(char *buf, int size);

// Clears the first entry holding exactly path (logged when none does). 0;
// -1 for a missing or empty path.
CPE_API int deleteEntryByInstancePath(const char *path);
// Clears the entry of the path that name maps to. 0 whether or not the name
// was there; -1 for a missing name.
CPE_API int deleteEntryByWanName(const char *name);

// Every entry holding old_path gets new_path (cut to 511 characters), each
// replacement logged. 0 (nothing done for a missing or empty argument).
CPE_API int updateInstancePathToTable(const char *old_path, const char *new_path);

// Prints the used entries on standard output.
CPE_API void dumpWanName2InstancePathTable(void);

// A copy of entry i (0 to 19) into *out, for walks in table order. 0 when
// the entry is used; -1 for a free entry, an index outside the table or a
// missing out (out untouched).
CPE_API int getWanName2InstancePathEntry(int i, WanName2InstancePathEntry *out);

CPE_C_END
