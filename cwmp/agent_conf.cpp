// The agent configuration record, filled once from the value tree.
#include "agent_conf.h"

#include <stddef.h>
#include <string.h>

#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "utils.h"

// get_agent_conf and set_agent_conf copy this record whole under agent_conf_lock, so a caller
// works on its own copy and holds no lock meanwhile.
struct agent_conf global_agent_conf;
// Guards global_agent_conf.
pthread_mutex_t agent_conf_lock = PTHREAD_MUTEX_INITIALIZER;

#define MS "InternetGatewayDevice.ManagementServer."
#define KA "InternetGatewayDevice.X_KVT_AGENT."

// One field of the record and its value-tree path; size 0 marks an
// unsigned field.
struct ConfField {
    const char *path;
    size_t offset;
    // For text, the full array size with its terminator, as strcpy_s expects it.
    size_t size;
};

// The size comes from the member itself, so changing an array's length in the struct needs no
// change in the table.
#define TEXT_FIELD(name, path) {path, offsetof(agent_conf, name), sizeof(agent_conf::name)}
// The member must be as wide as unsigned int, because read_field copies exactly that many bytes to
// the offset.
#define UINT_FIELD(name, path) {path, offsetof(agent_conf, name), 0}

// The prefix macros join with the literal after them at compile time, so each entry holds one full
// path. A new field of the record is loaded only once it has an entry here.
static const ConfField CONF_FIELDS[] = {
    TEXT_FIELD(URL, MS "URL"),
    TEXT_FIELD(Username, MS "Username"),
    TEXT_FIELD(Password, MS "Password"),
    UINT_FIELD(PeriodicInformEnable, MS "PeriodicInformEnable"),
    UINT_FIELD(PeriodicInformInterval, MS "PeriodicInformInterval"),
    TEXT_FIELD(PeriodicInformTime, MS "PeriodicInformTime"),
    TEXT_FIELD(ParameterKey, MS "ParameterKey"),
    UINT_FIELD(connect_req_port, KA "X_KVT_COM_connect_req_port"),
    TEXT_FIELD(ConnectionRequestUsername, MS "ConnectionRequestUsername"),
    TEXT_FIELD(ConnectionRequestPassword, MS "ConnectionRequestPassword"),
    UINT_FIELD(retry_times, KA "X_KVT_COM_retry_times"),
    TEXT_FIELD(command_key, KA "X_KVT_COM_command_key"),
    UINT_FIELD(flag_reboot, KA "X_KVT_COM_flag_reboot"),
};

static void read_field(struct agent_conf *conf, const ConfField &f)
{
    char *at = (char *)conf + f.offset;
    if (f.size == 0) {
        // Starts at 0, so a lookup that stores nothing leaves the field 0; the empty value below
        // does the same for text.
        unsigned int v = 0;
        getParamValue_u(f.path, &v);
        memcpy(at, &v, sizeof v);
        return;
    }
    // Read into a buffer of PARAM_VALUE_SIZE first and then cut to the field, which may be shorter
    // than a tree value.
    char value[PARAM_VALUE_SIZE] = "";
    getParamValue_s(f.path, value);
    strcpy_s(at, value, f.size);
}

int init_agent_conf(void)
{
    memset(&global_agent_conf, 0, sizeof global_agent_conf);
    for (const ConfField &f : CONF_FIELDS)
        read_field(&global_agent_conf, f);
    const agent_conf &c = global_agent_conf;
    // The passwords are left out of this line on purpose of keeping them from the log.
    LOGX("init", LOG_DEBUG,
         "agent_conf: URL=%s Username=%s periodic=%u/%u port=%u retry=%u reboot=%u\n", c.URL,
         c.Username, c.PeriodicInformEnable, c.PeriodicInformInterval, c.connect_req_port,
         c.retry_times, c.flag_reboot);
    return 0;
}

int get_agent_conf(struct agent_conf *conf)
{
    if (!conf)
        return -1;
    pthread_mutex_lock(&agent_conf_lock);
    memcpy(conf, &global_agent_conf, sizeof *conf);
    pthread_mutex_unlock(&agent_conf_lock);
    return 0;
}

int set_agent_conf(const struct agent_conf *conf)
{
    if (!conf)
        return -1;
    pthread_mutex_lock(&agent_conf_lock);
    // Replaces every field, so a caller that changes one starts from a get_agent_conf copy. Only
    // the record in memory changes here, not the value tree.
    memcpy(&global_agent_conf, conf, sizeof global_agent_conf);
    pthread_mutex_unlock(&agent_conf_lock);
    return 0;
}
