// The local message server's start.
#include "tr069_msgServer.h"

#include "logger.h"

CPE_C_BEGIN

CPE_API int tr069MsgServer_pthread(void)
{
    LOGX("tr069_msg", LOG_DEBUG, "Local message server not part of this build\n");
    return 0;
}

CPE_C_END
