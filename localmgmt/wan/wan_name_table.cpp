// The WAN name table. Log records use the module "tr069_msg".
#include "wan_name_table.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "logger.h"
#include "utils.h"

namespace {

// Keeps pairs of instance path and WAN name in one static array and answers look-ups in either
// direction. A non-empty path is what marks an entry as used, so each scan tests or skips on that
// first byte before it reads a name. The exported calls check their arguments, take table_lock and
// then work through the helpers here, which expect the lock to be held already. Look-up results
// leave the table as copies made before the lock is released.
const char MOD[] = "tr069_msg";

// Static storage starts zeroed, so every entry already counts as free before
// initWanName2InstancePathTable is called.
WanName2InstancePathEntry table[WAN_NAME_TABLE_SIZE];
// Taken before no other lock but the logger's.
pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;

bool empty(const char *text) { return !text || !text[0]; }

// Copies text into dst of size bytes, cut and always terminated.
template <size_t N> void put(char (&dst)[N], const char *text) { snprintf(dst, N, "%s", text); }

// The index of the first used entry whose field (path or name) equals
// text; -1 when none does. Under table_lock.
int find(const char *text, bool by_path)
{
    for (int i = 0; i < WAN_NAME_TABLE_SIZE; i++) {
        const WanName2InstancePathEntry &e = table[i];
        // The path test comes first even for a search by name, because an entry without a path is
        // free whatever its name field holds.
        if (e.instancePath[0] && strcmp(by_path ? e.instancePath : e.wanName, text) == 0)
            return i;
    }
    return -1;
}

int free_entry(void)
{
    for (int i = 0; i < WAN_NAME_TABLE_SIZE; i++)
        if (!table[i].instancePath[0])
            return i;
    return -1;
}

// The other field of the entry whose field equals key, copied into out;
// NULL when there is none.
template <size_t N> const char *query(const char *key, bool by_path, char (&out)[N])
{
    // With this test an empty key cannot match a used entry whose name is empty.
    if (empty(key))
        return nullptr;
    pthread_mutex_lock(&table_lock);
    int i = find(key, by_path);
    // The copy must be made under the lock, since another thread may clear or rewrite entry i as
    // soon as it is released.
    if (i >= 0)
        put(out, by_path ? table[i].wanName : table[i].instancePath);
    pthread_mutex_unlock(&table_lock);
    return i >= 0 ? out : nullptr;
}

// Clears the entry holding path; false when none does. Under table_lock.
bool clear_path(const char *path)
{
    int i = find(path, true);
    if (i < 0)
        return false;
    // Zeroing the whole entry empties the path, which frees the slot, and also removes the name so
    // nothing stale remains for the next user.
    memset(&table[i], 0, sizeof table[i]);
    return true;
}

} // namespace

CPE_C_BEGIN

void initWanName2InstancePathTable(void)
{
    pthread_mutex_lock(&table_lock);
    memset(table, 0, sizeof table);
    pthread_mutex_unlock(&table_lock);
}

int newWanName2InstancePathEntry(const char *path, const char *name)
{
    if (empty(path) || empty(name))
        return -1;
    pthread_mutex_lock(&table_lock);
    int i = find(path, true);
    // free_entry is asked only when the path is not yet present, so a known path keeps its slot
    // and just has its name replaced. With a full table i stays -1, both copies are skipped and
    // the call returns -1.
    if (i < 0 && (i = free_entry()) >= 0)
        put(table[i].instancePath, path);
    if (i >= 0)
        put(table[i].wanName, name);
    pthread_mutex_unlock(&table_lock);
    return i >= 0 ? 0 : -1;
}

const char *queryWanNameByInstancePath(const char *path)
{
    // One buffer per thread and per direction: a path look-up by the same thread does not
    // overwrite the name returned here.
    thread_local char name[WAN_NAME_NAME_SIZE];
    return query(path, true, name);
}

const char *queryInstancePathByWanName(const char *name)
{
    thread_local char path[WAN_NAME_PATH_SIZE];
    return query(name, false, path);
}

int findInternetPPPInstancePath(char *buf, int size)
{
    if (!buf || size <= 0)
        return -1;
    int rc = -1;
    pthread_mutex_lock(&table_lock);
    for (const WanName2InstancePathEntry &e : table) {
        if (e.instancePath[0] && strstr(e.wanName, "INTERNET") &&
            strstr(e.instancePath, "PPPConnection")) {
            strcpy_s(buf, e.instancePath, (size_t)size);
            rc = 0;
            // Leaves the loop rather than returning, so that the unlock below is still reached.
            break;
        }
    }
    pthread_mutex_unlock(&table_lock);
    return rc;
}

int deleteEntryByInstancePath(const char *path)
{
    if (empty(path))
        return -1;
    pthread_mutex_lock(&table_lock);
    bool found = clear_path(path);
    pthread_mutex_unlock(&table_lock);
    // Logged after the unlock from the caller's own text; a path that was not found still gives 0.
    if (!found)
        LOGX(MOD, LOG_DEBUG, " can't find  instance_path =%s in table  \n", path);
    return 0;
}

int deleteEntryByWanName(const char *name)
{
    if (!name) {
        LOGX(MOD, LOG_DEBUG, "iput para error\n");
        return -1;
    }
    // The path is this thread's copy, so it stays readable while the delete call takes the lock
    // again and clears the entry.
    const char *path = queryInstancePathByWanName(name);
    if (path)
        deleteEntryByInstancePath(path);
    return 0;
}

int updateInstancePathToTable(const char *old_path, const char *new_path)
{
    if (empty(old_path) || empty(new_path))
        return 0;
    pthread_mutex_lock(&table_lock);
    for (WanName2InstancePathEntry &e : table) {
        if (e.instancePath[0] && strcmp(e.instancePath, old_path) == 0) {
            // Logged before the overwrite, while the entry still holds the old path. The loop then
            // goes on, so duplicates of old_path are replaced too.
            LOGX(MOD, LOG_INFO, "  update path old:%s new:%s  ....\n", e.instancePath, new_path);
            put(e.instancePath, new_path);
        }
    }
    pthread_mutex_unlock(&table_lock);
    return 0;
}

void dumpWanName2InstancePathTable(void)
{
    pthread_mutex_lock(&table_lock);
    printf("begin dumpWanName2InstancePathTable   ....\n");
    for (const WanName2InstancePathEntry &e : table) {
        if (!e.instancePath[0])
            continue;
        printf("  path=%s\n", e.instancePath);
        if (e.wanName[0])
            printf("       wanName=%s\n", e.wanName);
    }
    fflush(stdout);
    pthread_mutex_unlock(&table_lock);
}

int getWanName2InstancePathEntry(int i, WanName2InstancePathEntry *out)
{
    if (!out || i < 0 || i >= WAN_NAME_TABLE_SIZE)
        return -1;
    pthread_mutex_lock(&table_lock);
    bool used = table[i].instancePath[0] != '\0';
    if (used)
        *out = table[i];
    pthread_mutex_unlock(&table_lock);
    return used ? 0 : -1;
}

CPE_C_END
