// Management status codes and the WAN check behind a missing address.
#include "remote_manage_status.h"

#include <pthread.h>
#include <semaphore.h>
#include <string.h>

#include <atomic>

#include "comm.h"
#include "event.h"
#include "kv_cfg.h"
#include "kv_wan.h"
#include "logger.h"
#include "utils.h"
#include "wan_update_manage.h"

// Written by the session's threads or the connection-request server, read
// by the local management thread.
static std::atomic<int> inform_status{0};
// Kept apart from inform_status, so a connection request's outcome cannot replace that of an
// Inform.
static std::atomic<int> connreq_status{0};

// Makes a status write and its post one step against the time-out's check
// (leaf lock).
static pthread_mutex_t inform_status_file_lock = PTHREAD_MUTEX_INITIALIZER;

static void set_inform_status(int code)
{
    // Relaxed order is enough because the code stands alone and announces no other data to its
    // reader.
    inform_status.store(code, std::memory_order_relaxed);
    LOGX("comm", LOG_DEBUG, "inform status = %d\n", code);
}

static void set_connreq_status(int code)
{
    connreq_status.store(code, std::memory_order_relaxed);
    LOGX("comm", LOG_DEBUG, "connection request status = %d\n", code);
}

void noAcsURLEventHandle(void)
{
    set_inform_status(INFORM_STATUS_NO_ACS_URL);
}

// A name that cannot be resolved may only be a symptom, so the WAN check goes first: its causes 1,
// 2 and 3 are stored as they are, and 7 is used only when it finds nothing wrong.
void AcsURLDnsParseFailedEventHandle(void)
{
    int code = wanConnConfigCheck();
    set_inform_status(code == WAN_CHECK_OK ? INFORM_STATUS_DNS_FAILED : code);
}

void noCpeIPEventHandle(void)
{
    int code = wanConnConfigCheck();
    // An 11 here means that the check now finds an address and a DNS server, so there is no cause
    // to report and the status returns to 0.
    set_inform_status(code == WAN_CHECK_OK ? 0 : code);
}

void commFailedEventHandle(void)
{
    set_inform_status(INFORM_STATUS_COMM_FAILED);
}

void informFailedEventHandle(void)
{
    set_inform_status(INFORM_STATUS_INFORM_FAILED);
}

void informSucceedEventHandle(void)
{
    set_inform_status(INFORM_STATUS_INFORM_OK);
}

void ReverseConnFailedEventHandle(void)
{
    set_connreq_status(CONNREQ_STATUS_FAILED);
}

void ReverseConnSucceedEventHandle(void)
{
    set_connreq_status(CONNREQ_STATUS_OK);
}

int get_inform_status(void)
{
    return inform_status.load(std::memory_order_relaxed);
}

int get_connreq_status(void)
{
    return connreq_status.load(std::memory_order_relaxed);
}

void getFarAcsIp(char *buf)
{
    if (!buf) {
        LOGX("comm", LOG_FATAL, "input para error\n");
        return;
    }
    // The limit is a constant because the size of buf is unknown here; a shorter buffer would not
    // be noticed.
    strcpy_s(buf, acs_ip, ACS_IP_TEXT_SIZE);
}

// The first service of the list that carries TR-069, or NULL.
static const MAS_WAN_SERVICE_INFO *tr069_service(MasWanServiceList *list)
{
    // The caller must have checked ucCount against the array's size. The pointer returned leads
    // into *list and is valid only as long as that list.
    for (unsigned i = 0; i < list->ucCount; ++i) {
        if (isWanServiceForTr069(&list->astService[i]) == 1)
            return &list->astService[i];
    }
    return nullptr;
}

// The check on a list the middleware filled.
static int check_service_list(int rc, MasWanServiceList *list)
{
    if (rc != 0) {
        LOGX("comm", LOG_FATAL, " MAS_GetAllWanServiceApi failed:%d\n", rc);
        return WAN_CHECK_NO_TR069_WAN;
    }
    // Has to precede tr069_service, which indexes astService up to this count. A count of 0
    // passes, finds no service and gives the same result 1.
    if (list->ucCount > MAS_WAN_SERVICE_MAX) {
        LOGX("comm", LOG_FATAL, " wanNum is error:%d\n", list->ucCount);
        return WAN_CHECK_NO_TR069_WAN;
    }
    const MAS_WAN_SERVICE_INFO *svc = tr069_service(list);
    if (!svc) {
        LOGX("comm", LOG_DEBUG, " can't find TR069 wan channel  in  all wan service \n");
        return WAN_CHECK_NO_TR069_WAN;
    }
    const MAS_WAN_IPHOST_CFG &ip = svc->stWanIpHostCfg;
    // The address is tested before DNS, so a service lacking both reports 2, not 3.
    if (ip.uiIpAddress == 0) {
        LOGX("comm", LOG_DEBUG, "ip addr is not exist\n");
        return WAN_CHECK_NO_IP;
    }
    // One DNS server is enough; either may be missing.
    if (ip.uiPrimaryDns == 0 && ip.uiSecondaryDns == 0) {
        LOGX("comm", LOG_DEBUG, "dns addr is not exist\n");
        return WAN_CHECK_NO_DNS;
    }
    return WAN_CHECK_OK;
}

int wanConnConfigCheck(void)
{
    MasWanServiceList list;
    memset(&list, 0, sizeof list);
    int rc = MAS_GetAllWanServiceApi(MAS_MODULE_TR069, &list);
    return check_service_list(rc, &list);
}

int publish_inform_status(const char *status)
{
    pthread_mutex_lock(&inform_status_file_lock);
    // When the first write fails, && skips the second, so "handlestatus" keeps its old value.
    int rc = setcfgx(HGSTATUS_FILE, "informstatus", status) == 0 &&
                     setcfgx(HGSTATUS_FILE, "handlestatus", "0") == 0
                 ? 0
                 : -1;
    // Posted with the lock still held. Were it released between write and post,
    // publish_inform_timeout could find the semaphore at 0 and overwrite the outcome just written.
    sem_post(&SEM_INFORM_STATUS);
    pthread_mutex_unlock(&inform_status_file_lock);
    return rc;
}

int publish_inform_timeout(const char *status)
{
    pthread_mutex_lock(&inform_status_file_lock);
    // sem_trywait does not block, so the lock is never held waiting for a post. It takes a single
    // post: from a count of 2, one remains.
    int rc = sem_trywait(&SEM_INFORM_STATUS) == 0 ? 1
             : setcfgx(HGSTATUS_FILE, "informstatus", status) == 0 ? 0
                                                             : -1;
    pthread_mutex_unlock(&inform_status_file_lock);
    return rc;
}
