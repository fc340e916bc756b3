#!/usr/bin/env python3
"""Checks the sample gateway's data against the TR-098 model.

    check_sample_model.py --param data/param.xml --mib data/cpe_mib.xml \
                          --model tr-098-1-8-0-full.xml

- "param.xml": every object and parameter outside the vendor extensions
  ("X_" names) is the model's, with the model's type letter and access right
  (read-only 0; writable 1 or 2; a hidden value write-only 1); a table is
  read-only in the model only when its instances cannot be added (rw 0) or
  the device lists them (rw 2), and its template then reports rw 0.
- "cpe_mib.xml": every stored parameter is defined by "param.xml" (or is one
  of the agent's internal names), every instance stands in a table, every
  parameter that "param.xml" defines for a stored object is stored, and every
  address points at the loopback network.
Prints one line per finding; status 0 clean, 1 findings, 77 no model file.
"""
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_devlib import parse_mib  # noqa: E402

TYPES = {'string': 's', 'list': 's', 'hexBinary': 's', 'unsignedInt': 'u', 'int': 'i',
         'boolean': 'b', 'dateTime': 'd', 'base64': 'B'}
DATATYPES = {'IPAddress': 's', 'MACAddress': 's', 'Alias': 's', 'UUID': 's'}
INTERNAL = {
    'InternetGatewayDevice.ManagementServer.LANACSEnable',
    'InternetGatewayDevice.WANDevice.1.WANConnectionNumberOfEntries',
    'InternetGatewayDevice.ManagementServer.PeriodInformTime',
    'InternetGatewayDevice.ManagementServer.PeriodicInformTime',
    'InternetGatewayDevice.UDPEchoConfig.Enable',
}


def local(tag):
    return tag.split('}')[-1]


def read_model(path):
    """Object path -> (access, {parameter: (type letter, access, hidden)})."""
    objs = {}
    model = next(e for e in ET.parse(path).getroot().iter() if local(e.tag) == 'model')
    for o in model:
        if local(o.tag) != 'object':
            continue
        params = {}
        for p in o:
            if local(p.tag) != 'parameter':
                continue
            syn = next(c for c in p if local(c.tag) == 'syntax')
            kind = next(c for c in syn if local(c.tag) != 'default')
            letter = DATATYPES.get(kind.get('ref')) if local(kind.tag) == 'dataType' \
                else TYPES.get(local(kind.tag))
            params[p.get('name')] = (letter, p.get('access'), syn.get('hidden') == 'true')
        objs[o.get('name')] = (o.get('access'), params)
    return objs


class Checker:
    def __init__(self, model):
        self.model = model
        self.findings = []
        self.defined = {}  # template object path -> parameter names

    def bad(self, text):
        self.findings.append(text)

    def param(self, p, obj_path, vendor):
        name, typ, rw = p.get('name'), p.get('type', ''), p.get('rw', '')
        self.defined[obj_path].append(name)
        if vendor or name.startswith('X_'):
            return
        want = self.model.get(obj_path, (None, {}))[1].get(name)
        if not want:
            self.bad('%s%s: not in the model' % (obj_path, name))
            return
        letter, access, hidden = want
        if typ[:1] != letter:
            self.bad('%s%s: type %s, the model says %s' % (obj_path, name, typ, letter))
        wrong = (rw == '0') != (access == 'readOnly') or (hidden and rw != '1')
        if wrong:
            self.bad('%s%s: rw %s, the model says %s%s' % (obj_path, name, rw, access,
                                                         ' (hidden)' if hidden else ''))

    def table(self, elem, path, vendor):
        access = self.model.get(path + '{i}.', ('readOnly',))[0]
        rw = elem.get('rw')
        template = next(c for c in elem if c.tag == 'obj')
        if not vendor and path + '{i}.' not in self.model:
            self.bad('%s{i}.: not in the model' % path)
        elif not vendor and access == 'readOnly' and (rw == '1' or template.get('rw') != '0'):
            self.bad('%s: read-only table with rw %s, template rw %s'
                     % (path, rw, template.get('rw')))
        elif not vendor and access == 'readWrite' and rw == '0':
            self.bad('%s: writable table with rw 0' % path)
        self.obj(template, path + '{i}.', vendor)

    def obj(self, elem, path, vendor):
        self.defined[path] = []
        if not vendor and path not in self.model:
            self.bad('%s: not in the model' % path)
        elif not vendor and elem.get('name') != '0' and elem.get('rw') != '0':
            self.bad('%s: object with rw %s' % (path, elem.get('rw')))
        for c in elem:
            if c.tag == 'param':
                self.param(c, path, vendor)
            elif c.tag == 'obj':
                name = c.get('name')
                inner = vendor or name.startswith('X_')
                is_table = any(g.tag == 'obj' and g.get('name') == '0' for g in c)
                if is_table:
                    self.table(c, path + name + '.', inner)
                else:
                    self.obj(c, path + name + '.', inner)

    def stored(self, elem, path, tpath):
        """Walks the value file: path concrete, tpath with '{i}' levels."""
        names = [c.get('name') for c in elem if c.tag == 'param']
        known = self.defined.get(tpath)
        if known is None:
            self.bad('%s: stored object that "param.xml" does not define' % path)
            return
        for n in names:
            if n not in known and path + n not in INTERNAL:
                self.bad('%s%s: stored parameter that "param.xml" does not define' % (path, n))
        for n in known:
            if n not in names:
                self.bad('%s%s: defined but not stored' % (path, n))
        for c in elem:
            if c.tag == 'param':
                self.address(path + c.get('name'), c.text or '')
            elif c.tag == 'obj':
                self.stored_table_or_obj(c, path + c.get('name') + '.', tpath + c.get('name') + '.')

    def stored_table_or_obj(self, elem, path, tpath):
        instances = [c for c in elem if c.tag == 'instance']
        if tpath + '{i}.' in self.defined:
            for i in instances:
                self.stored(i, path + i.get('id') + '.', tpath + '{i}.')
        elif instances:
            self.bad('%s: instances in an object that is no table' % path)
        else:
            self.stored(elem, path, tpath)

    def address(self, path, value):
        for ip in re.findall(r'\b(\d+)\.\d+\.\d+\.\d+\b', value):
            if ip != '127' and not path.endswith(('SubnetMask', 'IPInterfaceSubnetMask')):
                self.bad('%s: address %s is not a loopback address' % (path, value))
        m = re.match(r'https?://([^/:]+)', value)
        if m and m.group(1) != '127.0.0.1':
            self.bad('%s: URL host %s is not 127.0.0.1' % (path, m.group(1)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--param', required=True)
    ap.add_argument('--mib', required=True)
    ap.add_argument('--model', required=True)
    a = ap.parse_args()
    if not os.path.exists(a.model):
        print('no model file %s: check skipped' % a.model)
        return 77
    c = Checker(read_model(a.model))
    root = next(ET.parse(a.param).getroot().iter('obj'))
    c.obj(root, 'InternetGatewayDevice.', False)
    c.stored(parse_mib(a.mib), 'InternetGatewayDevice.', 'InternetGatewayDevice.')
    for f in c.findings:
        print(f)
    print('%d finding(s)' % len(c.findings))
    return 1 if c.findings else 0


if __name__ == '__main__':
    sys.exit(main())
