// The client's use of the two shared-memory segments of the local
// interface (created by shareMemoryInit of the protocol module): the OMCI
// mode a process reports at boot, and the agent's published final
// application case. Size checked before use, detached after each use.
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "tr069_msgClient.h"
#include "tr069_msg_protocol_internal.h"

namespace {

// The existing segment of path and proj attached, NULL after the printout
// when there is none or it is smaller than size.
void *attach_existing(const char *path, int proj_id, size_t size)
{
    key_t key = path ? tr069_msg_key(path, proj_id) : -1;
    int id = key == -1 ? -1 : shmget(key, 0, 0);
    if (id >= 0)
        printf(" shmat    path= %s proj_id=%d  shm \n", path, proj_id);
    void *at = id < 0 ? nullptr : tr069_shm_attach(id, size);
    if (!at)
        printf(" shmget    path= %s proj_id=%d  shm  failed \n", path ? path : "", proj_id);
    return at;
}

} // namespace

CPE_C_BEGIN

int client_shareMemory_attach(void **segment, const char *path, int proj_id)
{
    if (!segment)
        return -1;
    void *at = attach_existing(path, proj_id, TR069_SHM_READ_SIZE);
    if (!at)
        return -1;
    *segment = at;
    return 0;
}

int notify_omci_mode_when_boot(int omciMode)
{
    printf(" OMCI MODE is  %d\n", omciMode);
    int *shm = nullptr;
    if (shareMemoryInit(&shm, "/etc", OMCI_MODE_SHM_PROJ_ID, TR069_SHM_SIZE) != 0) {
        printf(" shareMemoryInit failed ");
        return -1;
    }
    shm[0] = omciMode;
    shmdt(shm);
    return 0;
}

int get_tr069agent_publish_struct(void *out)
{
    if (!out)
        return -1;
    void *shm = nullptr;
    if (client_shareMemory_attach(&shm, "/etc", AGENT_PUBLISH_SHM_PROJ_ID) != 0) {
        printf(" Can't  get   tr069 agent     .... share memory  ");
        return -1;
    }
    memcpy(out, shm, TR069_SHM_READ_SIZE);
    shmdt(shm);
    return 0;
}

int getTR069_final_appcase(int *appCase)
{
    if (!appCase)
        return -1;
    Tr069AgentPublishInfo info;
    memset(&info, 0, sizeof info);
    if (get_tr069agent_publish_struct(&info) != 0)
        return -1;
    *appCase = info.finalAppCase;
    return 0;
}

CPE_C_END
