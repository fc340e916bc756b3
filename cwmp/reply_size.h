// Running size of the reply under xmlroot. The builders of entries that
// grow with the request or the model (parameter values and names, per-
// parameter faults, the Inform's parameter list) add the bytes each entry
// takes when serialised, and stop with fault 9004 as soon as the reply has
// passed one transport buffer, so that neither memory nor time grows with
// the request beyond that. The count is the exact serialised length of what
// it covers (tags, attributes, text with the escapes the writer uses); the
// envelope frame is not counted, so a reply refused here could never have
// been sent, and the body writer's final check still decides the rest.
//
// Session handler thread only (one reply is built at a time): no lock.
#pragma once

#include <stddef.h>

#include "cpe_api.h"

#define FAULT_RESOURCES_EXCEEDED 9004

CPE_C_BEGIN

// Starts the count of a new reply root at 0 (called by gen_xml_header).
CPE_API void reply_size_reset(void);

// The count so far, and its restoring when a builder takes back what it
// had added (a fault reply in place of a partial response).
CPE_API size_t reply_size_now(void);
CPE_API void reply_size_restore(size_t mark);

// Adds bytes to the count. 0, or -1 once the count passes the transport
// buffer: the reply can no longer fit.
CPE_API int reply_size_add(size_t bytes);

// Bytes of text as the writer escapes it (&, <, > and " as entities).
CPE_API size_t xml_text_len(const char *text);

// Bytes of "<name>text</name>" (text NULL: empty).
CPE_API size_t xml_element_len(const char *name, const char *text);

CPE_C_END
