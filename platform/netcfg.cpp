// Network-settings services stand-in: see kv_netcfg.h.
#include "kv_netcfg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "sim.h"

namespace {

// The data size of a QoS operation and its pair, or 0 for an unknown one.
size_t qos_size(int operation)
{
    // Zero doubles as the unknown-operation mark that qos_run tests, so no valid operation may
    // have size 0.
    switch (operation) {
    case QOS_GET_QUEUE:
    case QOS_SET_QUEUE:
        return 76;
    case QOS_GET_APP:
    case QOS_SET_APP:
        return 148;
    case QOS_GET_CLASSIFICATION:
    case QOS_SET_CLASSIFICATION:
        return QOS_DATA_SIZE;
    default:
        return 0;
    }
}

// The sim/ file of the settings an operation gets or sets.
std::string qos_file(int operation)
{
    // Setting bit 0 leaves an odd code alone and raises an even one by one: 2 and 3 both give
    // qos_3, which lets a get find what its set stored.
    return "qos_" + std::to_string(operation | 1);
}

int qos_store(int operation, const uint8_t *data, size_t size)
{
    // Two hex digits per byte: 76 bytes become 152 characters.
    std::string hex;
    char pair[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(pair, sizeof pair, "%02x", data[i]);
        hex += pair;
    }
    return sim_write(qos_file(operation).c_str(), hex.c_str());
}

void qos_load(int operation, uint8_t *data, size_t size)
{
    std::vector<char> hex(size * 2 + 1);
    int n = sim_read(qos_file(operation).c_str(), hex.data(), hex.size());
    // Zeroing first means that a missing or short file leaves the remaining bytes of data at zero.
    memset(data, 0, size);
    // Only whole pairs are decoded, so a trailing odd digit is dropped; with n at 0 or below the
    // loop does not run.
    for (int i = 0; i + 1 < n; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], '\0'};
        data[i / 2] = (uint8_t)strtoul(pair, nullptr, 16);
    }
}

int qos_run(const QosBlock *q, void *reply)
{
    size_t size = qos_size(q->operation);
    if (size == 0)
        return -1;
    // Odd codes are sets and leave reply untouched, so it may be null for them; only a get needs
    // it.
    if (q->operation & 1)
        return qos_store(q->operation, q->data, size);
    if (!reply)
        return -1;
    qos_load(q->operation, (uint8_t *)reply, size);
    return 0;
}

} // namespace

SIM_API int process_qos_operation(const void *block, void *reply)
{
    if (!block)
        return -1;
    QosBlock q;
    // Copies the whole record whatever the operation, so even a get must pass a full QosBlock.
    memcpy(&q, block, sizeof q);
    // A non-zero ordered code skips qos_run, leaving both the stored settings and reply as they
    // were.
    int rc = sim_devret("process_qos_operation");
    if (rc == 0)
        rc = qos_run(&q, reply);
    sim_journal("process_qos_operation op=%d len=%zu -> %d", q.operation, qos_size(q.operation), rc);
    return rc;
}

SIM_API int msg_set_acl(const void *acl)
{
    int rc = acl ? sim_devret("msg_set_acl") : -1;
    sim_journal("msg_set_acl len=%d -> %d", acl ? ACL_INFO_SIZE : 0, rc);
    return rc;
}

SIM_API int msg_set_dmz(const void *dmz)
{
    // Starts zeroed so that the journal line below can print DMZSum even for a missing record.
    DmzInfo d = {};
    if (dmz)
        memcpy(&d, dmz, sizeof d);
    int rc = dmz ? sim_devret("msg_set_dmz") : -1;
    sim_journal("msg_set_dmz len=%d DMZSum=%d -> %d", dmz ? DMZ_INFO_SIZE : 0, d.DMZSum, rc);
    return rc;
}

SIM_API int set_ipv6_info(const void *info)
{
    Ipv6InfoBlock b = {};
    if (info)
        memcpy(&b, info, sizeof b);
    int rc = info ? sim_devret("set_ipv6_info") : -1;
    // strnlen stops at the field size, so a text that fills its field without a terminator is not
    // read past its end.
    sim_journal("set_ipv6_info mask=0x%x text=%zu info=%zu -> %d", (unsigned)b.mask,
                strnlen(b.text, sizeof b.text), strnlen(b.ipv6Info, sizeof b.ipv6Info), rc);
    return rc;
}

SIM_API int deal_notify_local_factory_reset_all(void)
{
    int rc = sim_devret("deal_notify_local_factory_reset_all");
    sim_journal("deal_notify_local_factory_reset_all -> %d", rc);
    return rc;
}
