// Helpers shared by the parameter methods (GetParameterValues,
// SetParameterValues, GetParameterNames): the hidden-object rule, the
// bounded path builder, the refresh of the LAN-host and Wi-Fi tables before
// a walk and the fault reply that takes the place of a partial response.
// Internal to the agent. The argument texts of a request are read with
// soap_node_text (soaparser.h).
//
// Nothing here takes a lock; the callers run under the dispatcher's locks
// (tree_lock among them), which serialise every use of the access tree.
#pragma once

#include <mxml.h>
#include <stddef.h>

#include "TRF_param.h"

#define RPC_PATH_MAX 256              // longest path of the parameter methods
#define RPC_PATH_SIZE (RPC_PATH_MAX + 1)

// 1 when n is an element named name, else 0.
int rpc_is_element(mxml_node_t *n, const char *name);

// 1 when obj or any object above it has hide 1, else 0 (NULL: 0).
int rpc_obj_hidden(const TrfObject *obj);

// 1 when the request's objects marked hide are kept from the ACS: edition
// 904 only.
int rpc_hide_applies(void);

// The first object from obj on (obj and its following siblings) that a
// subtree walk lists: a leading template instance "0" is passed over, and in
// edition 904 every template and hidden object. NULL when none is left.
TrfObject *rpc_first_listed(TrfObject *obj);

// out (RPC_PATH_SIZE bytes) = a + b + c (c may be NULL). 0, or -1 when the
// result would pass RPC_PATH_MAX characters (out is then empty).
int rpc_join_path(char *out, const char *a, const char *b, const char *c);

// Which of the two table refreshes already ran in this request.
struct RpcRefresh {
    int lan;
    int wifi;
};

// Runs the LAN-host refresh and then the Wi-Fi refresh when path asks for
// them and they have not run yet in this request (done records it). The
// empty path asks for both. Results of the refreshes are ignored.
void rpc_refresh_tables(const char *path, RpcRefresh *done);

// Replaces the reply envelope that holds node (the ancestor directly under
// xmlroot) by the fault reply of method with code, and takes the envelope's
// bytes back out of the reply's running size, which stood at size_mark when
// the envelope was begun. 0, or -1 when the fault reply cannot be built.
int rpc_fault_instead(mxml_node_t *node, size_t size_mark, const char *method, int code);
