// Two long-lived background threads that poll the gateway for changes the
// ACS must hear about.
//
// The WAN-address watcher (every agent; started by init_event) re-reads the
// management channel's address from the WAN middleware every
// WAN_IP_WATCH_PERIOD_MS into tr069_ipaddr1 (ip, netmask, gateway,
// interfaceName, through the locked accessors); a new real address raises
// "4 VALUE CHANGE" and posts SEM_INFORM (new_gmp_check_wan_ip_update).
//
// The special-object watcher (minor edition 106, device types 20 and 224;
// started by the start-up) checks every SPECIAL_OBJ_WATCH_PERIOD_MS whether
// an IPTV WAN service exists and, while one does, follows the set-top-box
// MAC list, raising "X TQ-COM STBBIND" when it changes to a new non-empty
// list.
//
// Both do nothing but sleep while tr069enable_flag is 0 (the special-object
// watcher still refreshes hasIPTVchannel). The periods are fixed waits
// (cpe_sleep_ms, divided by $CPE_TIME_SCALE); each sleep follows its check.
// Neither thread stops before the process ends.
#pragma once

#include "cpe_api.h"

#define WAN_IP_WATCH_PERIOD_MS 20000
#define SPECIAL_OBJ_WATCH_PERIOD_MS 80000
#define STB_MAC_SIZE 576 // set-top-box MAC list: at most 575 characters
#define EVENT_STB_BIND "X TQ-COM STBBIND"

CPE_C_BEGIN

// The last set-top-box MAC list that raised "X TQ-COM STBBIND"; empty at the
// start of the special-object watcher. Written by that thread only.
CPE_API extern char x_tq_stb_mac[STB_MAC_SIZE];

// Starts handle_wan_ip as a detached thread. 0, or -1 (logged, module
// "handler", level 4) when it cannot be started. Called once by init_event.
CPE_API int pthread_wan_ip(void);

// Thread body of the WAN-address watcher (arg unused). Never returns.
// Takes the locks of new_gmp_check_wan_ip_update and tr069_ipaddr1_lock;
// holds none across its sleep.
CPE_API void *handle_wan_ip(void *arg);

// Starts handle_special_obj as a detached thread. 0, or -1 (logged, module
// "handler", level 1). Called once by the start-up.
CPE_API int pthread_handle_special_obj(void);

// Thread body of the special-object watcher (arg unused): clears
// x_tq_stb_mac, then checks forever. Never returns.
CPE_API void *handle_special_obj(void *arg);

// One check of the set-top-box list: reads it from the configuration
// library; a list that is empty or equal to x_tq_stb_mac changes nothing;
// a new one is kept in x_tq_stb_mac, "X TQ-COM STBBIND" is added with an
// empty command key and SEM_INFORM posted. 0; the getter's non-zero result;
// -1 when the event cannot be added. Special-object watcher thread only
// (x_tq_stb_mac has no lock); takes the event-list locks through add_event.
CPE_API int handle_STB_info(void);

CPE_C_END
