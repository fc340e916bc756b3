// The download client: one GET to the file server, at most one retry in
// answer to a 401 challenge, the body streamed to the device library's
// image buffer (a configuration file to dl_buf), then the library's
// verdict. See download.h.
//
// Credentials: over TLS the first request carries Basic when a user and a
// password are given; over plain HTTP it carries none, and a 401 is
// answered once, with Basic to a Basic challenge and with Digest to a
// Digest one. A second 401 is 9012.
#include "download.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "auth.h"
#include "call_dev_func.h"
#include "file_transfer.h"
#include "host_env.h"
#include "kv_board.h"
#include "logger.h"
#include "TRF_param.h"
#include "utils.h"

#define MOD "handler"

namespace {

const int WAIT_S = 15;            // each send and read
const int FAULT_FLASH = 9001;     // FileSize larger than the flash
const int FAULT_INTERNAL = 9002;
const int FAULT_FAILED = 9010;    // the server did not deliver a valid file
const int FAULT_AUTH = 9012;
const char CHECK_SYS[] = "checkSys"; // found on PATH
const char CHECK_SYS_CONF[] = "/kvrom/check_sys_mem_agent.conf";
const char DROP_CACHES[] = "/proc/sys/vm/drop_caches";

typedef int (*flash_size_fn)(void);
typedef int (*parse_fn)(const char *buf, int len, int kind);
typedef int (*buffer_init_fn)(int size, int flag);
typedef int (*buffer_fill_fn)(const char *data, int len);

// The device library's download entries, looked up in this order.
struct Entries {
    flash_size_fn flash_size;
    void *kill_apps; // only its presence counts
    parse_fn parse;
    buffer_init_fn buffer_init;
    buffer_fill_fn buffer_fill;
};

// Which request is running: the first without credentials, the first with
// Basic (over TLS), or the retry that answers a 401. Some log texts differ.
enum Variant { FIRST_PLAIN, FIRST_BASIC, RETRY };

// The over-size texts of each variant, for the first body piece and for
// later ones.
const char *const OVER_SIZE[3][2] = {
    {"Falied on Over size image\n", "Failed on over size image\n"},
    {"Failed on over size image\n", "Failed on over size image\n"},
    {"Filed over on size\n", "Failed over on size\n"},
};

const TransferTexts CONNECT_TEXTS = {
    "Create Socket Unsuccessfully\r\n", LOG_ERROR,
    "Download socket  Bind TR069 interface  failed.\n",
    "Download connect auth Unsuccessfully\r\n", "Download connect auth successfully\r\n"};

struct Job {
    DownloadRecord *rec;
    Entries e;
    TransferConn conn;
    bool cfg;                 // a configuration file: the body goes to dl_buf
    Variant variant;          // of the request running
    long long content_length; // from the head, -1 when it gave none
    char buf[DL_RECV_PIECE + 1];
};

// Opens the library and finds the five entries. 0, or 9002 (logged; the
// library closed).
int open_entries(void **lib, Entries *e)
{
    *lib = dev_lib_open_logged();
    if (!*lib)
        return FAULT_INTERNAL;
    const char *names[] = {dev_sysflashsizeget_func, dev_killallapps_func, dev_parseimagedata_func,
                           dev_bufferinit_func, dev_sendbuffer_func};
    void *syms[5];
    for (int k = 0; k < 5; k++) {
        syms[k] = dev_lib_entry(*lib, names[k]);
        if (!syms[k]) {
            dlclose(*lib);
            *lib = nullptr;
            return FAULT_INTERNAL;
        }
    }
    e->flash_size = (flash_size_fn)syms[0];
    e->kill_apps = syms[1];
    e->parse = (parse_fn)syms[2];
    e->buffer_init = (buffer_init_fn)syms[3];
    e->buffer_fill = (buffer_fill_fn)syms[4];
    return 0;
}

// The file name of the download: the URL's text after its last '/' (the
// search starting at its eighth character), else TargetFileName. 0, or -1
// when neither gives one.
int get_down_file_name(const DownloadRecord *rec, const char **name)
{
    const char *url = rec->URL;
    const char *slash = strlen(url) > 7 ? strrchr(url + 7, '/') : nullptr;
    *name = slash && slash[1] ? slash + 1 : rec->TargetFileName;
    if (!**name) {
        LOGX(MOD, LOG_ERROR, "Cant get file name!\n");
        return -1;
    }
    return 0;
}

// Before a firmware download: the watchdog, the memory check, the kernel's
// caches dropped, a second's pause. Their results are not used.
void prepare_firmware(void)
{
    LOGX(MOD, LOG_FATAL, "fileType is upgrade file\r\n");
    kvdrv_kdrv_watchdog_ctrl(1);
    const char *const argv[] = {CHECK_SYS, "-c", CHECK_SYS_CONF, nullptr};
    run_program(CHECK_SYS, argv, nullptr);
    FILE *f = fopen(dev_path(DROP_CACHES).c_str(), "w");
    if (f) {
        fputs("3", f);
        fclose(f);
    }
    cpe_sleep_ms(1000);
}

// The fault of a download past its deadline.
int past_deadline(void)
{
    LOGX(MOD, LOG_ERROR, "Download takes longer than its deadline\r\n");
    return FAULT_FAILED;
}

// Sends the request head with auth_line (without line end; "" for none).
// 0 or a fault.
int send_request(Job &j, const char *auth_line)
{
    // Host carries the port when the URL names one (RFC 7230).
    std::string host = j.conn.host;
    if (!j.conn.no_port)
        host += std::string(":") + j.conn.port;
    std::string head = std::string("GET ") + j.conn.path + " HTTP/1.1\r\nHost: " + host +
                       "\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\nPragma: no-cache\r\n"
                       "Cache-Control: no-cache\r\nConnection: close\r\n";
    LOGX(MOD, LOG_DEBUG, "Now the sendbuf is\n%s\n", head.c_str());
    if (*auth_line)
        head += std::string(auth_line) + "\r\n";
    head += "\r\n";
    int rc = transfer_send(&j.conn, head.data(), (int)head.size(), WAIT_S);
    OPENSSL_cleanse(&head[0], head.size());
    if (rc == TRANSFER_PAST_DEADLINE)
        return past_deadline();
    if (rc != 0) {
        LOGX(MOD, LOG_ERROR, "Send unsuccessfully\r\n");
        return FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_DEBUG, "Send success!\r\n");
    return 0;
}

// The fault of a failed read n (< 0).
int read_fault(const Job &j, int n)
{
    if (n == TRANSFER_PAST_DEADLINE)
        return past_deadline();
    if (n == -4) {
        LOGX(MOD, LOG_ERROR, "Receive error (maybe timeout).\r\n");
        return FAULT_FAILED;
    }
    if (n == -3) {
        LOGX(MOD, LOG_ERROR, "FD_ISSET error!\r\n");
        return FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_ERROR, "Recv data from file server unsuccessfully\r\n");
    return j.variant == RETRY ? FAULT_INTERNAL : FAULT_FAILED;
}

// Reads the response head into j.buf until its blank line, the server's
// close or DL_RECV_PIECE bytes. The bytes read (head and the first body
// bytes) in *have, the head's length in *head_len (-1 when its end did not
// come). 0 or a fault.
int read_head(Job &j, int *have, int *head_len)
{
    *have = 0;
    *head_len = -1;
    j.buf[0] = '\0';
    for (;;) {
        int n = transfer_recv(&j.conn, j.buf + *have, DL_RECV_PIECE - *have, WAIT_S);
        if (n < 0)
            return read_fault(j, n);
        *have += n;
        const char *end = strstr(j.buf, "\r\n\r\n");
        if (end)
            *head_len = (int)(end - j.buf) + 4;
        if (end || n == 0 || *have == DL_RECV_PIECE)
            return 0;
    }
}

// The value of header name (followed by ':') in the head, or NULL.
const char *header_value(const char *head, int head_len, const char *name)
{
    size_t len = strlen(name);
    for (const char *p = strstr(head, "\r\n"); p && p - head < head_len; p = strstr(p + 2, "\r\n"))
        if (strncasecmp(p + 2, name, len) == 0 && p[2 + len] == ':')
            return p + 3 + len + strspn(p + 3 + len, " \t");
    return nullptr;
}

// A Content-Length value: decimal digits, blanks after them up to the line
// end. False for anything else (a sign, other characters, no digits, more
// digits than a length can have).
bool read_length(const char *value, long long *out)
{
    size_t digits = strspn(value, "0123456789");
    const char *rest = value + digits;
    rest += strspn(rest, " \t");
    if (digits == 0 || digits > 15 || (*rest != '\r' && *rest != '\n'))
        return false;
    *out = strtoll(value, nullptr, 10);
    return true;
}

// Reads the framing of a 200 head: Content-Length when given; a chunked
// body is refused (its framing would reach the flash), and so is a
// Content-Length that is not a number. 0 or 9010.
int read_framing(Job &j, int head_len)
{
    const char *te = header_value(j.buf, head_len, "Transfer-Encoding");
    if (te && strncasecmp(te, "identity", 8) != 0) {
        LOGX(MOD, LOG_ERROR, "Download file unsuccessfully: transfer coding not supported\n");
        return FAULT_FAILED;
    }
    const char *cl = header_value(j.buf, head_len, "Content-Length");
    j.content_length = -1;
    if (cl && !read_length(cl, &j.content_length)) {
        LOGX(MOD, LOG_ERROR, "Download file unsuccessfully: Content-Length is not a length\n");
        return FAULT_FAILED;
    }
    return 0;
}

// Makes room for FileSize bytes: dl_buf for a configuration file, else the
// library's image buffer. 0 or 9002.
int allocate(Job &j)
{
    DownloadRecord *rec = j.rec;
    if (rec->FileSize == 0)
        rec->FileSize = DL_DEFAULT_FILE_SIZE;
    LOGX(MOD, LOG_DEBUG, "Allocating %u bytes buffer\n", rec->FileSize);
    bool ok;
    if (j.cfg) {
        LOGX(MOD, LOG_DEBUG, "fileType is cfg file");
        dl_buf = (char *)malloc(rec->FileSize);
        ok = dl_buf != nullptr;
    } else {
        LOGX(MOD, LOG_DEBUG, "fileType is bin file");
        ok = j.e.buffer_init((int)rec->FileSize, 1) == 0;
    }
    if (!ok) {
        LOGX(MOD, LOG_ERROR,
             j.variant == RETRY
                 ? "Failed to allocate memory for the image. size \t   \t\t            required : [%u].\n"
                 : "Failed to allocate memory for the image. size \t\t\t            required : [%u].\n",
             rec->FileSize);
        return FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_DEBUG, "Memory allocated %u\n", rec->FileSize);
    return 0;
}

// Stores one body piece (later: not the first). 0 or 9002 (nothing past
// FileSize is stored).
int store_piece(Job &j, const char *data, int n, bool later)
{
    if (n == 0)
        return 0;
    if ((uint64_t)dl_total_len + (uint64_t)n > j.rec->FileSize) {
        LOGX(MOD, LOG_ERROR, "%s", OVER_SIZE[j.variant][later]);
        return FAULT_INTERNAL;
    }
    if (j.cfg) {
        memcpy(dl_buf + dl_total_len, data, n);
    } else {
        int rc = j.e.buffer_fill(data, n);
        if (rc != 0) {
            LOGX(MOD, LOG_ERROR, "send_to_buffer failed iRet = %d\n", rc);
            return FAULT_INTERNAL;
        }
    }
    dl_total_len += (uint32_t)n;
    LOGX(MOD, LOG_DEBUG,
         j.variant == RETRY ? "The size of recv data is %d\n" : "The size of recv data is %d\r\n", n);
    return 0;
}

// The body after a 200 head: the rest of the first reads, then every read
// until the server closes. A Content-Length that the body does not reach
// (or passes) is 9010: the file arrived cut. 0 or a fault.
int read_body(Job &j, int have, int head_len)
{
    int rc = read_framing(j, head_len);
    if (rc == 0)
        rc = allocate(j);
    if (rc == 0 && j.content_length > (long long)j.rec->FileSize) {
        LOGX(MOD, LOG_ERROR, "%s", OVER_SIZE[j.variant][0]);
        rc = FAULT_INTERNAL;
    }
    if (rc == 0)
        rc = store_piece(j, j.buf + head_len, have - head_len, false);
    while (rc == 0) {
        int n = transfer_recv(&j.conn, j.buf, DL_RECV_PIECE, WAIT_S);
        if (n == 0)
            break;
        rc = n < 0 ? read_fault(j, n) : store_piece(j, j.buf, n, true);
    }
    if (rc == 0 && j.content_length >= 0 && j.content_length != (long long)dl_total_len) {
        LOGX(MOD, LOG_ERROR, "Download file unsuccessfully: %u of %lld bytes\n", dl_total_len,
             j.content_length);
        rc = FAULT_FAILED;
    }
    return rc;
}

// The Authorization line that answers the 401 head in j.buf, into line
// (empty for a scheme other than Basic and Digest). Digest is preferred
// when the server offers both. 0, or the fault: 9002 no usable challenge,
// 9012 a Basic challenge to Basic credentials.
int get_auth_info(Job &j, char *line, size_t size)
{
    DigestInfo info;
    const DownloadRecord *rec = j.rec;
    LOGX(MOD, LOG_DEBUG, "The recvbuf is \n%s\n", j.buf);
    int kind = read_transfer_challenge(j.buf, &info, "GET", j.conn.path, rec->Username, rec->Password);
    int rc = 0;
    line[0] = '\0';
    if (kind == CHALLENGE_BASIC) {
        if (j.variant == FIRST_BASIC) {
            LOGX(MOD, LOG_ERROR, "Basic authentication unsuccessfully\n");
            rc = FAULT_AUTH;
        } else if (get_basic_auth_info(line, rec->Username, rec->Password, size) != 0) {
            rc = FAULT_INTERNAL;
        }
    } else if (kind == CHALLENGE_DIGEST) {
        if (!rec->Password[0]) {
            LOGX(MOD, LOG_DEBUG, "Password is empty\n");
            rc = FAULT_INTERNAL;
        } else if (get_digest_auth_info(&info, line, size) != 0) {
            rc = FAULT_INTERNAL;
        } else {
            // The line itself stays out of the log.
            LOGX(MOD, LOG_DEBUG, "Get auth info success, Auth-Head : %s\n", "(not shown)");
        }
    } else if (kind != CHALLENGE_OTHER) {
        rc = FAULT_INTERNAL;
    }
    if (rc == FAULT_INTERNAL)
        LOGX(MOD, LOG_ERROR, "Get authorization information unsuccessfully\n");
    OPENSSL_cleanse(&info, sizeof info);
    return rc;
}

// The fault of an answer without "200" to the running request (code its
// status, 0 for none).
int refused(const Job &j, int code)
{
    if (j.variant == FIRST_PLAIN) {
        LOGX(MOD, LOG_ERROR, "Download file unsuccessfully   %s\n.", j.buf);
    } else if (j.variant == FIRST_BASIC) {
        LOGX(MOD, LOG_ERROR, "BASIC auth: Download file unsuccessfully!\n.");
    } else if (code == 401) {
        LOGX(MOD, LOG_ERROR, "Digest authentication unsccessfully.\n");
        return FAULT_AUTH;
    } else {
        LOGX(MOD, LOG_ERROR, "Digest auth Download file unsuccessfully.\n.");
    }
    return FAULT_FAILED;
}

// One request and its answer on a fresh connection. auth_line: the
// Authorization line to send ("" none). *challenged is set when the answer
// is a 401 that a retry may answer (the head stays in j.buf). 0 or a fault.
int exchange(Job &j, const char *auth_line, bool *challenged)
{
    *challenged = false;
    int rc = transfer_connect(&j.conn, &CONNECT_TEXTS);
    if (rc == 0)
        rc = send_request(j, auth_line);
    int have = 0, head_len = -1;
    if (rc == 0)
        rc = read_head(j, &have, &head_len);
    if (rc == 0) {
        const DownloadRecord *rec = j.rec;
        int code = transfer_status(j.buf);
        if (code == 200 && head_len < 0) {
            LOGX(MOD, LOG_ERROR, "Can't find the begining of data.\n");
            rc = FAULT_FAILED;
        } else if (code == 200) {
            rc = read_body(j, have, head_len);
        } else if (code == 401 && j.variant != RETRY && rec->Username[0] && rec->Password[0]) {
            *challenged = true;
        } else {
            rc = refused(j, code);
        }
    }
    transfer_close(&j.conn);
    return rc;
}

// The request, and the one retry a 401 may earn. 0 or a fault.
int fetch(Job &j)
{
    const DownloadRecord *rec = j.rec;
    bool creds = rec->Username[0] && rec->Password[0];
    j.variant = creds && j.conn.scheme == 1 ? FIRST_BASIC : FIRST_PLAIN;
    char line[DIGEST_AUTH_LINE_SIZE];
    line[0] = '\0';
    if (j.variant == FIRST_BASIC &&
        get_basic_auth_info(line, rec->Username, rec->Password, sizeof line) != 0)
        return FAULT_INTERNAL;
    bool challenged = false;
    int rc = exchange(j, line, &challenged);
    if (rc == 0 && challenged) {
        rc = get_auth_info(j, line, sizeof line);
        j.variant = RETRY;
        if (rc == 0)
            rc = exchange(j, line, &challenged);
    }
    OPENSSL_cleanse(line, sizeof line);
    return rc;
}

// The device library's verdict on what arrived. 0 or 9010 (an unknown
// FileType among them).
int verdict(Job &j)
{
    LOGX(MOD, LOG_DEBUG, "Download size is : %u\n", dl_total_len);
    const char *type = j.rec->FileType;
    int kind;
    if (strcmp(type, DL_TYPE_FIRMWARE) == 0) {
        LOGX(MOD, LOG_DEBUG,
             "File type is 1 firmware upgrade image, will call function parse image data\n");
        kind = 0;
    } else if (strcmp(type, DL_TYPE_WEB) == 0) {
        kind = 1;
    } else if (strcmp(type, DL_TYPE_CONFIG) == 0) {
        LOGX(MOD, LOG_DEBUG, "The file type is 3 vendor configuration file, will call parse "
                             "image data function\n");
        kind = 2;
    } else {
        // 9010 rather than 9003: a TransferComplete carries only the
        // transfer codes (0, 9001, 9002, 9010-9012).
        LOGX(MOD, LOG_ERROR, "The invalid file type : %s\n", type);
        return FAULT_FAILED;
    }
    dl_image_kind = j.e.parse(kind == 2 ? dl_buf : nullptr, (int)dl_total_len, kind);
    if (dl_image_kind == DL_KIND_INVALID) {
        LOGX(MOD, LOG_ERROR, "Invalid file\n");
        return FAULT_FAILED;
    }
    return 0;
}

// Everything between the open library and the verdict. 0 or a fault.
int run(Job &j)
{
    DownloadRecord *rec = j.rec;
    uint32_t flash = (uint32_t)j.e.flash_size() + DL_FLASH_SLACK;
    LOGX(MOD, LOG_DEBUG, "Device flash size is : %u\n", flash);
    if (rec->FileSize > flash) {
        LOGX(MOD, LOG_ERROR, "File Size is over by %u\n", rec->FileSize - flash);
        return FAULT_FLASH;
    }
    LOGX(MOD, LOG_DEBUG, "Download start with len = %u with flash size = %u\n", rec->FileSize, flash);
    const char *name = nullptr;
    if (transfer_split_url(rec->URL, &j.conn) != 0 || get_down_file_name(rec, &name) != 0)
        return FAULT_INTERNAL;
    j.cfg = judgeCfgFile(rec->FileType) != 0;
    if (strcmp(rec->FileType, DL_TYPE_FIRMWARE) == 0)
        prepare_firmware();
    transfer_set_deadline(&j.conn, rec->FileSize ? rec->FileSize : DL_DEFAULT_FILE_SIZE);
    int rc = fetch(j);
    return rc != 0 ? rc : verdict(j);
}

} // namespace

int dev_download_file(DownloadRecord *record)
{
    dl_total_len = 0;
    dl_buf = nullptr;
    dl_image_kind = DL_KIND_INVALID;
    Job *j = (Job *)calloc(1, sizeof(Job));
    if (!j) {
        LOGX(MOD, LOG_ERROR, "Unable allocate memory for download\n");
        return FAULT_INTERNAL;
    }
    j->rec = record;
    j->conn.sock = -1;
    void *lib = nullptr;
    int rc = open_entries(&lib, &j->e);
    if (rc == 0) {
        rc = run(*j);
        dlclose(lib);
    }
    free(j);
    if (rc != 0) {
        free(dl_buf);
        dl_buf = nullptr;
    }
    return rc;
}
