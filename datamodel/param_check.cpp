// The check against "param.xml" that runs before every save: the definition
// tree of the file's bytes, filled from the device as at start-up and
// brought back to the file's content afterwards. See TRF_param.h.
//
// The parsed tree is kept for the next check while the file's bytes stay
// the same: parsing costs far more than reading and comparing. The instance
// queries run on every check, in the order and with the arguments of a tree
// parsed anew.
//
// Error policy: 0 / -1, every failure logged under "device" at fatal level.
#include <mxml.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "logger.h"

#define MOD "device"
#define CHECKED_FILE "/kvconf/param.xml"

// The kept tree and the bytes it was parsed from; guarded by kept_lock.
static pthread_mutex_t kept_lock = PTHREAD_MUTEX_INITIALIZER;
static TrfObject *kept_tree;
static std::string kept_text;

static void drop_kept_tree(void)
{
    if (kept_tree) {
        free_trf_tree(kept_tree);
        free(kept_tree);
    }
    kept_tree = NULL;
    kept_text.clear();
}

// The definition tree of text, NULL (logged) when it cannot be built.
static TrfObject *parse_tree(const char *text)
{
    mxml_node_t *doc = parse_param_text(text, LOG_FATAL);
    if (!doc)
        return NULL;
    TrfObject *root = (TrfObject *)calloc(1, sizeof *root);
    int rc = root ? build_param_tree(root, doc, LOG_FATAL) : -1;
    mxmlDelete(doc);
    if (rc < 0 && root) {
        free_trf_tree(root);
        free(root);
        root = NULL;
    }
    return root;
}

// The tree of the file's bytes: the kept one when they are the kept bytes,
// else parsed anew and kept in its place.
static TrfObject *tree_of(const char *text, size_t len)
{
    if (kept_tree && kept_text.size() == len && memcmp(kept_text.data(), text, len) == 0)
        return kept_tree;
    drop_kept_tree();
    kept_tree = parse_tree(text);
    if (kept_tree)
        kept_text.assign(text, len);
    return kept_tree;
}

typedef std::vector<std::pair<TrfObject *, TrfObject *>> ChildTails;

// Every object under o (o and its following siblings included) that has
// children, with its last child.
static void collect_tails(TrfObject *o, ChildTails &tails)
{
    for (; o; o = o->next) {
        if (!o->first_child)
            continue;
        TrfObject *last = o->first_child;
        while (last->next)
            last = last->next;
        tails.emplace_back(o, last);
        collect_tails(o->first_child, tails);
    }
}

// Fills the tables of root from the device, then removes every instance the
// fill added: instances are only ever appended behind a table's children.
static int fill_and_restore(TrfObject *root)
{
    ChildTails tails;
    collect_tails(root, tails);
    int rc = init_multi_obj(root, LOG_FATAL);
    if (rc != 0)
        LOGX(MOD, LOG_FATAL, "init multi object fail!\n");
    for (const auto &t : tails)
        while (t.second->next)
            del_object(t.first, t.second->next);
    return rc;
}

int check_cpe_mib_by_param(void)
{
    size_t len = 0;
    char *text = read_param_file(CHECKED_FILE, &len, LOG_FATAL);
    if (!text)
        return -1;
    pthread_mutex_lock(&kept_lock);
    TrfObject *root = tree_of(text, len);
    int rc = root ? fill_and_restore(root) : -1;
    pthread_mutex_unlock(&kept_lock);
    free(text);
    return rc == 0 ? 0 : -1;
}
