// CPE request list: see cpe_req_list.h. Error policy: 0 or -1, logged under
// "handler"; a search gives a node or NULL.
#include "cpe_req_list.h"

#include <stdlib.h>
#include <string.h>

#include "dl_conf.h"
#include "logger.h"
#include "transfercomplete.h"
#include "utils.h"

// Keeps two circular doubly linked lists of malloc'd nodes: the one callers see and a private
// waiting line. A new request goes to one or the other depending on whether its name is already on
// either. Removing a request or changing held flags moves waiting nodes across, so a name stands
// at most once on the visible list. Nodes are relinked, never copied, and their record is freed
// with them.
#define MOD "handler"

ReqNode cpe_req_list = {0, "", NULL, "", "", 0, &cpe_req_list, &cpe_req_list};
// Requests whose name is already on cpe_req_list, or that are held, in the
// order they came.
static ReqNode waiting_reqs = {0, "", NULL, "", "", 0, &waiting_reqs, &waiting_reqs};

// Inserts node just before head. An empty list needs no special case, because its sentinel points
// to itself.
static void append(ReqNode *head, ReqNode *node)
{
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

// Inserting before the first node makes node the new first; on an empty list head->next is head
// itself.
static void push_front(ReqNode *head, ReqNode *node)
{
    append(head->next, node);
}

// Leaves node's own links as they were, so a loop must read node->next before the node is relinked
// or freed.
static void unlink_req(ReqNode *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

static void release(ReqNode *node)
{
    free(node->data);
    free(node);
}

// The first node named name on the list headed by head (only one not held
// with free), or NULL.
static ReqNode *find(ReqNode *head, const char *name, bool free = false)
{
    for (ReqNode *n = head->next; n != head; n = n->next)
        if (strcmp(n->name, name) == 0 && !(free && n->held))
            return n;
    return NULL;
}

int init_req_list(void)
{
    for (ReqNode *head : {&cpe_req_list, &waiting_reqs})
        while (head->next != head) {
            ReqNode *n = head->next;
            unlink_req(n);
            release(n);
        }
    return 0;
}

int add_req(const char *name, void *data)
{
    return add_req_with_event(name, data, NULL, NULL);
}

int add_req_with_event(const char *name, void *data, const char *code, const char *key)
{
    if (!name || !name[0])
        return -1;
    // calloc leaves retry_count and held at 0.
    ReqNode *node = (ReqNode *)calloc(1, sizeof *node);
    if (!node) {
        LOGX(MOD, LOG_ERROR, "Can't allocate enough memory for cpe_req_list\n");
        return -1;
    }
    strcpy_s(node->name, name, sizeof node->name);
    node->data = data;
    strcpy_s(node->event, code ? code : "", sizeof node->event);
    strcpy_s(node->event_key, key ? key : "", sizeof node->event_key);
    // The waiting line counts too: with a held request waiting and none on the list, a new one
    // still queues behind it.
    bool in_line = search_req_node(name) || find(&waiting_reqs, name);
    append(in_line ? &waiting_reqs : &cpe_req_list, node);
    return 0;
}

ReqNode *search_req_node(const char *name)
{
    return name ? find(&cpe_req_list, name) : NULL;
}

int free_req_node(ReqNode *node)
{
    // The sentinel is static storage and holds the list together, so it must be neither unlinked
    // nor freed.
    if (!node || node == &cpe_req_list)
        return 0;
    unlink_req(node);
    if (strcmp(node->name, REQ_TRANSFER_COMPLETE) == 0)
        transfer_result_settled((const TransferCompleteRecord *)node->data);
    // Looked up before release, which frees the name being compared.
    ReqNode *next = find(&waiting_reqs, node->name, true);
    release(node);
    if (next) {
        unlink_req(next);
        append(&cpe_req_list, next);
    }
    return 0;
}

int count_req_list(ReqNode *head)
{
    int n = 0;
    for (ReqNode *p = head ? head->next : NULL; p && p != head; p = p->next)
        n++;
    return n;
}

void line_up_reqs(void)
{
    for (ReqNode *n = cpe_req_list.next, *next; n != &cpe_req_list; n = next) {
        // Saved first, since push_front points n->next into the waiting line and the loop would
        // then miss its own sentinel.
        next = n->next;
        if (n->held) {
            unlink_req(n);
            push_front(&waiting_reqs, n);
        }
    }
    for (ReqNode *n = waiting_reqs.next, *next; n != &waiting_reqs; n = next) {
        next = n->next;
        // The search also sees nodes moved earlier in this loop. With waiting T1 (held), T2 and T3
        // of one name and none on the list, T2 moves and T3 stays.
        if (!n->held && !search_req_node(n->name)) {
            unlink_req(n);
            append(&cpe_req_list, n);
        }
    }
}

void for_each_owed_req(const std::function<void(ReqNode *)> &fn)
{
    for (ReqNode *head : {&cpe_req_list, &waiting_reqs})
        for (ReqNode *p = head->next; p != head; p = p->next)
            fn(p);
}

int count_owed_req(const char *name)
{
    int n = 0;
    if (name)
        for_each_owed_req([&](ReqNode *p) { n += strcmp(p->name, name) == 0; });
    return n;
}

int insert_request(ReqNode *node, mxml_node_t *root)
{
    if (!node || strcmp(node->name, REQ_TRANSFER_COMPLETE) != 0)
        return 0;
    if (gen_tran_comp_method((TransferCompleteRecord *)node->data, root) != 0) {
        LOGX(MOD, LOG_ERROR, "Insert TransferComplete method failure\n");
        return -1;
    }
    return 0;
}
