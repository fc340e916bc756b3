// The agent's TransferComplete request, the ACS's TransferCompleteResponse
// and its SOAP faults (with the 8005 retries of the Inform and of the
// TransferComplete). Sessions are driven through the session handler's
// message step with parsed envelopes on the sample gateway; what the agent
// would send is read back from the send queue.
#include <mxml.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "boot_version_control.h"
#include "comm_test_helpers.h"
#include "cpe_req_list.h"
#include "dl_conf.h"
#include "handler.h"
#include "inform.h"
#include "rpc_test_helpers.h"
#include "sample_gateway_tree.h"
#include "soap_fault.h"
#include "sync_and_mutex.h"
#include "tr069_param_change.h"
#include "transfercomplete.h"

namespace {

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TransferCompleteRecord *record(const char *key, int code, const char *text, int start, int end)
{
    auto *r = (TransferCompleteRecord *)calloc(1, sizeof(TransferCompleteRecord));
    strcpy(r->CommandKey, key);
    r->FaultCode = code;
    strcpy(r->FaultString, text);
    r->StartTime = start;
    r->CompleteTime = end;
    return r;
}

// An envelope whose header carries cwmp:ID id (none when id is NULL)
// around body.
std::string message(const char *id, const std::string &body)
{
    std::string text = rpc_test::envelope(body);
    size_t from = text.find("<SOAP-ENV:Header>"), to = text.find("<SOAP-ENV:Body>");
    std::string head = id ? std::string("<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">") +
                                id + "</cwmp:ID></SOAP-ENV:Header>"
                          : "";
    return text.replace(from, to - from, head);
}

std::string acs_fault(const std::string &code_element)
{
    return "<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>CWMP fault</faultstring>"
           "<detail><cwmp:Fault>" + code_element +
           "<FaultString>Retry request</FaultString></cwmp:Fault></detail></SOAP-ENV:Fault>";
}

std::string fault(int code)
{
    return acs_fault("<FaultCode>" + std::to_string(code) + "</FaultCode>");
}

const char INFORM_RESPONSE[] = "<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>";
const char TC_RESPONSE[] = "<cwmp:TransferCompleteResponse/>";

} // namespace

// The sample gateway's access tree and device library, the shared state a
// session needs, and an empty request list.
class TransferCompleteTest : public SampleGatewayTree {
protected:
    void SetUp() override
    {
        SampleGatewayTree::SetUp();
        prepare_session_state("http://127.0.0.1:7547/acs");
        init_req_list();
        ASSERT_EQ(add_event(EVENT_BOOT, ""), 0);
        U_ISP_NAME = U_ISP_MINOR_NAME = 0;
        inform_retry = 0;
        max_try_time = 3;
        transfercomplete_id_val[0] = '\0';
    }
    void TearDown() override
    {
        sent();
        init_req_list();
        U_ISP_NAME = U_ISP_MINOR_NAME = 0;
        SampleGatewayTree::TearDown();
    }
    // The session's start: the Inform built and queued (then taken back).
    void start_session()
    {
        inform_done = 0;
        cpe_env_num = 0;
        ACS_MAX_ENVELOPES = 1;
        ASSERT_EQ(trigger_inform(), 0);
        ASSERT_EQ(sent().size(), 1u);
    }
    // The handler's step for one received envelope; what it queued to send
    // is in sent().
    int receive(const char *id, const std::string &body)
    {
        drop();
        std::string text = message(id, body);
        EXPECT_EQ(get_head_method(text.c_str()), 0);
        int rc = handle_head_method();
        drop();
        return rc;
    }
    // The messages queued for the send thread, in order (their buffers go
    // back to the free queue).
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        while (struct qbuf *b = send_qbuf_head.qbuf_get(&send_qbuf_head)) {
            out.push_back(qbuf_text(b));
            empty_qbuf_head.qbuf_insert(&empty_qbuf_head, b);
        }
        return out;
    }
    ReqNode *queued() { return search_req_node(REQ_TRANSFER_COMPLETE); }
    // The queued request's retry count, -1 when none is queued.
    int retries() { return queued() ? queued()->retry_count : -1; }
};

TEST_F(TransferCompleteTest, EnvelopeBytesAndSchema)
{
    struct Case {
        TransferCompleteRecord *rec;
        std::string want;
    } cases[] = {
        {record("", 0, "", 0, 0),
         "<CommandKey></CommandKey><FaultStruct><FaultCode>0</FaultCode><FaultString></FaultString>"
         "</FaultStruct><StartTime>1970-01-01T00:00:00</StartTime>"
         "<CompleteTime>1970-01-01T00:00:00</CompleteTime>"},
        {record("key&<32-characters-long-12345678", 9010, "Download failure", 1700000000, 1700000061),
         "<CommandKey>key&amp;&lt;32-characters-long-12345678</CommandKey><FaultStruct>"
         "<FaultCode>9010</FaultCode><FaultString>Download failure</FaultString></FaultStruct>"
         "<StartTime>2023-11-14T22:13:20</StartTime><CompleteTime>2023-11-14T22:14:21</CompleteTime>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        drop();
        gen_xml_header();
        have_soap_head = 0;
        ASSERT_EQ(gen_tran_comp_method(c.rec, NULL), 0);
        std::string text = envelope_text();
        EXPECT_EQ(text.substr(text.find("<SOAP-ENV:Header>")),
                  "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">transfercomplete</cwmp:ID>"
                  "</SOAP-ENV:Header><SOAP-ENV:Body><cwmp:TransferComplete>" + c.want +
                      "</cwmp:TransferComplete></SOAP-ENV:Body></SOAP-ENV:Envelope>\n");
        EXPECT_EQ(schema_errors(text), "");
        free(c.rec);
    }
    drop();
    TransferCompleteRecord r = {};
    EXPECT_EQ(gen_tran_comp_method(&r, NULL), -1); // no reply root
    EXPECT_EQ(gen_tran_comp_method(NULL, NULL), -1);
}

// Texts without their terminator (a record from a damaged file) are taken
// up to their field; the FaultString is cut to what a peer accepts.
TEST_F(TransferCompleteTest, UnterminatedTextsAreBounded)
{
    TransferCompleteRecord r;
    memset(&r, 'x', sizeof r);
    r.FaultCode = 9002;
    r.StartTime = r.CompleteTime = 0;
    gen_xml_header();
    ASSERT_EQ(gen_tran_comp_method(&r, xmlroot), 0);
    EXPECT_EQ(rpc_test::value_text(rpc_test::find(xmlroot, "CommandKey")), std::string(35, 'x'));
    EXPECT_EQ(rpc_test::value_text(rpc_test::find(xmlroot, "FaultString")), std::string(256, 'x'));
}

// Numbering editions give each request a fresh decimal cwmp:ID, kept for
// the answer; every other edition the fixed one.
TEST_F(TransferCompleteTest, CwmpIdByEdition)
{
    struct Case {
        int national, regional;
        bool numbered;
    } cases[] = {{0, 0, false}, {1, 309, true}, {1, 8, true}, {10, 0, true}, {1, 310, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.national) + "/" + std::to_string(c.regional));
        U_ISP_NAME = c.national;
        U_ISP_MINOR_NAME = c.regional;
        transfercomplete_id_val[0] = '\0';
        drop();
        gen_xml_header();
        TransferCompleteRecord r = {};
        ASSERT_EQ(gen_tran_comp_method(&r, xmlroot), 0);
        std::string id = rpc_test::value_text(rpc_test::find(xmlroot, "cwmp:ID"));
        EXPECT_EQ(id, header_id_val);
        EXPECT_EQ(have_soap_head, 1);
        if (c.numbered) {
            EXPECT_GT(atol(id.c_str()), 0);
            EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
            EXPECT_EQ(id, transfercomplete_id_val);
        } else {
            EXPECT_EQ(id, "transfercomplete");
            EXPECT_STREQ(transfercomplete_id_val, "");
        }
    }
}

// A queued TransferComplete goes out after the InformResponse, its
// response removes it and the agent's empty POST follows.
TEST_F(TransferCompleteTest, QueuedRequestSentAfterInformAndRemovedByResponse)
{
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("dl-7", 0, "", 5, 6)), 0);
    start_session();
    ASSERT_EQ(receive("1", INFORM_RESPONSE), HANDLER_OK);
    std::vector<std::string> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(has(out[0], "<cwmp:TransferComplete><CommandKey>dl-7</CommandKey>"));
    EXPECT_TRUE(has(out[0], ">transfercomplete</cwmp:ID>"));
    EXPECT_EQ(schema_errors(out[0].substr(out[0].find("\r\n\r\n") + 4)), "");

    ASSERT_EQ(receive("transfercomplete", TC_RESPONSE), HANDLER_OK);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(has(out[0], "Content-Length:0\r\n")); // the empty POST
    EXPECT_EQ(queued(), nullptr);
    EXPECT_EQ(have_soap_head, 0);
    EXPECT_STREQ(header_id_val, "");
}

// The response's cwmp:ID: refused outside the numbering editions (the
// request stays for a later session), only logged in them. No reply
// envelope is counted.
TEST_F(TransferCompleteTest, ResponseIdAndMissingRequest)
{
    struct Case {
        int regional;
        const char *id;
        bool queue;
        int result;
        bool stays;
    } cases[] = {
        {0, "transfercomplete", true, 0, false},
        {0, "77", true, -1, true},
        {0, NULL, true, -1, true},
        {309, "12345", true, 0, false},
        {0, "transfercomplete", false, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id ? c.id : "no header") + " in " + std::to_string(c.regional));
        U_ISP_MINOR_NAME = c.regional;
        init_req_list();
        if (c.queue) {
            ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("k", 0, "", 0, 0)), 0);
        }
        drop();
        std::string text = message(c.id, TC_RESPONSE);
        ASSERT_EQ(get_head_method(text.c_str()), 0);
        process_soap_head(p[0].head);
        gen_xml_header();
        cpe_env_num = 0;
        EXPECT_EQ(process_method(p[0].method), c.result);
        EXPECT_EQ(queued() != nullptr, c.stays);
        EXPECT_EQ(cpe_env_num, 0);
    }
}

// Fault 8005 to the TransferComplete repeats it at once while its retries
// last (max_try_time repeats), then removes it; with no retries the first
// fault removes it. Another fault removes it at once.
TEST_F(TransferCompleteTest, FaultsToTheTransferComplete)
{
    struct Case {
        int max_tries, code, repeats;
    } cases[] = {{3, ACS_FAULT_RETRY, 3}, {0, ACS_FAULT_RETRY, 0}, {3, 9002, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " with " + std::to_string(c.max_tries));
        max_try_time = c.max_tries;
        ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("k", 9010, "Download failure", 1, 2)), 0);
        add_event(EVENT_BOOT, "");
        start_session();
        ASSERT_EQ(receive("1", INFORM_RESPONSE), HANDLER_OK);
        ASSERT_EQ(sent().size(), 1u);
        for (int i = 1; i <= c.repeats; i++) {
            ASSERT_EQ(receive("transfercomplete", fault(c.code)), HANDLER_OK);
            std::vector<std::string> out = sent();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_TRUE(has(out[0], "<cwmp:TransferComplete>")) << i;
            ASSERT_NE(queued(), nullptr);
            EXPECT_EQ(retries(), i);
        }
        ASSERT_EQ(receive("transfercomplete", fault(c.code)), HANDLER_OK);
        std::vector<std::string> out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(has(out[0], "Content-Length:0\r\n"));
        EXPECT_EQ(queued(), nullptr);
        EXPECT_EQ(inform_retry, 0);
    }
}

// A TransferComplete goes only beside its transfer's events. One the ACS
// left unanswered (the session ended after it was sent) is sent again in
// the next session, whose Inform carries "7 TRANSFER COMPLETE" and its
// "M Upload" once more; once answered, the next Inform carries neither.
TEST_F(TransferCompleteTest, UnansweredRequestGoesAgainBesideItsEvents)
{
    ASSERT_EQ(queue_upload_complete(record("up-1", 0, "", 5, 6)), 0);
    const std::string upload = "<EventCode>M Upload</EventCode><CommandKey>up-1</CommandKey>";
    for (int session = 1; session <= 3; session++) {
        SCOPED_TRACE(session);
        inform_done = 0;
        cpe_env_num = 0;
        ASSERT_EQ(trigger_inform(), 0);
        std::vector<std::string> out = sent();
        ASSERT_EQ(out.size(), 1u);
        bool owed = session < 3;
        EXPECT_EQ(has(out[0], upload), owed) << out[0];
        EXPECT_EQ(has(out[0], "<EventCode>7 TRANSFER COMPLETE</EventCode>"), owed);
        ASSERT_EQ(receive("1", INFORM_RESPONSE), HANDLER_OK);
        out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(has(out[0], "<cwmp:TransferComplete><CommandKey>up-1</CommandKey>"), owed);
        if (session == 2) {
            ASSERT_EQ(receive("transfercomplete", TC_RESPONSE), HANDLER_OK);
        }
        sent();
    }
}

// Fault 8005 to the Inform, built again inside the dispatcher (which holds
// param_root_obj_lock) with a rising RetryCount, until max_try_time ends
// the session; the count stays for the next session. The TransferComplete
// waits meanwhile.
TEST_F(TransferCompleteTest, Fault8005ToTheInformRebuildsItUpToTheLimit)
{
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("k", 0, "", 0, 0)), 0);
    start_session();
    for (int i = 1; i <= 2; i++) {
        ASSERT_EQ(receive(header_id_val, fault(ACS_FAULT_RETRY)), HANDLER_OK);
        std::vector<std::string> out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(has(out[0], "<cwmp:Inform>"));
        EXPECT_TRUE(has(out[0], "<RetryCount>" + std::to_string(i) + "</RetryCount>"));
        EXPECT_EQ(inform_retry, i);
        EXPECT_EQ(param_root_obj_held_by_caller(), 0);
    }
    EXPECT_EQ(receive(NULL, fault(ACS_FAULT_RETRY)), HANDLER_END);
    EXPECT_EQ(sent().size(), 0u);
    EXPECT_EQ(inform_retry, 2);
    ASSERT_NE(queued(), nullptr);
    EXPECT_EQ(retries(), 0);
}

// The limit counts the 8005 faults of this session, not the failed sessions
// before it, which the rebuilt Inform's RetryCount goes on from.
TEST_F(TransferCompleteTest, Fault8005AfterFailedSessionsIsRetriedInTheSession)
{
    inform_retry = 5;
    start_session();
    ASSERT_EQ(receive(header_id_val, fault(ACS_FAULT_RETRY)), HANDLER_OK);
    std::vector<std::string> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(has(out[0], "<RetryCount>6</RetryCount>"));
}

// In a numbering edition only the number the last TransferComplete carried
// makes a fault its answer; "transfercomplete" is then the Inform's.
TEST_F(TransferCompleteTest, NumberedIdTellsWhichRequestAFaultAnswers)
{
    U_ISP_MINOR_NAME = 309;
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("k", 0, "", 0, 0)), 0);
    start_session();
    ASSERT_EQ(receive("1", INFORM_RESPONSE), HANDLER_OK);
    ASSERT_EQ(sent().size(), 1u);
    std::string number = transfercomplete_id_val;
    ASSERT_NE(number, "");

    ASSERT_EQ(receive(number.c_str(), fault(ACS_FAULT_RETRY)), HANDLER_OK);
    std::vector<std::string> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(has(out[0], "<cwmp:TransferComplete>"));
    EXPECT_EQ(retries(), 1);
    EXPECT_EQ(inform_retry, 0);

    // Answered as the Inform's: nothing happens to the request.
    ASSERT_EQ(receive("transfercomplete", fault(9002)), HANDLER_OK);
    EXPECT_NE(queued(), nullptr);
    sent();
}

// Other codes to the Inform change nothing; a fault without a code ends
// the session.
TEST_F(TransferCompleteTest, OtherFaultsAndFaultsWithoutCode)
{
    ASSERT_EQ(add_req(REQ_TRANSFER_COMPLETE, record("k", 0, "", 0, 0)), 0);
    struct Case {
        std::string body;
        int result;
    } cases[] = {
        {fault(9001), HANDLER_OK},
        {acs_fault(""), HANDLER_END},
        {acs_fault("<FaultCode></FaultCode>"), HANDLER_END},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        start_session();
        inform_retry = 1;
        EXPECT_EQ(receive("9", c.body), c.result);
        sent();
        EXPECT_EQ(inform_retry, 1);
        ASSERT_NE(queued(), nullptr);
        EXPECT_EQ(retries(), 0);
    }
}
