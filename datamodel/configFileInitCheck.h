// Start-up choice and recovery of the data-model files in "/kvconf":
// pending update files, the fall-back copies of "cpe_mib.xml", the two
// markers that remember across starts which copy was tried after the access
// tree failed, and the data-model version check.
//
// Copies and moves use the file API (cfg_file_util.h); copies of
// "cpe_mib.xml" are created with mode 0600 since the file holds passwords.
// Everything here runs on the main thread during start-up and takes no lock.
#pragma once

#include "cpe_api.h"

CPE_C_BEGIN

// 1 when this start took "update_cpe_mib.xml" over as "cpe_mib.xml" in
// edition 10; 0 at start. The start-up restore reads it and clears it.
CPE_API extern int update_mib_applied;

// Takes pending update files and makes sure "cpe_mib.xml" and "param.xml"
// are in place. Returns 0; ends the process with status 1 when the files
// are missing and cannot be had (no factory directory, or a factory
// directory without one of the two files). A missing "param.xml" is taken
// from the factory directory when that holds one.
CPE_API int new_configFileInitCheck(void);

// Data-model version test of "/kvconf/tr069_config_version": 1 when the
// first line keyed "CPE_MIB_VERSION" carries exactly "201608310855" (nothing
// after it, not even a line end), else 0 (also for a missing file).
CPE_API int is_upgrade_need_config_reserve(void);

// Runs the gateway's version script
// "/kvrom/kvconf/tr069/bin/tr069_config_version_check.sh" with the result
// of is_upgrade_need_config_reserve ("1" or "0") as its one argument, by an
// argument vector (no shell). Returns the script's exit status, or -1 when
// it could not be started; the start-up ignores it.
CPE_API int run_config_version_check(void);

// The start-up load chain: loads "/kvconf/cpe_mib.xml" into the value tree;
// when that fails, keeps the failed file as "cpe_mib.xml_lasterror" and tries
// in turn the last-good copy, the last-valid copy, the backup copy and the
// factory copy, each copied over "/kvconf/cpe_mib.xml" first. Returns 0 once
// a load succeeds; ends the process with status -1 when every copy fails.
CPE_API int load_cpe_mib_with_fallback(void);

// Access-tree recovery, for init_cpe when the access tree cannot be built:
// the markers choose the copy that the next start will load (last-good,
// then last-valid, then the factory copy). The start still fails.
CPE_API void access_tree_fail_recover(void);

// After the access tree was built: removes both markers and refreshes
// "cpe_mib.xml_last_param_vaild" from "/kvconf/cpe_mib.xml".
CPE_API void access_tree_built_confirm(void);

// Copies "/kvconf/cpe_mib.xml", when it exists, to "cpe_mib.xml_lasterror".
// Always 0.
CPE_API int backup_last_error_config_file(void);

// Each copies its source over "/kvconf/cpe_mib.xml": 0 when the source
// exists (the copy itself is not checked: a failed copy shows as a failed
// load), -1 when it is absent.
CPE_API int useLastOkCfgFile(void);             // "cpe_mib.xml_lastok"
CPE_API int use_last_param_vaild_cfgfile(void); // "cpe_mib.xml_last_param_vaild"
CPE_API int useBackupCfgFile(void);             // "backup_cpe_mib.xml"
CPE_API int useDefaultCfgFile(void);            // "/kvconf/tr069/kvconf/cpe_mib.xml"

// Copies "/kvconf/cpe_mib.xml", when it exists, to
// "cpe_mib.xml_last_param_vaild". Always 0.
CPE_API int backup_cpe_mib_vaild_by_param_xml(void);

// Markers "/kvconf/cpe_mib_last_ok_used" and "/kvconf/cpe_mib_param_vaild_used":
// set and clear return 0; the tests return 1 when the marker exists, else 0.
CPE_API int setLastOkCfgFileUsed(void);
CPE_API int clearLastOkCfgFileUsed(void);
CPE_API int isLastOkCfgFileUsed(void);
CPE_API int setLastParamVaildCfgFileUsed(void);
CPE_API int clearLastParamVaildCfgFileUsed(void);
CPE_API int isLastParamVaildCfgFileUsed(void);

CPE_C_END
