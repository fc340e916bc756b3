#include "generalConfig.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "TRF_param.h"
#include "call_dev_func.h"
#include "logger.h"
#include "mib_operation.h"
#include "paramvalue_check.h"
#include "utils.h"

#define DEV_READ_SIZE 2048 // buffer handed to a text getter

// The access-tree parameter of a parameter path (an object path, ending
// in ".", names no parameter), or NULL.
static TrfParam *find_param(const char *path)
{
    size_t len = strlen(path);
    if (len == 0 || path[len - 1] == '.')
        return nullptr;
    return (TrfParam *)param_search(path);
}

// Checks shared by both gets: path, output, access tree, read right and
// instance numbers. 0 with *param and *loc filled, else the code.
static int get_checks(const char *path, const char *out, TrfParam **param, LocateInfo *loc)
{
    if (!path)
        return GENERAL_ERR_NO_PATH;
    if (!out)
        return GENERAL_ERR_NO_VALUE;
    *param = find_param(path);
    if (!*param) {
        LOGX("config_restore", LOG_FATAL, " param %s not exist   in access TREE\n", path);
        return GENERAL_ERR_NOT_EXIST;
    }
    if ((*param)->rw == 1) {
        LOGX("config_restore", LOG_FATAL, " parm is not Readable  :%s\n", path);
        return GENERAL_ERR_NOT_READABLE;
    }
    return path_locate(path, loc) == -1 ? GENERAL_ERR_OVERFLOW : 0;
}

// 0 when text is a "%Y-%m-%dT%T" date and time, else -1.
static int check_date_text(const char *text)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    const char *end = strptime(text, "%Y-%m-%dT%T", &tm);
    return end ? 0 : -1;
}

// The boolean words of the local road (lower case only): 0 with *out
// set, -1 for any other text.
static int parse_bool_word(const char *text, int32_t *out)
{
    static const char *const on[] = {"true", "1", "enable"};
    static const char *const off[] = {"false", "0", "disable"};
    for (int i = 0; i < 3; i++) {
        if (strcmp(text, on[i]) == 0 || strcmp(text, off[i]) == 0) {
            *out = strcmp(text, on[i]) == 0;
            return 0;
        }
    }
    return -1;
}

// 0 when value is a text of the type letter type, else the code. No type
// takes a control that XML cannot carry: the value goes back to the ACS.
static int check_by_type(char type, const char *value)
{
    int32_t b = 0;
    if (valid_param_xml_str(value) != 1)
        return GENERAL_ERR_BAD_VALUE;
    switch (type) {
    case 'd':
        return check_date_text(value) == 0 ? 0 : GENERAL_ERR_BAD_VALUE;
    case 's':
    case 'B':
        return 0;
    case 'b':
        return parse_bool_word(value, &b) == 0 ? 0 : GENERAL_ERR_BAD_VALUE;
    case 'u':
        // Within 32 bits: a larger number would reach the device wrapped.
        return !*value || valid_param_unsigned_str(value) == 1 ? 0 : GENERAL_ERR_BAD_VALUE;
    case 'i':
        return !*value || valid_param_int_str(value) == 1 ? 0 : GENERAL_ERR_BAD_VALUE;
    default:
        return GENERAL_ERR_BAD_TYPE;
    }
}

// Converts value by p's type letter (checked) and calls the setter.
static int set_by_type(TrfParam *p, const char *value, LocateInfo *loc)
{
    int rc = check_by_type(p->type, value);
    if (rc != 0)
        return rc;
    char text[GENERAL_VALUE_SIZE];
    int32_t i = 0;
    uint32_t u = 0;
    switch (p->type) {
    case 'b':
        parse_bool_word(value, &i);
        return call_dev_func(p->dev_func, 1, &i, loc, p->type);
    case 'u':
        u = (uint32_t)strtoul(value, nullptr, 10);
        return call_dev_func(p->dev_func, 1, &u, loc, p->type);
    case 'i':
        i = (int32_t)strtol(value, nullptr, 10);
        return call_dev_func(p->dev_func, 1, &i, loc, p->type);
    default: // the texts, a date unchanged
        strcpy_s(text, value, sizeof text);
        return call_dev_func(p->dev_func, 1, text, loc, p->type);
    }
}

int general_set_param_operate(const char *path, const char *value)
{
    if (!path)
        return GENERAL_ERR_NO_PATH;
    if (!value)
        return GENERAL_ERR_NO_VALUE;
    size_t len = strlen(value);
    if (len >= GENERAL_VALUE_SIZE) {
        LOGX("config_restore", LOG_FATAL, "param  %s value len overflow %d \n", path, (int)len);
        return GENERAL_ERR_OVERFLOW;
    }
    TrfParam *p = find_param(path);
    if (!p)
        return GENERAL_ERR_NOT_EXIST;
    if (p->rw == 0)
        return GENERAL_ERR_NOT_WRITABLE;
    LocateInfo loc;
    if (path_locate(path, &loc) == -1)
        return GENERAL_ERR_OVERFLOW;
    return set_by_type(p, value, &loc);
}

// Copies a read text to out; "s" and "B" must fit, a "d" text is cut.
static int put_text(const char *path, char type, const char *text, char *out)
{
    if (type != 'd' && strlen(text) >= GENERAL_VALUE_SIZE) {
        LOGX("config_restore", LOG_FATAL, " param %s value len overflow \n", path);
        return GENERAL_ERR_READ_OVERFLOW;
    }
    strcpy_s(out, text, GENERAL_VALUE_SIZE);
    return 0;
}

int general_check_param_value(const char *path, const char *value)
{
    if (!path)
        return GENERAL_ERR_NO_PATH;
    if (!value)
        return GENERAL_ERR_NO_VALUE;
    if (strlen(value) >= GENERAL_VALUE_SIZE)
        return GENERAL_ERR_OVERFLOW;
    TrfParam *p = find_param(path);
    return p ? check_by_type(p->type, value) : GENERAL_ERR_NOT_EXIST;
}

int general_get_param_operate(const char *path, char *out)
{
    TrfParam *p = nullptr;
    LocateInfo loc;
    int rc = get_checks(path, out, &p, &loc);
    if (rc != 0)
        return rc;
    char text[DEV_READ_SIZE] = {0};
    int32_t i = 0;
    uint32_t u = 0;
    switch (p->type) {
    case 's':
    case 'B':
    case 'd':
        rc = call_dev_func(p->dev_func, 0, text, &loc, p->type);
        text[sizeof text - 1] = '\0';
        return rc ? rc : put_text(path, p->type, text, out);
    case 'u':
        rc = call_dev_func(p->dev_func, 0, &u, &loc, p->type);
        if (rc == 0)
            snprintf(out, GENERAL_VALUE_SIZE, "%u", u);
        return rc;
    case 'i':
    case 'b':
        rc = call_dev_func(p->dev_func, 0, &i, &loc, p->type);
        if (rc == 0)
            snprintf(out, GENERAL_VALUE_SIZE, "%d", i);
        return rc;
    default:
        return GENERAL_ERR_BAD_TYPE;
    }
}

int general_get_param_in_mib(const char *path, char *out)
{
    TrfParam *p = nullptr;
    LocateInfo loc;
    int rc = get_checks(path, out, &p, &loc);
    if (rc != 0)
        return rc;
    char text[GENERAL_VALUE_SIZE] = {0};
    int i = 0;
    unsigned int u = 0;
    switch (p->type) {
    case 's':
    case 'B':
    case 'd':
        rc = getParamValue_s(path, text);
        return rc ? rc : put_text(path, p->type, text, out);
    case 'u':
        rc = getParamValue_u(path, &u);
        if (rc == 0)
            snprintf(out, GENERAL_VALUE_SIZE, "%u", u);
        return rc;
    case 'i':
    case 'b':
        rc = getParamValue_i(path, &i);
        if (rc == 0)
            snprintf(out, GENERAL_VALUE_SIZE, "%d", i);
        return rc;
    default:
        return GENERAL_ERR_BAD_TYPE;
    }
}
