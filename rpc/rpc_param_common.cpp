// Helpers shared by the parameter methods; see rpc_param_common.h.
#include "rpc_param_common.h"

#include <stdio.h>
#include <string.h>

#include "boot_version_control.h"
#include "kv_lanhost.h"
#include "reply_size.h"
#include "soapgen.h"
#include "utils.h"

// Gives the parameter methods their node and object tests, a bounded path join, the table refresh
// before a walk and the swap of a begun reply for a fault. The refresh compares the request path
// with fixed lists and remembers in the caller's RpcRefresh what already ran. The swap changes the
// reply tree under xmlroot and its running size together, so the two stay in step.
#define LAN1 "InternetGatewayDevice.LANDevice.1."
#define WLAN LAN1 "WLANConfiguration."
#define WLAN_INSTANCES 8

int rpc_is_element(mxml_node_t *n, const char *name)
{
    const char *el = (n && mxmlGetType(n) == MXML_ELEMENT) ? mxmlGetElement(n) : NULL;
    return el && strcmp(el, name) == 0;
}

int rpc_obj_hidden(const TrfObject *obj)
{
    for (; obj; obj = obj->parent)
        if (obj->hide == 1)
            return 1;
    return 0;
}

int rpc_hide_applies(void)
{
    return U_ISP_NAME == 904;
}

TrfObject *rpc_first_listed(TrfObject *obj)
{
    if (rpc_hide_applies()) {
        // Template and hidden objects may follow each other in any order, hence the loop; the
        // other branch steps over a single leading "0" and ignores hide.
        while (obj && (obj->name[0] == '0' || obj->hide == 1))
            obj = obj->next;
    } else if (obj && obj->name[0] == '0') {
        obj = obj->next;
    }
    return obj;
}

int rpc_join_path(char *out, const char *a, const char *b, const char *c)
{
    // Emptied first because strcat_s appends, so a, b and c must not point into out. A joined
    // length of 256 still fits, 257 fails.
    out[0] = '\0';
    if (strcat_s(out, a, RPC_PATH_SIZE) != 0 || strcat_s(out, b, RPC_PATH_SIZE) != 0 ||
        (c && strcat_s(out, c, RPC_PATH_SIZE) != 0)) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

static int is_one_of(const char *path, const char *const *list)
{
    for (; *list; list++)
        if (strcmp(path, *list) == 0)
            return 1;
    return 0;
}

static int wants_lan(const char *path)
{
    static const char *const exact[] = {"", "InternetGatewayDevice.", "InternetGatewayDevice.LANDevice.",
                                        LAN1, LAN1 "Hosts.", NULL};
    return is_one_of(path, exact) || strstr(path, LAN1 "Hosts.Host.") != NULL;
}

static int is_wlan_instance(const char *path)
{
    char inst[64];
    for (int i = 1; i <= WLAN_INSTANCES; i++) {
        snprintf(inst, sizeof inst, WLAN "%d.", i);
        if (strcmp(path, inst) == 0)
            return 1;
    }
    return 0;
}

static int wants_wifi(const char *path)
{
    static const char *const exact[] = {"", "InternetGatewayDevice.", "InternetGatewayDevice.LANDevice.",
                                        WLAN, NULL};
    return is_one_of(path, exact) || is_wlan_instance(path) ||
           (strstr(path, "AssociatedDevice") && strstr(path, WLAN));
}

void rpc_refresh_tables(const char *path, RpcRefresh *done)
{
    // The caller must zero done before the first path of a request, or a refresh is skipped.
    if (!done->lan && wants_lan(path)) {
        sync_landevice_hosts_info();
        done->lan = 1;
    }
    if (!done->wifi && wants_wifi(path)) {
        sync_wifi_associated_deviceinfo();
        done->wifi = 1;
    }
}

// The reply envelope that holds node: the ancestor directly under the reply
// root (node itself when it sits there). NULL for NULL.
static mxml_node_t *envelope_of(mxml_node_t *node)
{
    // Stops once node has no grandparent: with root, envelope, body, a start at body takes one
    // step up.
    while (node && mxmlGetParent(node) && mxmlGetParent(mxmlGetParent(node)))
        node = mxmlGetParent(node);
    return node;
}

int rpc_fault_instead(mxml_node_t *node, size_t size_mark, const char *method, int code)
{
    // This frees node too, so callers must not touch it afterwards.
    mxmlDelete(envelope_of(node));
    reply_size_restore(size_mark);
    return gen_soap_fault(xmlroot, method, code) ? 0 : -1;
}
