// Operator edition: the edition file "/kvconf/cpepatch/boot_version_control"
// read once at start-up into six texts and the two edition numbers.
#pragma once

#include "cpe_api.h"

#define BOOT_NAME_SIZE 50
#define BOOT_VALUE_SIZE 200

struct BootPara {
    char name[BOOT_NAME_SIZE];
    char value[BOOT_VALUE_SIZE];
};

CPE_C_BEGIN

CPE_API extern int U_ISP_NAME;       // national edition number, 0 until read
CPE_API extern int U_ISP_MINOR_NAME; // regional edition number, 0 until read

// The edition start-up step: read the file, name the model directory, run
// the two gateway scripts and check the configuration directory. 0 or -1.
CPE_API int agent_version_branch_control(void);
CPE_API int parse_boot_version_control(void);
// 0, or -2 when an edition text names no edition.
CPE_API int init_params_U_ISP(void);
// Splits one KEY=VALUE line (rewritten in place) into out; 0 or -1.
CPE_API int getBootParaKeyValue(char *line, struct BootPara *out);
CPE_API int isDeviceVersionDirExisted(void);

CPE_API const char *get_ISP_NAME(void);
CPE_API const char *get_ISP_USER(void);
CPE_API const char *get_DEVICETYPE(void);
CPE_API const char *get_APP_CASE(void);
CPE_API const char *get_version_device_name(void);

CPE_C_END
