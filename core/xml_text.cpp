// Text that XML 1.0 can carry, and the parse of the agent's XML files (see
// xml_text.h).
//
// Error policy: nothing here fails but the parse, which gives NULL. A
// replaced text is logged at error level under "tools", by parameter name,
// never with its value; the names are kept to log each once, up to
// XML_LOGGED_NAMES_MAX of them.
#include "xml_text.h"

#include <pthread.h>
#include <string.h>

#include <set>
#include <string>

#include "logger.h"

#define XML_TEXT_MODULE "tools"

// Guards logged_names and logged_names_full: the parameters whose replaced
// text has been logged, and whether one past the bound has been met.
static pthread_mutex_t logged_names_lock = PTHREAD_MUTEX_INITIALIZER;
static std::set<std::string> logged_names;
static bool logged_names_full;

// The length of the character at p (n > 0 bytes left); *bad is set when XML
// 1.0 cannot carry it. A byte that does not begin a well-formed UTF-8
// sequence counts alone.
static size_t scan_char(const unsigned char *p, size_t n, bool *bad)
{
    unsigned c = p[0];
    *bad = true;
    if (c < 0x80) {
        *bad = xml_forbidden_control(c);
        return 1;
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > n)
        return 1;
    static const unsigned lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
    static const unsigned min_of[] = {0, 0, 0x80, 0x800, 0x10000};
    unsigned cp = c & lead_bits[len];
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 1;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    if (cp < min_of[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 1; // overlong, beyond Unicode, or a surrogate
    *bad = cp == 0xFFFE || cp == 0xFFFF;
    return len;
}

size_t xml_text_replace(char *text, size_t len)
{
    size_t replaced = 0;
    for (size_t i = 0; text && i < len;) {
        bool bad;
        size_t n = scan_char((const unsigned char *)text + i, len - i, &bad);
        if (bad) {
            memset(text + i, XML_TEXT_REPLACEMENT, n);
            replaced += n;
        }
        i += n;
    }
    return replaced;
}

// True when the len bytes at text hold a character XML cannot carry.
static bool needs_replacing(const char *text, size_t len)
{
    for (size_t i = 0; i < len;) {
        bool bad;
        i += scan_char((const unsigned char *)text + i, len - i, &bad);
        if (bad)
            return true;
    }
    return false;
}

// A copy of text with what XML cannot carry replaced into out; false (out
// untouched) when text needs nothing, as almost every text does.
static bool replaced_copy(const char *text, std::string *out)
{
    size_t len = text ? strlen(text) : 0;
    if (!needs_replacing(text, len))
        return false;
    out->assign(text, len);
    xml_text_replace(&(*out)[0], len);
    return true;
}

// The text of a text or opaque node, or NULL.
static const char *node_text(mxml_node_t *n)
{
    if (mxmlGetType(n) == MXML_OPAQUE)
        return mxmlGetOpaque(n);
    int ws = 0;
    return mxmlGetType(n) == MXML_TEXT ? mxmlGetText(n, &ws) : nullptr;
}

// The dotted path of a "cpe_mib.xml" element from the name and id
// attributes of it and its ancestors.
static std::string mib_path(mxml_node_t *elem)
{
    std::string path;
    for (mxml_node_t *e = elem; e && mxmlGetType(e) == MXML_ELEMENT; e = mxmlGetParent(e)) {
        const char *part = mxmlElementGetAttr(e, "name");
        part = part ? part : mxmlElementGetAttr(e, "id");
        if (!part)
            break;
        path = path.empty() ? part : std::string(part) + "." + path;
    }
    return path;
}

// The name a replaced text of elem is logged under (see xml_text.h).
static std::string owner_name(mxml_node_t *elem)
{
    mxml_node_t *parent = mxmlGetParent(elem);
    mxml_node_t *name =
        parent ? mxmlFindElement(parent, parent, "Name", nullptr, nullptr, MXML_DESCEND_FIRST)
               : nullptr;
    const char *text = name && name != elem ? node_text(mxmlGetFirstChild(name)) : nullptr;
    if (text)
        return text;
    if (mxmlElementGetAttr(elem, "name") || mxmlElementGetAttr(elem, "id"))
        return mib_path(elem);
    const char *tag = mxmlGetElement(elem);
    return tag ? tag : "";
}

// Logs the replacement in elem's text, once per parameter name. Once the
// record holds XML_LOGGED_NAMES_MAX names, a name not in it is not logged:
// one line says so, the first time.
static void note_replaced(mxml_node_t *elem)
{
    std::string name = owner_name(elem);
    pthread_mutex_lock(&logged_names_lock);
    bool known = logged_names.count(name) != 0;
    bool first = !known && logged_names.size() < XML_LOGGED_NAMES_MAX;
    bool full = !known && !first && !logged_names_full;
    if (first)
        logged_names.insert(name);
    if (full)
        logged_names_full = true;
    pthread_mutex_unlock(&logged_names_lock);
    if (first)
        LOGX(XML_TEXT_MODULE, LOG_ERROR,
             "%s: characters XML cannot carry replaced by '%c' in what is sent\n", name.c_str(),
             XML_TEXT_REPLACEMENT);
    else if (full)
        LOGX(XML_TEXT_MODULE, LOG_ERROR,
             "characters XML cannot carry replaced in the texts of more than %d parameters: "
             "the further ones are not logged\n",
             XML_LOGGED_NAMES_MAX);
}

static void sanitise_attrs(mxml_node_t *elem)
{
    bool replaced = false;
    for (int i = 0; i < mxmlElementGetAttrCount(elem); i++) {
        const char *attr = nullptr;
        std::string text;
        if (replaced_copy(mxmlElementGetAttrByIndex(elem, i, &attr), &text)) {
            mxmlElementSetAttr(elem, attr, text.c_str());
            replaced = true;
        }
    }
    if (replaced)
        note_replaced(elem);
}

void xml_tree_sanitise(mxml_node_t *node)
{
    for (mxml_node_t *n = node; n; n = mxmlWalkNext(n, node, MXML_DESCEND)) {
        std::string text;
        mxml_type_t type = mxmlGetType(n);
        if (type == MXML_ELEMENT) {
            sanitise_attrs(n);
            continue;
        }
        if (!replaced_copy(node_text(n), &text))
            continue;
        int ws = 0;
        if (type == MXML_OPAQUE)
            mxmlSetOpaque(n, text.c_str());
        else if (mxmlGetText(n, &ws))
            mxmlSetText(n, ws, text.c_str());
        note_replaced(mxmlGetParent(n));
    }
}

// 1 when n is an XML declaration ("<?xml ...?>").
static bool is_declaration(mxml_node_t *n)
{
    const char *tag = mxmlGetType(n) == MXML_ELEMENT ? mxmlGetElement(n) : nullptr;
    return tag && strncmp(tag, "?xml", 4) == 0;
}

// The document below top in the form of a parse without a top node: the
// declaration takes the nodes after it; without one the first element is
// the document, and a second element would have been refused.
static mxml_node_t *take_document(mxml_node_t *top)
{
    mxml_node_t *doc = mxmlGetFirstChild(top);
    while (doc && mxmlGetType(doc) != MXML_ELEMENT)
        doc = mxmlGetNextSibling(doc);
    if (!doc)
        return nullptr;
    if (is_declaration(doc)) {
        for (mxml_node_t *n; (n = mxmlGetNextSibling(doc)) != nullptr;)
            mxmlAdd(doc, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, n);
    } else {
        for (mxml_node_t *n = mxmlGetNextSibling(doc); n; n = mxmlGetNextSibling(n))
            if (mxmlGetType(n) == MXML_ELEMENT)
                return nullptr;
    }
    mxmlRemove(doc);
    return doc;
}

mxml_node_t *xml_load_document(const char *text, mxml_load_cb_t cb)
{
    mxml_node_t *top = text ? mxmlNewElement(MXML_NO_PARENT, "agent-top") : nullptr;
    if (!top)
        return nullptr;
    mxml_node_t *doc = mxmlLoadString(top, text, cb) ? take_document(top) : nullptr;
    mxmlDelete(top);
    return doc;
}
