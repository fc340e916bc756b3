// Optical-power alarms. Log records use the module "alarm"; the quoted
// debug records are level 4.
#include "x_jn_alarm.h"

#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "TRF_param.h"
#include "call_dev_func.h"
#include "event.h"
#include "kv_alarm_cfg.h"
#include "logger.h"
#include "mib_operation.h"
#include "tr069_param_change.h"
#include "utils.h"

// Turns an optical-power alarm notice into a history record, an object instance and a queued
// inform. The message handler first filters the notice by switch, level, name, severity and code,
// then matches it against the list of alarms now raised, which stops repeated raises and gives a
// clear its original id and time. Raises and clears that pass both steps are appended to a history
// list, oldest first and limited by a setting. The position in that list names the new instance
// and its parameters, so the record has to be stored before anything is queued.
#define MOD "alarm"
#define ALARM_DEFINE_PATH "InternetGatewayDevice.X_KVT_AlarmDefine."
#define ALARM_PATH_SIZE 256

namespace {

// Heads of the two lists; only their next links are used. The current list
// is touched by the message-server thread alone; the history list's links
// change under history_lock, which its readers on other threads take too.
AlarmListNode currentAlarmList;
AlarmListNode historyAlarmList;
// A default mutex that must not be locked twice by one thread. Code already holding it calls
// drop_oldest directly, because delFirstHistoryAlarm takes the lock itself.
pthread_mutex_t history_lock = PTHREAD_MUTEX_INITIALIZER;

// Indexed by private code minus one. Codes 4 and 5 give the same name, and the current list is
// searched by name, so a raise with code 5 counts as a repeat while one with code 4 is still
// current.
const char *const ALARM_NAMES[] = {"TXPowerHighAlarm", "TXPowerLowAlarm", "RXPowerHighAlarm",
                                   "RXPowerLowAlarm", "RXPowerLowAlarm"};

const char *const ALARM_INFO_PARAMS[] = {"AlarmID",          "AlarmCode",       "AlarmStatus",
                                         "PerceivedSeverity", "AlarmRaisedTime", "AlarmClearedTime",
                                         "AlarmDetail"};

// A report that passed the filters.
struct AlarmReport {
    char name[ALARM_NAME_SIZE];
    unsigned int code;
    unsigned int severity;
    char time[ALARM_TIME_SIZE];
};

// A gateway setting through its getter; 0 when the getter fails.
int read_setting(int (*getter)(int, int *, int *))
{
    // The getter's result is ignored and the starting 0 stands for failure. For the switch and the
    // level a 0 drops the report; for the history size it empties the list before the new record
    // goes in.
    int value = 0;
    getter(0, &value, nullptr);
    return value;
}

// The local time in the ctime form without its line end.
void alarm_time(char *out)
{
    char buf[32] = "";
    time_t now = time(nullptr);
    // ctime_r writes 26 bytes including the line end and the terminator, so buf has room to spare.
    // Cutting at the line end leaves 24 characters.
    if (ctime_r(&now, buf))
        buf[strcspn(buf, "\n")] = '\0';
    strcpy_s(out, buf, ALARM_TIME_SIZE);
}

// The value of the alarm name's parameter in X_KVT_AlarmDefine's object obj.
int define_value(const char *obj, const char *name, unsigned int *out)
{
    char path[ALARM_PATH_SIZE];
    // For obj "Severity" and name "TXPowerLowAlarm" the path is
    // InternetGatewayDevice.X_KVT_AlarmDefine.Severity.TXPowerLowAlarm.
    snprintf(path, sizeof path, ALARM_DEFINE_PATH "%s.%s", obj, name);
    return getParamValue_u(path, out);
}

// Steps before the lists: the switch, the level, the name, the severity and
// the operator code. true when the report goes on, r filled in.
bool report_passes(int private_code, int status, AlarmReport *r)
{
    // Settings are read afresh for each report, so a changed switch or level takes effect with the
    // next notice. Clears pass through the same filters as raises.
    int enable = read_setting(dev_X_JN_Function_log_AlarmEnable);
    LOGX(MOD, LOG_DEBUG, " conf_alarmEnable  =%d\n", enable);
    if (enable == 0)
        return false;
    int level = read_setting(dev_X_JN_Function_log_AlarmLevel);
    LOGX(MOD, LOG_DEBUG, " conf_alarmLevel   =%d\n", level);
    if (level == 0)
        return false;
    getAlarmNameByPrivateCode(private_code, r->name);
    LOGX(MOD, LOG_DEBUG, "  private alarmcode =%d , alarmName=%s\n", private_code, r->name);
    // An unknown private code leaves the name untouched, so this test relies on the caller passing
    // in a zeroed report.
    if (!r->name[0]) {
        LOGX(MOD, LOG_ERROR, "can nt  find  alarmName by private alarm code =%d.\n", private_code);
        return false;
    }
    getAlarmSeverityByName(r->name, &r->severity);
    LOGX(MOD, LOG_DEBUG, "  alarnName =%s  , alarm_severity=%d\n  ", r->name, (int)r->severity);
    // A larger number is filtered out: with level 2, severities 1 and 2 go on and 3 is dropped.
    if (r->severity > (unsigned int)level) {
        LOGX(MOD, LOG_DEBUG, "filter alarm:   alarmLevel=%d,  come alarm_severity=%d\n  ", level,
             (int)r->severity);
        return false;
    }
    getAlarmCodeByName(r->name, &r->code);
    LOGX(MOD, LOG_DEBUG, "  alarnName =%s  , x_jn_alarm_code=%d\n  ", r->name, (int)r->code);
    // Code 0 means that the alarm has no operator code. Since the report starts zeroed, a look-up
    // that writes nothing ends here as well.
    if (r->code == 0) {
        LOGX(MOD, LOG_DEBUG, " sorry  :alarmName =%s  alarm code=%d\n  ", r->name, (int)r->code);
        return false;
    }
    alarm_time(r->time);
    LOGX(MOD, LOG_DEBUG, "%s  alarmcode=%d severity=%d  time=%s  staus=%d ,detail=%s\n", r->name,
         (int)r->code, (int)r->severity, r->time, status, r->name);
    return true;
}

// A zero-filled record of the name with the report's code, severity and
// status, or NULL (logged) when no memory is left.
AlarmListNode *new_record(const char *name, unsigned int code, unsigned int severity, int status)
{
    // Zero filling leaves the id at 0, both times empty and the link NULL. The raise and clear
    // paths then set only what applies to them, so a raise keeps an empty cleared time.
    AlarmListNode *node = (AlarmListNode *)calloc(1, sizeof *node);
    if (!node) {
        LOGX(MOD, LOG_ERROR, "no memory for a record of alarm %s\n", name);
        return nullptr;
    }
    strcpy_s(node->alarm.detail, name, sizeof node->alarm.detail);
    strcpy_s(node->alarm.alarmName, name, sizeof node->alarm.alarmName);
    node->alarm.alarmCode = code;
    node->alarm.severity = severity;
    node->alarm.alarmStatus = (uint32_t)status;
    return node;
}

// A raise: a new alarm takes the next id and joins the current list.
AlarmListNode *raise_record(const char *name, unsigned int code, unsigned int severity,
                            const char *time)
{
    if (findAlarmByNameInCurrAlarmTable(name)) {
        LOGX(MOD, LOG_DEBUG, " alarm repeated alarmName=%s   ,abort\n", name);
        return nullptr;
    }
    // Two separate nodes are needed because each list frees its own: the history may drop its
    // oldest record while the alarm is still raised. Both are allocated before an id is taken, so
    // running out of memory uses up no id.
    AlarmListNode *record = new_record(name, code, severity, ALARM_STATUS_RAISED);
    AlarmListNode *current =
        record ? new_record(name, code, severity, ALARM_STATUS_RAISED) : nullptr;
    if (!current) {
        // The first allocation may be the one that failed; free accepts NULL.
        free(record);
        return nullptr;
    }
    // The stored number is the next id to hand out. With 7 stored, this alarm gets 7 and 8 is
    // saved.
    unsigned int id = 0;
    get_lastest_alarm_id(&id);
    record->alarm.alarmId = id;
    save_lastest_alarm_id(id + 1);
    strcpy_s(record->alarm.raisedTime, time, sizeof record->alarm.raisedTime);
    // Copied only after the id and raised time are set, because a later clear reads both from the
    // current list. The link is outside the copied part.
    current->alarm = record->alarm;
    int length = addAlarmToCurrentAlarmList(current);
    LOGX(MOD, LOG_DEBUG,
         " add alarm  to current  alarm list ,alarmName=%s    totoal curr alarm is %d\n", name,
         length);
    return record;
}

// A clear: the record carries the raise's id and time; the raised alarm
// leaves the current list.
AlarmListNode *clear_record(const char *name, unsigned int code, unsigned int severity,
                            const char *time)
{
    AlarmListNode *raised = findAlarmByNameInCurrAlarmTable(name);
    if (!raised) {
        LOGX(MOD, LOG_DEBUG,
             "  cant  not   find  a matched  alarm %s  ,we think somethine wrong  ,abort \n", name);
        return nullptr;
    }
    LOGX(MOD, LOG_DEBUG, " alarm clear , find a origin  alarm in curr alarm list  name=%s\n", name);
    AlarmListNode *record = new_record(name, code, severity, ALARM_STATUS_CLEARED);
    // Leaving before the deletion keeps the alarm in the current list, so a later clear can still
    // match it.
    if (!record)
        return nullptr;
    record->alarm.alarmId = raised->alarm.alarmId;
    strcpy_s(record->alarm.raisedTime, raised->alarm.raisedTime, sizeof record->alarm.raisedTime);
    strcpy_s(record->alarm.clearedTime, time, sizeof record->alarm.clearedTime);
    // This frees the node raised points to, so its id and time have to be copied first.
    delAlarmFromCurrentAlarmList(name);
    LOGX(MOD, LOG_DEBUG, " delete  alarm in curr alarm list  name=%s\n", name);
    return record;
}

// Unlinks and frees the oldest history record. Caller holds history_lock.
void drop_oldest(void)
{
    AlarmListNode *first = historyAlarmList.next;
    if (!first)
        return;
    historyAlarmList.next = first->next;
    free(first);
}

} // namespace

CPE_C_BEGIN

int __msg_notify_x_jn_alarm(Tr069Msg *msg)
{
    if (!msg)
        return 0;
    // The message's reqId field carries the private alarm code here.
    int private_code = msg->reqId, status = msg->alarm.alarmStatus;
    LOGX(MOD, LOG_DEBUG, "  private_AlarmCode=%d   alarmStatus=%d\n", private_code, status);
    AlarmReport r = {};
    if (!report_passes(private_code, status, &r))
        return 0;
    // From here the record belongs to this function until the history list takes it over. NULL
    // covers a repeated raise, a clear without a raise, another status and lack of memory, and
    // nothing is reported then.
    AlarmListNode *record =
        checkRawAlarmInCurrentAlarmTable(r.name, r.code, r.severity, r.time, status);
    if (!record)
        return 0;
    int n = addAalrmToHistoryAlarmList(record);
    // The result is not checked, so the parameters and the event are queued even when the instance
    // could not be added.
    addAlarmInfoInstance_ToTR_Object_Tree(n);
    alarm_inform(&record->alarm, n);
    return 0;
}

// Codes outside 1 to 5 leave name as it was, so the caller has to clear it beforehand. The buffer
// must hold ALARM_NAME_SIZE bytes.
void getAlarmNameByPrivateCode(int code, char *name)
{
    int count = (int)(sizeof ALARM_NAMES / sizeof ALARM_NAMES[0]);
    if (name && code >= 1 && code <= count)
        strcpy_s(name, ALARM_NAMES[code - 1], ALARM_NAME_SIZE);
}

int getAlarmCodeByName(const char *name, unsigned int *code)
{
    return define_value("AlarmCode", name, code);
}

int getAlarmSeverityByName(const char *name, unsigned int *severity)
{
    return define_value("Severity", name, severity);
}

int get_lastest_alarm_id(unsigned int *id)
{
    return getParamValue_u(ALARM_DEFINE_PATH "lastest_alarm_id", id);
}

int save_lastest_alarm_id(unsigned int id)
{
    int rc = setParamValue_u(ALARM_DEFINE_PATH "lastest_alarm_id", &id);
    LOGX(MOD, LOG_DEBUG, "save_lastest_alarm_id result = %d.\n", rc);
    return rc;
}

AlarmListNode *findAlarmByNameInCurrAlarmTable(const char *name)
{
    for (AlarmListNode *n = currentAlarmList.next; n; n = n->next)
        if (strcmp(n->alarm.alarmName, name) == 0)
            return n;
    return nullptr;
}

AlarmListNode *checkRawAlarmInCurrentAlarmTable(const char *name, unsigned int code,
                                                unsigned int severity, const char *time,
                                                int status)
{
    if (status == ALARM_STATUS_RAISED)
        return raise_record(name, code, severity, time);
    if (status == ALARM_STATUS_CLEARED)
        return clear_record(name, code, severity, time);
    return nullptr;
}

// Takes ownership of node and returns the new length. Counting starts at 1 for the node itself, so
// with two alarms already listed the result is 3.
int addAlarmToCurrentAlarmList(AlarmListNode *node)
{
    int length = 1;
    AlarmListNode *tail = &currentAlarmList;
    for (; tail->next; tail = tail->next)
        length++;
    node->next = nullptr;
    tail->next = node;
    return length;
}

void delAlarmFromCurrentAlarmList(const char *name)
{
    // Starting at the static head lets the first alarm be unlinked like the others. One match is
    // enough, since raise_record refuses a name that is already listed.
    for (AlarmListNode *prev = &currentAlarmList; prev->next; prev = prev->next) {
        AlarmListNode *n = prev->next;
        if (strcmp(n->alarm.alarmName, name) == 0) {
            prev->next = n->next;
            free(n);
            return;
        }
    }
}

int addAalrmToHistoryAlarmList(AlarmListNode *node)
{
    // Read before the lock is taken, so the settings getter does not run under history_lock.
    unsigned int limit = (unsigned int)read_setting(dev_X_JN_Function_log_NumberOfAlarmInfo);
    LOGX(MOD, LOG_DEBUG, " history alarmlist  sizeLimit=%d\n", (int)limit);
    node->next = nullptr;
    pthread_mutex_lock(&history_lock);
    unsigned int count = 0;
    for (AlarmListNode *n = historyAlarmList.next; n; n = n->next)
        count++;
    // Makes room for the new record. With limit 3 and three records one is dropped, count becomes
    // 2 and the new position is 3; with limit 0 all are dropped and the position is 1. Testing
    // count above 0 ends the loop in that case.
    for (; count > 0 && count >= limit; count--)
        drop_oldest();
    AlarmListNode *tail = &historyAlarmList;
    while (tail->next)
        tail = tail->next;
    tail->next = node;
    pthread_mutex_unlock(&history_lock);
    int position = (int)count + 1;
    LOGX(MOD, LOG_DEBUG,
         "add  alarm to  history alarm list  name=%s,  history alarm list  counter =%d\n",
         node->alarm.alarmName, position);
    return position;
}

void delFirstHistoryAlarm(void)
{
    pthread_mutex_lock(&history_lock);
    drop_oldest();
    pthread_mutex_unlock(&history_lock);
}

AlarmNode *getAlarmNodeFromHistoryAlarmListByLocate(int n)
{
    // The caller gets a per-thread copy, which stays usable after the lock is released even if the
    // record is freed. The next successful call on the same thread overwrites it.
    static thread_local AlarmNode copy;
    if (n < 1)
        return nullptr;
    pthread_mutex_lock(&history_lock);
    AlarmListNode *at = historyAlarmList.next;
    // Positions start at 1 with the oldest record. They move down by one whenever the oldest is
    // dropped, so a number does not stay with one alarm.
    for (int i = 1; at && i < n; i++)
        at = at->next;
    if (at)
        copy = at->alarm;
    pthread_mutex_unlock(&history_lock);
    return at ? &copy : nullptr;
}

int addAlarmInfoInstance_ToTR_Object_Tree(int n)
{
    int rc = 0;
    // Held across both search and insertion, so that the table found is still the one being
    // extended. Both error branches run on to the single unlock.
    pthread_mutex_lock(&tree_lock);
    TrfObject *table = (TrfObject *)param_search(ALARM_INFO_PATH);
    if (!table) {
        LOGX(MOD, LOG_FATAL, " can't  find   obj  %s   in  TR_obj_tree\n", ALARM_INFO_PATH);
        rc = -1;
    } else if (table->rw == 0) {
        LOGX(MOD, LOG_FATAL, " obj   is not writable  %s   in  TR_obj_tree\n", ALARM_INFO_PATH);
        rc = -1;
    } else if (add_object_tree(n, table) != 0) {
        // A failed insertion is only logged and the result stays 0; -1 is kept for a table that is
        // absent or not writable.
        LOGX(MOD, LOG_INFO, "  WARNING: add obj tree  %s   in  TR_obj_tree failed \n",
             ALARM_INFO_PATH);
    }
    pthread_mutex_unlock(&tree_lock);
    return rc;
}

// The record itself is not read: the device functions of the parameters
// reach it by its position.
int alarm_inform(const AlarmNode *, int n)
{
    // Queues all seven parameters of instance n. One that fails is logged and the rest still
    // follow.
    for (const char *param : ALARM_INFO_PARAMS) {
        char path[ALARM_PATH_SIZE];
        snprintf(path, sizeof path, "%s%d.%s", ALARM_INFO_PATH, n, param);
        LOGX(MOD, LOG_DEBUG, "add  alarm param =%s\n", path);
        if (add_changed_param(path) == 0)
            LOGX(MOD, LOG_DEBUG, "Invoke add_changed_param(%s) success.\n", path);
        else
            LOGX(MOD, LOG_ERROR, "Invoke add_changed_param(%s) failed.\n", path);
    }
    if (add_event(EVENT_M_X_JN_ALARM, "") != 0) {
        LOGX(MOD, LOG_ERROR, "Add   M X_JN_ALARM   in event_list failed\n");
        // Returns without waking the inform thread; parameters queued above stay queued.
        return -1;
    }
    LOGX(MOD, LOG_DEBUG, "Add   M X_JN_ALARM     in event_list success\n");
    // Posted last, so that whoever waits on the semaphore finds the parameters and the event
    // already queued.
    sem_post(&SEM_INFORM);
    return 0;
}

CPE_C_END
