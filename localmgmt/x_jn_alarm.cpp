// Optical-power alarms. Log records use the module "alarm".
#include "x_jn_alarm.h"

CPE_C_BEGIN

int __msg_notify_x_jn_alarm(Tr069Msg *)
{
    return 0;
}

CPE_C_END
