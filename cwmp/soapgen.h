// SOAP writer of the CWMP engine: the reply root, the envelope with its
// namespace declarations, the header that echoes the ACS's cwmp:ID, the body,
// the method element, the CWMP fault replies with the texts of the fault
// table, and the CWMP date-time form ("%Y-%m-%dT%T", UTC).
//
// Every builder adds elements with Mini-XML and returns the element it made,
// or NULL when Mini-XML fails or an argument is missing or does not fit; a
// builder that fails part-way removes what it had added, so the tree never
// holds half an envelope made by one call. The builders run in the session's
// handler thread (and in the Inform builder on the same thread); they take
// no lock. Element order is the order of the calls: Mini-XML keeps it.
#pragma once

#include <mxml.h>
#include <stdint.h>
#include <time.h>

#include "cpe_api.h"

#define FAULT_STRING_SIZE 260  // one fault-table text with terminator
#define FAULT_TABLE_ROWS 18    // 9000..9013 and 9800..9803
#define HEADER_ID_SIZE 257     // cwmp:ID text with terminator
#define METHOD_NAME_MAX 66     // longest name after "cwmp:"
#define FAULT_TEXT_MAX 72      // longest FaultString of a 9000 fault
#define CWMP_TIME_SIZE 20      // "%Y-%m-%dT%T" with terminator
// TR-069's Unknown Time: the dateTime of a time not known (an xs:dateTime
// has no empty value).
#define CWMP_UNKNOWN_TIME "0001-01-01T00:00:00Z"

// One row of the CWMP fault table.
typedef struct FaultEntry {
    int32_t code;
    char text[FAULT_STRING_SIZE];
} FaultEntry;

// Name of the reply root: it is written as the document's XML declaration.
#define XML_DECLARATION "?xml version=\"1.0\" encoding=\"UTF-8\"?"

CPE_C_BEGIN

// Root of the reply under construction: an element "?xml" with the
// attributes version "1.0" and encoding "UTF-8"; NULL when no reply is being
// built. The HTTP body writer serialises its first child and deletes it.
CPE_API extern mxml_node_t *xmlroot;
// 1 when the envelope being answered or sent carries a SOAP header (set by
// the reader for a received header, and by the builders of the agent's own
// requests); the header's cwmp:ID is header_id_val.
CPE_API extern int16_t have_soap_head;
CPE_API extern char header_id_val[HEADER_ID_SIZE];
// When not 0, every header built carries cwmp:NoMoreRequests with this value.
CPE_API extern int16_t cpe_no_more_req_val;
// The fault table, in code order (9000..9013, then 9800..9803).
CPE_API extern const FaultEntry fault_table[FAULT_TABLE_ROWS];

// The row of code in fault_table (0..17), or -1 when the code is not in the
// table ("Not find the value you want", debug level). Found by arithmetic.
CPE_API int fault_search(int code);

// Copies the table text of code into out (at least FAULT_STRING_SIZE bytes).
// 0, or -1 when the code is not in the table or out is NULL (out untouched).
CPE_API int get_fault_string(int code, char *out);

// Makes a new reply root and stores it in xmlroot (an existing root is not
// freed: the caller deletes the previous reply first); the reply's running
// size starts again at 0. The root, or NULL
// ("gen xml header failed"; xmlroot is then NULL).
CPE_API mxml_node_t *gen_xml_header(void);

// Adds "SOAP-ENV:Envelope" with the five namespace declarations under
// parent. The envelope, or NULL.
CPE_API mxml_node_t *gen_env(mxml_node_t *parent);

// When have_soap_head is 0, adds nothing and returns env. Otherwise adds
// "SOAP-ENV:Header" holding "cwmp:ID" (SOAP-ENV:mustUnderstand="1", text
// header_id_val) and, when cpe_no_more_req_val is not 0,
// "cwmp:NoMoreRequests" with that integer; returns the header, or NULL.
CPE_API mxml_node_t *gen_soap_header(mxml_node_t *env);

// Adds "SOAP-ENV:Body" under env. The body, or NULL.
CPE_API mxml_node_t *gen_soap_body(mxml_node_t *env);

// Adds the element "cwmp:<name>" under parent. NULL when name is missing or
// longer than METHOD_NAME_MAX characters (refused, logged) or Mini-XML fails.
CPE_API mxml_node_t *gen_method_name(const char *name, mxml_node_t *parent);

// Under xmlroot: envelope, header (as gen_soap_header), body and the element
// "cwmp:<method>", which it returns for the caller's arguments. NULL when
// xmlroot is NULL or any step fails (nothing is then left under xmlroot).
CPE_API mxml_node_t *gen_soap_frame(const char *method);

// Adds "SOAP-ENV:Fault" with "faultcode" "Client", "faultstring" "CWMP
// fault" and an empty "detail" under body; returns "detail", or NULL.
CPE_API mxml_node_t *gen_soap_fault_node(mxml_node_t *body);

// Adds "cwmp:Fault" holding "FaultCode" (code) and "FaultString" (the table
// text; for 9000 the method name, one blank and "Method not supported",
// a name that would pass FAULT_TEXT_MAX characters in all being left out)
// under parent. method may be NULL. The element, or NULL when the code is
// not in the table ("Can't find your fault code value") or Mini-XML fails.
CPE_API mxml_node_t *gen_cwmp_fault(mxml_node_t *parent, int code, const char *method);

// The whole fault reply under root: envelope, header, body,
// gen_soap_fault_node and gen_cwmp_fault. Returns the "cwmp:Fault" element
// (per-parameter faults go under it), or NULL when root is NULL, the code is
// not in the table (nothing added) or Mini-XML fails.
CPE_API mxml_node_t *gen_soap_fault(mxml_node_t *root, const char *method, int code);

// For rpc "SetParameterValues": adds under parent (the "cwmp:Fault" element)
// one "SetParameterValuesFault" holding "ParameterName" (param, NULL as the
// empty text), "FaultCode" and "FaultString" (table text); returns it. NULL
// for another rpc, a code not in the table ("Can't find your fault code: %d",
// error level) or a Mini-XML failure.
CPE_API mxml_node_t *gen_para_fault(mxml_node_t *parent, const char *rpc, const char *param,
                                    int code);

// Writes sec as UTC "%Y-%m-%dT%T" (19 characters) into out (CWMP_TIME_SIZE
// bytes). 0, or -1 when nothing was written ("Don't copy any string to
// buffer", error level; out is then empty).
CPE_API int format_time(time_t sec, char *out);

// Reads a UTC "%Y-%m-%dT%T" text (anything after the seconds, such as a zone
// suffix, is ignored) and returns the seconds since 1970. -1 when the text
// does not match ("strptime error", error level) or the time does not fit
// a signed 32-bit count.
CPE_API int32_t strtimetosec(const char *text);

CPE_C_END
