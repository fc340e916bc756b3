"""One CWMP session as the test ACS sees it.

The session answers the Inform with an InformResponse (MaxEnvelopes 1),
answers the CPE's own requests, sends the script's RPCs one at a time once
the CPE has sent its empty POST (each after the answer to the one before),
and ends with an empty 204 response when the script is done. A scripted
misbehaviour rides on the Reply it replaces (Reply.fault); the server acts
on it. Everything the CPE does against the protocol is noted as a
violation; the session goes on where it can.
"""
from . import soap


class Reply:
    """What to send back: HTTP status, envelope text (None for an empty
    body), what the log shows of it, and the scripted misbehaviour that takes
    its place or pads it (script.Misbehaviour, or None)."""

    def __init__(self, status, text=None, method=None, msg_id=None, hold=False, args=None):
        self.fault = None
        self.status = status
        self.text = text
        self.method = method
        self.msg_id = msg_id
        self.hold = hold
        self.args = args


def is_cpe_request(name):
    return name != 'Fault' and not name.endswith('Response')


class Session:
    """State of one session. number: 1 for the first Inform of the run;
    plan: the script's SessionPlan (None: no RPCs); new_id(): a fresh RPC ID."""

    def __init__(self, number, cookie, new_id):
        self.number = number
        self.cookie = cookie
        self.new_id = new_id
        self.plan = None
        self.inform = None
        self.cpe_done = False       # the CPE's empty POST was received
        self.pending = None         # (Rpc, ID) whose answer is owed
        self.next_rpc = 0
        self.hold_sent = False      # the last ACS message carried HoldRequests 1
        self.ended = False
        self.answers = 0            # ACS messages sent (the cookie goes with the first)

    def on_message(self, msg, violations):
        """msg: the parsed CPE message, or None for an empty POST.
        Appends protocol violations (texts) to violations; returns a Reply."""
        if self.inform is None and (msg is None or msg['method'] != 'Inform'):
            violations.append('%s before the Inform' % (msg['method'] if msg else 'empty POST'))
            self.ended = True
            return Reply(400)
        if msg is None:
            return self.on_empty(violations)
        name = msg['method']
        if name == 'Inform':
            return self.on_inform(msg, violations)
        if is_cpe_request(name):
            return self.on_request(msg, violations)
        return self.on_answer(msg, violations)

    def on_inform(self, msg, violations):
        if self.inform is not None:
            violations.append('second Inform in one session')
        self.inform = msg
        hold = bool(self.plan and self.plan.hold_inform)
        self.hold_sent = hold
        return self.answer(0, lambda: Reply(
            200, soap.envelope(soap.inform_response(), msg['id'], hold),
            'InformResponse', msg['id'], hold))

    def on_empty(self, violations):
        if self.pending:
            violations.append('empty POST while the answer to %s (ID %s) is owed'
                              % (self.pending[0].name, self.pending[1]))
            self.pending = None
        self.cpe_done = True
        return self.next_or_end()

    def on_request(self, msg, violations):
        name = msg['method']
        if self.hold_sent:
            violations.append('%s sent while HoldRequests was set' % name)
        if self.cpe_done:
            violations.append('%s sent after the empty POST' % name)
        if self.pending:
            violations.append('%s sent while the answer to %s (ID %s) is owed'
                              % (name, self.pending[0].name, self.pending[1]))
        self.hold_sent = False
        body = soap.answer_cpe_request(name)
        answer = name + 'Response' if name in soap.ACS_METHODS else 'Fault'
        return Reply(200, soap.envelope(body, msg['id']), answer, msg['id'])

    def on_answer(self, msg, violations):
        if self.pending is None:
            violations.append('%s without an outstanding request' % msg['method'])
        else:
            rpc, rpc_id = self.pending
            if msg['id'] != rpc_id:
                violations.append('ID %r does not match the request ID %r' % (msg['id'], rpc_id))
            expected = (rpc.name + 'Response', 'Fault')
            if rpc.raw is None and msg['method'] not in expected:
                violations.append('%s is no answer to %s' % (msg['method'], rpc.name))
            self.pending = None
            return self.answer(self.next_rpc, self.next_or_end)
        return self.next_or_end()

    def answer(self, place, make):
        """The Reply that make() builds, with the plan's misbehaviour for
        place (the number of RPCs sent before it). A misbehaviour that ends
        the session takes the answer's place: the session ends and the
        Reply (status None) only carries it."""
        fault = self.plan.fault_at(place) if self.plan else None
        if fault and fault.ends_session():
            self.ended = True
            reply = Reply(None)
        else:
            reply = make()
        reply.fault = fault
        return reply

    def next_or_end(self):
        self.hold_sent = False
        rpcs = self.plan.rpcs if self.plan else []
        if self.next_rpc >= len(rpcs):
            self.ended = True
            return Reply(204)
        rpc = rpcs[self.next_rpc]
        self.next_rpc += 1
        rpc_id = self.new_id()
        self.pending = (rpc, rpc_id)
        self.hold_sent = rpc.hold
        return Reply(200, rpc.envelope(rpc_id), rpc.name, rpc_id, rpc.hold, rpc.args)
