"""HTTP authentication of the test ACS (RFC 2617).

The server side challenges the CPE with Basic or Digest (qop=auth, MD5, a
fresh nonce for every challenge) and checks each request. Its Digest
nonces may be bound to the TCP connection that received the challenge, as
some ACSs keep them: an answer with another connection's nonce is refused. The client side
sends a connection request to the CPE: an HTTP GET answered with a Digest
challenge, then the same GET with the Digest answer.

No password, and no header that carries one, is ever returned in a reason
text or logged.
"""
import base64
import hashlib
import hmac
import http.client
import re
import secrets
import threading
import time
import urllib.parse

REALM = 'cwmp-test-acs'
# Schemes that test how a client reads a Digest challenge; both take Digest
# only: "basic+digest" offers Basic before Digest in one header (a list of
# challenges), "digest-quoted" has a realm holding an escaped quote.
VARIANTS = {'basic+digest': REALM, 'digest-quoted': 'cwmp "quoted" acs'}
NONCE_LIFETIME = 600
# The reason of a refusal whose answer was right but whose nonce is too old
# (expired, or used up); with stale set, its 401 says stale=true.
STALE = 'stale nonce'
# The reason of a refusal whose answer does not hold the right password.
WRONG = 'wrong user name or password'
PAIR_RE = re.compile(r'\s*([A-Za-z0-9_-]+)\s*=\s*("((?:[^"\\]|\\.)*)"|[^,]*)\s*(?:,|$)')


def md5(text):
    return hashlib.md5(text.encode('utf-8')).hexdigest()


def digest_response(user, realm, password, method, uri, nonce, nc, cnonce, qop):
    ha1 = md5('%s:%s:%s' % (user, realm, password))
    ha2 = md5('%s:%s' % (method, uri))
    if qop:
        return md5('%s:%s:%s:%s:%s:%s' % (ha1, nonce, nc, cnonce, qop, ha2))
    return md5('%s:%s:%s' % (ha1, nonce, ha2))


def quoted(text):
    """text as the content of a quoted-string (RFC 7230)."""
    return text.replace('\\', '\\\\').replace('"', '\\"')


def parse_params(text):
    """name=value pairs of a Digest header (after the scheme word);
    quoted values are unquoted. Later pairs of the same name win."""
    out = {}
    pos = 0
    while pos < len(text):
        m = PAIR_RE.match(text, pos)
        if not m or m.end() == pos:
            break
        value = m.group(3) if m.group(3) is not None else m.group(2).strip()
        out[m.group(1).lower()] = re.sub(r'\\(.)', r'\1', value)
        pos = m.end()
    return out


class Authenticator:
    """Checks the Authorization header of each request to the ACS.
    scheme: "none", "basic", "digest" or one of VARIANTS; bind_nonces: a
    Digest nonce counts only on the connection whose 401 carried it.
    Connections are told apart by the conn argument (any value that stays
    the same for one connection). A nonce lives nonce_lifetime seconds and
    counts for nonce_uses answers (None: any number); with stale, a right
    answer with a nonce past either is refused as STALE. For the first
    refuse_for seconds every answer is refused as a wrong password (a
    password fixed on the ACS after a while). Thread-safe (one lock for the
    nonce table)."""

    def __init__(self, scheme, user, password, bind_nonces=False, nonce_lifetime=NONCE_LIFETIME,
                 nonce_uses=None, stale=False, refuse_for=0):
        self.offer_basic = scheme == 'basic+digest'
        self.realm = VARIANTS.get(scheme, REALM)
        self.scheme = 'digest' if scheme in VARIANTS else scheme
        self.user = user or ''
        self.password = password or ''
        self.bind_nonces = bind_nonces
        self.nonce_lifetime = nonce_lifetime
        self.nonce_uses = nonce_uses
        self.stale = stale
        self.refuse_until = time.monotonic() + refuse_for
        self.lock = threading.Lock()
        self.nonces = {}            # nonce -> [issue time, last nc seen, connection, uses]

    def challenge(self, conn=None, stale=False):
        """The WWW-Authenticate value of a new 401 on the connection conn;
        stale: it says stale=true."""
        if self.scheme == 'basic':
            return 'Basic realm="%s"' % REALM
        nonce = secrets.token_hex(16)
        with self.lock:
            now = time.monotonic()
            for n in [n for n, e in self.nonces.items() if now - e[0] > max(self.nonce_lifetime, NONCE_LIFETIME)]:
                del self.nonces[n]
            self.nonces[nonce] = [now, 0, conn, 0]
        digest = 'Digest realm="%s", qop="auth", nonce="%s", opaque="%s", algorithm=MD5' % (
            quoted(self.realm), nonce, secrets.token_hex(8))
        if stale:
            digest += ', stale=true'

        return ('Basic realm="%s", ' % REALM + digest) if self.offer_basic else digest

    def check(self, method, uri, header, conn=None):
        """Returns (True, '') when the request, received on the connection
        conn, is authenticated, else (False, reason)."""
        if self.scheme == 'none':
            return True, ''
        if not header:
            return False, 'no Authorization header'
        scheme, _, rest = header.strip().partition(' ')
        if scheme.lower() != self.scheme:
            return False, 'Authorization scheme %s, expected %s' % (scheme[:20], self.scheme)
        if self.scheme == 'basic':
            return self.check_basic(rest.strip())
        return self.check_digest(method, uri, parse_params(rest), conn)

    def check_basic(self, token):
        try:
            user, sep, password = base64.b64decode(token, validate=True).decode('utf-8').partition(':')
        except (ValueError, UnicodeDecodeError):
            return False, 'Basic credentials are not base64'
        if not sep:
            return False, 'Basic credentials without ":"'
        if user != self.user or not hmac.compare_digest(password.encode(), self.password.encode()):
            return False, WRONG
        return True, ''

    def check_digest(self, method, uri, p, conn):
        missing = [k for k in ('username', 'realm', 'nonce', 'uri', 'response', 'qop', 'nc', 'cnonce')
                   if k not in p]
        if missing:
            return False, 'Digest header lacks %s' % ', '.join(missing)
        if p['realm'] != self.realm:
            return False, 'wrong realm %r' % p['realm'][:60]
        if p['qop'] != 'auth':
            return False, 'qop %r, expected auth' % p['qop'][:20]
        if p.get('algorithm', 'MD5').upper() != 'MD5':
            return False, 'algorithm %r, expected MD5' % p['algorithm'][:20]
        if p['uri'] != uri:
            return False, 'uri %r does not match the request target %r' % (p['uri'][:100], uri[:100])
        if not re.fullmatch(r'[0-9a-fA-F]{8}', p['nc']):
            return False, 'nc %r is not eight hexadecimal digits' % p['nc'][:20]
        if self.bind_nonces and self.nonce_of_another(p['nonce'], conn):
            return False, 'nonce of another connection'   # checked first: no password then
        if p['username'] != self.user or time.monotonic() < self.refuse_until:
            return False, WRONG
        want = digest_response(p['username'], self.realm, self.password, method, p['uri'],
                               p['nonce'], p['nc'], p['cnonce'], 'auth')
        if not hmac.compare_digest(want, p['response'].lower()):
            return False, WRONG
        return self.use_nonce(p['nonce'], int(p['nc'], 16), conn)

    def nonce_of_another(self, nonce, conn):
        """True when nonce was issued on a connection other than conn."""
        with self.lock:
            entry = self.nonces.get(nonce)
        return entry is not None and entry[2] != conn

    def use_nonce(self, nonce, nc, conn):
        with self.lock:
            entry = self.nonces.get(nonce)
            if entry is None:
                return False, 'unknown or expired nonce'
            if time.monotonic() - entry[0] > self.nonce_lifetime or (
                    self.nonce_uses is not None and entry[3] >= self.nonce_uses):
                return False, STALE if self.stale else 'unknown or expired nonce'
            if nc <= entry[1]:
                return False, 'nc %08x not above the last one (%08x) for this nonce' % (nc, entry[1])
            entry[1] = nc
            entry[3] += 1
        return True, ''

    def nonce_conn(self, header):
        """The connection whose 401 issued the Digest nonce that header
        answers, or None."""
        scheme, _, rest = (header or '').strip().partition(' ')
        if scheme.lower() != 'digest':
            return None
        with self.lock:
            entry = self.nonces.get(parse_params(rest).get('nonce'))
        return entry[2] if entry else None


def connection_request(url, user, password, timeout=10):
    """Sends a connection request: GET, and after a Digest 401 the same GET
    with the Digest answer (each on its own connection, as the CPE closes
    after every answer). Returns a dict: "status" (last HTTP status or
    None), "challenged" (bool), "error" (text or None)."""
    u = urllib.parse.urlsplit(url)
    target = (u.path or '/') + ('?' + u.query if u.query else '')
    result = {'url': url, 'status': None, 'challenged': False, 'error': None}
    if u.scheme != 'http' or not u.hostname:
        result['error'] = 'not an http:// URL'
        return result
    try:
        status, headers = http_get(u, target, None, timeout)
        result['status'] = status
        if status != 401:
            return result
        result['challenged'] = True
        challenge = headers.get('www-authenticate', '')
        if not challenge.lower().startswith('digest'):
            result['error'] = 'challenge is not Digest: %r' % challenge[:80]
            return result
        auth = digest_authorization(parse_params(challenge[6:]), user or '', password or '', target)
        result['status'], _ = http_get(u, target, auth, timeout)
    except (OSError, http.client.HTTPException) as e:
        result['error'] = '%s: %s' % (type(e).__name__, e)
    return result


def digest_authorization(ch, user, password, uri):
    cnonce, nc = secrets.token_hex(16), '00000001'
    qops = [q.strip() for q in ch.get('qop', '').split(',') if q.strip()]
    qop = 'auth' if 'auth' in qops else ''
    realm, nonce = ch.get('realm', ''), ch.get('nonce', '')
    resp = digest_response(user, realm, password, 'GET', uri, nonce, nc, cnonce, qop)
    parts = ['username="%s"' % user, 'realm="%s"' % realm, 'nonce="%s"' % nonce,
             'uri="%s"' % uri, 'algorithm=MD5', 'response="%s"' % resp]
    if qop:
        parts += ['qop=%s' % qop, 'nc=%s' % nc, 'cnonce="%s"' % cnonce]
    if 'opaque' in ch:
        parts.append('opaque="%s"' % ch['opaque'])
    return 'Digest ' + ', '.join(parts)


def http_get(u, target, auth, timeout):
    conn = http.client.HTTPConnection(u.hostname, u.port or 80, timeout=timeout)
    try:
        headers = {'Connection': 'close'}
        if auth:
            headers['Authorization'] = auth
        conn.request('GET', target, headers=headers)
        resp = conn.getresponse()
        resp.read(65536)
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}
    finally:
        conn.close()
