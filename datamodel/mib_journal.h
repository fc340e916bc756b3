// Taking back what one method changed in the value tree.
//
// A method may be answered as done only once its change is on storage
// ("cpe_mib.xml" saved); when that save fails, the change is taken back
// instead. A MibJournal belongs to the thread that made it; while a
// MibRecording arms it, the value-tree functions note in it the state
// before the first change of every parameter and object of cpe_mib_root
// that this thread creates, changes or removes (by path: no node is kept).
// close() notes the state each of them has once the method is done;
// take_back() gives every node that still holds what the method left there
// its earlier state (a node another thread changed since keeps that
// change) and first runs the undo actions that the method's handlers
// registered (the access tree's attributes, an instance added on the
// device, a value a device setter took), the latest first. What the method
// schedules (a reboot, a diagnostic, an event) waits in the journal and
// runs only when the journal ends without a take-back.
//
// Locks: the hooks run with cpe_mib_tree_lock held and take none; close()
// takes cpe_mib_tree_lock (the caller must not hold it); take_back() takes
// mib_save_mutex_lock for the whole take-back, so that it never runs
// beside a save or another take-back, and cpe_mib_tree_lock inside it;
// the undo actions run before cpe_mib_tree_lock is taken, and need what
// the method held (the dispatcher's locks), which the caller of
// take_back() holds. The scheduled work runs in the destructor, with what
// its caller holds then.
//
// The journal, the recording, the undo registration and the device write
// are exported for the tests, which drive a journal on threads of their own.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpe_api.h"
#include "mib_create.h"

class CPE_API MibJournal {
public:
    // Becomes this thread's journal (not armed); one at a time per thread.
    MibJournal();
    // Runs the scheduled work (in order) unless the method was taken back.
    ~MibJournal();
    MibJournal(const MibJournal &) = delete;
    MibJournal &operator=(const MibJournal &) = delete;

    // Notes the state each noted node has now.
    void close();
    // Whether a noted node's state after close() differs from its earlier
    // one: the method changed the value tree.
    bool changed() const;
    // Runs the undo actions (the last registered first), then restores the
    // earlier state of each noted node that still holds its state of
    // close(); marks the tree for saving when it changed it. The scheduled
    // work is dropped.
    void take_back();

    // The state of a node that the journal compares and restores.
    struct NodeState {
        bool exists = false;
        std::string value; // parameters only
        int32_t noti = 0, noti_kept = 0;
        bool operator==(const NodeState &o) const;
    };

private:
    friend class MibRecording;
    friend void mib_journal_param(const ParamNode *p, bool created);
    friend void mib_journal_object(const ObjNode *o, bool created);
    friend void mib_journal_subtree(const ObjNode *o);
    friend void mib_journal_on_take_back(std::function<void()> undo);
    friend bool mib_journal_recording();
    friend int mib_journal_when_kept(std::function<int()> work);

    struct Entry {
        std::string path; // an object's path ends in "."
        bool param;
        NodeState before, after;
    };
    void note(const std::string &path, bool param, const NodeState &before);
    void restore(const Entry &e) const;
    void remove(const Entry &e) const;

    std::vector<Entry> entries_; // in the order of the first change
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::function<void()>> undo_;
    std::vector<std::function<int()>> kept_; // scheduled work
    bool armed_ = false;
    MibJournal *outer_;
};

// Arms this thread's journal (when there is one and on is true) for its
// lifetime.
class CPE_API MibRecording {
public:
    explicit MibRecording(bool on);
    ~MibRecording();
    MibRecording(const MibRecording &) = delete;
    MibRecording &operator=(const MibRecording &) = delete;

private:
    MibJournal *journal_;
    bool was_;
};

// Hooks of the value-tree functions, called with cpe_mib_tree_lock held
// for nodes of any tree (only cpe_mib_root's are noted, and only while
// this thread's journal is armed): p is about to change or to be freed, or
// (created) has just been linked in; the same for the object o.
void mib_journal_param(const ParamNode *p, bool created);
void mib_journal_object(const ObjNode *o, bool created);
// o, its parameters and everything below it are about to be freed.
void mib_journal_subtree(const ObjNode *o);

// Registers undo (for a method's handler): what take_back() runs for this
// thread's armed journal. Nothing happens without one.
CPE_API void mib_journal_on_take_back(std::function<void()> undo);

// Whether this thread's journal is armed: a change made now is taken back
// with the method.
bool mib_journal_recording();

// Runs work (what a change schedules: a task, an event, a diagnostic) now
// and gives its result; while this thread's journal is armed, keeps it for
// the end of the journal instead (a failure then is only logged, as the
// answer has gone) and gives 0.
int mib_journal_when_kept(std::function<int()> work);

// A device value as text (GENERAL_VALUE_SIZE bytes of generalConfig.h):
// read into out, or written; each gives 0 or the device's result.
typedef std::function<int(char *out)> DeviceRead;
typedef std::function<int(const char *text)> DeviceWrite;

// Runs write, a write to the device. While this thread's journal is armed
// and read gives the device's value before and after write, a take-back of
// the method writes the earlier value back with write_back, as long as the
// device still holds what write left (a later write that was kept stays).
// write's result.
CPE_API int mib_journal_device_write(const DeviceRead &read, const DeviceWrite &write_back,
                                     const std::function<int()> &write);

// mib_journal_device_write for write, a write of the data-model parameter
// path: read and written back by its path (general_get_param_operate and
// general_set_param_operate).
int mib_journal_param_write(const char *path, const std::function<int()> &write);
