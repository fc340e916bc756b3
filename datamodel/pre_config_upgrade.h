// The operator pre-configuration patch "/kvconf/tr069/kvconf/tr069_pre_config_sp.xml":
// parameter values in the "cpe_mib.xml" format, in numbered "version"
// blocks. At start-up, right after the value tree was loaded and before
// anything else changes it, the blocks newer than the version recorded in
// "tr069_pre_config_sp_version_old" are written into the value tree and the
// tree is saved; then the patch is consumed.
//
// Runs on the main thread before the agent's other threads exist and takes
// no lock. Values are never logged.
#pragma once

#include <stdint.h>

#include "cpe_api.h"
#include "mib_create.h"

#define PATCH_PATH_SIZE 512
#define PATCH_VALUE_SIZE 512

// One patch tree: the value tree built from one block's "obj" element.
struct patch_node {
    ObjNode *root; // calloc'd; freed with freeObjTree
    patch_node *next;
};

// One object (path ending in ".") or parameter of a patch tree, in the
// order of a depth-first walk (an object before its parameters, its
// parameters before its child objects).
struct patch_param_node {
    char path[PATCH_PATH_SIZE];
    char value[PATCH_VALUE_SIZE];
    patch_param_node *next;
};

CPE_C_BEGIN

// Applies the patch. Newer blocks: the first block (document order) whose
// version is above the recorded one, and every block element after it.
// Each parameter is written into the value tree (created when missing,
// except under a WANConnectionDevice instance that the tree lacks); then
// the tree is saved. Only after the save succeeded are the patch file and
// the old-version file removed; a failed save keeps both for the next
// start. A patch that cannot be used (missing, unparsable, an unknown
// element or an empty required attribute, no version, an invalid
// old-version file) changes nothing: the patch file is removed and the
// old-version file moved to "tr069_pre_config_sp_version". Returns 0 when
// a patch list was applied and saved, -1 otherwise.
CPE_API int load_cpe_xml_patch_mib(void);

CPE_C_END
