// The agent configuration record: a snapshot of the ACS address, the
// credentials, the periodic-inform settings and the agent's own switches,
// taken from the value tree once at start-up. Other modules read it only as
// a whole copy (get_agent_conf). Changes made to the value tree later do not
// reach it; libraries loaded into the process may replace it (set_agent_conf).
// It holds the ACS and connection-request passwords: never log it whole.
#pragma once

#include <pthread.h>

#include "cpe_api.h"

#define AGENT_CONF_TEXT_SIZE 256
#define AGENT_CONF_TIME_SIZE 24
#define AGENT_CONF_KEY_SIZE 36

// Texts are NUL-terminated and hold at most their width less one character.
struct agent_conf {
    char URL[AGENT_CONF_TEXT_SIZE];             // ManagementServer.URL
    char Username[AGENT_CONF_TEXT_SIZE];        // ManagementServer.Username
    char Password[AGENT_CONF_TEXT_SIZE];        // ManagementServer.Password
    unsigned int PeriodicInformEnable;          // non-zero: periodic inform on
    unsigned int PeriodicInformInterval;        // seconds
    char PeriodicInformTime[AGENT_CONF_TIME_SIZE]; // CWMP date-time text
    char ParameterKey[AGENT_CONF_KEY_SIZE];     // parameter key at start-up
    unsigned int connect_req_port;              // connection-request server port
    char ConnectionRequestUsername[AGENT_CONF_TEXT_SIZE];
    char ConnectionRequestPassword[AGENT_CONF_TEXT_SIZE];
    unsigned int retry_times;                   // maximum session tries
    char command_key[AGENT_CONF_KEY_SIZE];      // command key of an ACS reboot
    unsigned int flag_reboot;                   // 1: last reboot ordered by the ACS
};

CPE_C_BEGIN

// The record. Copied in and out only under agent_conf_lock, except by
// init_agent_conf before any reader thread exists.
CPE_API extern struct agent_conf global_agent_conf;
// Guards every copy of global_agent_conf. Statically initialised (default
// attributes); the shared-state set-up may create it again before threads run.
CPE_API extern pthread_mutex_t agent_conf_lock;

// Fills global_agent_conf from the value tree: the texts with
// getParamValue_s, cut to their field width, the unsigned fields with
// getParamValue_u (a text that is not a decimal number reads as 0). A
// parameter missing from the value tree is created empty there and gives ""
// or 0; a path the value tree's filter refuses leaves "" or 0. Takes
// cpe_mib_tree_lock through the getters, no other lock: called once at
// start-up before any reader of the record runs. Passwords are not logged.
// Always 0.
CPE_API int init_agent_conf(void);

// Copies the whole record into *conf under agent_conf_lock. 0; -1 (nothing
// copied) for a NULL conf. The caller owns the copy and holds no lock after.
CPE_API int get_agent_conf(struct agent_conf *conf);

// Copies the whole *conf over global_agent_conf under agent_conf_lock, for
// libraries loaded into the process (the agent never calls it). 0; -1
// (nothing changed) for a NULL conf.
CPE_API int set_agent_conf(const struct agent_conf *conf);

CPE_C_END
