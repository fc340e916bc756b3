/*
 * Answers the three alarm getters from sim files: each passes its own file name and default to
 * read_setting, which reads the file anew at every call.
 */
#include "kv_alarm_cfg.h"

// Kept as a literal so each getter's name joins it at compile time.
#define LOG_SETTING "dev/InternetGatewayDevice.X_JN_Function.Log."

// The setting in sim/<file> (def when unset) into *value.
static int read_setting(const char *file, long def, int op, int *value)
{
    if (op != 0 || !value)
        return -1;
    *value = (int)sim_read_int(file, def);
    return 0;
}

int dev_X_JN_Function_log_AlarmEnable(int op, int *value, int *)
{
    return read_setting(LOG_SETTING "AlarmEnable", 1, op, value);
}

int dev_X_JN_Function_log_AlarmLevel(int op, int *value, int *)
{
    return read_setting(LOG_SETTING "AlarmLevel", 4, op, value);
}

int dev_X_JN_Function_log_NumberOfAlarmInfo(int op, int *value, int *)
{
    return read_setting(LOG_SETTING "NumberOfAlarmInfo", 8, op, value);
}
