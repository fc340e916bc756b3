// Checks that a value text passes before it enters the data model or an XML
// file. Each returns 1 pass, 0 fail, -1 missing argument.
#pragma once

#include <stdint.h>

#include "cpe_api.h"

#define PARAM_CHECK_IPV4 7
#define PARAM_CHECK_IPV6 8

struct ParamValueCheck {
    uint32_t type;     // PARAM_CHECK_IPV4 or PARAM_CHECK_IPV6
    uint32_t kind;     // refinement of the type; not read by the address check
    const char *value; // NUL-terminated value text
};

CPE_C_BEGIN

// Address text of check->type; -1 also for another type or no value.
CPE_API int valid_param_ip_str(const struct ParamValueCheck *check);
// 0 valid ("http://" or "https://" in any case, no blank, at most 255
// characters), -1 invalid.
CPE_API int URLCheck(const char *url);
CPE_API int valid_param_unsigned_str(const char *text);  // digits, <= 4294967295
CPE_API int valid_param_int_str(const char *text);       // [-]digits, 32-bit signed
CPE_API int valid_param_ascii_str(const char *text);     // bytes 1..127
CPE_API int valid_param_printable_str(const char *text); // bytes 32..126

// 1 when text holds no C0 control other than tab, line feed and carriage
// return, which XML 1.0 cannot carry; bytes above 127 are not judged.
int valid_param_xml_str(const char *text);
// valid_param_ascii_str and valid_param_xml_str together: the text values
// that the value tree and the ACS's SetParameterValues take.
int valid_param_text_str(const char *text);

CPE_C_END
