// Session handler, sending side: the Inform, the replies to the ACS's
// methods and the agent's held requests, each serialised into a free
// transport buffer and queued for the send thread.
#include <pthread.h>
#include <string.h>

#include "after_method.h"
#include "boot_version_control.h"
#include "call_dev_func.h"
#include "global_res.h"
#include "handler.h"
#include "host_env.h"
#include "httpgen.h"
#include "inform.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_journal.h"
#include "mib_save.h"
#include "reply_size.h"
#include "soaparser.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "sync_and_mutex.h"
#include "tr069_param_change.h"

#define HD "handler"
#define EMPTY_QBUF_TRIES 3
#define FAULT_INTERNAL 9002

static void free_reply_root(void)
{
    if (xmlroot) {
        mxmlDelete(xmlroot);
        reset_xmlroot();
    }
}

// A fresh reply root in xmlroot (one left over is freed first), or NULL.
static mxml_node_t *new_reply_root(void)
{
    free_reply_root();
    return gen_xml_header();
}

// A free buffer, waiting a second between tries; NULL after the last try.
static struct qbuf *take_empty_qbuf(void)
{
    for (int i = 0; i < EMPTY_QBUF_TRIES; i++) {
        struct qbuf *buf = empty_qbuf_head.qbuf_get(&empty_qbuf_head);
        if (buf)
            return buf;
        LOGX(HD, LOG_ERROR, "empty buffer is NULL\n");
        cpe_sleep_ms(1000);
    }
    return nullptr;
}

// Queues buf, whose text a builder has just written (n its length, -1 when
// it failed), for the send thread. HANDLER_OK, or HANDLER_END ("savd send
// data error\n", buf back on the empty queue).
static int queue_built(struct qbuf *buf, int n)
{
    if (n < 0) {
        LOGX(HD, LOG_ERROR, "savd send data error\n");
        empty_qbuf_head.qbuf_insert(&empty_qbuf_head, buf);
        return HANDLER_END;
    }
    send_qbuf_head.qbuf_insert(&send_qbuf_head, buf);
    return HANDLER_OK;
}

// A free buffer for a request; NULL ("Can't get empty buffer\n") after the
// last try.
static struct qbuf *request_buffer(void)
{
    struct qbuf *buf = take_empty_qbuf();
    if (!buf)
        LOGX(HD, LOG_ERROR, "Can't get empty buffer\n");
    return buf;
}

int save_send_data(void)
{
    struct qbuf *buf = request_buffer();
    if (!buf) {
        free_reply_root();
        return HANDLER_END;
    }
    cur_send_qbuf = buf;
    // build_send_data frees the reply tree and resets xmlroot in every case.
    int n = build_send_data(xmlroot, qbuf_text(buf));
    cur_send_qbuf = nullptr;
    if (n >= 0)
        note_request_sent(buf); // before the send thread may see buf
    if (queue_built(buf, n) != HANDLER_OK)
        return HANDLER_END;
    cpe_env_num = 0;
    return HANDLER_OK;
}

struct qbuf *build_request_again_buf(const char *body, size_t len)
{
    struct qbuf *buf = request_buffer();
    if (!buf)
        return nullptr;
    if (build_request_again(body, len, qbuf_text(buf)) < 0) {
        queue_built(buf, -1);
        return nullptr;
    }
    return buf;
}

void queue_request(struct qbuf *buf)
{
    queue_built(buf, 0);
    sem_post(&SEM_SEND);
}

// save_send_data, then the send thread is woken for the queued message.
static int queue_reply(void)
{
    if (save_send_data() != HANDLER_OK)
        return HANDLER_END;
    sem_post(&SEM_SEND);
    return HANDLER_OK;
}

int trigger_inform(void)
{
    if (!new_reply_root())
        return -1;
    reset_inform_fault_tries();
    pthread_mutex_lock(&msgserver_tr069_mutex_lock);
    int rc = init_inform();
    pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
    if (rc != 0) {
        free_reported_changed_params();
        free_reply_root();
        return (U_ISP_NAME == HANDLER_EDITION_X_MERAVIN && rc == INFORM_NO_MORE_EVENT) ? rc : -1;
    }
    return save_send_data() == HANDLER_OK ? 0 : HANDLER_INFORM_NOT_QUEUED;
}

int acs_lets_agent_talk(void)
{
    hold_req_number = count_req_list(&cpe_req_list);
    return hold_req_number > 0 && hold_req_val == 0 && inform_done == 1;
}

static bool envelope_room(void)
{
    return (unsigned)cpe_env_num < ACS_MAX_ENVELOPES;
}

int handle_hold_req(void)
{
    ReqNode *next = cpe_req_list.next;
    do {
        if (cpe_env_num == 0 && !new_reply_root()) {
            LOGX(HD, LOG_ERROR, "Generate xml root failed\n");
            return HANDLER_END;
        }
        while (envelope_room() && hold_req_number > 0 && next != &cpe_req_list) {
            cur_req_node = next;
            if (insert_request(next, xmlroot) != 0) {
                LOGX(HD, LOG_ERROR, "Insert request to xml failed\n");
                return HANDLER_END;
            }
            next = next->next;
            cpe_env_num++;
            hold_req_number--;
        }
        if (next == &cpe_req_list)
            hold_req_number = 0; // the list was shorter than counted
        if (queue_reply() != HANDLER_OK)
            return HANDLER_END;
    } while (hold_req_number > 0);
    cur_req_node = nullptr;
    return HANDLER_OK;
}

// The local name of the method element.
static const char *method_name(mxml_node_t *method)
{
    const char *el = mxmlGetElement(method);
    const char *colon = el ? strchr(el, ':') : nullptr;
    return colon ? colon + 1 : el ? el : "";
}

// The value tree could not be saved after method, whose change journal
// holds: the change is taken back, under the locks the method held, and
// what it added to the reply after the node last (NULL: all of it; the
// running size as at size_mark) becomes fault 9002. 0, or -1 when no fault
// could be built.
static int take_back_method(MibJournal &journal, mxml_node_t *method, mxml_node_t *last,
                            size_t size_mark)
{
    LOGX(HD, LOG_ERROR, "%s is taken back: its change is not on storage\n", method_name(method));
    pthread_mutex_lock(&msgserver_tr069_mutex_lock);
    lock_param_root_obj();
    pthread_mutex_lock(&tree_lock);
    journal.take_back();
    pthread_mutex_unlock(&tree_lock);
    unlock_param_root_obj();
    pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
    for (mxml_node_t *n = mxmlGetLastChild(xmlroot); n && n != last; n = mxmlGetLastChild(xmlroot))
        mxmlDelete(n);
    reply_size_restore(size_mark);
    return gen_soap_fault(xmlroot, method_name(method), FAULT_INTERNAL) ? 0 : -1;
}

// Header values and method of envelope i, answered into the current reply.
// What the method changed in the value tree (an attribute, an object
// instance, a value the device keeps there, a delivered event's record) and
// the state files it asked to write (after_method.h) are on storage before
// its reply goes out, so that whatever the ACS has seen acknowledged
// survives a power cut. Both are written with no lock held: local requests
// do not wait for the flash. A parameter or object method whose change
// cannot be saved is taken back and answered 9002.
static int answer_envelope(int i)
{
    process_soap_head(p[i].head);
    AfterMethod writes;
    MibJournal journal;
    mxml_node_t *last = mxmlGetLastChild(xmlroot);
    size_t size_mark = reply_size_now();
    pthread_mutex_lock(&msgserver_tr069_mutex_lock);
    unsigned changes = tr069mib_change_count();
    int rc = process_method(p[i].method);
    bool marked = tr069mib_change_count() != changes;
    journal.close();
    pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
    writes.run();
    if ((marked || journal.changed()) && save_cpe_mib_xml_if_changed() != 0) {
        LOGX(HD, LOG_ERROR, "saving the value tree before the reply failed\n");
        if (rc == 0 && journal.changed())
            rc = take_back_method(journal, p[i].method, last, size_mark);
    }
    if (rc != 0) {
        LOGX(HD, LOG_ERROR, "Process method error\n");
        mxmlDelete(xmltop);
        xmltop = nullptr;
        return HANDLER_END;
    }
    return HANDLER_OK;
}

static bool pair_empty(int i)
{
    return i >= SOAP_PAIR_COUNT || (!p[i].head && !p[i].method);
}

int handle_head_method(void)
{
    int i = 0;
    for (;;) {
        if (!new_reply_root())
            return HANDLER_END;
        cpe_env_num = 0;
        do {
            if (answer_envelope(i++) != HANDLER_OK)
                return HANDLER_END;
            if (pair_empty(i)) {
                if (acs_lets_agent_talk())
                    return handle_hold_req();
                return queue_reply();
            }
        } while (envelope_room());
        if (queue_reply() != HANDLER_OK)
            return HANDLER_END;
    }
}
