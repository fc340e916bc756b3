// The agent's own TransferComplete request and the ACS's
// TransferCompleteResponse.
//
// The outcome of a download or an upload waits in the CPE request list
// (cpe_req_list.h) as a "TransferComplete" request whose record is a
// TransferCompleteRecord (dl_conf.h). Each time the session handler sends
// it, gen_tran_comp_method writes the envelope; the response handler
// removes the request. The ACS's SOAP faults are handled in soap_fault.h.
// A request goes with its transfer's "M Download" or "M Upload": it is sent
// only in a session whose Inform carries that event (cpe_req_list.h), and
// one whose event did not fit waits for the next session.
// Every outcome is also kept in "dl.conf" from the moment the transfer ends
// until the request leaves the list, so that a reboot or a power cut in
// between does not lose it: the next start queues it again. When the
// request leaves the list in an ACS method, its entry leaves "dl.conf" once
// the dispatcher has released its locks (after_method.h).
//
// cwmp:ID of the request: "transfercomplete", except in the numbering
// editions (regional 309 or 8, national 10), where each request carries a
// fresh decimal number, kept in transfercomplete_id_val for the answer.
//
// Everything here runs in the session's handler thread (under the
// dispatcher's locks for the response), on the thread that runs the task
// queue, or in the start-up before the first session; it takes no lock.
#pragma once

#include <mxml.h>

#include "cpe_api.h"
#include "dl_conf.h"
#include "soapgen.h"

// The fixed cwmp:ID of the request outside the numbering editions.
#define TRANSFER_COMPLETE_ID "transfercomplete"

CPE_C_BEGIN

// The numeric cwmp:ID of the last TransferComplete built in a numbering
// edition ("" until one was built); kept until the next one is built.
CPE_API extern char transfercomplete_id_val[HEADER_ID_SIZE];

// Writes a complete TransferComplete request envelope under xmlroot (root is
// not used: the frame is always built under xmlroot), with a SOAP header
// carrying the request's own cwmp:ID (have_soap_head set, header_id_val
// replaced) and, in order, CommandKey, FaultStruct (FaultCode, FaultString),
// StartTime and CompleteTime (UTC "%Y-%m-%dT%T", 0 as the first second of
// 1970). The record is only read; its texts are taken up to their field's
// width even when unterminated, and FaultString is cut to the 256
// characters a peer accepts; a FaultCode a TransferComplete cannot carry
// (is_transfer_fault) goes out as 9002 with its fault-table text. 0, or -1
// for a NULL record, no xmlroot or a
// Mini-XML failure ("generate transfercomplete argument failed\n"), with
// nothing of the envelope left under xmlroot.
CPE_API int gen_tran_comp_method(TransferCompleteRecord *record, mxml_node_t *root);

// Dispatcher handler of "TransferCompleteResponse" (method: its element,
// not read). Checks the received cwmp:ID (header_id_val): outside the
// numbering editions one other than "transfercomplete" is refused (-1, the
// request stays queued); in a numbering edition a mismatch with
// transfercomplete_id_val is only logged. Then clears have_soap_head and
// header_id_val and removes the queued "TransferComplete" request with its
// record. 0, or -1 when the ID is refused or no request is queued ("Can't
// Find TransferComplete node\n"). Builds no reply.
CPE_API int process_tran_comp_resp(mxml_node_t *method);

// Fills record with the outcome of one transfer: key (cut to the record's
// field), the two times, and fault_code 0 with an empty FaultString, or the
// fault code with the fault table's text. 0, or -1 ("Unknow this fault
// code\n") for a code the fault table lacks (the record is then zeroed).
CPE_API int fill_transfer_complete(TransferCompleteRecord *record, const char *key,
                                   int fault_code, int start_time, int complete_time);

// Hands record (heap, malloc) to the CPE request list as the
// "TransferComplete" request, which goes with "7 TRANSFER COMPLETE", and
// queues that event with its CommandKey. Does not post SEM_INFORM. 0 (also when a request of that name
// is already queued: this one waits in line behind it, cpe_req_list.h); -1
// (logged) when no memory was left (the record is freed here) or the event
// could not be added (the record stays with the request list). The caller
// never uses record again.
CPE_API int queue_transfer_complete(TransferCompleteRecord *record);

// queue_transfer_complete for an upload's outcome, then "M Upload" with its
// CommandKey. Does not post SEM_INFORM. 0 or -1 (the same ownership rules).
CPE_API int queue_upload_complete(TransferCompleteRecord *record);

CPE_C_END

// Internal to the transfer modules.

// queue_transfer_complete for a request that goes with the transfer
// method's event method_event ("M Download" or "M Upload"), which is queued
// too, with the record's CommandKey. Does not post SEM_INFORM. 0 or -1
// (queue_transfer_complete's ownership rules).
int queue_method_complete(TransferCompleteRecord *record, const char *method_event);

// Queues again the events of every TransferComplete owed ("7 TRANSFER
// COMPLETE" and its method's event), so that one left unanswered in an
// earlier session goes beside them in the next. The Inform builder calls
// it before it picks the events; caller holds process_inform_mutex_lock.
void requeue_transfer_events(void);

// Keeps the outcome record of a finished transfer in "dl.conf" until its
// TransferComplete is acknowledged, in place of the transfer's own entry,
// which entry selects (transfer: its DownloadRecord for flag
// DL_CONF_FLAG_TRANSFER_DONE, its UploadRecord for DL_CONF_FLAG_UPLOAD_DONE,
// entry owed or begun as it stands); appended when the file no longer holds
// that entry or entry is DL_MATCH_NONE. 0, or -1 (logged "Write transfer to
// dl_conf failed\n"). The caller keeps both records.
int store_transfer_result(int flag, const TransferCompleteRecord *record, DlConfMatch entry,
                          const void *transfer);

// A resumed transfer is about to begin: its owed entry in "dl.conf"
// (record, a DownloadRecord or UploadRecord as match says) becomes flag
// (DL_CONF_FLAG_RESUMED or DL_CONF_FLAG_UPLOAD_RESUMED), so that a cut
// during this run is reported failed at the next start. A failed write is
// logged; the transfer goes on.
void mark_resume_begun(DlConfMatch match, const void *record, int flag);

// The stored outcome record of an earlier store_transfer_result becomes
// record (a firmware image's success once its write to flash returned). 0
// or -1 (logged).
int replace_transfer_result(const TransferCompleteRecord *stored,
                            const TransferCompleteRecord *record);

// The outcome's TransferComplete is done with (acknowledged, or given up):
// its entry leaves "dl.conf", at once or, when an ACS method is being
// answered, once the dispatcher has released its locks (after_method).
// Called by free_req_node.
void transfer_result_settled(const TransferCompleteRecord *record);

// Logs the outcome record (level 4).
void log_transfer_complete(const TransferCompleteRecord *record);

// 1 in the editions that number their TransferComplete requests, else 0.
int tran_comp_numbering_edition(void);

// 1 when id is the cwmp:ID that the last TransferComplete carried:
// "transfercomplete", or in a numbering edition transfercomplete_id_val
// once one was built (an empty ID never matches); else 0.
int is_tran_comp_id(const char *id);
