// The access tree: the data model's definitions read once from "param.xml"
// (objects, parameters, type letters, access and notification rights, the
// device-library function of every parameter and table) and the library
// section of the same file (the device library's path and its fixed entry
// points). The tree holds no values; the value tree does.
//
// Error policy: functions return 0 or -1 (param_search a node or NULL); load
// errors are logged under "device" and never end the process.
//
// Locking: nothing here takes a lock. Callers serialise every use of the
// tree with tree_lock (ACS methods, call_dev_func.h) or
// msgserver_tr069_mutex_lock (local road); the start-up build runs before
// the other threads exist.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cpe_api.h"

#define TRF_OBJ_NAME_LEN 64     // object names, "0" templates, instance numbers
#define TRF_PARAM_NAME_LEN 59   // parameter names
#define TRF_DEV_FUNC_LEN 149    // a parameter's getter and setter
#define TRF_OBJ_FUNC_LEN 39     // a table's object and instance-list functions
#define TRF_ACCESS_LIST_LEN 65  // a parameter's access list
#define DEV_LIB_NAME_SIZE 50    // each library-section variable (49 characters)
#define LOCATE_NUM 4            // instance numbers kept for one path
#define PARAM_PATH_MAX 255      // longest path param_search accepts
#define CPE_ROOT_OBJ_NAME "InternetGatewayDevice"

// The instance numbers of a path, in path order; 0 marks an unused slot.
// Handed to every device-library function.
typedef struct LocateInfo {
    int32_t locate[LOCATE_NUM];
} LocateInfo;

struct TrfParam;

// One object of the access tree: a named object, a table's template "0" or
// an instance (named by its decimal number).
typedef struct TrfObject {
    char name[TRF_OBJ_NAME_LEN + 1];
    int32_t rw;   // 0 fixed, 1 instances may be added/deleted, 2 as 1 and listed by the device
    int32_t hide; // 1 hidden from the ACS methods (edition 904 only)
    int32_t max;  // most instances of a table
    LocateInfo locate;            // instance numbers from the root to here
    struct TrfParam *first_param; // parameter list (order: see add_object_tree)
    struct TrfObject *parent;     // NULL for the root
    struct TrfObject *first_child;
    struct TrfObject *next;       // next sibling
    struct TrfParam *param_block; // a copy's parameters, allocated as one array; NULL when
                                  // each parameter is allocated alone (as loaded)
    char obj_dev_func[TRF_OBJ_FUNC_LEN + 1];      // adds and deletes instances
    char obj_instance_func[TRF_OBJ_FUNC_LEN + 1]; // lists the device's instances
} TrfObject;

// One parameter of an object.
typedef struct TrfParam {
    char name[TRF_PARAM_NAME_LEN + 1];
    char type;         // 's' 'u' 'i' 'b' 'd' 'B' (not checked by the loader)
    int32_t rw;        // 0 read-only, 1 write-only, other read-write
    int32_t noti_base; // always 0: the attribute method compares against it
    int32_t noti;      // 0 off, 1 passive, 2 active
    int32_t noti_rw;   // 1 the ACS may change noti, 0 it may not
    char dev_func[TRF_DEV_FUNC_LEN + 1]; // device-library getter and setter
    char access_list[TRF_ACCESS_LIST_LEN + 1]; // "Subscriber" from load on
    int32_t key;       // kept from the file; unused
    struct TrfParam *next;
    struct TrfObject *owner;
} TrfParam;

CPE_C_BEGIN

// The root "InternetGatewayDevice"; every other node is heap-allocated.
CPE_API extern TrfObject param_root_obj;

// The library section of "param.xml", zero-filled until it is read; a tag
// the file lacks leaves its variable empty.
CPE_API extern char dev_lib_path[DEV_LIB_NAME_SIZE];      // "lib": device path of the library
CPE_API extern char first_install_func[DEV_LIB_NAME_SIZE]; // "install"
CPE_API extern char manu_dev_func[DEV_LIB_NAME_SIZE];     // "manu"
CPE_API extern char oui_dev_func[DEV_LIB_NAME_SIZE];      // "oui"
CPE_API extern char class_dev_func[DEV_LIB_NAME_SIZE];    // "class"
CPE_API extern char serial_dev_func[DEV_LIB_NAME_SIZE];   // "serial"
CPE_API extern char pk_dev_func[DEV_LIB_NAME_SIZE];       // "paramkey"
CPE_API extern char get_upfig[DEV_LIB_NAME_SIZE];         // "upfig"
CPE_API extern char get_uplog[DEV_LIB_NAME_SIZE];         // "uplog"
CPE_API extern char dev_sysflashsizeget_func[DEV_LIB_NAME_SIZE];        // "downsys"
CPE_API extern char dev_killallapps_func[DEV_LIB_NAME_SIZE];            // "downkil"
CPE_API extern char dev_parseimagedata_func[DEV_LIB_NAME_SIZE];         // "downpar"
CPE_API extern char dev_bufferinit_func[DEV_LIB_NAME_SIZE];             // "downaloc"
CPE_API extern char dev_sendbuffer_func[DEV_LIB_NAME_SIZE];             // "downfill"
CPE_API extern char dev_writestreamtoflash_func[DEV_LIB_NAME_SIZE];     // "taskwst"
CPE_API extern char dev_writestreamtoflash_web_func[DEV_LIB_NAME_SIZE]; // "taskweb"
CPE_API extern char dev_flashimage_func[DEV_LIB_NAME_SIZE];             // "taskfla"
CPE_API extern char dev_reboot_func[DEV_LIB_NAME_SIZE];   // "taskreb"
CPE_API extern char ca_cert_path[DEV_LIB_NAME_SIZE];      // "ca_cert"
CPE_API extern char client_cert_path[DEV_LIB_NAME_SIZE];  // "cl_cert"
CPE_API extern char client_key_path[DEV_LIB_NAME_SIZE];   // "cl_key"
CPE_API extern char wan_dev_func[DEV_LIB_NAME_SIZE];      // "wandev"
CPE_API extern char dev_sys_cmd[DEV_LIB_NAME_SIZE];       // "trcmd"
CPE_API extern char dev_factoryreset_func[DEV_LIB_NAME_SIZE]; // "factory_reset"
CPE_API extern char dev_diagnostic_func[DEV_LIB_NAME_SIZE];   // "diagnostic"

// Resolves a dotted path in the access tree. name: the path (at most 255
// characters, first component "InternetGatewayDevice"). Result: the
// TrfObject of an object path (ending in "."), the TrfParam of a parameter
// path, or NULL (missing, malformed or unknown path, or one through a
// template "0"); the tree owns the node. Caller holds tree_lock or
// msgserver_tr069_mutex_lock.
CPE_API void *param_search(const char *name);

// Zeroes *loc, then stores the value of each all-digit component of path
// in the next slot. 0; -1 for a missing argument, a fifth numbered
// component (the first four stay filled), more than 15 components or a
// component of 128 characters or more. Does not consult the tree.
CPE_API int path_locate(const char *path, LocateInfo *loc);

// Adds instance n (> 0) to the table obj: a copy of its template "0" with
// the subtree and parameters, named n and appended after the last child.
// 0 when the instance exists afterwards (an existing one is left as it
// is); -1 when the table's first child is not "0", n is not positive or
// memory runs out. The tree owns the new node. Caller holds tree_lock (or
// runs before other threads exist).
CPE_API int add_object_tree(int n, TrfObject *obj);

// Unlinks the instance inst from the table obj's child list and frees it
// with its subtree and parameters. Does nothing when inst is not a child
// of obj other than the template. Caller holds tree_lock.
CPE_API void del_object(TrfObject *obj, TrfObject *inst);

// Sets the notification attribute of the parameter at path to noti.
// 0, or -1 when the path names no parameter. Caller holds tree_lock or runs
// at start-up.
CPE_API int paramAttriUpdateInAccessObjTree(const char *path, int noti);

// Reads "/kvconf/param.xml" (this path, whatever the state-file directory)
// into a definition tree of its own, asks the device for every listed
// table's instances as at start-up and drops them again. The parsed tree is
// kept while the file's bytes stay the same (they are read and compared on
// every call); other bytes are parsed anew. 0, or -1 when the file cannot be
// read or parsed, has no obj element, or an instance query or copy fails.
// Serialised by a lock of its own; leaves param_root_obj and the library
// section alone; runs before every save (param_check.cpp).
CPE_API int check_cpe_mib_by_param(void);

// Frees the parameters, the subtree and the following top-level objects of
// root and zeroes root itself (which the caller owns: param_root_obj or a
// temporary tree). Caller holds tree_lock or owns the tree alone.
CPE_API void free_trf_tree(TrfObject *root);

CPE_C_END

// Internal to the access-tree modules (TRF_param, accessTree_init).

struct _mxml_node_s;

// Reads the definition file at the device path file into a parsed document
// (read_param_file, then parse_param_text); failures are logged at level.
// The document, which the caller deletes with mxmlDelete, or NULL.
struct _mxml_node_s *Loadfile_to_memory(const char *file, int level);

// The whole definition file at the device path file, terminated, its length
// in *len (the caller frees it); NULL when it cannot be opened or read.
char *read_param_file(const char *file, size_t *len, int level);

// The parsed document of a definition file's text (the text from "<?xml"
// through the first "</TR069>", characters between ">" and the next "<"
// dropped), which the caller deletes with mxmlDelete; NULL (logged).
struct _mxml_node_s *parse_param_text(const char *text, int level);

// Frees the old content of root, fills root from the first obj element of
// doc and builds the tree below it (and the top-level objects after it).
// 0; 1 when some node or parameter was faulty (the tree keeps what was
// filled); -1 (root untouched) when doc has no obj element. Logs at level.
int build_param_tree(TrfObject *root, struct _mxml_node_s *doc, int level);

// Clears the library-section variables and reads the section of doc into
// them. 0 or -1 (logged).
int get_dev_func_name(struct _mxml_node_s *doc);
