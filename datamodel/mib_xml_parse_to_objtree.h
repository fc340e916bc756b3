// Reading a file in the format of "cpe_mib.xml" into a value tree.
//
// The file is parsed whole; the first "obj" element below the document's
// top node is the root; the elements from there are validated (only "obj",
// "instance", "param"; names and ids present and not empty; a "param" named
// "Tr069Enable" somewhere) before anything is built. Values are kept exactly
// as written (blanks included). Of two objects of one name, or two instances
// of one number, under one parent the first wins with its whole subtree.
//
// No lock is taken: the target tree belongs to the caller alone, or the load
// runs at start-up before other threads exist.
#pragma once

#include <stdio.h>

#include <mxml.h>

#include "cpe_api.h"
#include "mib_create.h"

CPE_C_BEGIN

// Loads the file at the device path path into root (its name and type are
// taken from the file, its children and parameters added). 0, or -1 (logged)
// for a missing argument or a missing, empty, unreadable, malformed or
// invalid file (root unchanged), or when the tree cannot be built (root is
// then left without parameters and children; the root node stays the
// caller's).
CPE_API int load_cpe_xml_mib(ObjNode *root, const char *path);

// "/kvconf/cpe_mib.xml" into cpe_mib_root; as load_cpe_xml_mib.
CPE_API int load_current_cpe_xml_mib(void);
// "/kvconf/reserve_cpe_mib.xml" into root; -1 also for a NULL root.
CPE_API int load_cpe_xml_reserved_mib(ObjNode *root);
// The factory copy "/kvconf/tr069/kvconf/cpe_mib.xml" into root; -1 also for
// a NULL root.
CPE_API int load_default_cpe_xml_mib(ObjNode *root);

// Releases the whole tree under root, root included (root must have been
// allocated with malloc/calloc and must not be cpe_mib_root). 0, or -1 for
// NULL.
CPE_API int free_specify_cpe_xml_mib(ObjNode *root);

// Reads the open file fp whole and parses it with the type callback cb
// (NULL: every value is text, split into words). top is not used. Result:
// the parsed document (caller deletes it with mxmlDelete), or NULL (logged)
// when the file's size is unknown or 0, memory is short, the read is short
// or the text is not XML. A text that is XML but for characters XML cannot
// carry is parsed with them replaced (xml_text.h), and that is logged. The
// parse frees a rejected document whole. fp stays open.
CPE_API mxml_node_t *Load_cpe_mib_file_to_memory(mxml_node_t *top, FILE *fp,
                                                 mxml_load_cb_t cb);

// Validates node and every descendant of top (descend 1), or node and its
// following siblings (descend 0). 0 valid, -1 invalid (logged).
CPE_API int scan_mxml_tree(mxml_node_t *node, mxml_node_t *top, int descend);

// Fills out from an "obj" or "instance" element and builds its subtree
// below out. 0, or -1 when an element could not be taken (what was built
// stays below out: the caller releases it).
CPE_API int createObjectTreeFromXMLNode(ObjNode *out, mxml_node_t *elem);

// Type and name (and number) of an "obj" or "instance" element into node.
// 0, or -1 for another element or a missing attribute.
CPE_API int populateObjNode(mxml_node_t *elem, ObjNode *node);

// Name (cut to 49 characters), value (cut to 511) and "noti" of a "param"
// element into param (noti_kept 1 when the element has "noti"). 0, or -1 without a name.
CPE_API int populateParamNode(mxml_node_t *elem, ParamNode *param);

// Links child as the last child of parent (instances re-sorted by number),
// or, when parent already has a named object of child's name (child named)
// or an instance of child's number (child an instance), frees child with its
// subtree (logged).
CPE_API void addObjNodeToParent(ObjNode *parent, ObjNode *child);

CPE_C_END
