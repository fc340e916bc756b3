// The name and value list that the client's operation wrappers build before
// their one request or notice (not installed).
#pragma once

#include "tr069_msgClient_internal.h"

#define CLIENT_LIST_MAX 10

// Up to CLIENT_LIST_MAX entries in zeroed buffers of the entry fields'
// sizes; names and values point at them, as the named calls take them.
struct ClientList {
    char name[CLIENT_LIST_MAX][TR069_MSG_PARAM_NAME_SIZE];
    char value[CLIENT_LIST_MAX][TR069_MSG_PARAM_VALUE_SIZE];
    char *names[CLIENT_LIST_MAX];
    char *values[CLIENT_LIST_MAX];
    int count;
    int rc; // MSG_ERR_PARAM_NUM once an entry did not fit, else 0

    ClientList();
    // Appends name with value (NULL: an empty value). A text too long for
    // its field, or an entry past the last, sets rc and adds nothing.
    void add(const char *name, const char *value);
};
