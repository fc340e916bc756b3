// The pending-transfer file "dl.conf": see dl_conf.h. Log records use the
// module "tools"; errors at level 1, progress at level 4.
#include "dl_conf.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "cfg_file_util.h"
#include "host_env.h"
#include "logger.h"

namespace {

const size_t FLAG_SIZE = sizeof(int32_t);
const mode_t DL_CONF_MODE = 0600; // download and upload entries hold passwords
// The FaultCodes of a TransferComplete besides 0: request denied, internal
// error, download failure, upload failure, file server authentication.
const int32_t TRANSFER_FAULTS[] = {9001, 9002, 9010, 9011, 9012};

// What the record of an entry is.
enum Kind { KIND_NONE, KIND_DOWNLOAD, KIND_RESULT, KIND_UPLOAD };

Kind kind_of(int32_t flag)
{
    switch (flag) {
    case DL_CONF_FLAG_DOWNLOAD:
    case DL_CONF_FLAG_RESUMED:
    case DL_CONF_FLAG_DOWNLOAD_OWED:
        return KIND_DOWNLOAD;
    case DL_CONF_FLAG_TRANSFER_DONE:
    case DL_CONF_FLAG_UPLOAD_DONE:
        return KIND_RESULT;
    case DL_CONF_FLAG_UPLOAD_OWED:
    case DL_CONF_FLAG_UPLOAD_RESUMED:
        return KIND_UPLOAD;
    default:
        return KIND_NONE;
    }
}

// The log texts of writing and reading an entry of each kind.
struct KindTexts {
    const char *open_failed, *write_failed, *record_written, *record_cut;
};
const KindTexts KIND_TEXTS[] = {
    {},
    {"Can't open or create dl configure file\n",
     "Can't write Download parameters into dl configure file\n",
     "Write Download parameters into dl configure file\n",
     "Can't read Download parameters from dl configure file\n"},
    {"Can't open dl configure file\n",
     "Can't write TransferComplete parameters into dl configure file\n",
     "Write TransferComplete parameters into dl configure file\n",
     "Can't read TransferComplete parameters from dl configure file\n"},
    {"Can't open or create dl configure file\n",
     "Can't write Upload parameters into dl configure file\n",
     "Write Upload parameters into dl configure file\n",
     "Can't read Upload parameters from dl configure file\n"},
};

// Size of the record of an entry of kind k, 0 for none.
size_t kind_size(Kind k)
{
    switch (k) {
    case KIND_DOWNLOAD:
        return sizeof(DownloadRecord);
    case KIND_RESULT:
        return sizeof(TransferCompleteRecord);
    case KIND_UPLOAD:
        return sizeof(UploadRecord);
    default:
        return 0;
    }
}

// Size of the record that flag announces, 0 for an unknown flag.
size_t record_size(int32_t flag)
{
    return kind_size(kind_of(flag));
}

bool terminated(const char *text, size_t width)
{
    return memchr(text, '\0', width) != nullptr;
}

// The texts that a DownloadRecord and an UploadRecord both begin with.
template <typename Record> bool argument_texts_whole(const Record &r)
{
    return terminated(r.CommandKey, sizeof r.CommandKey) &&
           terminated(r.FileType, sizeof r.FileType) && terminated(r.URL, sizeof r.URL) &&
           terminated(r.Username, sizeof r.Username) && terminated(r.Password, sizeof r.Password);
}

bool texts_whole(const DlConfEntry &e)
{
    if (kind_of(e.flag) == KIND_RESULT)
        return terminated(e.result.CommandKey, sizeof e.result.CommandKey) &&
               terminated(e.result.FaultString, sizeof e.result.FaultString);
    if (kind_of(e.flag) == KIND_UPLOAD)
        return argument_texts_whole(e.upload);
    const DownloadRecord &r = e.download;
    return argument_texts_whole(r) && terminated(r.TargetFileName, sizeof r.TargetFileName) &&
           terminated(r.SuccessURL, sizeof r.SuccessURL) &&
           terminated(r.FailureURL, sizeof r.FailureURL);
}

// Whether the record holds what the agent stores: a transfer it can run,
// or an outcome that a TransferComplete can carry.
bool sound(const DlConfEntry &e)
{
    switch (kind_of(e.flag)) {
    case KIND_DOWNLOAD:
        return names_a_transfer(e.download);
    case KIND_UPLOAD:
        return names_a_transfer(e.upload);
    case KIND_RESULT:
        return is_transfer_fault(e.result.FaultCode);
    default:
        return false;
    }
}

// sound(e), else logs what e lacks, followed by where.
bool sound_logged(const DlConfEntry &e, const char *where)
{
    if (sound(e))
        return true;
    if (kind_of(e.flag) == KIND_RESULT)
        LOGX("tools", LOG_ERROR, "Outcome with fault code %d %s\n", (int)e.result.FaultCode, where);
    else
        LOGX("tools", LOG_ERROR, "Flag %d record without URL or FileType %s\n", (int)e.flag, where);
    return false;
}

// Reads exactly len bytes at offset; 0, or -1 (short file or error).
int read_at(int fd, void *buf, size_t len, off_t offset)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, (char *)buf + done, len - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

// Parses the entry at *at of the image; 0 (moved past it), or -1 (logged)
// for a cut or unknown entry or an unterminated text. What the record
// holds is not judged here: each entry is its transfer's own.
int parse_entry(const std::string &image, size_t *at, DlConfEntry *e)
{
    if (image.size() - *at < FLAG_SIZE) {
        LOGX("tools", LOG_ERROR, "Can't read flag from dl configure file\n");
        return -1;
    }
    memcpy(&e->flag, image.data() + *at, FLAG_SIZE);
    size_t size = record_size(e->flag);
    if (size == 0) {
        LOGX("tools", LOG_ERROR, "Unknown flag %d in dl configure file\n", (int)e->flag);
        return -1;
    }
    if (image.size() - *at - FLAG_SIZE < size) {
        LOGX("tools", LOG_ERROR, "%s", KIND_TEXTS[kind_of(e->flag)].record_cut);
        return -1;
    }
    memcpy(&e->download, image.data() + *at + FLAG_SIZE, size);
    if (!texts_whole(*e)) {
        LOGX("tools", LOG_ERROR, "Unterminated text in dl configure file\n");
        return -1;
    }
    *at += FLAG_SIZE + size;
    return 0;
}

// What read_image found besides a whole image (0).
const int IMAGE_MISSING = 1;
const int IMAGE_TOO_LARGE = 2;

// The whole file into *image: 0, IMAGE_MISSING, IMAGE_TOO_LARGE (logged), or
// -1 unreadable.
int read_image(const char *path, std::string *image)
{
    int fd = open(dev_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? IMAGE_MISSING : -1;
    struct stat st;
    int rc = fstat(fd, &st) == 0 ? 0 : -1;
    if (rc == 0 && st.st_size > DL_CONF_MAX_SIZE) {
        LOGX("tools", LOG_ERROR, "dl configure file has %lld bytes, more than %d\n",
             (long long)st.st_size, DL_CONF_MAX_SIZE);
        rc = IMAGE_TOO_LARGE;
    } else if (rc == 0) {
        image->resize((size_t)st.st_size);
        rc = read_at(fd, &(*image)[0], image->size(), 0);
    }
    close(fd);
    return rc;
}

std::string image_of(const std::vector<DlConfEntry> &entries)
{
    std::string image;
    for (const DlConfEntry &e : entries) {
        image.append((const char *)&e.flag, FLAG_SIZE);
        image.append((const char *)&e.download, record_size(e.flag));
    }
    return image;
}

// Replaces the file by entries; written is the entry whose write is logged
// (NULL: none). 0 or -1 (logged).
int store(const char *path, const std::vector<DlConfEntry> &entries, const DlConfEntry *written)
{
    const KindTexts &t = KIND_TEXTS[written ? kind_of(written->flag) : KIND_RESULT];
    std::string image = image_of(entries);
    int rc = cfg_file_write_data(path, image.data(), image.size(), DL_CONF_MODE);
    if (rc != 0) {
        LOGX("tools", LOG_ERROR, "%s", rc == -1 ? t.open_failed : t.write_failed);
        return -1;
    }
    if (written) {
        LOGX("tools", LOG_DEBUG, "Write flag %d into dl configure file\n", (int)written->flag);
        LOGX("tools", LOG_DEBUG, "%s", t.record_written);
    }
    return 0;
}

// The flags of the entries that each DlConfMatch selects (-1: none).
const int32_t MATCHED_FLAGS[][2] = {
    {-1, -1},
    {DL_CONF_FLAG_DOWNLOAD_OWED, -1},
    {DL_CONF_FLAG_RESUMED, -1},
    {DL_CONF_FLAG_UPLOAD_OWED, -1},
    {DL_CONF_FLAG_UPLOAD_RESUMED, -1},
    {DL_CONF_FLAG_TRANSFER_DONE, DL_CONF_FLAG_UPLOAD_DONE},
};

// Size of the record of the entries that match selects, 0 for none.
size_t matched_size(DlConfMatch match)
{
    return record_size(MATCHED_FLAGS[match][0]);
}

bool matches(const DlConfEntry &e, DlConfMatch match, const void *old)
{
    const int32_t *flags = MATCHED_FLAGS[match];
    if (match == DL_MATCH_NONE || (e.flag != flags[0] && e.flag != flags[1]))
        return false;
    return memcmp(&e.download, old, record_size(e.flag)) == 0;
}

// The first entry that match selects by the record old, or the end.
std::vector<DlConfEntry>::iterator find_entry(std::vector<DlConfEntry> &entries,
                                              DlConfMatch match, const void *old)
{
    auto it = entries.begin();
    while (it != entries.end() && !matches(*it, match, old))
        ++it;
    return it;
}

// A change of an entry that could not be written: the entry that match
// selects by the bytes old, which the file at path still holds, becomes e,
// or (removal) leaves the file.
struct OwedChange {
    std::string path;
    DlConfMatch match;
    std::string old;
    bool removal;
    DlConfEntry e;
};

// The changes owed to the files, in the order they were made. Only the
// thread that changes "dl.conf" touches them, as it touches the file (no
// lock).
std::vector<OwedChange> changes_owed;

void owe_change(const char *path, DlConfMatch match, const void *old, const DlConfEntry *e)
{
    OwedChange c = {path, match, std::string((const char *)old, matched_size(match)),
                    e == nullptr, {}};
    if (e)
        c.e = *e;
    changes_owed.push_back(c);
    LOGX("tools", LOG_ERROR, "dl configure file keeps an entry it no longer owes: changed later\n");
}

// Makes in entries the changes owed to path (each is then done with,
// whether its entry was still there or not).
void apply_changes_owed(const char *path, std::vector<DlConfEntry> *entries)
{
    for (const OwedChange &c : changes_owed) {
        auto it = c.path == path ? find_entry(*entries, c.match, c.old.data()) : entries->end();
        if (it != entries->end() && c.removal)
            entries->erase(it);
        else if (it != entries->end())
            *it = c.e;
    }
}

void forget_changes(const char *path)
{
    auto owed_here = [&](const OwedChange &c) { return c.path == path; };
    changes_owed.erase(std::remove_if(changes_owed.begin(), changes_owed.end(), owed_here),
                       changes_owed.end());
}

// How many changes are owed to path; removals only, when removals.
int count_owed(const char *path, bool removals)
{
    int n = 0;
    for (const OwedChange &c : changes_owed)
        n += path && c.path == path && (c.removal || !removals);
    return n;
}

// How many further names ".bad.N" a damaged file may take before the last
// is reused.
const int SET_ASIDE_NAMES = 99;

} // namespace

bool is_transfer_fault(int32_t code)
{
    return code == 0 || std::find(std::begin(TRANSFER_FAULTS), std::end(TRANSFER_FAULTS), code) !=
                            std::end(TRANSFER_FAULTS);
}

int state_file_set_aside(const char *path)
{
    std::string bad = std::string(path) + ".bad";
    for (int n = 1; n <= SET_ASIDE_NAMES && cfg_file_exists(bad.c_str()); n++)
        bad = std::string(path) + ".bad." + std::to_string(n);
    if (cfg_file_move(path, bad.c_str(), 0) != 0) {
        LOGX("tools", LOG_ERROR, "Can't move %s aside\n", path);
        return -1;
    }
    LOGX("tools", LOG_ERROR, "Damaged %s moved to %s\n", path, bad.c_str());
    return 0;
}

int dl_conf_load(const char *path, std::vector<DlConfEntry> *out)
{
    out->clear();
    std::string image;
    int rc = path && path[0] ? read_image(path, &image) : -1;
    if (rc == IMAGE_MISSING)
        return 0;
    if (rc == IMAGE_TOO_LARGE) {
        state_file_set_aside(path);
        return -1;
    }
    if (rc != 0) {
        LOGX("tools", LOG_ERROR, "Can't open dl configure file\n");
        return -1;
    }
    for (size_t at = 0; at < image.size();) {
        DlConfEntry e = {};
        if (parse_entry(image, &at, &e) != 0) {
            out->clear();
            state_file_set_aside(path);
            return -1;
        }
        out->push_back(e);
    }
    return 0;
}

int dl_conf_update(const char *path, DlConfMatch match, const void *old, int flag,
                   const void *record)
{
    if (record && record_size(flag) == 0) {
        LOGX("tools", LOG_ERROR, "The flag %d written to dl configure file is not 0 to 6\n", flag);
        return -1;
    }
    DlConfEntry e = {};
    if (record) {
        e.flag = flag;
        memcpy(&e.download, record, record_size(flag));
        if (!sound_logged(e, "not stored"))
            return -1;
    }
    std::vector<DlConfEntry> entries;
    if (dl_conf_load(path, &entries) != 0 && cfg_file_exists(path))
        return -1; // unreadable; a damaged file has gone aside and counts as empty
    bool owed = count_owed(path, false) > 0;
    apply_changes_owed(path, &entries);
    auto it = find_entry(entries, match, old);
    bool found = it != entries.end();
    if (!record && !found && !owed)
        return 0;
    if (record && !found)
        entries.push_back(e);
    else if (record)
        *it = e;
    else if (found)
        entries.erase(it);
    if (store(path, entries, record ? &e : nullptr) != 0) {
        if (found)
            owe_change(path, match, old, record ? &e : nullptr);
        return -1;
    }
    forget_changes(path);
    if (!record && found)
        LOGX("tools", LOG_DEBUG, "Acknowledged transfer removed from dl configure file\n");
    return 0;
}

int dl_conf_retry_owed(const char *path)
{
    if (count_owed(path, false) == 0)
        return 0;
    return dl_conf_update(path, DL_MATCH_NONE, nullptr, 0, nullptr);
}

int dl_conf_removals_owed(const char *path)
{
    return count_owed(path, true);
}

int dl_conf_settle_older(const char *path, bool keep)
{
    std::vector<DlConfEntry> entries, kept;
    if (dl_conf_load(path, &entries) != 0)
        return -1;
    for (DlConfEntry e : entries) {
        if (e.flag != DL_CONF_FLAG_DOWNLOAD) {
            kept.push_back(e);
        } else if (keep) {
            LOGX("tools", LOG_INFO, "Download %s of an earlier agent runs once\n",
                 e.download.CommandKey);
            e.flag = DL_CONF_FLAG_DOWNLOAD_OWED;
            kept.push_back(e);
        } else {
            LOGX("tools", LOG_INFO,
                 "Download %s of an earlier agent has no saved task: removed, not run\n",
                 e.download.CommandKey);
        }
    }
    return image_of(kept) == image_of(entries) ? 0 : store(path, kept, nullptr);
}

CPE_C_BEGIN

CPE_API int write_dl_conf(const char *path, int flag, const void *record)
{
    if (flag != DL_CONF_FLAG_DOWNLOAD && flag != DL_CONF_FLAG_TRANSFER_DONE) {
        LOGX("tools", LOG_ERROR, "The flag write to dl configure file is not 0 or 1\n");
        return -1;
    }
    if (!path || !record) {
        LOGX("tools", LOG_ERROR, "%s", KIND_TEXTS[kind_of(flag)].open_failed);
        return -1;
    }
    DlConfEntry e = {};
    e.flag = flag;
    memcpy(&e.download, record, record_size(flag));
    return store(path, {e}, &e);
}

CPE_API int read_dl_conf(const char *path, void *buffer)
{
    if (!buffer || !cfg_file_exists(path)) {
        LOGX("tools", LOG_ERROR, "Can't open dl configure file\n");
        return -1;
    }
    std::vector<DlConfEntry> entries;
    if (dl_conf_load(path, &entries) != 0)
        return -1;
    if (entries.empty()) {
        LOGX("tools", LOG_ERROR, "dl confgiure file is empty\n");
        return -1;
    }
    memcpy(buffer, &entries[0].download, record_size(entries[0].flag));
    entries.erase(entries.begin());
    if (store(path, entries, nullptr) != 0) {
        LOGX("tools", LOG_ERROR, "Change dl configure file size to 0 failure\n");
        return -1;
    }
    if (entries.empty())
        LOGX("tools", LOG_DEBUG, "Change dl configure file size to 0 sucessfully\n");
    return 0;
}

CPE_API int flag_dl_conf(const char *path)
{
    int fd = path ? open(dev_path(path).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        LOGX("tools", LOG_ERROR, "Can't open dl configure file\n");
        return -1;
    }
    struct stat st;
    int32_t flag = 0;
    int rc = -1;
    if (fstat(fd, &st) == 0 && st.st_size == 0) {
        LOGX("tools", LOG_DEBUG, "dl confgiure file is empty\n");
        rc = -2;
    } else if (read_at(fd, &flag, FLAG_SIZE, 0) != 0) {
        LOGX("tools", LOG_ERROR, "Can't read flag from dl configure file\n");
    } else {
        LOGX("tools", LOG_DEBUG, "The flag read from dl configure file is %d\n", (int)flag);
        rc = flag;
    }
    close(fd);
    return rc;
}

CPE_C_END
