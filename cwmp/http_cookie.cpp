// The session's cookies: Set-Cookie and Set-Cookie2 values from the ACS
// into cookie_table (see httparser.h).
//
// Errors: 0 stored, 7 not stored (the parse_http_header code for a cookie
// that could not be kept). A field too long for its slot is refused, never
// cut into a different value. Cookie values are not logged.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "httparser.h"
#include "logger.h"

#define COOKIE_MODULE "handler"
#define COOKIE_FAIL 7

CookieEntry cookie_table[COOKIE_TABLE_SIZE];
uint16_t cookie_version = 0;
uint16_t cookie_flag = 0;
uint16_t plain_cookie_flag = 0;

// Cookie attribute names: a cookie may not be named after one of them.
static const char *const reserved_names[] = {"Comment", "CommentURL", "Discard", "Domain",
                                             "Max-Age", "Path",       "Port",    "Secure",
                                             "Version", "expires"};
// Attributes accepted and not kept.
static const char *const ignored_attrs[] = {"Discard", "Comment", "CommentURL", "Max-Age",
                                            "Secure",  "expires", "HTTPOnly"};

static bool starts_with_any(const char *s, const char *const *list, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (strncasecmp(s, list[i], strlen(list[i])) == 0)
            return true;
    return false;
}

static bool set_field(char *dst, size_t size, const char *src)
{
    size_t n = strlen(src);
    if (n >= size)
        return false;
    memcpy(dst, src, n + 1);
    return true;
}

// Domain, Path or Port: the text after '=' goes into field when it is still
// empty (the first occurrence wins).
static bool set_first(char *field, size_t size, const char *attr)
{
    const char *eq = strchr(attr, '=');
    if (field[0] || !eq)
        return true;
    return set_field(field, size, eq + 1);
}

// One attribute of a cookie into e. 0, or COOKIE_FAIL for an unknown
// attribute or a field too long.
static int apply_attribute(CookieEntry *e, const char *attr)
{
    bool ok = true;
    if (strncasecmp(attr, "Version", 7) == 0) {
        const char *v = strchr(attr, '=');
        if (v)
            cookie_version = (uint16_t)strtoul(v[1] == '"' ? v + 2 : v + 1, nullptr, 10);
    } else if (strncasecmp(attr, "Domain", 6) == 0) {
        ok = set_first(e->domain, sizeof e->domain, attr);
    } else if (strncasecmp(attr, "Path", 4) == 0) {
        ok = set_first(e->path, sizeof e->path, attr);
    } else if (strncasecmp(attr, "Port", 4) == 0) {
        ok = set_first(e->port, sizeof e->port, attr);
    } else if (!starts_with_any(attr, ignored_attrs, sizeof ignored_attrs / sizeof *ignored_attrs)) {
        LOGX(COOKIE_MODULE, LOG_ERROR, "Set-cookie/Set-cookie2 format error!\n");
        return COOKIE_FAIL;
    }
    if (!ok)
        LOGX(COOKIE_MODULE, LOG_ERROR, "cookie attribute too long\n");
    return ok ? 0 : COOKIE_FAIL;
}

// Puts e into the slot of the same cookie (name and domain equal, path
// equal in any case), or else into the first free slot.
static int store_cookie(const CookieEntry *e)
{
    int free_slot = -1;
    for (int i = 0; i < COOKIE_TABLE_SIZE; i++) {
        CookieEntry *slot = &cookie_table[i];
        if (!slot->name[0]) {
            if (free_slot < 0)
                free_slot = i;
            continue;
        }
        if (strcmp(slot->name, e->name) == 0 && strcmp(slot->domain, e->domain) == 0 &&
            strcasecmp(slot->path, e->path) == 0) {
            *slot = *e;
            return 0;
        }
    }
    if (free_slot < 0) {
        LOGX(COOKIE_MODULE, LOG_ERROR, "cookie table full\n");
        return COOKIE_FAIL;
    }
    cookie_table[free_slot] = *e;
    return 0;
}

// One cookie "name=value[;attr...]" (no blanks; the text is used as work
// space) into the table.
static int get_set_cookie2(char *cookie)
{
    char *eq = strchr(cookie, '=');
    if (!eq || eq == cookie)
        return COOKIE_FAIL;
    *eq = '\0';
    if (starts_with_any(cookie, reserved_names, sizeof reserved_names / sizeof *reserved_names)) {
        LOGX(COOKIE_MODULE, LOG_ERROR, "doesn't have cookie name!\n");
        return COOKIE_FAIL;
    }
    char *value = eq + 1;
    char *attrs = strchr(value, ';');
    if (attrs)
        *attrs++ = '\0';
    else if (!*value)
        return COOKIE_FAIL;
    CookieEntry e;
    memset(&e, 0, sizeof e);
    if (!set_field(e.name, sizeof e.name, cookie) || !set_field(e.value, sizeof e.value, value)) {
        LOGX(COOKIE_MODULE, LOG_ERROR, "cookie name or value too long\n");
        return COOKIE_FAIL;
    }
    char *save = nullptr;
    for (char *a = attrs ? strtok_r(attrs, ";", &save) : nullptr; a; a = strtok_r(nullptr, ";", &save))
        if (apply_attribute(&e, a) != 0)
            return COOKIE_FAIL;
    return store_cookie(&e);
}

// A Set-Cookie2 value: cookies separated by commas outside quoted text. A
// quote before a letter or digit opens, one before ',', ';' or the end
// closes.
static int parse_Set_Cookie2(char *value)
{
    int quotes = 0;
    char *start = value;
    for (char *s = value;; s++) {
        if (*s == '"') {
            char next = s[1];
            if (isalnum((unsigned char)next))
                quotes++;
            else if (next == ',' || next == ';' || next == '\0')
                quotes--;
            continue;
        }
        bool last = *s == '\0';
        if (!last && (*s != ',' || (quotes & 1)))
            continue;
        if (quotes & 1)
            return COOKIE_FAIL; // the value ends inside quoted text
        *s = '\0';
        int rc = get_set_cookie2(start);
        if (rc != 0 || last)
            return rc;
        start = s + 1;
    }
}

int parse_cookie(const char *value, int kind)
{
    if (!value || (kind != COOKIE_KIND_SET_COOKIE && kind != COOKIE_KIND_SET_COOKIE2))
        return COOKIE_FAIL;
    size_t n = strcspn(value, "\r\n");
    char *copy = static_cast<char *>(malloc(n + 1));
    if (!copy) {
        LOGX(COOKIE_MODULE, LOG_ERROR, "Memory allocate error!\n");
        return COOKIE_FAIL;
    }
    size_t m = 0;
    for (size_t i = 0; i < n; i++)
        if (value[i] != ' ' && value[i] != '\t')
            copy[m++] = value[i];
    copy[m] = '\0';
    int rc = kind == COOKIE_KIND_SET_COOKIE ? get_set_cookie2(copy) : parse_Set_Cookie2(copy);
    free(copy);
    return rc;
}
