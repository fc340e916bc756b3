// The ACS's SOAP faults: see soap_fault.h. Error policy: 0 or -1, logged
// under "handler".
#include "soap_fault.h"

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "cpe_req_list.h"
#include "event.h"
#include "global_res.h"
#include "inform.h"
#include "logger.h"
#include "soapgen.h"
#include "soaparser.h"
#include "transfercomplete.h"

#define MOD "handler"

// The first "FaultCode" element at or below method, in document order.
static mxml_node_t *find_fault_code(mxml_node_t *method)
{
    const char *name = mxmlGetElement(method);
    if (name && strcmp(name, "FaultCode") == 0)
        return method;
    return mxmlFindElement(method, method, "FaultCode", NULL, NULL, MXML_DESCEND);
}

// The fault's code into *code. 0, or -1 when there is none.
static int read_fault_code(mxml_node_t *method, int *code)
{
    mxml_node_t *el = method ? find_fault_code(method) : NULL;
    if (!el) {
        LOGX(MOD, LOG_ERROR, "Can't FInd Fault Code\n");
        return -1;
    }
    const char *text = soap_node_text(el);
    if (!text || !text[0]) {
        LOGX(MOD, LOG_ERROR, "Fault Code is NULL\n");
        return -1;
    }
    long v = strtol(text, NULL, 10); // received text: kept within an int
    *code = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
    LOGX(MOD, LOG_INFO, "Fault Code: %d\n", *code);
    return 0;
}

// Faults 8005 to the Inform in this session. Only the session's handler
// thread touches it.
static int inform_fault_tries;

void reset_inform_fault_tries(void)
{
    inform_fault_tries = 0;
}

// Fault 8005 for the Inform: a fresh Inform while the session's retries
// last, each counted in its RetryCount.
static int retry_inform(void)
{
    LOGX(MOD, LOG_INFO, "Inform fault response\n");
    if (++inform_fault_tries >= max_try_time) {
        LOGX(MOD, LOG_ERROR, "Retry times is full\n ");
        return -1;
    }
    pthread_mutex_lock(&try_time_lock);
    inform_retry++;
    pthread_mutex_unlock(&try_time_lock);
    return init_inform() == 0 ? 0 : -1;
}

// A fault for the TransferComplete: the request is sent again after an
// 8005 while its retries last, else removed. 0, or -1 when none is queued.
static int tran_comp_fault(int code)
{
    LOGX(MOD, LOG_INFO, "Transfer complete fault response");
    ReqNode *node = search_req_node(REQ_TRANSFER_COMPLETE);
    if (!node) {
        LOGX(MOD, LOG_ERROR, "Can't Find TransferComplete node\n");
        return -1;
    }
    if (code == ACS_FAULT_RETRY) {
        if (node->retry_count < max_try_time) {
            node->retry_count++;
            return 0;
        }
        LOGX(MOD, LOG_ERROR, "Transfer request Retry times full\n");
    }
    free_req_node(node);
    LOGX(MOD, LOG_INFO, "Delete transfer success\n");
    return 0;
}

int process_soap_fault(mxml_node_t *method)
{
    int code = 0;
    if (read_fault_code(method, &code) != 0)
        return -1;
    bool for_tran_comp = is_tran_comp_id(header_id_val);
    if (code == ACS_FAULT_RETRY)
        return for_tran_comp ? tran_comp_fault(code) : retry_inform();
    LOGX(MOD, LOG_INFO, "header_id_val:%s\n", header_id_val);
    return for_tran_comp ? tran_comp_fault(code) : 0;
}
