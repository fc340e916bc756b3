// Device profile: the device-type code read from the board, the model's
// capabilities, ProductClass and configuration directory name, the build
// switches, the voice protocol and the reboot; and the application case with
// the OMCI mode, the period-query mark and the start-up-complete flag.
//
// Classification runs once in the main thread before any other thread; the
// capability values and VERSION_DEVICE_NAME are fixed afterwards and read
// without a lock. The application-case state is four ints that any thread
// may read or write at any time (a reader sees the old or the new value).
#pragma once

#include "cpe_api.h"

#define VERSION_DEVICE_NAME_SIZE 200
#define PRODUCT_CLASS_SIZE 16

#define CASE_STD_OMCI_CONFIG_TR069_CHANNEL 2 // a standard OMCI agent sets the channel
#define OMCI_MODE_STD 1

CPE_C_BEGIN

CPE_API extern int hw_device_type; // the board's hardware-configuration word, 0 until read
CPE_API extern int WifiFlag;       // 1 when the model has Wi-Fi
CPE_API extern int lan_port_num;   // LAN ports
CPE_API extern int pots_port_num;  // analogue telephone ports
CPE_API extern int PonType;        // 1 GPON, 2 EPON, 0 unknown model (1 before classification)
// The per-model configuration directory name, empty until initVersionDevName.
CPE_API extern char VERSION_DEVICE_NAME[VERSION_DEVICE_NAME_SIZE];
// SSIDs reported by the Wi-Fi driver; 0 until the Wi-Fi set-up writes it.
CPE_API extern int WIFI_SIGN;

// get_hardware_config, then checkDeviceFunction. Called once by main.
CPE_API void classifyDevice(void);
// Stores the board library's word kv_bsp_get_hwcfg() whole in hw_device_type.
CPE_API void get_hardware_config(void);
// Sets the voice, Wi-Fi, LAN, POTS and PON values of hw_device_type (all 0
// for a code without a capability row).
CPE_API void checkDeviceFunction(void);

// Copies the ProductClass text of hw_device_type with its terminator into
// out (at least PRODUCT_CLASS_SIZE bytes; nothing when NULL). For code 115
// it depends on WIFI_SIGN at the moment of the call. Always 0.
CPE_API int get_ProductClass_new(char *out);

// Clears VERSION_DEVICE_NAME and copies the directory name of
// hw_device_type into it; 0, or -1 for a code without a directory name.
CPE_API int initVersionDevName(void);

// The stored capabilities.
CPE_API int isDeviceWithVoIP(void);
CPE_API int isDeviceWithWifi(void);
CPE_API int getOnuPotsPortNum(void);
CPE_API int getOnuPonType(void);
// 1 when PonType is 2 (EPON), else 0.
CPE_API int deviceIsEponType(void);

// Build switches, each fixed at 1: the agent is needed, voice is wanted
// (sets its word to 1 first), several SSIDs are wanted.
CPE_API int isDeviceNeedTr069(void);
CPE_API int isDeviceNeedVoip(void);
CPE_API int isDeviceNeedMultiSsid(void);

// The voice signalling protocol, asked of the voice library on every call:
// 1 "SIP", 2 "H.248", 0 any other text, -1 when the library call fails.
CPE_API int getVoipProtocolType(void);
// 1 exactly when getVoipProtocolType gives 1 (resp. 2), else 0.
CPE_API int isVoipUse_SIP(void);
CPE_API int isVoipUse_H248(void);

// Switches the Wi-Fi LED off, waits 2 s and restarts the board. Does not
// return on success.
CPE_API void tr069_reboot(void);

// The application-case step of start-up: check_app_case (which ends the
// process for a case outside 1 to 5), then get_application_case_regional
// for its effect; its answer is not used.
CPE_API void init_app_case(void);

// Converts the APP_CASE text to an int (leading decimal digits, 0 when none)
// and keeps it. Returns it when it is 1 to 5; otherwise prints the refusal on
// standard output and ends the process with exit(-1).
CPE_API int check_app_case(void);
// The application case of the edition file (0 until checked).
CPE_API int get_app_case(void);
// The effective application case, 1 to 6, from the kept case and OMCI mode.
CPE_API int get_application_case(void);
// The effective case, or tr098_bellow_version(1)'s answer when it is 4.
CPE_API int get_application_case_regional(void);

// The OMCI mode: -1 not a home-gateway unit (at start), 0, 1 OMCI_MODE_STD, 2.
CPE_API int get_omci_mode(void);
// Always 0.
CPE_API int set_omci_mode(int mode);

// 1 after a failed session or a management-channel notice, 0 after a
// successful connection; 0 at start.
CPE_API void set_period_query_mark(int mark);
CPE_API int get_period_query_mark(void);

// -1 at start, 1 once start-up has passed its last configuration step.
CPE_API void set_init_complete(int flag);
CPE_API int is_init_complete(void);

CPE_C_END
