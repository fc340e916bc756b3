// Board and driver library of the gateway.
#pragma once

#include "sim.h"

// The board's hardware-configuration word (sim/hwcfg; 0 when unset).
SIM_API int kv_bsp_get_hwcfg(void);

// Switches the Wi-Fi LED off (journal "kv_set_wifi_led_down").
SIM_API int kv_set_wifi_led_down(void);

// Records the version of a component in the board's version table
// (journal "kv_bsp_version_export NAME VERSION").
SIM_API int kv_bsp_version_export(const char *name, const char *version,
                                  const char *date, const char *time, int a, int b);

// Number of SSIDs of the Wi-Fi driver (sim/ssid_num; 4 when unset).
SIM_API int kv_get_ssid_num(void);

// The customer text of the board (sim/custom, one final line end dropped)
// into custom, at least 200 bytes: at most 199 characters and the NUL.
// 0; -1 (custom empty) when unset or custom is NULL.
SIM_API int get_custom(char *custom);

// The device-type text of the board (sim/device_type) into type, as
// get_custom.
SIM_API int kv_get_device_type(char *type);

// Switches the hardware watchdog (1 on, 0 off) before a long job such as a
// firmware download (journal "kvdrv_kdrv_watchdog_ctrl ON").
SIM_API int kvdrv_kdrv_watchdog_ctrl(int on);

// Restarts the board. The stand-in journals "reboot HOW" and ends the process
// with status 0, as a power cycle would.
SIM_API void kv_sys_reboot(int how);
