// The client's WAN-service requests: the two listings, the update request
// (create, modify, delete), the extend information, the index by name, and
// the two WAN notices. Each is a raw block through the transport of
// tr069_msgClient_rawblock.cpp.
#include <stdio.h>
#include <string.h>

#include "tr069_msgClient.h"
#include "tr069_msgClient_internal.h"

namespace {

// The WAN manager's sender id: its update requests name the command line's
// middleware module.
const int SENDER_WAN_MANAGER = 2;
const uint8_t MODULE_CLI = 3;
// The highest module id taken by notify_wanservice_change_for_private_omci_api: 7 passes, 8 is
// refused with -1.
const unsigned char PRIVATE_OMCI_MODULE_MAX = 7;
// Goes out as the name of a name and value pair; the WAN's own name travels as the value.
const char WAN_ACTIVE_NOTICE[] = "LOWLAYER_WAN_ACTIVE";

// Block 1102 or 1105 into out.
int get_wan_list(int sender, int blockType, RemoteWanServiceList *out)
{
    if (!out)
        return -1;
    // A listing request is its block type alone, with no body.
    RawBlock request = {blockType, nullptr, 0};
    RawBlock reply = {0, nullptr, 0};
    int rc = get_RawBlock_fromTr069(sender, &request, &reply);
    // A transport failure goes back to the caller unchanged and client_take_reply is not reached.
    // Otherwise that call gets the type that was asked for and the size of out, so its result
    // becomes the result of the listing.
    return rc != 0 ? rc : client_take_reply(&reply, blockType, out, sizeof *out);
}

} // namespace

CPE_C_BEGIN

int remote_get_all_wanservice_from_tr069(int sender, RemoteWanServiceList *out)
{
    return get_wan_list(sender, RAW_BLOCK_GET_ALL_WANSERVICE, out);
}

int remote_get_all_wanservice_from_tr069_mib(int sender, RemoteWanServiceList *out)
{
    return get_wan_list(sender, RAW_BLOCK_GET_ALL_WANSERVICE_FROM_MIB, out);
}

int TR069_GetAllWanServiceApi(int sender, RemoteWanServiceList *out)
{
    return remote_get_all_wanservice_from_tr069(sender, out);
}

int tr069_get_allwanservice_from_cpe_mib(int sender, RemoteWanServiceList *out)
{
    return remote_get_all_wanservice_from_tr069_mib(sender, out);
}

// The create, modify and delete functions below all end here and differ only in optFlag and in
// which service they pass as old or new. Bad input returns -1 before anything is sent.
int remote_Update_WanService_toTr09(int sender, signed char optFlag,
                                    const RemoteWanServiceInfo *oldService,
                                    const RemoteWanServiceInfo *newService)
{
    printf("  notifyWanServiceChangeApi   begin ");
    // This is a range test, so an operation is accepted only if its constant lies from
    // REMOTE_WAN_ADD to REMOTE_WAN_MODIFY_BY_AGENT. One added outside those bounds is refused
    // until the test is widened.
    if (optFlag < REMOTE_WAN_ADD || optFlag > REMOTE_WAN_MODIFY_BY_AGENT) {
        printf(" input error :optFlag=%d \n", optFlag);
        return -1;
    }
    // Needed for every operation, including a delete, which names the service to remove through
    // this argument.
    if (!newService) {
        printf(" input error :pstNewWanService == NULL");
        return -1;
    }
    // Only REMOTE_WAN_MODIFY insists on the old service. REMOTE_WAN_MODIFY_BY_AGENT may come
    // without one.
    if (optFlag == REMOTE_WAN_MODIFY && !oldService) {
        printf(" input error : (  optFlag == 1 )  &&  (pstOldWanService == NULL )  ");
        return -1;
    }
    RemoteWanUpdateRequest req;
    // Without an old service nothing else writes stOldService, so this is what makes it go out as
    // zeros instead of stack contents.
    memset(&req, 0, sizeof req);
    // Sender 2 yields module 3; all other senders yield 0.
    req.ucModuleId = sender == SENDER_WAN_MANAGER ? MODULE_CLI : 0;
    req.optFlag = optFlag;
    if (oldService)
        req.stOldService = *oldService;
    req.stNewService = *newService;
    // The block points at the local req without copying it, so it must not be kept beyond this
    // call.
    RawBlock block = {RAW_BLOCK_UPDATE_WANSERVICE, &req, sizeof req};
    return set_RawBlock_toTr09(sender, &block);
}

int TR069_CreateSingleWanServiceApi(int sender, const RemoteWanServiceInfo *newService)
{
    return remote_Update_WanService_toTr09(sender, REMOTE_WAN_ADD, nullptr, newService);
}

int TR069_ModifySingleWanServiceApi(int sender, const RemoteWanServiceInfo *oldService,
                                    const RemoteWanServiceInfo *newService)
{
    return remote_Update_WanService_toTr09(sender, REMOTE_WAN_MODIFY, oldService, newService);
}

int TR069_DelSingleWanServiceApi(int sender, const RemoteWanServiceInfo *service)
{
    // The service to delete takes the place of the new service; the old one stays null, which the
    // check for REMOTE_WAN_MODIFY lets through.
    return remote_Update_WanService_toTr09(sender, REMOTE_WAN_DELETE, nullptr, service);
}

int tr069_modify_singlewanservice_api_save_mib(int sender, const RemoteWanServiceInfo *oldService,
                                               const RemoteWanServiceInfo *newService)
{
    return remote_Update_WanService_toTr09(sender, REMOTE_WAN_MODIFY_BY_AGENT, oldService,
                                           newService);
}

int TR069_SetWan_Extend_Info(int sender, const wan_extend_info *info)
{
    if (!info) {
        printf(" input error :pstWan_Extend_Info == NULL");
        return -1;
    }
    // The block refers to the caller's structure directly. The cast is there because the block's
    // pointer is not const.
    RawBlock block = {RAW_BLOCK_SET_WAN_EXTEND_INFO, const_cast<wan_extend_info *>(info),
                      sizeof *info};
    return set_RawBlock_toTr09(sender, &block);
}

// The request carries the name up to its terminator or nameLen bytes,
// whichever is shorter (the rest of the block is zero), so a length larger
// than the caller's text reads nothing beyond it.
int remote_get_wan_index_by_wanname(int sender, const char *wanName, int nameLen, int *index,
                                    char *name, int nameSize)
{
    if (!wanName || !index || !name || nameSize <= 0)
        return -1;
    // The bounds come before the cast to size_t below, where a negative length would turn into a
    // huge one. Zero is allowed and gives a request with an empty name.
    if (nameLen < 0 || nameLen > TR069_MSG_RAW_BLOCK_MAX)
        return MSG_ERR_PARAM_NUM;
    RemoteWanIndexReply answer;
    memset(&answer, 0, sizeof answer);
    RawBlock request = {RAW_BLOCK_GET_WAN_INDEX_BY_NAME, const_cast<char *>(wanName),
                        (uint32_t)strnlen(wanName, (size_t)nameLen)};
    // Unlike the listings, this reply starts out with a buffer, the local answer, which is also
    // the target given to client_take_reply.
    RawBlock reply = {0, &answer, sizeof answer};
    int rc = get_RawBlock_fromTr069(sender, &request, &reply);
    if (rc == 0)
        rc = client_take_reply(&reply, RAW_BLOCK_GET_WAN_INDEX_BY_NAME, &answer, sizeof answer);
    // On failure neither *index nor name has been written.
    if (rc != 0)
        return rc;
    *index = answer.index;
    // The cast relies on nameSize having been checked as positive at the top.
    client_copy_text(name, (size_t)nameSize, answer.name, sizeof answer.name);
    return 0;
}

// The first two arguments are ignored, and the notice goes out as MSG_SENDER_NOTIFIER whoever
// calls.
int notifyWanActive(int, char, const char *wanName)
{
    if (!wanName)
        return -1;
    char *names[1] = {const_cast<char *>(WAN_ACTIVE_NOTICE)};
    char *values[1] = {const_cast<char *>(wanName)};
    return notifyChangedValues_toTr069(MSG_SENDER_NOTIFIER, names, values, 1);
}

int notify_wanservice_change_for_private_omci_api(unsigned char moduleId)
{
    // The type is unsigned, so only the upper bound needs a test.
    if (moduleId > PRIVATE_OMCI_MODULE_MAX) {
        printf("input error: moduleid = %d \n", moduleId);
        return -1;
    }
    WanServiceChangeNotice notice;
    memset(&notice, 0, sizeof notice);
    notice.ucModuleId = moduleId;
    // The notice reports a modification in every case and carries no service data from the caller,
    // just the module id.
    notice.optFlag = WAN_UPDATE_NOTIFY_TYPE_MODIFY;
    RawBlock block = {RAW_BLOCK_WANSERVICE_CHANGE_PRIVATE_OMCI, &notice, sizeof notice};
    return notify_RawBlock_toTr09(MSG_SENDER_OMCI, &block);
}

CPE_C_END
