// Subscriber registration: the register command, the user-form and password
// registrations, their BIND event and the clear-times thread.
#include "command_implement_register.h"

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "boot_version_control.h"
#include "command_implement.h"
#include "event.h"
#include "host_env.h"
#include "kv_userinfo.h"
#include "logger.h"
#include "mib_operation.h"
#include "sync_and_mutex.h"
#include "tr069_param_change.h"
#include "utils.h"

#define MOD "tr069_devfun"

CPE_C_BEGIN

CPE_API int register_flag = 0;
CPE_API int register_reboot_flag = 0;
CPE_API int times_flag = 0;

CPE_C_END

namespace {

const char PASSWORD_NAME[] = "InternetGatewayDevice.X_RVMB_UserInfo.Password";
const char RVMB_PREFIX[] = "InternetGatewayDevice.X_RVMB_UserInfo.";
const char WEXFORA_STATE[] = "InternetGatewayDevice.X_WEXFORA_RegistInfo.State";
const int EDITION_RVMB = 2;
const int EDITION_WEXFORA = 4;
const unsigned UNDER_WAY = 99;      // Status and Result of a registration under way
const unsigned WEXFORA_LIMITED = 103; // RegistInfo State when the limit is reached
const int CREDENTIAL_SIZE = 512;    // a request's value, cut to 511 characters
const long POST_MS = 3000, POLL_MS = 5000, CLEAR_MS = 180000;

// The UserInfo object of the editions that have a user form.
struct UserInfoEdition {
    int edition;
    const char *prefix;
};
const UserInfoEdition USER_INFO[] = {
    {1, "InternetGatewayDevice.X_TQ-COM_UserInfo."},
    {2, "InternetGatewayDevice.X_RVMB_UserInfo."},
    {3, "InternetGatewayDevice.X_JN_UserInfo."},
};

// This edition's UserInfo prefix, or NULL.
const char *user_info_prefix()
{
    for (const UserInfoEdition &e : USER_INFO)
        if (e.edition == U_ISP_NAME)
            return e.prefix;
    return nullptr;
}

int flag_load(const int *flag)
{
    return __atomic_load_n(flag, __ATOMIC_SEQ_CST);
}

void flag_store(int *flag, int value)
{
    __atomic_store_n(flag, value, __ATOMIC_SEQ_CST);
}

// A request's value in a buffer of CREDENTIAL_SIZE bytes.
void copy_credential(char *out, const Tr069MsgParam &entry)
{
    strcpy_s(out, entry.paramValue, CREDENTIAL_SIZE);
}

// Times and Limit: 0, or the first failing read's code.
int read_counter(uint32_t *times, uint32_t *limit)
{
    int rc = dev_X_UserInfo_Times(0, times, nullptr);
    return rc != 0 ? rc : dev_X_UserInfo_Limit(0, limit, nullptr);
}

bool limit_reached(uint32_t times, uint32_t limit)
{
    if (times < limit)
        return false;
    LOGX("tr069_msg", LOG_FATAL, "Agent: Failed, registered %d times already, exceed limits %d\n",
         (int)times, (int)limit);
    return true;
}

// Status (prefix + "Status", when the edition has one) and Result := 99.
int mark_under_way(const char *prefix)
{
    if (prefix) {
        unsigned status = UNDER_WAY;
        int rc = setParamValue_u((std::string(prefix) + "Status").c_str(), &status);
        if (rc != 0)
            return rc;
    }
    int32_t result = UNDER_WAY;
    return dev_X_UserInfo_Result(1, &result, nullptr);
}

// The flags of a registration that went ahead, raised under the inform lock
// so that the Inform that carries its event clears them after.
void raise_flags()
{
    flag_store(&register_flag, 1);
    flag_store(&register_reboot_flag, 1);
}

// The clear-times thread, unless one runs: times_flag stays 1 only when the
// thread was created, so a later registration tries again after a failure.
void start_clear_times()
{
    int idle = 0;
    if (__atomic_compare_exchange_n(&times_flag, &idle, 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST) &&
        pthread_new_clear_times() != 0)
        flag_store(&times_flag, 0);
}

// The user name and id stored (edition 2: the user name as the password).
int store_user(char *userName, char *userId)
{
    if (U_ISP_NAME == EDITION_RVMB)
        return dev_X_RVMB_UserInfo_Password(1, userName, nullptr);
    int rc = dev_X_UserInfo_UserName(1, userName, nullptr);
    return rc != 0 ? rc : dev_X_UserInfo_UserId(1, userId, nullptr);
}

// Reads the counter into times and limit, keeping the old values on a
// failed read.
void poll_counter(uint32_t *times, uint32_t *limit)
{
    uint32_t v = 0;
    if (dev_X_UserInfo_Times(0, &v, nullptr) == 0)
        *times = v;
    if (dev_X_UserInfo_Limit(0, &v, nullptr) == 0)
        *limit = v;
}

} // namespace

CPE_C_BEGIN

int new_Add_BIND(const char *userName, const char *userId)
{
    if (!userName || !userId)
        return -1;
    char name[CREDENTIAL_SIZE], id[CREDENTIAL_SIZE];
    strcpy_s(name, userName, sizeof name);
    strcpy_s(id, userId, sizeof id);
    int rc = store_user(name, id);
    uint32_t times = 0, limit = 0;
    if (rc == 0)
        rc = read_counter(&times, &limit);
    if (rc != 0)
        return rc;
    if (limit_reached(times, limit))
        return 2;
    if ((rc = mark_under_way(user_info_prefix())) != 0)
        return rc;
    under_inform_lock([] {
        _func_addBindEvent();
        raise_flags();
        return 0;
    });
    start_clear_times();
    return 0;
}

int new_Add_BIND_Passowrd(const char *password)
{
    if (!password)
        return -1;
    char secret[CREDENTIAL_SIZE];
    strcpy_s(secret, password, sizeof secret);
    int rc = dev_X_RVMB_UserInfo_Password(1, secret, nullptr);
    uint32_t times = 0, limit = 0;
    if (rc == 0)
        rc = read_counter(&times, &limit);
    if (rc != 0)
        return rc;
    if (times >= limit && U_ISP_NAME == EDITION_WEXFORA) {
        unsigned state = WEXFORA_LIMITED;
        setParamValue_u(WEXFORA_STATE, &state);
    }
    if (limit_reached(times, limit))
        return 2;
    if ((rc = mark_under_way(RVMB_PREFIX)) != 0)
        return rc;
    rc = under_inform_lock([] {
        if (add_changed_param(PASSWORD_NAME) != 0) {
            LOGX("3", LOG_ERROR, "Invoke add_changed_param(%s) failed.\n", PASSWORD_NAME);
            return -1;
        }
        LOGX("3", LOG_DEBUG, "Invoke add_changed_param(%s) success.\n", PASSWORD_NAME);
        _func_addBindEvent();
        raise_flags();
        return 0;
    });
    if (rc != 0)
        return -1;
    start_clear_times();
    return 0;
}

int __cmd_opt_device_register_password(Tr069Msg *request, Tr069Msg *)
{
    if (!request)
        return -1;
    if (strcmp(request->param[0].paramName, PASSWORD_NAME) != 0) {
        LOGX(MOD, LOG_FATAL, " new_Add_BIND_Passowrd name=%s, \n", request->param[0].paramName);
        return MSG_ERR_BAD_PARAM_ID;
    }
    char password[CREDENTIAL_SIZE];
    copy_credential(password, request->param[0]);
    int rc = new_Add_BIND_Passowrd(password);
    LOGX(MOD, LOG_DEBUG, "password registration result=%d\n", rc);
    return 0;
}

int __cmd_opt_device_register(Tr069Msg *request, Tr069Msg *reply)
{
    if (!request || !reply)
        return -1;
    LOGX(MOD, LOG_DEBUG, " enter into  __cmd_opt_device_register  \n");
    if (request->num == 1) {
        LOGX(MOD, LOG_DEBUG, " Password authentication\n");
        return __cmd_opt_device_register_password(request, reply);
    }
    if (request->num != 2)
        return MSG_ERR_REPLY_NUM;
    const char *prefix = user_info_prefix();
    if (!prefix || request->param[0].paramName != std::string(prefix) + "UserName" ||
        request->param[1].paramName != std::string(prefix) + "UserId")
        return MSG_ERR_BAD_PARAM_ID;
    char name[CREDENTIAL_SIZE], id[CREDENTIAL_SIZE];
    copy_credential(name, request->param[0]);
    copy_credential(id, request->param[1]);
    LOGX(MOD, LOG_DEBUG, "user name and id registration\n");
    int rc = new_Add_BIND(name, id);
    LOGX(MOD, LOG_DEBUG, "user registration result=%d\n", rc);
    return 0;
}

void raiseXJNBindEvent(void)
{
    char name[USERINFO_TEXT_SIZE] = "", id[USERINFO_TEXT_SIZE] = "";
    // A credential that cannot be read back is not overwritten with an empty one.
    if (dev_X_UserInfo_UserName(0, name, nullptr) == 0 && dev_X_UserInfo_UserId(0, id, nullptr) == 0)
        new_Add_BIND(name, id);
    LOGX("handler", LOG_DEBUG, "  raiseXJNBindEvent  \n");
}

void raiseXRVMBBindEvent(void)
{
    char password[USERINFO_TEXT_SIZE] = "";
    if (dev_X_RVMB_UserInfo_Password(0, password, nullptr) == 0)
        new_Add_BIND_Passowrd(password);
    LOGX("handler", LOG_DEBUG, "  raiseXRVMBBindEvent  \n");
}

int pthread_new_clear_times(void)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        LOGX("3", LOG_DEBUG, "Thread attribute create failed\n");
        return -1;
    }
    int rc = -1;
    pthread_t thread;
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0)
        LOGX("3", LOG_DEBUG, "set detached attribute failed \n");
    else if (pthread_create(&thread, &attr, new_clear_times, nullptr) != 0)
        LOGX("3", LOG_DEBUG, "Thread clear_limit create failed \n");
    else
        rc = 0;
    pthread_attr_destroy(&attr);
    return rc;
}

void *new_clear_times(void *)
{
    // Until a read succeeds the counter counts as under its limit.
    uint32_t times = 0, limit = UINT32_MAX;
    for (;;) {
        while (flag_load(&register_flag) != 0) {
            sem_post(&SEM_INFORM);
            cpe_sleep_ms(POST_MS);
        }
        poll_counter(&times, &limit);
        if (times >= limit)
            break;
        cpe_sleep_ms(POLL_MS);
    }
    printf("start to clear register times after 3 minutes\n");
    fflush(stdout);
    cpe_sleep_ms(CLEAR_MS);
    // The flag goes first: a registration after the reset starts a thread
    // of its own, one before it is still refused by the limit.
    flag_store(&times_flag, 0);
    uint32_t zero = 0;
    dev_X_UserInfo_Times(1, &zero, nullptr);
    printf("clear register times success\n");
    fflush(stdout);
    return nullptr;
}

CPE_C_END
