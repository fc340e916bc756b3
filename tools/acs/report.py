"""What the test ACS tells: one readable block per exchange on standard
output, and one JSON record per event in the machine-readable log.

Values of parameters whose name ends in "Password" are masked in both
(an empty value stays empty, so a reader can still see that none was
given); the JSON record adds the SHA-256 of a masked value as
"value_sha256", so that a test can check which value came without any log
holding it. Credentials from HTTP headers never reach either output.
"""
import hashlib
import json
import sys
import threading
import time

MASK = '********'


def is_secret(name):
    return bool(name) and name.lower().endswith('password')


def masked(params):
    out = []
    for p in params or []:
        p = dict(p)
        if is_secret(p.get('name')) and p.get('value'):
            p['value_sha256'] = hashlib.sha256(p['value'].encode()).hexdigest()
            p['value'] = MASK
        out.append(p)
    return out


class Reporter:
    """Thread-safe writer of both outputs. log_path may be None (no JSON)."""

    def __init__(self, log_path=None, stream=None):
        self.stream = stream or sys.stdout
        self.lock = threading.Lock()
        self.log = open(log_path, 'a', encoding='utf-8') if log_path else None
        self.schema_failures = 0

    def close(self):
        with self.lock:
            if self.log:
                self.log.close()
                self.log = None

    def say(self, text):
        with self.lock:
            self.stream.write(text + '\n')
            self.stream.flush()

    def record(self, kind, **fields):
        """Writes one JSON record {"t", "kind", ...fields}; params masked."""
        if 'params' in fields:
            fields['params'] = masked(fields['params'])
        rec = {'t': round(time.time(), 3), 'kind': kind}
        rec.update(fields)
        with self.lock:
            if fields.get('schema_ok') is False:
                self.schema_failures += 1
            if self.log:
                self.log.write(json.dumps(rec, sort_keys=True) + '\n')
                self.log.flush()

    def message(self, direction, session, http, msg=None, rpc_args=None, **extra):
        """One SOAP or empty message: readable block and JSON record.
        direction: "cpe->acs" or "acs->cpe"; http: "POST /path" or a status;
        msg: the parsed message (soap.parse) or None for an empty body."""
        fields = {'dir': direction, 'session': session, 'http': http}
        fields.update(extra)
        if msg:
            fields.update({k: v for k, v in msg.items() if v is not None})
        if rpc_args:
            fields['args'] = dict(rpc_args)
            if 'params' in rpc_args:
                fields['args']['params'] = masked(rpc_args['params'])
        self.say(readable(fields))
        self.record('message', **fields)


def attributes(p):
    """One parameter's attributes as sent or answered (None: not changed)."""
    access = p.get('access')
    return '%s notification %s access %s' % (
        p.get('name'), p.get('notification'),
        access if not isinstance(access, list) else ','.join(access))


def readable(f):
    arrow = '<-- CPE' if f['dir'] == 'cpe->acs' else '--> ACS'
    head = '%s [session %s] %s %s' % (arrow, f.get('session'), f['http'], f.get('method', '(empty)'))
    if f.get('id') is not None:
        head += ' ID=%s' % f['id']
    if f.get('hold'):
        head += ' HoldRequests=%s' % f['hold']
    lines = [head]
    if f.get('events'):
        lines.append('    events: ' + ', '.join(f['events']))
    for key in ('instancenumber', 'status', 'command_key', 'start', 'complete', 'faultstring'):
        if f.get(key) is not None:
            lines.append('    %s: %s' % (key, f[key]))
    fault = f.get('fault')
    if fault:
        lines.append('    fault %s %s' % (fault.get('code'), fault.get('string')))
        for p in fault.get('params') or []:
            lines.append('      %s: %s %s' % (p['name'], p['code'], p['string']))
    for p in masked(f.get('params')):
        if 'writable' in p:
            lines.append('    %s (writable %s)' % (p.get('name'), p.get('writable')))
        elif 'notification' in p:
            lines.append('    %s' % attributes(p))
        else:
            lines.append('    %s = %s' % (p.get('name'), p.get('value')))
    lines += ['    %s' % m for m in f.get('methods') or []]
    for key, value in (f.get('args') or {}).items():
        if key == 'params':
            lines += ['    %s' % (attributes(p) if 'notification' in p else
                                  '%s = %s' % (p['name'], p['value'])) for p in value]
        elif isinstance(value, list):
            lines += ['    %s' % v for v in value]
        else:
            lines.append('    %s: %s' % (key, value))
    if f.get('schema_ok') is False:
        lines.append('    SCHEMA CHECK FAILED: ' + f.get('schema_error', '').replace('\n', '\n      '))
    for v in f.get('violations') or []:
        lines.append('    PROTOCOL VIOLATION: ' + v)
    return '\n'.join(lines)
