// Pieces shared by the client library's source files (not installed).
#pragma once

#include <stddef.h>

#include "tr069_msgClient.h"

// Longest name and value a request carries: the fields' widths less the
// terminator.
#define CLIENT_NAME_MAX (TR069_MSG_PARAM_NAME_SIZE - 1)
#define CLIENT_VALUE_MAX (TR069_MSG_PARAM_VALUE_SIZE - 1)
// A value buffer of a single write: the agent takes at most 511 characters.
#define CLIENT_SET_VALUE_SIZE 512

// Copies the text src (at most width bytes read) into dst of size bytes,
// cut to size - 1 characters and always terminated; nothing for size 0.
void client_copy_text(char *dst, size_t size, const char *src, size_t width);

// 0 when both queues of the agent exist; else "get msgid" is printed and
// MSG_ERR_GET_MSGID returned.
int client_queues_exist(void);

// A zeroed message from sender of msgType and command.
void client_msg_init(Tr069Msg *msg, int sender, int msgType, int command);

// Entry i of msg from names[i] (and values[i] when values is given);
// MSG_ERR_PARAM_NUM when a text does not fit its field.
int client_put_entry(Tr069Msg *msg, int i, const char *name, const char *value);

// A request without entries: the request cycle's code or the reply's result,
// with the reply left in msg.
int client_bare_request(Tr069Msg *msg, int sender, int msgType, int command);

// The block's type and content into msg's raw part (len already checked).
void client_put_block(Tr069Msg *msg, const RawBlock *block);

// The answer of a successful get_RawBlock_fromTr069 into out: size bytes
// (at most what it holds) when it is of type want, -1 when not. A copy the
// get made is released either way; an answer already in out (block 1104)
// stays there.
int client_take_reply(RawBlock *reply, int want, void *out, size_t size);

// The named write of the given message type and command (command 10 for
// the first); not exported.
int sendParamValues_toTr069(int sender, int msgType, char **names, char **values, int count);
int setCommonParamValues_toTr069(int sender, int msgType, int command, char **names, char **values,
                                 int count);

// Single access on an integer parameter (value required): *value goes as
// decimal text, and a successful read stores the number read back. text (a
// value buffer of TR069_MSG_PARAM_VALUE_SIZE bytes) keeps the value text for
// the caller's diagnostics. What the access returns.
int client_int_param(int opt, int sender, const char *name, int *value, char *text);
