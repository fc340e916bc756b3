// Gateway configuration library: the alarm settings of the log function
// (switch, highest reported severity, history size), read by the agent's
// alarm handling. The stand-in reads the value that the device library
// keeps for the data-model parameter of the same setting, sim/dev/
// InternetGatewayDevice.X_JN_Function.Log.AlarmEnable, .AlarmLevel and
// .NumberOfAlarmInfo, so that an ACS write of the parameter takes effect;
// without the file it answers the sample's factory value (1, 4, 8). Read at
// every call; reads have no effect and are not journalled.
#pragma once

#include "sim.h"

// Getters called as (0 read, value, no locator): the setting into *value.
// 0, or -1 (value untouched) for another operation or no value.
SIM_API int dev_X_JN_Function_log_AlarmEnable(int op, int *value, int *locate);
SIM_API int dev_X_JN_Function_log_AlarmLevel(int op, int *value, int *locate);
SIM_API int dev_X_JN_Function_log_NumberOfAlarmInfo(int op, int *value, int *locate);
