// Client calls of the subscriber registration: the register request in its
// user form (user name and id) and password form, and the registration
// result. The user form names the edition's UserInfo parameters: those of
// "InternetGatewayDevice.X_TQ-COM_UserInfo." unless the environment
// variable TR069_USERINFO_OBJECT names another UserInfo object (its path,
// ending in '.'). Credentials are never printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tr069_msgClient_internal.h"

namespace {

const char DEFAULT_USERINFO[] = "InternetGatewayDevice.X_TQ-COM_UserInfo.";
const char USERINFO_ENV[] = "TR069_USERINFO_OBJECT";
const char PASSWORD_NAME[] = "InternetGatewayDevice.X_RVMB_UserInfo.Password";
const int REG_STATUS_SENDER = 5;
// The agent takes a credential of at most 511 characters.
const size_t CREDENTIAL_MAX = CLIENT_SET_VALUE_SIZE - 1;
// The longest UserInfo path that leaves room for its parameter names.
const size_t USERINFO_PATH_MAX = CLIENT_NAME_MAX - sizeof "UserName";

// The UserInfo object path: the environment's when it is a path ending in
// '.' that fits, else the default.
const char *userinfo_object()
{
    const char *path = getenv(USERINFO_ENV);
    size_t len = path ? strlen(path) : 0;
    return len && len <= USERINFO_PATH_MAX && path[len - 1] == '.' ? path : DEFAULT_USERINFO;
}

// Entry i: the UserInfo parameter leaf with value cut to 511 characters.
void put_credential(Tr069Msg *msg, int i, const char *name, const char *value)
{
    char cut[CLIENT_SET_VALUE_SIZE];
    client_copy_text(cut, sizeof cut, value, CREDENTIAL_MAX);
    client_put_entry(msg, i, name, cut);
}

// The register request of msg's entries: the request cycle's code or the
// reply's result.
int send_register(Tr069Msg *msg, int num)
{
    msg->num = num;
    int rc = msg_request_locked(msg);
    return rc != 0 ? rc : msg->result;
}

} // namespace

CPE_C_BEGIN

int device_register(int sender, const char *userName, const char *userId)
{
    if (!userName || !userId)
        return -1;
    if (getRecvmsgTypeBySender(sender) < 0)
        return MSG_ERR_NO_RECEIVER;
    Tr069Msg msg;
    client_msg_init(&msg, sender, MSG_TYPE_WRITE, CMD_OPT_DEVICE_REGISTER);
    char name[TR069_MSG_PARAM_NAME_SIZE];
    snprintf(name, sizeof name, "%sUserName", userinfo_object());
    put_credential(&msg, 0, name, userName);
    snprintf(name, sizeof name, "%sUserId", userinfo_object());
    put_credential(&msg, 1, name, userId);
    return send_register(&msg, 2);
}

int device_password_register(int sender, const char *password)
{
    if (!password)
        return -1;
    if (getRecvmsgTypeBySender(sender) < 0)
        return MSG_ERR_NO_RECEIVER;
    Tr069Msg msg;
    client_msg_init(&msg, sender, MSG_TYPE_WRITE, CMD_OPT_DEVICE_REGISTER);
    put_credential(&msg, 0, PASSWORD_NAME, password);
    return send_register(&msg, 1);
}

int remote_get_reg_status(int *registered)
{
    if (!registered)
        return -1;
    char name[TR069_MSG_PARAM_NAME_SIZE];
    char value[TR069_MSG_PARAM_VALUE_SIZE] = "";
    snprintf(name, sizeof name, "%sResult", userinfo_object());
    int rc = general_set_or_get_one_param(0, REG_STATUS_SENDER, name, value);
    if (rc != 0) {
        *registered = 0;
        printf("getParamVaules_fromTr069 failed, result = %d\n", rc);
        return rc;
    }
    int result = atoi(value);
    *registered = result == 1 ? 1 : 0;
    printf("show remote_get_reg_status: reg_result = %d\n", result);
    return rc;
}

CPE_C_END
