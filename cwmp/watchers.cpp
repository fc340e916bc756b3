// The WAN-address watcher and the special-object watcher: two detached
// threads that poll the gateway for the rest of the process's life.
#include "watchers.h"

#include <pthread.h>
#include <semaphore.h>
#include <string.h>

#include "device_classify.h"
#include "event.h"
#include "host_env.h"
#include "kv_services.h"
#include "logger.h"
#include "tr069_channel_update.h"
#include "utils.h"
#include "wan_update_manage.h"

CPE_C_BEGIN
CPE_API char x_tq_stb_mac[STB_MAC_SIZE];
CPE_C_END

namespace {

// The failure texts of one thread start.
struct StartTexts {
    int level;
    const char *attr;
    const char *detach;
    const char *create;
};

const StartTexts WAN_IP_TEXTS = {LOG_DEBUG, "Thread attribute create failed\n",
                                 "set detached attribute failed \n",
                                 "Thread dev_get_wan_ip2 create failed \n"};
const StartTexts SPECIAL_OBJ_TEXTS = {LOG_ERROR, "Thread attribute create failed!\n",
                                      "set detached attribute failed!\n",
                                      "Thread pthread_update_dynamic_obj create failed!\n"};

int start_detached(void *(*body)(void *), const StartTexts &t)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        LOGX("handler", t.level, "%s", t.attr);
        return -1;
    }
    int rc = -1;
    pthread_t tid;
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0)
        LOGX("handler", t.level, "%s", t.detach);
    else if (pthread_create(&tid, &attr, body, nullptr) != 0)
        LOGX("handler", t.level, "%s", t.create);
    else
        rc = 0;
    pthread_attr_destroy(&attr);
    return rc;
}

// One check of the management address. The check fills a copy, so the
// record's route, mode and DNS fields (the local notice's) stay as they are
// and no reader sees a half-written record; the copy is stored before the
// change is raised, so the session it wakes binds to the new address.
void check_wan_ip(void)
{
    LOGX("handler", LOG_DEBUG, " period_query_mark =%d\n", get_period_query_mark());
    Tr069IpInfo info;
    get_tr069_ipaddr1(&info);
    if (check_wan_ip_update(&info, set_tr069_ipaddr1_address) != 0)
        LOGX("handler", LOG_FATAL, "period  check tr069 wan channel  ip params  failed \n");
}

void check_special_obj(void)
{
    if (check_iptv_wan_update() != 0) {
        LOGX("handler", LOG_DEBUG, "check_iptv_wan_update failed!\n");
    } else if (tr069enable_flag == 1 && hasIPTVchannel == 1) {
        if (handle_STB_info() != 0)
            LOGX("handler", LOG_FATAL, "handle_STB_info failed \n");
    } else {
        LOGX("handler", LOG_DEBUG, "hasIPTVchannel = %d\n", hasIPTVchannel);
    }
}

} // namespace

int pthread_wan_ip(void)
{
    return start_detached(handle_wan_ip, WAN_IP_TEXTS);
}

void *handle_wan_ip(void *)
{
    for (;;) {
        if (tr069enable_flag == 1)
            check_wan_ip();
        cpe_sleep_ms(WAN_IP_WATCH_PERIOD_MS);
    }
    return nullptr;
}

int pthread_handle_special_obj(void)
{
    return start_detached(handle_special_obj, SPECIAL_OBJ_TEXTS);
}

void *handle_special_obj(void *)
{
    memset(x_tq_stb_mac, 0, sizeof x_tq_stb_mac);
    for (;;) {
        check_special_obj();
        cpe_sleep_ms(SPECIAL_OBJ_WATCH_PERIOD_MS);
    }
    return nullptr;
}

int handle_STB_info(void)
{
    char list[STB_MAC_SIZE];
    int locate[4] = {0};
    memset(list, 0, sizeof list);
    int rc = dev_Services_TQ_IPTV_STBMAC(0, list, locate);
    if (rc != 0) {
        LOGX("handler", LOG_FATAL, "dev_Services_TQ_IPTV_STBMAC failed!\n");
        return rc;
    }
    list[sizeof list - 1] = '\0';
    if (list[0] == '\0' || strcmp(list, x_tq_stb_mac) == 0)
        return 0;
    strcpy_s(x_tq_stb_mac, list, sizeof x_tq_stb_mac);
    if (add_event(EVENT_STB_BIND, "") != 0) {
        LOGX("3", LOG_FATAL, "Add X TQ-COM STBBIND node in event_list failed\n");
        return -1;
    }
    LOGX("3", LOG_FATAL, "Add X TQ-COM STBBIND node in event_list success\n");
    sem_post(&SEM_INFORM);
    return 0;
}
