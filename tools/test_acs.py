#!/usr/bin/env python3
"""A small ACS for tests and the demo, on 127.0.0.1 only.

    tools/test_acs.py --port N [--tls CERT KEY]
        [--auth none|basic|digest|basic+digest|digest-quoted]
        [--user U --password P] [--bind-nonces] [--auth-close]
        [--nonce-lifetime S] [--nonce-uses N] [--stale] [--refuse-for S]
        [--refuse-after-inform] [--close-after-inform] [--drop-empty]
        [--interim [continue|hints]]
        [--close-after-401] [--close-on-repeat] [--drop-wrong]
        [--script FILE] [--sessions K]
        [--cr-url URL --cr-user U --cr-password P] [--log FILE]
        [--schema XSD] [--strict] [--read-timeout S] [--timeout S]

It answers each Inform with an InformResponse (MaxEnvelopes 1, a session
cookie), answers the CPE's requests (TransferComplete and the like), runs
the script's RPCs after the CPE's empty POST (format: tools/acs/script.py)
and ends each session with a 204 (or misbehaves where the script says:
drop, garbage, stall, oversize). With --cr-url it sends a Digest
connection request after a session (after each one while more are
expected with --sessions, else after the first). Port 0 takes a free port;
the first line of the output names the URL.

--bind-nonces ties each Digest nonce to the TCP connection whose 401
carried it (a new connection gets a new challenge; an answer with another
connection's nonce is refused), as some ACSs keep their nonces. With
--auth-close every 401 says "Connection: close" and the ACS closes the
connection after it; without it the connection stays open. A CPE whose
password is not --password gets a 401 for every request.

Closes that an ACS makes without saying so: --close-after-401 closes the
connection after each 401, which does not say "Connection: close";
--close-on-repeat closes the connection, unanswered, on the request that
follows a 401 on it; --drop-wrong closes it in place of the 401 for an
answer with a wrong password (as a server does that drops a failed
authentication).

A Digest nonce lives --nonce-lifetime seconds (default 600) and counts for
--nonce-uses answers (default any number); an answer with an older one is
refused, and with --stale its 401 says stale=true. --refuse-for S refuses
every answer as a wrong password during the first S seconds (a password
fixed on the ACS after a while).

Misbehaviours of every session: --refuse-after-inform answers the Inform
(unchecked) and gives every later request of the session a 401 with a
fresh challenge; --close-after-inform sends the InformResponse with
"Connection: close" and closes; --drop-empty closes the connection in
place of the 204 that would end the session.

--interim writes a "100 Continue" (with "hints" then also a "103 Early
Hints" with a Link header) before each answer, 401s and errors included,
each response a write of its own, as HTTP lets a server do unasked.

Output: one readable block per message on standard output (passwords
masked) and, with --log, one JSON record per line: kind "message"
(dir, session, http, method, id, events, params, fault, status,
schema_ok, schema_error, violations, cookie_ok, args, padded_to), "auth"
(a refused request and why; peer, conn, the connection's number in
the run, and nonce_conn, the number of the connection whose 401 issued the nonce
it answered; retry_count, the RetryCount its body holds, or null; dropped:
no 401 was sent), "garbage", "misbehave" (session, action; conn for the
closes above), "timeout", "session_end" (session, reason, rpcs_sent),
"connection_request", "start", "stop" (connections: how many the run
accepted).

Every SOAP message from the CPE is checked against the CWMP schema
(default: tests/conformance/cwmp-1-0.xsd in the checkout) with
xmllint, offline. Exit status: 0; 1 with --strict when a message failed the
check; 2 for bad options or a script error; 3 when --timeout ended the run
before --sessions sessions.
"""
import argparse
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from acs import report, schema, script  # noqa: E402
from acs.server import AcsServer, Config  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_XSD = os.path.join(REPO, 'tests', 'conformance', 'cwmp-1-0.xsd')


def options(argv):
    p = argparse.ArgumentParser(description='Test ACS on 127.0.0.1.')
    p.add_argument('--port', type=int, required=True, help='listening port (0: any free one)')
    p.add_argument('--tls', nargs=2, metavar=('CERT', 'KEY'), help='serve HTTPS')
    p.add_argument('--auth', choices=('none', 'basic', 'digest', 'basic+digest', 'digest-quoted'),
                   default='none', help='basic+digest and digest-quoted: see acs/auth.py')
    p.add_argument('--user', default='')
    p.add_argument('--password', default='')
    p.add_argument('--bind-nonces', action='store_true',
                   help='a Digest nonce counts only on the connection of its 401')
    p.add_argument('--auth-close', action='store_true',
                   help='each 401 closes the connection ("Connection: close")')
    p.add_argument('--nonce-lifetime', type=float, default=600.0,
                   help='seconds a Digest nonce lives (default 600)')
    p.add_argument('--nonce-uses', type=int, help='answers a Digest nonce counts for')
    p.add_argument('--stale', action='store_true',
                   help='a right answer with an old nonce gets a 401 with stale=true')
    p.add_argument('--refuse-for', type=float, default=0.0,
                   help='seconds from the start in which every answer is refused')
    p.add_argument('--refuse-after-inform', action='store_true',
                   help='every request after the Inform of a session gets a 401')
    p.add_argument('--close-after-inform', action='store_true',
                   help='the InformResponse closes the connection')
    p.add_argument('--drop-empty', action='store_true',
                   help='the connection is closed in place of the closing 204')
    p.add_argument('--interim', nargs='?', const='continue', choices=('continue', 'hints'),
                   help='interim responses before each answer (default: continue)')
    p.add_argument('--close-after-401', action='store_true',
                   help='each 401 is followed by a close it does not announce')
    p.add_argument('--close-on-repeat', action='store_true',
                   help='the request after a 401 on its connection is closed unanswered')
    p.add_argument('--drop-wrong', action='store_true',
                   help='a wrong password closes the connection without a 401')
    p.add_argument('--script', help='RPC script file')
    p.add_argument('--cr-url', help='connection-request URL of the CPE (http://)')
    p.add_argument('--cr-user', default='')
    p.add_argument('--cr-password', default='')
    p.add_argument('--sessions', type=int, help='exit after this many sessions')
    p.add_argument('--log', help='JSON-lines log file (appended)')
    p.add_argument('--schema', default=DEFAULT_XSD, help='CWMP schema file')
    p.add_argument('--strict', action='store_true',
                   help='exit 1 when any message failed the schema check')
    p.add_argument('--read-timeout', type=float, default=30.0,
                   help='seconds a read may wait (default 30)')
    p.add_argument('--timeout', type=float, help='longest run time in seconds')
    a = p.parse_args(argv)
    if a.auth != 'none' and not a.user:
        p.error('--auth %s needs --user' % a.auth)
    if a.sessions is not None and a.sessions < 1:
        p.error('--sessions must be 1 or more')
    return p, a


def validator(path, parser):
    if not os.path.exists(path):
        print('warning: no schema at %s: messages are not checked' % path, file=sys.stderr)
        return None
    try:
        return schema.Validator(path)
    except Exception as e:      # an unreadable schema file: say so and stop
        parser.error('cannot read the schema %s: %s' % (path, e))


def main(argv):
    parser, a = options(argv)
    try:
        plans = script.load(a.script) if a.script else []
    except script.ScriptError as e:
        parser.error(str(e))
    cfg = Config(port=a.port, tls=a.tls, auth=a.auth, user=a.user, password=a.password,
                 bind_nonces=a.bind_nonces, auth_close=a.auth_close,
                 nonce_lifetime=a.nonce_lifetime, nonce_uses=a.nonce_uses, stale=a.stale,
                 refuse_for=a.refuse_for, refuse_after_inform=a.refuse_after_inform,
                 close_after_inform=a.close_after_inform, drop_empty=a.drop_empty,
                 interim=a.interim,
                 close_after_401=a.close_after_401, close_on_repeat=a.close_on_repeat,
                 drop_wrong=a.drop_wrong,
                 plans=plans, cr_url=a.cr_url, cr_user=a.cr_user, cr_password=a.cr_password,
                 sessions=a.sessions, validator=validator(a.schema, parser),
                 read_timeout=a.read_timeout, run_timeout=a.timeout)
    rep = report.Reporter(a.log)
    try:
        server = AcsServer(cfg, rep)
    except (OSError, ValueError) as e:
        parser.error('cannot start: %s' % e)
    signal.signal(signal.SIGTERM, lambda *_: server.stop())
    signal.signal(signal.SIGINT, lambda *_: server.stop())
    complete = server.run()
    failures = rep.schema_failures
    rep.close()
    if not complete:
        return 3
    if a.strict and failures:
        print('%d message(s) failed the schema check' % failures, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
