// The parts of the local message protocol that the agent and the client
// library both compute: reply types, System V keys, secret names, the reply
// wait and the removal of waiting replies.
#include "tr069_msg_protocol.h"

#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "host_env.h"
#include "tr069_msg_protocol_internal.h"

namespace {

const char *const SECRET_WORDS[] = {"Password", "Passwd", "Passphrase", "PreSharedKey",
                                    "WEPKey", "Secret", "PSK"};

} // namespace

int tr069_msg_reply_timeout_ms(void)
{
    return REPLY_POLL_SLEEPS * (int)cpe_scaled_ms(REPLY_POLL_SLEEP_MS);
}

int msg_clear_stale_replies(int qid, long type)
{
    Tr069Msg stale;
    int n = 0;
    while (msgrcv(qid, &stale, TR069_MSG_BODY_SIZE, type, MSG_NOERROR | IPC_NOWAIT) >= 0)
        n++;
    return n;
}

CPE_C_BEGIN

int getRecvmsgTypeBySender(int sender)
{
    if (sender >= 2 && sender <= 9)
        return sender + 8;
    if ((sender >= 18 && sender <= 32 && sender % 2 == 0) || sender == 40)
        return sender + 1;
    return -1;
}

int tr069_msg_key(const char *path, int proj)
{
    char host[512];
    if (cpe_dev_path(path, host, sizeof host) != 0)
        return -1;
    return (int)ftok(host, proj);
}

int tr069_msg_secret_name(const char *name)
{
    if (!name)
        return 0;
    const char *leaf = strrchr(name, '.');
    leaf = leaf ? leaf + 1 : name;
    for (const char *word : SECRET_WORDS)
        if (strstr(leaf, word))
            return 1;
    return 0;
}

CPE_C_END
