"""Schema check of CWMP messages with xmllint, offline.

The CWMP schema imports the SOAP 1.1 envelope and encoding schemas by their
web addresses; the XML catalog in tools/acs_schemas maps them to local
stand-ins, and xmllint runs with --nonet.

Three adjustments, each needed for a correct message to pass:
- CWMP messages mark their arrays with xsi:type="SOAP-ENC:Array", while the
  schema declares those elements with types restricted from SOAP-ENC:Array.
  A restriction's base named in xsi:type is not a valid substitute, so
  xmllint would refuse every Inform; that one attribute value is removed
  before the check (any other xsi:type is checked as sent).
- The SOAP Body admits any element with lax checking, so a method element
  that the schema does not declare would pass unseen; the body's element
  must be SOAP-ENV:Fault or a global element of the CWMP schema.
- The operator editions' own events ("X TQ-COM BIND2", "X RVMB BIND", ...)
  are the codes those operators' servers expect, but they name the operator
  where the schema's vendor-event pattern wants an OUI ("X 00D09E ...").
  An EventCode of one of OPERATOR_EVENTS is checked as the same text with
  an OUI put in front of the operator's name; any other code as sent.
"""
import os
import re
import subprocess
import xml.etree.ElementTree as ET

from . import soap

SCHEMA_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                          'acs_schemas')
CATALOG = os.path.join(SCHEMA_DIR, 'catalog.xml')
XS = '{http://www.w3.org/2001/XMLSchema}'
XMLNS_RE = re.compile(r'xmlns:([A-Za-z_][\w.-]*)\s*=\s*(["\'])(.*?)\2')
OPERATOR_EVENTS = ('TQ-COM', 'RVMB', 'JN', 'WEXFORA')
OPERATOR_EVENT_RE = re.compile(r'<EventCode>(X (?:%s) [^<]*)</EventCode>'
                               % '|'.join(re.escape(o) for o in OPERATOR_EVENTS))
OUI_STAND_IN = '000000 '


def strip_array_types(text):
    """Removes xsi:type attributes whose value is the SOAP encoding Array
    type, whatever prefixes the message binds to the two namespaces."""
    xsi, enc = [], []
    for prefix, _, uri in XMLNS_RE.findall(text):
        if uri == soap.NS_XSI:
            xsi.append(re.escape(prefix))
        elif uri == soap.NS_ENC:
            enc.append(re.escape(prefix))
    if not xsi or not enc:
        return text
    pattern = r'\s+(?:%s):type\s*=\s*(["\'])\s*(?:%s):Array\s*\1' % ('|'.join(xsi), '|'.join(enc))
    return re.sub(pattern, '', text)


def with_operator_ouis(text):
    """The text with OUI_STAND_IN before the operator's name in each
    operator event code of at most 64 characters (cut back to 64 after it,
    so that the length is checked as sent); a longer code stays as it is
    and fails."""
    def stand_in(m):
        code = m.group(1)
        if len(code) > 64:
            return m.group(0)
        return '<EventCode>%s</EventCode>' % ('X ' + OUI_STAND_IN + code[2:])[:64]
    return OPERATOR_EVENT_RE.sub(stand_in, text)


class Validator:
    """Checks message texts against one CWMP schema file."""

    def __init__(self, xsd, timeout=20):
        self.xsd = xsd
        self.timeout = timeout
        tree = ET.parse(xsd)
        self.methods = {e.get('name') for e in tree.getroot().findall(XS + 'element')}

    def check(self, body):
        """body: bytes of one SOAP message. Returns (True, '') or (False, error text)."""
        try:
            text = body.decode('utf-8')
        except UnicodeDecodeError as e:     # the messages declare UTF-8
            return False, 'not UTF-8: %s' % e
        error = self.method_error(body)
        text = with_operator_ouis(strip_array_types(text))
        env = dict(os.environ, XML_CATALOG_FILES=CATALOG)
        try:
            r = subprocess.run(['xmllint', '--nonet', '--noout', '--schema', self.xsd, '-'],
                               input=text.encode('utf-8'), capture_output=True,
                               env=env, timeout=self.timeout)
        except (OSError, subprocess.TimeoutExpired) as e:
            return False, 'xmllint did not run: %s' % e
        if r.returncode != 0:
            lines = [ln for ln in r.stderr.decode('utf-8', 'replace').splitlines()
                     if ln and not ln.endswith('fails to validate')]
            error = '\n'.join(filter(None, [error] + lines)) or 'xmllint exit %d' % r.returncode
        return (not error), error

    def method_error(self, body):
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            return ''   # xmllint reports it
        soap_body = root.find('{%s}Body' % soap.NS_ENV)
        elems = [] if soap_body is None else [c for c in soap_body if isinstance(c.tag, str)]
        if len(elems) != 1:
            return 'the SOAP Body holds %d elements, not one' % len(elems)
        tag = elems[0].tag
        if tag == '{%s}Fault' % soap.NS_ENV:
            return ''
        if tag.startswith('{%s}' % soap.NS_CWMP) and soap.local(tag) in self.methods:
            return ''
        return 'the SOAP Body element %s is not declared by the CWMP schema' % tag
