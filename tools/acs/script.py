"""RPC scripts of the test ACS.

One RPC per line, words split as by a POSIX shell (quotes keep blanks;
"" is an empty word; "#" starts a comment):

    GetRPCMethods
    GetParameterValues NAME...
    SetParameterValues [--key=KEY] NAME=[TYPE:]VALUE...
    GetParameterNames PATH [NEXTLEVEL]      (NEXTLEVEL sent as written; false)
    ScheduleInform DELAY [COMMANDKEY]       (both sent as written)
    Download ARG=VALUE...                   (CommandKey FileType URL Username
                                             Password FileSize TargetFileName
                                             DelaySeconds SuccessURL FailureURL;
                                             sent in that order, absent ones left
                                             out)
    Upload ARG=VALUE...                     (CommandKey FileType URL Username
                                             Password DelaySeconds)
    Reboot [COMMANDKEY]
    FactoryReset
    AddObject PATH [PARAMETERKEY]
    DeleteObject PATH [PARAMETERKEY]
    SetParameterAttributes NAME[=NOTIFICATION][@ACCESS]...
                                            (=N sets the notification, @A the
                                             access list to the one entry A;
                                             what is not given is not changed)
    GetParameterAttributes NAME...
    raw FILE                                (a whole envelope, path relative
                                             to the script; "@ID@" in it is
                                             replaced by the RPC's ID)

TYPE is one of string, int, unsignedInt, boolean, dateTime, base64 (string
when absent or not one of these; the value then is everything after "=").
Any RPC line may start with "hold": the RPC is sent with HoldRequests 1.
"hold InformResponse" makes the session's InformResponse carry
HoldRequests 1. The lines before the first "session" line are the first
session's RPCs; each "session" line starts the list of the next session.
"session EVENT" (the rest of the line is one event code, "1 BOOT") starts
a list that waits for the next session whose Inform carries that event:
sessions before it, whose Informs do not, get no RPCs. The lists are taken
in order, so a session that the CPE starts by itself does not take the
list meant for the one a test causes.

Misbehaviour lines take the place of the ACS's next answer: at the top of a
session's list, of the InformResponse; after an RPC line, of the message
that follows the CPE's answer to that RPC (one line per place):

    drop                the connection is closed without an answer
    garbage             bytes that are not HTTP are sent, then the
                        connection is closed
    stall               the CPE's message is read and never answered; the
                        connection is kept until the CPE closes it (or the
                        read time-out)
    oversize BYTES      the answer goes out as usual (200, the InformResponse
                        or the next RPC, which must exist), its body padded
                        with blanks before </SOAP-ENV:Envelope> to BYTES
                        bytes (a larger envelope is sent as it is); the
                        session goes on

A session that drop, garbage or stall ends is logged as ended ("session_end"
with reason "scripted drop", "scripted garbage" or "scripted stall"); the
rest of its list is not sent, and the next Inform (the CPE's retry) takes
the next session's list.
"""
import os
import shlex

from . import soap


class ScriptError(Exception):
    pass


MISBEHAVIOURS = ('drop', 'garbage', 'stall', 'oversize')


class Rpc:
    def __init__(self, name, args, body=None, raw=None, hold=False):
        self.name = name        # method name (the file name for raw)
        self.args = args        # what the log shows
        self.body = body        # method element text
        self.raw = raw          # whole envelope text, for raw
        self.hold = hold

    def envelope(self, msg_id):
        if self.raw is not None:
            return self.raw.replace('@ID@', msg_id)
        return soap.envelope(self.body, msg_id, self.hold)


class Misbehaviour:
    """A scripted misbehaviour: kind ("drop", "garbage", "stall",
    "oversize"), the body size for oversize, the script line (for errors)."""

    ENDS_SESSION = ('drop', 'garbage', 'stall')

    def __init__(self, kind, size=None, line=0):
        self.kind = kind
        self.size = size
        self.line = line

    def ends_session(self):
        return self.kind in self.ENDS_SESSION


class SessionPlan:
    def __init__(self):
        self.rpcs = []
        self.hold_inform = False
        self.faults = {}        # place (RPCs before it) -> Misbehaviour
        self.event = None       # the event code an Inform must carry, if any

    def fits(self, events):
        return self.event is None or self.event in events

    def fault_at(self, place):
        return self.faults.get(place)


def parse_value(token):
    name, sep, rest = token.partition('=')
    if not sep or not name:
        raise ScriptError('%r is not NAME=[TYPE:]VALUE' % token)
    typ, colon, value = rest.partition(':')
    if colon and typ in soap.VALUE_TYPES:
        return name, typ, value
    return name, 'string', rest


def make_spv(words):
    key, params = '', []
    for w in words:
        if w.startswith('--key='):
            key = w[len('--key='):]
        else:
            params.append(parse_value(w))
    if not params:
        raise ScriptError('SetParameterValues needs at least one NAME=VALUE')
    args = {'params': [{'name': n, 'type': t, 'value': v} for n, t, v in params], 'key': key}
    return Rpc('SetParameterValues', args, soap.set_parameter_values(params, key))


def make_gpn(words):
    if not 1 <= len(words) <= 2:
        raise ScriptError('GetParameterNames takes PATH [NEXTLEVEL]')
    path, level = words[0], words[1] if len(words) > 1 else 'false'
    return Rpc('GetParameterNames', {'path': path, 'next_level': level},
               soap.get_parameter_names(path, level))


def make_schedule(words):
    if not 1 <= len(words) <= 2:
        raise ScriptError('ScheduleInform takes DELAY [COMMANDKEY]')
    delay, key = words[0], words[1] if len(words) > 1 else ''
    return Rpc('ScheduleInform', {'delay': delay, 'command_key': key},
               soap.schedule_inform(delay, key))


def make_named(name, allowed, words):
    args = {}
    for w in words:
        key, sep, value = w.partition('=')
        if not sep or key not in allowed:
            raise ScriptError('%s takes ARG=VALUE with ARG one of %s' % (name, ' '.join(allowed)))
        args[key] = value
    body = soap.download(args) if name == 'Download' else soap.upload(args)
    return Rpc(name, {k: v for k, v in args.items() if k != 'Password'}, body)


def make_object(name, words):
    if not 1 <= len(words) <= 2:
        raise ScriptError('%s takes PATH [PARAMETERKEY]' % name)
    path, key = words[0], words[1] if len(words) > 1 else ''
    build = soap.add_object if name == 'AddObject' else soap.delete_object
    return Rpc(name, {'path': path, 'key': key}, build(path, key))


def make_reboot(words):
    if len(words) > 1:
        raise ScriptError('Reboot takes [COMMANDKEY]')
    key = words[0] if words else ''
    return Rpc('Reboot', {'command_key': key}, soap.reboot(key))


def parse_attribute(word):
    name, access = word, None
    if '@' in name:
        name, access = name.split('@', 1)
    noti = None
    if '=' in name:
        name, noti = name.split('=', 1)
    if not name:
        raise ScriptError('%r is not NAME[=NOTIFICATION][@ACCESS]' % word)
    return name, noti, access


def make_spa(words):
    if not words:
        raise ScriptError('SetParameterAttributes needs at least one NAME')
    structs = [parse_attribute(w) for w in words]
    args = {'params': [{'name': n, 'notification': v, 'access': a} for n, v, a in structs]}
    return Rpc('SetParameterAttributes', args, soap.set_parameter_attributes(structs))


def make_raw(words, base):
    if len(words) != 1:
        raise ScriptError('raw takes one FILE')
    path = os.path.join(base, words[0])
    try:
        with open(path, encoding='utf-8') as f:
            return Rpc('raw ' + words[0], {'file': words[0]}, raw=f.read())
    except OSError as e:
        raise ScriptError('cannot read %s: %s' % (path, e.strerror)) from None


def make_rpc(word, rest, base):
    if word == 'GetRPCMethods' and not rest:
        return Rpc(word, {}, soap.get_rpc_methods())
    if word == 'GetParameterValues':
        return Rpc(word, {'names': rest}, soap.get_parameter_values(rest))
    if word == 'FactoryReset' and not rest:
        return Rpc(word, {}, soap.factory_reset())
    if word == 'GetParameterAttributes' and rest:
        return Rpc(word, {'names': rest}, soap.get_parameter_attributes(rest))
    makers = {'SetParameterValues': make_spv, 'GetParameterNames': make_gpn,
              'ScheduleInform': make_schedule, 'raw': lambda w: make_raw(w, base),
              'Download': lambda w: make_named('Download', soap.DOWNLOAD_ARGS, w),
              'Upload': lambda w: make_named('Upload', soap.UPLOAD_ARGS, w),
              'AddObject': lambda w: make_object('AddObject', w),
              'DeleteObject': lambda w: make_object('DeleteObject', w),
              'Reboot': make_reboot, 'SetParameterAttributes': make_spa}
    if word not in makers:
        raise ScriptError('unknown RPC %r (or wrong arguments)' % word)
    return makers[word](rest)


def make_misbehaviour(words, line):
    kind, rest = words[0], words[1:]
    if kind == 'oversize':
        if len(rest) != 1 or not rest[0].isdigit() or int(rest[0]) < 1:
            raise ScriptError('oversize takes BYTES (a positive number)')
        return Misbehaviour(kind, int(rest[0]), line)
    if rest:
        raise ScriptError('%s takes no arguments' % kind)
    return Misbehaviour(kind, None, line)


def add_misbehaviour(plan, words, line):
    place = len(plan.rpcs)
    if place in plan.faults:
        raise ScriptError('a second misbehaviour in place of the same answer')
    plan.faults[place] = make_misbehaviour(words, line)


def check_oversize(plans):
    """Every oversize after an RPC needs a next RPC to pad."""
    for plan in plans:
        for place, fault in plan.faults.items():
            if fault.kind == 'oversize' and place and place >= len(plan.rpcs):
                raise ScriptError('line %d: oversize needs an RPC after it to pad' % fault.line)


def parse_lines(lines, base):
    """Parses script lines; returns a list of SessionPlan. base is the
    folder that raw FILE names are relative to."""
    plans = [SessionPlan()]
    for number, line in enumerate(lines, 1):
        try:
            words = shlex.split(line, comments=True)
            if not words:
                continue
            hold = words[0] == 'hold'
            if hold:
                words = words[1:]
            if words[:1] == ['session'] and not hold:
                plans.append(SessionPlan())
                plans[-1].event = ' '.join(words[1:]) or None
            elif words and words[0] in MISBEHAVIOURS:
                if hold:
                    raise ScriptError('"hold" does not apply to %s' % words[0])
                add_misbehaviour(plans[-1], words, number)
            elif hold and words == ['InformResponse']:
                plans[-1].hold_inform = True
            elif words:
                rpc = make_rpc(words[0], words[1:], base)
                if hold and rpc.raw is not None:
                    raise ScriptError('"hold" does not apply to raw (write HoldRequests in the file)')
                rpc.hold = hold
                plans[-1].rpcs.append(rpc)
            else:
                raise ScriptError('"hold" needs an RPC')
        except (ScriptError, ValueError) as e:
            raise ScriptError('line %d: %s' % (number, e)) from None
    check_oversize(plans)
    return plans


def load(path):
    """Reads a script file; raises ScriptError naming the file and line."""
    try:
        with open(path, encoding='utf-8') as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise ScriptError('%s: %s' % (path, e.strerror)) from None
    try:
        return parse_lines(lines, os.path.dirname(os.path.abspath(path)))
    except ScriptError as e:
        raise ScriptError('%s: %s' % (path, e)) from None
