// User-information stand-ins of the gateway configuration library: see
// kv_userinfo.h.
#include "kv_userinfo.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

const char DIR_NAME[] = "userinfo";

std::string file_of(const char *name)
{
    return std::string(DIR_NAME) + "/" + name;
}

// sim/userinfo/<name> replaced by text through a private temporary file.
int store(const char *name, const char *text)
{
    char dir[512], sim[512];
    // The empty name gives the path of sim/ itself. sim_replace creates no folders, so both are
    // made here, the parent first.
    if (sim_path(DIR_NAME, dir, sizeof dir) != 0 || sim_path("", sim, sizeof sim) != 0)
        return -1;
    mkdir(sim, 0755);
    mkdir(dir, 0755);
    // Mode 0600 limits these files to their owner, unlike the 0644 of sim_write.
    return sim_replace(file_of(name).c_str(), text, strlen(text), 0600);
}

// One text value: a read copies at most USERINFO_TEXT_SIZE - 1 characters
// (empty when the file is missing).
int text_value(const char *function, const char *name, int op, void *value)
{
    // Looked up before the pointer is checked, so an ordered code is returned even for a null
    // value.
    int ordered = sim_devret(function);
    if (ordered != 0)
        return ordered;
    char *text = static_cast<char *>(value);
    if (!text)
        return -1;
    if (op == 0) {
        // A missing file is no error: the caller gets empty text and 0.
        if (sim_read(file_of(name).c_str(), text, USERINFO_TEXT_SIZE) < 0)
            text[0] = '\0';
        return 0;
    }
    // Any op other than 0 stores. The text must be terminated, since its length comes from strlen.
    if (store(name, text) != 0)
        return -1;
    // The value is masked because the password passes through here too.
    sim_journal("%s 1 ***", function);
    return 0;
}

// One 32-bit number value; def when its file is missing.
int number_value(const char *function, const char *name, int op, void *value, long def,
                 bool is_signed)
{
    int ordered = sim_devret(function);
    if (ordered != 0)
        return ordered;
    if (!value)
        return -1;
    if (op == 0) {
        // The long is narrowed to 32 bits below, with the signedness of the caller's variable.
        long v = sim_read_int(file_of(name).c_str(), def);
        if (is_signed)
            *static_cast<int32_t *>(value) = (int32_t)v;
        else
            *static_cast<uint32_t *>(value) = (uint32_t)v;
        return 0;
    }
    // The longest text, "-2147483648", takes 11 characters and a terminator.
    char text[16];
    if (is_signed)
        snprintf(text, sizeof text, "%d", *static_cast<int32_t *>(value));
    else
        snprintf(text, sizeof text, "%u", *static_cast<uint32_t *>(value));
    // A failed store returns before the journal line, so the journal lists completed writes.
    if (store(name, text) != 0)
        return -1;
    sim_journal("%s 1 %s", function, text);
    return 0;
}

} // namespace

int dev_X_UserInfo_UserName(int op, void *value, void *)
{
    return text_value("dev_X_UserInfo_UserName", "UserName", op, value);
}

int dev_X_UserInfo_UserId(int op, void *value, void *)
{
    return text_value("dev_X_UserInfo_UserId", "UserId", op, value);
}

int dev_X_RVMB_UserInfo_Password(int op, void *value, void *)
{
    return text_value("dev_X_RVMB_UserInfo_Password", "Password", op, value);
}

int dev_X_UserInfo_Times(int op, void *value, void *)
{
    return number_value("dev_X_UserInfo_Times", "Times", op, value, 0, false);
}

int dev_X_UserInfo_Limit(int op, void *value, void *)
{
    // With no stored limit the read gives the default instead of 0.
    return number_value("dev_X_UserInfo_Limit", "Limit", op, value, USERINFO_DEFAULT_LIMIT, false);
}

int dev_X_UserInfo_Result(int op, void *value, void *)
{
    // The signed one of the three numbers, so -1 is stored as "-1" and reads back as -1.
    return number_value("dev_X_UserInfo_Result", "Result", op, value, 0, true);
}
