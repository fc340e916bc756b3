// Local commands of the message server: subscriber registration.
#pragma once

#include "cpe_api.h"

CPE_C_BEGIN

// 1 while a registration waits for its Inform; the Inform builder reads it
// and sets it back to 0 after every successful build. Plain int.
CPE_API extern int register_flag;

// Re-run the stored subscriber registration at start-up after a factory
// reset (user name and id; edition 2's password). Callers ignore the
// result. The registration itself is not part of this build yet: until it
// is, both only log and return 0.
CPE_API int raiseXJNBindEvent(void);
CPE_API int raiseXRVMBBindEvent(void);

CPE_C_END
