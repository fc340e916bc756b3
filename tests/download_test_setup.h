// The agent's download settings for a process that runs the download
// client itself (tests and the benchmark): the sample gateway's device
// library and its download entries, and a loopback management address the
// transfer socket binds to.
#pragma once

#include <string.h>

#include <utility>

#include "TRF_param.h"
#include "tr069_channel_update.h"
#include "utils.h"

inline void use_sample_download_setup()
{
    strcpy_s(dev_lib_path, "/kvrom/lib/libtr069dev.so", sizeof dev_lib_path);
    const std::pair<char *, const char *> names[] = {
        {dev_sysflashsizeget_func, "dev_flash_size"}, {dev_killallapps_func, "dev_kill_apps"},
        {dev_parseimagedata_func, "dev_parse_image"}, {dev_bufferinit_func, "dev_buffer_init"},
        {dev_sendbuffer_func, "dev_buffer_fill"}};
    for (const auto &n : names)
        strcpy_s(n.first, n.second, DEV_LIB_NAME_SIZE);
    Tr069IpInfo info;
    memset(&info, 0, sizeof info);
    strcpy(info.ip, "127.0.0.1");
    strcpy(info.interfaceName, "lo");
    set_tr069_ipaddr1(&info);
}
