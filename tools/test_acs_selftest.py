#!/usr/bin/env python3
"""Self-test of the test ACS (tools/test_acs.py).

Each test starts the ACS on a free loopback port and plays the CPE with
http.client: Inform, answers to a short script, the empty POST, the 204.
Every wait is bounded and every server is stopped by the test itself.

    tools/test_acs_selftest.py [TestClass[.test_name] ...]
"""
import base64
import glob
import hashlib
import http.client
import http.server
import json
import os
import queue
import re
import secrets
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

TOOLS = os.path.dirname(os.path.abspath(__file__))
ACS = os.path.join(TOOLS, 'test_acs.py')
sys.path.insert(0, TOOLS)

from acs import schema, script, soap  # noqa: E402

XSD = os.path.join(os.path.dirname(TOOLS), 'tests', 'conformance', 'cwmp-1-0.xsd')
WAIT = 30   # longest wait for any step, seconds

# ---- messages of the fake CPE ----

ENV_OPEN = soap.ENVELOPE_OPEN


def cpe_envelope(body, msg_id):
    return ('<?xml version="1.0" encoding="UTF-8"?>' + ENV_OPEN +
            '<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand="1">%s</cwmp:ID></SOAP-ENV:Header>'
            '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>\n' % (msg_id, body))


def value_list(params):
    items = ''.join('<ParameterValueStruct><Name>%s</Name><Value xsi:type="xsd:%s">%s</Value>'
                    '</ParameterValueStruct>' % p for p in params)
    return ('<ParameterList xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType='
            '"cwmp:ParameterValueStruct[%d]">%s</ParameterList>' % (len(params), items))


def inform(events, params=(), retry='0', msg_id='4711'):
    ev = ''.join('<EventStruct><EventCode>%s</EventCode><CommandKey></CommandKey></EventStruct>'
                 % e for e in events)
    params = list(params) or [('InternetGatewayDevice.DeviceInfo.SpecVersion', 'string', '1.0')]
    body = ('<cwmp:Inform><DeviceId><Manufacturer>KV</Manufacturer><OUI>00AABB</OUI>'
            '<ProductClass>HG</ProductClass><SerialNumber>SN0001</SerialNumber></DeviceId>'
            '<Event xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="cwmp:EventStruct[%d]">%s</Event>'
            '<MaxEnvelopes>1</MaxEnvelopes><CurrentTime>2024-05-01T10:00:00</CurrentTime>'
            '<RetryCount>%s</RetryCount>%s</cwmp:Inform>'
            % (len(events), ev, retry, value_list(params)))
    return cpe_envelope(body, msg_id)


def transfer_complete(msg_id='tc-1'):
    return cpe_envelope('<cwmp:TransferComplete><CommandKey>dl-7</CommandKey><FaultStruct>'
                        '<FaultCode>0</FaultCode><FaultString></FaultString></FaultStruct>'
                        '<StartTime>2024-05-01T10:00:00</StartTime>'
                        '<CompleteTime>2024-05-01T10:00:05</CompleteTime>'
                        '</cwmp:TransferComplete>', msg_id)


SECRET = 'Pw-in-the-clear-77'
ANSWERS = {
    'GetParameterValues': '<cwmp:GetParameterValuesResponse>%s</cwmp:GetParameterValuesResponse>'
    % value_list([('InternetGatewayDevice.DeviceInfo.SoftwareVersion', 'string', 'V1.2'),
                  ('InternetGatewayDevice.ManagementServer.ConnectionRequestPassword', 'string',
                   SECRET)]),
    'SetParameterValues': '<cwmp:SetParameterValuesResponse><Status>0</Status>'
                          '</cwmp:SetParameterValuesResponse>',
    'GetParameterNames': '<cwmp:GetParameterNamesResponse><ParameterList xsi:type="SOAP-ENC:Array"'
                         ' SOAP-ENC:arrayType="cwmp:ParameterInfoStruct[1]"><ParameterInfoStruct>'
                         '<Name>InternetGatewayDevice.LANDevice.1.Hosts.</Name><Writable>0</Writable>'
                         '</ParameterInfoStruct></ParameterList></cwmp:GetParameterNamesResponse>',
    'ScheduleInform': '<cwmp:ScheduleInformResponse/>',
    'GetRPCMethods': '<cwmp:GetRPCMethodsResponse><MethodList xsi:type="SOAP-ENC:Array" '
                     'SOAP-ENC:arrayType="xsd:string[1]"><string>GetRPCMethods</string>'
                     '</MethodList></cwmp:GetRPCMethodsResponse>',
}


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def digest_pairs(text):
    """name=value pairs of a Digest header, quotes removed (the test's own
    reader, independent of the ACS's)."""
    return {m.group(1).lower(): m.group(3) if m.group(3) is not None else m.group(4)
            for m in re.finditer(r'(\w+)=("([^"]*)"|([^,\s]*))', text)}


def raw_post(sock, body, authorization=None):
    """Status and headers (names in lower case) of the answer to one POST
    on sock; (None, {}) when the ACS closed it unanswered."""
    head = 'POST /acs HTTP/1.1\r\nContent-Length: %d\r\n' % len(body.encode())
    if authorization:
        head += 'Authorization: %s\r\n' % authorization
    sock.sendall((head + '\r\n' + body).encode())
    r = http.client.HTTPResponse(sock)
    try:
        r.begin()
    except (http.client.RemoteDisconnected, ConnectionError):
        return None, {}
    r.read()
    return r.status, {k.lower(): v for k, v in r.getheaders()}


# ---- the ACS process ----

class AcsProcess:
    """The ACS in a child process; output collected by a reader thread."""

    def __init__(self, tmp, *args):
        self.log = os.path.join(tmp, 'acs.jsonl')
        cmd = [sys.executable, ACS, '--port', '0', '--log', self.log, '--timeout', '120']
        self.proc = subprocess.Popen(cmd + list(args), stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self.read, daemon=True).start()
        first = self.lines.get(timeout=WAIT)
        m = re.match(r'ACS listening on (https?)://127\.0\.0\.1:(\d+)/', first)
        if not m:
            self.kill()
            raise AssertionError('ACS did not start: %r' % first)
        self.scheme, self.port = m.group(1), int(m.group(2))

    def read(self):
        with self.proc.stdout:
            for line in self.proc.stdout:
                self.output.append(line)
                self.lines.put(line)
        self.lines.put('')

    def finish(self):
        """Waits for the ACS to exit by itself; returns its status."""
        try:
            return self.proc.wait(timeout=WAIT)
        finally:
            self.kill()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=WAIT)

    def text(self):
        return ''.join(self.output)

    def records(self, kind=None):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding='utf-8') as f:
            recs = [json.loads(line) for line in f]
        return [r for r in recs if kind is None or r['kind'] == kind]

    def messages(self, direction):
        return [r for r in self.records('message') if r['dir'] == direction]


class FakeCpe:
    """One keep-alive connection to the ACS, with the session cookie and,
    after a challenge, Digest or Basic credentials on every request."""

    def __init__(self, acs, user='', password='', tls_ca=None):
        if acs.scheme == 'https':
            ctx = ssl.create_default_context(cafile=tls_ca)
            self.conn = http.client.HTTPSConnection('127.0.0.1', acs.port, timeout=WAIT,
                                                    context=ctx)
        else:
            self.conn = http.client.HTTPConnection('127.0.0.1', acs.port, timeout=WAIT)
        self.user, self.password = user, password
        self.cookie = None
        self.challenge = None
        self.nc = 0

    def close(self):
        self.conn.close()

    def authorization(self, uri='/acs', password=None, nc=None):
        ch = self.challenge
        if ch is None:
            return None
        password = self.password if password is None else password
        if ch['scheme'] == 'basic':
            return 'Basic ' + base64.b64encode(('%s:%s' % (self.user, password)).encode()).decode()
        if nc is None:
            self.nc += 1
            nc = self.nc
        ncs, cnonce = '%08x' % nc, '0123456789abcdef0123456789abcdef'
        ha1 = md5('%s:%s:%s' % (self.user, ch['realm'], password))
        resp = md5('%s:%s:%s:%s:auth:%s' % (ha1, ch['nonce'], ncs, cnonce, md5('POST:' + uri)))
        return ('Digest username="%s", realm="%s", qop="auth", uri="%s", nonce="%s", nc=%s, '
                'cnonce="%s", response="%s"' % (self.user, ch['realm'], uri, ch['nonce'], ncs,
                                                cnonce, resp))

    def post(self, body='', auth=True, chunked=False, **auth_args):
        """POSTs one message; returns (status, headers dict, body text) and
        keeps the cookie and any challenge."""
        headers = {'Content-Type': 'text/xml; charset=utf-8', 'SOAPAction': ''}
        if self.cookie:
            headers['Cookie'] = self.cookie
        value = self.authorization(**auth_args) if auth else None
        if value:
            headers['Authorization'] = value
        data = body.encode()
        if chunked:
            self.conn.request('POST', '/acs', body=iter([data[i:i + 65536] for i in
                                                         range(0, len(data), 65536)]),
                              headers=headers, encode_chunked=True)
        else:
            self.conn.request('POST', '/acs', body=data, headers=headers)
        r = self.conn.getresponse()
        text = r.read().decode()
        h = {k.lower(): v for k, v in r.getheaders()}
        if 'set-cookie' in h:
            self.cookie = h['set-cookie'].split(';', 1)[0]
        if r.status == 401:
            ch = h['www-authenticate']
            self.challenge = dict(digest_pairs(ch), scheme=ch.split()[0].lower())
            self.nc = 0
        return r.status, h, text

    def answer_script(self, first):
        """Answers ACS RPCs from `first` (the answer to the empty POST) on,
        until the 204; returns the methods the ACS sent."""
        status, _, text = first
        sent = []
        while status == 200:
            msg = soap.parse(text.encode())
            sent.append(msg['method'])
            status, _, text = self.post(cpe_envelope(ANSWERS[msg['method']], msg['id']))
        if status != 204:
            raise AssertionError('session ended with HTTP %d' % status)
        return sent


class AcsTestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='acs-selftest-')
        self.acs_list = []

    def tearDown(self):
        for acs in self.acs_list:
            acs.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, *args, script_text=None):
        if script_text is not None:
            path = os.path.join(self.tmp, 'test.acs')
            with open(path, 'w', encoding='utf-8') as f:
                f.write(script_text)
            args += ('--script', path)
        acs = AcsProcess(self.tmp, *args)
        self.acs_list.append(acs)
        return acs

    def assert_secret_hidden(self, acs):
        self.assertNotIn(SECRET, acs.text())
        with open(acs.log, encoding='utf-8') as f:
            self.assertNotIn(SECRET, f.read())


SCRIPT = '''# short script
GetParameterValues InternetGatewayDevice.DeviceInfo.
SetParameterValues --key=k1 InternetGatewayDevice.ManagementServer.PeriodicInformInterval=unsignedInt:300
GetParameterNames InternetGatewayDevice.LANDevice.1. true
ScheduleInform 5 sched-key
GetRPCMethods
'''


class DigestSessionTest(AcsTestCase):
    def test_session_over_http_with_digest(self):
        acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret',
                         '--sessions', '1', '--strict', script_text=SCRIPT)
        cpe = FakeCpe(acs, 'cpe', 'secret')
        status, h, _ = cpe.post(inform(['0 BOOTSTRAP', '1 BOOT']))
        self.assertEqual(status, 401)
        self.assertEqual(cpe.challenge['scheme'], 'digest')
        self.assertEqual(cpe.challenge['qop'], 'auth')
        status, h, text = cpe.post(inform(['0 BOOTSTRAP', '1 BOOT']))
        self.assertEqual(status, 200)
        self.assertIn('CWMPSID=', h['set-cookie'])
        resp = soap.parse(text.encode())
        self.assertEqual((resp['method'], resp['id']), ('InformResponse', '4711'))
        self.assertIn('<MaxEnvelopes>1</MaxEnvelopes>', text)
        sent = cpe.answer_script(cpe.post(''))
        self.assertEqual(sent, ['GetParameterValues', 'SetParameterValues', 'GetParameterNames',
                                'ScheduleInform', 'GetRPCMethods'])
        cpe.close()
        self.assertEqual(acs.finish(), 0)

        got = acs.messages('cpe->acs')
        self.assertEqual(got[0]['events'], ['0 BOOTSTRAP', '1 BOOT'])
        self.assertTrue(all(r.get('schema_ok') for r in got if r.get('method')), got)
        self.assertTrue(all(r['cookie_ok'] for r in got[1:]))
        self.assertFalse([r for r in got if r.get('violations')])
        gpv = next(r for r in got if r.get('method') == 'GetParameterValuesResponse')
        self.assertIn({'name': 'InternetGatewayDevice.DeviceInfo.SoftwareVersion',
                       'type': 'string', 'value': 'V1.2'}, gpv['params'])
        self.assertEqual([r['reason'] for r in acs.records('session_end')], ['done'])
        self.assertIn('InternetGatewayDevice.DeviceInfo.SoftwareVersion = V1.2', acs.text())
        self.assert_secret_hidden(acs)

    def test_digest_refusals(self):
        acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret')
        cpe = FakeCpe(acs, 'cpe', 'secret')
        self.assertEqual(cpe.post(inform(['1 BOOT']), auth=False)[0], 401)
        nonces = [cpe.challenge['nonce']]
        self.assertEqual(cpe.post(inform(['1 BOOT']))[0], 200)      # nc 1 accepted
        cases = [       # each answers the latest challenge, one thing wrong
            ('replayed nc', dict(nc=1), 'nc'),
            ('wrong password', dict(password='guess'), 'wrong user name or password'),
            ('uri of another resource', dict(uri='/other'), 'uri'),
            ('no credentials', dict(auth=False), 'no Authorization'),
            ('unknown nonce', dict(nonce='0' * 32), 'nonce'),
        ]
        for label, kw, _ in cases:
            with self.subTest(label):
                if 'nonce' in kw:
                    cpe.challenge['nonce'] = kw.pop('nonce')
                status, h, _ = cpe.post('', auth=kw.pop('auth', True), **kw)
                self.assertEqual(status, 401)
                self.assertTrue(h['www-authenticate'].startswith('Digest '))
                nonces.append(cpe.challenge['nonce'])
        self.assertEqual(len(set(nonces)), len(nonces))            # fresh per challenge
        self.assertEqual(cpe.post('')[0], 204)                     # right again: session ends
        cpe.close()
        acs.kill()
        reasons = [r['reason'] for r in acs.records('auth')]
        self.assertEqual(len(reasons), 1 + len(cases), reasons)
        for (label, _, needle), reason in zip(cases, reasons[1:]):
            with self.subTest(label):
                self.assertIn(needle, reason)
        self.assertNotIn('guess', acs.text())

    def test_nonces_bound_to_the_connection(self):
        acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret',
                         '--bind-nonces')
        first, other = FakeCpe(acs, 'cpe', 'secret'), FakeCpe(acs, 'cpe', 'secret')
        self.assertEqual(first.post(inform(['1 BOOT']), auth=False)[0], 401)
        other.challenge = dict(first.challenge)
        self.assertEqual(other.post(inform(['1 BOOT']))[0], 401)   # the nonce of another connection
        self.assertNotEqual(other.challenge['nonce'], first.challenge['nonce'])
        self.assertEqual(other.post(inform(['1 BOOT']))[0], 200)   # its own
        self.assertEqual(first.post(inform(['1 BOOT']))[0], 200)
        first.close()
        other.close()
        acs.kill()
        self.assertEqual([(r['reason'], r['conn']) for r in acs.records('auth')],
                         [('no Authorization header', 1), ('nonce of another connection', 2)])

    def test_challenge_closes_the_connection(self):
        acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret',
                         '--auth-close', '--sessions', '1')
        cpe = FakeCpe(acs, 'cpe', 'secret')
        status, h, _ = cpe.post(inform(['1 BOOT']), auth=False)
        self.assertEqual((status, h.get('connection')), (401, 'close'))
        # http.client opens a new connection for the next request.
        self.assertEqual(cpe.post(inform(['1 BOOT']))[0], 200)
        self.assertEqual(cpe.post('')[0], 204)
        cpe.close()
        self.assertEqual(acs.finish(), 0)
        self.assertEqual([r['reason'] for r in acs.records('session_end')], ['done'])

    def test_closes_that_are_not_announced(self):
        """--close-after-401: a keep-alive 401, then the close; --close-on-repeat:
        the answer on the challenged connection is closed unanswered;
        --drop-wrong: a wrong password is closed without a 401. A right answer
        on a new connection passes in each."""
        want = {
            '--close-after-401': ([('no Authorization header', False, 0)], []),
            '--close-on-repeat': ([('no Authorization header', False, 0)],
                                  [('closed on the repeat', 1)]),
            '--drop-wrong': ([('no Authorization header', False, 0),
                              ('wrong user name or password', True, 2)], []),
        }
        for option, (refusals, closes) in want.items():
            with self.subTest(option):
                acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret', option)
                cpe = FakeCpe(acs, 'cpe', 'secret')     # its answers only
                with socket.create_connection(('127.0.0.1', acs.port), timeout=WAIT) as s:
                    status, h = raw_post(s, inform(['1 BOOT']))
                    self.assertEqual((status, h.get('connection')), (401, None))
                    cpe.challenge = dict(digest_pairs(h['www-authenticate']), scheme='digest')
                    if option == '--close-after-401':
                        self.assertEqual(s.recv(1), b'')
                    else:
                        wrong = 'guess' if option == '--drop-wrong' else None
                        answer = cpe.authorization(password=wrong)
                        self.assertEqual(raw_post(s, inform(['1 BOOT'], retry='2'), answer),
                                         (None, {}))
                with socket.create_connection(('127.0.0.1', acs.port), timeout=WAIT) as s:
                    self.assertEqual(raw_post(s, inform(['1 BOOT']), cpe.authorization())[0], 200)
                acs.proc.terminate()
                acs.finish()
                self.assertEqual([(r['reason'], r['dropped'], r['retry_count'])
                                  for r in acs.records('auth')], refusals)
                self.assertEqual([(r['action'], r['conn']) for r in acs.records('misbehave')],
                                 closes)
                self.assertEqual([r['connections'] for r in acs.records('stop')], [2])
                os.remove(acs.log)             # the next case logs afresh

    def test_bound_nonce_of_another_connection_goes_before_the_password(self):
        """With --bind-nonces a nonce of another connection gets its 401
        whatever the password; with --drop-wrong too, only a wrong password
        on the nonce's own connection is dropped."""
        acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret',
                         '--bind-nonces', '--drop-wrong')
        first, other = FakeCpe(acs, 'cpe', 'secret'), FakeCpe(acs, 'cpe', 'secret')
        self.assertEqual(first.post(inform(['1 BOOT']), auth=False)[0], 401)
        other.challenge = dict(first.challenge)
        self.assertEqual(other.post(inform(['1 BOOT']), password='guess')[0], 401)
        with self.assertRaises((http.client.HTTPException, OSError)):
            other.post(inform(['1 BOOT']), password='guess')       # its own nonce: dropped
        first.close()
        other.close()
        acs.kill()
        self.assertEqual([(r['reason'], r['dropped']) for r in acs.records('auth')],
                         [('no Authorization header', False), ('nonce of another connection', False),
                          ('wrong user name or password', True)])

    def test_nonce_uses_lifetime_and_stale(self):
        acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret',
                         '--nonce-uses', '2', '--stale', '--nonce-lifetime', '0.5')
        cpe = FakeCpe(acs, 'cpe', 'secret')
        self.assertEqual(cpe.post(inform(['1 BOOT']), auth=False)[0], 401)
        self.assertNotIn('stale', cpe.challenge)
        self.assertEqual(cpe.post(inform(['1 BOOT']))[0], 200)
        self.assertEqual(cpe.post('')[0], 204)                     # second use
        self.assertEqual(cpe.post(inform(['1 BOOT']))[0], 401)     # used up
        self.assertEqual(cpe.challenge.get('stale'), 'true')
        self.assertEqual(cpe.post(inform(['1 BOOT']))[0], 200)     # its new nonce
        threading.Event().wait(0.7)
        self.assertEqual(cpe.post('')[0], 401)                     # expired
        self.assertEqual(cpe.challenge.get('stale'), 'true')
        self.assertEqual(cpe.post('', password='guess')[0], 401)   # a wrong answer is no stale one
        self.assertNotIn('stale', cpe.challenge)
        cpe.close()
        acs.kill()
        auth = acs.records('auth')
        self.assertEqual([r['reason'] for r in auth],
                         ['no Authorization header', 'stale nonce', 'stale nonce',
                          'wrong user name or password'])
        self.assertEqual([r['nonce_conn'] for r in auth], [None, 1, 1, 1])

    def test_refusal_spell(self):
        acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret',
                         '--refuse-for', '1')
        cpe = FakeCpe(acs, 'cpe', 'secret')
        self.assertEqual(cpe.post(inform(['1 BOOT']), auth=False)[0], 401)
        self.assertEqual(cpe.post(inform(['1 BOOT']))[0], 401)     # right, refused in the spell
        threading.Event().wait(1.2)
        self.assertEqual(cpe.post(inform(['1 BOOT']))[0], 200)
        cpe.close()
        acs.kill()
        self.assertEqual([r['reason'] for r in acs.records('auth')],
                         ['no Authorization header', 'wrong user name or password'])

    def test_misbehaviours_of_every_session(self):
        digest = ('--auth', 'digest', '--user', 'cpe', '--password', 'secret')
        cases = [
            ('--refuse-after-inform', digest, [200, 401, 401], 'challenged after the Inform'),
            ('--close-after-inform', (), [200], None),
            ('--drop-empty', (), [200, None], None),
        ]
        for option, auth, want, reason in cases:
            with self.subTest(option):
                acs = self.start(option, *auth)
                for _ in range(2):         # the same in every session
                    cpe = FakeCpe(acs, 'cpe', 'secret')
                    got = [cpe.post(inform(['1 BOOT']), auth=False)[0]]
                    try:
                        got += [cpe.post('')[0] for _ in want[1:]]
                    except (http.client.HTTPException, OSError):
                        got.append(None)
                    self.assertEqual(got, want)
                    if option == '--close-after-inform':
                        self.assertEqual(cpe.conn.sock, None)   # closed after the answer
                    cpe.close()
                acs.kill()
                self.assertEqual({r['reason'] for r in acs.records('auth')},
                                 {reason} if reason else set())
                os.remove(acs.log)             # the next case logs afresh

    def test_digest_with_curl_as_client(self):
        # An independent Digest client: curl answers the challenge its own way
        # (unquoted qop and algorithm, its own cnonce).
        acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret')
        body = os.path.join(self.tmp, 'inform.xml')
        with open(body, 'w', encoding='utf-8') as f:
            f.write(inform(['1 BOOT']))
        for password, status in (('secret', '200'), ('wrong', '401')):
            with self.subTest(password):
                r = subprocess.run(['curl', '-s', '-o', os.devnull, '-w', '%{http_code}',
                                    '--max-time', str(WAIT), '--digest', '-u', 'cpe:' + password,
                                    '-H', 'Content-Type: text/xml', '--data-binary', '@' + body,
                                    'http://127.0.0.1:%d/acs' % acs.port],
                                   capture_output=True, text=True, timeout=WAIT + 5)
                self.assertEqual(r.stdout, status)

    def test_basic_auth(self):
        acs = self.start('--auth', 'basic', '--user', 'cpe', '--password', 'secret',
                         '--sessions', '1')
        cpe = FakeCpe(acs, 'cpe', 'secret')
        status, h, _ = cpe.post(inform(['1 BOOT']))
        self.assertEqual((status, h['www-authenticate'].split()[0]), (401, 'Basic'))
        self.assertEqual(cpe.post(inform(['1 BOOT']), password='wrong')[0], 401)
        self.assertEqual(cpe.post(inform(['1 BOOT']))[0], 200)
        self.assertEqual(cpe.post('')[0], 204)
        cpe.close()
        self.assertEqual(acs.finish(), 0)


def make_certificate(tmp):
    cert, key = os.path.join(tmp, 'acs.crt'), os.path.join(tmp, 'acs.key')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
                    '-keyout', key, '-out', cert, '-subj', '/CN=127.0.0.1',
                    '-addext', 'subjectAltName=IP:127.0.0.1'],
                   check=True, capture_output=True, timeout=WAIT)
    return cert, key


class TlsSessionTest(AcsTestCase):
    def test_session_over_https_with_cpe_request(self):
        cert, key = make_certificate(self.tmp)
        acs = self.start('--tls', cert, key, '--sessions', '1', '--strict',
                         script_text='GetRPCMethods\n')
        self.assertEqual(acs.scheme, 'https')
        cpe = FakeCpe(acs, tls_ca=cert)
        self.assertEqual(cpe.post(inform(['0 BOOTSTRAP', '7 TRANSFER COMPLETE']))[0], 200)
        status, _, text = cpe.post(transfer_complete(), chunked=True)
        resp = soap.parse(text.encode())
        self.assertEqual((status, resp['method'], resp['id']),
                         (200, 'TransferCompleteResponse', 'tc-1'))
        self.assertEqual(cpe.answer_script(cpe.post('')), ['GetRPCMethods'])
        cpe.close()
        self.assertEqual(acs.finish(), 0)
        tc = next(r for r in acs.messages('cpe->acs') if r.get('method') == 'TransferComplete')
        self.assertEqual((tc['command_key'], tc['fault']['code'], tc['chunked'], tc['schema_ok']),
                         ('dl-7', '0', True, True))


BROKEN = [
    ('RetryCount not a number', inform(['1 BOOT'], retry='x'), 'RetryCount'),
    ('method the schema lacks',
     cpe_envelope('<cwmp:GetParameterValuesRespons/>', '9'), 'not declared'),
    ('Inform without DeviceId',
     inform(['1 BOOT']).replace('<DeviceId>', '<X>').replace('</DeviceId>', '</X>'),
     'DeviceId'),
]


class SchemaCheckTest(AcsTestCase):
    def test_valid_inform_passes_and_broken_messages_fail(self):
        acs = self.start('--sessions', '2', '--strict')
        cpe = FakeCpe(acs)
        self.assertEqual(cpe.post(inform(['1 BOOT']))[0], 200)
        for _, body, _ in BROKEN[1:]:
            cpe.post(body)          # answered (or not) within the session
        cpe.close()
        cpe = FakeCpe(acs)
        cpe.post(BROKEN[0][1])
        cpe.close()
        self.assertEqual(acs.finish(), 1)      # --strict: a message failed
        got = acs.messages('cpe->acs') + acs.records('garbage')
        self.assertTrue(got[0]['schema_ok'])
        errors = [r.get('schema_error', '') for r in got if r.get('schema_ok') is False]
        for label, _, needle in BROKEN:
            with self.subTest(label):
                self.assertTrue(any(needle in e for e in errors), errors)
        self.assertIn('SCHEMA CHECK FAILED', acs.text())

    def test_operator_events_pass_and_other_codes_fail(self):
        v = schema.Validator(XSD)
        for code, valid in (('X TQ-COM BIND2', True), ('X WEXFORA BIND', True),
                            ('X 00AABB OWN', True), ('X FOO BIND', False),
                            ('X TQ-COM ' + 'A' * 55, True), ('X TQ-COM ' + 'A' * 56, False)):
            with self.subTest(code):
                self.assertEqual(v.check(inform(['1 BOOT', code]).encode())[0], valid)

    def test_a_message_that_is_not_utf8_fails(self):
        v = schema.Validator(XSD)
        body = inform(['1 BOOT']).encode()
        self.assertEqual(v.check(body), (True, ''))
        ok, error = v.check(body.replace(b'1 BOOT', b'1 BOOT\xff', 1))
        self.assertEqual((ok, error.startswith('not UTF-8')), (False, True), error)

    def test_envelopes_of_the_acs_are_valid(self):
        v = schema.Validator(XSD)
        bodies = {
            'InformResponse': soap.inform_response(),
            'GetRPCMethods': soap.get_rpc_methods(),
            'GetParameterValues': soap.get_parameter_values(['A.B.', 'A.C']),
            'SetParameterValues': soap.set_parameter_values(
                [('A.B', 'unsignedInt', '5'), ('A.C', 'string', 'x<&>y')], 'key'),
            'GetParameterNames': soap.get_parameter_names('A.', 'true'),
            'ScheduleInform': soap.schedule_inform('5', 'k'),
            'TransferCompleteResponse': soap.answer_cpe_request('TransferComplete'),
            'GetRPCMethodsResponse': soap.answer_cpe_request('GetRPCMethods'),
            'Fault 8000': soap.answer_cpe_request('Kicked'),
        }
        for label, body in bodies.items():
            with self.subTest(label):
                ok, error = v.check(soap.envelope(body, 'id-1', hold=True).encode())
                self.assertTrue(ok, error)


def post(body):
    return b'POST /acs HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s' % (len(body), body)


class RobustnessTest(AcsTestCase):
    def raw_exchange(self, acs, data):
        with socket.create_connection(('127.0.0.1', acs.port), timeout=WAIT) as s:
            s.sendall(data)
            out = b''
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return out
                out += chunk

    def test_garbage_and_large_chunked_body(self):
        acs = self.start('--sessions', '1', '--read-timeout', '2')
        cases = [
            ('binary garbage', b'\x00\xff\x10GARBAGE\r\n\r\n', b'400'),
            ('body not XML', post(b'hello'), b'400'),
            ('document type', post(b'<!DOCTYPE x [<!ENTITY a "b">]><x>&a;</x>'), b'400'),
            ('body too large', b'POST /acs HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n', b'413'),
            ('bad chunk size', b'POST /acs HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n',
             b'400'),
            ('silent client', b'', b''),                    # closed by the read time-out
        ]
        for label, data, status in cases:
            with self.subTest(label):
                self.assertTrue(self.raw_exchange(acs, data).startswith(b'HTTP/1.1 ' + status
                                                                        if status else b''))
        many = [('InternetGatewayDevice.X.%d.Name' % i, 'string', 'v' * 40) for i in range(40000)]
        cpe = FakeCpe(acs)
        big = inform(['1 BOOT'], many)
        self.assertGreater(len(big), 4 * 1024 * 1024)
        self.assertEqual(cpe.post(big, chunked=True)[0], 200)
        self.assertEqual(cpe.post('')[0], 204)
        cpe.close()
        self.assertEqual(acs.finish(), 0)
        inf = acs.messages('cpe->acs')[0]
        self.assertEqual((len(inf['params']), inf['schema_ok']), (40000, True))
        self.assertGreaterEqual(len(acs.records('garbage')), 5)
        self.assertTrue(acs.records('timeout'))


MISBEHAVING = '''drop
session
garbage
session
stall
session
oversize 400000
GetRPCMethods
oversize 600000
GetRPCMethods
'''


class MisbehaviourTest(AcsTestCase):
    def raw_reply(self, acs, data, wait=WAIT):
        """What the ACS sends back for data, and whether it closed the
        connection within wait seconds."""
        with socket.create_connection(('127.0.0.1', acs.port), timeout=wait) as s:
            s.sendall(data)
            out = b''
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        return out, True
                    out += chunk
            except socket.timeout:
                return out, False

    def test_each_failed_session_consumes_its_plan(self):
        acs = self.start('--sessions', '4', '--strict', script_text=MISBEHAVING)
        failed = post(inform(['1 BOOT']).encode())
        self.assertEqual(self.raw_reply(acs, failed), (b'', True))             # drop
        garbage, closed = self.raw_reply(acs, failed)
        self.assertTrue(closed and garbage and not garbage.startswith(b'HTTP/'), garbage)
        self.assertEqual(self.raw_reply(acs, failed, wait=1), (b'', False))    # stall
        cpe = FakeCpe(acs)
        status, _, text = cpe.post(inform(['1 BOOT'], retry='3'))
        self.assertEqual((status, len(text.encode())), (200, 400000))
        self.assertEqual(soap.parse(text.encode())['method'], 'InformResponse')
        status, _, text = cpe.post('')
        self.assertEqual((status, len(text.encode())), (200, len(
            soap.envelope(soap.get_rpc_methods(), 'acs-1'))))
        status, _, text = cpe.post(cpe_envelope(ANSWERS['GetRPCMethods'], 'acs-1'))
        self.assertEqual((len(text.encode()), soap.parse(text.encode())['method']),
                         (600000, 'GetRPCMethods'))
        self.assertEqual(cpe.answer_script((status, None, text)), ['GetRPCMethods'])
        cpe.close()
        self.assertEqual(acs.finish(), 0)
        ends = [(r['session'], r['reason']) for r in acs.records('session_end')]
        self.assertEqual(ends, [(1, 'scripted drop'), (2, 'scripted garbage'),
                                (3, 'scripted stall'), (4, 'done')])
        self.assertEqual([r['action'] for r in acs.records('misbehave')],
                         ['drop', 'garbage', 'stall'])
        padded = [r['padded_to'] for r in acs.messages('acs->cpe') if 'padded_to' in r]
        self.assertEqual(padded, [400000, 600000])
        self.assertFalse([r for r in acs.messages('cpe->acs') if r.get('violations')])

    def test_interim_responses_before_each_answer(self):
        def responses(rfile):
            """(status, header lines) of each response up to the first final
            one, whose body is read past."""
            got = []
            while not got or got[-1][0] < 200:
                status = int(rfile.readline().split()[1])
                got.append((status, list(iter(rfile.readline, b'\r\n'))))
            length = [int(h.split(b':')[1]) for h in got[-1][1]
                      if h.lower().startswith(b'content-length:')]
            rfile.read(length[0] if length else 0)
            return got

        for kind, interims in (('continue', [100]), ('hints', [100, 103])):
            with self.subTest(kind):
                acs = self.start('--auth', 'digest', '--user', 'cpe', '--password', 'secret',
                                 '--interim', kind, '--sessions', '1')
                cpe = FakeCpe(acs, 'cpe', 'secret')     # for its Digest answers only
                cpe.close()
                with socket.create_connection(('127.0.0.1', acs.port), timeout=WAIT) as sock:
                    rfile = sock.makefile('rb')
                    finals = []
                    for body in (inform(['1 BOOT']), inform(['1 BOOT']), ''):
                        auth = cpe.authorization()
                        head = 'POST /acs HTTP/1.1\r\nContent-Length: %d\r\n' % len(body)
                        head += 'Authorization: %s\r\n' % auth if auth else ''
                        sock.sendall((head + '\r\n' + body).encode())
                        got = responses(rfile)
                        self.assertEqual([status for status, _ in got[:-1]], interims)
                        self.assertEqual(got[-2][1], [b'Link: </cwmp.css>; rel=preload\r\n']
                                         if kind == 'hints' else [])
                        finals.append(got[-1][0])
                        www = [h for h in got[-1][1] if h.startswith(b'WWW-Authenticate:')]
                        if www:
                            cpe.challenge = dict(digest_pairs(www[0].decode()), scheme='digest')
                self.assertEqual(finals, [401, 200, 204])
                self.assertEqual(acs.finish(), 0)
                self.assertEqual([r['reason'] for r in acs.records('session_end')], ['done'])
                os.remove(acs.log)             # the next case logs afresh


class CrServer(http.server.ThreadingHTTPServer):
    """The CPE's connection-request server as the agent runs it: Digest,
    realm DigAuth, MD5, qop auth, a new nonce per challenge."""

    def __init__(self, user, password):
        super().__init__(('127.0.0.1', 0), CrHandler)
        self.user, self.password = user, password
        self.nonce = None
        self.accepted = threading.Event()


class CrHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        srv = self.server
        p = digest_pairs(self.headers.get('Authorization', ''))
        ha1 = md5('%s:%s:%s' % (srv.user, 'DigAuth', srv.password))
        want = md5('%s:%s:%s:%s:%s:%s' % (ha1, srv.nonce, p.get('nc'), p.get('cnonce'), 'auth',
                                          md5('GET:' + p.get('uri', ''))))
        if (srv.nonce and p.get('realm') == 'DigAuth' and p.get('nonce') == srv.nonce and
                p.get('algorithm') == 'MD5' and p.get('qop') == 'auth' and
                p.get('username') == srv.user and p.get('response') == want):
            self.send_response(200)
            self.end_headers()
            srv.accepted.set()
            return
        srv.nonce = secrets.token_urlsafe(48)[:63]
        self.send_response(401)
        self.send_header('WWW-Authenticate', 'Digest realm="DigAuth", nonce="%s", algorithm=MD5, '
                         'domain="/", qop="auth"' % srv.nonce)
        self.send_header('Content-Length', '0')
        self.end_headers()

    def log_message(self, *args):
        pass


class ConnectionRequestTest(AcsTestCase):
    def test_connection_request_starts_the_next_session(self):
        cr = CrServer('acs', 'cr-secret')
        threading.Thread(target=cr.serve_forever, daemon=True).start()
        try:
            acs = self.start('--sessions', '2', '--cr-url',
                             'http://127.0.0.1:%d/tr069' % cr.server_address[1],
                             '--cr-user', 'acs', '--cr-password', 'cr-secret')
            for events in (['0 BOOTSTRAP'], ['6 CONNECTION REQUEST']):
                cpe = FakeCpe(acs)
                self.assertEqual(cpe.post(inform(events))[0], 200)
                self.assertEqual(cpe.post('')[0], 204)
                cpe.close()
                if events == ['0 BOOTSTRAP']:
                    self.assertTrue(cr.accepted.wait(WAIT), 'no connection request arrived')
            self.assertEqual(acs.finish(), 0)
        finally:
            cr.shutdown()
            cr.server_close()
        req = acs.records('connection_request')
        self.assertEqual([(r['status'], r['challenged'], r['error']) for r in req],
                         [(200, True, None)])
        self.assertEqual([r['session'] for r in acs.records('session_end')], [1, 2])
        with open(acs.log, encoding='utf-8') as f:
            self.assertNotIn('cr-secret', acs.text() + f.read())


class HoldRequestsTest(AcsTestCase):
    def test_hold_requests_and_violations(self):
        acs = self.start('--sessions', '1', script_text='hold InformResponse\nhold GetRPCMethods\n')
        cpe = FakeCpe(acs)
        status, _, text = cpe.post(inform(['1 BOOT']))
        self.assertEqual(soap.parse(text.encode())['hold'], '1')
        # A request while HoldRequests is set breaks the protocol: noted, still answered.
        self.assertEqual(soap.parse(cpe.post(transfer_complete())[2].encode())['method'],
                         'TransferCompleteResponse')
        status, _, text = cpe.post('')
        rpc = soap.parse(text.encode())
        self.assertEqual((rpc['method'], rpc['hold']), ('GetRPCMethods', '1'))
        # An answer whose ID is not the request's.
        self.assertEqual(cpe.post(cpe_envelope(ANSWERS['GetRPCMethods'], 'wrong-id'))[0], 204)
        cpe.close()
        self.assertEqual(acs.finish(), 0)
        violations = [v for r in acs.messages('cpe->acs') for v in r.get('violations') or []]
        self.assertEqual(len(violations), 2, violations)
        self.assertIn('HoldRequests', violations[0])
        self.assertIn('does not match', violations[1])


class ScriptTest(AcsTestCase):
    def test_script_lines(self):
        raw = os.path.join(self.tmp, 'fault.xml')
        with open(raw, 'w', encoding='utf-8') as f:
            f.write('<cwmp:X_Foo>@ID@</cwmp:X_Foo>')
        plans = script.parse_lines([
            'SetParameterValues "A.B=int:-5" A.URL=http://h:1/p A.E= "A.S=string:a b"',
            'session',
            'hold GetParameterNames "" 1',
            'raw fault.xml  # comment',
        ], self.tmp)
        self.assertEqual(len(plans), 2)
        spv = plans[0].rpcs[0]
        self.assertEqual([(p['name'], p['type'], p['value']) for p in spv.args['params']],
                         [('A.B', 'int', '-5'), ('A.URL', 'string', 'http://h:1/p'),
                          ('A.E', 'string', ''), ('A.S', 'string', 'a b')])
        gpn, rawrpc = plans[1].rpcs
        self.assertEqual((gpn.args, gpn.hold), ({'path': '', 'next_level': '1'}, True))
        self.assertIn('HoldRequests', gpn.envelope('7'))
        self.assertEqual(rawrpc.envelope('acs-3'), '<cwmp:X_Foo>acs-3</cwmp:X_Foo>')
        plans = script.parse_lines(['oversize 9', 'GetRPCMethods', 'stall'], self.tmp)
        self.assertEqual([(k, f.kind, f.size) for k, f in sorted(plans[0].faults.items())],
                         [(0, 'oversize', 9), (1, 'stall', None)])
        with self.assertRaisesRegex(script.ScriptError, 'line 2: a second misbehaviour'):
            script.parse_lines(['drop', 'garbage'], self.tmp)

    def test_a_list_for_an_event_waits_for_an_inform_that_carries_it(self):
        acs = self.start('--sessions', '3', script_text='GetRPCMethods\nsession 1 BOOT\nGetRPCMethods\n')
        sent = []
        for events in (['1 BOOT'], ['4 VALUE CHANGE'], ['1 BOOT', 'M Reboot']):
            cpe = FakeCpe(acs)
            cpe.post(inform(events))
            sent.append(cpe.answer_script(cpe.post('')))
            cpe.close()
        self.assertEqual(acs.finish(), 0)
        self.assertEqual(sent, [['GetRPCMethods'], [], ['GetRPCMethods']])

    def test_bad_lines_stop_the_start(self):
        for line in ['Frobnicate x', 'SetParameterValues', 'SetParameterValues noequals',
                     'GetParameterNames', 'raw missing.xml', 'hold', 'hold raw fault.xml',
                     'GetParameterValues "unclosed', 'oversize', 'oversize 12k', 'oversize 0',
                     'oversize 1000', 'drop now', 'hold stall']:
            with self.subTest(line):
                path = os.path.join(self.tmp, 'bad.acs')
                with open(path, 'w', encoding='utf-8') as f:
                    f.write('GetRPCMethods\n' + line + '\n')
                r = subprocess.run([sys.executable, ACS, '--port', '0', '--script', path],
                                   capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(r.returncode, 2)
                self.assertIn('line 2', r.stderr)


class SampleScriptsTest(unittest.TestCase):
    def test_sample_scripts_parse(self):
        paths = glob.glob(os.path.join(TOOLS, 'scripts', '*.acs'))
        self.assertTrue(paths)
        for path in paths:
            with self.subTest(os.path.basename(path)):
                self.assertTrue(any(plan.rpcs for plan in script.load(path)))


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], '-v'] + sys.argv[1:])
