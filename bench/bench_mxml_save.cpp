// The bare Mini-XML side of the "cpe_mib.xml" save: the same document (the
// same elements, attributes and indentation) built from the same values in
// the value tree, written with the same crash-safe replace (temporary file,
// fsync, rename, fsync of the directory), from one text area kept across
// saves.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <mxml.h>

#include "bench_env.h"
#include "mib_create.h"

namespace {

const char HEADER[] = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";
const int TEXT_SIZE = 1000000;
const char BARE_FILE[] = "/kvconf/bare_cpe_mib.xml";

// A line end and four blanks per level.
std::string indent(int depth)
{
    return "\n" + std::string((size_t)(4 * (depth > 0 ? depth : 0)), ' ');
}

// The element of node at depth (the root is at 1) with its subtree.
mxml_node_t *element(mxml_node_t *parent, const ObjNode *node, int depth)
{
    mxml_node_t *e;
    if (node->type == OBJ_TYPE_INSTANCE) {
        e = mxmlNewElement(parent, "instance");
        mxmlElementSetAttrf(e, "id", "%d", (int)node->instance);
    } else {
        e = mxmlNewElement(parent, "obj");
        mxmlElementSetAttr(e, "name", node->name);
    }
    const std::string in = indent(depth), out = indent(depth - 1);
    for (const ParamNode *p = node->first_param; p; p = p->next) {
        mxmlNewText(e, 0, in.c_str());
        mxml_node_t *pe = mxmlNewElement(e, "param");
        mxmlElementSetAttr(pe, "name", p->name);
        if (p->noti == 1 || p->noti == 2)
            mxmlElementSetAttrf(pe, "noti", "%d", p->noti);
        mxmlNewOpaque(pe, p->value);
    }
    for (const ObjNode *c = node->first_child; c; c = c->next) {
        mxmlNewText(e, 0, in.c_str());
        element(e, c, depth + 1);
    }
    mxmlNewText(e, node->first_child ? 0 : 1, out.c_str());
    return e;
}

bool write_all(int fd, const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n <= 0)
            return false;
        text += n;
        len -= (size_t)n;
    }
    return true;
}

bool sync_dir(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && fsync(fd) == 0;
    return fd >= 0 && close(fd) == 0 && ok;
}

// Replaces path with text: temporary file (mode 0600), fsync, rename, fsync
// of the directory. false on a failure.
bool replace_file(const std::string &path, const char *text, size_t len)
{
    std::string tmp = path + "_tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, text, len) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0 &&
           sync_dir(path.substr(0, path.rfind('/') + 1));
}

// One save of the value tree into BARE_FILE through text. false on a failure.
bool bare_save(char *text)
{
    mxml_node_t *doc = element(MXML_NO_PARENT, &cpe_mib_root, 1);
    size_t head = strlen(HEADER);
    memcpy(text, HEADER, head);
    mxmlSetWrapMargin(0);
    int len = mxmlSaveString(doc, text + head, TEXT_SIZE - (int)head, MXML_NO_CALLBACK);
    mxmlDelete(doc);
    return len > 0 && len < TEXT_SIZE - (int)head &&
           replace_file(bench_host_path(BARE_FILE), text, head + (size_t)len);
}

} // namespace

void BM_MibSave_Mxml(benchmark::State &state)
{
    std::unique_ptr<char[]> text(new char[TEXT_SIZE]);
    for (auto _ : state)
        if (!bare_save(text.get())) {
            state.SkipWithError("write failed");
            break;
        }
    // The agent's save ran just before: the two files are to be the same.
    state.counters["same_text"] = bench_read_file(bench_host_path(BARE_FILE)) ==
                                  bench_read_file(bench_host_path("/kvconf/cpe_mib.xml"));
}
