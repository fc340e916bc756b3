// Claim and removal of a device root's System V keys: its local-message
// queues, client semaphores and shared-memory segments (they outlive the
// agents and clients that made them).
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

// The project id of the mark that claims a root's keys; its low byte (all
// that ftok keeps) is none of the agent's.
const int ROOT_MARK_PROJ_ID = 'T';

// Claims the keys of the root's "/etc" (which must exist) for this root:
// ftok keeps only the low bits of the inode and the device, so two roots can
// get the same keys, and an agent of one would then remove the other's
// queues. A one-semaphore set under the mark's key is made when no other
// root holds it and none of the agent's queues exists under the keys; false
// when the keys are taken (the caller makes another root).
inline bool claim_local_keys(const std::string &root)
{
    std::string etc = root + "/etc";
    for (int proj : {MSG_REQ_QUEUE_PROJ_ID, MSG_RSP_QUEUE_PROJ_ID})
        if (msgget(ftok(etc.c_str(), proj), 0) >= 0)
            return false;
    return semget(ftok(etc.c_str(), ROOT_MARK_PROJ_ID), 1, IPC_CREAT | IPC_EXCL | 0600) >= 0;
}

// Gives up the claim of claim_local_keys.
inline void release_local_keys(const std::string &root)
{
    std::string etc = root + "/etc";
    int mark = semget(ftok(etc.c_str(), ROOT_MARK_PROJ_ID), 0, 0);
    if (mark >= 0)
        semctl(mark, 0, IPC_RMID);
}
