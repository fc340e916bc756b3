// Removal of a device root's local-message queues, client semaphores and
// shared-memory segments (System V objects outlive the agents and clients
// that made them).
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <string>

#include "tr069_msgClient.h"

// Removes the OMCI-mode and agent-publish segments keyed by the root's
// "/etc".
inline void remove_local_shm(const std::string &root)
{
    std::string etc = root + "/etc";
    if (ftok(etc.c_str(), 1) == -1)
        return;
    for (int proj : {OMCI_MODE_SHM_PROJ_ID, AGENT_PUBLISH_SHM_PROJ_ID}) {
        int id = shmget(ftok(etc.c_str(), proj), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
}

// Removes the queues, semaphores and segments keyed by the root's "/etc".
// Call it once no agent of that root runs.
inline void remove_local_ipc(const std::string &root)
{
    remove_local_shm(root);
    std::string etc = root + "/etc";
    if (ftok(etc.c_str(), 1) == -1)
        return;
    for (int proj : {MSG_REQ_QUEUE_PROJ_ID, MSG_RSP_QUEUE_PROJ_ID}) {
        int id = msgget(ftok(etc.c_str(), proj), 0);
        if (id >= 0)
            msgctl(id, IPC_RMID, nullptr);
    }
    for (int proj : {MSG_CLIENT_SEM_PROJ_ID, MSG_CLIENT_SEM_GUARD_PROJ_ID}) {
        int sem = semget(ftok(etc.c_str(), proj), 0, 0);
        if (sem >= 0)
            semctl(sem, 0, IPC_RMID);
    }
}
