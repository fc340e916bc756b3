"""SOAP envelopes of the test ACS: the messages it sends and a reader for
the messages that the CPE sends.

The ACS writes compact envelopes (no whitespace between tags) with the
usual CWMP prefixes SOAP-ENV, SOAP-ENC, xsd, xsi and cwmp. The reader takes
any prefix, finds the envelope, its header values and the one method
element of the body, and pulls out what the log reports for each method.
"""
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

NS_ENV = 'http://schemas.xmlsoap.org/soap/envelope/'
NS_ENC = 'http://schemas.xmlsoap.org/soap/encoding/'
NS_XSI = 'http://www.w3.org/2001/XMLSchema-instance'
NS_XSD = 'http://www.w3.org/2001/XMLSchema'
NS_CWMP = 'urn:dslforum-org:cwmp-1-0'

ENVELOPE_OPEN = (
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:SOAP-ENC="%s" xmlns:xsi="%s" '
    'xmlns:xsd="%s" xmlns:cwmp="%s">' % (NS_ENV, NS_ENC, NS_XSI, NS_XSD, NS_CWMP))

# The value types that SetParameterValues may name, as in "name=type:value".
VALUE_TYPES = ('string', 'int', 'unsignedInt', 'boolean', 'dateTime', 'base64')

# Methods the ACS itself answers when the CPE calls them.
ACS_METHODS = ('Inform', 'TransferComplete', 'AutonomousTransferComplete', 'GetRPCMethods')


class SoapError(Exception):
    """A message that is not a readable SOAP envelope."""


def text(s):
    return escape('' if s is None else str(s))


def envelope(body, msg_id=None, hold=False):
    """Whole envelope text around the body element(s) given as XML text."""
    head = ''
    if msg_id is not None or hold:
        head = '<SOAP-ENV:Header>'
        if msg_id is not None:
            head += '<cwmp:ID SOAP-ENV:mustUnderstand="1">%s</cwmp:ID>' % text(msg_id)
        if hold:
            # The value is "1", not "true": both are schema booleans, and a
            # CPE may read the value as a number.
            head += '<cwmp:HoldRequests SOAP-ENV:mustUnderstand="1">1</cwmp:HoldRequests>'
        head += '</SOAP-ENV:Header>'
    return ('<?xml version="1.0" encoding="UTF-8"?>' + ENVELOPE_OPEN + head +
            '<SOAP-ENV:Body>' + body + '</SOAP-ENV:Body></SOAP-ENV:Envelope>')


def method(name, inner=''):
    if not inner:
        return '<cwmp:%s/>' % name
    return '<cwmp:%s>%s</cwmp:%s>' % (name, inner, name)


# ---- requests of the ACS (script RPCs) ----

def get_rpc_methods():
    return method('GetRPCMethods')


def get_parameter_values(names):
    items = ''.join('<string>%s</string>' % text(n) for n in names)
    return method('GetParameterValues',
                  '<ParameterNames SOAP-ENC:arrayType="xsd:string[%d]">%s</ParameterNames>'
                  % (len(names), items))


def set_parameter_values(params, key=''):
    """params: list of (name, type or None, value); None sends no xsi:type."""
    items = ''
    for name, typ, value in params:
        attr = ' xsi:type="xsd:%s"' % typ if typ else ''
        items += ('<ParameterValueStruct><Name>%s</Name><Value%s>%s</Value>'
                  '</ParameterValueStruct>' % (text(name), attr, text(value)))
    return method('SetParameterValues',
                  '<ParameterList SOAP-ENC:arrayType="cwmp:ParameterValueStruct[%d]">%s'
                  '</ParameterList><ParameterKey>%s</ParameterKey>'
                  % (len(params), items, text(key)))


def get_parameter_names(path, next_level):
    return method('GetParameterNames',
                  '<ParameterPath>%s</ParameterPath><NextLevel>%s</NextLevel>'
                  % (text(path), text(next_level)))


def schedule_inform(delay, key):
    return method('ScheduleInform',
                  '<DelaySeconds>%s</DelaySeconds><CommandKey>%s</CommandKey>'
                  % (text(delay), text(key)))


def named_args(name, order, args):
    """Method element whose children follow order; args maps each name that
    is sent to its text (names not in args are left out)."""
    return method(name, ''.join('<%s>%s</%s>' % (k, text(args[k]), k)
                                for k in order if k in args))


DOWNLOAD_ARGS = ('CommandKey', 'FileType', 'URL', 'Username', 'Password', 'FileSize',
                 'TargetFileName', 'DelaySeconds', 'SuccessURL', 'FailureURL')
UPLOAD_ARGS = ('CommandKey', 'FileType', 'URL', 'Username', 'Password', 'DelaySeconds')


def download(args):
    return named_args('Download', DOWNLOAD_ARGS, args)


def upload(args):
    return named_args('Upload', UPLOAD_ARGS, args)


def reboot(key):
    return named_args('Reboot', ('CommandKey',), {'CommandKey': key})


def factory_reset():
    return method('FactoryReset')


def add_object(name, key):
    return named_args('AddObject', ('ObjectName', 'ParameterKey'),
                      {'ObjectName': name, 'ParameterKey': key})


def delete_object(name, key):
    return named_args('DeleteObject', ('ObjectName', 'ParameterKey'),
                      {'ObjectName': name, 'ParameterKey': key})


def set_parameter_attributes(structs):
    """structs: list of (name, notification or None, access list or None);
    None sends the change flag false."""
    items = ''
    for name, noti, access in structs:
        acc = '' if access is None else '<string>%s</string>' % text(access)
        items += ('<SetParameterAttributesStruct><Name>%s</Name>'
                  '<NotificationChange>%s</NotificationChange><Notification>%s</Notification>'
                  '<AccessListChange>%s</AccessListChange>'
                  '<AccessList SOAP-ENC:arrayType="xsd:string[%d]">%s</AccessList>'
                  '</SetParameterAttributesStruct>'
                  % (text(name), 'false' if noti is None else 'true', text(noti or 0),
                     'false' if access is None else 'true', 0 if access is None else 1, acc))
    return method('SetParameterAttributes',
                  '<ParameterList SOAP-ENC:arrayType="cwmp:SetParameterAttributesStruct[%d]">%s'
                  '</ParameterList>' % (len(structs), items))


def get_parameter_attributes(names):
    items = ''.join('<string>%s</string>' % text(n) for n in names)
    return method('GetParameterAttributes',
                  '<ParameterNames SOAP-ENC:arrayType="xsd:string[%d]">%s</ParameterNames>'
                  % (len(names), items))


# ---- answers of the ACS to the CPE's requests ----

def inform_response():
    return method('InformResponse', '<MaxEnvelopes>1</MaxEnvelopes>')


def acs_fault(code, string):
    return ('<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>CWMP fault'
            '</faultstring><detail><cwmp:Fault><FaultCode>%d</FaultCode><FaultString>%s'
            '</FaultString></cwmp:Fault></detail></SOAP-ENV:Fault>' % (code, text(string)))


def answer_cpe_request(name):
    """Body that answers the CPE's request `name`."""
    if name in ('TransferComplete', 'AutonomousTransferComplete'):
        return method(name + 'Response')
    if name == 'GetRPCMethods':
        items = ''.join('<string>%s</string>' % m for m in ACS_METHODS)
        return method('GetRPCMethodsResponse',
                      '<MethodList SOAP-ENC:arrayType="xsd:string[%d]">%s</MethodList>'
                      % (len(ACS_METHODS), items))
    return acs_fault(8000, 'Method not supported')


# ---- reader ----

def local(tag):
    return tag.rsplit('}', 1)[-1] if isinstance(tag, str) else ''


def child(elem, name):
    for c in elem:
        if local(c.tag) == name:
            return c
    return None


def child_text(elem, name):
    c = child(elem, name) if elem is not None else None
    return None if c is None else (c.text or '')


def xsi_type(elem):
    t = elem.get('{%s}type' % NS_XSI)
    return t.split(':', 1)[-1] if t else None


def parse(body):
    """Reads one CPE message. Returns a dict with "method", "id", "hold" and
    the method's own fields; raises SoapError for anything unreadable."""
    if b'<!DOCTYPE' in body[:4096] or b'<!ENTITY' in body:
        raise SoapError('document type declaration in a SOAP message')
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise SoapError('not well-formed XML: %s' % e) from None
    if local(root.tag) != 'Envelope':
        raise SoapError('root element is %s, not Envelope' % local(root.tag))
    header, soap_body = child(root, 'Header'), child(root, 'Body')
    if soap_body is None:
        raise SoapError('envelope without Body')
    elems = [c for c in soap_body if isinstance(c.tag, str)]
    if not elems:
        raise SoapError('Body without a method element')
    msg = {'method': local(elems[0].tag), 'id': None, 'hold': None}
    if len(elems) > 1:
        msg['extra_elements'] = [local(e.tag) for e in elems[1:]]
    if header is not None:
        msg['id'] = child_text(header, 'ID')
        msg['hold'] = child_text(header, 'HoldRequests')
    READERS.get(msg['method'], lambda e, m: None)(elems[0], msg)
    return msg


def read_value_list(elem):
    out = []
    for s in (elem if elem is not None else []):
        if local(s.tag) != 'ParameterValueStruct':
            continue
        v = child(s, 'Value')
        out.append({'name': child_text(s, 'Name'),
                    'type': xsi_type(v) if v is not None else None,
                    'value': (v.text or '') if v is not None else None})
    return out


def read_inform(e, msg):
    dev = child(e, 'DeviceId')
    msg['device'] = {k: child_text(dev, k) for k in
                     ('Manufacturer', 'OUI', 'ProductClass', 'SerialNumber')} \
        if dev is not None else None
    ev = child(e, 'Event')
    msg['events'] = [child_text(s, 'EventCode') for s in (ev if ev is not None else [])]
    msg['command_keys'] = [child_text(s, 'CommandKey') for s in (ev if ev is not None else [])]
    for k in ('MaxEnvelopes', 'CurrentTime', 'RetryCount'):
        msg[k] = child_text(e, k)
    msg['params'] = read_value_list(child(e, 'ParameterList'))


def read_gpv_response(e, msg):
    msg['params'] = read_value_list(child(e, 'ParameterList'))


def read_gpn_response(e, msg):
    pl = child(e, 'ParameterList')
    msg['params'] = [{'name': child_text(s, 'Name'), 'writable': child_text(s, 'Writable')}
                     for s in (pl if pl is not None else [])]


def read_spv_response(e, msg):
    msg['status'] = child_text(e, 'Status')


def read_status_response(e, msg):
    """Download, Upload, AddObject and DeleteObject responses."""
    for k in ('Status', 'InstanceNumber', 'StartTime', 'CompleteTime'):
        if child(e, k) is not None:
            msg[k.lower()] = child_text(e, k)


def read_gpa_response(e, msg):
    pl = child(e, 'ParameterList')
    msg['params'] = []
    for s in (pl if pl is not None else []):
        acc = child(s, 'AccessList')
        msg['params'].append({'name': child_text(s, 'Name'),
                              'notification': child_text(s, 'Notification'),
                              'access': [a.text or '' for a in (acc if acc is not None else [])]})


def read_rpc_response(e, msg):
    ml = child(e, 'MethodList')
    msg['methods'] = [s.text or '' for s in (ml if ml is not None else [])]


def read_fault(e, msg):
    detail = child(e, 'detail')
    cf = child(detail, 'Fault') if detail is not None else None
    msg['faultcode'] = child_text(e, 'faultcode')
    msg['faultstring'] = child_text(e, 'faultstring')
    if cf is None:
        msg['fault'] = None
        return
    msg['fault'] = {
        'code': child_text(cf, 'FaultCode'), 'string': child_text(cf, 'FaultString'),
        'params': [{'name': child_text(s, 'ParameterName'), 'code': child_text(s, 'FaultCode'),
                    'string': child_text(s, 'FaultString')}
                   for s in cf if local(s.tag) == 'SetParameterValuesFault']}


def read_transfer_complete(e, msg):
    fs = child(e, 'FaultStruct')
    msg['command_key'] = child_text(e, 'CommandKey')
    msg['fault'] = {'code': child_text(fs, 'FaultCode'), 'string': child_text(fs, 'FaultString')}
    msg['start'] = child_text(e, 'StartTime')
    msg['complete'] = child_text(e, 'CompleteTime')


READERS = {
    'Inform': read_inform,
    'GetParameterValuesResponse': read_gpv_response,
    'GetParameterNamesResponse': read_gpn_response,
    'SetParameterValuesResponse': read_spv_response,
    'GetRPCMethodsResponse': read_rpc_response,
    'GetParameterAttributesResponse': read_gpa_response,
    'DownloadResponse': read_status_response,
    'UploadResponse': read_status_response,
    'AddObjectResponse': read_status_response,
    'DeleteObjectResponse': read_status_response,
    'Fault': read_fault,
    'TransferComplete': read_transfer_complete,
    'AutonomousTransferComplete': read_transfer_complete,
}
