// The client's raw-block transport: a set or a get of one fixed-layout
// block with the agent's reply, and the set of a block given by its parts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tr069_msgClient.h"
#include "tr069_msgClient_internal.h"

namespace {

// Bytes of the content a get's reply carries, by the reply's block type; 0
// for a type without a fixed size (1104, the caller's buffer), -1 for a
// type the client does not take.
int reply_content_size(int blockType)
{
    switch (blockType) {
    case RAW_BLOCK_GET_ALL_WANSERVICE:
    case RAW_BLOCK_GET_ALL_WANSERVICE_FROM_MIB:
        return (int)sizeof(RemoteWanServiceList);
    case RAW_BLOCK_GET_PORTMAPPING:
        return (int)sizeof(PortMappingEntry);
    case RAW_BLOCK_QOS:
        return RAW_BLOCK_QOS_REPLY_SIZE;
    case RAW_BLOCK_GET_WAN_INDEX_BY_NAME:
        return 0;
    default:
        return -1;
    }
}

// The reply's content into reply: a copy of its fixed size, or len bytes
// into the caller's buffer for block 1104 (at most the block's maximum).
int take_reply_block(const Tr069Msg *msg, RawBlock *reply)
{
    int type = msg->raw.blockType;
    int size = reply_content_size(type);
    if (size < 0)
        return -1;
    reply->blockType = type;
    if (size == 0) {
        if (!reply->blockContent)
            return -1;
        size_t n = reply->len < TR069_MSG_RAW_BLOCK_MAX ? reply->len : TR069_MSG_RAW_BLOCK_MAX;
        memcpy(reply->blockContent, msg->raw.block, n);
        return 0;
    }
    void *copy = malloc((size_t)size);
    if (!copy)
        return -1;
    memcpy(copy, msg->raw.block, (size_t)size);
    reply->blockContent = copy;
    reply->len = (uint32_t)size;
    return 0;
}

// A set (9) or get (10) of block: 0 with the reply in msg, the request
// cycle's code, or the reply's non-zero result.
int block_request(Tr069Msg *msg, int sender, int msgType, const RawBlock *block)
{
    client_msg_init(msg, sender, msgType, 0);
    client_put_block(msg, block);
    int rc = msg_request_locked(msg);
    return rc != 0 ? rc : msg->result;
}

} // namespace

void client_put_block(Tr069Msg *msg, const RawBlock *block)
{
    printf("  at first  , copy  blockType");
    msg->raw.blockType = block->blockType;
    printf("  ten   ,   copy   blockConten");
    if (block->blockContent && block->len != 0)
        memcpy(msg->raw.block, block->blockContent, block->len);
}

int client_take_reply(RawBlock *reply, int want, void *out, size_t size)
{
    bool copied = reply->blockContent && reply->blockContent != out;
    int rc = reply->blockType == want ? 0 : -1;
    if (rc == 0 && copied)
        memcpy(out, reply->blockContent, size < reply->len ? size : reply->len);
    if (copied)
        free(reply->blockContent);
    reply->blockContent = nullptr;
    return rc;
}

CPE_C_BEGIN

int set_RawBlock_toTr09(int sender, const RawBlock *block)
{
    if (!block)
        return MSG_ERR_NULL_BLOCK;
    if (block->len > TR069_MSG_RAW_BLOCK_MAX)
        return MSG_ERR_PARAM_NUM;
    Tr069Msg msg;
    return block_request(&msg, sender, MSG_TYPE_SET_RAW_BLOCK, block);
}

int get_RawBlock_fromTr069(int sender, const RawBlock *request, RawBlock *reply)
{
    if (!request || !reply)
        return MSG_ERR_NULL_BLOCK;
    if (request->len > TR069_MSG_RAW_BLOCK_MAX)
        return MSG_ERR_PARAM_NUM;
    Tr069Msg msg;
    int rc = block_request(&msg, sender, MSG_TYPE_GET_RAW_BLOCK, request);
    return rc != 0 ? rc : take_reply_block(&msg, reply);
}

int tr069_set_block_common(int sender, const void *content, int len, int blockType)
{
    if (!content)
        return -1;
    if (len < 0)
        return MSG_ERR_PARAM_NUM;
    RawBlock block = {blockType, const_cast<void *>(content), (uint32_t)len};
    int rc = set_RawBlock_toTr09(sender, &block);
    printf("begin get queue, result %d \n", rc);
    return rc;
}

CPE_C_END
