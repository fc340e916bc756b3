// Crash-safe file operations for the agent's configuration and state files
// (data-model copies, kept settings, patches), done with the file API
// instead of shell commands. Every function takes device paths and resolves them with
// dev_path when it touches the file. Results: 0 done, -1 failed (errno set).
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

// 1 when the device path exists, else 0.
int cfg_file_exists(const char *path);

// Copies src over dst: the text goes to dst + ".tmp", is synced and renamed
// into place, then the directory is synced, so dst is never half-written.
// dst is created with mode (the copies of "cpe_mib.xml" hold passwords: 0600).
int cfg_file_copy(const char *src, const char *dst, mode_t mode);

// Moves src over dst (rename; a copy and removal across file systems).
// mode != 0 sets dst's mode afterwards.
int cfg_file_move(const char *src, const char *dst, mode_t mode);

// Removes path; a path that does not exist counts as done.
int cfg_file_remove(const char *path);

// Replaces path with text in the same crash-safe way as cfg_file_copy.
int cfg_file_write(const char *path, const char *text, mode_t mode);

// Replaces path with len bytes of data in the same crash-safe way, for the
// agent's binary state files. 0; -1 when the temporary file cannot be
// created; -2 when it cannot be written, synced or moved into place (errno
// set; the old file stays whole either way).
int cfg_file_write_data(const char *path, const void *data, size_t len, mode_t mode);

// Writes len bytes to fd, resuming after signals; 0 or -1.
int write_all(int fd, const char *buf, size_t len);

// Syncs the directory that holds the host path file, so that a rename or
// removal in it survives a power cut.
void sync_parent_dir(const std::string &file);
