// Operator edition: the edition file "/kvconf/cpepatch/boot_version_control"
// read once at start-up into six texts and the two edition numbers, and the
// edition start-up step that runs the gateway's two configuration scripts.
//
// Everything here runs in the main thread before any other thread exists;
// afterwards the texts and numbers are fixed and read without a lock.
#pragma once

#include "cpe_api.h"

#define BOOT_NAME_SIZE 50
#define BOOT_VALUE_SIZE 200

// One KEY=VALUE line of the edition file.
struct BootPara {
    char name[BOOT_NAME_SIZE];   // key, at most 49 characters
    char value[BOOT_VALUE_SIZE]; // value, at most 199 characters
};

CPE_C_BEGIN

CPE_API extern int U_ISP_NAME;       // national edition number, 0 until read
CPE_API extern int U_ISP_MINOR_NAME; // regional edition number, 0 until read

// The edition start-up step: reads the edition file, names the model
// directory (initVersionDevName), runs "cpe_patch_update_control.sh MODEL
// USER", checks the configuration directory of model and operator, then runs
// "runtime_default_kvcfg_fetch.sh MODEL USER" with its output in
// "/kvconf/default_kvcfg_fetch.log". The scripts' exit status is not looked
// at. Needs hw_device_type (classifyDevice) set first. 0 when every step
// succeeded; -1 otherwise (also when a command or the directory path would
// not fit in 200 bytes: nothing cut is run).
CPE_API int agent_version_branch_control(void);

// Zeroes the six edition texts, reads the edition file (lines of at most 255
// characters, empty lines skipped, at most six lines taken) and sets the
// edition numbers. 0; -1 when the file cannot be opened, a taken line has no
// '=' or an edition text names no edition.
CPE_API int parse_boot_version_control(void);

// Turns the ISP_NAME and ISP_MINOR_NAME texts into U_ISP_NAME and
// U_ISP_MINOR_NAME. 0, or -2 when a text names no edition (ISP_NAME: 99 and
// the regional number stays 0; ISP_MINOR_NAME: 999).
CPE_API int init_params_U_ISP(void);

// Splits one line into out: the key is the first run of letters, digits,
// '_', '-' and '.' in the line (cut to 49 characters), the value the first
// such run after the first '=' (cut to 199). The line is used as work space
// and its contents are lost. 0; -1 for a missing or empty line, a missing
// record or a line without '='.
CPE_API int getBootParaKeyValue(char *line, struct BootPara *out);

// 0 when "/kvrom/kvconf/tr069/kvconf/MODEL/USER" exists, else -1 (also when
// the path would not fit in 200 bytes).
CPE_API int isDeviceVersionDirExisted(void);

// The edition texts and the model directory name: never NULL, possibly
// empty, owned by this module and fixed after start-up.
CPE_API const char *get_ISP_NAME(void);
CPE_API const char *get_ISP_USER(void);
CPE_API const char *get_DEVICETYPE(void);
CPE_API const char *get_APP_CASE(void);
CPE_API const char *get_version_device_name(void);

CPE_C_END
