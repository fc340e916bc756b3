// The client's voice (SIP) operations on voice profile 1: one parameter
// each, read (opt_flag 0) or written (1) by name. Texts and port numbers
// each go through one helper; the functions differ only in their path and
// in what they print.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tr069_msgClient_internal.h"

namespace {

const char PROFILE[] = "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.";
const size_t VOICE_VALUE_SIZE = 64; // the caller's value buffer of a text read

// What an operation prints about itself.
enum VoicePrint {
    PRINT_NONE,
    PRINT_RESULT,        // "opt_flag:%d result =%d value:%s"
    PRINT_RESULT_SECRET, // the same with the value shown empty
    PRINT_PROXY,         // the proxy texts, before and after the call
    PRINT_PROXY_PORT,    // the proxy port text after the call
};

struct VoicePath {
    char text[TR069_MSG_PARAM_NAME_SIZE];
};

// The profile's parameter leaf.
VoicePath profile_path(const char *leaf)
{
    VoicePath p;
    snprintf(p.text, sizeof p.text, "%s%s", PROFILE, leaf);
    return p;
}

// The leaf of the profile's line.
VoicePath line_path(int line, const char *leaf)
{
    VoicePath p;
    snprintf(p.text, sizeof p.text, "%sLine.%d.%s", PROFILE, line, leaf);
    return p;
}

void print_after(VoicePrint print, int opt_flag, int rc, const char *value)
{
    switch (print) {
    case PRINT_RESULT:
    case PRINT_RESULT_SECRET:
        printf("opt_flag:%d result =%d value:%s\n", opt_flag, rc,
               print == PRINT_RESULT ? value : "");
        break;
    case PRINT_PROXY:
        printf("\ntr069_operate_ProxyServer opt_flag = %d, param_val = %s\n", opt_flag, value);
        break;
    case PRINT_PROXY_PORT:
        printf("\ntr069_operate_ProxyServerPort opt_flag = %d, param_val = %s\n\n", opt_flag,
               value);
        break;
    case PRINT_NONE:
        break;
    }
}

// A text operation: a write sends the caller's value (at most 511
// characters); a successful read delivers at most 63 characters into the
// caller's 64-byte value.
int voice_text(int opt_flag, int sender, const VoicePath &path, char *value, VoicePrint print)
{
    if (!value)
        return -1;
    char local[TR069_MSG_PARAM_VALUE_SIZE] = "";
    if (opt_flag == 1) {
        if (strnlen(value, CLIENT_SET_VALUE_SIZE) >= CLIENT_SET_VALUE_SIZE)
            return MSG_ERR_PARAM_NUM;
        strcpy(local, value);
    }
    if (print == PRINT_PROXY)
        printf("\n enter tr069_operate_ProxyServer opt_flag = %d, value = %s\n\n", opt_flag, local);
    int rc = general_set_or_get_one_param(opt_flag, sender, path.text, local);
    if (opt_flag == 0 && rc == 0)
        client_copy_text(value, VOICE_VALUE_SIZE, local, sizeof local);
    print_after(print, opt_flag, rc, local);
    return rc;
}

// A port operation: the caller's number goes in decimal; a successful read
// stores the number read.
int voice_port(int opt_flag, int sender, const VoicePath &path, int *port, VoicePrint print)
{
    if (!port)
        return -1;
    char local[TR069_MSG_PARAM_VALUE_SIZE];
    int rc = client_int_param(opt_flag, sender, path.text, port, local);
    print_after(print, opt_flag, rc, local);
    return rc;
}

} // namespace

CPE_C_BEGIN

int tr069_operate_authUserName(int opt_flag, int sender, char *value)
{
    return voice_text(opt_flag, sender, line_path(1, "SIP.AuthUserName"), value, PRINT_NONE);
}

int tr069_operate_authUserNameNew(int opt_flag, signed char line, int sender, char *value)
{
    return voice_text(opt_flag, sender, line_path(line, "SIP.AuthUserName"), value, PRINT_RESULT);
}

int tr069_operate_AuthPasswordNew(int opt_flag, signed char line, int sender, char *value)
{
    return voice_text(opt_flag, sender, line_path(line, "SIP.AuthPassword"), value,
                      PRINT_RESULT_SECRET);
}

int tr069_operate_AuthPassword(int opt_flag, int sender, char *value)
{
    return voice_text(opt_flag, sender, line_path(1, "SIP.AuthPassword"), value, PRINT_NONE);
}

int tr069_operate_URI(int opt_flag, int sender, char *value)
{
    return voice_text(opt_flag, sender, line_path(1, "SIP.URI"), value, PRINT_NONE);
}

int tr069_operate_DirectoryNumber(int opt_flag, signed char port, int sender, char *value)
{
    printf("enterotp_flag:%d port:%d\n", opt_flag, port);
    return voice_text(opt_flag, sender, line_path(port, "DirectoryNumber"), value, PRINT_RESULT);
}

int tr069_operate_SIP_OutboundProxy(int opt_flag, int sender, char *value)
{
    return voice_text(opt_flag, sender, profile_path("SIP.OutboundProxy"), value, PRINT_PROXY);
}

int tr069_operate_SIP_OutboundProxyPort(int opt_flag, int sender, int *port)
{
    return voice_port(opt_flag, sender, profile_path("SIP.OutboundProxyPort"), port,
                      PRINT_PROXY_PORT);
}

int tr069_operate_ProxyServer(int opt_flag, int sender, char *value)
{
    return voice_text(opt_flag, sender, profile_path("SIP.ProxyServer"), value, PRINT_PROXY);
}

int tr069_operate_ProxyServerPort(int opt_flag, int sender, int *port)
{
    return voice_port(opt_flag, sender, profile_path("SIP.ProxyServerPort"), port,
                      PRINT_PROXY_PORT);
}

int tr069_operate_StandbyProxyServer(int opt_flag, int sender, char *value)
{
    return voice_text(opt_flag, sender, profile_path("SIP.X_TQ-COM_Standby-ProxyServer"), value,
                      PRINT_NONE);
}

int tr069_operate_StandbyProxyServerPort(int opt_flag, int sender, int *port)
{
    return voice_port(opt_flag, sender, profile_path("SIP.X_TQ-COM_Standby-ProxyServerPort"), port,
                      PRINT_NONE);
}

int tr069_operate_RegistrarServer(int opt_flag, int sender, char *value)
{
    return voice_text(opt_flag, sender, profile_path("SIP.RegistrarServer"), value, PRINT_RESULT);
}

int tr069_operate_RegistrarServerPort(int opt_flag, int sender, int *port)
{
    return voice_port(opt_flag, sender, profile_path("SIP.RegistrarServerPort"), port, PRINT_NONE);
}

int tr069_operate_StandbyRegistrarServer(int opt_flag, int sender, char *value)
{
    return voice_text(opt_flag, sender, profile_path("SIP.X_TQ-COM_Standby-RegistrarServer"),
                      value, PRINT_NONE);
}

int tr069_operate_StandbyRegistrarServerPort(int opt_flag, int sender, int *port)
{
    return voice_port(opt_flag, sender, profile_path("SIP.X_TQ-COM_Standby-RegistrarServerPort"),
                      port, PRINT_NONE);
}

CPE_C_END
