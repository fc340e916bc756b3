// Optical-power alarms reported by the gateway's other processes: the
// current and history alarm lists, the alarm ids, the AlarmInfo instances
// and the "M X_JN_ALARM" event.
#pragma once

#include "cpe_api.h"
#include "tr069_msg.h"

CPE_C_BEGIN

// Type 3: handles one alarm report; no reply. 0.
int __msg_notify_x_jn_alarm(Tr069Msg *msg);

CPE_C_END
