// The gateway configuration library's subscriber-registration entries (host
// stand-ins): the user-information values and the BIND event.
//
// Each value function takes (operation: 0 read, 1 write; pointer to the
// value; locator, unused) and answers 0, or the code a test orders in
// sim/devret/<function> (then nothing is read or written). State under
// sim/userinfo/, one file per value, named after it:
//   UserName, UserId, Password   texts (files of mode 0600); a read copies
//                                at most USERINFO_TEXT_SIZE - 1 characters
//   Times                        the registration counter, 0 when missing
//   Limit                        its limit, USERINFO_DEFAULT_LIMIT when missing
//   Result                       the registration result, 0 when missing
// A test steers Times and Limit by writing their files. Every write appends
// "<function> 1 <value>" to sim/journal, the user name, user id and
// password as "***"; reads leave no line.
#pragma once

#include "sim.h"

#define USERINFO_TEXT_SIZE 128
#define USERINFO_DEFAULT_LIMIT 5

SIM_API int dev_X_UserInfo_UserName(int op, void *value, void *locate); // text
SIM_API int dev_X_UserInfo_UserId(int op, void *value, void *locate);   // text
SIM_API int dev_X_UserInfo_Times(int op, void *value, void *locate);    // uint32_t
SIM_API int dev_X_UserInfo_Limit(int op, void *value, void *locate);    // uint32_t
SIM_API int dev_X_UserInfo_Result(int op, void *value, void *locate);   // int32_t
SIM_API int dev_X_RVMB_UserInfo_Password(int op, void *value, void *locate); // text

// Queues the edition's BIND event for the next Inform, with an empty
// command key, through the agent's _add_event: the caller holds the
// agent's process_inform_mutex_lock, which this never takes. The code by
// the agent's editions: regional 101 "X TQ-COM BIND2", else national 1
// "X TQ-COM BIND", 2 "X RVMB BIND", 3 "X JN BIND", 4 "X WEXFORA BIND"; any
// other edition queues nothing. Journal "_func_addBindEvent CODE" (or
// "_func_addBindEvent none"). 0, or -1 outside the agent, for an edition
// without a code or when the event could not be queued.
SIM_API int _func_addBindEvent(void);
