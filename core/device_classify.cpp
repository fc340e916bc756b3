// Device profile and application case. Nothing here fails the caller except
// initVersionDevName (-1 for a code without a directory name) and
// check_app_case (ends the process).
#include "device_classify.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/reboot.h>

#include <algorithm>
#include <atomic>

#include "boot_version_control.h"
#include "host_env.h"
#include "kv_board.h"
#include "kv_gateway.h"
#include "kv_voice.h"
#include "logger.h"
#include "utils.h"

// 0 matches no row of device_table, so until get_hardware_config has run the device counts as
// unknown.
int hw_device_type = 0;
static int voip = 0;
int WifiFlag = 0;
int lan_port_num = 0;
int pots_port_num = 0;
// Starts as 1, but checkDeviceFunction sets it to 0 for an unknown device.
int PonType = 1;
char VERSION_DEVICE_NAME[VERSION_DEVICE_NAME_SIZE];
// Only the value 8 makes a difference here, and only for code 115; see wifi_variant.
int WIFI_SIGN = 0;

// Build switches: fixed words, nothing writes them but isDeviceNeedVoip.
static int need_tr069 = 1;
static int need_voip = 1;
static int need_multi_ssid = 1;

// Application-case state, read and written by any thread.
static std::atomic<int> app_case{0};
// -1 until set_omci_mode is called; unless the edition case is 4, get_application_case then
// answers 6.
static std::atomic<int> OMCI_MODE{-1};
static std::atomic<int> period_query_mark{0};
static std::atomic<int> init_complete_flag{-1};

static const char DEFAULT_PRODUCT_CLASS[] = "KZ6687_85R3";
static const int CODE_WIFI_VARIANT = 115; // names follow the SSID count
static const char WIFI8_NAME[] = "KZ6687_85R2K";

// One known code. product NULL: no capability row and no ProductClass of
// its own (code 13 has only a directory name). dir NULL: no directory name.
struct DeviceRow {
    int code;
    // voice and wifi are 0 or 1, lan and pots are port counts, and pon is 1 or 2, where 2 means
    // EPON (see deviceIsEponType). The table rows are positional, so a change of order here
    // silently shifts their meaning.
    signed char voice, wifi, lan, pots, pon;
    const char *product;
    const char *dir;
};

// Each code appears once, so the first match in device_row is the only one. Names may repeat: 87,
// 108 and 109 share the directory "KZ6687_85L6S". The product and dir texts of a row often differ
// in hyphens or suffix, so one cannot be derived from the other.
static const DeviceRow device_table[] = {
    {5, 1, 1, 4, 2, 1, "VS7354M", "VS7354M"},
    {6, 1, 1, 4, 2, 1, "VS7356N", "VS7356N"},
    {7, 1, 1, 4, 2, 1, "VS7832M", "VS7832M"},
    {8, 1, 1, 4, 2, 1, "VS7654M", "VS7654M"},
    {12, 1, 1, 4, 1, 1, "VS7256P", "VS7256P"},
    {13, 0, 0, 0, 0, 0, nullptr, "VS7356T"},
    {14, 1, 1, 4, 2, 1, "VS7355M", "VS7355M"},
    {16, 0, 0, 1, 0, 1, "KZ6687_82K", nullptr},
    {17, 1, 0, 1, 1, 1, "KZ6687_82L", nullptr},
    {18, 1, 1, 4, 2, 1, "VS7350K ", "VS7350K"}, // the ProductClass keeps its blank
    {19, 0, 0, 1, 0, 1, "KZ6687-82-K", "KZ6687_82K3S"},
    {20, 0, 0, 1, 0, 1, "KZ6687-82-K", "KZ6687_82K7S"},
    {21, 1, 0, 1, 1, 1, "KZ6687-82-L", "KZ6687_82L7S"},
    {22, 0, 0, 1, 0, 1, "KZ6687_82K", "KZ6687_82K9S"},
    {23, 1, 0, 1, 1, 1, "KZ6687_82L", "KZ6687_82L9S"},
    {24, 0, 0, 1, 0, 1, "KZ6687-82-K", "KZ6687_82K1S"},
    {26, 0, 0, 1, 0, 1, "KZ6687-82-K", "KZ6687_82K0S"},
    {31, 0, 0, 1, 0, 1, "KZ6687_82K3452", nullptr},
    {32, 0, 0, 2, 0, 1, "KZ6687_83K", nullptr},
    {33, 0, 0, 2, 0, 1, "KZ6687_83KXH", nullptr},
    {34, 0, 0, 2, 0, 1, "KZ6687-83-K", "KZ6687_83K7S"},
    {35, 1, 0, 2, 1, 1, "KZ6687-83-L", "KZ6687_83L7S"},
    {36, 1, 0, 2, 1, 1, "KZ6687-83-L", "KZ6687_83L9S"},
    {48, 0, 1, 2, 0, 1, "KZ6687-83N2S", "KZ6687_83N2S"},
    {49, 1, 1, 2, 1, 1, "KZ6687-83R2S", "KZ6687_83R2S"},
    {51, 0, 1, 2, 0, 1, "KZ6687_83N5S", "KZ6687_83N5S"},
    {65, 1, 0, 4, 2, 1, "KZ6687_85L3C0", nullptr},
    {66, 0, 0, 4, 0, 1, "KZ6687_85K", nullptr},
    {67, 0, 0, 4, 0, 1, "KZ6687_85K2S", nullptr},
    {68, 1, 0, 4, 2, 1, "KZ6687_85M2", nullptr},
    {69, 1, 1, 4, 2, 1, "KZ6687_85R2", nullptr},
    {70, 1, 1, 4, 2, 1, "KZ6687_85S2", nullptr},
    {71, 0, 0, 4, 0, 1, "KZ6687_85K2S", nullptr},
    {72, 1, 0, 4, 2, 1, "KZ6687_85L3SJYN", nullptr},
    {73, 0, 0, 4, 0, 1, "KZ6687_85K2H", nullptr},
    {74, 1, 0, 4, 2, 1, "KZ6687_85L3S", nullptr},
    {75, 1, 0, 4, 2, 1, "KZ6687_85L3", nullptr},
    {76, 1, 0, 4, 2, 1, "KZ6687_85L4", nullptr},
    {77, 0, 0, 4, 0, 1, "KZ6687_85K4", nullptr},
    {78, 0, 0, 4, 0, 1, "KZ6687_85T", nullptr},
    {79, 1, 0, 4, 2, 1, "KZ6687_85L4Z", nullptr},
    {80, 1, 0, 4, 2, 1, "KZ6687_85M2Z", nullptr},
    {81, 0, 0, 4, 0, 1, "KZ6687_85K4Z", nullptr},
    {82, 1, 1, 4, 2, 1, "KZ6687_85R3S", "KZ6687_85R3S"},
    {83, 0, 0, 4, 0, 1, "KZ6687_85K4S", nullptr},
    {84, 1, 0, 4, 2, 1, "KZ6687_85L4S", nullptr},
    {85, 1, 0, 4, 2, 1, "KZ6687_85L6P", nullptr},
    {86, 0, 0, 4, 0, 1, "KZ6687_85K6", "KZ6687_85K6"},
    {87, 1, 0, 4, 2, 1, "KZ6687-85-L", "KZ6687_85L6S"},
    {88, 1, 1, 4, 2, 1, "KZ6687_85R3P", "KZ6687_85R3P"},
    {89, 1, 0, 4, 2, 1, "KZ6687_85M3S", nullptr},
    {90, 1, 1, 4, 2, 1, "KZ6687_85S3S", "KZ6687_85S3S"},
    {91, 1, 1, 4, 2, 1, "KZ6687_85R3S", "KZ6687_85R3S"},
    {92, 0, 1, 4, 0, 1, "KZ6687_85N3S", "KZ6687_85N3S"},
    {97, 0, 1, 4, 0, 2, "KZ6887-85-N6S", "KZ6887_85N6S"},
    {103, 1, 0, 4, 2, 1, "KZ6687_85M4S", "KZ6687_85M4S"},
    {104, 0, 1, 4, 0, 1, "KZ6687-85-NS", "KZ6687_85N5S"},
    {105, 1, 1, 4, 2, 1, "KZ6687_85R5S", "KZ6687_85R5S"},
    {106, 1, 1, 4, 2, 1, "KZ6687_85S4S", "KZ6687_85S4S"},
    {107, 0, 0, 4, 0, 1, "KZ6687-85-K", "KZ6687_85K6"},
    {108, 1, 0, 4, 2, 1, "KZ6687-85-L", "KZ6687_85L6S"},
    {109, 1, 0, 4, 2, 1, "KZ6687-85-L", "KZ6687_85L6S"},
    {112, 1, 1, 4, 2, 1, "KZ6687_85R5S_KM", "KZ6687_85R5S_KM"},
    {115, 1, 1, 4, 2, 1, "KZ6687_85R3W", "KZ6687_85R3W"}, // see wifi_variant
    {116, 1, 1, 4, 2, 1, "KZ6687_85RKE", "KZ6687_85RKE2"},
    {117, 0, 0, 4, 0, 1, "KZ6687-85K84", "KZ6687_85K84"},
    {118, 1, 0, 4, 1, 1, "KZ6687-85LM84", "KZ6687_85LM84"},
    {119, 1, 0, 4, 2, 1, "KZ6687-85LS84", "KZ6687_85LS84"},
    {120, 1, 1, 4, 2, 2, "KZ6457", "KZ6457"},
    {121, 1, 1, 4, 2, 1, "KZ6757", "KZ6757"},
    {122, 1, 1, 4, 2, 1, "KZ6757E", "KZ6757E"},
    {134, 1, 1, 5, 2, 1, "KZ6767E", "KZ6767E"},
    {136, 1, 1, 4, 2, 1, "KZ6757U", "KZ6757U"},
    {224, 0, 0, 1, 0, 2, "KZ6887-82-K", "KZ6887_82K7S"},
    {225, 1, 0, 1, 1, 2, "KZ6887-82-L", "KZ6887_82L7S"},
    {226, 0, 0, 2, 0, 2, "KZ6887_83M", "KZ6887_83K7S"},
    {227, 1, 0, 2, 1, 2, "KZ6887-83-L", "KZ6887_83L7S"},
};

// The row of hw_device_type, or NULL for an unlisted code.
static const DeviceRow *device_row(void)
{
    for (const auto &row : device_table)
        if (row.code == hw_device_type)
            return &row;
    return nullptr;
}

// Code 115 names both its ProductClass and its directory after the SSID
// count at the moment of the call.
static const char *wifi_variant(const char *text)
{
    // A null text stays null, so a row without a name is still treated as having none. For code
    // 115, WIFI_SIGN 8 turns "KZ6687_85R3W" into "KZ6687_85R2K"; other counts keep the table's
    // name.
    if (text && hw_device_type == CODE_WIFI_VARIANT && WIFI_SIGN == 8)
        return WIFI8_NAME;
    return text;
}

void get_hardware_config(void)
{
    hw_device_type = kv_bsp_get_hwcfg();
    LOGX("all", LOG_FATAL, "The device hardware configration value ((0x%x))\n",
         (unsigned)hw_device_type);
}

void checkDeviceFunction(void)
{
    const DeviceRow *row = device_row();
    // Code 13 has a row but no product, so it takes the unknown branch and all five values become
    // 0, just as for an unlisted code.
    if (row && row->product) {
        voip = row->voice;
        WifiFlag = row->wifi;
        lan_port_num = row->lan;
        pots_port_num = row->pots;
        PonType = row->pon;
        LOGX("handler", LOG_INFO, " Device model %s \n", wifi_variant(row->product));
    } else {
        voip = WifiFlag = lan_port_num = pots_port_num = PonType = 0;
        LOGX("handler", LOG_FATAL, " Device unknown \n");
    }
    LOGX("handler", LOG_FATAL,
         " Device Capability : voip=%d,wifi=%d, lan port=%d pots_port=%d ,ponType=%d\n", voip,
         WifiFlag, lan_port_num, pots_port_num, PonType);
}

void classifyDevice(void)
{
    // The code must be read first, because checkDeviceFunction looks up its row by hw_device_type.
    get_hardware_config();
    checkDeviceFunction();
}

// Falls back to DEFAULT_PRODUCT_CLASS for an unlisted code and for code 13, and returns 0 even
// then, so the result does not tell a caller that the device is unknown. out may be null;
// otherwise it must have room for PRODUCT_CLASS_SIZE bytes.
int get_ProductClass_new(char *out)
{
    const DeviceRow *row = device_row();
    const char *text = row ? wifi_variant(row->product) : nullptr;
    if (!text) {
        text = DEFAULT_PRODUCT_CLASS;
        LOGX("handler", LOG_FATAL, " Device type unknown \n");
    }
    LOGX("handler", LOG_DEBUG, " ProductClass=%s \n", text);
    if (out)
        strcpy_s(out, text, PRODUCT_CLASS_SIZE);
    return 0;
}

// Copies the directory name once, so a later change of WIFI_SIGN does not show in
// VERSION_DEVICE_NAME until this runs again. The buffer is zeroed first, which leaves an empty
// name on failure. A device can have capabilities and still fail here: code 16 has a product but
// no dir, so the result is -1.
int initVersionDevName(void)
{
    memset(VERSION_DEVICE_NAME, 0, sizeof VERSION_DEVICE_NAME);
    const DeviceRow *row = device_row();
    const char *dir = row ? wifi_variant(row->dir) : nullptr;
    if (dir)
        strcpy_s(VERSION_DEVICE_NAME, dir, sizeof VERSION_DEVICE_NAME);
    else
        LOGX("handler", LOG_FATAL, "Device unknown 0x%x ... \n", (unsigned)hw_device_type);
    LOGX("handler", LOG_FATAL, " VERSION_DEVICE_NAME=%s \n", VERSION_DEVICE_NAME);
    return dir ? 0 : -1;
}

int isDeviceWithVoIP(void)
{
    return voip;
}

int isDeviceWithWifi(void)
{
    return WifiFlag;
}

int getOnuPotsPortNum(void)
{
    return pots_port_num;
}

int getOnuPonType(void)
{
    return PonType;
}

int deviceIsEponType(void)
{
    // An unknown device has PonType 0 and so answers 0, the same as type 1.
    return PonType == 2 ? 1 : 0;
}

int isDeviceNeedTr069(void)
{
    return need_tr069;
}

int isDeviceNeedVoip(void)
{
    need_voip = 1;
    return need_voip;
}

int isDeviceNeedMultiSsid(void)
{
    return need_multi_ssid;
}

// Asks the device library on each call, so a changed setting is seen at once. Returns 1 for "SIP",
// 2 for "H.248", 0 for any other text and -1 when the query fails; the comparison is exact,
// including case.
int getVoipProtocolType(void)
{
    char value[512];
    int locate[4] = {0, 0, 0, 0};
    memset(value, 0, sizeof value);
    if (Tr104ProfileSignalingProtocol(0, value, locate) != 0)
        return -1;
    value[sizeof value - 1] = '\0'; // the library may fill the whole buffer
    if (strcmp(value, "SIP") == 0)
        return 1;
    if (strcmp(value, "H.248") == 0)
        return 2;
    return 0;
}

int isVoipUse_SIP(void)
{
    // A failed query (-1) also gives 0, so 0 here and in isVoipUse_H248 does not prove that the
    // other protocol is in use.
    return getVoipProtocolType() == 1 ? 1 : 0;
}

int isVoipUse_H248(void)
{
    return getVoipProtocolType() == 2 ? 1 : 0;
}

void tr069_reboot(void)
{
    kv_set_wifi_led_down();
    // Leaves two seconds between switching the LED off and the restart; the calling thread is
    // blocked meanwhile.
    cpe_sleep_ms(2000);
    kv_sys_reboot(RB_AUTOBOOT);
}

// Takes the case from the APP_CASE text, so the edition file must have been read before. Only 1 to
// 5 return; with any other number, or text that does not start with one, the process ends.
int check_app_case(void)
{
    long value = strtol(get_APP_CASE(), nullptr, 10);
    // Clamped before narrowing, because a plain cast could wrap into the valid range: with a
    // 64-bit long, 4294967300 would become 4, but here it becomes INT_MAX and is refused.
    int c = (int)std::clamp(value, (long)INT_MIN, (long)INT_MAX);
    app_case = c;
    if (c >= 1 && c <= 5)
        return c;
    printf("in china can't support this application case = %d and exit!\n", c);
    exit(-1);
}

int get_app_case(void)
{
    return app_case;
}

// Combines the edition's case with the OMCI mode. Edition case 4 wins over every mode. Otherwise
// mode 0 gives 3, mode 2 gives 5 and OMCI_MODE_STD gives 1, unless the edition asks for
// CASE_STD_OMCI_CONFIG_TR069_CHANNEL, which is then returned itself. Remaining modes, including
// the initial -1, give 6, a result that check_app_case would not accept as a configured case.
int get_application_case(void)
{
    int mode = OMCI_MODE;
    if (app_case == 4)
        return 4;
    if (mode == 0)
        return 3;
    if (mode == OMCI_MODE_STD)
        return app_case == CASE_STD_OMCI_CONFIG_TR069_CHANNEL ? CASE_STD_OMCI_CONFIG_TR069_CHANNEL
                                                               : 1;
    if (mode == 2)
        return 5;
    return 6;
}

int get_application_case_regional(void)
{
    int c = get_application_case();
    // Only case 4 is refined, by whatever tr098_bellow_version(1) returns; the other cases pass
    // through.
    return c == 4 ? tr098_bellow_version(1) : c;
}

void init_app_case(void)
{
    // Must come first: it stores app_case, which the next call reads. That call's result is
    // dropped here.
    check_app_case();
    get_application_case_regional();
}

int get_omci_mode(void)
{
    return OMCI_MODE;
}

int set_omci_mode(int mode)
{
    // Any number is stored unchecked; the new mode affects the next get_application_case call,
    // from whichever thread.
    OMCI_MODE = mode;
    return 0;
}

void set_period_query_mark(int mark)
{
    period_query_mark = mark;
}

int get_period_query_mark(void)
{
    return period_query_mark;
}

void set_init_complete(int flag)
{
    init_complete_flag = flag;
}

int is_init_complete(void)
{
    return init_complete_flag;
}
