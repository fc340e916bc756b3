// Text that XML 1.0 can carry, and the parse of the agent's XML files.
//
// Every XML text the agent writes (the SOAP messages, "cpe_mib.xml") passes
// xml_tree_sanitise just before it is serialised. What XML 1.0 cannot carry:
// a C0 control other than tab, line feed and carriage return, a byte that
// is not part of a well-formed UTF-8 sequence, and the non-characters
// U+FFFE and U+FFFF. Each byte of such a character becomes
// XML_TEXT_REPLACEMENT (7-bit, so a replaced value still passes the value
// tree's check and "cpe_mib.xml" keeps its 7-bit text), and lengths never
// change.
#pragma once

#include <mxml.h>
#include <stddef.h>

#define XML_TEXT_REPLACEMENT '?'

// A C0 control that XML 1.0 cannot carry (all but tab, line feed and
// carriage return).
inline bool xml_forbidden_control(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Replaces, in place, every byte of the len bytes at text that belongs to a
// character XML 1.0 cannot carry. The number of bytes replaced.
size_t xml_text_replace(char *text, size_t len);

// Most parameter names whose replaced text is logged (each kept to log it
// once): about 40 KiB of names.
#define XML_LOGGED_NAMES_MAX 256

// Replaces what XML 1.0 cannot carry in every text, opaque value and
// attribute value of node and the nodes below it. Each parameter whose text
// needed it is logged once for the life of the process, under its name: the
// Name beside a SOAP Value, the path of a "cpe_mib.xml" param, else the
// element's name; of the names past the first XML_LOGGED_NAMES_MAX, one line
// says that they are not logged. Takes only the lock of that record of
// names.
void xml_tree_sanitise(mxml_node_t *node);

// Parses text as the XML library does without a top node (the document's
// XML declaration holds the rest of it; one document element at most), but
// under a top node of the agent's own, so that a document the library
// rejects is freed whole. The document (the caller deletes it with
// mxmlDelete), or NULL.
mxml_node_t *xml_load_document(const char *text, mxml_load_cb_t cb);
