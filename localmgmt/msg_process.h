// Handlers of the local message types: the dispatcher, the read and write
// requests with their sub-commands, the change notices and the logger
// switch. All run on the message-server thread under
// msgserver_tr069_mutex_lock.
#pragma once

#include "cpe_api.h"
#include "tr069_msg_protocol.h"

CPE_C_BEGIN

// Hands one received message to the handler of its type. Read and write
// requests must carry 1 to 11 entries (else MSG_ERR_PARAM_NUM is
// answered); every entry's texts are terminated within their widths first.
// The handler's value, 0 for the forced Inform, -1 for a null message or an
// unknown type.
CPE_API int tr069_msg_dispatch(Tr069Msg *msg);

// The entries msg carries: num bounded to 0..11.
int msg_entry_count(const Tr069Msg *msg);

// What a log or trace line shows of name's value: "" for a secret.
const char *msg_shown_value(const char *name, const char *value);

// false (logged with text, a format that takes the sender as an int) when
// the sender of msg has no reply type: the request is then not handled.
bool msg_has_receiver(const Tr069Msg *msg, const char *text);

// Read (type 0) and write (type 1) requests: run the sub-command and send
// the reply. The send's result, or -1 without a reply.
int __msg_read_process(Tr069Msg *msg);
int __msg_write_process(Tr069Msg *msg);

// Value-changed names (type 2: already stored by the sender) and changed
// values (type 4: stored here unless unchanged or refused by the checks of
// a write by name, each entry on its own; a named notice goes to its
// handler) raise the value-change notice of the names the access tree
// knows; the ACS URL among them is taken over and raises "0 BOOTSTRAP".
// No reply. 0, or -1 for a null message or a count below 1.
int __msg_value_changed_process(Tr069Msg *msg);
int __msg_changed_value_notify_process(Tr069Msg *msg);

// Logger switch (type 5: entries "-level", "-mode", "-file_size",
// "-module"; the reply's result is set_logger's): the reply send's result,
// or -1.
int __msg_tr069_logger_set_process(Tr069Msg *msg);

CPE_C_END
