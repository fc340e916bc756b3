// Local commands: subscriber registration.
#include "command_implement.h"

#include "logger.h"

CPE_C_BEGIN

CPE_API int register_flag = 0;

CPE_API int raiseXJNBindEvent(void)
{
    LOGX("handler", LOG_DEBUG, "  raiseXJNBindEvent  \n");
    return 0;
}

CPE_API int raiseXRVMBBindEvent(void)
{
    LOGX("handler", LOG_DEBUG, "  raiseXRVMBBindEvent  \n");
    return 0;
}

CPE_C_END
