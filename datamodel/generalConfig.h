// Single-parameter get and set by full path, for callers inside the agent
// that are not the ACS: the local management commands, the start-up
// configuration restore and the kept-settings restore.
//
// The path is checked against the access tree (type letter, access right,
// device function) and its instance numbers taken with path_locate; values
// are converted between text and the parameter's type. Results are codes of
// the local-management code space, or the device accessor's own result:
//   0     done
//   1007  the path is not a parameter of the access tree
//   1008  a read text value is 512 characters or longer
//   1012  no path given
//   1013  no value (set) or no output buffer (get) given
//   1014  the parameter is write-only: it cannot be read
//   1015  the parameter is read-only: it cannot be written
//   1016  the value is 512 characters or longer, or the path holds more than
//         four instance numbers
//   9006  the type letter is none of s u i b d B
//   9007  the text is not a valid value of the parameter's type
//   other the device accessor's DevCallResult, passed on unchanged (-1 too)
//
// None of them takes a lock of its own: the caller holds
// msgserver_tr069_mutex_lock (local commands) or runs at start-up. The
// device call takes devfunc_lock2, the value-tree read cpe_mib_tree_lock.
// Values are never logged (they include passwords).
#pragma once

#include "cpe_api.h"

#define GENERAL_VALUE_SIZE 512 // output buffers of the two gets

#define GENERAL_ERR_NOT_EXIST 1007
#define GENERAL_ERR_READ_OVERFLOW 1008
#define GENERAL_ERR_NO_PATH 1012
#define GENERAL_ERR_NO_VALUE 1013
#define GENERAL_ERR_NOT_READABLE 1014
#define GENERAL_ERR_NOT_WRITABLE 1015
#define GENERAL_ERR_OVERFLOW 1016
#define GENERAL_ERR_BAD_TYPE 9006
#define GENERAL_ERR_BAD_VALUE 9007

CPE_C_BEGIN

// Writes value (text, converted by the parameter's type: "b" takes "true",
// "1", "enable" / "false", "0", "disable" in lower case; "u" and "i" take
// decimal digits (an optional "-" for "i") within 32 bits, and the empty
// text as 0; "d" a "%Y-%m-%dT%T" time; no type a control that XML cannot
// carry, see valid_param_xml_str) to the device through the parameter's
// setter. The value tree is not written. Result: see above.
CPE_API int general_set_param_operate(const char *path, const char *value);

// The checks of general_set_param_operate that need no device and no write
// right: value shorter than GENERAL_VALUE_SIZE, path a parameter of the
// access tree, value a text of its type. 0, or the code (1007, 1012, 1013,
// 1016, 9006, 9007). For values that another process has already written
// to the device and that are stored as they come.
int general_check_param_value(const char *path, const char *value);

// Reads the parameter from the device through its getter into out (at
// least GENERAL_VALUE_SIZE bytes): the text for "s", "B" and "d", "%u" for
// "u", "%d" for "i" and "b". On a nonzero result out is left untouched.
CPE_API int general_get_param_operate(const char *path, char *out);

// As general_get_param_operate, but reads the stored value of the value
// tree (a parameter not stored yet is created there empty: numbers read 0).
CPE_API int general_get_param_in_mib(const char *path, char *out);

CPE_C_END
