/*
 * Carries selected settings across a factory reset. Two files bridge the restart:
 * saveReservedConfigFile keeps a full copy of the value tree, and SaveFactoryResetType records the
 * kind of reset. restoreReservedKeyConfig later loads the copy as a separate tree, lets
 * RestoreKeyPathInit choose the paths for that reset type and edition, and moves those objects and
 * parameter values into the live tree before saving it. raiseBindEvent depends on the type
 * remembered by that step, so it does nothing unless a restore chose a list earlier in the same
 * process.
 */
#include "dev_config_reserve.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boot_version_control.h"
#include "cfg_file_util.h"
#include "device_classify.h"
#include "generalConfig.h"
#include "host_env.h"
#include "kv_pon.h"
#include "logger.h"
#include "mib_operation.h"
#include "mib_save.h"
#include "mib_xml_parse_to_objtree.h"
#include "utils.h"

#define RESET_TYPE_FILE "/kvconf/factory_reset_type"
#define ZPMS_MARK_FILE "/kvconf/zpms_factoryreset_mark"
#define LIVE_MIB "/kvconf/cpe_mib.xml"
#define RESERVE_MIB "/kvconf/reserve_cpe_mib.xml"
#define KEPT_MODE 0600 // kept settings hold passwords

// These numbers are stored in the reset-type file, so changing them would alter the meaning of a
// file written before the restart.
#define RESET_LOCAL 0
#define RESET_REMOTE 1
#define RESET_OTHER 2

char restore_key_paths[RESTORE_KEY_PATH_NUM][RESTORE_KEY_PATH_SIZE];
// Stays -1 until RestoreKeyPathInit has accepted a type; raiseBindEvent takes -1 to mean that no
// reset was restored.
int reserved_reset_type = -1;

void SaveFactoryResetType(int type)
{
    char text[32];
    // Written as a decimal line, which GetFactoryRestType reads back with atoi: a remote reset is
    // stored as "1" and a line end.
    snprintf(text, sizeof text, "%d\n", type);
    if (cfg_file_write(RESET_TYPE_FILE, text, 0644) != 0)
        LOGX("config_restore", LOG_FATAL, "write %s failed\n", RESET_TYPE_FILE);
    if (type == RESET_REMOTE && (U_ISP_MINOR_NAME == 303 || U_ISP_MINOR_NAME == 104))
        cfg_file_write(ZPMS_MARK_FILE, "\n", 0644);
}

// *out is written only on success, so a caller's initial value survives each -1 return. Only the
// first line counts, and text that does not begin with a number reads as 0, the local type.
int GetFactoryRestType(int *out)
{
    if (!out) {
        LOGX("config_restore", LOG_FATAL, "Param is NULL\n");
        return -1;
    }
    FILE *f = fopen(dev_path(RESET_TYPE_FILE).c_str(), "r");
    if (!f) {
        LOGX("config_restore", LOG_FATAL, "Open" RESET_TYPE_FILE " failed\n");
        return -1;
    }
    char line[200];
    int got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got) {
        LOGX("config_restore", LOG_FATAL, "get" RESET_TYPE_FILE " failed\n");
        return -1;
    }
    *out = atoi(line);
    return 0;
}

int saveReservedConfigFile(void)
{
    // The tree is saved first so that the copy also includes changes that so far exist only in
    // memory.
    save_cpe_mib_xml();
    return cfg_file_copy(LIVE_MIB, RESERVE_MIB, KEPT_MODE);
}

// Reads path from the tree under root but writes it through general_set_param_operate, which is
// given no tree. Every failure becomes -1; the original code appears only in the log, together
// with the path and without the value.
int general_set_reserved_param_operate(ObjNode *root, const char *path)
{
    if (!root || !path) {
        LOGX("config_restore", LOG_FATAL, "input para error\n");
        return -1;
    }
    char value[PARAM_VALUE_SIZE] = {0};
    int rc = getParamValueSpecifyTree_s(root, path, value);
    if (rc != 0) {
        LOGX("config_restore", LOG_FATAL, "read reserved param %s failed, result %d\n", path, rc);
        return -1;
    }
    rc = general_set_param_operate(path, value);
    if (rc != 0) {
        LOGX("config_restore", LOG_FATAL, "set reserved param %s failed, result %d\n", path, rc);
        return -1;
    }
    return 0;
}

// ---- the kept-path lists ----

static int key_path_count;

static void add_key_path(const char *path)
{
    // Once the table is full further paths are ignored, which keeps the index inside
    // restore_key_paths.
    if (key_path_count >= RESTORE_KEY_PATH_NUM)
        return;
    // The size is the last argument here, unlike the strcpy_s of the C standard, where it comes
    // second.
    strcpy_s(restore_key_paths[key_path_count++], path, RESTORE_KEY_PATH_SIZE);
}

static void add_key_paths(const char *const *paths, size_t n)
{
    for (size_t i = 0; i < n; i++)
        add_key_path(paths[i]);
}

// The count comes from sizeof, so table must be a real array; a pointer would compile and give a
// wrong count.
#define ADD_ALL(table) add_key_paths(table, sizeof(table) / sizeof(table[0]))

#define MS "InternetGatewayDevice.ManagementServer."
#define WCD "InternetGatewayDevice.WANDevice.1.WANConnectionDevice."
#define VOICE "InternetGatewayDevice.Services.VoiceService."
// n must be a string literal, because the path is built by joining adjacent literals:
// SIP_LINE("1") "URI" ends in "Line.1.SIP.URI".
#define SIP_LINE(n) "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.Line." n ".SIP."

static const char *const acs_params[] = {
    MS "URL", MS "Username", MS "Password", MS "ConnectionRequestUsername",
    MS "ConnectionRequestPassword",
};

static const char *const ppp1_params[] = {
    WCD "1.WANPPPConnection.1.Username",
    WCD "1.WANPPPConnection.1.Password",
    WCD "1.X_KV_WANGponLinkConfig.VLANIDMark",
    WCD "1.X_KV_WANGponLinkConfig.VLANID",
};

static const char *const ip2_params[] = {
    WCD "2.WANIPConnection.1.ExternalIPAddress",
    WCD "2.WANIPConnection.1.SubnetMask",
    WCD "2.WANIPConnection.1.DefaultGateway",
    WCD "2.X_KV_WANGponLinkConfig.VLANIDMark",
    WCD "2.X_KV_WANGponLinkConfig.VLANID",
};

static const char *const sip_lines[] = {
    SIP_LINE("1") "AuthUserName", SIP_LINE("1") "AuthPassword", SIP_LINE("1") "URI",
    "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.Line.1.Enable",
    SIP_LINE("2") "AuthUserName", SIP_LINE("2") "AuthPassword", SIP_LINE("2") "URI",
    "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.Line.2.Enable",
};

static const char *const extra_wlans[] = {
    "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.",
    "InternetGatewayDevice.LANDevice.1.WLANConfiguration.3.",
    "InternetGatewayDevice.LANDevice.1.WLANConfiguration.4.",
};

static int device_has_voice(void)
{
    return isDeviceWithVoIP() == 1 && isDeviceNeedVoip() == 1;
}

static void add_voice_service(void)
{
    if (device_has_voice())
        add_key_path(VOICE);
}

// Editions 1, 2 and 3 of the local list, up to the extra Wi-Fi networks.
static void add_local_national(int e)
{
    // Entries are restored in the order they are added. Editions 1 and 3 share this opening part,
    // while edition 2 adds the same entries in its own branch below.
    if (e == 1 || e == 3) {
        ADD_ALL(acs_params);
        add_key_path(WCD);
    }
    if (e == 1) {
        add_key_path("InternetGatewayDevice.DeviceInfo.X_TQ-COM_TeleComAccount.");
        add_voice_service();
        add_key_path("InternetGatewayDevice.X_TQ-COM_UserInfo.");
    } else if (e == 3) {
        add_key_path("InternetGatewayDevice.X_JN_Function.Web.AdminName");
        add_key_path("InternetGatewayDevice.X_JN_Function.Web.AdminPassword");
        add_voice_service();
        add_key_path("InternetGatewayDevice.X_JN_UserInfo.");
    } else if (e == 2) {
        ADD_ALL(acs_params);
        add_key_path("InternetGatewayDevice.DeviceInfo.X_RVMB_TeleComAccount.");
        add_key_path(WCD);
        add_voice_service();
        add_key_path("InternetGatewayDevice.X_RVMB_UserInfo.");
        add_key_path("InternetGatewayDevice.Services.X_RVMB_MWBAND.");
        add_key_path("InternetGatewayDevice.Time.");
    }
}

static void build_local_list(void)
{
    int e = U_ISP_NAME;
    add_local_national(e);
    if ((e == 1 || e == 2 || e == 3) && isDeviceWithWifi() == 1 && isDeviceNeedMultiSsid() == 1)
        ADD_ALL(extra_wlans);
    if (e == 9) {
        // The live tree is searched, because a path without a live node cannot be restored and
        // would only be logged as failed. Without the PPP connection its four entries are left
        // out.
        if (objNode_search(WCD "1.WANPPPConnection.1."))
            ADD_ALL(ppp1_params);
        if (objNode_search(WCD "2.WANIPConnection.1."))
            ADD_ALL(ip2_params);
        ADD_ALL(sip_lines);
    }
    // Added in every edition, so a local reset has at least this one path.
    add_key_path("InternetGatewayDevice.X_KVT_AGENT.FirstInstallFlag");
}

static void build_remote_list(void)
{
    // The two tests are independent. When neither holds the list stays empty and the restore
    // changes no node.
    if (U_ISP_NAME == 3) {
        ADD_ALL(acs_params);
        add_key_path(WCD "1.");
    }
    if (U_ISP_MINOR_NAME == 101) {
        ADD_ALL(acs_params);
        add_key_path("InternetGatewayDevice.DeviceInfo.X_TQ-COM_TeleComAccount.");
    }
}

void RestoreKeyPathInit(int type)
{
    // Clearing is needed for more than tidiness: the restore loop stops at the first empty entry,
    // so paths left from an earlier call would be restored too.
    memset(restore_key_paths, 0, sizeof restore_key_paths);
    key_path_count = 0;
    if (type == RESET_LOCAL) {
        // Type 2 builds a list only with minor edition 303, where it uses the remote one.
        // Elsewhere it returns with an empty list and reserved_reset_type unchanged, as an unknown
        // type does after logging.
        build_local_list();
    } else if (type == RESET_REMOTE || (type == RESET_OTHER && U_ISP_MINOR_NAME == 303)) {
        build_remote_list();
    } else if (type != RESET_OTHER) {
        LOGX("config_restore", LOG_FATAL, " factory reset type %d is wrong\n", type);
        return;
    } else {
        return;
    }
    reserved_reset_type = type;
}

// ---- moving kept nodes into the value tree ----

// The link in node's parent that points at node, or NULL.
static ObjNode **child_link(ObjNode *node)
{
    // Returns the address of the pointer and not the previous node, so the first child and a later
    // sibling are relinked in the same way. The caller must have checked that node has a parent.
    ObjNode **pp = &node->parent->first_child;
    while (*pp && *pp != node)
        pp = &(*pp)->next;
    return *pp ? pp : nullptr;
}

// Exchanges the live node and the kept node between their trees: each takes
// the other's place (parent and position among the siblings).
static int ChangeObjNode(ObjNode *live, ObjNode *kept)
{
    if (!live->parent || !kept->parent)
        return -1;
    // Both links are looked up before anything is written, so a failure leaves both trees as they
    // were.
    ObjNode **live_link = child_link(live), **kept_link = child_link(kept);
    if (!live_link || !kept_link)
        return -1;
    // The old neighbours are saved first because the assignments below overwrite them. With live
    // siblings A, L, B and kept siblings X, K, Y the result is A, K, B and X, L, Y. Children move
    // along with their node. The two nodes must not be adjacent in one list, or a node would end
    // up pointing at itself.
    ObjNode *live_parent = live->parent, *live_next = live->next;
    ObjNode *kept_parent = kept->parent, *kept_next = kept->next;
    *live_link = kept;
    kept->next = live_next;
    kept->parent = live_parent;
    *kept_link = live;
    live->next = kept_next;
    live->parent = kept_parent;
    return 0;
}

// Unlinks the live node from its parent and frees it with its subtree.
static int RemoveObjNode(ObjNode *live)
{
    if (!live->parent)
        return -1;
    ObjNode **link = child_link(live);
    if (!link)
        return -1;
    *link = live->next;
    // The node is cut off from its siblings before being freed, as those remain part of the live
    // tree.
    live->next = nullptr;
    live->parent = nullptr;
    freeObjTree(live);
    return 0;
}

// The live object is made to match the kept tree, including absence: an object that the kept tree
// lacks is removed, so a factory default does not reappear in its place. A path missing from the
// live tree fails even when a kept node exists, since there is no position to put it in.
static int restoreReservedObjByPath(const char *path, ObjNode *kept_root)
{
    ObjNode *kept = objNodeSpecifyTree_search(path, kept_root);
    ObjNode *live = getObject(path);
    if (!live) {
        LOGX("config_restore", LOG_FATAL, "Ge ObjNode %s On RootNode failed\n", path);
        return -1;
    }
    if (kept) {
        if (ChangeObjNode(live, kept) == 0)
            return 0;
        LOGX("config_restore", LOG_FATAL, "ChangeObjNode %s On RootNode failed\n", path);
        return -1;
    }
    if (RemoveObjNode(live) == 0)
        return 0;
    LOGX("config_restore", LOG_FATAL, "RemoveObjNode %s On RootNode failed\n", path);
    return -1;
}

static void ChangeParamNode(ParamNode *live, const ParamNode *kept)
{
    // Only the value and the two noti fields are taken over, so the live node keeps its links and
    // everything else it holds. The buffer is cleared first so that no end of a longer old value
    // remains behind a shorter new one.
    memset(live->value, 0, sizeof live->value);
    strcpy_s(live->value, kept->value, sizeof live->value);
    live->noti = kept->noti;
    live->noti_kept = kept->noti_kept;
}

// Unlinks the live parameter from its object. It is handed to the separate
// tree's root, which is freed whole at the end of the restore.
static int RemoveParamNode(ParamNode *live, ObjNode *kept_root)
{
    ParamNode **pp = &live->owner->first_param;
    while (*pp && *pp != live)
        pp = &(*pp)->next;
    if (!*pp)
        return -1;
    *pp = live->next;
    // Changing the owner and putting the node at the head of the root's list makes the separate
    // tree responsible for its memory; nothing is freed here.
    live->owner = kept_root;
    live->next = kept_root->first_param;
    kept_root->first_param = live;
    return 0;
}

// Unlike objects, a parameter present in both trees is not exchanged; its value is copied into the
// live node. A missing live parameter is reported only by the caller's log line.
static int restoreReservedParamByPath(const char *path, ObjNode *kept_root)
{
    ParamNode *kept = paramNodeSpecifyTree_search(path, kept_root);
    ParamNode *live = paramNode_get(path);
    if (!live)
        return -1;
    if (kept) {
        ChangeParamNode(live, kept);
        return 0;
    }
    if (RemoveParamNode(live, kept_root) == 0)
        return 0;
    LOGX("config_restore", LOG_FATAL, "RemoveParamNode %s On RootNode failed\n", path);
    return -1;
}

static void restoreReservedKeyConfigPaths(ObjNode *kept_root)
{
    for (int i = 0; i < RESTORE_KEY_PATH_NUM && restore_key_paths[i][0]; i++) {
        const char *path = restore_key_paths[i];
        // A trailing dot marks an object with its whole subtree: "InternetGatewayDevice.Time." is
        // moved as an object, while a path ending in "FirstInstallFlag" is a single parameter. The
        // loop condition excludes empty entries, so the index cannot be negative. A failed path is
        // logged and the rest still go ahead.
        int rc = path[strlen(path) - 1] == '.' ? restoreReservedObjByPath(path, kept_root)
                                               : restoreReservedParamByPath(path, kept_root);
        if (rc != 0)
            LOGX("config_restore", LOG_FATAL, " factory reset path %s failed \n", path);
    }
}

static int isReservedConfigFileExist(void)
{
    // The result is turned round: 0 means the file is there, -1 that it is not.
    return cfg_file_exists(RESERVE_MIB) ? 0 : -1;
}

void restoreReservedKeyConfig(void)
{
    if (isReservedConfigFileExist() != 0) {
        LOGX("config_restore", LOG_FATAL, "Reserver_cpe_mib.xml is not exist");
        return;
    }
    // Zeroed memory gives the root null links, so it starts as an empty tree. From here on each
    // way out has to free it.
    ObjNode *kept_root = (ObjNode *)calloc(1, sizeof(ObjNode));
    if (!kept_root) {
        LOGX("config_restore", LOG_FATAL, "malloc obj node failed\n");
        return;
    }
    if (load_cpe_xml_reserved_mib(kept_root) != 0) {
        freeObjTree(kept_root);
        LOGX("config_restore", LOG_FATAL, "load reserve obj tree failed \n");
        return;
    }
    int type = 0;
    // The type is read before the live tree is touched, so a missing or empty type file leaves the
    // live settings unchanged.
    if (GetFactoryRestType(&type) != 0) {
        LOGX("config_restore", LOG_FATAL, "Get factory reset type failed \n");
        freeObjTree(kept_root);
        return;
    }
    RestoreKeyPathInit(type);
    restoreReservedKeyConfigPaths(kept_root);
    // The files go with the first save of the tree that now holds the kept
    // values (at start-up that is usually the save thread's first one).
    remove_after_next_save(RESET_TYPE_FILE);
    // Both removals are requested before the save below, so that this save can already carry them
    // out. If the process stops before a save, the files are still there and the next start can
    // repeat the restore.
    remove_after_next_save(RESERVE_MIB);
    // The steps above change nodes directly, so the tree is marked as needing a save explicitly.
    tr069mib_need_save();
    if (save_cpe_mib_xml() != 0)
        LOGX("config_restore", LOG_FATAL, "kept settings wait for the next save\n");
    // Objects taken over now hang in the live tree and survive this. What is freed are the
    // replaced live objects, the removed parameters and the unused rest of the kept tree, so
    // pointers to replaced nodes must not be used afterwards.
    freeObjTree(kept_root);
}

// ---- registration event ----

// Runs a registration function of the local management interface, looked up
// by name in the process: that interface is linked after the data model.
static void call_registration(const char *name)
{
    // The lookup happens at run time, so this code links without the interface; a function that is
    // not present is logged and the start goes on.
    void *fn = dlsym(RTLD_DEFAULT, name);
    if (!fn) {
        LOGX("config_restore", LOG_FATAL, "%s not available\n", name);
        return;
    }
    ((void (*)(void))fn)();
}

void raiseBindEvent(void)
{
    if (reserved_reset_type == -1)
        return;
    web_pon_init();
    char sn[512] = {0};
    int rc = get_onu_logicSN(sn);
    // A failed read, an empty text and one fixed text all count as having no LOID, and then no
    // event is raised.
    if (rc != 0 || sn[0] == '\0' || strcmp(sn, "korvantel") == 0) {
        LOGX("config_restore", LOG_DEBUG, "OUI-SN auth result :%d, logicsn:%s\n", rc, sn);
        return;
    }
    LOGX("config_restore", LOG_DEBUG, "LOID auth\n");
    if (U_ISP_NAME == 2)
        call_registration("raiseXRVMBBindEvent");
    // The remembered type must be exactly remote. A type 2 reset in minor edition 303 restores the
    // remote list but is remembered as 2, so it does not reach this call.
    if (U_ISP_MINOR_NAME == 303 && reserved_reset_type == RESET_REMOTE)
        call_registration("raiseXJNBindEvent");
}
