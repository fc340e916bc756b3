/* A gateway program in plain C, built against the client library's public
 * header alone and linked with libtr069_msgClient.so only: one call of the
 * library per run, chosen by the first argument, with its result printed as
 * "rc=N" and its outputs as "key=value" lines. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>

#include "tr069_msgClient.h"

#define SENDER MSG_SENDER_WEB

static int get_param(char **argv)
{
    /* Starts empty so that the print below has a terminated string to show even when the call
       writes nothing. */
    char value[TR069_MSG_PARAM_VALUE_SIZE] = "";
    char *names[1] = {argv[0]};
    char *values[1] = {value};
    int rc = getParamVaules_fromTr069(SENDER, names, values, 1);
    printf("value=%s\n", value);
    return rc;
}

/* The value is copied into a buffer of the library's full value size, and text beyond that size
   less one is cut. The buffer is printed after the call, so whatever the library writes back into
   it shows up as "entry". */
static int set_param(char **argv)
{
    char value[TR069_MSG_PARAM_VALUE_SIZE];
    char *names[1] = {argv[0]};
    char *values[1] = {value};
    snprintf(value, sizeof value, "%s", argv[1]);
    int rc = setParamValues_toTr069(SENDER, names, values, 1);
    printf("entry=%s\n", value);
    return rc;
}

static int get_by_id(char **argv)
{
    /* The id goes through atoi, so text that is not a number asks for id 0. */
    char value[TR069_MSG_PARAM_VALUE_SIZE] = "";
    int rc = gerenal_tr069_operate(0, SENDER, (unsigned)atoi(argv[0]), value);
    printf("value=%s\n", value);
    return rc;
}

static int set_by_id(char **argv)
{
    char value[TR069_MSG_PARAM_VALUE_SIZE];
    snprintf(value, sizeof value, "%s", argv[1]);
    return gerenal_tr069_operate(1, SENDER, (unsigned)atoi(argv[0]), value);
}

static int force_inform(char **argv)
{
    /* A result of -1 in the output shows that the call left the seconds unset. */
    int seconds = -1;
    (void)argv;
    int rc = manual_trigger_inform(SENDER, &seconds);
    printf("seconds=%d\n", seconds);
    return rc;
}

static int value_changed(char **argv)
{
    return notifyChangedValues_toTr069(SENDER, &argv[0], &argv[1], 1);
}

static int wan_list(char **argv)
{
    RemoteWanServiceList list;
    (void)argv;
    memset(&list, 0, sizeof list);
    int rc = TR069_GetAllWanServiceApi(SENDER, &list);
    printf("count=%d\n", list.ucCount);
    /* The count is printed as received, but the walk also stops at REMOTE_WAN_LIST_MAX so that a
       larger count can't index past the array. The precision in the format bounds a name that has
       no terminator. */
    for (int i = 0; i < list.ucCount && i < REMOTE_WAN_LIST_MAX; ++i)
        printf("wan=%.*s\n", MAS_WAN_NAME_SIZE, list.astService[i].stWanInfo.stWanCfg.aucName);
    return rc;
}

static int port_mapping(char **argv)
{
    PortMappingEntry entry;
    memset(&entry, 0, sizeof entry);
    int rc = remote_get_portmapping(MSG_SENDER_WEB, atoi(argv[0]), &entry);
    printf("externalPort=%u\n", entry.externalPort);
    printf("internalClient=%.*s\n", (int)sizeof entry.internalClient, entry.internalClient);
    return rc;
}

static int qos_queue(char **argv)
{
    unsigned char queue[76];
    (void)argv;
    /* The 0xff fill makes an untouched buffer print "first=255" instead of a plausible zero. */
    memset(queue, 0xff, sizeof queue);
    int rc = get_qos_queue(SENDER, queue);
    printf("first=%u\n", queue[0]);
    return rc;
}

static int register_user(char **argv)
{
    return device_register(SENDER, argv[0], argv[1]);
}

static int store_cert(char **argv)
{
    /* The arguments swap places: the second one is passed first, and its length, without the
       terminator, goes last. */
    return web_ssl_certificate(argv[1], argv[0], (int)strlen(argv[1]));
}

/* The agent's published application case, through the library and through
 * the segment of its key. */
static int app_case(char **argv)
{
    int app = -1;
    void *shm = NULL;
    (void)argv;
    int rc = getTR069_final_appcase(&app);
    printf("appcase=%d\n", app);
    /* A failed attach only drops the "word1" line; rc still reports the library call alone. */
    if (client_shareMemory_attach(&shm, "/etc", AGENT_PUBLISH_SHM_PROJ_ID) == 0) {
        printf("word1=%d\n", ((const Tr069AgentPublishInfo *)shm)->finalAppCase);
        shmdt(shm);
    }
    return rc;
}

struct command {
    const char *name;
    /* Counts the arguments after the command name; the runners index argv on the strength of it
       without checking. */
    int args;
    int (*run)(char **argv);
};

static const struct command COMMANDS[] = {
    {"get", 1, get_param},         {"set", 2, set_param},          {"getid", 1, get_by_id},
    {"setid", 2, set_by_id},       {"inform", 0, force_inform},    {"changed", 2, value_changed},
    {"wanlist", 0, wan_list},      {"portmap", 1, port_mapping},   {"qos", 0, qos_queue},
    {"register", 2, register_user}, {"cert", 2, store_cert},     {"appcase", 0, app_case},
};

int main(int argc, char **argv)
{
    for (size_t i = 0; argc >= 2 && i < sizeof COMMANDS / sizeof COMMANDS[0]; ++i) {
        /* For example, "set" takes 2, so argc must be 4. A wrong count matches no entry and ends
           in the usage text with exit status 2. */
        if (strcmp(argv[1], COMMANDS[i].name) != 0 || argc != COMMANDS[i].args + 2)
            continue;
        int rc = COMMANDS[i].run(&argv[2]);
        /* The leading newline keeps "rc=" at the start of a line whatever was printed before. The
           exit status is 0 even when the library call failed, so callers must read rc. */
        printf("\nrc=%d\n", rc);
        return 0;
    }
    fprintf(stderr, "usage: client_check get|set|getid|setid|inform|changed|wanlist|portmap|qos|register|cert|appcase ARGS\n");
    return 2;
}
