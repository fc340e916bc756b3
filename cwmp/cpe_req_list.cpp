// CPE request list: see cpe_req_list.h. Error policy: 0 or -1, logged under
// "handler"; a search gives a node or NULL.
#include "cpe_req_list.h"

#include <stdlib.h>
#include <string.h>

#include "dl_conf.h"
#include "logger.h"
#include "transfercomplete.h"
#include "utils.h"

#define MOD "handler"

ReqNode cpe_req_list = {0, "", NULL, &cpe_req_list, &cpe_req_list};

int init_req_list(void)
{
    while (cpe_req_list.next != &cpe_req_list)
        free_req_node(cpe_req_list.next);
    return 0;
}

int add_req(const char *name, void *data)
{
    if (!name || !name[0])
        return -1;
    if (search_req_node(name)) {
        free(data);
        return 0;
    }
    ReqNode *node = (ReqNode *)calloc(1, sizeof *node);
    if (!node) {
        LOGX(MOD, LOG_ERROR, "Can't allocate enough memory for cpe_req_list\n");
        return -1;
    }
    strcpy_s(node->name, name, sizeof node->name);
    node->data = data;
    node->prev = cpe_req_list.prev;
    node->next = &cpe_req_list;
    cpe_req_list.prev->next = node;
    cpe_req_list.prev = node;
    return 0;
}

ReqNode *search_req_node(const char *name)
{
    if (!name)
        return NULL;
    for (ReqNode *n = cpe_req_list.next; n != &cpe_req_list; n = n->next)
        if (strcmp(n->name, name) == 0)
            return n;
    return NULL;
}

int free_req_node(ReqNode *node)
{
    if (!node || node == &cpe_req_list)
        return 0;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    free(node->data);
    free(node);
    return 0;
}

int count_req_list(ReqNode *head)
{
    int n = 0;
    for (ReqNode *p = head ? head->next : NULL; p && p != head; p = p->next)
        n++;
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
