// The agent's HTTP requests to the ACS (see httpgen.h).
//
// Errors: 0 / -1, or a length. The Authorization line is built in a local
// buffer that is wiped after use; no credential is logged.
#include "httpgen.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include "agent_conf.h"
#include "auth.h"
#include "boot_version_control.h"
#include "comm_url.h"
#include "httparser.h"
#include "logger.h"
#include "reply_size.h"
#include "soapgen.h"
#include "utils.h"
#include "xml_text.h"

#define HTTP_MODULE "handler"
#define EDITION_CD_HALVORNET 904
#define CNT_LEN_FIELD "Content-Length:" HTTP_CNT_LEN_PLACEHOLDER

// Fault code of a reply that cannot be serialised (one too large for the
// buffer: FAULT_RESOURCES_EXCEEDED).
#define FAULT_REQUEST_DENIED 9001

void reset_xmlroot(void)
{
    xmlroot = nullptr;
}

// ---- Cookie and Authorization lines ---------------------------------------

// Appends text to out; false (out cut back to its old end) when it does not
// fit.
static bool append(char *out, size_t size, size_t mark, const char *text)
{
    if (strcat_s(out, text, size) == 0)
        return true;
    out[mark] = '\0';
    return false;
}

int gen_cookie_info(char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return -1;
    size_t mark = strnlen(out, out_size);
    if (mark >= out_size || !cookie_table[0].name[0])
        return mark >= out_size ? -1 : 0;
    char ver[48];
    snprintf(ver, sizeof ver, "Cookie: $Version=\"%u\"", (unsigned)cookie_version);
    bool ok = plain_cookie_flag == 1 ? append(out, out_size, mark, "Cookie2: $Version=\"1\"\r\nCookie: ")
                                     : append(out, out_size, mark, ver);
    for (int i = 0; ok && i < COOKIE_TABLE_SIZE && cookie_table[i].name[0]; i++) {
        const CookieEntry *c = &cookie_table[i];
        if (plain_cookie_flag != 1 || i > 0)
            ok = append(out, out_size, mark, ";");
        ok = ok && append(out, out_size, mark, c->name) && append(out, out_size, mark, "=") &&
             append(out, out_size, mark, c->value);
        if (plain_cookie_flag == 1)
            continue;
        const char *attrs[][2] = {{";$Path=", c->path}, {";$Domain=", c->domain}, {";$Port=", c->port}};
        for (auto &a : attrs)
            if (ok && a[1][0])
                ok = append(out, out_size, mark, a[0]) && append(out, out_size, mark, a[1]);
    }
    ok = ok && append(out, out_size, mark, "\r\n");
    if (!ok)
        LOGX(HTTP_MODULE, LOG_ERROR, "cookie lines do not fit\n");
    return ok ? 0 : -1;
}

// The Digest line for the ACS from acs_digest_info with the configured
// credentials and the next nonce count.
static int acs_digest_line(const struct agent_conf *conf, char *line, size_t size)
{
    if (strcpy_s(acs_digest_info.username, conf->Username, sizeof acs_digest_info.username) != 0 ||
        strcpy_s(acs_digest_info.password, conf->Password, sizeof acs_digest_info.password) != 0) {
        OPENSSL_cleanse(acs_digest_info.password, sizeof acs_digest_info.password);
        LOGX(HTTP_MODULE, LOG_ERROR, "ACS user name or password too long for Digest\n");
        return -1;
    }
    digest_nc_count++;
    snprintf(acs_digest_info.nc, sizeof acs_digest_info.nc, "%08x", (unsigned)digest_nc_count);
    int rc = get_digest_auth_info(&acs_digest_info, line, size);
    OPENSSL_cleanse(acs_digest_info.password, sizeof acs_digest_info.password);
    return rc;
}

// The Basic line for the ACS; only inside TLS.
static int acs_basic_line(const struct agent_conf *conf, char *line, size_t size)
{
    if (conn_mode != 1) {
        LOGX(HTTP_MODULE, LOG_ERROR, "Basic authentication refused over plain HTTP\n");
        return -1;
    }
    int rc = get_basic_auth_info(line, conf->Username, conf->Password, size);
    if (rc != 0)
        LOGX(HTTP_MODULE, LOG_ERROR, "ACS user name and password too long for Basic\n");
    return rc;
}

int gen_auth_header(char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return -1;
    struct agent_conf conf;
    char line[DIGEST_AUTH_LINE_SIZE];
    get_agent_conf(&conf);
    int rc = -1;
    if (acs_auth_type == ACS_AUTH_BASIC)
        rc = acs_basic_line(&conf, line, sizeof line);
    else if (acs_auth_type == ACS_AUTH_DIGEST)
        rc = acs_digest_line(&conf, line, sizeof line);
    OPENSSL_cleanse(&conf, sizeof conf);
    size_t mark = strnlen(out, out_size);
    if (rc == 0 && (mark >= out_size || !append(out, out_size, mark, line) ||
                    !append(out, out_size, mark, "\r\n")))
        rc = -1;
    OPENSSL_cleanse(line, sizeof line);
    return rc;
}

// ---- Header and body -------------------------------------------------------

int gen_http_header(char *buf)
{
    if (!buf)
        return -1;
    const char *host = U_ISP_NAME == EDITION_CD_HALVORNET ? acs_ip_buffer : acs_ip;
    int n = snprintf(buf, QBUF_TEXT_SIZE,
                     "POST %s HTTP/1.1\r\nHost:%s:%s\r\nUser-Agent:TR069_AGENT/1.0\r\n" CNT_LEN_FIELD
                     "\r\nConnection:keep-alive\r\nContent-Type:text/xml; charset=utf-8\r\n"
                     "SOAPAction:\r\n",
                     acs_path, host, http_port);
    if (n < 0 || n >= QBUF_TEXT_SIZE) {
        buf[0] = '\0';
        return -1;
    }
    if ((cookie_flag == 1 && gen_cookie_info(buf, QBUF_TEXT_SIZE) != 0) ||
        (acs_auth_type != ACS_AUTH_NONE && gen_auth_header(buf, QBUF_TEXT_SIZE) != 0) ||
        strcat_s(buf, "\r\n", QBUF_TEXT_SIZE) != 0) {
        buf[0] = '\0';
        return -1;
    }
    return (int)strlen(buf);
}

// Writes each carriage return of the len bytes at text (room bytes) as the
// reference "&#13;": Mini-XML writes it as it is, and an XML reader turns a
// bare one into a line feed. The new length, or -2 when it does not fit.
static int escape_cr(char *text, int len, int room)
{
    static const char ref[] = "&#13;";
    const int ref_len = (int)sizeof ref - 1;
    int crs = 0;
    for (int i = 0; i < len; i++)
        crs += text[i] == '\r';
    int out = len + crs * (ref_len - 1);
    if (out >= room)
        return -2;
    text[out] = '\0';
    for (int i = len - 1, o = out; crs > 0; i--) { // from the end, in place
        if (text[i] == '\r') {
            o -= ref_len;
            memcpy(text + o, ref, ref_len);
            crs--;
        } else {
            text[--o] = text[i];
        }
    }
    return out;
}

// Writes node as text at out (room bytes) without wrapping start tags and
// with what XML cannot carry replaced: values from the device, the WAN side
// and the state files go out as they are stored. The length; -1 when the
// writer failed, -2 when the text does not fit.
static int write_xml(mxml_node_t *node, char *out, int room)
{
    xml_tree_sanitise(node);
    mxmlSetWrapMargin(0);
    int len = mxmlSaveString(node, out, room, MXML_NO_CALLBACK);
    if (len < 0)
        return -1;
    return len >= room ? -2 : escape_cr(out, len, room);
}

// Deletes the reply tree. Its heap stays for the session's next reply; the
// session's end hands it back to the system.
static void drop_reply(mxml_node_t *root)
{
    mxmlDelete(root);
    reset_xmlroot();
}

// The fault reply that stands in for an envelope that could not be written:
// the XML declaration, then the fault envelope of a new reply root.
static int write_fault_reply(char *out, int room, int code)
{
    static const char decl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const int decl_len = (int)sizeof decl - 1;
    mxml_node_t *root = gen_xml_header();
    mxml_node_t *env = nullptr;
    if (root && gen_soap_fault(root, "", code))
        env = mxmlFindElement(root, root, "SOAP-ENV:Envelope", nullptr, nullptr, MXML_DESCEND_FIRST);
    int len = (env && room > decl_len) ? write_xml(env, out + decl_len, room - decl_len) : -1;
    drop_reply(root);
    if (len < 0)
        return -1;
    memcpy(out, decl, (size_t)decl_len);
    return decl_len + len;
}

int save_soap_body(char *buf, mxml_node_t *root, int hdr_len)
{
    if (!buf || hdr_len < 0 || hdr_len >= QBUF_TEXT_SIZE) {
        drop_reply(root);
        return -1;
    }
    char *body = buf + hdr_len;
    int room = QBUF_TEXT_SIZE - hdr_len;
    mxml_node_t *env =
        root ? mxmlFindElement(root, root, "SOAP-ENV:Envelope", nullptr, nullptr, MXML_DESCEND_FIRST)
             : nullptr;
    if (!env) {
        body[0] = '\0';
        drop_reply(root);
        return 0;
    }
    int len = write_xml(env, body, room);
    drop_reply(root);
    if (len >= 0)
        return len;
    LOGX(HTTP_MODULE, LOG_ERROR, "reply envelope %s\n", len == -2 ? "too large" : "not written");
    len = write_fault_reply(body, room, len == -2 ? FAULT_RESOURCES_EXCEEDED : FAULT_REQUEST_DENIED);
    if (len < 0)
        body[0] = '\0';
    return len;
}

int revise_http_cnt_len(char *buf, int body_len)
{
    if (!buf || body_len < 0)
        return -1;
    char *p = strstr(buf, CNT_LEN_FIELD);
    if (!p) {
        LOGX(HTTP_MODULE, LOG_ERROR,
             "revise_http_cnt_len: Can't find the             place of content-length\n");
        return -1;
    }
    p += strlen("Content-Length:");
    char digits[16];
    int n = snprintf(digits, sizeof digits, "%d", body_len);
    char *rest = p + strlen(HTTP_CNT_LEN_PLACEHOLDER);
    memmove(p + n, rest, strlen(rest) + 1);
    memcpy(p, digits, (size_t)n);
    return 0;
}

int gen_http_packet(mxml_node_t *root, char *buf)
{
    int hdr_len = gen_http_header(buf);
    if (hdr_len < 0) {
        drop_reply(root);
        return -1;
    }
    return save_soap_body(buf, root, hdr_len);
}

int build_send_data(mxml_node_t *root, char *buf)
{
    int body_len = gen_http_packet(root, buf);
    if (body_len < 0 || revise_http_cnt_len(buf, body_len) != 0)
        return -1;
    return (int)strlen(buf);
}

int build_request_again(const char *body, size_t len, char *buf)
{
    int hdr_len = gen_http_header(buf);
    if (hdr_len < 0 || len >= (size_t)(QBUF_TEXT_SIZE - hdr_len))
        return -1;
    memcpy(buf + hdr_len, body, len);
    buf[hdr_len + len] = '\0';
    if (revise_http_cnt_len(buf, (int)len) != 0)
        return -1;
    return (int)strlen(buf);
}
