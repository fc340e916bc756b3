// The value tree's change journal of one method: see mib_journal.h.
// Nothing here fails loudly: a node whose path cannot be built (too long
// or too deep, which no save writes either) is not noted.
#include "mib_journal.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "generalConfig.h"
#include "logger.h"
#include "sync_and_mutex.h"
#include "utils.h"

namespace {

// This thread's journal, or NULL.
thread_local MibJournal *current = nullptr;

// Climbs the parent links to the top, so a node of another tree ends at a different root and gives
// false, as does a null node.
bool in_value_tree(const ObjNode *o)
{
    while (o && o->parent)
        o = o->parent;
    return o == &cpe_mib_root;
}

// A null p gives the default state, whose exists is false; that is how a missing parameter is
// recorded and compared.
MibJournal::NodeState param_state(const ParamNode *p)
{
    MibJournal::NodeState s;
    if (p) {
        s.exists = true;
        s.value.assign(p->value, strnlen(p->value, sizeof p->value));
        s.noti = p->noti;
        s.noti_kept = p->noti_kept;
    }
    return s;
}

// An object carries nothing but its existence, so it differs between two moments only when it was
// created or removed.
MibJournal::NodeState object_state(const ObjNode *o)
{
    MibJournal::NodeState s;
    s.exists = o != nullptr;
    return s;
}

// Uses the searches that never create: a creating lookup would bring back a removed node just by
// asking for its state. The caller holds cpe_mib_tree_lock.
MibJournal::NodeState state_of(const std::string &path, bool param)
{
    return param ? param_state(paramNodeSpecifyTree_search(path.c_str(), &cpe_mib_root))
                 : object_state(objNodeSpecifyTree_search(path.c_str(), &cpe_mib_root));
}

// Gives an empty string when the path cannot be built, which note() then drops.
std::string object_path(const ObjNode *o)
{
    char buf[MIB_PATH_SIZE];
    int len = 0;
    return getObjPath(const_cast<ObjNode *>(o), buf, &len) == 0 ? std::string(buf, len) : "";
}

std::string param_path(const ParamNode *p)
{
    char buf[MIB_PATH_SIZE];
    return getParamPath(const_cast<ParamNode *>(p), buf) == 0 ? std::string(buf) : "";
}

// Unlinks the parameter p from its owner and frees it.
void free_param(ParamNode *p)
{
    // link points at the pointer that leads to p, so the first parameter and later ones are
    // unlinked in the same way.
    ParamNode **link = &p->owner->first_param;
    while (*link && *link != p)
        link = &(*link)->next;
    if (*link)
        *link = p->next;
    free(p);
}

// Unlinks the object o, which holds nothing, from its parent and frees it.
void free_empty_object(ObjNode *o)
{
    ObjNode **link = &o->parent->first_child;
    while (*link && *link != o)
        link = &(*link)->next;
    if (*link)
        *link = o->next;
    o->next = nullptr;
    freeObjTree(o);
}

} // namespace

// noti_kept counts too: a level of 0 that becomes an explicitly set 0 is a change and is taken
// back.
bool MibJournal::NodeState::operator==(const NodeState &o) const
{
    return exists == o.exists && value == o.value && noti == o.noti && noti_kept == o.noti_kept;
}

// The previous journal is remembered and put back by the destructor, so journals on one thread
// must end in the reverse order of their creation.
MibJournal::MibJournal() : outer_(current) { current = this; }

MibJournal::~MibJournal()
{
    // Leaves this journal before running the work; otherwise work that calls
    // mib_journal_when_kept() while armed would append to kept_ during the loop over it.
    current = outer_;
    for (std::function<int()> &work : kept_)
        if (work() != 0)
            LOGX("tr069_mib", LOG_ERROR, "what a kept change scheduled could not be queued\n");
}

void MibJournal::note(const std::string &path, bool param, const NodeState &before)
{
    // Only the first note of a path counts. A value going from 5 to 7 to 9 keeps 5 as its earlier
    // state, and a parameter created and then set stays recorded as not existing before.
    if (path.empty() || index_.count(path))
        return;
    index_[path] = entries_.size();
    entries_.push_back({path, param, before, NodeState()});
}

void MibJournal::close()
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    for (Entry &e : entries_)
        e.after = state_of(e.path, e.param);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
}

// Meaningful only after close(), since until then each after is the default state. A value changed
// and set back to what it was does not count.
bool MibJournal::changed() const
{
    for (const Entry &e : entries_)
        if (!(e.before == e.after))
            return true;
    return false;
}

// Gives the node of e its earlier state (it existed before the method).
void MibJournal::restore(const Entry &e) const
{
    if (!e.param) {
        getObjectSpecifyTree(&cpe_mib_root, e.path.c_str());
        return;
    }
    // Recreates a removed parameter, along with any missing objects on its path; a recreated one
    // goes to the end of its owner's list.
    ParamNode *p = specify_ParamNode_get(&cpe_mib_root, e.path.c_str());
    if (!p)
        return;
    strcpy_s(p->value, e.before.value.c_str(), sizeof p->value);
    p->noti = e.before.noti;
    p->noti_kept = e.before.noti_kept;
}

// Removes the node of e, which the method created (an object only when it
// holds nothing: what others put in it stays).
void MibJournal::remove(const Entry &e) const
{
    if (e.param) {
        ParamNode *p = paramNodeSpecifyTree_search(e.path.c_str(), &cpe_mib_root);
        if (p)
            free_param(p);
        return;
    }
    ObjNode *o = objNodeSpecifyTree_search(e.path.c_str(), &cpe_mib_root);
    // The parent test keeps the root from being removed.
    if (o && o->parent && !o->first_param && !o->first_child)
        free_empty_object(o);
}

void MibJournal::take_back()
{
    // Disarmed first, so that changes made by the undo actions are not noted and none of them can
    // add to undo_ while it is being walked.
    armed_ = false;
    kept_.clear();
    pthread_mutex_lock(&mib_save_mutex_lock);
    // cpe_mib_tree_lock is not held yet because it is not recursive: an undo action that takes it
    // would deadlock.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
        (*it)();
    bool any = false;
    pthread_mutex_lock(&cpe_mib_tree_lock);
    // What existed is restored in the order of the changes (parameters keep
    // their order), what was created is removed in reverse (the contents of
    // an object before the object).
    for (const Entry &e : entries_)
        if (e.before.exists && !(e.before == e.after) && state_of(e.path, e.param) == e.after) {
            // If the method set 5 to 7 and another thread has since stored 9, the current state no
            // longer matches after and this point is not reached.
            restore(e);
            any = true;
        }
    // A created parameter that another thread changed stays, and so does the created object around
    // it, as it is then not empty.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (!it->before.exists && it->after.exists && state_of(it->path, it->param) == it->after) {
            remove(*it);
            any = true;
        }
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    // restore() writes values directly into existing nodes, which does not mark the tree by
    // itself.
    if (any)
        tr069mib_need_save();
    pthread_mutex_unlock(&mib_save_mutex_lock);
}

// Passing false does not disarm: inside an armed recording the journal stays armed. was_ lets
// nested recordings end without switching off the outer one.
MibRecording::MibRecording(bool on) : journal_(current), was_(current && current->armed_)
{
    if (journal_ && on)
        journal_->armed_ = true;
}

MibRecording::~MibRecording()
{
    if (journal_)
        journal_->armed_ = was_;
}

// For an existing parameter this must run before the change, as the state is read from the node
// now. For a created one it must run after linking, as the path comes from the parent links.
void mib_journal_param(const ParamNode *p, bool created)
{
    MibJournal *j = current;
    if (!j || !j->armed_ || !p || !in_value_tree(p->owner))
        return;
    j->note(param_path(p), true, created ? MibJournal::NodeState() : param_state(p));
}

void mib_journal_object(const ObjNode *o, bool created)
{
    MibJournal *j = current;
    if (!j || !j->armed_ || !o || !in_value_tree(o))
        return;
    j->note(object_path(o), false, created ? MibJournal::NodeState() : object_state(o));
}

// Notes a parent before its contents and parameters in list order, so restoring in that order
// rebuilds the subtree from the top. It must still be linked, or the paths could not be built.
void mib_journal_subtree(const ObjNode *o)
{
    if (!current || !current->armed_ || !o)
        return;
    mib_journal_object(o, false);
    for (const ParamNode *p = o->first_param; p; p = p->next)
        mib_journal_param(p, false);
    for (const ObjNode *c = o->first_child; c; c = c->next)
        mib_journal_subtree(c);
}

void mib_journal_on_take_back(std::function<void()> undo)
{
    MibJournal *j = current;
    if (j && j->armed_)
        j->undo_.push_back(std::move(undo));
}

bool mib_journal_recording()
{
    return current && current->armed_;
}

// While recording, 0 means only that the work was queued, not that it succeeded.
int mib_journal_when_kept(std::function<int()> work)
{
    if (!mib_journal_recording())
        return work();
    current->kept_.push_back(std::move(work));
    return 0;
}

int mib_journal_device_write(const DeviceRead &read, const DeviceWrite &write_back,
                             const std::function<int()> &write)
{
    char before[GENERAL_VALUE_SIZE], after[GENERAL_VALUE_SIZE];
    // Without a recording the device is not read at all.
    bool undoable = mib_journal_recording() && read(before) == 0;
    int rc = write();
    // rc is not consulted: a write that reports failure but still altered the device's value also
    // gets an undo.
    if (!undoable || read(after) != 0 || strcmp(before, after) == 0)
        return rc;
    // Copied into strings because the undo runs after these buffers are gone. left is what the
    // device reports, not what was requested, so a device that stores 01 as 1 still matches later.
    std::string was = before, left = after;
    mib_journal_on_take_back([read, write_back, was, left] {
        char now[GENERAL_VALUE_SIZE];
        if (read(now) != 0 || left != now)
            return; // the device holds a later change, which stays
        if (write_back(was.c_str()) != 0)
            LOGX("tr069_mib", LOG_ERROR, "the device did not take its earlier value back\n");
    });
    return rc;
}

int mib_journal_param_write(const char *path, const std::function<int()> &write)
{
    // The callbacks may run long after the caller's path pointer has ended, so they carry their
    // own copy.
    std::string name = path;
    return mib_journal_device_write(
        [name](char *out) { return general_get_param_operate(name.c_str(), out); },
        [name](const char *text) { return general_set_param_operate(name.c_str(), text); }, write);
}
