/*
 * Answers the start-up calls from small state files and journal lines. The band-steering setter
 * writes its five numbers in the order the getter scans them, so the next get returns what was
 * set. A failure file makes either one return -1 before it touches the record or the journal.
 */
#include "kv_pon.h"

#include <stdio.h>
#include <string.h>

int web_pon_init(void)
{
    sim_journal("web_pon_init");
    return 0;
}

int get_onu_logicSN(char *sn)
{
    if (!sn)
        return -1;
    if (sim_read("onu_logicsn", sn, 512) < 0)
        sn[0] = '\0';
    // Read separately from the text, so sn may hold a serial number even when the result is
    // non-zero.
    return (int)sim_read_int("onu_logicsn_result", 0);
}

int gl3_firewall_set_tr069_rule(unsigned int port)
{
    sim_journal("gl3_firewall_set_tr069_rule %u", port);
    return 0;
}

int dmz_change_port_by_tr069(const char *port)
{
    sim_journal("dmz_change_port_by_tr069 %s", port ? port : "(null)");
    return sim_devret("dmz_change_port_by_tr069");
}

int sync_all_dmz_to_tr069(void)
{
    sim_journal("sync_all_dmz_to_tr069");
    return 0;
}

int kvdrv_wifi_get_band_steering_param(int, struct kvdrv_band_steering_param *p)
{
    if (!p || sim_exists("band_steering_get_fail"))
        return -1;
    char text[128];
    *p = {-65, -75, 80, 80, 10};
    // sscanf stops at the first word that is not a number and the later fields keep their
    // defaults: "-60 -70" gives -60 -70 80 80 10.
    if (sim_read("band_steering", text, sizeof text) > 0)
        sscanf(text, "%d %d %d %d %d", &p->rssi_thresh_2g, &p->rssi_thresh_5g,
               &p->load_thresh_5g, &p->load_thresh_2g, &p->detect_interval);
    return 0;
}

int kvdrv_wifi_set_band_steering_param(int, const struct kvdrv_band_steering_param *p)
{
    if (!p || sim_exists("band_steering_set_fail"))
        return -1;
    char text[128];
    snprintf(text, sizeof text, "%d %d %d %d %d", p->rssi_thresh_2g, p->rssi_thresh_5g,
             p->load_thresh_5g, p->load_thresh_2g, p->detect_interval);
    sim_journal("kvdrv_wifi_set_band_steering_param %s", text);
    return sim_write("band_steering", text);
}
