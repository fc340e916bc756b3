// The local message server: the thread that serves the gateway's other
// processes over the System V queues, and its ACS-information guard thread.
#pragma once

#include "cpe_api.h"

CPE_C_BEGIN

// Starts the detached message-server thread and then the detached
// ACS-information guard thread. 0, or -1 (logged) when the server thread
// cannot be started. The message protocol is not part of this build yet:
// until it is, no thread is started and the result is 0.
CPE_API int tr069MsgServer_pthread(void);

CPE_C_END
