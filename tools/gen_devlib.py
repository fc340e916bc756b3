#!/usr/bin/env python3
"""Generates the source of the sample gateway's device library.

Reads the data-model definition ("param.xml") for the entry points and the
factory value file ("cpe_mib.xml") for the default values and instance
lists, and fills the engine template with the tables and one exported
function per entry point:

    gen_devlib.py --param data/param.xml --mib data/cpe_mib.xml \
                  --template platform/devlib/devlib.cpp.in --out tr069dev.cpp

Exits with status 1 and a message when the definition names one function
for two parameters or tables, or names a library-section entry point that
the engine does not provide.
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ET

ROOT = 'InternetGatewayDevice'
TEXT_CAPACITY = 512  # the smallest text buffer the agent hands a getter (DEV_TEXT_SIZE)
# Text buffers of the identity getters of the library section.
IDENTITY_CAPACITY = {'manu': 65, 'oui': 7, 'class': 65, 'serial': 65}
# Library-section tags served by engine functions: tag -> (C signature, engine call).
PLAIN = {
    'install': ('void', 'return dl_first_install("{n}");'),
    'taskreb': ('void', 'dl_reboot("{n}");'),
    'factory_reset': ('void', 'return dl_factory_reset("{n}");'),
    'diagnostic': ('void', 'return dl_diagnostic("{n}");'),
    'wandev': ('char *buf', 'return dl_wan_param_path_get("{n}", buf);'),
}
# Download path: flash size, image buffer, parse and the flash writers.
DOWNLOAD = {
    'downsys': ('void', 'return dl_flash_size("{n}");'),
    'downkil': ('void', 'return dl_kill_apps("{n}");'),
    'downpar': ('const char *buf, int len, int kind', 'return dl_parse_image("{n}", buf, len, kind);'),
    'downaloc': ('int size, int flag', 'return dl_buffer_init("{n}", size, flag);'),
    'downfill': ('const char *data, int len', 'return dl_buffer_fill("{n}", data, len);'),
    'taskwst': ('const char *buf, int len, const char *file',
                'return dl_write_config("{n}", buf, len, file);'),
    'taskweb': ('const char *buf, int len', 'return dl_write_web("{n}", buf, len);'),
    'taskfla': ('const char *buf, int len', 'return dl_flash_image("{n}", buf, len);'),
}
SECRET_WORDS = ('Password', 'Passphrase', 'Key')
# NumberOfEntries counters whose table name differs from their own stem.
COUNT_ALIASES = {'WANConnection': 'WANConnectionDevice',
                 'LANEthernetInterface': 'LANEthernetInterfaceConfig',
                 'LANWLANConfiguration': 'WLANConfiguration'}

# The upload path's file producers: (buffer, 102400, out length) -> int.
PLAIN.update({
    'upfig': ('char *buf, int size, int *len',
              'return dl_upload_file("{n}", "upload/config", UPLOAD_CONFIG, buf, size, len);'),
    'uplog': ('char *buf, int size, int *len',
              'return dl_upload_file("{n}", "upload/log", UPLOAD_LOG, buf, size, len);'),
})

# The AlarmInfo getters: the template defines them (they read the records of
# the agent's alarm history), so no accessor is generated for them.
TEMPLATE_ACCESSORS = {'dev_AlarmInfo_' + p for p in (
    'AlarmID', 'AlarmCode', 'AlarmStatus', 'PerceivedSeverity', 'AlarmRaisedTime',
    'AlarmClearedTime', 'AlarmDetail')}

# Entry points of the gateway configuration library (platform/userinfo.cpp):
# the data model names them and the agent calls them directly, so the
# library generates none and the look-up finds the gateway's, a dependency
# of the library.
GATEWAY_ACCESSORS = {'dev_X_UserInfo_UserName', 'dev_X_UserInfo_UserId',
                     'dev_X_UserInfo_Result', 'dev_X_RVMB_UserInfo_Password'}


class Fail(Exception):
    pass


def c_str(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


class Model:
    def __init__(self):
        self.params = []   # (func, template path, type, secret, count table path)
        self.tables = []   # (template path, obj func, instance func)
        self.funcs = {}    # function name -> what it serves
        self.lib = {}      # tag -> name

    def claim(self, name, what):
        if not name:
            return
        if name in self.funcs and self.funcs[name] != what:
            raise Fail('%s serves both %s and %s' % (name, self.funcs[name], what))
        self.funcs[name] = what

    def read_obj(self, elem, path):
        """Collects the parameters and tables of one object element."""
        kids = list(elem)
        tables = {c.get('name'): c for c in kids if c.tag == 'obj'}
        for p in kids:
            if p.tag != 'param':
                continue
            name, func = p.get('name'), p.get('dev_func')
            self.claim(func, path + name)
            stem = name[:-len('NumberOfEntries')] if name.endswith('NumberOfEntries') else None
            counted = COUNT_ALIASES.get(stem, stem)
            count = path + counted + '.' if counted in tables and \
                self.is_table(tables[counted]) else None
            secret = any(w in name for w in SECRET_WORDS)
            self.params.append((func, path + name, p.get('type', 's')[0], secret, count))
        for c in kids:
            if c.tag != 'obj':
                continue
            if self.is_table(c):
                tpath = path + c.get('name') + '.'
                self.claim(c.get('obj_dev_func'), 'add/delete ' + tpath)
                self.claim(c.get('obj_instance_func'), 'list ' + tpath)
                self.tables.append((tpath, c.get('obj_dev_func'), c.get('obj_instance_func')))
                self.read_obj(list(c)[0], tpath + '{i}.')
            else:
                self.read_obj(c, path + c.get('name') + '.')

    @staticmethod
    def is_table(elem):
        first = next((c for c in elem if c.tag == 'obj'), None)
        return first is not None and first.get('name') == '0'

    def read(self, path):
        doc = ET.parse(path).getroot()
        root = next(doc.iter('obj'))
        self.read_obj(root, ROOT + '.')
        self.lib = {e.tag: e.get('name', '') for e in library_run(doc)}


def library_run(doc):
    """The first lib element and the elements that follow it at its level."""
    for parent in doc.iter():
        kids = list(parent)
        for i, e in enumerate(kids):
            if e.tag == 'lib':
                return kids[i:]
    return []


def read_factory(path):
    """Concrete values and instance lists of the factory value file."""
    values, lists = {}, {}

    def walk(elem, prefix):
        for c in elem:
            if c.tag == 'param':
                values[prefix + c.get('name')] = ' '.join((c.text or '').split())
            elif c.tag == 'obj':
                table = prefix + c.get('name') + '.'
                ids = [i.get('id') for i in c if i.tag == 'instance']
                if ids:
                    lists[table] = ' '.join(ids)
                walk(c, table)
            elif c.tag == 'instance':
                walk(c, prefix + c.get('id') + '.')

    walk(parse_mib(path), ROOT + '.')
    return values, lists


def parse_mib(path):
    """The outermost element of a value file. Its header names gb2312, which
    the parser does not take; the file is 7-bit text, so it is read as such."""
    text = open(path, encoding='ascii').read()
    if text.startswith('<?xml'):
        text = text[text.index('?>') + 2:]
    return ET.fromstring(text)


def child_runs(tables):
    """Per table, the indexes of the tables directly inside its instances."""
    runs, flat = [], []
    for tpath, _, _ in tables:
        inner = tpath + '{i}.'
        runs.append(len(flat))
        flat += [k for k, (p, _, _) in enumerate(tables)
                 if p.startswith(inner) and '{i}' not in p[len(inner):]]
        flat.append(-1)
    return runs, flat


def first_path(values, suffix, want=None):
    for path, value in values.items():
        if path.endswith(suffix) and (want is None or want(path)):
            return path
    return ''


def wan_param_path(values):
    """ExternalIPAddress of the first IP connection that carries TR-069."""
    def is_mgmt(path):
        base = path[:-len('ExternalIPAddress')]
        return 'TR069' in values.get(base + 'X_KV_ServiceList', '')
    return first_path(values, '.ExternalIPAddress', is_mgmt) or \
        first_path(values, '.ExternalIPAddress')


def tables_source(model, values, lists):
    tindex = {t[0]: k for k, t in enumerate(model.tables)}
    caps = {model.lib.get(tag): cap for tag, cap in IDENTITY_CAPACITY.items()}
    out = ['const DevParam dl_params[] = {']
    for func, path, typ, secret, count in model.params:
        out.append('    {%s, \'%s\', %d, %d, %d},' % (c_str(path), typ, secret,
                   caps.get(func, TEXT_CAPACITY), tindex[count] if count else -1))
    out.append('};')
    out.append('const DevTable dl_tables[] = {')
    out += ['    {%s},' % c_str(t[0]) for t in model.tables] or ['    {""},']
    out.append('};')
    # Sorted by path (byte order, as strcmp compares): the library searches
    # them by halves.
    for name, table in (('dl_values', values), ('dl_lists', lists)):
        out.append('const DevDefault %s[] = {' % name)
        out += ['    {%s, %s},' % (c_str(k), c_str(v)) for k, v in sorted(table.items())]
        out.append('    {"", ""},')
        out.append('};')
        out.append('const int %s_count = %d;' % (name[:-1], len(table)))
    runs, flat = child_runs(model.tables)
    out.append('const int dl_child_runs[] = {%s};' % ', '.join(map(str, runs or [0])))
    out.append('const int dl_child_tables[] = {%s};' % ', '.join(map(str, flat or [-1])))
    ppp = next((p[1] for p in model.params if p[1].endswith('WANPPPConnection.{i}.Username')), '')
    out.append('const char dl_ppp_username_path[] = %s;' % c_str(ppp))
    out.append('const char dl_wan_param_path[] = %s;' % c_str(wan_param_path(values)))
    return '\n'.join(out)


def entry_points(model):
    out = []
    for k, (func, *_rest) in enumerate(model.params):
        if func in TEMPLATE_ACCESSORS or func in GATEWAY_ACCESSORS:
            continue
        out.append('DEVLIB_API int %s(int op, void *value, int *locate)\n{\n'
                   '    return dl_accessor("%s", &dl_params[%d], op, value, locate);\n}\n'
                   % (func, func, k))
    for k, (_path, obj, inst) in enumerate(model.tables):
        if obj:
            out.append('DEVLIB_API int %s(int op, int *inst, int *locate, int max)\n{\n'
                       '    return dl_object("%s", &dl_tables[%d], op, inst, locate, max);\n}\n'
                       % (obj, obj, k))
        if inst:
            out.append('DEVLIB_API int %s(int *slots, int *locate, int max)\n{\n'
                       '    return dl_instances("%s", &dl_tables[%d], slots, locate, max);\n}\n'
                       % (inst, inst, k))
    for tag, (args, body) in list(PLAIN.items()) + list(DOWNLOAD.items()):
        name = model.lib.get(tag)
        if name:
            model.claim(name, 'library entry ' + tag)
            ret = 'void' if tag == 'taskreb' else 'int'
            out.append('DEVLIB_API %s %s(%s)\n{\n    %s\n}\n' % (ret, name, args,
                                                               body.format(n=name)))
    for tag in IDENTITY_CAPACITY:
        name = model.lib.get(tag)
        if name and name not in model.funcs:
            raise Fail('library entry %s names %s, which no parameter uses' % (tag, name))
    return '\n'.join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--param', required=True)
    ap.add_argument('--mib', required=True)
    ap.add_argument('--template', required=True)
    ap.add_argument('--out', required=True)
    a = ap.parse_args()
    try:
        model = Model()
        model.read(a.param)
        values, lists = read_factory(a.mib)
        text = open(a.template, encoding='utf-8').read()
        if '// @TABLES@' not in text or '// @ENTRY_POINTS@' not in text:
            raise Fail('template lacks its markers')
        text = text.replace('// @TABLES@', tables_source(model, values, lists))
        text = text.replace('// @ENTRY_POINTS@', entry_points(model))
    except (Fail, ET.ParseError, OSError, ValueError) as e:
        print('gen_devlib: %s' % e, file=sys.stderr)
        return 1
    with open(a.out + '.tmp', 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(a.out + '.tmp', a.out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
