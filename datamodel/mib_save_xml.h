// Turning the value tree into the XML document of "cpe_mib.xml".
//
// Layout: an element per node ("obj" with "name", "instance" with "id"),
// its "param" elements ("name", then "noti" when 1 or 2 or a kept 0, the
// value as text) first, then its child objects. Ahead of each child of an element of depth
// d stands a line feed and 4 x d spaces; after its last child a line feed
// and 4 x (d - 1) spaces, so that each closing tag stands at its element's
// indentation. Names that are not printable and values that are not 7-bit
// text are written as fixed replacement texts (the tree keeps them as they
// are). Unsigned values are written as plain decimal text.
#pragma once

#include <mxml.h>

#include "cpe_api.h"
#include "mib_create.h"

#define MIB_INDENT_SIZE 100 // indentation buffer: depths above 24 get no indentation

#define MIB_INVALID_OBJ_NAME "INVALID_OBJ_NAME_VALUE"
#define MIB_INVALID_PARAM_NAME "INVALID_PARAM_NAME_VALUE"
#define MIB_INVALID_VALUE "INVALID_TEXT_REPLACED_BY_AGENT"

CPE_C_BEGIN

// The element for node with its whole subtree, at depth (the root is 1).
// Result: a new element with no parent (the caller deletes it with
// mxmlDelete), or NULL (logged) when a path cannot be built (too long, too
// deep), a node has an unknown type or memory is short; nothing is left
// allocated then. Caller holds the lock of node's tree.
CPE_API mxml_node_t *createXMLTree(ObjNode *node, int depth);

// The bare "obj" or "instance" element of node, without children; path is
// node's object path (for the log). NULL when its type is unknown. Caller
// deletes it.
CPE_API mxml_node_t *createXMLObjElementFromObjNode(ObjNode *node, const char *path);

// Appends an indentation text and a "param" element to elem for each
// parameter of node, whose object path stands in the first obj_len
// characters of path (MIB_PATH_SIZE bytes; each parameter's path is built
// behind it). 0, or -1 when one cannot be built (elem keeps what was
// appended; the caller deletes elem).
CPE_API int createParamElements(ObjNode *node, mxml_node_t *elem, int depth, char *path,
                                int obj_len);

// One "param" element with its attributes and value text, no parent; path
// and obj_len as for createParamElements, with param's owner's path. NULL
// when the parameter's path reaches 200 characters or memory is short.
CPE_API mxml_node_t *createParamElement(ParamNode *param, char *path, int obj_len);

// Writes a line feed and 4 x depth spaces into buf (size bytes). 0, or -1
// with buf untouched when size - 2 is less than 4 x depth.
CPE_API int makeIndentText(char *buf, int size, int depth);

// A value node of the unsigned value, written as its decimal text, appended
// as parent's last child without preceding white space. NULL when parent is
// NULL or memory is short. The node belongs to parent.
CPE_API mxml_node_t *mxmlNewUInteger(mxml_node_t *parent, unsigned int value);

CPE_C_END

// Writes doc as text into buf (size bytes, terminated) with the writer's
// wrapping turned off, so that start tags stay whole on their line, and
// with what XML cannot carry replaced (xml_tree_sanitise). The length, or
// -1 when there is no text or it does not fit with its NUL.
int mib_xml_to_text(mxml_node_t *doc, char *buf, int size);
