// Bounded text helpers and address conversions. Every copy into a fixed
// buffer goes through strcpy_s or strcat_s: they never write past size and
// always terminate.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cpe_api.h"

#define SPLIT_INPUT_MAX 512

CPE_C_BEGIN

// 0 whole, -1 missing argument (nothing written), -2 cut.
CPE_API int strcpy_s(char *dst, const char *src, size_t size);
// 0 whole, -1 missing argument, -2 cut (or dst not terminated within size:
// then nothing is written).
CPE_API int strcat_s(char *dst, const char *src, size_t size);

// The text of a fixed field of width bytes (terminated or not, as a record
// from another process may be) into dst (size bytes), cut to fit and
// terminated. Nothing for a missing argument or size 0.
CPE_API void copy_field_text(char *dst, size_t size, const char *field, size_t width);

// Cuts str (under 512 characters) at runs of separator characters and copies
// token i into out[i]; the caller provides a pointer for every token and
// buffers for the longest (up to 511 characters). 0, or -1 for bad input.
CPE_API int split(char **out, const char *str, const char *separators);

// Appends separator (when list is not empty) and item (one blank when item
// is empty) to list; nothing when the result would not fit in size.
CPE_API void paramCat(char *list, const char *item, const char *separator, int size);

// Dotted text of the host-order address *addr into buf; buf, or NULL.
CPE_API char *inet_ltop(const uint32_t *addr, char *buf, size_t size);
// Host-order address of a dotted text: 1 parsed, 0 not an address, -1 missing argument.
CPE_API int inet_ptol(const char *text, uint32_t *out);

// 0 when text is non-empty and all decimal digits (one leading "-" allowed
// when sign is 1, a lone "-" refused); -1 otherwise.
CPE_API int is_number_string(int sign, const char *text);

CPE_C_END

// Bounded split for the agent's own callers: at most max tokens, each copied
// with strcpy_s into a buffer of each_size bytes. The number of tokens found,
// or -1 for bad input (the checks of split).
CPE_API int split_n(char **out, int max, size_t each_size, const char *str, const char *separators);

// Runs the program path with the argument vector argv (argv[0] included,
// NULL-terminated), no shell: a device path, or a bare name (no '/') looked
// up on PATH. When out_path is given, standard output goes to that device
// path (created or truncated). The program starts with no signal blocked
// and SIGINT and SIGTERM at their defaults. The exit status (127 when it
// could not be run), or -1 when no child could be started.
int run_program(const char *path, const char *const argv[], const char *out_path);
