#include "call_dev_func_record.h"

#include <string.h>

#include "utils.h"

struct FuncCallRecord func_call_record;
int agent_lock_fd = -1;

void set_dev_func_record(const char *func_name, int opt_flag, const char *value,
                         const int *locate)
{
    strcpy_s(func_call_record.func_name, func_name, sizeof func_call_record.func_name);
    func_call_record.opt_flag = opt_flag;
    if (opt_flag != 0)
        strcpy_s(func_call_record.value, value, sizeof func_call_record.value);
    if (locate)
        memcpy(func_call_record.locate, locate, sizeof func_call_record.locate);
}

void clear_dev_func_record(void)
{
    memset(&func_call_record, 0, sizeof func_call_record);
}
