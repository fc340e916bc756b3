// Gateway calls of the start-up data-model steps: the PON library (ONU
// logical serial number), the firewall and DMZ services, and the Wi-Fi
// driver's band-steering record.
#pragma once

#include <stdint.h>

#include "sim.h"

// Band-steering record of the Wi-Fi driver: five signed 32-bit words.
struct kvdrv_band_steering_param {
    int32_t rssi_thresh_2g;
    int32_t rssi_thresh_5g;
    int32_t load_thresh_5g;
    int32_t load_thresh_2g;
    int32_t detect_interval;
};

// Starts the PON library (journal "web_pon_init"); 0.
SIM_API int web_pon_init(void);

// Writes the ONU's logical serial number (sim/onu_logicsn, empty when unset)
// into sn (at least 512 bytes). Returns sim/onu_logicsn_result (0 when unset).
SIM_API int get_onu_logicSN(char *sn);

// Installs the firewall rule that admits connection requests on port
// (journal "gl3_firewall_set_tr069_rule PORT"); 0.
SIM_API int gl3_firewall_set_tr069_rule(unsigned int port);

// Hands the new connection-request port (decimal text) to the DMZ settings
// (journal "dmz_change_port_by_tr069 PORT"); sim/devret/dmz_change_port_by_tr069
// (0 when unset).
SIM_API int dmz_change_port_by_tr069(const char *port);

// Asks the DMZ service to bring its settings into the data model
// (journal "sync_all_dmz_to_tr069"); 0.
SIM_API int sync_all_dmz_to_tr069(void);

// Reads the driver's record (sim/band_steering: five numbers, defaults
// -65 -75 80 80 10); 0, or -1 when sim/band_steering_get_fail exists.
SIM_API int kvdrv_wifi_get_band_steering_param(int radio, struct kvdrv_band_steering_param *p);

// Applies the record (journal "kvdrv_wifi_set_band_steering_param R2 R5 L5 L2 I",
// stored in sim/band_steering); 0, or -1 when sim/band_steering_set_fail exists.
SIM_API int kvdrv_wifi_set_band_steering_param(int radio,
                                               const struct kvdrv_band_steering_param *p);
