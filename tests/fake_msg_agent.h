// A stand-in for the agent's end of the local message queues, for exact
// checks of what the client library sends and of how it takes a reply:
// the two queues of a device root, requests served on a thread of its own,
// and the notices read back as they were queued.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "test_sandbox.h"
#include "tr069_msgClient.h"

class FakeMsgAgent {
public:
    // The request and reply queues keyed by root's "/etc" (which exists).
    explicit FakeMsgAgent(const std::string &root)
    {
        std::string etc = root + "/etc";
        req_ = msgget(ftok(etc.c_str(), MSG_REQ_QUEUE_PROJ_ID), IPC_CREAT | 0600);
        rsp_ = msgget(ftok(etc.c_str(), MSG_RSP_QUEUE_PROJ_ID), IPC_CREAT | 0600);
    }
    // Removing the queues first ends a serving thread still waiting for a
    // request that never came.
    ~FakeMsgAgent()
    {
        msgctl(req_, IPC_RMID, nullptr);
        msgctl(rsp_, IPC_RMID, nullptr);
        if (server_.joinable())
            server_.join();
    }
    bool ok() const { return req_ >= 0 && rsp_ >= 0; }

    // Answers the next request on a thread: the reply starts as a copy of
    // the request with result 0, edit may change it, and it goes out on the
    // sender's reply type. The request stays in request().
    void serve_one(std::function<void(Tr069Msg &reply)> edit = nullptr) { serve(1, edit); }
    // Answers the next count requests one after the other, as serve_one
    // answers one; the last stays in request().
    void serve(int count, std::function<void(Tr069Msg &reply)> edit = nullptr)
    {
        server_ = std::thread([this, count, edit] {
            for (int i = 0; i < count; ++i) {
                if (msgrcv(req_, &request_, TR069_MSG_BODY_SIZE, 0, 0) < 0)
                    return;
                Tr069Msg reply = request_;
                reply.mtype = getRecvmsgTypeBySender((int)request_.mtype);
                reply.result = 0;
                if (edit)
                    edit(reply);
                msgsnd(rsp_, &reply, TR069_MSG_BODY_SIZE, 0);
            }
        });
    }
    // Waits for the request served by serve_one.
    const Tr069Msg &request()
    {
        if (server_.joinable())
            server_.join();
        return request_;
    }

    // The next message queued on the request queue without a wait, and its
    // body size; -1 when none is there.
    long take_notice(Tr069Msg *msg) const
    {
        return (long)msgrcv(req_, msg, sizeof *msg - sizeof(long), 0, IPC_NOWAIT);
    }

    // Messages waiting on the request queue and on the reply queue.
    int waiting() const { return queue_length(req_) + queue_length(rsp_); }

    // Fills the request queue with notices until it takes no more.
    void fill_request_queue() const
    {
        Tr069Msg msg{};
        msg.mtype = MSG_SENDER_WEB;
        while (msgsnd(req_, &msg, TR069_MSG_BODY_SIZE, IPC_NOWAIT) == 0) {
        }
    }

private:
    static int queue_length(int qid)
    {
        struct msqid_ds ds;
        return msgctl(qid, IPC_STAT, &ds) == 0 ? (int)ds.msg_qnum : 0;
    }
    int req_ = -1;
    int rsp_ = -1;
    Tr069Msg request_{};
    std::thread server_;
};

// A sandbox whose queues a FakeMsgAgent serves.
class FakeAgentTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        agent_.reset(new FakeMsgAgent(root_));
        ASSERT_TRUE(agent_->ok());
    }
    void TearDown() override
    {
        agent_.reset();
        Sandbox::TearDown();
    }
    // Nothing reached the request queue.
    bool nothing_sent() const
    {
        Tr069Msg msg;
        return agent_->take_notice(&msg) == -1;
    }
    std::unique_ptr<FakeMsgAgent> agent_;
};
