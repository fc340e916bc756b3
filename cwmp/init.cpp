// The second start-up phase of main, in the order it runs: the value tree
// completed, the shared state created, the service threads started, the
// interrupted work resumed, the management address found, and the main
// thread handed to the session loop. Fatal steps return -1 after their
// message; every other failure is logged and the start-up goes on.
#include "init.h"

#include <stdio.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include "TimerList.h"
#include "boot_version_control.h"
#include "conn_req_server.h"
#include "cfg_file_util.h"
#include "cpe_agent.h"
#include "dev_config_reserve.h"
#include "dev_config_restore.h"
#include "device_classify.h"
#include "event.h"
#include "global_res.h"
#include "host_env.h"
#include "kv_board.h"
#include "kv_services.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_save.h"
#include "object_instance.h"
#include "pre_config_upgrade.h"
#include "sync_and_mutex.h"
#include "tr069_msg_protocol.h"
#include "tr069_msgServer.h"
#include "utils.h"
#include "wan_update_for_private_omci.h"
#include "watchers.h"

// Editions that change the start-up.
static const int ISP_X_TQ = 1;                  // creates "/kvconf/serialnumber"
static const int ISP_RU_7KK = 10;               // keeps the first WAN's PPP account
static const int ISP_PELAGORA_UVO = 892;        // runs the operator's voice set-up
static const int ISP_CD_MIRVO = 903;
static const int MINOR_X_TQ_RADLEY = 104;       // the operator's status timer task
static const int MINOR_X_TQ_DUNMORE = 106;      // special-object watcher
static const char *const USER_X_TQ_PENRICKAL = "X_TQ_PENRICKAL"; // status timer task
static const int DEVICE_SPECIAL_OBJ_A = 20;     // device types with the
static const int DEVICE_SPECIAL_OBJ_B = 224;    // special-object watcher
static const int GPON = 1;
static const long HOOK_WAIT_MS = 2000;          // before register_config_hook

static const char *const PPP_USER_PATH =
    "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.Username";
static const char *const PPP_PASSWORD_PATH =
    "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.Password";

CPE_C_BEGIN
CPE_API char ISPName[ISP_NAME_SIZE];
CPE_API int MAX_WIFI_NUM = 4;
CPE_API int ipping_options;
// Taken after tree_lock around flash writes and reboots.
CPE_API pthread_mutex_t hgcxml_lock = PTHREAD_MUTEX_INITIALIZER;
CPE_C_END

int init_manager(void)
{
    ipping_options = 0;
    if (pthread_mutex_init(&hgcxml_lock, nullptr) != 0)
        LOGX("init", LOG_ERROR, "Init Mutex hgcxml_lock failed.\n");
    return 0;
}

int init_wifi_configure(void)
{
    WIFI_SIGN = kv_get_ssid_num();
    LOGX("all", LOG_ERROR, "kv_get_ssid_num success is %d\n", WIFI_SIGN);
    MAX_WIFI_NUM = WIFI_SIGN == 8 ? 8 : 4;
    LOGX("all", LOG_ERROR, "MAX_WIFI_NUM  is %d\n", MAX_WIFI_NUM);
    return 0;
}

int wifi_single_frequency(void)
{
    WIFI_SIGN = kv_get_ssid_num();
    if (WIFI_SIGN == 8)
        return 1;
    return WIFI_SIGN == 4 ? 0 : -1;
}

// One PPP text into out (PPP_ACCOUNT_SIZE bytes). A value that does not
// fit is not taken: writing a cut password back would change the account.
static void save_ppp_text(const char *path, char *out)
{
    char value[PARAM_VALUE_SIZE] = "";
    out[0] = '\0';
    if (getParamValue_s(path, value) == 0 && strlen(value) < PPP_ACCOUNT_SIZE)
        strcpy_s(out, value, PPP_ACCOUNT_SIZE);
}

void savePPPAccountOfFirstWan(char *user, char *password)
{
    if (!user || !password)
        return;
    save_ppp_text(PPP_USER_PATH, user);
    save_ppp_text(PPP_PASSWORD_PATH, password);
}

void restorePPPAccountOfFirstWan(const char *user, const char *password)
{
    if (!user || !password || user[0] == '\0' || password[0] == '\0')
        return;
    setParamValue_s(PPP_USER_PATH, user);
    setParamValue_s(PPP_PASSWORD_PATH, password);
}

// Steps 1-7: the value tree completed before the shared state exists.
static void complete_value_tree(void)
{
    load_cpe_xml_patch_mib();
    restoreReservedKeyConfig();
    initGlobeParam();
    init_app_case();
    if (confirmDeviceInfoInMib() != 0)
        LOGX("init", LOG_FATAL, " Renew cpe_mib with device ifo failed ! \n");
    if (tr098_port_init() != 0)
        LOGX("init", LOG_FATAL, "Invoke tr098_port_init() failed\n");
    update_number_in_cpe_mib();
}

// Steps 8-10. 0, or -1 when init_cpe failed (logged).
static int create_shared_state(void)
{
    if (init_manager() != 0)
        LOGX("stun", LOG_FATAL, "Invoke init_manager() failed\n");
    int rc = init_cpe();
    if (rc == 0)
        shared_state_created();
    if (def_level >= LOG_FATAL) {
        const char *wcd = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";
        LOGX("init", LOG_FATAL, " access obj tree wcd num=%d\n",
             check_trobj_instance_num(wcd));
    }
    if (rc != 0) {
        LOGX("all", LOG_FATAL, "Initialize global variables failed\n");
        return -1;
    }
    LOGX("all", LOG_DEBUG, "Initialize global variables success\n");
    return 0;
}

// Step 14: home-gateway units take the OMCI mode of their PON type.
static void set_hgu_omci_mode(void)
{
    const char *type = get_DEVICETYPE();
    if (type[0] != '\0' && strstr(type, "HGU"))
        set_omci_mode(getOnuPonType() == GPON ? 1 : 2);
    LOGX("init", LOG_FATAL, "omci mode = %d, app case = %d, application case = %d\n",
         get_omci_mode(), get_app_case(), get_application_case());
}

// Publishes the final application case for local programs, which read it
// with getTR069_final_appcase.
static void publish_final_appcase(void)
{
    int *shm = nullptr;
    if (shareMemoryInit(&shm, "/etc", AGENT_PUBLISH_SHM_PROJ_ID, TR069_SHM_SIZE) != 0) {
        LOGX("init", LOG_ERROR, "publish application case: no shared memory\n");
        return;
    }
    shm[1] = get_application_case();
    shmdt(shm);
}

// Steps 11-17: WAN rebuild, message server, voice, and what only an
// enabled agent does. ppp_user and ppp_password: PPP_ACCOUNT_SIZE bytes.
static void start_local_services(char *ppp_user, char *ppp_password)
{
    if (U_ISP_NAME == ISP_RU_7KK)
        savePPPAccountOfFirstWan(ppp_user, ppp_password);
    rebuildWanDataModelAtStart();
    tr069MsgServer_pthread();
    LOGX("init", LOG_FATAL, "  tr069 Msg server start ...\n");
    printf("  _________________tr069 Msg server start ...________________________ ...\n");
    set_hgu_omci_mode();
    publish_final_appcase();
    Tr104VoiceCfgInit(1);
    if (tr069enable_flag != 1)
        return;
    timerInit();
    if (U_ISP_NAME == ISP_RU_7KK)
        restorePPPAccountOfFirstWan(ppp_user, ppp_password);
    pthread_mutex_lock(&msgserver_tr069_mutex_lock);
    dev_config_restore(0);
    init_portmapping_info();
    pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
}

// Steps 21-23. A resume that fails has set its damaged file aside; the
// start-up goes on without that work. 0, or -1 after the fatal message when
// the connection-request server cannot be started.
static int resume_and_serve(void)
{
    int rc = init_unfinished_task();
    if (rc == UNFINISHED_TASK_DONE)
        LOGX("all", LOG_DEBUG, "Initialize for unfinished task success\n");
    else if (rc == UNFINISHED_TASK_NO_FILE)
        LOGX("all", LOG_DEBUG, "Can't get task num\n");
    else
        LOGX("all", LOG_ERROR, "Initialize for unfinished task failed\n");
    if (init_download_phase2() != 0)
        LOGX("all", LOG_ERROR, "Initialize for download phase2 failed\n");
    else
        LOGX("all", LOG_DEBUG, "Initialize for download phase2 success\n");
    if (init_CRS() != 0) {
        LOGX("all", LOG_ERROR, "Invoke init_CRS() failed\n");
        return -1;
    }
    LOGX("all", LOG_DEBUG, "Invoke init_CRS() success\n");
    return 0;
}

// Steps 24-25: edition hooks after the services run.
static void edition_hooks(void)
{
    if (U_ISP_NAME == ISP_X_TQ) {
        LOGX("init", LOG_FATAL, "get  tr069 serialnumber init\n");
        if (!cfg_file_exists(SERIALNUMBER_FILE) &&
            cfg_file_write(SERIALNUMBER_FILE, "", 0644) != 0)
            LOGX("init", LOG_ERROR, "create %s failed\n", SERIALNUMBER_FILE);
    }
    if (U_ISP_MINOR_NAME == MINOR_X_TQ_RADLEY)
        RegisteStatusTimerHandleTask();
    if (strcmp(get_ISP_USER(), USER_X_TQ_PENRICKAL) == 0)
        RegisteStatusTimerHandleTask();
}

// Steps 26-29: the management address, the edition watchers, Wi-Fi.
static void finish_start_up(void)
{
    if (tr069IPInit() == 0) {
        device_logger(LOG_INFO, "TR069 start OK!\n");
        printf("TR069 start OK! \n");
    } else {
        LOGX("init", LOG_ERROR, "init cpe  ,  check_wan_ip  error \n");
    }
    if (U_ISP_MINOR_NAME == MINOR_X_TQ_DUNMORE || hw_device_type == DEVICE_SPECIAL_OBJ_A ||
        hw_device_type == DEVICE_SPECIAL_OBJ_B)
        pthread_handle_special_obj();
    if (U_ISP_NAME == ISP_PELAGORA_UVO || U_ISP_NAME == ISP_CD_MIRVO) {
        printf("voip_Configuration is start ...................\n");
        voip_Configuration();
        printf("voip_Configuration is stop .....................\n");
    }
    init_wifi_configure();
    fflush(stdout);
}

int cpe_agent_phase2(void)
{
    LOGX("init", LOG_FATAL,
         "start-up phase 2: conf_dir=%s log_dir=%s level=%d mode=%d size=%d modules=%s\n", conf_dir,
         log_dir, def_level, log_out_mode, log_size, log_module);
    complete_value_tree();
    if (create_shared_state() != 0)
        return -1;
    char ppp_user[PPP_ACCOUNT_SIZE] = "", ppp_password[PPP_ACCOUNT_SIZE] = "";
    start_local_services(ppp_user, ppp_password);
    set_init_complete(1);
    saveCpeMib_pthread();
    cpe_sleep_ms(HOOK_WAIT_MS);
    register_config_hook();
    if (resume_and_serve() != 0)
        return -1;
    edition_hooks();
    finish_start_up();
    if (init_event() != 0) {
        LOGX("all", LOG_ERROR, "Invoke event module failed\n");
        return -1;
    }
    LOGX("all", LOG_ERROR, "Invoke event module success\n");
    return 0;
}
