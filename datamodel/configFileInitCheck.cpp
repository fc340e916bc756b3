/*
 * Puts "cpe_mib.xml" and "param.xml" in place before the data model is read, and steps back
 * through older copies when they cannot be used. new_configFileInitCheck handles installation and
 * pending updates, and load_cpe_mib_with_fallback then loads the result, copying one candidate
 * after another over the live file until one loads. A file that loads but gives no access tree is
 * handled across starts: access_tree_fail_recover picks the next copy from two marker files, and
 * access_tree_built_confirm removes them. The state shared between these steps lives on disk, so
 * the order of copying, marking and clearing matters.
 */
#include "configFileInitCheck.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "boot_version_control.h"
#include "cfg_file_util.h"
#include "host_env.h"
#include "logger.h"
#include "mib_xml_parse_to_objtree.h"
#include "utils.h"

#define WORK_DIR "/kvconf"
#define FACTORY_DIR "/kvconf/tr069/kvconf"
#define LIVE_MIB WORK_DIR "/cpe_mib.xml"
#define LIVE_PARAM WORK_DIR "/param.xml"
#define LAST_OK_MARK WORK_DIR "/cpe_mib_last_ok_used"
#define PARAM_VAILD_MARK WORK_DIR "/cpe_mib_param_vaild_used"
#define VERSION_FILE WORK_DIR "/tr069_config_version"
#define VERSION_KEY "CPE_MIB_VERSION"
#define VERSION_RESERVE "201608310855"
#define VERSION_SCRIPT "/kvrom/kvconf/tr069/bin/tr069_config_version_check.sh"

#define MIB_MODE 0600   // value-tree files hold passwords
#define PARAM_MODE 0644 // the definition file holds none

int update_mib_applied = 0;

static std::string in_dir(const char *dir, const char *name)
{
    return std::string(dir) + "/" + name;
}

// Asks for read permission and not just presence, so an unreadable live file counts as missing.
// access() needs the path mapped through dev_path first; the cfg_file_ calls are handed the plain
// path.
static int is_readable(const char *path)
{
    return access(dev_path(path).c_str(), R_OK) == 0;
}

// Copies the factory "param.xml" into "/kvconf"; 0, or -1 without one.
static int restore_param_from_factory(void)
{
    if (!cfg_file_exists(FACTORY_DIR "/param.xml"))
        return -1;
    LOGX("tr069_mib", LOG_FATAL, "  use    factory param.xml   as  param.xml  \n");
    return cfg_file_copy(FACTORY_DIR "/param.xml", LIVE_PARAM, PARAM_MODE);
}

// First installation: the factory directory must hold both files; the load
// chain reaches the factory "cpe_mib.xml" by itself.
static void first_install_check(void)
{
    if (!cfg_file_exists(FACTORY_DIR)) {
        LOGX("tr069_mib", LOG_FATAL, "  NO  CFG DIR  , EXIT.....\n");
        exit(1);
    }
    // Both files are required although only "param.xml" is copied here: the value file is needed
    // later, as the last entry of the load chain.
    for (const char *name : {"param.xml", "cpe_mib.xml"}) {
        if (!cfg_file_exists(in_dir(FACTORY_DIR, name).c_str())) {
            LOGX("tr069_mib", LOG_FATAL,
                 " the first time install  ,  \t\t\t\t\tnot found %s  under %s\n", name,
                 FACTORY_DIR);
            exit(1);
        }
    }
    // A readable "param.xml" is left alone, so losing just "cpe_mib.xml" does not reset the
    // definitions.
    if (!is_readable(LIVE_PARAM))
        restore_param_from_factory();
}

// Moves an update file delivered in the factory directory into "/kvconf".
static void take_factory_update(const char *name)
{
    std::string src = in_dir(FACTORY_DIR, name);
    if (!cfg_file_exists(src.c_str()))
        return;
    cfg_file_move(src.c_str(), in_dir(WORK_DIR, name).c_str(), 0);
    // The one-second pause is spent only after a move; a start with both files delivered waits two
    // seconds here, one with neither does not wait.
    cpe_sleep_ms(1000);
}

// Moves "/kvconf/update_<name>" over "/kvconf/<name>", keeping the old file
// as "backup_<name>", and logs taken_log. 1 when the update was taken, else 0.
static int apply_update(const char *name, mode_t mode, const char *taken_log)
{
    // For "cpe_mib.xml" the three names are "/kvconf/update_cpe_mib.xml", "/kvconf/cpe_mib.xml"
    // and "/kvconf/backup_cpe_mib.xml". The backup made here is the one useBackupCfgFile offers
    // when the updated file does not load.
    std::string update = in_dir(WORK_DIR, ("update_" + std::string(name)).c_str());
    std::string live = in_dir(WORK_DIR, name);
    if (!cfg_file_exists(update.c_str()))
        return 0;
    // The old file has to leave the live name before the update takes it, otherwise there would be
    // nothing to fall back on.
    if (cfg_file_exists(live.c_str())) {
        cfg_file_move(live.c_str(), in_dir(WORK_DIR, ("backup_" + std::string(name)).c_str()).c_str(),
                      mode);
        LOGX("tr069_mib", LOG_INFO, "  backup  %s   \n", name);
    }
    if (cfg_file_move(update.c_str(), live.c_str(), mode) != 0)
        return 0;
    LOGX("tr069_mib", LOG_INFO, "%s", taken_log);
    return 1;
}

static void require_live_file(const char *name)
{
    if (cfg_file_exists(in_dir(WORK_DIR, name).c_str()))
        return;
    // Only "param.xml" can be replaced from the factory directory at this point; a missing
    // "cpe_mib.xml" ends the process.
    if (strcmp(name, "param.xml") == 0 && restore_param_from_factory() == 0)
        return;
    LOGX("tr069_mib", LOG_FATAL, "  no  %s/%s  , EXIT.....\n", WORK_DIR, name);
    exit(1);
}

int new_configFileInitCheck(void)
{
    // One unusable file is enough to take the installation path. That path returns early, so
    // update files already waiting are considered at the next start.
    if (!cfg_file_exists(WORK_DIR) || !is_readable(LIVE_MIB) || !is_readable(LIVE_PARAM)) {
        first_install_check();
        return 0;
    }
    // Deliveries are fetched before apply_update runs, so an update from the factory directory
    // takes effect in this same start.
    take_factory_update("update_cpe_mib.xml");
    take_factory_update("update_param.xml");
    // The edition is tested after the call, so the update is applied in every edition and only the
    // flag depends on edition 10.
    if (apply_update("cpe_mib.xml", MIB_MODE, "use update_cpe_mib.xml as cpe_mib.xml \n") &&
        U_ISP_NAME == 10) {
        LOGX("tr069_mib", LOG_FATAL, "update_cpe_mib.xml is effect!\n");
        update_mib_applied = 1;
    }
    apply_update("param.xml", 0, "  use update_param.xml   param.xml \n");
    // These checks come after both updates because apply_update empties the live name before
    // filling it again.
    require_live_file("cpe_mib.xml");
    require_live_file("param.xml");
    return 0;
}

int is_upgrade_need_config_reserve(void)
{
    FILE *f = fopen(dev_path(VERSION_FILE).c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    int result = 0;
    while (fgets(line, sizeof line, f)) {
        // Lines without "=" are skipped. The key must match exactly, so a blank before "=" makes
        // it a different key. The first line with the right key ends the loop, whatever its value.
        char *eq = strchr(line, '=');
        if (!eq)
            continue;
        *eq = '\0';
        if (strcmp(line, VERSION_KEY) != 0)
            continue;
        // Compared as read: a value followed by its line end does not match.
        result = strcmp(eq + 1, VERSION_RESERVE) == 0;
        if (result)
            LOGX("tr069_devfun", LOG_FATAL, "  point is %s\n", eq + 1);
        break;
    }
    fclose(f);
    return result;
}

int run_config_version_check(void)
{
    const char *arg = is_upgrade_need_config_reserve() ? "1" : "0";
    // The first element is the program's own name by convention, the second the real argument; the
    // null pointer ends the vector.
    const char *const argv[] = {"tr069_config_version_check.sh", arg, nullptr};
    return run_program(VERSION_SCRIPT, argv, nullptr);
}

// Copies a value-tree copy over the live file when the source exists.
static int use_copy(const char *src, const char *what)
{
    // The source is copied and not moved, so it remains available for another failed start.
    if (!cfg_file_exists(src))
        return -1;
    cfg_file_copy(src, LIVE_MIB, MIB_MODE);
    LOGX("tr069_mib", LOG_FATAL, "%s", what);
    return 0;
}

int useLastOkCfgFile(void)
{
    return use_copy(WORK_DIR "/cpe_mib.xml_lastok",
                    "  use   cpe_mib.xml_lastok   as  cpe_mib.xml  \n");
}

int use_last_param_vaild_cfgfile(void)
{
    return use_copy(WORK_DIR "/cpe_mib.xml_last_param_vaild",
                    "  use   cpe_mib.xml_last_param_vaild   as  cpe_mib.xml  \n");
}

int useBackupCfgFile(void)
{
    return use_copy(WORK_DIR "/backup_cpe_mib.xml", " perpare use backup_cpe_mib.xml \n");
}

int useDefaultCfgFile(void)
{
    return use_copy(FACTORY_DIR "/cpe_mib.xml", "  use    factory config file:   as  cpe_mib.xml  \n");
}

// Copies the live file to dst when it exists.
static int keep_live_as(const char *dst, const char *what)
{
    if (cfg_file_exists(LIVE_MIB)) {
        cfg_file_copy(LIVE_MIB, dst, MIB_MODE);
        LOGX("tr069_mib", LOG_FATAL, "%s", what);
    }
    return 0;
}

int backup_last_error_config_file(void)
{
    return keep_live_as(WORK_DIR "/cpe_mib.xml_lasterror",
                        "  cp    cpe_mib.xml   as  cpe_mib.xml_lasterror  \n");
}

int backup_cpe_mib_vaild_by_param_xml(void)
{
    return keep_live_as(WORK_DIR "/cpe_mib.xml_last_param_vaild",
                        "  cp    cpe_mib.xml   as  cpe_mib.xml_last_param_vaild  \n");
}

int setLastOkCfgFileUsed(void)
{
    // Only the existence of a marker is tested, so its content stays empty.
    cfg_file_write(LAST_OK_MARK, "", 0644);
    return 0;
}

int clearLastOkCfgFileUsed(void)
{
    cfg_file_remove(LAST_OK_MARK);
    return 0;
}

int isLastOkCfgFileUsed(void)
{
    return cfg_file_exists(LAST_OK_MARK);
}

int setLastParamVaildCfgFileUsed(void)
{
    cfg_file_write(PARAM_VAILD_MARK, "", 0644);
    return 0;
}

int clearLastParamVaildCfgFileUsed(void)
{
    cfg_file_remove(PARAM_VAILD_MARK);
    return 0;
}

int isLastParamVaildCfgFileUsed(void)
{
    return cfg_file_exists(PARAM_VAILD_MARK);
}

// One fall-back of the load chain: the line logged before it, the copy.
struct FallBack {
    const char *before; // NULL: nothing logged
    int (*use)(void);
};

int load_cpe_mib_with_fallback(void)
{
    if (load_current_cpe_xml_mib() == 0) {
        LOGX("init", LOG_FATAL, "load  cpe mib success  ...\n");
        return 0;
    }
    // This must come first: the next steps overwrite the live file, and the one that failed would
    // be lost for diagnosis.
    backup_last_error_config_file();
    LOGX("init", LOG_FATAL, " load cpe xml mib   failed   ,so  try  other file \n");
    static const FallBack chain[] = {
        {nullptr, useLastOkCfgFile},
        {nullptr, use_last_param_vaild_cfgfile},
        {" load cpe_mib.xml_lastok    failed   ,so  try  other file \n", useBackupCfgFile},
        {" load backup cfg    failed   ,so  try  other file \n", useDefaultCfgFile},
    };
    for (const FallBack &step : chain) {
        if (step.before)
            LOGX("init", LOG_FATAL, "%s", step.before);
        // An absent source skips the load, as the live file would be the one that has just failed.
        // If "cpe_mib.xml_lastok" is absent and "cpe_mib.xml_last_param_vaild" loads, the second
        // step returns 0 and the backup and factory copies are not tried.
        if (step.use() == 0 && load_current_cpe_xml_mib() == 0)
            return 0;
    }
    LOGX("init", LOG_FATAL, " try all   cpe_mib.xml     failed  , exit  \n");
    // A parent process sees this status as 255, since only the low eight bits are passed on.
    exit(-1);
}

// Each failing start moves one step on. The first finds no marker and uses the last-good copy, the
// second finds one marker and uses the last-valid copy, the third and later ones use the factory
// copy. The marker is set even when the copy was absent, so a missing file cannot hold the
// sequence at one step.
void access_tree_fail_recover(void)
{
    if (!isLastOkCfgFileUsed()) {
        LOGX("init", LOG_FATAL, "useLastOkCfgFile\n");
        useLastOkCfgFile();
        setLastOkCfgFileUsed();
    } else if (!isLastParamVaildCfgFileUsed()) {
        LOGX("init", LOG_FATAL, "use_last_param_vaild_cfgfile\n");
        setLastParamVaildCfgFileUsed();
        use_last_param_vaild_cfgfile();
    } else {
        LOGX("init", LOG_FATAL, "useDefaultCfgFile\n");
        useDefaultCfgFile();
    }
    LOGX("init", LOG_ERROR, "initialize object tree failed\n");
}

// Removing the markers makes a later failure begin again with the last-good copy. The last-valid
// copy is refreshed only here, after a successful build, so a file that gave no tree does not
// replace it.
void access_tree_built_confirm(void)
{
    clearLastOkCfgFileUsed();
    clearLastParamVaildCfgFileUsed();
    backup_cpe_mib_vaild_by_param_xml();
}
