// Removal of a device root's local-message queues and client semaphore
// (System V objects outlive the agents and clients that made them).
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>

#include <string>

#include "tr069_msg.h"

// Removes the queues and semaphore keyed by the root's "/etc". Call it once
// no agent of that root runs.
inline void remove_local_ipc(const std::string &root)
{
    std::string etc = root + "/etc";
    if (ftok(etc.c_str(), 1) == -1)
        return;
    for (int proj : {MSG_REQ_QUEUE_PROJ_ID, MSG_RSP_QUEUE_PROJ_ID}) {
        int id = msgget(ftok(etc.c_str(), proj), 0);
        if (id >= 0)
            msgctl(id, IPC_RMID, nullptr);
    }
    int sem = semget(ftok(etc.c_str(), MSG_CLIENT_SEM_PROJ_ID), 0, 0);
    if (sem >= 0)
        semctl(sem, 0, IPC_RMID);
}
