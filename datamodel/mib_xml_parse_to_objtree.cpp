// Reading "cpe_mib.xml" and the files of its format into a value tree.
//
// Error policy: 0 or -1; every failure is logged under "tr069_mib" at fatal
// level (memory shortage at error level). Nothing is built from a file that
// fails validation. Values are never logged.
#include "mib_xml_parse_to_objtree.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "host_env.h"
#include "logger.h"
#include "utils.h"
#include "xml_text.h"

#define MIB_MODULE "tr069_mib"
#define MIB_NAME_COPY 50 // names and ids are cut to 49 characters on reading
#define RESERVE_MIB_FILE "/kvconf/reserve_cpe_mib.xml"
#define CURRENT_MIB_FILE "/kvconf/cpe_mib.xml"
#define FACTORY_MIB_FILE "/kvconf/tr069/kvconf/cpe_mib.xml"

// Parses the size bytes of text. A text that the XML library rejects for
// what XML cannot carry (a control character, a byte outside UTF-8) is
// parsed again with it replaced, rather than losing the whole file.
static mxml_node_t *parse_mib_text(char *text, size_t size, mxml_load_cb_t cb)
{
    // The first parse runs on the text exactly as read, so a well-formed file is never altered.
    mxml_node_t *doc = xml_load_document(text, cb);
    if (doc)
        return doc;
    size_t replaced = xml_text_replace(text, size);
    // With nothing replaced the text is unchanged and a second parse would fail in the same way,
    // so the file is given up here.
    if (replaced == 0)
        return nullptr;
    doc = xml_load_document(text, cb);
    if (doc)
        LOGX(MIB_MODULE, LOG_FATAL,
             " xml file loaded with %zu bytes XML cannot carry replaced by '%c'\n", replaced,
             XML_TEXT_REPLACEMENT);
    return doc;
}

// Reads the whole file in one piece and parses it from memory. fp must stand at its start, since
// the read has to deliver the full size that fstat reports; it stays open and remains the caller's
// to close. The result belongs to the caller, who releases it with mxmlDelete; NULL means the
// failure has been logged.
mxml_node_t *Load_cpe_mib_file_to_memory(mxml_node_t *top, FILE *fp, mxml_load_cb_t cb)
{
    (void)top;
    struct stat st;
    if (!fp || fstat(fileno(fp), &st) != 0) {
        LOGX(MIB_MODULE, LOG_FATAL, "get    xml file size fail!\n");
        return nullptr;
    }
    if (st.st_size <= 0) {
        LOGX(MIB_MODULE, LOG_FATAL, "error  :xml file size <=0  !\n");
        return nullptr;
    }
    size_t size = (size_t)st.st_size;
    // One byte more than the file, for the NUL that ends the string handed to the parser.
    char *text = (char *)malloc(size + 1);
    if (!text) {
        LOGX(MIB_MODULE, LOG_ERROR, "malloc chars space fail!\n");
        return nullptr;
    }
    mxml_node_t *doc = nullptr;
    // A short read counts as a failure, so a file that shrinks between fstat and fread is not
    // parsed as a truncated document.
    if (fread(text, 1, size, fp) == size) {
        text[size] = '\0';
        doc = parse_mib_text(text, size, cb);
        if (!doc)
            LOGX(MIB_MODULE, LOG_FATAL, "load string to xml tree fail!\n");
    } else {
        LOGX(MIB_MODULE, LOG_FATAL, "read xml file fail!\n");
    }
    free(text);
    return doc;
}

// The validation of one element; 0 or -1. Notes a "Tr069Enable" param.
static int check_element(mxml_node_t *e, bool *has_enable)
{
    const char *tag = mxmlGetElement(e);
    bool is_obj = strcmp(tag, "obj") == 0, is_param = strcmp(tag, "param") == 0;
    // One unknown tag makes the whole file invalid, not just its element; tag cannot be NULL here
    // because scan_mxml_tree passes elements only.
    if (!is_obj && !is_param && strcmp(tag, "instance") != 0) {
        LOGX(MIB_MODULE, LOG_FATAL, " invalid  element name =%s \n", tag);
        return -1;
    }
    // After the test above the remaining tag is "instance", which is identified by "id" where the
    // other two carry "name".
    const char *attr = mxmlElementGetAttr(e, is_obj || is_param ? "name" : "id");
    if (!attr) {
        if (is_obj || is_param)
            LOGX(MIB_MODULE, LOG_FATAL, "  obj or param     nameAttr  is NULL  \n");
        else
            LOGX(MIB_MODULE, LOG_FATAL, "  instance     nameAttr  id  is NULL  \n");
        return -1;
    }
    if (!attr[0]) {
        if (is_obj || is_param)
            LOGX(MIB_MODULE, LOG_FATAL, "  obj or param    nameAttr value strlen is 0  \n");
        else
            LOGX(MIB_MODULE, LOG_FATAL, "  obj or param   nameAttr value  strlen is 0  \n");
        return -1;
    }
    if (is_param && strcmp(attr, "Tr069Enable") == 0)
        *has_enable = true;
    return 0;
}

// With descend 1 the walk covers node and everything below it, bounded by top; with another value
// it covers only node and its later siblings. The first bad element ends it. Text nodes are passed
// over, so indentation between elements does no harm.
int scan_mxml_tree(mxml_node_t *node, mxml_node_t *top, int descend)
{
    bool has_enable = false;
    for (mxml_node_t *n = node; n;
         n = descend == 1 ? mxmlWalkNext(n, top, MXML_DESCEND) : mxmlGetNextSibling(n)) {
        if (mxmlGetType(n) == MXML_ELEMENT && check_element(n, &has_enable) != 0)
            return -1;
    }
    // A file passes only if a param named "Tr069Enable" was met at some depth of the walk;
    // well-formed XML without it is refused before any node is built.
    if (!has_enable) {
        LOGX(MIB_MODULE, LOG_FATAL, "  error:    NO  OBJ  X_KVT_AGENT   in  cpe_mib.xml  \n");
        return -1;
    }
    return 0;
}

// The leading decimal digits of text as a number (0 when there are none).
static uint32_t leading_number(const char *text)
{
    // Stops at the first character that is not a digit: "12a" goes 0, 1, 12 and gives 12, while
    // "a12" gives 0.
    uint32_t v = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        v = v * 10 + (uint32_t)(*text - '0');
    return v;
}

int populateObjNode(mxml_node_t *elem, ObjNode *node)
{
    const char *tag = mxmlGetElement(elem);
    if (!tag || !node)
        return -1;
    bool is_obj = strcmp(tag, "obj") == 0;
    if (!is_obj && strcmp(tag, "instance") != 0)
        return -1;
    const char *attr = mxmlElementGetAttr(elem, is_obj ? "name" : "id");
    if (!attr)
        return -1;
    // Both kinds keep the attribute text as their name, so an instance with id "3" has the name
    // "3" besides the number 3.
    strcpy_s(node->name, attr, MIB_NAME_COPY);
    node->type = is_obj ? OBJ_TYPE_OBJECT : OBJ_TYPE_INSTANCE;
    node->instance = is_obj ? 0 : leading_number(attr);
    return 0;
}

// The value of a param element: opaque text is taken whole; text words
// (a file read without a type callback) are joined with one blank where
// white space preceded them. Cut to 511 characters.
static void element_value(mxml_node_t *elem, char *value)
{
    value[0] = '\0';
    for (mxml_node_t *c = mxmlGetFirstChild(elem); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) == MXML_OPAQUE) {
            strcat_s(value, mxmlGetOpaque(c), PARAM_VALUE_SIZE);
        } else if (mxmlGetType(c) == MXML_TEXT) {
            int ws = 0;
            const char *word = mxmlGetText(c, &ws);
            // An empty word is skipped before its blank is added, so white space at the end of the
            // element leaves no trailing blank in the value.
            if (!word || !word[0])
                continue;
            if (ws)
                strcat_s(value, " ", PARAM_VALUE_SIZE);
            strcat_s(value, word, PARAM_VALUE_SIZE);
        }
    }
}

int populateParamNode(mxml_node_t *elem, ParamNode *param)
{
    const char *name = elem && param ? mxmlElementGetAttr(elem, "name") : nullptr;
    if (!name)
        return -1;
    // An overlong name is logged but not refused: the parameter is kept under the shortened name.
    if (strlen(name) >= PARAM_NAME_SIZE)
        LOGX(MIB_MODULE, LOG_FATAL, " param name %s len overlen \n", name);
    strcpy_s(param->name, name, sizeof param->name);
    element_value(elem, param->value);
    const char *noti = mxmlElementGetAttr(elem, "noti");
    // noti_kept tells a stored 0 from a missing attribute: noti="0" gives 0 and true and is
    // written out again at the next save, whereas no attribute gives 0 and false and stays absent.
    param->noti = noti ? atoi(noti) : 0;
    param->noti_kept = noti != nullptr;
    return 0;
}

// Takes over child in every case: it is either linked below parent or, as a duplicate, freed with
// its subtree, so the caller must not touch it afterwards. The first of two equal children wins,
// and loading goes on without the second.
void addObjNodeToParent(ObjNode *parent, ObjNode *child)
{
    for (ObjNode *c = parent->first_child; c; c = c->next) {
        // Only children of the same type can clash, so an object named "1" and instance 1 may
        // stand side by side.
        if (c->type != child->type)
            continue;
        if (child->type == OBJ_TYPE_OBJECT && strcmp(c->name, child->name) == 0) {
            LOGX(MIB_MODULE, LOG_FATAL, " object class name=%s repeated in  cpe_mib.xml ",
                 child->name);
            freeObjTree(child);
            return;
        }
        // Instances are compared by number, not by text: ids "1" and "01" both give 1, and the
        // second is dropped.
        if (child->type == OBJ_TYPE_INSTANCE && c->instance == child->instance) {
            char path[MIB_PATH_SIZE] = "";
            int len = 0;
            // The link upward is set before the child is in the list because getObjPath needs it
            // to build the path for the log.
            child->parent = parent;
            getObjPath(child, path, &len);
            LOGX(MIB_MODULE, LOG_FATAL, " object  instance  name=%s repeated  in  cpe_mib.xml \n",
                 path);
            freeObjTree(child);
            return;
        }
    }
    // Appending keeps objects in file order. Instances are then sorted, because readers of a table
    // expect ascending numbers: 3 followed by 1 in the file ends as 1, 3.
    ObjNode **link = &parent->first_child;
    while (*link)
        link = &(*link)->next;
    *link = child;
    child->next = nullptr;
    child->parent = parent;
    if (child->type == OBJ_TYPE_INSTANCE)
        sortInstanceChildren(parent);
}

// Builds a param element into a new node appended at *tail. 0 or -1.
static int add_param(ObjNode *out, ParamNode ***tail, mxml_node_t *elem)
{
    // Zeroed memory gives the new node a null next, which ends the list once it is linked.
    ParamNode *p = (ParamNode *)calloc(1, sizeof *p);
    if (!p) {
        LOGX(MIB_MODULE, LOG_ERROR, " can,t alloc a param node\n");
        return -1;
    }
    if (populateParamNode(elem, p) != 0) {
        LOGX(MIB_MODULE, LOG_FATAL, " can,t take a param without name\n");
        free(p);
        return -1;
    }
    // From here the list owns the node, and tail moves to its next field, so the following param
    // is appended without walking the list again.
    p->owner = out;
    **tail = p;
    *tail = &p->next;
    return 0;
}

// Builds an obj or instance element into a new node linked below out.
static int add_object(ObjNode *out, mxml_node_t *elem)
{
    ObjNode *c = (ObjNode *)calloc(1, sizeof *c);
    if (!c) {
        LOGX(MIB_MODULE, LOG_ERROR, " can,t alloc an object node\n");
        return -1;
    }
    // The subtree is complete before it is linked to out, so a failure inside it can be freed here
    // without unhooking anything from the parent.
    if (createObjectTreeFromXMLNode(c, elem) != 0) {
        freeObjTree(c);
        return -1;
    }
    addObjNodeToParent(out, c);
    return 0;
}

// Fills out from elem and recurses through add_object for nested elements. After -1 out may be
// partly filled, and clearing it is left to the caller: add_object frees the node, build_from_doc
// empties the root.
int createObjectTreeFromXMLNode(ObjNode *out, mxml_node_t *elem)
{
    if (!out || !elem)
        return -1;
    int rc = populateObjNode(elem, out);
    if (rc != 0)
        LOGX(MIB_MODULE, LOG_FATAL, " can,t take element %s\n", mxmlGetElement(elem));
    // Starts behind any params out already has, so new ones follow them in file order.
    ParamNode **tail = &out->first_param;
    while (*tail)
        tail = &(*tail)->next;
    for (mxml_node_t *c = mxmlGetFirstChild(elem); c; c = mxmlGetNextSibling(c)) {
        const char *tag = mxmlGetType(c) == MXML_ELEMENT ? mxmlGetElement(c) : nullptr;
        if (!tag)
            continue;
        if (strcmp(tag, "param") == 0) {
            if (add_param(out, &tail, c) != 0)
                return -1;
        } else if (strcmp(tag, "obj") == 0 || strcmp(tag, "instance") == 0) {
            if (add_object(out, c) != 0)
                return -1;
        }
    }
    return rc;
}

// Validates doc from its first obj element and builds it into root.
static int build_from_doc(ObjNode *root, mxml_node_t *doc, const char *path)
{
    mxml_node_t *obj = mxmlFindElement(doc, doc, "obj", nullptr, nullptr, MXML_DESCEND);
    if (!obj) {
        LOGX(MIB_MODULE, LOG_FATAL, "Find OBJ node in the xml tree fail\n");
        return -1;
    }
    // With obj as both start and top, the check covers exactly the subtree that is built next.
    // root is still untouched if it fails.
    if (scan_mxml_tree(obj, obj, 1) != 0) {
        LOGX(MIB_MODULE, LOG_FATAL, " check   mxml_tree  xml  failed \n");
        return -1;
    }
    if (createObjectTreeFromXMLNode(root, obj) != 0) {
        // The root itself is the caller's, so only its content is released; a failed build leaves
        // it empty rather than half filled.
        freeObjContent(root);
        LOGX(MIB_MODULE, LOG_FATAL, " can,t build the value tree from %s\n", path);
        return -1;
    }
    return 0;
}

// Takes no lock itself, so a caller filling a tree that other threads use must guard it.
int load_cpe_xml_mib(ObjNode *root, const char *path)
{
    if (!root || !path)
        return -1;
    FILE *fp = fopen(dev_path(path).c_str(), "r");
    if (!fp) {
        LOGX(MIB_MODULE, LOG_FATAL, "open  %s  file failed\n", path);
        return -1;
    }
    // Opaque values keep their blanks exactly as written.
    mxml_node_t *doc = Load_cpe_mib_file_to_memory(nullptr, fp, MXML_OPAQUE_CALLBACK);
    // The text is already in memory, so the file is closed before the outcome of the parse is
    // looked at.
    fclose(fp);
    if (!doc) {
        LOGX(MIB_MODULE, LOG_FATAL, "load   %s l file failed\n", path);
        return -1;
    }
    int rc = build_from_doc(root, doc, path);
    // Names and values were copied into the tree's own nodes, so the document can go whether or
    // not the build succeeded.
    mxmlDelete(doc);
    return rc;
}

int load_current_cpe_xml_mib(void)
{
    return load_cpe_xml_mib(&cpe_mib_root, CURRENT_MIB_FILE);
}

int load_cpe_xml_reserved_mib(ObjNode *root)
{
    // load_cpe_xml_mib would also refuse a missing root, but silently; this check puts it in the
    // log.
    if (!root) {
        LOGX(MIB_MODULE, LOG_FATAL, "input para error\n");
        return -1;
    }
    return load_cpe_xml_mib(root, RESERVE_MIB_FILE);
}

int load_default_cpe_xml_mib(ObjNode *root)
{
    if (!root) {
        LOGX(MIB_MODULE, LOG_FATAL, "input para error\n");
        return -1;
    }
    return load_cpe_xml_mib(root, FACTORY_MIB_FILE);
}

int free_specify_cpe_xml_mib(ObjNode *root)
{
    if (!root) {
        LOGX(MIB_MODULE, LOG_FATAL, "input para error\n");
        return -1;
    }
    // Unlike build_from_doc after a failed build, this passes the root itself to freeObjTree, the
    // call used above for nodes from calloc.
    freeObjTree(root);
    return 0;
}
