// The value tree: the stored value and notification attribute of every
// parameter, persisted in "cpe_mib.xml". This module holds the node types,
// the process-wide root and its lock, the path walks (which create missing
// nodes on first use), node-to-path conversion, release of subtrees and the
// need-save flag.
//
// Locking: every function here expects the caller to hold cpe_mib_tree_lock
// (or to run before other threads exist, or on a tree of its own that no
// other thread sees). None of them takes a lock.
//
// Paths: a parameter path is the object path followed by the name
// ("InternetGatewayDevice.ManagementServer.URL"); an object path ends in "."
// ("InternetGatewayDevice.WANDevice.1."). Paths are shorter than 200
// characters; longer ones are refused. In a parameter path everything from
// the first blank on is ignored. Tokens of decimal digits only are instances.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <unordered_set>

#include "cpe_api.h"

#define OBJ_TYPE_OBJECT 1   // a named object
#define OBJ_TYPE_INSTANCE 2 // an instance of a table

#define OBJ_NAME_SIZE 52     // object name: up to 51 characters
#define PARAM_NAME_SIZE 50   // parameter name: up to 49 characters
#define PARAM_VALUE_SIZE 512 // value text: up to 511 characters
#define MIB_PATH_SIZE 200    // every path is shorter than this
#define MIB_MAX_LEVELS 29    // deepest object path that can be built
#define MIB_MAX_INSTANCES 200

#define CPE_MIB_ROOT_NAME "InternetGatewayDevice"

struct ParamNode;

// An object or a table instance. Children are kept in the order they were
// added, except that instance children are kept in ascending number.
struct ObjNode {
    int32_t type;             // OBJ_TYPE_OBJECT or OBJ_TYPE_INSTANCE
    char name[OBJ_NAME_SIZE]; // object name, or the instance number as text
    uint32_t instance;        // instance number (0 for named objects)
    ObjNode *parent;          // NULL for a root
    ObjNode *first_child;
    ParamNode *first_param;
    ObjNode *next; // next sibling
};

// One parameter; kept in the order added (new ones at the end).
struct ParamNode {
    char name[PARAM_NAME_SIZE];
    char value[PARAM_VALUE_SIZE]; // always terminated
    ObjNode *owner;
    int32_t noti; // notification attribute: 0 off, 1 passive, 2 active
    // 1 when noti was set by the ACS or read from the file: it is saved and
    // taken over by the access tree at start-up even when 0, so that a
    // level switched off is not lost to the access tree's default.
    int32_t noti_kept;
    ParamNode *next;
};

CPE_C_BEGIN

// The root "InternetGatewayDevice" of the value tree. A static record: never
// freed; freeObjTree releases what hangs below it and leaves it in place.
CPE_API extern ObjNode cpe_mib_root;

// Guards cpe_mib_root and everything below it, and every walk of it. A
// default (non-recursive) mutex: a holder must not call a function that
// takes it (those marked "takes cpe_mib_tree_lock").
CPE_API extern pthread_mutex_t cpe_mib_tree_lock;

// (Re-)creates cpe_mib_tree_lock as a default mutex; called once by start-up
// before the tree is loaded. 0, or -1 (logged) when the mutex cannot be made.
CPE_API int init_cpe_mib_tree_lock(void);

// Finds the object of objPath in the value tree, creating every missing
// object on the way (instance tokens become instances, re-sorted by
// number). A path that the access tree does not know is logged and walked
// all the same. Creating objects does not set the need-save flag.
// Result: the node (owned by the tree), or NULL for no path, no token, a
// path of 200 characters or more, or a token of 52 characters or more.
CPE_API ObjNode *getObject(const char *objPath);
// As getObject in the tree under root (no access-tree check).
CPE_API ObjNode *getObjectSpecifyTree(ObjNode *root, const char *objPath);

// Finds the parameter of paramPath, creating its objects and, when missing,
// the parameter itself (empty value, notification 0, appended; the need-save
// flag is then set). NULL for a bad path (ends in ".", empty name, name of
// 50 characters or more, see getObject).
CPE_API ParamNode *paramNode_get(const char *paramPath);
// As paramNode_get in the tree under root; creating a parameter sets the
// need-save flag of the value tree as well.
CPE_API ParamNode *specify_ParamNode_get(ObjNode *root, const char *paramPath);

// Finds without creating. NULL when any step is missing or the path is bad.
CPE_API ObjNode *objNode_search(const char *objPath);
CPE_API ObjNode *objNodeSpecifyTree_search(const char *objPath, ObjNode *root);
CPE_API ParamNode *paramNode_search(const char *paramPath);
CPE_API ParamNode *paramNodeSpecifyTree_search(const char *paramPath, ObjNode *root);

// Re-sorts node's children by ascending instance number (unsigned; named
// objects count as 0; stable). Result: node.
CPE_API ObjNode *sortInstanceChildren(ObjNode *node);

// Writes the object path of node (root first, each name followed by ".")
// into buf (MIB_PATH_SIZE bytes) and its length into *len. 0, or -1 (logged)
// when a name has 50 characters or more, the path is deeper than 29 levels
// or 200 characters or longer, or an argument is missing.
CPE_API int getObjPath(ObjNode *node, char *buf, int *len);
// The full path of a parameter into buf (MIB_PATH_SIZE bytes); 0 or -1 as
// getObjPath, also when object path and name reach 200 characters.
CPE_API int getParamPath(ParamNode *node, char *buf);
// The full path of a parameter whose owner's object path stands in the
// first obj_len characters of buf (MIB_PATH_SIZE bytes), which may hold
// anything after them: the name is put behind it. 0, or -1 (logged as
// getParamPath, buf then holding the object path) when the two reach 200
// characters.
CPE_API int paramPathFromObjPath(ParamNode *node, char *buf, int obj_len);

// Frees node's parameters, its whole subtree and node itself; cpe_mib_root
// itself stays, emptied. The node
// must already be unlinked from its parent, or be a root.
CPE_API void freeObjTree(ObjNode *node);

// The need-save flag: 1 while the tree holds changes not yet written to
// "cpe_mib.xml". Safe to call from any thread, with or without the lock.
CPE_API void tr069mib_need_save(void);
CPE_API void tr069mib_saved(void);
CPE_API int isTr069mib_need_save(void);
// How often the tree has been marked since start-up, so that a caller can
// tell whether a piece of work changed it. Any thread.
unsigned tr069mib_change_count(void);

CPE_C_END

// Internal to the value-tree modules.

// The filter of the typed get and set: 1 when path is neither known to the
// access tree nor one of the internal parameters (the caller then refuses
// it quietly), else 0.
int isParamNotInParamXml(const char *path);

// Splits a parameter path (cut at its first blank) into the object path
// (with its final ".", objSize bytes) and the name (PARAM_NAME_SIZE bytes).
// 0, or -1 (logged for a long name) for a path of 200 characters or more,
// one ending in ".", one without "." or with an empty or long name.
int splitParamPath(const char *path, char *objPath, size_t objSize, char *name);

// Frees node's parameters and subtree and leaves node without them.
void freeObjContent(ObjNode *node);

// A set of value-tree parameters.
typedef std::unordered_set<const ParamNode *> MibParamSet;

// While a watch is set, every parameter of cpe_mib_root that a lookup hands
// out (paramNode_get, paramNode_search and what calls them, the typed get
// and set among them) is added to *seen; NULL ends the watch. The object
// methods tell in this way what a device's object function took up from
// what stood in the tree before it ran. Called with cpe_mib_tree_lock
// held; the watch it replaces (NULL when there was none), which the caller
// sets again when it is done.
MibParamSet *mib_watch_params(MibParamSet *seen);
