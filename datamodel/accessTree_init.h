// Start-up build of the access tree: "param.xml" read into param_root_obj
// and the library section, the tables the device lists filled in, and the
// notification attributes taken over from the value tree.
#pragma once

#include "cpe_api.h"
#include "TRF_param.h"

CPE_C_BEGIN

// Builds the access tree from the file named by param_conf_path, reads the
// library section, asks the device for the instances of every table with
// rw 2 and copies every notification of the value tree that is nonzero or
// kept (noti_kept) into the tree; the device library is held (DevLibHold) from the library section
// read to the end. 0, or -1 (logged under "device") when the file cannot be read or
// parsed, has no obj element, the library section is bad or a table fill
// fails; the tree may then be partly built. Call once, after the value tree
// is loaded and before other threads use either tree (takes
// cpe_mib_tree_lock for the notification copy).
CPE_API int init_object_tree(void);

CPE_C_END

// Fills every table of the tree under root that the device lists (rw 2,
// not inside a template, not the root): one instance-list call per table
// with the table's locate and max, add_object_tree for every nonzero
// number. Walks on after a failure; failures are logged at level. 0, or -1
// when any query or add failed. No lock taken.
int init_multi_obj(TrfObject *root, int level);
