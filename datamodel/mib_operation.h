// Typed get and set of value-tree parameters by path, table instances and
// notification attributes.
//
// The filter: every get and set by path first looks the path up in the
// access tree (param_search). A path that the access tree does not know is
// refused quietly (result 0, nothing read or written) unless it is one of the
// agent's internal parameters, which always pass. Before the access tree is
// built only the internal parameters can be read or written.
//
// Values are text: unsigned values are stored as "%u", signed as "%d". Text
// values are shorter than 512 characters and hold bytes 1..127 only; paths
// hold printable characters only. Values are never logged.
#pragma once

#include "cpe_api.h"
#include "mib_create.h"

CPE_C_BEGIN

// Get and set by path. Each takes cpe_mib_tree_lock (the caller must not
// hold it). Result: 0 done or refused by the filter; -1 for a missing
// argument, a path that is not printable or cannot be walked, or (set_s) a
// value of 512 characters or more or with a byte of 0x80 or above (nothing
// stored then). A get of a parameter not yet stored creates it empty (and
// sets the need-save flag). A set always sets the need-save flag.
//
// getParamValue_s copies the value into value (PARAM_VALUE_SIZE bytes).
// getParamValue_u / _i give the decimal value of the text: leading digits
// count, a text that is not a number reads as 0, out-of-range saturates.
CPE_API int getParamValue_s(const char *path, char *value);
CPE_API int setParamValue_s(const char *path, const char *value);
CPE_API int getParamValue_u(const char *path, unsigned int *value);
CPE_API int setParamValue_u(const char *path, const unsigned int *value);
CPE_API int getParamValue_i(const char *path, int *value);
CPE_API int setParamValue_i(const char *path, const int *value);

// The value of path in the tree under root (found or created) into value
// (PARAM_VALUE_SIZE bytes). No filter, no lock: root belongs to the caller.
// 0, or -1 for a missing argument or a bad path.
CPE_API int getParamValueSpecifyTree_s(ObjNode *root, const char *path, char *value);

// Adds an instance to the table objPath (found or created) with the smallest
// free number from 1 upward, writes the number to *instance and sets the
// need-save flag. max is the most instances allowed (capped at 200).
// Result: the new node (owned by the tree), or NULL when an argument is
// missing, the path is bad, a child of the table is not an instance, or the
// table already holds max instances. Caller holds cpe_mib_tree_lock.
CPE_API ObjNode *addObjectInstance(const char *objPath, int *instance, int max);

// Removes the node of objPath with its subtree and sets the need-save flag;
// nothing happens when the path does not exist or names the root.
// Caller holds cpe_mib_tree_lock.
CPE_API void delObjectInstance(const char *objPath);

// Number of instances of the table objPath (found or created): 0 with none,
// -1 when a child is not an instance or the path is bad. Caller holds
// cpe_mib_tree_lock.
CPE_API int get_obj_instances_number_under_parentObj_path(const char *objPath);

// Writes the instance numbers of the table objPath (found or created), in
// ascending order, into instances (count entries; all zeroed first when the
// table has children; untouched when it has none). Result: the number of
// instances, or -1 when a child is not an instance, the table has more than
// count instances, or an argument is bad. Caller holds cpe_mib_tree_lock.
CPE_API int get_obj_instances_under_parentObj_path(const char *objPath, int *instances,
                                                   int count);

// get_obj_instances_under_parentObj_path with an array of MIB_MAX_INSTANCES
// entries, under cpe_mib_tree_lock, which it takes itself.
CPE_API int mib_getinstances(const char *objPath, int *instances);

// Stores a notification attribute. kind 0 unchanged, 1 or 2 changed;
// aclChanged 1 when the access list changed (access lists are not kept
// here). For kind 1 or 2 the parameter (which must exist: it is not
// created) gets noti, kept even when 0 (noti_kept), and the need-save flag
// is set. 0, or -1 for an empty path or a missing parameter. Takes cpe_mib_tree_lock.
CPE_API int saveParamAttriUpdate(int kind, int aclChanged, const char *path, int noti);

// Stores the number of WANConnectionDevice instances of WANDevice 1 in
// "InternetGatewayDevice.WANDevice.1.WANConnectionNumberOfEntries". Takes
// cpe_mib_tree_lock. The count, or -1 when it could not be taken.
CPE_API int update_number_in_cpe_mib(void);

CPE_C_END
