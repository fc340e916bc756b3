// The parts of the local message protocol that the agent and the client
// library both compute: reply types, System V keys, secret names, the reply
// wait, the removal of waiting replies and the creation of the
// shared-memory segments (the agent's publish segment, a client's OMCI-mode
// segment).
#include "tr069_msg_protocol.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#include "host_env.h"
#include "tr069_msg_protocol_internal.h"

namespace {

const char *const SECRET_WORDS[] = {"Password", "Passwd", "Passphrase", "PreSharedKey",
                                    "WEPKey", "Secret", "PSK"};
// The subscriber registration's credentials: these parameters of a
// UserInfo object (X_TQ-COM_UserInfo, X_RVMB_UserInfo, X_JN_UserInfo, ...).
const char USERINFO_OBJECT_END[] = "UserInfo.";
const char *const REGISTRATION_LEAVES[] = {"UserName", "UserId"};

// true when leaf, the last part of name, is a registration credential of a
// UserInfo object.
bool registration_credential(const char *name, const char *leaf)
{
    size_t end = sizeof USERINFO_OBJECT_END - 1;
    if ((size_t)(leaf - name) < end || strncmp(leaf - end, USERINFO_OBJECT_END, end) != 0)
        return false;
    for (const char *credential : REGISTRATION_LEAVES)
        if (strcmp(leaf, credential) == 0)
            return true;
    return false;
}

} // namespace

int tr069_msg_reply_timeout_ms(void)
{
    return REPLY_POLL_SLEEPS * (int)cpe_scaled_ms(REPLY_POLL_SLEEP_MS);
}

void *tr069_shm_attach(int id, size_t size)
{
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz < size)
        return nullptr;
    void *at = shmat(id, nullptr, 0);
    return at == (void *)-1 ? nullptr : at;
}

int msg_clear_stale_replies(int qid, long type)
{
    Tr069Msg stale;
    int n = 0;
    while (msgrcv(qid, &stale, TR069_MSG_BODY_SIZE, type, MSG_NOERROR | IPC_NOWAIT) >= 0)
        n++;
    return n;
}

CPE_C_BEGIN

int getRecvmsgTypeBySender(int sender)
{
    if (sender >= 2 && sender <= 9)
        return sender + 8;
    if ((sender >= 18 && sender <= 32 && sender % 2 == 0) || sender == 40)
        return sender + 1;
    return -1;
}

int tr069_msg_key(const char *path, int proj)
{
    char host[512];
    if (cpe_dev_path(path, host, sizeof host) != 0)
        return -1;
    return (int)ftok(host, proj);
}

int tr069_msg_secret_name(const char *name)
{
    if (!name)
        return 0;
    const char *leaf = strrchr(name, '.');
    leaf = leaf ? leaf + 1 : name;
    for (const char *word : SECRET_WORDS)
        if (strstr(leaf, word))
            return 1;
    return registration_credential(name, leaf) ? 1 : 0;
}

int shareMemoryInit(int **segment, const char *path, int proj_id, int len)
{
    if (!segment || !path || len <= 0)
        return -1;
    key_t key = tr069_msg_key(path, proj_id);
    if (key == -1)
        return -1;
    int id = shmget(key, (size_t)len, IPC_CREAT | IPC_EXCL | TR069_IPC_MODE);
    if (id < 0 && errno == EEXIST) {
        id = shmget(key, 0, 0);
        if (id < 0) {
            printf(" shmget    path= %s proj_id=%d  shm  failed \n", path, proj_id);
            return -1;
        }
    }
    if (id < 0)
        return -1;
    void *at = tr069_shm_attach(id, (size_t)len);
    if (!at) {
        printf(" shmat    path= %s proj_id=%d  shm  failed \n", path, proj_id);
        return -1;
    }
    memset(at, 0, (size_t)len);
    *segment = (int *)at;
    return 0;
}

CPE_C_END
