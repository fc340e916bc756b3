// The client library's requests and notices by parameter name, checked on
// the wire against a stand-in for the agent's end of the queues: what goes
// out, what comes back into the caller's buffers, and what is refused
// before anything is sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "fake_msg_agent.h"
#include "printed_output.h"
#include "test_child.h"
#include "test_sandbox.h"
#include "test_wait.h"
#include "tr069_msgClient.h"

namespace {

// Most cases make a library call in the test process while agent_ plays the other end: serve_one
// is armed before a call that waits for a reply, and request() then shows what the call sent.
// Notices wait for no reply, so they are taken from the queue after the call has returned. Lists
// supplies the name and value arrays, and its value buffers show what a call wrote back. The two
// semaphore tests use forked or separately started processes instead, because holding, dying and
// undo are matters of whole processes. The display test needs no agent and checks printed text
// only.
const int WEB = MSG_SENDER_WEB;

// count names "N.<i>" and value buffers of the size the library asks for.
struct Lists {
    // Both text vectors get their full size here and must not be resized afterwards, since names
    // and values point into them. A copied Lists would still point into the buffers of the one it
    // was copied from. The start value is copied with strcpy, so it must fit
    // TR069_MSG_PARAM_VALUE_SIZE with its terminator.
    explicit Lists(int count, const char *value = "old")
        : nameText(count), valueText(count, std::vector<char>(TR069_MSG_PARAM_VALUE_SIZE))
    {
        for (int i = 0; i < count; ++i) {
            // The name is assigned before its address is taken, because the assignment may move
            // the string's storage.
            nameText[i] = "InternetGatewayDevice.N." + std::to_string(i);
            names.push_back(&nameText[i][0]);
            strcpy(valueText[i].data(), value);
            values.push_back(valueText[i].data());
        }
    }
    // Reads the buffer itself up to its terminator, not through values, so it still works after a
    // test has set an entry of values to null.
    std::string value(int i) const { return valueText[i].data(); }
    std::vector<std::string> nameText;
    std::vector<std::vector<char>> valueText;
    std::vector<char *> names, values;
};

// Gives the tests the inherited agent_, nothing_sent(), root_, path() and read() under a suite
// name of their own.
class ClientApi : public FakeAgentTest {};

// Each row is one call and the code it must return. The calls are lambdas that hold the locals by
// reference, so they run only in the loop below, while those locals still exist.
TEST_F(ClientApi, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    // Twelve is one more than the eleven entries that a later test sends successfully.
    Lists one(1), twelve(12);
    // As many characters as the whole name field, so the terminator no longer fits; longValue does
    // the same for the value field.
    std::string longName(TR069_MSG_PARAM_NAME_SIZE, 'n');
    std::string longValue(TR069_MSG_PARAM_VALUE_SIZE, 'v');
    char *longNames[] = {&longName[0]};
    char *longValues[] = {&longValue[0]};
    AlarmNotice alarm{};
    // One byte over the largest block, with no content behind it: the length has to be refused
    // before the content is looked at. The row "raw get without reply" passes this block too and
    // expects MSG_ERR_NULL_BLOCK, so there the missing reply counts before the length.
    RawBlock tooLong = {RAW_BLOCK_DUMP_WAN_MAP, nullptr, TR069_MSG_RAW_BLOCK_MAX + 1};
    int informTime = 0;
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"read without names", [&] { return getParamVaules_fromTr069(WEB, nullptr, one.values.data(), 1); }, MSG_ERR_NULL_ARG},
        {"read without values", [&] { return getParamVaules_fromTr069(WEB, one.names.data(), nullptr, 1); }, MSG_ERR_NULL_ARG},
        {"count 0", [&] { return getParamVaules_fromTr069(WEB, one.names.data(), one.values.data(), 0); }, MSG_ERR_PARAM_NUM},
        {"count 12", [&] { return setParamValues_toTr069(WEB, twelve.names.data(), twelve.values.data(), 12); }, MSG_ERR_PARAM_NUM},
        {"sender 1", [&] { return getParamVaules_fromTr069(1, one.names.data(), one.values.data(), 1); }, MSG_ERR_NO_RECEIVER},
        {"sender 10", [&] { return setParamValues_toTr069(10, one.names.data(), one.values.data(), 1); }, MSG_ERR_NO_RECEIVER},
        {"name of 200", [&] { return getParamVaules_fromTr069(WEB, longNames, one.values.data(), 1); }, MSG_ERR_PARAM_NUM},
        {"value of 516", [&] { return setParamValues_toTr069(WEB, one.names.data(), longValues, 1); }, MSG_ERR_PARAM_NUM},
        {"names notice without names", [&] { return notifyValuesChanged_toTr069(WEB, nullptr, 1); }, MSG_ERR_NULL_BLOCK},
        {"names notice of 12", [&] { return notifyValuesChanged_toTr069(WEB, twelve.names.data(), 12); }, MSG_ERR_PARAM_NUM},
        {"names notice of sender 10", [&] { return notifyValuesChanged_toTr069(10, one.names.data(), 1); }, MSG_ERR_NO_RECEIVER},
        {"value notice without values", [&] { return notifyChangedValues_toTr069(WEB, one.names.data(), nullptr, 1); }, MSG_ERR_NULL_BLOCK},
        {"value notice of a long value", [&] { return notifyChangedValues_toTr069(WEB, one.names.data(), longValues, 1); }, MSG_ERR_PARAM_NUM},
        {"alarm without record", [&] { return notifyAlarm_toTr069(WEB, nullptr); }, MSG_ERR_NULL_ARG},
        {"alarm of sender 1", [&] { return notifyAlarm_toTr069(1, &alarm); }, MSG_ERR_NO_RECEIVER},
        {"raw notice without block", [&] { return notify_RawBlock_toTr09(WEB, nullptr); }, MSG_ERR_NULL_BLOCK},
        {"raw notice of 7997", [&] { return notify_RawBlock_toTr09(WEB, &tooLong); }, MSG_ERR_PARAM_NUM},
        {"raw set without block", [&] { return set_RawBlock_toTr09(WEB, nullptr); }, MSG_ERR_NULL_BLOCK},
        {"raw set of 7997", [&] { return set_RawBlock_toTr09(WEB, &tooLong); }, MSG_ERR_PARAM_NUM},
        {"raw get without reply", [&] { return get_RawBlock_fromTr069(WEB, &tooLong, nullptr); }, MSG_ERR_NULL_BLOCK},
        {"raw get of 7997", [&] { RawBlock r{}; return get_RawBlock_fromTr069(WEB, &tooLong, &r); }, MSG_ERR_PARAM_NUM},
        {"block of negative length", [&] { return tr069_set_block_common(WEB, "x", -1, RAW_BLOCK_ACL); }, MSG_ERR_PARAM_NUM},
        {"forced inform without output", [&] { return manual_trigger_inform(WEB, nullptr); }, MSG_ERR_NULL_ARG},
        {"forced inform of sender 1", [&] { return manual_trigger_inform(1, &informTime); }, MSG_ERR_NO_RECEIVER},
        {"reset of sender 10", [&] { return client_local_factory_reset(10); }, MSG_ERR_NO_RECEIVER},
        {"one param without value", [&] { return general_set_or_get_one_param(0, WEB, "a", nullptr); }, -1},
        {"one param of opt 2", [&] { char v[516] = ""; return general_set_or_get_one_param(2, WEB, "a", v); }, -1},
        {"one long value", [&] { return general_set_or_get_one_param(1, WEB, "a", &longValue[0]); }, MSG_ERR_PARAM_NUM},
        {"one long name", [&] { char v[516] = ""; return general_set_or_get_one_param(0, WEB, longName.c_str(), v); }, MSG_ERR_PARAM_NUM},
        {"bounded long name", [&] { char v[8]; return tr069_gerenal_get_set_one_param_vlaue(WEB, 0, longName.c_str(), v, 8); }, -1},
        {"read of a null name", [&] { char *names[] = {nullptr}; return getParamVaules_fromTr069(WEB, names, one.values.data(), 1); }, MSG_ERR_NULL_ARG},
        {"write of a null value", [&] { char *values[] = {nullptr}; return setParamValues_toTr069(WEB, one.names.data(), values, 1); }, MSG_ERR_NULL_ARG},
        {"names notice of a null name", [&] { char *names[] = {nullptr}; return notifyValuesChanged_toTr069(WEB, names, 1); }, MSG_ERR_NULL_ARG},
        {"bounded without name", [&] { char v[8]; return tr069_gerenal_get_set_one_param_vlaue(WEB, 0, nullptr, v, 8); }, -1},
        {"logger without module", [&] { return setTr069Logger(1, 0, 30, nullptr); }, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.what;
        // Checked after each call, not once at the end, so a message that slipped out is noticed
        // at the row that sent it.
        EXPECT_TRUE(nothing_sent());
    }
    // A refused read must leave the caller's buffer untouched, not emptied.
    EXPECT_EQ(one.value(0), "old");
}

TEST_F(ClientApi, WithoutTheAgentsQueuesEveryCallGives1001)
{
    agent_.reset();
    Lists one(1);
    RawBlock dump = {RAW_BLOCK_DUMP_WAN_MAP, nullptr, 0};
    EXPECT_EQ(getParamVaules_fromTr069(WEB, one.names.data(), one.values.data(), 1), MSG_ERR_GET_MSGID);
    EXPECT_EQ(notifyValuesChanged_toTr069(WEB, one.names.data(), 1), MSG_ERR_GET_MSGID);
    EXPECT_EQ(notify_RawBlock_toTr09(WEB, &dump), MSG_ERR_GET_MSGID);
    EXPECT_EQ(client_local_factory_reset(WEB), MSG_ERR_GET_MSGID);
    EXPECT_EQ(one.value(0), "old");
}

TEST_F(ClientApi, ElevenNamesGoOutAndTheirValuesComeBack)
{
    Lists eleven(11);
    // The handler gets a reply that already carries the request's count and names, so it fills in
    // only the values and the result.
    agent_->serve_one([](Tr069Msg &reply) {
        // An unusual result, to show that the call returns what the reply says and not a fixed 0
        // for success.
        reply.result = 7;
        for (int i = 0; i < reply.num; ++i)
            snprintf(reply.param[i].paramValue, TR069_MSG_PARAM_VALUE_SIZE, "value %d", i);
    });
    EXPECT_EQ(getParamVaules_fromTr069(WEB, eleven.names.data(), eleven.values.data(), 11), 7);
    const Tr069Msg &req = agent_->request();
    EXPECT_EQ(req.mtype, WEB);
    EXPECT_EQ(req.msgType, MSG_TYPE_READ);
    EXPECT_EQ(req.command, CMD_OPT_CPEGET);
    EXPECT_EQ(req.num, 11);
    // A request that waits for a reply carries a number other than 0; the value notice further
    // down goes out with 0.
    EXPECT_NE(req.reqId, 0);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(std::string(req.param[i].paramName), eleven.nameText[i]);
        // The caller's buffers held "old" at this point, and that text must not travel with a
        // read.
        EXPECT_STREQ(req.param[i].paramValue, "") << "a read sends names only";
        EXPECT_EQ(eleven.value(i), "value " + std::to_string(i));
    }
}

TEST_F(ClientApi, AReplyForAnotherRequestWritesNothingPastTheMismatch)
{
    Lists three(3);
    // The count is compared before any value is copied: 2 against the 3 asked for leaves all three
    // buffers at "old".
    agent_->serve_one([](Tr069Msg &reply) { reply.num = 2; });
    EXPECT_EQ(getParamVaules_fromTr069(WEB, three.names.data(), three.values.data(), 3), MSG_ERR_REPLY_NUM);
    agent_->request();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(three.value(i), "old");

    // Names are compared entry by entry while copying. Entry 0 matches and is written, entry 1
    // does not and ends the call, and entry 2 stays "old" although its own name matches. After
    // MSG_ERR_REPLY_NAME a caller may therefore hold a partly updated list.
    agent_->serve_one([](Tr069Msg &reply) {
        strcpy(reply.param[0].paramValue, "first");
        strcpy(reply.param[1].paramName, "InternetGatewayDevice.Other");
    });
    EXPECT_EQ(getParamVaules_fromTr069(WEB, three.names.data(), three.values.data(), 3), MSG_ERR_REPLY_NAME);
    agent_->request();
    EXPECT_EQ(three.value(0), "first");
    EXPECT_EQ(three.value(1), "old");
    EXPECT_EQ(three.value(2), "old");
}

TEST_F(ClientApi, AWriteLeavesTheEntryResultsInTheValueBuffers)
{
    // The buffers are input and output at once: "new value" goes out, and the reply's entry texts
    // "0" and "1007" replace it. A caller that wants to repeat the write has to fill the buffers
    // again.
    Lists two(2, "new value");
    agent_->serve_one([](Tr069Msg &reply) {
        strcpy(reply.param[0].paramValue, "0");
        strcpy(reply.param[1].paramValue, "1007");
        // The overall result is separate from the entry results and becomes the return value.
        reply.result = -1;
    });
    EXPECT_EQ(setParamValues_toTr069(WEB, two.names.data(), two.values.data(), 2), -1);
    const Tr069Msg &req = agent_->request();
    EXPECT_EQ(req.msgType, MSG_TYPE_WRITE);
    EXPECT_EQ(req.command, CMD_OPT_CPESET);
    EXPECT_STREQ(req.param[1].paramValue, "new value");
    EXPECT_EQ(two.value(0), "0");
    EXPECT_EQ(two.value(1), "1007");
}

TEST_F(ClientApi, AReplyValueWithoutTerminatorIsCopiedAsBoundedText)
{
    Lists one(1);
    agent_->serve_one([](Tr069Msg &reply) {
        // Fills the whole field and leaves no terminator. The copy must stop at the field's end
        // and terminate the text itself, which leaves one character less than the field size; an
        // unbounded copy would run on into whatever follows the field.
        memset(reply.param[0].paramValue, 'x', TR069_MSG_PARAM_VALUE_SIZE);
    });
    EXPECT_EQ(getParamVaules_fromTr069(WEB, one.names.data(), one.values.data(), 1), 0);
    agent_->request();
    EXPECT_EQ(one.value(0), std::string(TR069_MSG_PARAM_VALUE_SIZE - 1, 'x'));
}

TEST_F(ClientApi, NoticesGoOutAsQueuedWithTheirBodies)
{
    Lists three(3, "v");
    Tr069Msg got;
    ASSERT_EQ(notifyChangedValues_toTr069(WEB, three.names.data(), three.values.data(), 3), 0);
    // take_notice gives the length of the body it received, so this also checks that a value
    // notice goes out at full body size whatever its count.
    ASSERT_EQ(agent_->take_notice(&got), TR069_MSG_BODY_SIZE);
    EXPECT_EQ(got.msgType, MSG_TYPE_CHANGED_VALUE_NOTIFY);
    EXPECT_EQ(got.num, 3);
    EXPECT_EQ(got.reqId, 0);
    EXPECT_STREQ(got.param[2].paramValue, "v");

    // The fields are code, status and spare. An alarm has a body size of its own, and its code
    // takes the place where other messages carry the request number.
    AlarmNotice alarm = {104001, 1, 77};
    ASSERT_EQ(notifyAlarm_toTr069(WEB, &alarm), 0);
    ASSERT_EQ(agent_->take_notice(&got), TR069_MSG_ALARM_BODY_SIZE);
    EXPECT_EQ(got.msgType, MSG_TYPE_ALARM);
    EXPECT_EQ(got.reqId, 104001) << "the code travels in the request-number word";
    EXPECT_EQ(got.alarm.alarmStatus, 1);
    EXPECT_EQ(got.alarm.spare, 77);

    // Exactly the largest length is still accepted; the refused block in the first test is one
    // byte longer. Looking at the last byte shows that the content was not cut short.
    std::vector<char> content(TR069_MSG_RAW_BLOCK_MAX, 'c');
    RawBlock full = {RAW_BLOCK_IPV6_ENABLE_CHANGE, content.data(), TR069_MSG_RAW_BLOCK_MAX};
    ASSERT_EQ(notify_RawBlock_toTr09(WEB, &full), 0);
    ASSERT_EQ(agent_->take_notice(&got), TR069_MSG_BODY_SIZE);
    EXPECT_EQ(got.msgType, MSG_TYPE_RAW_BLOCK_NOTIFY);
    EXPECT_EQ(got.raw.blockType, RAW_BLOCK_IPV6_ENABLE_CHANGE);
    EXPECT_EQ(got.raw.block[TR069_MSG_RAW_BLOCK_MAX - 1], 'c');

    // Length 0 with a content pointer that is not null: the length decides, so nothing is copied.
    // The block taken before began with 'c', so the 0 read here belongs to this notice.
    RawBlock typeOnly = {RAW_BLOCK_DUMP_WAN_MAP, content.data(), 0};
    ASSERT_EQ(notify_RawBlock_toTr09(WEB, &typeOnly), 0);
    ASSERT_EQ(agent_->take_notice(&got), TR069_MSG_BODY_SIZE);
    EXPECT_EQ(got.raw.block[0], 0);
}

TEST_F(ClientApi, AValueNoticeWithAMissingValueSendsNothing)
{
    Lists three(3, "v");
    // The gap is in the middle, after a valid entry: the first value must not go out alone. This
    // call answers a missing value with -1, while a write with a null value gives
    // MSG_ERR_NULL_ARG.
    three.values[1] = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(notifyChangedValues_toTr069(WEB, three.names.data(), three.values.data(), 3), -1);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("paramNum = 3 \n"), std::string::npos) << out;
    // The printed line names the sender's number and the index of the missing value, here 1 for
    // the second entry.
    EXPECT_NE(out.find("caller_type = 4 , i = 1 \n"), std::string::npos) << out;
    EXPECT_TRUE(nothing_sent());
}

TEST_F(ClientApi, AFullRequestQueueFailsEveryNoticeAtOnce)
{
    // Nothing in this test takes messages out of the queue, so a notice that waited for room would
    // never return. Each must fail with MSG_ERR_SEND instead.
    agent_->fill_request_queue();
    Lists one(1, "v");
    AlarmNotice alarm = {1, 1, 0};
    RawBlock dump = {RAW_BLOCK_DUMP_WAN_MAP, nullptr, 0};
    EXPECT_EQ(notifyValuesChanged_toTr069(WEB, one.names.data(), 1), MSG_ERR_SEND);
    EXPECT_EQ(notifyChangedValues_toTr069(WEB, one.names.data(), one.values.data(), 1), MSG_ERR_SEND);
    EXPECT_EQ(notifyAlarm_toTr069(WEB, &alarm), MSG_ERR_SEND);
    EXPECT_EQ(notify_RawBlock_toTr09(WEB, &dump), MSG_ERR_SEND);
}

TEST_F(ClientApi, AForcedInformReadsTheSecondsWaited)
{
    struct {
        const char *mtext;
        int seconds;
    } cases[] = {{"12", 12}, {"", 0}};
    // The seconds come back as text in mtext and are turned into a number; empty text counts as 0.
    for (const auto &c : cases) {
        agent_->serve_one([&](Tr069Msg &reply) {
            strcpy(reply.mtext, c.mtext);
            reply.result = 3;
        });
        // Starts at -1 so that the 0 of the empty reply is seen to be written by the call and not
        // left over.
        int informTime = -1;
        EXPECT_EQ(manual_trigger_inform(WEB, &informTime), 3);
        const Tr069Msg &req = agent_->request();
        EXPECT_EQ(req.msgType, MSG_TYPE_FORCE_INFORM);
        EXPECT_EQ(req.command, 1);
        EXPECT_EQ(req.num, 0);
        EXPECT_EQ(informTime, c.seconds) << c.mtext;
    }
}

TEST_F(ClientApi, TheLoggerOptionsGoAsFourEntriesOfSender30)
{
    agent_->serve_one();
    // The call takes no sender: the message goes out as MSG_SENDER_LOGGER, and the three numbers
    // travel as decimal text in the order level, mode, file size.
    setTr069Logger(4, 2, 64, "all");
    const Tr069Msg &req = agent_->request();
    EXPECT_EQ(req.mtype, MSG_SENDER_LOGGER);
    EXPECT_EQ(req.msgType, MSG_TYPE_LOGGER_SET);
    EXPECT_EQ(req.command, CMD_OPT_CPESET);
    ASSERT_EQ(req.num, 4);
    const char *expect[][2] = {{"-level", "4"}, {"-mode", "2"}, {"-file_size", "64"}, {"-module", "all"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(req.param[i].paramName, expect[i][0]);
        EXPECT_STREQ(req.param[i].paramValue, expect[i][1]);
    }
    // The module list goes cut to 511 characters.
    agent_->serve_one();
    // 600 characters do not fit the field. Unlike the parameter calls, which refuse a long value
    // with MSG_ERR_PARAM_NUM, this one shortens it and still sends.
    std::string modules(600, 'm');
    setTr069Logger(4, 2, 64, modules.c_str());
    EXPECT_EQ(std::string(agent_->request().param[3].paramValue), modules.substr(0, 511));
}

TEST_F(ClientApi, OneParameterByName)
{
    // A write leaves the caller's value as it was.
    char value[TR069_MSG_PARAM_VALUE_SIZE] = "on";
    // The reply puts the entry result "0" where the value was. setParamValues_toTr069 would hand
    // that to the caller, but this call keeps it back, so value still reads "on".
    agent_->serve_one([](Tr069Msg &reply) { strcpy(reply.param[0].paramValue, "0"); });
    EXPECT_EQ(general_set_or_get_one_param(1, WEB, "InternetGatewayDevice.A", value), 0);
    EXPECT_STREQ(agent_->request().param[0].paramValue, "on");
    EXPECT_STREQ(value, "on");

    // A bounded read keeps size - 1 characters.
    char small[4];
    // Six characters for a buffer of 4: "abc" and the terminator fit, the rest is dropped, and the
    // call still returns 0.
    agent_->serve_one([](Tr069Msg &reply) { strcpy(reply.param[0].paramValue, "abcdef"); });
    EXPECT_EQ(tr069_gerenal_get_set_one_param_vlaue(WEB, 0, "InternetGatewayDevice.A", small, sizeof small), 0);
    agent_->request();
    EXPECT_STREQ(small, "abc");

    // A read without a reply leaves the value empty.
    setenv("CPE_TIME_SCALE", "1000", 1);
    // No serve_one was armed, so the call runs into its time limit, which the scale set above
    // shortens. The buffer held "on" before, so the empty text comes from the call itself: after a
    // failed read the old value is gone.
    EXPECT_EQ(general_set_or_get_one_param(0, WEB, "InternetGatewayDevice.A", value), MSG_ERR_NO_REPLY);
    // The variable holds for the whole process, so it is removed before later tests depend on
    // normal waiting times.
    unsetenv("CPE_TIME_SCALE");
    EXPECT_STREQ(value, "");
}

// A client that found a dead holder may give the semaphore back while a
// living client holds it (both saw the holder gone). The holder's release
// then leaves the count at 1, and so does its exit (its undo is cleared):
// the count never grows, so two requests cannot go on holding it at once.
TEST_F(ClientApi, ASemaphoreGivenBackUnderItsHolderIsCountedOnce)
{
    int semid = -1;
    ASSERT_EQ(SemaphoreInit("/etc", &semid, MSG_CLIENT_SEM_PROJ_ID), 0);
    // The count goes from 1 to 0 when the child takes the semaphore and back to 1 through the
    // parent's give-back. The child's release and its exit would each add one more if nothing
    // prevented it, giving 2 or 3.
    pid_t holder = fork();
    if (holder == 0) {
        if (GetSemaphore(semid) != 0)
            _exit(1);
        // Stops the child while it holds the semaphore, so the give-back is certain to fall
        // between its take and its release. The parent's WUNTRACED wait returns at this stop; a
        // child that failed to take it exits with 1 instead and fails the WIFSTOPPED check.
        raise(SIGSTOP);
        _exit(ReleaseSemaphore(semid) == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    // Without undo the kernel keeps no adjustment for the parent, so the added count stays as it
    // is.
    struct sembuf give_back = {0, 1, 0}; // the other client's, without undo
    ASSERT_EQ(semop(semid, &give_back, 1), 0);
    kill(holder, SIGCONT);
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Read only after the child has ended, so that any undo at its exit is already part of the
    // count.
    EXPECT_EQ(semctl(semid, 0, GETVAL), 1);
}

// A client took the semaphore without undo and died; a dozen clients
// waiting for it run out of time together and all find the holder gone.
// One of them gives the semaphore back and they all go on: no request
// reaches the agent while another waits for its reply, and every client
// gets its own answer. The clients are the test client program with a shim
// (tests/fixtures/preload_slow_give_back.cpp) that holds the first
// give-back after its look at the holder until a second client has looked
// too, and that one's until another client got in: two clients that both
// gave back would then both hand the semaphore out.
TEST_F(ClientApi, ClientsThatFindADeadHolderTogetherRunOneRequestAtATime)
{
    const int CLIENTS = 12;
    int semid = -1;
    ASSERT_EQ(SemaphoreInit("/etc", &semid, MSG_CLIENT_SEM_PROJ_ID), 0);
    // The child's exit leaves the count at 0 with no living holder. Without SEM_UNDO the kernel
    // does not restore it, so the clients have to find this out themselves.
    pid_t holder = fork();
    if (holder == 0) {
        struct sembuf take = {0, -1, 0}; // no SEM_UNDO
        _exit(semop(semid, &take, 1) == 0 ? 0 : 1);
    }
    ASSERT_EQ(wait_child_status(holder), 0);

    // Waits of 3 s (longer where the run is slower): the last client's
    // second wait outlasts the eleven requests before it.
    const char *asan = getenv("ASAN_OPTIONS");
    // The preloaded shim comes ahead of the AddressSanitizer runtime, which would refuse to start
    // in that order, so the check is switched off. The option is appended to keep those already
    // set; getenv may give null, which must not reach std::string.
    const ChildEnv env = {
        {"CPE_ROOT", root_},
        {"CPE_TIME_SCALE", startup_test::slowed_scale(20)},
        {"LD_PRELOAD", CPE_FIXTURE_DIR "/libfixture_preload_slow_give_back.so"},
        {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
        {"SLOW_GIVE_BACK_MS", std::to_string(startup_test::slow_ms(1500))},
    };
    // All clients are started before any is waited for, so that they queue for the semaphore
    // together.
    std::vector<pid_t> clients;
    for (int i = 0; i < CLIENTS; ++i)
        clients.push_back(start_child_program({CPE_BUILD_DIR "/tools/tr069_msg_tool", "N.0"},
                                              path("/client" + std::to_string(i) + ".out"), env));
    // Counted on the server thread and read here, hence atomic. The handler holds it by reference,
    // so it has to outlive the serving.
    std::atomic<int> overlaps{0};
    FakeMsgAgent *agent = agent_.get(); // the server thread reads no member of the test
    agent->serve(CLIENTS, [agent, &overlaps](Tr069Msg &reply) {
        // While one request is being answered, its client still holds the semaphore. Another
        // request already in the queue means that a second client got in as well.
        if (agent->waiting() > 0)
            overlaps++;
        strcpy(reply.param[0].paramValue, "answered");
    });
    std::string statuses, answered, out;
    int given_back = 0;
    for (int i = 0; i < CLIENTS; ++i) {
        statuses += " " + std::to_string(wait_child_status(clients[i]));
        // Builds the expected text beside the actual one, a " 0" for each client, so a failure
        // shows which clients ended badly: " 0 0 1" would mean the third.
        answered += " 0";
        std::string text = read("/client" + std::to_string(i) + ".out");
        EXPECT_NE(text.find("paramValue=answered\n"), std::string::npos) << text;
        // Adds 1 for a client whose output has the line, however often it appears, so the sum is
        // the number of clients that gave the semaphore back.
        given_back += text.find(" given back\n") != std::string::npos;
        out += text;
    }
    EXPECT_EQ(statuses, answered) << out;
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(given_back, 1) << out;
    // 1 means free and given back once; a second give-back would have left more, and none would
    // have left 0.
    EXPECT_EQ(semctl(semid, 0, GETVAL), 1);
    // Size 0 and no flags only look up an existing set. If no client had created the guard, the
    // lookup would give -1 and the check below would fail. The guard counts the other way round
    // from the request semaphore: 0 is free.
    int guard = semget(tr069_msg_key("/etc", MSG_CLIENT_SEM_GUARD_PROJ_ID), 0, 0);
    EXPECT_EQ(semctl(guard, 0, GETVAL), 0) << "the give-back guard is left free";
}

// What the library prints of a list: the values of secrets and of the
// registration's user name and id of any UserInfo object are empty, other
// user names and the UserInfo object's other values are shown.
TEST(ClientDisplay, HidesSecretsAndRegistrationCredentials)
{
    // The match is on the exact last part of the name and on its object: "UserNames" is shown, and
    // so is "UserName" with no UserInfo object before it.
    const struct {
        const char *name;
        bool shown;
    } cases[] = {
        {"InternetGatewayDevice.ManagementServer.Password", false},
        {"InternetGatewayDevice.X_TQ-COM_UserInfo.UserName", false},
        {"InternetGatewayDevice.X_TQ-COM_UserInfo.UserId", false},
        {"InternetGatewayDevice.X_JN_UserInfo.UserName", false},
        {"InternetGatewayDevice.X_RVMB_UserInfo.UserId", false},
        {"InternetGatewayDevice.X_TQ-COM_UserInfo.Status", true},
        {"InternetGatewayDevice.X_TQ-COM_UserInfo.UserNames", true},
        {"InternetGatewayDevice.ManagementServer.Username", true},
        {"InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.Username", true},
        {"UserName", true},
    };
    for (const auto &c : cases) {
        // displayResult takes char pointers that are not const, so the name is copied into a
        // writable buffer of the library's size.
        char name[TR069_MSG_PARAM_NAME_SIZE], value[] = "v-81";
        strcpy(name, c.name);
        char *names[] = {name}, *values[] = {value};
        Printed p = printed([&] {
            displayResult(names, values, 1);
            return 0;
        });
        // A hidden entry still gets its line with index and name; only the text after
        // "paramValue=" is missing. The whole output is compared, so a secret printed anywhere
        // else would fail too.
        EXPECT_EQ(p.out, std::string(" i=0 , paramName=") + c.name + "   , paramValue=" +
                             (c.shown ? "v-81" : "") + "\n");
    }
}

} // namespace
