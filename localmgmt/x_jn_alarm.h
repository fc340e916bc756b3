// Optical-power alarms reported by the gateway's other processes: the
// current and history alarm lists, the alarm ids, the AlarmInfo instances
// and the "M X_JN_ALARM" event.
//
// A report (message type 3) names one of four optical-power conditions by
// its private code and says whether it is raised (1) or cleared (3). It is
// filtered by the gateway's alarm switch and level and by the alarm's
// operator code (X_KVT_AlarmDefine); an accepted raise takes the next alarm
// id (lastest_alarm_id, kept in the value tree) and joins the current list;
// an accepted clear leaves it. Every accepted report adds a record to the
// history list, bounded by the gateway's history limit (read at each add);
// the record's 1-based position is its AlarmInfo instance number, whose
// parameters and the event "M X_JN_ALARM" go to the next Inform. The device
// functions of the AlarmInfo parameters read the record by position through
// getAlarmNodeFromHistoryAlarmListByLocate. Both lists start empty at every
// start and are never saved.
//
// Threads: reports are handled on the message-server thread under
// msgserver_tr069_mutex_lock; only that thread changes the lists. Readers
// of the history on other threads go through
// getAlarmNodeFromHistoryAlarmListByLocate, which takes the history list's
// own leaf lock and hands out a copy of the record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cpe_api.h"
#include "tr069_msg_protocol.h"

#define ALARM_STATUS_RAISED 1
#define ALARM_STATUS_CLEARED 3

#define ALARM_TIME_SIZE 50
#define ALARM_DETAIL_SIZE 256
#define ALARM_NAME_SIZE 52

#define ALARM_INFO_PATH "InternetGatewayDevice.X_JN_Function.Log.AlarmInfo."

CPE_C_BEGIN

// One alarm record: the fixed 432-byte layout that libraries loaded into
// the agent read. The last word, a link on the gateway, is reserved here
// (zero): the lists keep their links outside the record.
typedef struct AlarmNode {
    uint32_t alarmId;
    uint32_t alarmCode;   // the operator's alarm code
    uint32_t alarmStatus; // ALARM_STATUS_RAISED or ALARM_STATUS_CLEARED
    uint32_t severity;
    uint32_t reserved;
    char raisedTime[ALARM_TIME_SIZE];  // ctime form without the line end
    char clearedTime[ALARM_TIME_SIZE]; // empty in a raise record
    char detail[ALARM_DETAIL_SIZE];    // the alarm name again
    char alarmName[ALARM_NAME_SIZE];   // the key of the current list
    uint32_t link_reserved;
} AlarmNode;

// A record on one of the two lists.
typedef struct AlarmListNode {
    AlarmNode alarm;
    struct AlarmListNode *next;
} AlarmListNode;

// Type 3: handles one alarm report (private code in reqId, status in
// alarm.alarmStatus); no reply. 0 (also for a refused report or NULL).
int __msg_notify_x_jn_alarm(Tr069Msg *msg);

// The alarm name of a private code (1 to 5) into name (ALARM_NAME_SIZE
// bytes); any other code leaves name untouched.
void getAlarmNameByPrivateCode(int code, char *name);

// The AlarmCode and Severity parameters of X_KVT_AlarmDefine for the alarm
// name into the output (0 when missing); getParamValue_u's result.
int getAlarmCodeByName(const char *name, unsigned int *code);
int getAlarmSeverityByName(const char *name, unsigned int *severity);

// lastest_alarm_id, the id the next raise takes: read (0 when missing) and
// stored (marking the value tree for saving; a missing parameter is not
// stored). The value tree's result.
int get_lastest_alarm_id(unsigned int *id);
int save_lastest_alarm_id(unsigned int id);

// The current alarm of that name, or NULL.
AlarmListNode *findAlarmByNameInCurrAlarmTable(const char *name);

// The new history record for a report that passed the filters, or NULL: a
// repeated raise, a clear without a raise, another status, or no memory
// (then nothing changes). A raise joins the current list and takes the
// next id; a clear removes the current alarm of the name.
AlarmListNode *checkRawAlarmInCurrentAlarmTable(const char *name, unsigned int code,
                                                unsigned int severity, const char *time,
                                                int status);

// Appends node to the current list; the list's new length.
int addAlarmToCurrentAlarmList(AlarmListNode *node);
// Unlinks and frees the current alarm of that name, if any.
void delAlarmFromCurrentAlarmList(const char *name);

// Appends node to the history list, first dropping the oldest records
// while the list holds at least the history limit; node's position.
int addAalrmToHistoryAlarmList(AlarmListNode *node);
// Unlinks and frees the oldest history record, if any.
void delFirstHistoryAlarm(void);

// A copy of the history record at position n (1-based), or NULL when n is
// below 1 or beyond the end. The copy belongs to the calling thread and
// stays as it is until that thread's next call. Takes the history lock.
CPE_API AlarmNode *getAlarmNodeFromHistoryAlarmListByLocate(int n);

// Adds AlarmInfo instance n to the access tree (an existing one is kept).
// 0, or -1 when the table is missing or read-only. Takes tree_lock.
int addAlarmInfoInstance_ToTR_Object_Tree(int n);

// Queues the seven AlarmInfo parameters of instance n and the event
// "M X_JN_ALARM", and wakes the session loop. 0, or -1 when the event
// could not be queued (the parameters stay queued).
int alarm_inform(const AlarmNode *record, int n);

CPE_C_END

#ifdef __cplusplus
static_assert(offsetof(AlarmNode, alarmId) == 0, "alarmId at 0");
static_assert(offsetof(AlarmNode, alarmCode) == 4, "alarmCode at 4");
static_assert(offsetof(AlarmNode, alarmStatus) == 8, "alarmStatus at 8");
static_assert(offsetof(AlarmNode, severity) == 12, "severity at 12");
static_assert(offsetof(AlarmNode, raisedTime) == 20, "raisedTime at 20");
static_assert(offsetof(AlarmNode, clearedTime) == 70, "clearedTime at 70");
static_assert(offsetof(AlarmNode, detail) == 120, "detail at 120");
static_assert(offsetof(AlarmNode, alarmName) == 376, "alarmName at 376");
static_assert(offsetof(AlarmNode, link_reserved) == 428, "the link word at 428");
static_assert(sizeof(AlarmNode) == 432, "an alarm record is 432 bytes");
#endif
