// The CPE request list: requests that the agent owes the ACS and sends on
// its own once the Inform exchange is done. In this system the only one is
// "TransferComplete", whose argument record is a TransferCompleteRecord
// (dl_conf.h). A request stays queued, across sessions, until the ACS's
// TransferCompleteResponse or the SOAP-fault handler removes it.
//
// The list holds one request of a name at a time: a further one waits in
// line behind it, off the list, and takes its place at the list's tail when
// it leaves. So every transfer gets its own TransferComplete, each sent
// after the answer to the one before, while the session handler and the
// answer handlers see one request of that name.
//
// A request may go with an event (a TransferComplete with its transfer's
// "M Download" or "M Upload"): it is sent only in a session whose Inform
// carries that event. The Inform builder holds back those whose event it
// could not carry (held) and lines the list up: a held request waits in
// line, and the first of its name that is not held stands on the list.
//
// Locking: the list has no lock of its own. Only the session's handler
// thread touches it during a session, and the start-up code before the
// first session.
#pragma once

#include <mxml.h>

#include "cpe_api.h"
#include "event.h"

#define REQ_NAME_SIZE 256
#define REQ_TRANSFER_COMPLETE "TransferComplete"

CPE_C_BEGIN

// One request owed to the ACS, on the circular list whose sentinel is
// cpe_req_list.
typedef struct ReqNode {
    int retry_count;          // starts at 0; the fault handler counts 8005 faults here
    char name[REQ_NAME_SIZE]; // the RPC name, at most 255 characters
    void *data;               // owned argument record (heap block), freed with the node
    char event[EVENT_CODE_SIZE];    // the event its Inform must carry ("": none)
    char event_key[EVENT_KEY_SIZE]; // that event's command key
    int held; // 1 while the last Inform built did not carry event: it waits in line
    struct ReqNode *next, *prev;
} ReqNode;

// Sentinel of the list (its own fields are unused); new nodes go to the
// tail. Empty when cpe_req_list.next == &cpe_req_list.
CPE_API extern ReqNode cpe_req_list;

// Empties the list and its waiting line, freeing every node and its record
// (nothing is settled: see free_req_node). Always 0. Called by the
// shared-state set-up before any session.
CPE_API int init_req_list(void);

// Queues the request name with its record data (a malloc'd block); the node
// takes ownership of data, retry_count 0. It is appended at the list's tail,
// or, when a request of that name is already on the list, at the end of the
// waiting line. 0. -1 for a NULL or empty name or no memory ("Can't
// allocate enough memory for cpe_req_list\n"): nothing queued and the
// caller keeps data.
CPE_API int add_req(const char *name, void *data);

// add_req for a request that goes with the event code (command key key,
// cut to the event list's fields; NULL code: none). It is not held until an
// Inform leaves its event out; while requests of its name wait in line it
// waits behind them.
CPE_API int add_req_with_event(const char *name, void *data, const char *code, const char *key);

// The first queued node named name, or NULL (empty list, NULL name, no
// match). Changes nothing; the list keeps the node.
CPE_API ReqNode *search_req_node(const char *name);

// The request is done (acknowledged, or given up): unlinks node from the
// list, settles a "TransferComplete" record (its outcome leaves "dl.conf",
// after the ACS method that settled it: transfer_result_settled) and frees
// the record and the node; the first waiting request of that name that is
// not held then joins the list's tail. 0 (also for NULL, which does
// nothing).
CPE_API int free_req_node(ReqNode *node);

// The number of nodes on the list whose sentinel is head (0 for NULL); the
// waiting line is not counted.
CPE_API int count_req_list(ReqNode *head);

// The number of requests named name that the agent owes: on the list and in
// the waiting line.
CPE_API int count_owed_req(const char *name);

// After held flags changed: a held request on the list goes back to the
// front of the waiting line, and the first waiting request of each name
// that is not held joins the list's tail when none of its name is on it.
CPE_API void line_up_reqs(void);

// Adds the request envelope of node to the reply root root: for
// "TransferComplete" a complete TransferComplete envelope with its own
// cwmp:ID, written by the transfer module from the node's record; -1 with
// "Insert TransferComplete method failure" when it cannot be written. A node
// of any other name adds nothing; 0. The node stays queued.
CPE_API int insert_request(ReqNode *node, mxml_node_t *root);

CPE_C_END

#ifdef __cplusplus
#include <functional>

// Calls fn for every request owed: those on the list, then the waiting line,
// each in order. fn must not add or remove requests.
void for_each_owed_req(const std::function<void(ReqNode *)> &fn);
#endif
