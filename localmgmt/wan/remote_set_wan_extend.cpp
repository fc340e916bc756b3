// WAN extend information: the IPv6 and DS-Lite settings of a WAN connection
// between a wan_extend_info record, the connection's device functions and
// the WAN middleware.
#include "remote_set_wan_extend.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boot_version_control.h"
#include "call_dev_func.h"
#include "logger.h"
#include "paramvalue_check.h"
#include "utils.h"
#include "wan_name_table.h"
#include "wan_update_manage.h"

// The push to the middleware logs under MIB and the record dump under DEVFUN. One call of
// deal_remote_set_wan_extend_info can spread its records over all three modules, so a filter on
// one of them shows just part of its run.
#define MSG "tr069_msg"
#define DEVFUN "tr069_devfun"
#define MIB "tr069_mib"

namespace {

// call_dev_func is given no buffer size, so the text buffers handed to it all share this one size.
const int TEXT_SIZE = 512;     // the device functions' text buffers
// Only the first two parts reach the caller of splitDnses_dns1_dns2; the others are split off and
// dropped.
const int DNS_PARTS = 5;       // parts kept of a DNS-server text
const int DEFAULT_PREFIX = 64; // prefix length of an address without "/"
const int ADDR_PART_MAX = 60;  // an address part must be shorter

// How the two connection kinds differ.
struct Family {
    int kind;
    const char *object;     // the connection object's name
    const char *ipv6;       // stem of the IPv6 device functions
    // These two names are stored whole because the PPP ones do not follow the stem:
    // "dev_WANPPP_Enable" against "dev_WANPPPConnection_".
    const char *enable;     // the Enable and multicast-VLAN device functions
    const char *vlan;
    int (*prepare)(const int32_t locate[4], void *item); // the middleware's conversion
};

const Family IP_FAMILY = {WAN_KIND_IP, "WANIPConnection", "dev_WANIPConnection_",
                          "dev_WANIPConnection_Enable", "dev_WANIPConnection_MulticastVlan",
                          prepareWanServiceDataFromIpWanDataModel};
const Family PPP_FAMILY = {WAN_KIND_PPP, "WANPPPConnection", "dev_WANPPPConnection_",
                           "dev_WANPPP_Enable", "dev_WANPPP_MulticastVlan",
                           prepareWanServiceDataFromPPPWanDataModel};

// Where a text field of the record lies.
struct Span {
    // Both are in bytes and width includes the terminator: a field at offset 100 with width 64 has
    // its last byte at 163, which is the byte bounded() clears.
    size_t offset, width;
};
// Takes the width from the field's declaration, so a resized field needs no change in the tables.
// It suits array fields only, as the sizeof of a pointer would not be the text's room.
#define SPAN(field) {offsetof(wan_extend_info, field), sizeof(wan_extend_info::field)}

// A text field and its device-function suffix.
struct TextField {
    // Appended to the family's stem: "X_IPv6Prefix" becomes "dev_WANIPConnection_X_IPv6Prefix" for
    // an IP connection.
    const char *suffix;
    Span span;
};

// A number field: its suffix, offset and the parameter's type letter.
struct NumberField {
    const char *suffix;
    size_t offset;
    char type;
};

// What is read back from a connection (the DNS servers apart).
const TextField READ_TEXTS[] = {
    {"X_TQCOM_Aftr", SPAN(aftr)},
    {"X_IPv6IPAddressOrigin", SPAN(iPv6IPAddressOrigin)},
    {"X_IPv6IPAddress", SPAN(iPv6IPAddress)},
    {"X_DefaultIPv6Gateway", SPAN(defaultIPv6Gateway)},
    {"X_IPv6PrefixOrigin", SPAN(IPv6PrefixOrigin)},
    {"X_IPv6Prefix", SPAN(iPv6Prefix)},
    {"X_IPv6DomainName", SPAN(iPv6DomainName)},
    {"X_IPv6PrefixAlias", SPAN(prefixAlias)},
    {"X_IPv6IPAddressAlias", SPAN(iPv6IPAddressAlias)},
};
// read_record copies four bytes to each offset here, so a field added to this table must be a
// 32-bit number.
const NumberField READ_NUMBERS[] = {
    {"X_IPMode", offsetof(wan_extend_info, ipv4_v6_mode), 'u'},
    {"X_TQCOM_Dslite_Enable", offsetof(wan_extend_info, dslite), 'b'},
    {"X_TQCOM_AftrMode", offsetof(wan_extend_info, aftrMode), 'u'},
    {"X_IPv6PrefixVltime", offsetof(wan_extend_info, prefixVltime), 'u'},
    {"X_IPv6PrefixPltime", offsetof(wan_extend_info, prefixPltime), 'u'},
    {"X_IPv6PrefixDelegationEnabled", offsetof(wan_extend_info, prefixDelegationEnabled), 'b'},
};
// Every text field of the record, for the bounded copy.
const Span ALL_TEXTS[] = {
    SPAN(wanName),          SPAN(aftr),           SPAN(iPv6IPAddressOrigin),
    SPAN(iPv6IPAddress),    SPAN(defaultIPv6Gateway), SPAN(iPv6DNSServer1),
    SPAN(iPv6DNSServer2),   SPAN(IPv6PrefixOrigin), SPAN(iPv6Prefix),
    SPAN(iPv6DomainName),   SPAN(prefixAlias),    SPAN(iPv6IPAddressAlias),
    SPAN(addressType),
};

// A copy of *in whose texts end within their fields.
wan_extend_info bounded(const wan_extend_info *in)
{
    // The caller's record stays untouched; all edits go to the copy that is returned.
    wan_extend_info r = *in;
    // The last byte is cleared whether or not the text was terminated, so a text that fills its
    // field loses its final character. A new text field of the record must be added to ALL_TEXTS,
    // or it goes unterminated into the string calls.
    for (const Span &f : ALL_TEXTS)
        ((char *)&r)[f.offset + f.width - 1] = '\0';
    return r;
}

// The match is exact and case-sensitive: "static" is not "Static".
bool is(const char *text, const char *word) { return strcmp(text, word) == 0; }

bool one_of(const char *text, const char *a, const char *b, const char *c)
{
    return is(text, a) || is(text, b) || is(text, c);
}

// The IPv6 device function stem + suffix of the family, called.
int ipv6_call(const Family &f, const char *suffix, int op, void *value, LocateInfo *loc, char type)
{
    char name[128];
    snprintf(name, sizeof name, "%s%s", f.ipv6, suffix);
    return call_dev_func(name, op, value, loc, type);
}

int write_text(const Family &f, const char *suffix, const char *text, LocateInfo *loc)
{
    // call_dev_func takes a non-const pointer for reads and writes alike, so the text is handed
    // over in a local copy.
    char value[TEXT_SIZE];
    strcpy_s(value, text, sizeof value);
    return ipv6_call(f, suffix, 1, value, loc, 's');
}

int write_number(const Family &f, const char *suffix, int32_t number, char type, LocateInfo *loc)
{
    // number is this function's own copy, so the device function gets the address of a full
    // int32_t whatever the alignment of the record it came from.
    return ipv6_call(f, suffix, 1, &number, loc, type);
}

// True in the editions whose PPP connections carry DS-Lite.
bool ppp_has_dslite()
{
    return U_ISP_NAME == 1 || (U_ISP_NAME >= 4 && U_ISP_NAME <= 7);
}

int write_record(const Family &f, const wan_extend_info *in, LocateInfo *loc)
{
    if (!in || !loc)
        return -1;
    // The exported wrappers can be called with a raw record, so the texts are cut here again even
    // when the caller has already done it.
    wan_extend_info r = bounded(in);
    if (f.kind == WAN_KIND_IP) {
        LOGX(MSG, LOG_DEBUG, "perpareIPV6InfoForIPConnection  \n");
        dump_wan_extend_info(&r);
    }
    write_number(f, "X_IPMode", r.ipv4_v6_mode, 'u', loc);
    // In mode 3 no DS-Lite parameter is written, not even a 0 for the switch, so this function
    // leaves an earlier DS-Lite setting of the connection alone.
    if (r.ipv4_v6_mode == 2 && (f.kind == WAN_KIND_IP || ppp_has_dslite())) {
        write_number(f, "X_TQCOM_Dslite_Enable", r.dslite, 'b', loc);
        write_number(f, "X_TQCOM_AftrMode", r.aftrMode, 'u', loc);
        write_text(f, "X_TQCOM_Aftr", r.aftr, loc);
    }
    write_text(f, "X_IPv6IPAddressOrigin", r.iPv6IPAddressOrigin, loc);
    // For the other origins the address, gateway and DNS fields of the record are ignored and no
    // call is made to clear them on the connection.
    if (is(r.iPv6IPAddressOrigin, "Static")) {
        write_text(f, "X_IPv6IPAddress", r.iPv6IPAddress, loc);
        write_text(f, "X_DefaultIPv6Gateway", r.defaultIPv6Gateway, loc);
        char dns[TEXT_SIZE];
        // The comma is written even when a server is missing: "2001:db8::1" and an empty second
        // server give "2001:db8::1,". splitDnses_dns1_dns2 takes this form apart again on reading.
        snprintf(dns, sizeof dns, "%s,%s", r.iPv6DNSServer1, r.iPv6DNSServer2);
        write_text(f, "X_IPv6DNSServers", dns, loc);
    }
    write_text(f, "X_IPv6PrefixOrigin", r.IPv6PrefixOrigin, loc);
    if (is(r.IPv6PrefixOrigin, "Static"))
        write_text(f, "X_IPv6Prefix", r.iPv6Prefix, loc);
    return 0;
}

int read_record(const Family &f, LocateInfo *loc, wan_extend_info *out)
{
    if (!loc || !out)
        return -1;
    char path[WAN_NAME_PATH_SIZE];
    // Builds the key of the name table, trailing dot included: for an IP connection with locate[1]
    // = 2 and locate[2] = 1 it is WCD_PREFIX followed by "2.WANIPConnection.1.".
    snprintf(path, sizeof path, "%s%d.%s.%d.", WCD_PREFIX, loc->locate[1], f.object,
             loc->locate[2]);
    // The name is looked up before anything is stored, so a connection without one leaves *out
    // unchanged.
    const char *name = queryWanNameByInstancePath(path);
    if (!name) {
        LOGX(DEVFUN, LOG_FATAL, " get WANName Failed\n");
        return -1;
    }
    if (f.kind == WAN_KIND_PPP)
        LOGX(DEVFUN, LOG_FATAL, " get WANName wanName=%s\n", name);
    strcpy_s(out->wanName, name, sizeof out->wanName);
    for (const NumberField &n : READ_NUMBERS) {
        // Starting from 0 in each pass means that a read which stores nothing yields 0 and not the
        // previous parameter's value.
        int32_t value = 0; // the record's numbers need not be aligned
        ipv6_call(f, n.suffix, 0, &value, loc, n.type);
        memcpy((char *)out + n.offset, &value, sizeof value);
    }
    for (const TextField &t : READ_TEXTS) {
        // A fresh empty buffer for each field keeps one parameter's text from showing up in the
        // next when a read stores nothing.
        char value[TEXT_SIZE] = "";
        ipv6_call(f, t.suffix, 0, value, loc, 's');
        strcpy_s((char *)out + t.span.offset, value, t.span.width);
    }
    char dns[TEXT_SIZE] = "";
    ipv6_call(f, "X_IPv6DNSServers", 0, dns, loc, 's');
    // An empty DNS text makes the split return without touching its outputs, so both server fields
    // keep what *out held before. Callers that need them empty must clear the record first, as
    // Ipv6WanServiceHandle_new does. Each field must have room for WAN_DNS_PART_SIZE bytes.
    splitDnses_dns1_dns2(dns, out->iPv6DNSServer1, out->iPv6DNSServer2);
    // addressType is left alone for a PPP connection; wan_type_of does not look at it there.
    if (f.kind == WAN_KIND_IP) {
        char type[TEXT_SIZE] = "";
        call_dev_func("dev_WANIPConnection_AddressingType", 0, type, loc, 's');
        strcpy_s(out->addressType, type, sizeof out->addressType);
    }
    return 0;
}

// iWanType of the middleware's IPv6 calls: 0 IP with DHCP (or any
// addressing but "Static"), 1 IP with static addressing, 2 PPP.
int wan_type_of(int kind, const wan_extend_info &r)
{
    // This must come before the addressType test, since read_record fills that field for IP
    // connections only.
    if (kind == WAN_KIND_PPP)
        return 2;
    return is(r.addressType, "Static") ? 1 : 0;
}

int push_static(int wanType, wan_extend_info *r)
{
    StaticIpv6Info st;
    memset(&st, 0, sizeof st);
    int len = 0;
    // "2001:db8::5/56" gives the address "2001:db8::5" and length 56, and without "/56" the length
    // would be 64. An empty address text stores nothing, so the zeros set above go to the
    // middleware.
    splitIPv6Adddress_adr_len(r->iPv6IPAddress, st.acIpv6Addr, &len);
    st.iPreLength = len;
    strcpy_s(st.acIpv6Gw, r->defaultIPv6Gateway, sizeof st.acIpv6Gw);
    strcpy_s(st.acIpv6PriDns, r->iPv6DNSServer1, sizeof st.acIpv6PriDns);
    strcpy_s(st.acIpv6SecDns, r->iPv6DNSServer2, sizeof st.acIpv6SecDns);
    strcpy_s(st.acIpv6prefix, r->iPv6Prefix, sizeof st.acIpv6prefix);
    LOGX(MIB, LOG_DEBUG, " acIpv6Addr=%s iPreLength=%d acIpv6Gw=%s\n", st.acIpv6Addr,
         st.iPreLength, st.acIpv6Gw);
    LOGX(MIB, LOG_DEBUG, " acIpv6PriDns=%s acIpv6SecDns=%s acIpv6prefix=%s\n", st.acIpv6PriDns,
         st.acIpv6SecDns, st.acIpv6prefix);
    return MAS_SetWanStaticIPv6InfoApi(MAS_MODULE_TR069, wanType, &st, r);
}

int push_dslite(const wan_extend_info &r)
{
    Ipv6DsliteCfg ds;
    memset(&ds, 0, sizeof ds);
    ds.dslite = r.dslite;
    ds.aftrMode = r.aftrMode;
    strcpy_s(ds.aftr, r.aftr, sizeof ds.aftr);
    return MAS_SetIpv6DsliteCfgApi(MAS_MODULE_TR069, &ds);
}

// The middleware calls for the connection's mode (2 or 3) and address
// origin; the result of the last call made.
int push_ipv6(int wanType, wan_extend_info *r)
{
    int mode = r->ipv4_v6_mode;
    // The third argument is not the record's mode: mode 2 is passed as 2 and mode 3 as 1. Mode 1
    // does not come here; Ipv6WanServiceHandle_new handles it with 0.
    int rc = MAS_SetIPv6EnableApi(MAS_MODULE_TR069, wanType, mode == 2 ? 2 : 1, r);
    if (mode == 2)
        LOGX(MIB, LOG_DEBUG, "   : MAS_SetIPv6EnableApi  iWanType=%d, IPV6_MODE  result =%d\n",
             wanType, rc);
    else
        LOGX(MIB, LOG_DEBUG,
             "  FATAL : MAS_SetIPv6EnableApi  iWanType=%d, IPV4&V6_MODE  result =%d\n", wanType,
             rc);
    // Type 1 stems from the static IPv4 addressing and is tested first, so the IPv6 address origin
    // is not consulted for it. For types 0 and 2, an origin that matches neither word below makes
    // no call and rc keeps the result of the enable call.
    if (wanType == 1)
        rc = push_static(wanType, r);
    else if (is(r->iPv6IPAddressOrigin, "AutoConfigured"))
        rc = MAS_SetWanIPv6IAModeApi(MAS_MODULE_TR069, wanType, 1, r);
    else if (is(r->iPv6IPAddressOrigin, "DHCPv6"))
        rc = MAS_SetWanIPv6IAModeApi(MAS_MODULE_TR069, wanType, 0, r);
    // The call is made for a DS-Lite switch of 0 as well, so that turning it off also reaches the
    // middleware.
    if (mode == 2)
        rc = push_dslite(*r);
    return rc;
}

// The instance path of the WAN name (copied out), or false.
bool path_of_wan(const char *name, char (&path)[WAN_NAME_PATH_SIZE])
{
    const char *found = queryInstancePathByWanName(name);
    if (!found)
        return false;
    // path is a reference to the array, so sizeof is the whole buffer; with a plain pointer
    // parameter it would be the size of a pointer.
    strcpy_s(path, found, sizeof path);
    return true;
}

// The family whose object the path names (PPP wins), or NULL.
const Family *family_of(const char *path)
{
    const Family *f = nullptr;
    if (strstr(path, IP_FAMILY.object))
        f = &IP_FAMILY;
    if (strstr(path, PPP_FAMILY.object))
        f = &PPP_FAMILY;
    return f;
}

// Regional edition 101: the PPP dial configuration of a routed PPP WAN.
int refresh_ppp_dial(const MAS_WAN_SERVICE_INFO &svc, LocateInfo *loc)
{
    // 0 here means nothing to do, which lets wan_active carry on in the other editions.
    if (U_ISP_MINOR_NAME != 101)
        return 0;
    char type[TEXT_SIZE] = "";
    call_dev_func("dev_WANPPP_ConnectionType", 0, type, loc, 's');
    LOGX(MSG, LOG_DEBUG, "connectionType = %s\n", type);
    if (is(type, "PPPoE_Bridged"))
        return 0;
    // The name comes from the service record, which wan_active has just set to the WAN that came
    // up; the call must therefore stay behind that step.
    int rc = modifyPPPDialCfg(svc.stWanCfg.aucName, loc->locate);
    if (rc != 0) {
        LOGX(DEVFUN, LOG_FATAL, "modifyPPPDialCfg failed: result = %d\n", rc);
        return -1;
    }
    return 0;
}

// The WAN name at path came up: its multicast VLAN, PPP dial file and IPv6
// settings. 0, -1 or the failing VLAN read's result.
int wan_active(const Family &f, const char *name, const char *path)
{
    MAS_WAN_SERVICE_INFO svc;
    memset(&svc, 0, sizeof svc);
    LocateInfo loc;
    if (path_locate(path, &loc) != 0) {
        LOGX(MSG, LOG_FATAL, "instancePath error! instancePath = %s\n", path);
        return -1;
    }
    // The later steps depend on the connect mode and the service record filled in here, so a
    // failed conversion ends the handling before any setting is touched.
    if (f.prepare(loc.locate, &svc) != 0) {
        LOGX(MSG, LOG_FATAL, "prepareWanServiceDataFromIpWanDataModel failed!\n");
        return -1;
    }
    // The record names the WAN that came up, whatever the conversion left.
    strcpy_s(svc.stWanCfg.aucName, name, sizeof svc.stWanCfg.aucName);
    // A read that stores nothing leaves 0, which counts as disabled and skips the VLAN step.
    int32_t enable = 0;
    call_dev_func(f.enable, 0, &enable, &loc, 'b');
    int mode = svc.stWanCfg.ucConnectMode;
    LOGX(MSG, LOG_DEBUG, "ucWanEnable = %d, enable=%d,ucConnectMode = %d\n", svc.ucWanEnable,
         enable, mode);
    // The multicast VLAN step applies to connect modes 3 and 10 and the IPv6 push further down to
    // 1 and 2, so one connection never gets both.
    if (enable == 1 && (mode == 3 || mode == 10)) {
        int32_t vlan = 0;
        int rc = call_dev_func(f.vlan, 0, &vlan, &loc, 'i');
        // The read's own code is passed up, and the dial refresh and the IPv6 push are skipped.
        if (rc != 0)
            return rc;
        if (setWanMulticastVlanData(&svc, vlan, loc.locate) != 0) {
            LOGX(MSG, LOG_FATAL, "setWanMulticastVlanData failed!\n");
            return -1;
        }
    }
    if (f.kind == WAN_KIND_PPP && refresh_ppp_dial(svc, &loc) != 0)
        return -1;
    // Only the location and kind are handed on; the settings are read from the connection again
    // there, and the outcome does not change this function's result.
    if (mode == 1 || mode == 2)
        Ipv6WanServiceHandle_new(&loc, f.kind);
    return 0;
}

// Writes the time switch again when it is on, so that the time
// synchronisation starts over the new WAN.
void restart_time_sync()
{
    // Starting at 0 means a switch that cannot be read is not written either. The time switch
    // belongs to no connection, hence the null location in both calls.
    int32_t on = 0;
    call_dev_func("dev_Time_Enable", 0, &on, nullptr, 'b');
    if (on == 1)
        call_dev_func("dev_Time_Enable", 1, &on, nullptr, 'b');
}

} // namespace

CPE_C_BEGIN

int deal_remote_set_wan_extend_info(const wan_extend_info *info)
{
    if (!info)
        return -1;
    wan_extend_info r = bounded(info);
    LOGX(MSG, LOG_DEBUG, "    deal_remote_set_wan_extend_info \n");
    dump_wan_extend_info(&r);
    // Checking comes before the lookup and the writes, so a refused record leaves the connection
    // as it was.
    if (check_wan_extend_info(&r) != 0) {
        LOGX(DEVFUN, LOG_FATAL, "FATAL: check_wan_extend_info   fail\n  ");
        return -1;
    }
    char path[WAN_NAME_PATH_SIZE];
    if (!path_of_wan(r.wanName, path)) {
        LOGX(DEVFUN, LOG_FATAL, "FATAL:   queryInstancePathByWanName  fail  wanName=%s\n  ",
             r.wanName);
        return -1;
    }
    const Family *f = family_of(path);
    if (!f) {
        LOGX(DEVFUN, LOG_FATAL, "FATAL:   can't get  wan_connection_type ,instance_path is %s\n  ",
             path);
        return -1;
    }
    LocateInfo loc;
    if (path_locate(path, &loc) != 0) {
        LOGX(DEVFUN, LOG_FATAL, "FATAL:  path_locate fail, instance_path is %s\n  ", path);
        return -1;
    }
    // This must come before the push: Ipv6WanServiceHandle_new gets no record and reads the
    // settings back from the connection, so it would otherwise send the old ones.
    write_record(*f, &r, &loc);
    if (r.ipv4_v6_mode != 1)
        Ipv6WanServiceHandle_new(&loc, f->kind);
    return 0;
}

int check_wan_extend_info(const wan_extend_info *info)
{
    if (!info)
        return -1;
    wan_extend_info r = bounded(info);
    if (r.wanName[0] == '\0') {
        LOGX(MSG, LOG_FATAL, " pstWan_Extend_Info->wanName is 0 size \n");
        return -1;
    }
    if (r.ipv4_v6_mode < 1 || r.ipv4_v6_mode > 3) {
        LOGX(MSG, LOG_FATAL, " pstWan_Extend_Info->ipv4_v6_mode =%d \n", r.ipv4_v6_mode);
        return -1;
    }
    // The DS-Lite fields are judged in mode 2 alone, and the AFTR fields only when the switch is
    // 1: in mode 2 a record with dslite 0 and aftrMode 7 passes, and in mode 3 all three may hold
    // anything.
    if (r.ipv4_v6_mode == 2) {
        if (r.dslite != 0 && r.dslite != 1) {
            LOGX(MSG, LOG_FATAL, " Dislite_enable value invalid  = %d \n", r.dslite);
            return -1;
        }
        if (r.dslite == 1 && r.aftrMode != 0 && r.aftrMode != 1) {
            LOGX(MSG, LOG_FATAL, " Dislite_enable value invalid  = %d \n", r.aftrMode);
            return -1;
        }
        if (r.dslite == 1 && r.aftrMode == 1 && r.aftr[0] == '\0') {
            LOGX(MSG, LOG_FATAL, "  aftr str  is  0 size \n");
            return -1;
        }
    }
    // The two origins are required in every mode, so even a mode 1 record with an empty origin is
    // refused.
    if (!one_of(r.iPv6IPAddressOrigin, "DHCPv6", "AutoConfigured", "Static")) {
        LOGX(MSG, LOG_FATAL, " invalid value: iPv6IPAddressOrigin= %s  \n", r.iPv6IPAddressOrigin);
        return -1;
    }
    if (!one_of(r.IPv6PrefixOrigin, "PrefixDelegation", "PPPoE", "Static")) {
        LOGX(MSG, LOG_FATAL, " invalid value: iPv6PrefixOrigin = %s  \n", r.IPv6PrefixOrigin);
        return -1;
    }
    return 0;
}

void dump_wan_extend_info(const wan_extend_info *info)
{
    if (!info)
        return;
    wan_extend_info r = bounded(info);
    LOGX(DEVFUN, LOG_DEBUG, " wanName=%s addressType=%s ipv4_v6_mode=%d\n", r.wanName,
         r.addressType, r.ipv4_v6_mode);
    LOGX(DEVFUN, LOG_DEBUG, " dslite=%d aftrMode=%d aftr=%s\n", r.dslite, r.aftrMode, r.aftr);
    LOGX(DEVFUN, LOG_DEBUG, " iPv6IPAddressOrigin=%s iPv6IPAddress=%s defaultIPv6Gateway=%s\n",
         r.iPv6IPAddressOrigin, r.iPv6IPAddress, r.defaultIPv6Gateway);
    LOGX(DEVFUN, LOG_DEBUG, " iPv6DNSServer1=%s iPv6DNSServer2=%s\n", r.iPv6DNSServer1,
         r.iPv6DNSServer2);
    LOGX(DEVFUN, LOG_DEBUG, " IPv6PrefixOrigin=%s iPv6Prefix=%s\n", r.IPv6PrefixOrigin,
         r.iPv6Prefix);
}

// The wrapper fixes the family by its name and does not check that loc lies in such a connection;
// the caller must pick the one that matches.
int perpareIPV6InfoForIPConnection(const wan_extend_info *info, LocateInfo *loc)
{
    return write_record(IP_FAMILY, info, loc);
}

int perpareIPV6InfoForPPPConnection(const wan_extend_info *info, LocateInfo *loc)
{
    return write_record(PPP_FAMILY, info, loc);
}

int perpareIPV6InfoFrom_IPWanDataModel(LocateInfo *loc, wan_extend_info *out)
{
    return read_record(IP_FAMILY, loc, out);
}

int perpareIPV6InfoFrom_PPPWanDataModel(LocateInfo *loc, wan_extend_info *out)
{
    return read_record(PPP_FAMILY, loc, out);
}

int Ipv6WanServiceHandle_new(LocateInfo *loc, int kind)
{
    if (!loc)
        return -1;
    wan_extend_info r;
    RemoteWanServiceInfo item;
    // The zeros matter: read_record leaves addressType unset for PPP and the DNS fields unset for
    // an empty DNS text, and item is not filled at all for an unknown kind.
    memset(&r, 0, sizeof r);
    memset(&item, 0, sizeof item);
    LOGX(MIB, LOG_DEBUG, "  locate %d,%d,%d,%d ,type =%d\n", loc->locate[0], loc->locate[1],
         loc->locate[2], loc->locate[3], kind);
    // An unknown kind is no error: nothing is read, ucConnectType stays 0, and the connect-type
    // test below returns 0 without a middleware call.
    const Family *f = kind == WAN_KIND_IP ? &IP_FAMILY : kind == WAN_KIND_PPP ? &PPP_FAMILY : nullptr;
    int wanType = 0;
    if (f) {
        int rc = read_record(*f, loc, &r);
        if (rc != 0) {
            LOGX(MIB, LOG_FATAL, "   FATAL:get wan_extend_info from datamodel iRet=%d \n ", rc);
            return -1;
        }
        // Needs the addressType that read_record has just stored, so it cannot move above the
        // read.
        wanType = wan_type_of(kind, r);
        f->prepare(loc->locate, &item);
    }
    dump_wan_extend_info(&r);
    int connectType = item.stWanInfo.stWanCfg.ucConnectType;
    // Tested before the mode, so a connection whose type is not 1 returns 0 even when its mode
    // would be invalid.
    if (connectType != 1) {
        LOGX(MIB, LOG_DEBUG, "ucConnectType is %d, no need set ipv6 para \n", connectType);
        return 0;
    }
    // The mode comes from the data model here and has not passed check_wan_extend_info, so its
    // range is tested again.
    if (r.ipv4_v6_mode < 1 || r.ipv4_v6_mode > 3) {
        LOGX(MIB, LOG_FATAL, "  FATAL : IPMode =%d  , invalid  \n ", r.ipv4_v6_mode);
        return -1;
    }
    // The enable call with 0 is the only one in this mode; neither address nor DS-Lite settings
    // follow it.
    if (r.ipv4_v6_mode == 1) {
        MAS_SetIPv6EnableApi(MAS_MODULE_TR069, wanType, 0, &r);
        return 0;
    }
    return push_ipv6(wanType, &r);
}

int deal_wan_active_set_wan_extend_params(const char *wanName)
{
    if (!wanName) {
        LOGX(MSG, LOG_FATAL, "Error! pWanName is null!\n");
        return -1;
    }
    char name[TEXT_SIZE], path[WAN_NAME_PATH_SIZE];
    strcpy_s(name, wanName, sizeof name);
    if (!path_of_wan(name, path)) {
        LOGX(MSG, LOG_FATAL, "queryInstancePathByWanName is null! pWanName = %s\n", name);
        return -1;
    }
    const Family *f = family_of(path);
    if (!f) {
        LOGX(MSG, LOG_FATAL, "instancePath error! instancePath = %s\n", path);
        return -1;
    }
    // A failed step returns here, so the time switch is written again only after the WAN's own
    // settings have gone through.
    int rc = wan_active(*f, name, path);
    if (rc != 0)
        return rc;
    restart_time_sync();
    return 0;
}

int splitDnses_dns1_dns2(const char *dns, char *dns1, char *dns2)
{
    if (!dns || !dns1 || !dns2)
        return -1;
    // An empty list counts as success but does not clear the outputs; read_record passes this
    // behaviour on to its callers.
    if (dns[0] == '\0')
        return 0;
    LOGX(MSG, LOG_DEBUG, "split_dns_server Begin dnsservers=%s !\n", dns);
    char parts[DNS_PARTS][TEXT_SIZE];
    char *out[DNS_PARTS];
    // The zeros make an absent part an empty text: "2001:db8::1" alone gives that address in dns1
    // and "" in dns2.
    memset(parts, 0, sizeof parts);
    for (int i = 0; i < DNS_PARTS; i++)
        out[i] = parts[i];
    split_n(out, DNS_PARTS, TEXT_SIZE, dns, ",");
    strcpy_s(dns1, parts[0], WAN_DNS_PART_SIZE);
    strcpy_s(dns2, parts[1], WAN_DNS_PART_SIZE);
    LOGX(MSG, LOG_DEBUG, "split_dns_server finish   ! dns1=%s, dns2=%s\n", dns1, dns2);
    return 0;
}

int splitIPv6Adddress_adr_len(const char *text, char *addr, int *len)
{
    if (!text || !addr || !len)
        return -1;
    // Success without storing anything, so the caller must set addr and *len beforehand, as
    // push_static does.
    if (text[0] == '\0')
        return 0;
    const char *slash = strchr(text, '/');
    if (!slash) {
        strcpy_s(addr, text, WAN_IPV6_ADDR_SIZE);
        *len = DEFAULT_PREFIX;
        return 0;
    }
    // The whole rest after the slash is validated first, because strtoul would accept "64x" as 64.
    // A refusal here leaves both addr and *len unchanged.
    if (valid_param_unsigned_str(slash + 1) != 1)
        return -1;
    *len = (int)strtoul(slash + 1, nullptr, 10);
    size_t n = (size_t)(slash - text);
    // An address part of 59 characters is the longest accepted. n is then at most 59, so the copy
    // and its terminator fit in WAN_IPV6_ADDR_SIZE bytes.
    if (n >= (size_t)ADDR_PART_MAX) {
        LOGX(MSG, LOG_FATAL, "  IPV6 str is too long =%s \n", text);
        return -1;
    }
    memcpy(addr, text, n);
    // memcpy copies just the part before the slash and adds no terminator.
    addr[n] = '\0';
    return 0;
}

CPE_C_END
