// The Inform builder and the InformResponse handler.
//
// init_inform gathers the device identity from the device library, the
// queued events, a fixed set of parameters, the per-edition forced
// parameters and the changed parameters with their current values (read
// through the getters the access tree names), and writes the Inform request
// under the reply root xmlroot, from which the session handler sends it.
// process_inform_resp takes the ACS's MaxEnvelopes and deletes what the
// accepted Inform reported.
//
// Device texts are read through DEV_TEXT_SIZE-byte buffers (the most a
// device getter may write) and copied bounded into the record's fields. An
// entry that cannot be reported (empty or unknown name, failed getter,
// unsupported type letter) is left out of the ParameterList; changed
// parameters of a build that fails are marked unreported again, so they stay
// queued for the next Inform. Values are never logged.
//
// Lock order (sync_and_mutex.h): msgserver_tr069_mutex_lock (the caller) ->
// process_inform_mutex_lock -> param_root_obj_lock (only when the calling
// thread does not hold it already) -> event_list_lock or
// changed_param_name_list_lock (each alone, never around a device call) or
// tree_lock -> devfunc_lock2 (each parameter read).
#pragma once

#include <mxml.h>
#include <stdint.h>

#include "cpe_api.h"

#define INFORM_TEXT_SIZE 65   // Manufacturer, ProductClass, SerialNumber, EventCode
#define INFORM_OUI_SIZE 7     // OUI, at most 6 characters
#define INFORM_KEY_SIZE 33    // an event's CommandKey, cut to 32 characters
#define INFORM_NAME_SIZE 260  // one ParameterList name
#define INFORM_VALUE_SIZE 256 // one ParameterList value
#define DEV_TEXT_SIZE 512     // the most a device getter writes into a text buffer
#define INFORM_NO_MORE_EVENT 1001 // edition 5: nothing could be reported

CPE_C_BEGIN

typedef struct InformEvent {
    char EventCode[INFORM_TEXT_SIZE];
    char CommandKey[INFORM_KEY_SIZE];
} InformEvent;

// One ParameterList entry. type is the access tree's type letter ('s', 'i',
// 'u', 'b', 'd'), 0 while unset: an unset entry is left out of the Inform.
// Value holds text for 's' and 'd' (the device's dateTime text), a 32-bit
// integer for 'i', 'b' ('i' member) and 'u' ('u' member).
typedef struct InformParam {
    char Name[INFORM_NAME_SIZE];
    union {
        char text[INFORM_VALUE_SIZE];
        int32_t i;
        uint32_t u;
    } Value;
    char type;
} InformParam;

// The Inform being built. The two arrays are heap blocks allocated by
// process_inform; free them with free_inform_info.
typedef struct InformInfo {
    char Manufacturer[INFORM_TEXT_SIZE];
    char OUI[INFORM_OUI_SIZE];
    char ProductClass[INFORM_TEXT_SIZE];
    char SerialNumber[INFORM_TEXT_SIZE];
    struct {
        InformEvent *_ptr;
        int _size;
    } event;
    int MaxEnvelopes; // always 1
    int RetryCount;   // inform_retry when the record was built
    struct {
        InformParam *_ptr;
        int _size;
    } para_list;
} InformInfo;

// Envelopes the ACS accepts in one HTTP message: set by the InformResponse
// (never below 1 afterwards); the session handler resets it to 1 at every
// session start. Session handler thread only.
CPE_API extern unsigned ACS_MAX_ENVELOPES;
// The most EventStruct entries an Inform carries (the CWMP schema's bound).
#define INFORM_EVENTS_MAX 64
// 1 once the InformResponse of the session was accepted; the session
// handler resets it to 0 at every session start.
CPE_API extern int inform_done;

// Builds the whole Inform under xmlroot (which the caller created with
// gen_xml_header), holding the device library (DevLibHold) throughout. Takes process_inform_mutex_lock around the data
// gathering, and param_root_obj_lock unless the calling thread holds it
// (the rebuild after an ACS fault 8005 runs inside the dispatcher). Caller
// holds msgserver_tr069_mutex_lock, or is the dispatcher.
// Result: 0 when the Inform stands under xmlroot, or (outside edition 5)
// when the data could not be gathered and a 9002 fault reply for "Inform"
// stands there instead; -1 when nothing usable was built ("Generate inform
// method failed\n" and partial output removed); in edition 5 a gathering
// failure gives -1, or 1001 ("NO_MORE_EVENT now!\n") when the event array
// could not be allocated. Changed parameters of a failed build stay queued
// unreported; events stay marked sent (they are copied again next time).
CPE_API int init_inform(void);

// Fills info (zeroed by the caller): device identity, RetryCount, events
// (at most INFORM_EVENTS_MAX: the single events first, then "M Download"
// and "M Upload", then "M ScheduleInform", each in the order they came;
// those marked sent, the others left unsent for the next session), the
// fixed, forced and changed parameters with their values (marking the
// copied changed names reported). Caller holds process_inform_mutex_lock; takes
// param_root_obj_lock as init_inform says. 0, -1 (device identity, WAN path
// or memory; logged), 1001 in edition 5 for the event array. The arrays
// are allocated whatever the result: the caller frees them with
// free_inform_info.
CPE_API int process_inform(InformInfo *info);

// Writes the Inform request for info under root (the reply root xmlroot:
// the envelope is built there), with a fresh cwmp:ID in
// header_id_val and have_soap_head set: DeviceId, Event, MaxEnvelopes,
// CurrentTime, RetryCount, ParameterList (entries with an unset type left
// out). 0, or -1 (logged by step) with nothing left under root.
CPE_API int gen_inform_method(InformInfo *info, mxml_node_t *root);

// Reads type and value of ParameterList entry i of info through the getter
// the access tree names for its Name. 0; -1 for a bad index, an empty or
// unknown name ("Do not find match parameter\n") or a getter answering -1
// ("Get parameter value from dev_func failed.  dev_func=%s\n"); the entry's
// type then stays unset. Takes tree_lock; the caller must not hold it nor
// changed_param_name_list_lock or event_list_lock.
CPE_API int get_para_val(int i, InformInfo *info);

// Frees the two arrays of info and zeroes their sizes; NULL does nothing.
CPE_API void free_inform_info(InformInfo *info);

// Dispatcher handler of "InformResponse" (method: the method element).
// Clears have_soap_head and header_id_val, takes MaxEnvelopes into
// ACS_MAX_ENVELOPES (absent, 0 or negative: 1); then inform_done = 1
// (inform_retry is kept: it counts failed sessions until one ends well,
// session_ended_well), the sent events are deleted (modify_event_list) and the
// reported changed parameters freed; when the Inform left events out, a
// session is asked for (SEM_INFORM) to report them. 0; -1 ("process inform response
// failed\n") for a NULL element or a MaxEnvelopes element without text, with
// nothing deleted. Builds no reply. Session handler thread, under the
// dispatcher's locks.
CPE_API int process_inform_resp(mxml_node_t *method);

CPE_C_END

// Internal to the Inform modules.

// Whether the last Inform built left queued events out because it could
// not carry them all; those stay queued unsent. Session handler thread.
bool inform_left_events(void);
