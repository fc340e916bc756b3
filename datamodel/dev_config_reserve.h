// Settings kept across a factory reset. Before a reset the kind of reset is
// recorded in "/kvconf/factory_reset_type" and a copy of the value-tree file
// is kept as "/kvconf/reserve_cpe_mib.xml". At the next start, after the
// (factory) value tree was loaded, restoreReservedKeyConfig moves the kept
// subtrees and values listed for that kind of reset and edition from the
// kept copy into the value tree, saves it and only then removes both files,
// so a power cut in between cannot lose the kept settings.
//
// Kept values include passwords: they are never logged, and the kept files
// are created with mode 0600. Everything here runs on one thread (start-up,
// or the thread that carries out a reset) and takes no lock unless said.
#pragma once

#include "cpe_api.h"
#include "mib_create.h"

#define RESTORE_KEY_PATH_NUM 128
#define RESTORE_KEY_PATH_SIZE 200

CPE_C_BEGIN

// The kept-path list of this start: paths of at most 199 characters, ended
// by the first empty entry. A path ending in "." names an object with its
// subtree, any other a parameter. Filled by RestoreKeyPathInit.
CPE_API extern char restore_key_paths[RESTORE_KEY_PATH_NUM][RESTORE_KEY_PATH_SIZE];

// The reset type for which a kept-path list was built at this start, or -1.
CPE_API extern int reserved_reset_type;

// Records the kind of reset (0 local, 1 remote, 2 outside the agent) in
// "/kvconf/factory_reset_type"; with type 1 in regional editions 303 and
// 104 also writes "/kvconf/zpms_factoryreset_mark". Any thread.
CPE_API void SaveFactoryResetType(int type);

// Reads the recorded type (decimal value of the first line; a non-numeric
// line gives 0) into *out. 0, or -1 (logged) for a missing out, a file that
// cannot be opened or an empty file.
CPE_API int GetFactoryRestType(int *out);

// Saves the value tree (save_cpe_mib_xml; its result is not looked at) and
// copies "/kvconf/cpe_mib.xml" to "/kvconf/reserve_cpe_mib.xml" (mode
// 0600). 0, or -1 when the copy failed. For the gateway code that carries
// out a reset; the caller holds neither value-tree lock.
CPE_API int saveReservedConfigFile(void);

// Sets the parameter path on the device with the value it has in the
// separate tree under root (a parameter missing there is created empty,
// so the empty value is set). The value tree is not changed. 0, or -1
// (logged without the value) for a missing argument or a failed read or set.
CPE_API int general_set_reserved_param_operate(ObjNode *root, const char *path);

// The start-up restore (main thread, before other threads exist): when the
// reserve file exists, loads it into a separate tree, reads the reset type,
// builds the kept-path list and moves each listed object or parameter from
// the separate tree into the value tree (a listed item absent from the kept
// copy is removed from the value tree). Then saves the value tree and, once
// that succeeded, removes the type file and the reserve file. When the
// reserve file cannot be loaded or the type read, both files stay for the
// next start. The separate tree is freed.
CPE_API void restoreReservedKeyConfig(void);

// Empties restore_key_paths and fills it for the reset type and the
// edition; sets reserved_reset_type when a list was built for the type.
CPE_API void RestoreKeyPathInit(int type);

// When a kept-path list was built at this start and the ONU reports a
// logical serial number (non-empty, not "korvantel"), raises the operator's
// registration event again (edition 2; regional edition 303 after a remote
// reset).
CPE_API void raiseBindEvent(void);

CPE_C_END
