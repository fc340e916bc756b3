// Gateway configuration library: the alarm settings of the log function
// (switch, highest reported severity, history size), read by the agent's
// alarm handling. The stand-in answers from sim/alarm/enable (default 1),
// sim/alarm/level (default 4) and sim/alarm/limit (default 8); each is read
// at every call. Reads have no effect and are not journalled.
#pragma once

#include "sim.h"

// Getters called as (0 read, value, no locator): the setting into *value.
// 0, or -1 (value untouched) for another operation or no value.
SIM_API int dev_X_JN_Function_log_AlarmEnable(int op, int *value, int *locate);
SIM_API int dev_X_JN_Function_log_AlarmLevel(int op, int *value, int *locate);
SIM_API int dev_X_JN_Function_log_NumberOfAlarmInfo(int op, int *value, int *locate);
