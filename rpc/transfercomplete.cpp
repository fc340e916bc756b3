// TransferComplete request and TransferCompleteResponse: see
// transfercomplete.h. Error policy: 0 or -1, logged under "handler".
#include "transfercomplete.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "after_method.h"
#include "boot_version_control.h"
#include "cpe_req_list.h"
#include "event.h"
#include "global_res.h"
#include "soapgen.h"
#include "logger.h"
#include "utils.h"

// Carries the outcome of a transfer from its record to the ACS's acknowledgement. A record is
// filled, kept in "dl.conf", handed to the request list together with its events, written out as
// an envelope at sending time, and removed once the response arrives. Request and response are
// tied together by the cwmp:ID, which the builder leaves in header_id_val and, in the numbering
// editions, in transfercomplete_id_val. The events of a request still owed are queued again for
// each new Inform. Removing a request also takes its entry out of "dl.conf".
#define MOD "handler"
#define NUMBERING_MINOR_A 309
#define NUMBERING_MINOR_B 8
#define NUMBERING_NATIONAL 10
#define PEER_FAULT_STRING_MAX 256 // the longest FaultString an ACS accepts
#define NUMBER_SIZE 16
#define FAULT_INTERNAL 9002

char transfercomplete_id_val[HEADER_ID_SIZE] = "";

int tran_comp_numbering_edition(void)
{
    // The regional editions are told by U_ISP_MINOR_NAME and the national one by U_ISP_NAME, so a
    // match in either variable is enough.
    return U_ISP_MINOR_NAME == NUMBERING_MINOR_A || U_ISP_MINOR_NAME == NUMBERING_MINOR_B ||
           U_ISP_NAME == NUMBERING_NATIONAL;
}

int is_tran_comp_id(const char *id)
{
    if (!id)
        return 0;
    if (!tran_comp_numbering_edition())
        return strcmp(id, TRANSFER_COMPLETE_ID) == 0;
    // Without the first test, an empty received ID would equal the number that is still empty
    // before the first request, and a fault meant for the Inform would be charged to the
    // TransferComplete.
    return transfercomplete_id_val[0] && strcmp(id, transfercomplete_id_val) == 0;
}

// The request's own cwmp:ID into header_id_val (and, numbered, into
// transfercomplete_id_val); the next frame carries it in its header.
static void new_tran_comp_id(void)
{
    have_soap_head = 1;
    if (!tran_comp_numbering_edition()) {
        strcpy_s(header_id_val, TRANSFER_COMPLETE_ID, sizeof header_id_val);
        return;
    }
    srand((unsigned)time(NULL));
    int n = rand();
    // rand may return 0, which becomes 1, so the ID is a positive number.
    snprintf(transfercomplete_id_val, sizeof transfercomplete_id_val, "%d", n > 0 ? n : 1);
    strcpy_s(header_id_val, transfercomplete_id_val, sizeof header_id_val);
}

// Adds <name>text</name> under parent; the element or NULL.
static mxml_node_t *add_text(mxml_node_t *parent, const char *name, const char *text)
{
    // A NULL parent gives NULL, so the result of a failed mxmlNewElement can be passed straight
    // in. When only the text fails, the element stays in the tree and goes when the caller deletes
    // the envelope.
    mxml_node_t *el = parent ? mxmlNewElement(parent, name) : NULL;
    return el && mxmlNewOpaque(el, text) ? el : NULL;
}

// A record text of width bytes as a terminated copy of at most max
// characters in out (max + 1 bytes): the record may come from a file.
static const char *bounded(const char *field, size_t width, char *out, size_t max)
{
    // strnlen stops at the field's width, so an unterminated field is not read past its end. With
    // max 256, a text of 300 characters is cut to 256 and terminated at out[256], while one of 20
    // keeps all 20.
    size_t len = strnlen(field, width);
    if (len > max)
        len = max;
    memcpy(out, field, len);
    out[len] = '\0';
    return out;
}

static mxml_node_t *add_time(mxml_node_t *parent, const char *name, int32_t sec)
{
    char text[CWMP_TIME_SIZE];
    return format_time((time_t)sec, text) == 0 ? add_text(parent, name, text) : NULL;
}

// The four arguments under the method element. A stored outcome whose
// FaultCode a TransferComplete cannot carry (a damaged record) goes out as
// 9002 with the fault table's text. 0 or -1.
static int gen_tran_comp_args(mxml_node_t *method, const TransferCompleteRecord *r)
{
    char key[TC_COMMAND_KEY_SIZE];
    char fault[FAULT_STRING_SIZE];
    char code[NUMBER_SIZE];
    // A local copy: the replacement by 9002 below reaches only the envelope, and the record keeps
    // its own code.
    int fault_code = r->FaultCode;
    bounded(r->CommandKey, sizeof r->CommandKey, key, sizeof key - 1);
    // fault needs room for at least 257 bytes here, the cut text and its terminator.
    bounded(r->FaultString, sizeof r->FaultString, fault, PEER_FAULT_STRING_MAX);
    if (!is_transfer_fault(fault_code)) {
        LOGX(MOD, LOG_ERROR, "Outcome %s with fault code %d is reported as %d\n", key, fault_code,
             FAULT_INTERNAL);
        fault_code = FAULT_INTERNAL;
        // Overwrites the record's text as well, so that code and text in the envelope agree.
        get_fault_string(fault_code, fault);
    }
    snprintf(code, sizeof code, "%d", fault_code);
    if (!add_text(method, "CommandKey", key))
        return -1;
    mxml_node_t *fs = mxmlNewElement(method, "FaultStruct");
    if (!add_text(fs, "FaultCode", code) || !add_text(fs, "FaultString", fault))
        return -1;
    // Evaluated left to right, which puts StartTime before CompleteTime in the envelope.
    return add_time(method, "StartTime", r->StartTime) &&
                   add_time(method, "CompleteTime", r->CompleteTime)
               ? 0
               : -1;
}

// The envelope under xmlroot that holds node.
static mxml_node_t *envelope_of(mxml_node_t *node)
{
    // From a method inside Body inside Envelope, the climb stops at the Envelope, whose parent is
    // xmlroot. A node that is not below xmlroot ends as NULL.
    while (node && mxmlGetParent(node) != xmlroot)
        node = mxmlGetParent(node);
    return node;
}

int gen_tran_comp_method(TransferCompleteRecord *record, mxml_node_t *root)
{
    (void)root;
    if (!record)
        return -1;
    // Must come before gen_soap_frame, which writes the header from the globals set here.
    new_tran_comp_id();
    mxml_node_t *method = gen_soap_frame("TransferComplete");
    if (!method)
        return -1;
    if (gen_tran_comp_args(method, record) != 0) {
        LOGX(MOD, LOG_ERROR, "generate transfercomplete argument failed\n");
        // Deleting method alone would leave its empty envelope under xmlroot. The ID globals keep
        // their new values.
        mxmlDelete(envelope_of(method));
        return -1;
    }
    return 0;
}

// Whether the response's cwmp:ID lets it remove the request.
static bool response_id_accepted(void)
{
    if (tran_comp_numbering_edition()) {
        if (strcmp(header_id_val, transfercomplete_id_val) != 0)
            LOGX(MOD, LOG_FATAL, "ID value is error, %s/%s\n", header_id_val,
                 transfercomplete_id_val);
        return true;
    }
    if (strcmp(header_id_val, TRANSFER_COMPLETE_ID) != 0) {
        LOGX(MOD, LOG_ERROR, "ID value is error in transfercompleter response\n");
        return false;
    }
    return true;
}

int process_tran_comp_resp(mxml_node_t *method)
{
    (void)method;
    if (!response_id_accepted())
        return -1;
    // Cleared only after the comparison, which needs the received ID. A refused response leaves
    // both as they were.
    have_soap_head = 0;
    header_id_val[0] = '\0';
    ReqNode *node = search_req_node(REQ_TRANSFER_COMPLETE);
    if (!node) {
        LOGX(MOD, LOG_ERROR, "Can't Find TransferComplete node\n");
        return -1;
    }
    // This also reaches transfer_result_settled, so the stored outcome is dropped together with
    // the request.
    free_req_node(node);
    LOGX(MOD, LOG_INFO, "Delete transfercomplete req_list successfully\n");
    return 0;
}

int fill_transfer_complete(TransferCompleteRecord *record, const char *key, int fault_code,
                           int start_time, int complete_time)
{
    memset(record, 0, sizeof *record);
    if (fault_code != 0) {
        // get_fault_string is given no size, so it writes into a buffer of FAULT_STRING_SIZE, and
        // the copy bounded by the record's field follows.
        char text[FAULT_STRING_SIZE] = "";
        if (get_fault_string(fault_code, text) != 0) {
            LOGX(MOD, LOG_ERROR, "Unknow this fault code\n");
            return -1;
        }
        strcpy_s(record->FaultString, text, sizeof record->FaultString);
    }
    strcpy_s(record->CommandKey, key ? key : "", sizeof record->CommandKey);
    record->FaultCode = fault_code;
    record->StartTime = start_time;
    record->CompleteTime = complete_time;
    return 0;
}

// "7 TRANSFER COMPLETE" and, when given, the transfer method's event, each
// with key, queued with add (add_event, or _add_event under
// process_inform_mutex_lock). 0 or -1 (logged).
static int add_transfer_events(int (*add)(const char *, const char *), const char *key,
                               const char *method_event)
{
    LOGX(MOD, LOG_DEBUG, "event_code: %s\n, cmd_key : %s\n", EVENT_TRANSFER_COMPLETE, key);
    if (add(EVENT_TRANSFER_COMPLETE, key) != 0) {
        LOGX(MOD, LOG_ERROR, "Add Transfer Complete node in event_list failed\n");
        return -1;
    }
    // When this second event fails, the first one stays queued.
    if (method_event && add(method_event, key) != 0) {
        LOGX(MOD, LOG_ERROR, "Add %s node in event list failed\n", method_event);
        return -1;
    }
    return 0;
}

// The request goes with the transfer method's event, or with "7 TRANSFER
// COMPLETE" when there is none (method_event NULL).
static int queue_with_events(TransferCompleteRecord *record, const char *method_event)
{
    // Copied before the hand-over, because the list owns the record afterwards and the events
    // still need its key.
    char key[TC_COMMAND_KEY_SIZE];
    strcpy_s(key, record->CommandKey, sizeof key);
    const char *event = method_event ? method_event : EVENT_TRANSFER_COMPLETE;
    if (add_req_with_event(REQ_TRANSFER_COMPLETE, record, event, key) != 0) {
        LOGX(MOD, LOG_ERROR, "Add TransferComplete request failed\n");
        free(record);
        return -1;
    }
    // A failure here returns -1 without freeing, since the record now belongs to the list.
    return add_transfer_events(add_event, key, method_event);
}

int queue_transfer_complete(TransferCompleteRecord *record)
{
    return queue_with_events(record, NULL);
}

int queue_method_complete(TransferCompleteRecord *record, const char *method_event)
{
    return queue_with_events(record, method_event);
}

void requeue_transfer_events(void)
{
    for_each_owed_req([](ReqNode *n) {
        if (strcmp(n->name, REQ_TRANSFER_COMPLETE) != 0)
            return;
        // queue_with_events stores "7 TRANSFER COMPLETE" as the event of a request without a
        // method event. It is turned back into NULL here, or that event would be added twice.
        bool method = strcmp(n->event, EVENT_TRANSFER_COMPLETE) != 0;
        add_transfer_events(_add_event, n->event_key, method ? n->event : NULL);
    });
}

int queue_upload_complete(TransferCompleteRecord *record)
{
    return queue_method_complete(record, EVENT_M_UPLOAD);
}

// The logged outcome of a change of "dl.conf" for a transfer result.
static int stored(int rc)
{
    if (rc != 0) {
        LOGX(MOD, LOG_ERROR, "Write transfer to dl_conf failed\n");
        return -1;
    }
    LOGX(MOD, LOG_DEBUG, "Write transfer to dl_conf success\n");
    return 0;
}

int store_transfer_result(int flag, const TransferCompleteRecord *record, DlConfMatch entry,
                          const void *transfer)
{
    return stored(dl_conf_update(dl_conf_path, entry, transfer, flag, record));
}

void mark_resume_begun(DlConfMatch match, const void *record, int flag)
{
    // record is passed twice, first to find the entry and then as its new content, so only the
    // flag changes.
    if (dl_conf_update(dl_conf_path, match, record, flag, record) != 0)
        LOGX(MOD, LOG_ERROR, "Mark the resumed transfer begun in dl_conf failed\n");
}

int replace_transfer_result(const TransferCompleteRecord *stored_record,
                            const TransferCompleteRecord *record)
{
    // The entry is found by its old content, so stored_record must still hold the outcome as it
    // was stored, not the new one.
    return stored(dl_conf_update(dl_conf_path, DL_MATCH_RESULT, stored_record,
                                 DL_CONF_FLAG_TRANSFER_DONE, record));
}

void transfer_result_settled(const TransferCompleteRecord *record)
{
    if (!record || !dl_conf_path[0])
        return;
    // A copy, because free_req_node releases the record while the update may run later.
    TransferCompleteRecord settled = *record;
    // Flag 0 with a NULL record removes the entry instead of replacing it.
    after_method([settled] { dl_conf_update(dl_conf_path, DL_MATCH_RESULT, &settled, 0, NULL); });
}

void log_transfer_complete(const TransferCompleteRecord *t)
{
    // The texts are printed with %s, so they must be terminated, as fill_transfer_complete leaves
    // them.
    LOGX(MOD, LOG_DEBUG,
         "transfer command_key: %s\n, transfer.start_time: %d\n, transfer.complete_time: %d\n, "
         "transfer.fault_struct.fault_code: %d\n, transfer.fault_struct.fault_string: %s\n",
         t->CommandKey, (int)t->StartTime, (int)t->CompleteTime, (int)t->FaultCode,
         t->FaultString);
}
