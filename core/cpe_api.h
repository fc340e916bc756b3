// Marks the agent's exported interface: the names that libraries loaded into
// the process and local programs call. Everything else stays hidden.
#pragma once

#define CPE_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define CPE_C_BEGIN extern "C" {
#define CPE_C_END }
#else
#define CPE_C_BEGIN
#define CPE_C_END
#endif
