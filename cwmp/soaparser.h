// SOAP reader and method dispatcher of the CWMP engine.
//
// The reader turns one received HTTP message into the Mini-XML tree xmltop
// and finds its SOAP header and its method element (p[0]). The dispatcher
// process_method runs the handler that the method name selects, under the
// locks the handlers expect, answers a method without a handler with fault
// 9000 and counts the envelopes placed in the reply.
//
// Everything here runs in the session's handler thread; the exported values
// are written only by that thread. Received text is untrusted: it is copied
// only into bounded buffers, and a value that does not fit is cut where a
// cut is harmless (the cwmp:ID) and refused otherwise.
#pragma once

#include <mxml.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "cpe_api.h"

#define SOAP_PAIR_COUNT 2
// Namespace names that received type texts are resolved against.
#define SOAP_NS_XSD "http://www.w3.org/2001/XMLSchema"
#define SOAP_NS_ENCODING "http://schemas.xmlsoap.org/soap/encoding/"
#define SOAP_NS_ENVELOPE "http://schemas.xmlsoap.org/soap/envelope/"
#define SOAP_NS_CWMP_PREFIX "urn:dslforum-org:cwmp-1-" // and the version number

// One received envelope: its SOAP header and its method element (NULL when
// absent).
typedef struct soap_pair {
    mxml_node_t *head;
    mxml_node_t *method;
} soap_pair;

// A handler of an ACS method: takes the request's method element (its
// children are the arguments), builds its whole reply under xmlroot and
// returns 0 when a reply or fault stands (or none is due), another value
// when nothing usable was built.
typedef int (*soap_method_handler)(mxml_node_t *method);
// The handler of a method without arguments (FactoryReset).
typedef int (*soap_method_handler0)(void);

CPE_C_BEGIN

// Root of the parsed received message; the session handler deletes it (and
// sets it to NULL) after each message.
CPE_API extern mxml_node_t *xmltop;
// The received envelope(s): the reader clears both pairs and fills only the
// first, so one message carries at most one method.
CPE_API extern soap_pair p[SOAP_PAIR_COUNT];
// Values of the received HoldRequests and NoMoreRequests elements.
CPE_API extern int16_t hold_req_val;
CPE_API extern int16_t acs_no_more_req_val;
// Envelopes placed in the reply being built; the dispatcher adds one per
// answered method, the session handler resets it.
CPE_API extern int cpe_env_num;
// 1 while a GetParameterValues request is being handled, else 0; device
// libraries read it from inside the getters.
CPE_API extern int config_role;

// Held by the dispatcher for a whole ACS method (lock order: after
// msgserver_tr069_mutex_lock, before tree_lock). A default, non-recursive
// mutex, statically initialised. Take and release it only through
// lock_param_root_obj / unlock_param_root_obj, which record the holder.
CPE_API extern pthread_mutex_t param_root_obj_lock;
// Takes param_root_obj_lock (blocking) and records the calling thread as its
// holder. The caller must not hold it already.
CPE_API void lock_param_root_obj(void);
// Clears the holder record and releases the lock; the caller holds it.
CPE_API void unlock_param_root_obj(void);
// 1 when the calling thread holds param_root_obj_lock, else 0 (so that code
// reached from inside the dispatcher, such as the Inform rebuilt after an
// ACS fault 8005, neither takes it twice nor releases the dispatcher's hold).
CPE_API int param_root_obj_held_by_caller(void);

// Removes the white space between tags that is not an element's whole
// content (indentation and line breaks): between the first "<" and the last
// ">" of text, character data that holds more than white space, and any
// that stands between a start tag and its own end tag, stays whole; CDATA
// sections and comments pass untouched (a ">" inside them ends nothing).
// The result, closed with ">", replaces text in place (it is never longer).
// 0, or -1 without "<" or ">" (text unchanged).
CPE_API int filter(char *text);

// Parses the received message (HTTP header, if any, and body) into xmltop
// and fills p[0]: the header is the first element named "*:Header", the
// method the first element after it of a namespace (soap_element_namespace;
// an element of none is entered). text is not changed. The caller has
// deleted the previous xmltop. 0 when a tree was built (p stays empty when
// it holds no envelope), -1 when none could be built (xmltop NULL).
// Everything is logged.
CPE_API int get_head_method(const char *text);

// The whole text of element el of a received tree: its text children
// joined, CDATA sections' content as it is, comments left out. NULL when el
// is NULL or holds no text. The tree owns the text: text in several pieces
// is folded into one opaque child on the first call, so that later calls
// give the same pointer.
CPE_API const char *soap_node_text(mxml_node_t *el);

// 1 when n is an element of the message, else 0: text, comments, CDATA
// sections and declarations (which Mini-XML also keeps as elements, named
// "!--...", "![CDATA[..." and "?...") are not. Every walk over the children
// of a received element looks at these alone, so that white space, line
// feeds and comments between elements change nothing.
CPE_API int soap_is_element(mxml_node_t *n);

// The first element (soap_is_element) among n and the siblings after it;
// NULL when there is none.
CPE_API mxml_node_t *soap_element_from(mxml_node_t *n);

// The namespace name that prefix (its first len characters) stands for at
// element el of a received tree: the xmlns:PREFIX attribute of el or of the
// nearest element above it that declares one. NULL when the prefix is
// empty, longer than 64 characters or bound nowhere. The tree owns the
// text.
CPE_API const char *soap_namespace_of(mxml_node_t *el, const char *prefix, size_t len);

// The namespace name of element el of a received tree: the one its prefix
// stands for (soap_namespace_of), or for an element without a prefix the
// default namespace in scope (the nearest xmlns attribute). NULL when el is
// no element or its name is bound to no namespace. The tree owns the text.
CPE_API const char *soap_element_namespace(mxml_node_t *el);

// Resets have_soap_head, header_id_val, hold_req_val and acs_no_more_req_val,
// then reads them from the header element head (NULL: no header). The cwmp:ID
// is cut to HEADER_ID_SIZE - 1 characters; HoldRequests and NoMoreRequests
// take an integer or "true"/"false".
CPE_API void process_soap_head(mxml_node_t *head);

// Runs the handler of the method element method under param_root_obj_lock
// (and tree_lock for the parameter and object methods), holding the device
// library (DevLibHold) for the whole method; the caller holds
// msgserver_tr069_mutex_lock, and xmlroot is a fresh reply root. The
// element's namespace, not its prefix, decides the method: its local name
// in a CWMP namespace (SOAP_NS_CWMP_PREFIX and a version), "Fault" in the
// SOAP envelope's too; a prefix bound nowhere leaves the name alone to
// decide. A method without a handler, or of another namespace, is answered
// with fault 9000. What SetParameterValues, SetParameterAttributes,
// AddObject and DeleteObject change in the value tree is noted in the
// calling thread's journal, when it has one (mib_journal.h). 0 when a reply
// or fault stands under xmlroot or none is due, -1 when the message cannot
// be answered (no method, an element of no namespace and without a prefix,
// a handler failure or no fault could be built).
CPE_API int process_method(mxml_node_t *method);

CPE_C_END
