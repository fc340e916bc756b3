// Handlers of the ACS methods SetParameterAttributes and
// GetParameterAttributes. A parameter's attributes are its notification
// level (0 off, 1 passive, 2 active) and its access list, both kept live in
// the access tree, where the value-change notices read the level. A changed
// level is also stored in the value tree (and so in "cpe_mib.xml"), from
// which the access tree takes it back at start-up; an access list lives in
// the access tree only and is "Subscriber" again after a restart. No
// attribute file is read or written.
//
// Both walk the request's element children only: blanks, line feeds and
// comments between elements count for nothing.
#pragma once

#include <mxml.h>

#include "cpe_api.h"

CPE_C_BEGIN

// method: the request's method element (ParameterList with one
// SetParameterAttributesStruct per change), owned by the received tree.
// Every structure is checked before anything changes; the first faulty one
// answers the whole request with one fault and changes nothing: 9003 for a
// structure without five elements, without Name, with a NotificationChange
// or AccessListChange other than "true"/"1"/"false"/"0", a Notification
// missing, empty or outside 0..2 while NotificationChange is true, an
// AccessList missing or naming another entity than "Subscriber" (the only
// one the protocol knows; an empty array or string empties the list) while
// AccessListChange is true; 9005 for a name the access tree does not know, or of more than
// 256 characters (an empty Name names no parameter); 9009 when the
// notification of the parameter, or of any parameter of a partial path's
// subtree, may not be changed (checked whatever the structure changes); 9002
// when a built name passes 256 characters. A missing NotificationChange or
// AccessListChange changes nothing. Then the structures are applied in
// order to the named parameter or to every parameter of the object and its
// subtree (template instances "0" left out): the level and the access list
// in the access tree, a changed level in the value tree (marked for
// saving). A parameter without a value-tree node ends the request with
// fault 9002; what was applied before stays. Otherwise the empty
// SetParameterAttributesResponse (also for a request without structures).
// 0 when the response or fault stands under xmlroot (made fresh by the
// caller), -1 when none could be built or memory ran out.
CPE_API int process_set_para_attr(mxml_node_t *method);

// method: the request's method element (ParameterNames with one element per
// name, an empty one standing for "InternetGatewayDevice."). Builds
// GetParameterAttributesResponse with one ParameterAttributeStruct (Name,
// Notification, AccessList holding "Subscriber" or nothing) per parameter: a full name gives
// its parameter, a partial path the object's parameters and then its
// subtree, siblings before the subtrees below them, template instances "0"
// left out; hidden objects and every parameter are reported. Without
// ParameterNames the response has no ParameterList; with no name its
// ParameterList counts 0. One fault alone replaces every entry: 9005 for an
// unknown name or one of more than 256 characters, 9002 when an entry
// cannot be built, 9004 as soon as the entries pass the transport buffer.
// 0 when the response or fault stands, -1 when neither could be built.
CPE_API int process_get_para_attr(mxml_node_t *method);

// Both run in the session's handler thread with msgserver_tr069_mutex_lock,
// param_root_obj_lock and tree_lock held (by the dispatcher), which guard
// the access-tree fields written here; each value-tree store takes
// cpe_mib_tree_lock (after tree_lock).

CPE_C_END
