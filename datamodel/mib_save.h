// Writing "cpe_mib.xml" and the background save thread.
//
// A save takes a snapshot of the value tree as XML and replaces the file
// crash-safely: "cpe_mib.xml_tmp" is written (mode 0600) and synced to
// storage, the live file is linked to "cpe_mib.xml_lastok", the temporary
// file is renamed over "cpe_mib.xml" and the directory is synced. The live
// file is never missing or half-written; a failed save leaves it as it was.
// Saves run one at a time (under mib_save_mutex_lock). The need-save flag is
// cleared when the snapshot is taken and set again when the save fails,
// before the lock is released: a holder of the lock finds the flag set
// whenever the tree differs from the file.
#pragma once

#include "cpe_api.h"

#define CPE_MIB_FILE "/kvconf/cpe_mib.xml"
#define CPE_MIB_TMP_FILE "/kvconf/cpe_mib.xml_tmp"
#define CPE_MIB_LASTOK_FILE "/kvconf/cpe_mib.xml_lastok"
#define CPE_MIB_TEXT_SIZE 1000000   // header, document and NUL must fit
#define CPE_MIB_SAVE_PERIOD_MIN 5   // seconds
#define CPE_MIB_HEADER "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"

CPE_C_BEGIN

// Seconds between two checks of the save thread (5 at start, never below
// 5). A data-model interval: not time-scaled. Read anew before each sleep.
CPE_API extern unsigned int cfgSavePeriod;

// Writes the value tree to "cpe_mib.xml" as above. The caller holds neither
// cpe_mib_tree_lock nor mib_save_mutex_lock; the function takes both (the
// save lock first). 0 saved; -1 not saved (logged; the files are as they
// were and the need-save flag is set).
CPE_API int save_cpe_mib_xml(void);

// The same save for a caller that already holds mib_save_mutex_lock (and not
// cpe_mib_tree_lock): the stop path, which waits for a save in progress and
// keeps the lock until the process ends. The lock stays held.
int save_cpe_mib_xml_held(void);

// Saves the value tree when it differs from the file, after a save in
// progress: once it answers 0 the file holds every change made before the
// call (a save that another thread had begun, with the need-save flag
// already cleared, has ended). The caller holds neither cpe_mib_tree_lock
// nor mib_save_mutex_lock. 0 saved or nothing to save; -1 as
// save_cpe_mib_xml.
CPE_API int save_cpe_mib_xml_if_changed(void);

// Marks a file whose content the value tree now holds (the pre-configuration
// patch, the settings kept across a reset): it is removed right after the
// next save that succeeds, so a power cut before that cannot lose it.
// Takes mib_save_mutex_lock. The path is a device path.
CPE_API void remove_after_next_save(const char *path);

// Starts the detached save thread: after a fixed 30-second wait it checks
// the need-save flag every cfgSavePeriod seconds and saves when it is set.
// 0, or -1 (logged) when the thread cannot be started.
CPE_API int saveCpeMib_pthread(void);

// Sets cfgSavePeriod to period when it is 5 or more; smaller values are
// refused (logged) and the period stays.
CPE_API void setCfgSavePeriodNew(unsigned int period);

CPE_C_END
