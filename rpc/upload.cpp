// Upload: the method and the client (see upload.h).
//
// Error policy: the method answers Status 1 and leaves every transfer
// failure to the TransferComplete that follows; the client returns 0 or a
// CWMP fault code. Texts that carry credentials (the Basic encoding, the
// Authorization line, the request head that holds it) are wiped after use.
#include "upload.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "TRF_param.h"
#include "auth.h"
#include "call_dev_func.h"
#include "file_transfer.h"
#include "global_res.h"
#include "logger.h"
#include "reply_size.h"
#include "rpc_param_common.h"
#include "soapgen.h"
#include "soaparser.h"
#include "utils.h"

#define MOD "handler"

namespace {

// ---- the method ----------------------------------------------------------

// One argument of the request and its place in the record.
struct UlArg {
    const char *name;
    size_t offset;
    size_t size;           // field size; 0 for DelaySeconds (an integer)
    bool required;         // an element without content ends the walk
    const char *empty_log; // else logged for an empty element
    int empty_level;
};

const UlArg UL_ARGS[] = {
    {"CommandKey", offsetof(UploadRecord, CommandKey), DL_COMMAND_KEY_SIZE, false,
     "the CommandKey is empty!\n", LOG_DEBUG},
    {"FileType", offsetof(UploadRecord, FileType), DL_FILE_TYPE_SIZE, true, nullptr, 0},
    {"URL", offsetof(UploadRecord, URL), DL_TEXT_SIZE, true, nullptr, 0},
    {"Username", offsetof(UploadRecord, Username), DL_TEXT_SIZE, false,
     "the username is empty!\n", LOG_ERROR},
    {"UserName", offsetof(UploadRecord, Username), DL_TEXT_SIZE, false,
     "the username is empty!\n", LOG_ERROR},
    {"Password", offsetof(UploadRecord, Password), DL_TEXT_SIZE, false,
     "the password is empty!\n", LOG_DEBUG},
    {"DelaySeconds", offsetof(UploadRecord, DelaySeconds), 0, true, nullptr, 0},
};

const UlArg *find_arg(mxml_node_t *n)
{
    if (mxmlGetType(n) != MXML_ELEMENT)
        return nullptr;
    const char *name = mxmlGetElement(n);
    for (const UlArg &a : UL_ARGS)
        if (strcmp(a.name, name) == 0)
            return &a;
    return nullptr;
}

// Reads the element children of method into rec in document order. 0 read
// through; -1 the walk ended at an element without content; UL_FAULT_ARGS
// a text longer than its field.
int get_ul_param(mxml_node_t *method, UploadRecord *rec)
{
    for (mxml_node_t *n = method ? mxmlGetFirstChild(method) : nullptr; n;
         n = mxmlGetNextSibling(n)) {
        const UlArg *a = find_arg(n);
        if (!a)
            continue;
        const char *text = soap_node_text(n);
        if (!text || !*text) {
            if (a->required) {
                LOGX(MOD, LOG_ERROR, "element child is NULL, fail!\n");
                return -1;
            }
            LOGX(MOD, a->empty_level, "%s", a->empty_log);
            continue;
        }
        if (a->size == 0) {
            rec->DelaySeconds = atoi(text);
        } else if (strcpy_s((char *)rec + a->offset, text, a->size) != 0) {
            LOGX(MOD, LOG_ERROR, "Upload argument %s longer than %zu characters\n", a->name,
                 a->size - 1);
            return UL_FAULT_ARGS;
        }
    }
    return 0;
}

// Adds <name>text</name> under parent; false when Mini-XML fails.
bool add_text(mxml_node_t *parent, const char *name, const char *text)
{
    mxml_node_t *el = mxmlNewElement(parent, name);
    return el && mxmlNewOpaque(el, text);
}

bool add_now(mxml_node_t *parent, const char *name)
{
    char text[CWMP_TIME_SIZE];
    return format_time((time_t)dev_get_cur_time(), text) == 0 && add_text(parent, name, text);
}

// UploadResponse under xmlroot: Status 1 and the current time, read once
// for each of StartTime and CompleteTime. 0 or -1.
int gen_ul_resp(void)
{
    mxml_node_t *m = gen_soap_frame("UploadResponse");
    return m && add_text(m, "Status", "1") && add_now(m, "StartTime") &&
                   add_now(m, "CompleteTime")
               ? 0
               : -1;
}

// ---- the device file -----------------------------------------------------

typedef int (*dev_upload_fn)(char *buf, int size, int *len);

// The file kinds an upload knows.
struct UlFile {
    const char *file_type;
    const char *func;         // the device function's name variable
    const char *content_type;
    const char *fail_log;
    const char *ok_log;
    bool is_log; // logs its FileType before the call, else the result after
};

const UlFile UL_FILES[] = {
    {UL_FILE_CONFIG, get_upfig, "application/octet-stream", "Get device config file fail!\n",
     "Get device config file success!\n", false},
    {UL_FILE_LOG, get_uplog, "text/plain; charset=utf-8", "Get device syslog fail!\n",
     "Get device syslog success!\n", true},
};

// The file to send: its bytes (in a zero-filled buffer of UL_FILE_SIZE
// bytes and a spare terminator) and their number.
struct UlBody {
    std::vector<char> data = std::vector<char>(UL_FILE_SIZE + 1, 0);
    int len = 0;
    const char *content_type = nullptr;
};

// Calls the device function name with (buf, UL_FILE_SIZE, len): its result,
// or -1 when the library or the function is missing.
int dev_upload_func(char *buf, const char *name, int *len)
{
    void *lib = dev_lib_open_logged();
    if (!lib)
        return -1;
    dev_upload_fn fn = (dev_upload_fn)dev_lib_entry(lib, name);
    if (!fn) {
        dlclose(lib);
        return -1;
    }
    int rc = fn(buf, UL_FILE_SIZE, len);
    LOGX(MOD, LOG_DEBUG, "%s",
         rc != 0 ? "call vendor upload function fail!\n" : "call vendor device func success!\n");
    dlclose(lib);
    return rc;
}

// The number of bytes to send of a file the device reported len bytes
// long: 0 (or a negative length) means text, measured within the buffer;
// a length past the buffer is cut to it.
int body_length(const char *buf, int len)
{
    if (len > UL_FILE_SIZE) {
        LOGX(MOD, LOG_ERROR, "device file length %d cut to %d\n", len, UL_FILE_SIZE);
        return UL_FILE_SIZE;
    }
    return len > 0 ? len : (int)strnlen(buf, UL_FILE_SIZE);
}

// Has the device produce the file of file_type into body. 0, UL_FAULT_UPLOAD
// for an unknown type (a TransferComplete carries no 9003), UL_FAULT_INTERNAL
// when the device failed.
int get_ul_file(const char *file_type, UlBody *body)
{
    const UlFile *f = nullptr;
    for (const UlFile &k : UL_FILES)
        if (strcmp(k.file_type, file_type) == 0)
            f = &k;
    if (!f) {
        LOGX(MOD, LOG_ERROR, "FileType is unvalid\n");
        return UL_FAULT_UPLOAD;
    }
    if (f->is_log)
        LOGX(MOD, LOG_DEBUG, "FileType is %s\n", f->file_type);
    int len = 0;
    int rc = dev_upload_func(body->data.data(), f->func, &len);
    if (!f->is_log)
        LOGX(MOD, LOG_DEBUG, "res :%d\n", rc);
    if (rc != 0) {
        LOGX(MOD, LOG_ERROR, "%s", f->fail_log);
        return UL_FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_DEBUG, "%s", f->ok_log);
    body->len = body_length(body->data.data(), len);
    body->content_type = f->content_type;
    return 0;
}

// ---- the requests --------------------------------------------------------

const TransferTexts CONNECT_TEXTS = {"Socket error\n", LOG_DEBUG,
                                     "Upload socket  Bind TR069 interface  failed.\n",
                                     "Upload connect auth Unsuccessfully!\n", nullptr};

// A new buffer with the Base64 encoding of text, or NULL.
char *base64en(const char *text)
{
    size_t len = strlen(text);
    size_t size = (len + 2) / 3 * 4 + 1;
    char *out = (char *)malloc(size);
    if (!out) {
        LOGX(MOD, LOG_ERROR, "Unable allocate memory for base64!\n");
        return nullptr;
    }
    base64_encode(out, (const unsigned char *)text, (int)len, size);
    return out;
}

void wipe(std::string &s)
{
    if (!s.empty())
        OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

// The Basic Authorization line of user and password into line. 0, or -1.
int basic_line(const char *user, const char *password, std::string &line)
{
    std::string cred = std::string(user) + ":" + password;
    char *enc = base64en(cred.c_str());
    wipe(cred);
    if (!enc) {
        LOGX(MOD, LOG_ERROR, "encode basic64_cert into base64 fail!\n");
        return -1;
    }
    line = std::string("Authorization: Basic ") + enc;
    OPENSSL_cleanse(enc, strlen(enc));
    free(enc);
    return 0;
}

// The head of the PUT, without the Authorization line and the blank line.
std::string request_head(const TransferConn *c, const UlBody *b)
{
    return std::string("PUT ") + c->path + " HTTP/1.1\r\nHost: " + c->host +
           "\r\nUser-Agent: Mozilla/5.0\r\nConnection:keep-alive\r\nContent-Type:" +
           b->content_type + "\r\nContent-Length:" + std::to_string(b->len) + "\r\n";
}

// The fault of a failed send or read rc.
int io_fault(int rc)
{
    if (rc == TRANSFER_PAST_DEADLINE) {
        LOGX(MOD, LOG_ERROR, "Upload takes longer than its deadline!\n");
        return UL_FAULT_UPLOAD;
    }
    if (rc == -3) {
        LOGX(MOD, LOG_ERROR, "FD_ISSET error!\n");
        return UL_FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_ERROR, rc == -4 ? "Receive error (maybe timeout)!\n"
                                  : "Recv data from file server unsuccessfully!\n");
    return UL_FAULT_UPLOAD;
}

// Reads the answer into answer (UL_ANSWER_SIZE + 1 bytes) until its head is
// complete, the server closes or UL_ANSWER_SIZE bytes are in. 0 (the text
// may be empty: closed without an answer), or the fault of a read that
// failed before anything arrived or of the deadline.
int read_answer(TransferConn *c, char *answer)
{
    int have = 0;
    answer[0] = '\0';
    while (have < UL_ANSWER_SIZE && !strstr(answer, "\r\n\r\n")) {
        int n = transfer_recv(c, answer + have, UL_ANSWER_SIZE - have, UL_WAIT_SECONDS);
        if (n == 0 || (n < 0 && have > 0 && n != TRANSFER_PAST_DEADLINE))
            break;
        if (n < 0)
            return io_fault(n);
        have += n;
    }
    LOGX(MOD, LOG_DEBUG, "receive data\n%s\n", answer);
    return 0;
}

int open_conn(TransferConn *c)
{
    if (transfer_connect(c, &CONNECT_TEXTS) != 0)
        return UL_FAULT_INTERNAL;
    LOGX(MOD, LOG_DEBUG, "Upload flag is %d, conn_mode is %d\n", c->scheme, c->tls);
    LOGX(MOD, LOG_DEBUG, "Upload connect auth successfully!\n");
    return 0;
}

// On the open connection c: sends the PUT with the Authorization line auth
// (none when empty), the blank line and the file in one send, reads the
// answer into answer and closes. retry: the request answers a 401. 0, or
// a fault.
int exchange(TransferConn *c, const std::string &auth, const UlBody *b, bool retry, char *answer)
{
    std::string head = request_head(c, b);
    LOGX(MOD, LOG_DEBUG, retry ? "send data\n%s\n" : "send:\n%s\n", head.c_str());
    std::string req;
    req.reserve(head.size() + auth.size() + 4 + (size_t)b->len); // no copy of auth left behind
    req = head;
    if (!auth.empty())
        (req += auth) += "\r\n";
    req += "\r\n";
    req.append(b->data.data(), (size_t)b->len);
    int rc = transfer_send(c, req.data(), (int)req.size(), UL_WAIT_SECONDS);
    wipe(req);
    if (rc != 0) {
        transfer_close(c);
        if (rc == TRANSFER_PAST_DEADLINE)
            return io_fault(rc);
        LOGX(MOD, LOG_ERROR, "Send unsuccessfully!\n");
        return UL_FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_DEBUG, "Send success!\n");
    rc = read_answer(c, answer);
    transfer_close(c);
    return rc;
}

// The outcome of an answer's status: the PUT is accepted with 200, 201 or
// 204 (a file replaced). scheme: the Authorization the request carried
// ("" none, "Basic", "Digest"), so that a 401 to credentials is 9012.
int verdict(int status, const char *scheme)
{
    bool retry = strcmp(scheme, "Digest") == 0;
    if (status == 200 || status == 201 || status == 204) {
        LOGX(MOD, LOG_DEBUG, "%s",
             retry ? "Upload success and http code is 200 OK!\n"
                   : "Upload success and http code is 200 OK or 201 Created!");
        return 0;
    }
    if (status == 401 && *scheme) {
        LOGX(MOD, LOG_ERROR, "%s authentication unsccessfully!\n", scheme);
        return UL_FAULT_AUTH;
    }
    LOGX(MOD, LOG_ERROR, "%s", retry ? "Upload file unsuccessfully!\n" : "Upload file unsuccessfully\n.");
    return UL_FAULT_UPLOAD;
}

// The PUT again, with the Authorization line auth of scheme, on a new
// connection, and its verdict.
int send_with_auth(TransferConn *c, const UlBody *b, const char *scheme, std::string &auth)
{
    char answer[UL_ANSWER_SIZE + 1];
    int rc = open_conn(c);
    if (rc == 0)
        rc = exchange(c, auth, b, true, answer);
    wipe(auth);
    return rc != 0 ? rc : verdict(transfer_status(answer), scheme);
}

// The answer to a 401 of the first PUT: Digest when the server offers it
// (the same PUT, its URI in the digest); else a Basic challenge gets the
// PUT with Basic, unless Basic was sent already or there is no user name.
int answer_challenge(TransferConn *c, const UlBody *b, const char *user, const char *password,
                     bool basic_sent, const char *answer)
{
    DigestInfo info;
    std::string auth;
    char line[DIGEST_AUTH_LINE_SIZE];
    int kind = read_transfer_challenge(answer, &info, "PUT", c->path, user, password);
    int rc = UL_FAULT_INTERNAL;
    if (kind == CHALLENGE_DIGEST) {
        if (get_digest_auth_info(&info, line, sizeof line) == 0) {
            LOGX(MOD, LOG_DEBUG, "calculate the digest response success!\n");
            auth = line;
            OPENSSL_cleanse(line, sizeof line);
            rc = send_with_auth(c, b, "Digest", auth);
        }
    } else if (kind == CHALLENGE_BASIC && !basic_sent && user[0]) {
        if (basic_line(user, password, auth) == 0)
            rc = send_with_auth(c, b, "Basic", auth);
    } else if (kind == CHALLENGE_BASIC || kind == CHALLENGE_OTHER) {
        LOGX(MOD, LOG_ERROR, "auth failed\n");
        rc = UL_FAULT_AUTH;
    }
    OPENSSL_cleanse(&info, sizeof info);
    return rc;
}

// The PUT of body to the split URL and what follows from its answer.
int put_file(TransferConn *c, const UlBody *b, const char *user, const char *password)
{
    int rc = open_conn(c);
    if (rc != 0)
        return rc;
    bool basic = user[0] && c->tls;
    std::string auth;
    if (basic && basic_line(user, password, auth) != 0) {
        transfer_close(c);
        return UL_FAULT_INTERNAL;
    }
    char answer[UL_ANSWER_SIZE + 1];
    rc = exchange(c, auth, b, false, answer);
    wipe(auth);
    if (rc != 0)
        return rc;
    int status = transfer_status(answer);
    if (status == 401)
        return answer_challenge(c, b, user, password, basic, answer);
    return verdict(status, basic ? "Basic" : "");
}

// The client: the device file to the URL, within the upload's deadline.
// 0 or a fault.
int dev_upload(const char *file_type, const char *url, const char *user, const char *password)
{
    LOGX(MOD, LOG_DEBUG, "SSL is call!\n");
    UlBody body;
    int rc = get_ul_file(file_type, &body);
    if (rc != 0)
        return rc;
    TransferConn conn;
    if (transfer_split_url(url, &conn) != 0)
        return UL_FAULT_INTERNAL;
    LOGX(MOD, LOG_DEBUG, "The ssl flag is %d\n", conn.scheme);
    transfer_set_deadline(&conn, (unsigned long long)body.len);
    return put_file(&conn, &body, user, password);
}

} // namespace

void log_upload_record(const UploadRecord *r)
{
    char url[DL_TEXT_SIZE];
    transfer_log_url(r->URL, url, sizeof url);
    LOGX(MOD, LOG_DEBUG,
         "upload CommandKey: %s, DelaySeconds: %d, FileType: %s, URL: %s, Username: %s\n",
         r->CommandKey, (int)r->DelaySeconds, r->FileType, url, r->Username);
}

// Frees a record that is not queued, its file-server password wiped first.
static void drop_record(UploadRecord *rec)
{
    OPENSSL_cleanse(rec, sizeof *rec);
    free(rec);
}

int process_ul(mxml_node_t *method)
{
    UploadRecord *rec = (UploadRecord *)calloc(1, sizeof *rec);
    if (!rec) {
        LOGX(MOD, LOG_ERROR, "Unable allocate memory for upload\n");
        return gen_soap_fault(xmlroot, "Upload", UL_FAULT_INTERNAL) ? 0 : -1;
    }
    LOGX(MOD, LOG_DEBUG, "Get Upload param\n");
    if (get_ul_param(method, rec) == UL_FAULT_ARGS || !names_a_transfer(*rec)) {
        drop_record(rec);
        return gen_soap_fault(xmlroot, "Upload", UL_FAULT_ARGS) ? 0 : -1;
    }
    log_upload_record(rec);
    if (transfer_queue_full()) {
        drop_record(rec);
        return gen_soap_fault(xmlroot, "Upload", UL_FAULT_QUEUE_FULL) ? 0 : -1;
    }
    size_t size_mark = reply_size_now();
    if (gen_ul_resp() != 0) {
        LOGX(MOD, LOG_ERROR, "Generate upload response failure\n");
        drop_record(rec);
        return -1;
    }
    if (add_task_list(TASK_UPLOAD, rec) != 0) {
        // Not stored ("dl.conf" not written): the ACS must not count on it.
        drop_record(rec);
        return rpc_fault_instead(mxmlGetLastChild(xmlroot), size_mark, "Upload", UL_FAULT_INTERNAL);
    }
    return 0;
}

int trf_upload(const UploadRecord *record, int *start_time, int *complete_time)
{
    *start_time = dev_get_cur_time();
    int rc = dev_upload(record->FileType, record->URL, record->Username, record->Password);
    *complete_time = dev_get_cur_time();
    return rc;
}
