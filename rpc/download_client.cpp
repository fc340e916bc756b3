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
const int FAULT_BAD_TYPE = 9003;
const int FAULT_FAILED = 9010;    // the server did not deliver a valid file
const int FAULT_AUTH = 9012;
const char CHECK_SYS[] = "/kvrom/kvconf/tr069/bin/checkSys";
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

// How a request authenticates.
enum Auth { AUTH_NONE, AUTH_BASIC, AUTH_DIGEST };

struct Job {
    DownloadRecord *rec;
    Entries e;
    TransferConn conn;
    bool cfg;                // a configuration file: the body goes to dl_buf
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
    LOGX(MOD, LOG_ERROR, "fileType is upgrade file\n");
    kvdrv_kdrv_watchdog_ctrl(1);
    const char *const argv[] = {"checkSys", "-c", CHECK_SYS_CONF, nullptr};
    run_program(CHECK_SYS, argv, nullptr);
    FILE *f = fopen(dev_path(DROP_CACHES).c_str(), "w");
    if (f) {
        fputs("3", f);
        fclose(f);
    }
    cpe_sleep_ms(1000);
}

// Sends the request head with auth_line (without line end; "" for none).
// 0 or 9002.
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
    if (rc != 0) {
        LOGX(MOD, LOG_ERROR, "Send unsuccessfully\n");
        return FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_DEBUG, "Send success!\n");
    return 0;
}

// The fault of a failed read n (< 0).
int read_fault(int n, bool retry)
{
    if (n == -4) {
        LOGX(MOD, LOG_ERROR, "Receive error (maybe timeout).\n");
        return FAULT_FAILED;
    }
    if (n == -3) {
        LOGX(MOD, LOG_ERROR, "FD_ISSET error!\n");
        return FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_ERROR, "Recv data from file server unsuccessfully\n");
    return retry ? FAULT_INTERNAL : FAULT_FAILED;
}

// Reads the response head into j.buf until its blank line, which must come
// within DL_RECV_PIECE bytes. The bytes read (head and the first body
// bytes) in *have and the head's length in *head_len. 0 or a fault.
int read_head(Job &j, bool retry, int *have, int *head_len)
{
    *have = 0;
    for (;;) {
        int n = transfer_recv(&j.conn, j.buf + *have, DL_RECV_PIECE - *have, WAIT_S);
        if (n < 0)
            return read_fault(n, retry);
        *have += n;
        const char *end = strstr(j.buf, "\r\n\r\n");
        if (end) {
            *head_len = (int)(end - j.buf) + 4;
            return 0;
        }
        if (n == 0 || *have == DL_RECV_PIECE) {
            LOGX(MOD, LOG_ERROR, *have ? "Can't find the begining of data.\n"
                                       : "Download file unsuccessfully: no answer\n");
            return FAULT_FAILED;
        }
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

// Reads the framing of a 200 head: Content-Length when given; a chunked
// body is refused (its framing would reach the flash). 0 or 9010.
int read_framing(Job &j, int head_len)
{
    const char *te = header_value(j.buf, head_len, "Transfer-Encoding");
    if (te && strncasecmp(te, "identity", 8) != 0) {
        LOGX(MOD, LOG_ERROR, "Download file unsuccessfully: transfer coding not supported\n");
        return FAULT_FAILED;
    }
    const char *cl = header_value(j.buf, head_len, "Content-Length");
    j.content_length = cl ? strtoll(cl, nullptr, 10) : -1;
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
        LOGX(MOD, LOG_DEBUG, "fileType is cfg file\n");
        dl_buf = (char *)malloc(rec->FileSize);
        ok = dl_buf != nullptr;
    } else {
        LOGX(MOD, LOG_DEBUG, "fileType is bin file\n");
        ok = j.e.buffer_init((int)rec->FileSize, 1) == 0;
    }
    if (!ok) {
        LOGX(MOD, LOG_ERROR, "Failed to allocate memory for the image. size required : [%u].\n",
             rec->FileSize);
        return FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_DEBUG, "Memory allocated %u\n", rec->FileSize);
    return 0;
}

// Stores one body piece. 0 or 9002 (nothing past FileSize is stored).
int store_piece(Job &j, const char *data, int n)
{
    if (n == 0)
        return 0;
    if ((uint64_t)dl_total_len + (uint64_t)n > j.rec->FileSize) {
        LOGX(MOD, LOG_ERROR, "Failed on over size image\n");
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
    return 0;
}

// The body after a 200 head: the rest of the first reads, then every read
// until the server closes. A Content-Length that the body does not reach
// (or passes) is 9010: the file arrived cut. 0 or a fault.
int read_body(Job &j, bool retry, int have, int head_len)
{
    int rc = read_framing(j, head_len);
    if (rc == 0)
        rc = allocate(j);
    if (rc == 0 && j.content_length > (long long)j.rec->FileSize) {
        LOGX(MOD, LOG_ERROR, "Failed on over size image\n");
        rc = FAULT_INTERNAL;
    }
    if (rc == 0)
        rc = store_piece(j, j.buf + head_len, have - head_len);
    while (rc == 0) {
        int n = transfer_recv(&j.conn, j.buf, DL_RECV_PIECE, WAIT_S);
        if (n == 0)
            break;
        rc = n < 0 ? read_fault(n, retry) : store_piece(j, j.buf, n);
    }
    if (rc == 0 && j.content_length >= 0 && j.content_length != (long long)dl_total_len) {
        LOGX(MOD, LOG_ERROR, "Download file unsuccessfully: %u of %lld bytes\n", dl_total_len,
             j.content_length);
        rc = FAULT_FAILED;
    }
    return rc;
}

// The Authorization line that answers the 401 head in j.buf, into line
// (empty for a scheme other than Basic and Digest). basic_sent: the refused
// request carried Basic. 0, or the fault: 9002 no usable challenge, 9012 a
// Basic challenge to Basic credentials.
int get_auth_info(Job &j, bool basic_sent, char *line, size_t size)
{
    DigestInfo info;
    const DownloadRecord *rec = j.rec;
    int kind = read_transfer_challenge(j.buf, &info, "GET", j.conn.path, rec->Username, rec->Password);
    int rc = 0;
    line[0] = '\0';
    if (kind == CHALLENGE_BASIC) {
        if (basic_sent) {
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
        }
    } else if (kind != CHALLENGE_OTHER) {
        LOGX(MOD, LOG_ERROR, "Get authorization information unsuccessfully\n");
        rc = FAULT_INTERNAL;
    }
    OPENSSL_cleanse(&info, sizeof info);
    return rc;
}

// One request and its answer on a fresh connection. auth_line: the
// Authorization line to send ("" none). *challenged is set when the answer
// is a 401 that a retry may answer (the head stays in j.buf). 0 or a fault.
int exchange(Job &j, const char *auth_line, bool retry, bool *challenged)
{
    *challenged = false;
    int rc = transfer_connect(&j.conn, "Download");
    if (rc == 0)
        rc = send_request(j, auth_line);
    int have = 0, head_len = 0;
    if (rc == 0)
        rc = read_head(j, retry, &have, &head_len);
    if (rc == 0) {
        int code = transfer_status(j.buf);
        if (code == 200) {
            rc = read_body(j, retry, have, head_len);
        } else if (code == 401 && !retry) {
            LOGX(MOD, LOG_DEBUG, "The file server asks for authentication\n");
            *challenged = true;
        } else {
            LOGX(MOD, LOG_ERROR, code == 401 ? "Digest authentication unsccessfully.\n"
                                             : "Download file unsuccessfully, status %d\n", code);
            rc = code == 401 ? FAULT_AUTH : FAULT_FAILED;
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
    bool basic_first = creds && j.conn.scheme == 1;
    char line[DIGEST_AUTH_LINE_SIZE];
    line[0] = '\0';
    if (basic_first && get_basic_auth_info(line, rec->Username, rec->Password, sizeof line) != 0)
        return FAULT_INTERNAL;
    bool challenged = false;
    int rc = exchange(j, line, false, &challenged);
    if (rc == 0 && challenged) {
        if (!creds) {
            LOGX(MOD, LOG_ERROR, "Download file unsuccessfully: authentication required\n");
            rc = FAULT_FAILED;
        } else {
            rc = get_auth_info(j, basic_first, line, sizeof line);
            if (rc == 0)
                rc = exchange(j, line, true, &challenged);
        }
    }
    OPENSSL_cleanse(line, sizeof line);
    return rc;
}

// The device library's verdict on what arrived. 0, 9003 or 9010.
int verdict(Job &j)
{
    LOGX(MOD, LOG_DEBUG, "Download size is : %u\n", dl_total_len);
    const char *type = j.rec->FileType;
    int kind;
    if (strcmp(type, DL_TYPE_FIRMWARE) == 0) {
        kind = 0;
    } else if (strcmp(type, DL_TYPE_WEB) == 0) {
        kind = 1;
    } else if (strcmp(type, DL_TYPE_CONFIG) == 0) {
        kind = 2;
    } else {
        LOGX(MOD, LOG_ERROR, "The invalid file type : %s\n", type);
        return FAULT_BAD_TYPE;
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
