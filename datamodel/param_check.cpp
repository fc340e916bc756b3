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

// Every object of a tree with its last child as parsed (NULL: none); the
// device fill only ever appends instances behind it.
typedef std::vector<std::pair<TrfObject *, TrfObject *>> ChildTails;

// The kept tree, the bytes it was parsed from and its children's tails;
// guarded by kept_lock.
static pthread_mutex_t kept_lock = PTHREAD_MUTEX_INITIALIZER;
static TrfObject *kept_tree;
static std::string kept_text;
static ChildTails kept_tails;

static void drop_kept_tree(void)
{
    if (kept_tree) {
        free_trf_tree(kept_tree);
        free(kept_tree);
    }
    kept_tree = NULL;
    kept_text.clear();
    kept_tails.clear();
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

// Every object from o on (o, its following siblings and all below them)
// with its last child.
static void collect_tails(TrfObject *o, ChildTails &tails)
{
    for (; o; o = o->next) {
        TrfObject *last = o->first_child;
        while (last && last->next)
            last = last->next;
        tails.emplace_back(o, last);
        collect_tails(o->first_child, tails);
    }
}

// The tree of the file's bytes: the kept one when they are the kept bytes,
// else parsed anew and kept in its place.
static TrfObject *tree_of(const char *text, size_t len)
{
    if (kept_tree && kept_text.size() == len && memcmp(kept_text.data(), text, len) == 0)
        return kept_tree;
    drop_kept_tree();
    kept_tree = parse_tree(text);
    if (kept_tree) {
        kept_text.assign(text, len);
        collect_tails(kept_tree, kept_tails);
    }
    return kept_tree;
}

// The first child of the tail's object behind its parsed last child, or NULL.
static TrfObject *added_child(const std::pair<TrfObject *, TrfObject *> &tail)
{
    return tail.second ? tail.second->next : tail.first->first_child;
}

// Fills the tables of the kept tree from the device, then removes every
// instance the fill added, so that the tree is again the file's.
static int fill_and_restore(TrfObject *root)
{
    int rc = init_multi_obj(root, LOG_FATAL);
    if (rc != 0)
        LOGX(MOD, LOG_FATAL, "init multi object fail!\n");
    for (const auto &t : kept_tails)
        while (TrfObject *extra = added_child(t))
            del_object(t.first, extra);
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
