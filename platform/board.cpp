#include "kv_board.h"

#include <unistd.h>

int kv_bsp_get_hwcfg(void)
{
    return (int)sim_read_int("hwcfg", 0);
}

int kv_set_wifi_led_down(void)
{
    sim_journal("kv_set_wifi_led_down");
    return 0;
}

int kv_bsp_version_export(const char *name, const char *version, const char *, const char *,
                          int, int)
{
    sim_journal("kv_bsp_version_export %s %s", name ? name : "", version ? version : "");
    return 0;
}

int kv_get_ssid_num(void)
{
    return (int)sim_read_int("ssid_num", 4);
}

void kv_sys_reboot(int how)
{
    sim_journal("reboot %d", how);
    _exit(0);
}
