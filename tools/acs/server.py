"""The test ACS server: listens on 127.0.0.1 (HTTP or HTTPS), one thread
per connection, authenticates each request, runs the sessions and, after a
session, sends the connection request that starts the next one.

Each connection carries one session at a time. The session cookie goes
with the InformResponse; every later request of the session is checked for
it ("cookie_ok" in the log). A session is counted when it had an Inform and
has ended: by the ACS's 204, by a 400 the ACS sent, by a scripted
misbehaviour (drop, garbage, stall), or by the connection's close or
time-out.
"""
import re
import secrets
import socket
import ssl
import threading
import time
import traceback

from . import auth, httpio, soap
from .session import Session

COOKIE = 'CWMPSID'
# What "garbage" sends: no HTTP status line, bytes that are not text, a
# header end; no NUL, so that a C reader does not take it for no data.
GARBAGE = b'\xff\x16\x03NOT-HTTP garbage of the test ACS\r\n\r\n'
ENVELOPE_CLOSE = b'</SOAP-ENV:Envelope>'
COOKIE_RE = re.compile(COOKIE + r'="?([0-9a-f]+)')
# What --interim sends before each answer, each response a write of its own.
INTERIMS = {
    'continue': [httpio.response(100)],
    'hints': [httpio.response(100), httpio.response(103, [('Link', '</cwmp.css>; rel=preload')])],
}
RETRY_COUNT_RE = re.compile(rb'<RetryCount>(\d+)</RetryCount>')


class Config:
    """Run settings, filled by the command line (see test_acs.py)."""

    def __init__(self, **kw):
        self.port = 0
        self.tls = None             # (cert file, key file)
        self.auth = 'none'
        self.user = ''
        self.password = ''
        self.bind_nonces = False    # a Digest nonce counts on its own connection only
        self.auth_close = False     # each 401 closes the connection
        self.nonce_lifetime = auth.NONCE_LIFETIME  # seconds a Digest nonce lives
        self.nonce_uses = None      # answers a nonce counts for (None: any)
        self.stale = False          # a right answer with an old nonce: stale=true
        self.refuse_for = 0         # seconds from the start in which every answer is refused
        self.refuse_after_inform = False  # every request after a session's Inform gets a 401
        self.close_after_inform = False   # the InformResponse closes the connection
        self.drop_empty = False     # the connection is closed in place of the closing 204
        self.interim = None         # INTERIMS key: interim responses before each answer
        self.close_after_401 = False  # each 401 keeps "keep-alive" but the connection is closed
        self.close_on_repeat = False  # a request after a 401 on its connection is not answered
        self.drop_wrong = False     # a wrong password gets no 401: the connection is closed
        self.plans = []             # SessionPlan per session, in order
        self.cr_url = None
        self.cr_user = ''
        self.cr_password = ''
        self.sessions = None        # stop after this many sessions
        self.validator = None
        self.read_timeout = 30.0
        self.run_timeout = None
        self.__dict__.update(kw)


def padded(body, size):
    """body with blanks before the envelope's end tag up to size bytes (body
    itself when it is as long already)."""
    at = body.rfind(ENVELOPE_CLOSE)
    if at < 0 or len(body) >= size:
        return body
    return body[:at] + b' ' * (size - len(body)) + body[at:]


class InterimConnection:
    """A connection that writes the interim responses before each answer
    it sends (one that is itself interim excepted)."""

    def __init__(self, conn, interims):
        self.conn = conn
        self.interims = interims

    def sendall(self, data):
        if not data.startswith(b'HTTP/1.1 1'):
            for r in self.interims:
                self.conn.sendall(r)
        self.conn.sendall(data)

    def __getattr__(self, name):
        return getattr(self.conn, name)


class AcsServer:
    def __init__(self, config, reporter):
        self.cfg = config
        self.rep = reporter
        self.auth = auth.Authenticator(config.auth, config.user, config.password,
                                       config.bind_nonces, config.nonce_lifetime,
                                       config.nonce_uses, config.stale, config.refuse_for)
        self.lock = threading.Lock()        # guards the counters
        self.connections = 0
        self.done = threading.Event()
        self.informs = 0
        self.planned = 0            # plans given to sessions so far
        self.completed = 0
        self.rpc_ids = 0
        self.tls = None
        if config.tls:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(*config.tls)
        self.sock = socket.create_server(('127.0.0.1', config.port))
        self.port = self.sock.getsockname()[1]

    # ---- run ----

    def url(self):
        return '%s://127.0.0.1:%d/' % ('https' if self.tls else 'http', self.port)

    def run(self):
        """Serves until the session count is reached, the run time is over
        or stop() is called. Returns True unless the run time ran out
        before the expected sessions."""
        self.rep.say('ACS listening on %s' % self.url())
        self.rep.record('start', url=self.url(), auth=self.cfg.auth)
        deadline = time.monotonic() + self.cfg.run_timeout if self.cfg.run_timeout else None
        self.sock.settimeout(0.2)
        timed_out = False
        while not self.done.is_set():
            if deadline and time.monotonic() > deadline:
                timed_out = True
                break
            try:
                conn, peer = self.sock.accept()
            except socket.timeout:
                continue
            except OSError as e:
                self.rep.record('error', error='accept: %s' % e)
                time.sleep(0.1)
                continue
            threading.Thread(target=self.serve, args=(conn, peer), daemon=True).start()
        self.sock.close()
        self.rep.record('stop', sessions=self.completed, timed_out=timed_out,
                        connections=self.connections)
        return not (timed_out and self.cfg.sessions)

    def stop(self):
        self.done.set()

    # ---- one connection ----

    def serve(self, conn, peer):
        with self.lock:
            self.connections += 1
            number = self.connections
        state = {'session': None, 'peer': '%s:%d' % peer, 'conn': number}
        reason = 'closed'
        try:
            conn.settimeout(self.cfg.read_timeout)
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
            if self.cfg.interim:
                conn = InterimConnection(conn, INTERIMS[self.cfg.interim])
            rfile = conn.makefile('rb')
            while not self.done.is_set():
                if not self.exchange(conn, rfile, state):
                    break
        except socket.timeout:
            reason = 'timeout'
            self.rep.say('--- %s: read timed out' % state['peer'])
            self.rep.record('timeout', peer=state['peer'], session=self.number(state))
        except OSError as e:          # ssl.SSLError included
            reason = 'error'
            self.rep.say('--- %s: connection error: %s' % (state['peer'], e))
            self.rep.record('connection_error', peer=state['peer'], error=str(e))
        except Exception:             # a fault of the ACS itself: report it, serve on
            reason = 'error'
            self.rep.say('--- %s: internal error:\n%s' % (state['peer'], traceback.format_exc()))
            self.rep.record('internal_error', peer=state['peer'], error=traceback.format_exc())
        finally:
            conn.close()
            session = state['session']
            if session and not session.ended:
                self.end_session(session, reason)

    @staticmethod
    def number(state):
        return state['session'].number if state['session'] else None

    def exchange(self, conn, rfile, state):
        """Reads one request and answers it; False when the connection is
        to be closed."""
        try:
            req = httpio.read_request(rfile, lambda: conn.sendall(httpio.response(100)))
        except httpio.HttpError as e:
            self.rep.say('<-- CPE %s: bad HTTP: %s' % (state['peer'], e.reason))
            self.rep.record('garbage', peer=state['peer'], error=e.reason,
                            session=self.number(state))
            if e.status:
                conn.sendall(httpio.response(e.status, [('Connection', 'close')]))
            return False
        if req is None:
            return False
        if req.method != 'POST':
            self.rep.say('<-- CPE %s %s: refused (405)' % (req.method, req.target))
            self.rep.record('garbage', peer=state['peer'], error='method %s' % req.method[:20])
            conn.sendall(httpio.response(405, [('Allow', 'POST')]))
            return True
        if self.cfg.close_on_repeat and state.pop('challenged', False):
            return self.close_unanswered(state, 'closed on the repeat')
        ok, why = self.authenticate(req, state)
        if not ok:
            return self.refuse(conn, req, state, why)
        reply, session, end = self.handle(req, state)
        if reply:
            conn.sendall(reply)
        if end == 'scripted stall':
            self.stall(rfile)
        if end:
            self.end_session(session, end)
        return end in (None, 'done') and not (
            self.cfg.close_after_inform and session.answers == 1 and not session.ended)

    def authenticate(self, req, state):
        """(True, '') when the request may pass, else (False, why). With
        refuse_after_inform the Inform passes unchecked and every later
        request of its session is refused."""
        if self.cfg.refuse_after_inform:
            s = state['session']
            if s is None or s.ended or s.inform is None:
                return True, ''
            return False, 'challenged after the Inform'
        return self.auth.check(req.method, req.target, req.header('Authorization'), state['conn'])

    @staticmethod
    def stall(rfile):
        """Reads and drops whatever comes until the peer closes or the read
        times out."""
        try:
            while rfile.read1(65536):
                pass
        except OSError:
            pass

    def close_unanswered(self, state, action):
        """Records that the request on this connection gets no answer:
        False, the connection is closed."""
        self.rep.say('--> ACS %s: %s' % (state['peer'], action))
        self.rep.record('misbehave', session=self.number(state), action=action, conn=state['conn'])
        return False

    def refuse(self, conn, req, state, why):
        """Answers 401 with a new challenge; False (the connection is to be
        closed) when each 401 closes it, or when a wrong password is dropped
        without one."""
        dropped = self.cfg.drop_wrong and why == auth.WRONG
        self.rep.say('<-- CPE POST %s: %s (%s)' % (req.target, 'dropped' if dropped else '401', why))
        m = RETRY_COUNT_RE.search(req.body or b'')
        self.rep.record('auth', peer=state['peer'], ok=False, reason=why, scheme=self.cfg.auth,
                        session=self.number(state), conn=state['conn'],
                        nonce_conn=self.auth.nonce_conn(req.header('Authorization')),
                        retry_count=int(m.group(1)) if m else None, dropped=dropped)
        if dropped:
            return False
        state['challenged'] = True
        headers = [('WWW-Authenticate', self.auth.challenge(
            state['conn'], stale=self.cfg.stale and why == auth.STALE))]
        if self.cfg.auth_close:
            headers.append(('Connection', 'close'))
        conn.sendall(httpio.response(401, headers))
        return not (self.cfg.auth_close or self.cfg.close_after_401)

    # ---- messages ----

    def find_session(self, req, state):
        """The connection's session (a new one after the last ended), and
        whether the request carried that session's cookie."""
        s = state['session']
        if s is None or s.ended:
            s = state['session'] = Session(None, secrets.token_hex(8), self.new_id)
        m = COOKIE_RE.search(req.header('Cookie') or '')
        return s, bool(m and m.group(1) == s.cookie)

    def new_id(self):
        with self.lock:
            self.rpc_ids += 1
            return 'acs-%d' % self.rpc_ids

    def handle(self, req, state):
        session, cookie_ok = self.find_session(req, state)
        violations, fields, msg = [], {}, None
        if req.body.strip():
            fields = self.check_schema(req.body)
            try:
                msg = soap.parse(req.body)
            except soap.SoapError as e:
                return self.garbage(req, state, session, str(e), fields)
        if msg and msg['method'] == 'Inform' and session.inform is None:
            self.begin_session(session, msg.get('events', []))
        if session.answers:
            fields['cookie_ok'] = cookie_ok
        if req.chunked:
            fields['chunked'] = True
        reply = session.on_message(msg, violations)
        if msg and msg.get('extra_elements'):
            violations.append('more than one element in the Body')
        self.rep.message('cpe->acs', session.number, 'POST %s' % req.target, msg,
                         violations=violations or None, **fields)
        if reply.fault and reply.fault.ends_session():
            return self.misbehave(session, reply.fault), session, 'scripted ' + reply.fault.kind
        end = None
        if session.ended:
            end = 'done' if reply.status == 204 else 'refused'
        if end == 'done' and self.cfg.drop_empty:
            self.rep.say('--> ACS [session %s] closed in place of the 204' % session.number)
            self.rep.record('misbehave', session=session.number, action='drop')
            return b'', session, 'dropped the 204'
        return self.send(session, reply), session, end

    def misbehave(self, session, fault):
        """Bytes a session-ending misbehaviour sends in place of the answer."""
        self.rep.say('--> ACS [session %s] %s (scripted, in place of the answer)'
                     % (session.number, fault.kind))
        self.rep.record('misbehave', session=session.number, action=fault.kind)
        return GARBAGE if fault.kind == 'garbage' else b''

    def garbage(self, req, state, session, error, fields):
        self.rep.say('<-- CPE POST %s: unreadable SOAP: %s' % (req.target, error))
        self.rep.record('garbage', peer=state['peer'], error=error, session=session.number,
                        **fields)
        session.ended = True
        return httpio.response(400, [('Connection', 'close')]), session, 'garbage'

    def check_schema(self, body):
        if not self.cfg.validator:
            return {}
        ok, error = self.cfg.validator.check(body)
        return {'schema_ok': ok, 'schema_error': error} if not ok else {'schema_ok': True}

    def begin_session(self, session, events):
        """Numbers the session and gives it the next plan in order when
        that plan fits the Inform's events (none otherwise)."""
        plans = self.cfg.plans
        with self.lock:
            self.informs += 1
            session.number = self.informs
            fits = self.planned < len(plans) and plans[self.planned].fits(events)
            session.plan = plans[self.planned] if fits else None
            self.planned += fits

    def send(self, session, reply):
        headers = []
        if reply.text is not None:
            headers.append(('Content-Type', 'text/xml; charset="utf-8"'))
        if session.answers == 0 and session.inform is not None:
            headers.append(('Set-Cookie', '%s=%s; Path=/' % (COOKIE, session.cookie)))
        if reply.status == 400 or (self.cfg.close_after_inform and reply.method == 'InformResponse'):
            headers.append(('Connection', 'close'))
        session.answers += 1
        body = reply.text.encode('utf-8') if reply.text is not None else b''
        extra = {}
        if reply.fault and reply.fault.kind == 'oversize':
            body = padded(body, reply.fault.size)
            extra['padded_to'] = len(body)
        msg = {'method': reply.method, 'id': reply.msg_id, 'hold': '1' if reply.hold else None}
        self.rep.message('acs->cpe', session.number, str(reply.status),
                         msg if reply.method else None, rpc_args=reply.args, **extra)
        return httpio.response(reply.status, headers, body)

    # ---- session end and connection request ----

    def end_session(self, session, reason):
        session.ended = True
        if session.inform is None:
            return
        with self.lock:
            self.completed += 1
            completed = self.completed
        self.rep.say('=== session %d ended (%s)' % (session.number, reason))
        self.rep.record('session_end', session=session.number, reason=reason,
                        rpcs_sent=session.next_rpc)
        limit = self.cfg.sessions
        if limit and completed >= limit:
            self.stop()
        elif self.cfg.cr_url and (limit or completed == 1):
            threading.Thread(target=self.connection_request, daemon=True).start()

    def connection_request(self):
        result = auth.connection_request(self.cfg.cr_url, self.cfg.cr_user, self.cfg.cr_password,
                                         timeout=self.cfg.read_timeout)
        self.rep.say('--> ACS connection request %s: %s%s' % (
            self.cfg.cr_url, result['status'], ' (%s)' % result['error'] if result['error'] else ''))
        self.rep.record('connection_request', **result)
