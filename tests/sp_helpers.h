// Small builders for the data-model start-up tests: value-tree files,
// definition files and reads of the loaded value tree.
#pragma once

#include <string>

#include "mib_create.h"

// A "cpe_mib.xml" text: the root with the agent object that makes a file
// valid (Tr069Enable, then agent: more of its elements), then body
// (elements directly under the root).
inline std::string sp_mib(const std::string &body, const std::string &agent = "")
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
           "<obj name=\"InternetGatewayDevice\">"
           "<obj name=\"X_KVT_AGENT\"><param name=\"Tr069Enable\">1</param>" +
           agent + "</obj>" + body + "</obj>\n";
}

// Elements for a value-tree file: an object, an instance, a parameter.
inline std::string sp_obj(const std::string &name, const std::string &inner)
{
    return "<obj name=\"" + name + "\">" + inner + "</obj>";
}
inline std::string sp_inst(int id, const std::string &inner)
{
    return "<instance id=\"" + std::to_string(id) + "\">" + inner + "</instance>";
}
inline std::string sp_param(const std::string &name, const std::string &value)
{
    return "<param name=\"" + name + "\">" + value + "</param>";
}

// A value-tree file whose root carries the parameter Tag = tag: tells the
// copies of the file apart once loaded.
inline std::string sp_tagged_mib(const std::string &tag)
{
    return sp_mib("<obj name=\"Copy\"><param name=\"Tag\">" + tag + "</param></obj>");
}

// A "param.xml" text: root object with body inside, the library section
// naming lib (a device path; empty: none).
inline std::string sp_param_xml(const std::string &body, const std::string &lib = "")
{
    std::string text = "<?xml version=\"1.0\"?>\n<TR069>"
                        "<obj name=\"InternetGatewayDevice\" rw=\"0\">" +
                        body + "</obj>";
    if (!lib.empty())
        text += "<lib name=\"" + lib + "\"/>";
    return text + "</TR069>\n";
}

// Value of path in the loaded value tree, or "<none>" when it is not there.
inline std::string sp_value(const std::string &path)
{
    ParamNode *p = paramNode_search(path.c_str());
    return p ? p->value : "<none>";
}
