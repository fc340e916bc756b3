#!/usr/bin/env python3
"""Full-size data model of the gateway, generated from the TR-098 model XML.

Reads the Broadband Forum model definition ("InternetGatewayDevice:1.x") and
writes into the output directory:

  param.xml      every object and parameter of the model, in the agent's
                 definition format: one accessor per parameter, an object
                 function and an instance-list function per table, and the
                 library section after the root object, as on the sample
                 gateway;
  cpe_mib.xml    a value file with INSTANCES instances in every table (more
                 when the model asks for a minimum) and the model's defaults.

tools/gen_devlib.py turns the two files into the matching device library.
The model is extended with the agent's own object X_KVT_AGENT (the agent
switches; the value file is refused without its Tr069Enable). Python 3
standard library only.
"""

import argparse
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

ROOT = "InternetGatewayDevice"
UNBOUNDED_MAX = 16          # "max" of tables the model leaves unbounded
PARAM_NAME_LIMIT = 59       # longest parameter name of the definition file
MIB_NAME_LIMIT = 49         # longest parameter name the value tree keeps
MIB_PATH_LIMIT = 199        # longest parameter path the value tree keeps
FUNC_NAME_LIMIT = 149       # longest dev_func name
LIB_NAME_LIMIT = 49         # longest name of the library section
LIB_PATH_DEFAULT = "/kvrom/lib/libfullmodel_dev.so"

TYPE_LETTERS = {"string": "s", "unsignedInt": "u", "int": "i", "boolean": "b",
                "dateTime": "d", "base64": "B", "hexBinary": "s", "long": "i",
                "unsignedLong": "u"}

# The agent's own switches (looked up by these names).
AGENT_PARAMS = [("Tr069Enable", "b", "1"), ("CfgSavePeriod", "u", "5"),
                ("ISPName", "s", "FullModel"),
                ("X_KVT_COM_connect_req_port", "u", "7547"),
                ("X_KVT_COM_retry_times", "u", "0"),
                ("X_KVT_COM_flag_reboot", "u", "0"),
                ("X_KVT_COM_command_key", "s", ""),
                ("X_KVT_COM_connect_req_path", "s", "/tr069")]

# Device identity, so that the fixed getters of the library section answer.
IDENTITY = {"DeviceInfo.Manufacturer": "KV Networks",
            "DeviceInfo.ManufacturerOUI": "00D0D0",
            "DeviceInfo.ProductClass": "FullModelGW",
            "DeviceInfo.SerialNumber": "FM0000000001",
            "DeviceInfo.SoftwareVersion": "V1.0.0",
            "DeviceInfo.HardwareVersion": "HW1"}


class Param:
    def __init__(self, name, letter, writable, default, noti, noti_rw):
        self.name, self.letter, self.writable = name, letter, writable
        self.default, self.noti, self.noti_rw = default, noti, noti_rw
        self.func = ""          # accessor name, set when the tree is numbered


class Obj:
    """An object of the definition tree; a table has one child, the template."""

    def __init__(self, name, tpath):
        self.name, self.tpath = name, tpath  # tpath: "A.{i}.B." style path
        self.params, self.children = [], {}
        self.table = False      # the children hold the template "0"
        self.writable = False   # table or template: instances may be added and deleted
        self.min, self.max = 0, UNBOUNDED_MAX
        self.index = -1         # table number in the device library

    def child(self, name):
        if name not in self.children:
            sub = "{i}." if name == "0" else name + "."
            self.children[name] = Obj(name, self.tpath + sub)
        return self.children[name]


def local(tag):
    return tag.rsplit("}", 1)[-1]


def data_types(doc):
    """Named data types mapped to their primitive syntax tag."""
    named = {}
    for dt in doc:
        if local(dt.tag) != "dataType":
            continue
        prim = [local(c.tag) for c in dt if local(c.tag) in TYPE_LETTERS]
        named[dt.get("name")] = (prim[0] if prim else None, dt.get("base"))

    def resolve(name):
        seen = set()
        while name in named and name not in seen:
            seen.add(name)
            prim, base = named[name]
            if prim:
                return prim
            name = base
        return "string"
    return {n: resolve(n) for n in named}


def syntax_of(syntax, types):
    """Type letter and default text of a parameter's syntax element."""
    kids = [c for c in syntax if local(c.tag) not in ("default", "units")]
    is_list = any(local(c.tag) == "list" for c in kids)
    prim = next((c for c in kids if local(c.tag) != "list"), None)
    tag = local(prim.tag) if prim is not None else "string"
    if tag == "dataType":
        tag = types.get(prim.get("ref"), "string")
    letter = "s" if is_list else TYPE_LETTERS.get(tag, "s")
    default = None
    for d in syntax.iter():
        if local(d.tag) == "default" and d.get("type") in ("object", "factory"):
            default = d.get("value", "")
            break
    return letter, default


def plain_default(letter, default):
    if letter == "b":
        return "1" if (default or "").strip().lower() in ("true", "1") else "0"
    if default is not None:
        return default
    return {"u": "0", "i": "0", "d": "0001-01-01T00:00:00Z"}.get(letter, "")


def parse_param(p, types):
    letter, default = syntax_of(p.find("syntax"), types)
    notify = p.get("activeNotify", "normal")
    noti = 2 if notify in ("forceEnabled", "forceDefaultEnabled") else 0
    noti_rw = 0 if notify in ("forceEnabled", "willDeny") else 1
    # A few names of the model file end in a blank ("Queueing "): the name is
    # the text without it, as a device function name cannot hold one.
    return Param(p.get("name").strip(), letter, p.get("access") == "readWrite",
                 plain_default(letter, default), noti, noti_rw)


def place(root, path):
    """The definition node of a model object path, created on the way."""
    tokens = [t for t in path.split(".") if t][1:]
    node = root
    for tok in tokens:
        if tok == "{i}":
            node.table = True
            node = node.child("0")
        else:
            node = node.child(tok)
    return node


def read_model(path):
    doc = ET.parse(path).getroot()
    types = data_types(doc)
    model = next(e for e in doc.iter() if local(e.tag) == "model")
    root = Obj(ROOT, ROOT + ".")
    for o in model:
        if local(o.tag) != "object" or not o.get("name", "").startswith(ROOT + "."):
            continue
        name = o.get("name").strip()
        node = place(root, name)
        if name.endswith("{i}."):
            table = node_parent(root, name)
            table.writable = o.get("access") == "readWrite"
            table.min = int(o.get("minEntries", "0"))
            mx = o.get("maxEntries", "unbounded")
            table.max = int(mx) if mx.isdigit() else max(UNBOUNDED_MAX, table.min)
            node.writable = table.writable
        node.params += [parse_param(p, types) for p in o if local(p.tag) == "parameter"]
    agent = root.child("X_KVT_AGENT")
    agent.params = [Param(n, t, True, v, 0, 1) for n, t, v in AGENT_PARAMS]
    for rel, value in IDENTITY.items():
        obj_path, pname = rel.rsplit(".", 1)
        for prm in place(root, ROOT + "." + obj_path + ".").params:
            if prm.name == pname:
                prm.default = value
    return root


def node_parent(root, table_path):
    return place(root, table_path[: -len("{i}.")])


def walk(node):
    yield node
    for c in node.children.values():
        yield from walk(c)


def number(root, count):
    """Names the accessors, numbers the tables in tree order and sets each
    "XNumberOfEntries" default to the instance count of its table X."""
    n_tables, funcs = 0, set()
    for node in walk(root):
        for prm in node.params:
            prm.func = "dev_" + (node.tpath + prm.name)[len(ROOT) + 1:] \
                .replace(".{i}.", "_i_").replace(".", "_")
            if len(prm.func) > FUNC_NAME_LIMIT or len(prm.name) > PARAM_NAME_LIMIT:
                sys.exit("name too long for the definition file: " + prm.func)
            if prm.func in funcs:
                sys.exit("two parameters share the accessor name " + prm.func)
            funcs.add(prm.func)
            table = node.children.get(prm.name[: -len("NumberOfEntries")])
            if prm.name.endswith("NumberOfEntries") and table is not None and table.table:
                prm.default = str(table_count(table, count))
        if node.table:
            node.index = n_tables
            n_tables += 1


# ---- param.xml ------------------------------------------------------------

def param_xml_obj(node, depth, out):
    pad = "  " * depth
    attrs = {"name": node.name, "rw": "0"}
    if node.table:
        attrs = {"name": node.name, "rw": "2", "max": str(node.max),
                 "obj_dev_func": "dev_obj_%d" % node.index,
                 "obj_instance_func": "dev_inst_%d" % node.index}
    elif node.name == "0" and node.writable:
        attrs["rw"] = "1"
    out.append(pad + "<obj" + "".join(" %s=%s" % (k, quoteattr(v)) for k, v in attrs.items())
               + (">" if node.params or node.children else "/>"))
    for prm in node.params:
        out.append(pad + "  <param name=%s type=\"%s\" rw=\"%d\" dev_func=%s noti=\"%d\""
                   " noti_rw=\"%d\"/>" % (quoteattr(prm.name), prm.letter,
                                          2 if prm.writable else 0, quoteattr(prm.func),
                                          prm.noti, prm.noti_rw))
    for c in node.children.values():
        param_xml_obj(c, depth + 1, out)
    if node.params or node.children:
        out.append(pad + "</obj>")


# The entry points of the library section whose signatures the device
# library provides (the identity getters are parameter accessors).
LIB_SECTION = [("install", "dev_first_install"),
               ("manu", "dev_DeviceInfo_Manufacturer"),
               ("oui", "dev_DeviceInfo_ManufacturerOUI"),
               ("class", "dev_DeviceInfo_ProductClass"),
               ("serial", "dev_DeviceInfo_SerialNumber"),
               ("paramkey", "dev_ManagementServer_ParameterKey"),
               ("taskreb", "dev_reboot"),
               ("wandev", "dev_get_wan_param_path"),
               ("factory_reset", "dev_factory_reset"),
               ("diagnostic", "dev_diagnostic")]


def write_param_xml(root, lib_path, path):
    # The library section stands in an element of its own before the root
    # object: elements after the root object at its level would be read as
    # further (unreachable) objects.
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<TR069>", "  <library>"]
    out.append("    <lib name=%s/>" % quoteattr(lib_path))
    out += ["    <%s name=\"%s\"/>" % (tag, func) for tag, func in LIB_SECTION]
    out.append("  </library>")
    param_xml_obj(root, 1, out)
    out += ["</TR069>", ""]
    write(path, "\n".join(out))


# ---- cpe_mib.xml ----------------------------------------------------------

def mib_params(node, path, depth, out):
    for prm in node.params:
        if len(prm.name) > MIB_NAME_LIMIT or len(path + prm.name) > MIB_PATH_LIMIT:
            continue        # the value tree cannot hold it
        noti = ' noti="%d"' % prm.noti if prm.noti in (1, 2) else ""
        out.append("%s<param name=%s%s>%s</param>" % ("    " * depth, quoteattr(prm.name),
                                                     noti, escape(prm.default)))


def mib_obj(node, path, depth, count, out, tag=None):
    pad = "    " * (depth - 1)
    out.append(pad + (tag or "<obj name=%s>" % quoteattr(node.name)))
    mib_params(node, path, depth, out)
    for c in node.children.values():
        if c.table:
            mib_table(c, path + c.name + ".", depth + 1, count, out)
        else:
            mib_obj(c, path + c.name + ".", depth + 1, count, out)
    out.append(pad + ("</instance>" if tag else "</obj>"))


def mib_table(node, path, depth, count, out):
    out.append("    " * (depth - 1) + "<obj name=%s>" % quoteattr(node.name))
    template = node.children["0"]
    for n in range(1, table_count(node, count) + 1):
        mib_obj(template, "%s%d." % (path, n), depth + 1, count, out,
                tag='<instance id="%d">' % n)
    out.append("    " * (depth - 1) + "</obj>")


def table_count(node, count):
    return min(max(count, node.min), node.max)


def write_cpe_mib(root, count, path):
    out = ['<?xml version="1.0" encoding="gb2312"?>']
    mib_obj(root, ROOT + ".", 1, count, out)
    write(path, "\n".join(out) + "\n")


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", errors="xmlcharrefreplace") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    ap.add_argument("--model", required=True, help="TR-098 model XML")
    ap.add_argument("--out", required=True, help="output directory")
    ap.add_argument("--instances", type=int, default=2, help="instances per table")
    ap.add_argument("--lib-path", default=LIB_PATH_DEFAULT,
                    help="device path of the device library in param.xml")
    args = ap.parse_args()
    if len(args.lib_path) > LIB_NAME_LIMIT:
        sys.exit("--lib-path longer than %d characters" % LIB_NAME_LIMIT)
    root = read_model(args.model)
    number(root, args.instances)
    os.makedirs(args.out, exist_ok=True)
    write_param_xml(root, args.lib_path, os.path.join(args.out, "param.xml"))
    write_cpe_mib(root, args.instances, os.path.join(args.out, "cpe_mib.xml"))


if __name__ == "__main__":
    main()
