// Per-event extras of the Inform: the parameter paths that some editions
// report with their boot, name-change and set-top-box events.
#include <stdio.h>
#include <string.h>

#include "boot_version_control.h"
#include "call_dev_func.h"
#include "event.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "tr069_param_change.h"

#define EV "event"
#define PATH_SIZE 256

// These are compared with U_ISP_MINOR_NAME in eventCallback. An edition not listed here adds
// nothing for boot or name-change events, only the set-top-box path.
static const int ISP_MINOR_X_TQ_ARDEN = 101;
static const int ISP_MINOR_X_TQ_ELSWICK = 107;
static const int ISP_MINOR_X_TQ_ISBERG = 111;
static const int ISP_MINOR_X_TQ_JARROW = 112;

// Both prefixes end in a dot so that queue_path can put the instance number straight after them;
// the leaf then has to bring its own leading dot.
static const char WCD[] = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";
static const char LAN_ETH[] = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.";

// Queues prefix + n + leaf ("%s%d%s"); a path that does not fit is dropped.
static void queue_path(const char *prefix, int n, const char *leaf)
{
    char path[PATH_SIZE];
    // snprintf returns the length the whole text needs without its terminator, so a result of 256
    // already means the last character was cut. A shortened path would name another parameter or
    // none.
    if (snprintf(path, sizeof path, "%s%d%s", prefix, n, leaf) >= (int)sizeof path)
        return;
    if (add_changed_param(path) != 0)
        LOGX(EV, LOG_ERROR, "Invoke add_changed_param(%s) failed.\n", path);
}

// wcd_n comes without a trailing dot. For "...WANConnectionDevice.2" the table is
// "...WANConnectionDevice.2.WANPPPConnection.", and instance 3 in it yields
// "...WANPPPConnection.3.X_TQ-COM_ServiceList".
static void report_ppp_service_lists(const char *wcd_n)
{
    char table[PATH_SIZE];
    snprintf(table, sizeof table, "%s.WANPPPConnection.", wcd_n);
    int inst[MIB_MAX_INSTANCES];
    int count = mib_getinstances(table, inst);
    for (int i = 0; i < count; i++)
        queue_path(table, inst[i], ".X_TQ-COM_ServiceList");
}

// One WAN connection device n: its VLAN mark and the service lists of its
// IP and PPP connections.
static void report_wcd(int n)
{
    char d[PATH_SIZE], p[PATH_SIZE];
    snprintf(d, sizeof d, "%s%d", WCD, n);
    // The results of the two reads are not checked; starting at 0 means a count that was not
    // filled in skips its service lists.
    unsigned int ip = 0, ppp = 0;
    snprintf(p, sizeof p, "%s.WANIPConnectionNumberOfEntries", d);
    getParamValue_u(p, &ip);
    snprintf(p, sizeof p, "%s.WANPPPConnectionNumberOfEntries", d);
    getParamValue_u(p, &ppp);
    queue_path(WCD, n, ".X_TQ-COM_WANGponLinkConfig.VLANIDMark");
    if (ip)
        queue_path(WCD, n, ".WANIPConnection.1.X_TQ-COM_ServiceList");
    // The count only decides whether to look. The instance numbers come from the table itself,
    // since they need not run from 1 without gaps.
    if (ppp)
        report_ppp_service_lists(d);
}

static void wanReportParamNodePath(void)
{
    int inst[MIB_MAX_INSTANCES];
    int count = mib_getinstances(WCD, inst);
    // Queued once and outside the loop, so it is reported even when there is no connection device.
    add_changed_param("InternetGatewayDevice.WANDevice.1.WANCommonInterfaceConfig.WANAccessType");
    for (int i = 0; i < count; i++)
        report_wcd(inst[i]);
}

static void lanReportParamNodePath(void)
{
    int inst[MIB_MAX_INSTANCES];
    int count = mib_getinstances(LAN_ETH, inst);
    for (int i = 0; i < count; i++)
        queue_path(LAN_ETH, inst[i], ".MACAddress");
}

static void report_name_change_paths(void)
{
    wanReportParamNodePath();
    lanReportParamNodePath();
}

// The serial number goes through the device library's own reporter; its
// result is not used.
static void reportSN(void)
{
    dev_func("reportSN");
}

static void reportSTBMAC(void)
{
    add_changed_param("InternetGatewayDevice.Services.X_TQ-COM_IPTV.STBMAC");
}

void eventCallback(struct event_list_node *node)
{
    // A node already put into an Inform must not queue its paths a second time.
    if (!node || node->sent_flag != 0)
        return;
    const char *code = node->event_code;
    int minor = U_ISP_MINOR_NAME;
    // The two edition checks are independent: 101 passes both, 107 only the second. With both boot
    // codes queued and unsent, this branch runs once for each node.
    if (strcmp(code, EVENT_BOOTSTRAP) == 0 || strcmp(code, EVENT_BOOT) == 0) {
        if (minor == ISP_MINOR_X_TQ_ARDEN)
            report_name_change_paths();
        if (minor == ISP_MINOR_X_TQ_ARDEN || minor == ISP_MINOR_X_TQ_ELSWICK)
            reportSN();
    } else if (strcmp(code, "X TQ-COM NAME CHANGE") == 0) {
        if (minor == ISP_MINOR_X_TQ_ARDEN || minor == ISP_MINOR_X_TQ_ISBERG ||
            minor == ISP_MINOR_X_TQ_JARROW)
            report_name_change_paths();
    } else if (strcmp(code, "X TQ-COM STBBIND") == 0) {
        // Unlike the branches above, this one applies to every edition.
        reportSTBMAC();
    }
}
