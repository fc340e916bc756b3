/*
 * Plays the board library from sim files: queries read a value, or a default when it is unset,
 * while actions only leave a journal line and report success. The reboot is the exception, as it
 * ends the process.
 */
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

int kvdrv_kdrv_watchdog_ctrl(int on)
{
    sim_journal("kvdrv_kdrv_watchdog_ctrl %d", on);
    return 0;
}

void kv_sys_reboot(int how)
{
    sim_journal("reboot %d", how);
    // _exit runs no exit handlers or static destructors and flushes no stdio buffers, so the
    // journal call has to come first.
    _exit(0);
}

#define BOARD_TEXT_SIZE 200

// One board text from sim/<name> into out (BOARD_TEXT_SIZE bytes).
static int board_text(const char *name, char *out)
{
    if (!out)
        return -1;
    out[0] = '\0';
    return sim_read(name, out, BOARD_TEXT_SIZE) < 0 ? -1 : 0;
}

int get_custom(char *custom)
{
    return board_text("custom", custom);
}

int kv_get_device_type(char *type)
{
    return board_text("device_type", type);
}
