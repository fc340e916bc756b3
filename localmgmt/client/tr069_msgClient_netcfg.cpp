// The client's network-service requests: port mapping (the web interface
// only), QoS, ACL, DMZ and IPv6 information, each a raw block through the
// transport of tr069_msgClient_rawblock.cpp.
#include <stdio.h>
#include <string.h>

#include "tr069_msgClient.h"
#include "tr069_msgClient_internal.h"

namespace {

// Data bytes of each QoS operation (a get and its set, one above, alike).
const size_t QOS_QUEUE_SIZE = 76;
const size_t QOS_APP_SIZE = 148;

// The port-mapping calls' checks, in order: the caller, the entry (when the
// call takes one), the index. 0, or -1 after the printout.
int check_portmapping(int caller, bool needEntry, const void *entry, int index)
{
    if (caller != MSG_SENDER_WEB) {
        printf(" caller is %d, not web gui \n", caller);
        return -1;
    }
    if (needEntry && !entry) {
        printf(" portmapping_para is NULL ");
        return -1;
    }
    if (index < 0 || index > PORTMAPPING_INDEX_MAX) {
        printf(" portmapping index is invalid ");
        return -1;
    }
    return 0;
}

// A QoS block of operation with size bytes of data (the rest zero).
QosBlock qos_block(int operation, const void *data, size_t size)
{
    QosBlock b;
    memset(&b, 0, sizeof b);
    b.operation = operation;
    if (data)
        memcpy(b.data, data, size);
    return b;
}

int qos_set(int sender, int operation, const void *data, size_t size)
{
    if (!data)
        return -1;
    QosBlock b = qos_block(operation, data, size);
    RawBlock block = {RAW_BLOCK_QOS, &b, sizeof b};
    return set_RawBlock_toTr09(sender, &block);
}

// The get of operation; the first size bytes of the answer into out.
int qos_get(int sender, int operation, void *out, size_t size)
{
    if (!out)
        return -1;
    QosBlock b = qos_block(operation, nullptr, 0);
    RawBlock request = {RAW_BLOCK_QOS, &b, sizeof b};
    RawBlock reply = {0, nullptr, 0};
    int rc = get_RawBlock_fromTr069(sender, &request, &reply);
    return rc != 0 ? rc : client_take_reply(&reply, RAW_BLOCK_QOS, out, size);
}

bool one_bit_at_most(int mask)
{
    unsigned m = (unsigned)mask;
    return (m & (m - 1)) == 0;
}

} // namespace

CPE_C_BEGIN

int remote_set_portmapping(int caller, int index, const PortMappingEntry *entry)
{
    if (check_portmapping(caller, true, entry, index) != 0)
        return -1;
    PortMappingSetBlock b;
    memset(&b, 0, sizeof b);
    b.index = index;
    b.entry = *entry;
    RawBlock block = {RAW_BLOCK_SET_PORTMAPPING, &b, sizeof b};
    return set_RawBlock_toTr09(caller, &block);
}

// 0 also when the exchange failed: the entry is then left as it was.
int remote_get_portmapping(int caller, int index, PortMappingEntry *entry)
{
    if (check_portmapping(caller, true, entry, index) != 0)
        return -1;
    int32_t at = index;
    RawBlock request = {RAW_BLOCK_GET_PORTMAPPING, &at, sizeof at};
    RawBlock reply = {0, nullptr, 0};
    if (get_RawBlock_fromTr069(caller, &request, &reply) != 0)
        return 0;
    return client_take_reply(&reply, RAW_BLOCK_GET_PORTMAPPING, entry, sizeof *entry);
}

// 0 whatever the agent answered.
int remote_del_portmapping(int caller, int index)
{
    if (check_portmapping(caller, false, nullptr, index) != 0)
        return -1;
    int32_t at = index;
    RawBlock block = {RAW_BLOCK_DEL_PORTMAPPING, &at, sizeof at};
    set_RawBlock_toTr09(caller, &block);
    return 0;
}

int set_qos_queue(int sender, const void *queue)
{
    return qos_set(sender, QOS_SET_QUEUE, queue, QOS_QUEUE_SIZE);
}

int get_qos_queue(int sender, void *queue)
{
    return qos_get(sender, QOS_GET_QUEUE, queue, QOS_QUEUE_SIZE);
}

int set_qos_app(int sender, const void *app)
{
    int rc = qos_set(sender, QOS_SET_APP, app, QOS_APP_SIZE);
    if (app)
        printf("begin get queue, result %d \n", rc);
    return rc;
}

int get_qos_app(int sender, void *app)
{
    return qos_get(sender, QOS_GET_APP, app, QOS_APP_SIZE);
}

int set_qos_classification(int sender, const void *classification)
{
    return qos_set(sender, QOS_SET_CLASSIFICATION, classification, QOS_DATA_SIZE);
}

int get_qos_classification(int sender, void *classification)
{
    return qos_get(sender, QOS_GET_CLASSIFICATION, classification, QOS_DATA_SIZE);
}

int tr069_set_acl_cfg(int sender, const void *acl)
{
    return tr069_set_block_common(sender, acl, (int)sizeof(AclInfo), RAW_BLOCK_ACL);
}

int tr069_set_dmz_cfg(int sender, const int *dmz)
{
    if (!dmz) {
        printf(" xi_DmzInfo  is NULL  failed !");
        return -1;
    }
    printf(" ACS_DMZ_INFO  is %d \n", (int)sizeof(DmzInfo));
    printf(" DMZSum        is %d \n", dmz[0]);
    RawBlock block = {RAW_BLOCK_DMZ, const_cast<int *>(dmz), sizeof(DmzInfo)};
    int rc = set_RawBlock_toTr09(sender, &block);
    printf("tr069_set_dmz_cfg is starting , ret is %d \n", rc);
    return rc;
}

// A text of 200 characters or more does not fit its field: 1002.
int tr069_set_ipv6_info(int sender, const char *text, const char *ipv6Info, int mask)
{
    if (!text || !ipv6Info)
        return -1;
    if (!one_bit_at_most(mask)) {
        printf("\r\n%s, %d mask %x is invaild!\r\n", __func__, __LINE__, (unsigned)mask);
        return -1;
    }
    if (strnlen(text, IPV6_TEXT_SIZE) >= IPV6_TEXT_SIZE ||
        strnlen(ipv6Info, IPV6_TEXT_SIZE) >= IPV6_TEXT_SIZE)
        return MSG_ERR_PARAM_NUM;
    Ipv6InfoBlock b;
    memset(&b, 0, sizeof b);
    b.mask = mask;
    strcpy(b.text, text);
    strcpy(b.ipv6Info, ipv6Info);
    return tr069_set_block_common(sender, &b, (int)sizeof b, RAW_BLOCK_IPV6_INFO);
}

CPE_C_END
