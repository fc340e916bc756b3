// Building the XML document of "cpe_mib.xml" from a value tree.
//
// Error policy: builders return the element or NULL, helpers 0 or -1; a
// failure releases everything built for it and is logged at fatal level
// under "tr069_mib". Values are never logged.
#include "mib_save_xml.h"

#include <stdio.h>
#include <string.h>

#include "logger.h"
#include "paramvalue_check.h"
#include "utils.h"
#include "xml_text.h"

#define MIB_MODULE "tr069_mib"

int makeIndentText(char *buf, int size, int depth)
{
    if (!buf || depth < 0 || size - 2 < 4 * depth)
        return -1;
    buf[0] = '\n';
    memset(buf + 1, ' ', (size_t)(4 * depth));
    buf[1 + 4 * depth] = '\0';
    return 0;
}

// The indentation text of depth into buf (MIB_INDENT_SIZE bytes): empty
// when the depth is too large for the buffer.
static const char *indent(char *buf, int depth)
{
    buf[0] = '\0';
    makeIndentText(buf, MIB_INDENT_SIZE, depth);
    return buf;
}

mxml_node_t *mxmlNewUInteger(mxml_node_t *parent, unsigned int value)
{
    if (!parent)
        return nullptr;
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    return mxmlNewText(parent, 0, text);
}

mxml_node_t *createXMLObjElementFromObjNode(ObjNode *node, const char *path)
{
    mxml_node_t *elem = nullptr;
    if (node->type == OBJ_TYPE_OBJECT) {
        elem = mxmlNewElement(MXML_NO_PARENT, "obj");
        const char *name = node->name;
        if (valid_param_printable_str(name) != 1) {
            LOGX(MIB_MODULE, LOG_FATAL, "FATAL : find a INVALID  className , objpath=%s\n", path);
            name = MIB_INVALID_OBJ_NAME;
        }
        if (elem)
            mxmlElementSetAttr(elem, "name", name);
    } else if (node->type == OBJ_TYPE_INSTANCE) {
        elem = mxmlNewElement(MXML_NO_PARENT, "instance");
        if (elem)
            mxmlElementSetAttrf(elem, "id", "%d", (int)node->instance);
    }
    return elem;
}

mxml_node_t *createParamElement(ParamNode *param, char *path, int obj_len)
{
    if (paramPathFromObjPath(param, path, obj_len) != 0) {
        LOGX(MIB_MODULE, LOG_FATAL, " param name  len overflow \n");
        return nullptr;
    }
    mxml_node_t *elem = mxmlNewElement(MXML_NO_PARENT, "param");
    if (!elem)
        return nullptr;
    const char *name = param->name;
    if (valid_param_printable_str(name) != 1) {
        LOGX(MIB_MODULE, LOG_FATAL, "FATAL : find a INVALID paramName ,parampath=%s\n", path);
        name = MIB_INVALID_PARAM_NAME;
    }
    mxmlElementSetAttr(elem, "name", name);
    if (param->noti == 1 || param->noti == 2 || (param->noti == 0 && param->noti_kept))
        mxmlElementSetAttrf(elem, "noti", "%d", param->noti);
    const char *value = param->value;
    if (valid_param_ascii_str(value) != 1) {
        LOGX(MIB_MODULE, LOG_FATAL, "FATAL : find a INVALID paramValue ,parampath=%s \n", path);
        value = MIB_INVALID_VALUE;
    }
    // Opaque text is written as it stands: blanks inside, ahead and behind
    // survive, and the reader takes it back whole.
    if (!mxmlNewOpaque(elem, value)) {
        mxmlDelete(elem);
        return nullptr;
    }
    return elem;
}

int createParamElements(ObjNode *node, mxml_node_t *elem, int depth, char *path, int obj_len)
{
    char text[MIB_INDENT_SIZE];
    indent(text, depth);
    for (ParamNode *p = node->first_param; p; p = p->next) {
        mxml_node_t *pe = createParamElement(p, path, obj_len);
        if (!pe || !mxmlNewText(elem, 0, text)) {
            if (pe)
                mxmlDelete(pe);
            return -1;
        }
        mxmlAdd(elem, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, pe);
    }
    return 0;
}

// Appends the element of every child of node (depth + 1), each after the
// indentation text of depth. 0 or -1.
static int create_child_elements(ObjNode *node, mxml_node_t *elem, int depth)
{
    char text[MIB_INDENT_SIZE];
    indent(text, depth);
    for (ObjNode *c = node->first_child; c; c = c->next) {
        mxml_node_t *ce = createXMLTree(c, depth + 1);
        if (!ce) {
            LOGX(MIB_MODULE, LOG_FATAL, "sub createXMLTree error parent =%s sub \n", node->name);
            return -1;
        }
        if (!mxmlNewText(elem, 0, text)) {
            mxmlDelete(ce);
            return -1;
        }
        mxmlAdd(elem, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, ce);
    }
    return 0;
}

mxml_node_t *createXMLTree(ObjNode *node, int depth)
{
    // The object's path, built once: each parameter's path is put behind it.
    char path[MIB_PATH_SIZE];
    int len = 0;
    if (!node || getObjPath(node, path, &len) != 0)
        return nullptr;
    mxml_node_t *elem = createXMLObjElementFromObjNode(node, path);
    if (!elem)
        return nullptr;
    char closing[MIB_INDENT_SIZE];
    indent(closing, depth - 1);
    int rc = createParamElements(node, elem, depth, path, len);
    if (rc == 0 && !node->first_child) {
        // The writer puts one blank ahead of this text.
        rc = mxmlNewText(elem, 1, closing) ? 0 : -1;
    } else if (rc == 0) {
        rc = create_child_elements(node, elem, depth);
        if (rc == 0 && !mxmlNewText(elem, 0, closing))
            rc = -1;
    }
    if (rc != 0) {
        mxmlDelete(elem);
        return nullptr;
    }
    return elem;
}

int mib_xml_to_text(mxml_node_t *doc, char *buf, int size)
{
    if (!doc || !buf || size <= 0)
        return -1;
    // A value stored before the value tree refused controls goes out replaced.
    xml_tree_sanitise(doc);
    // Without a wrap margin the writer never breaks a start tag.
    mxmlSetWrapMargin(0);
    int len = mxmlSaveString(doc, buf, size, MXML_NO_CALLBACK);
    if (len <= 0 || len >= size) {
        LOGX(MIB_MODULE, LOG_FATAL, " xml text length %d does not fit %d bytes\n", len, size);
        return -1;
    }
    return len;
}
