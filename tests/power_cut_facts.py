#!/usr/bin/env python3
"""What the power-cut test reads from a test ACS log (tools/test_acs.py
--log): one fact per line, its fields separated by tabs, in the order of
the log.

    rpc ACKED METHOD NAME VALUE   for each value of a SetParameterValues
                                  (NAME "ParameterKey" for its key), each
                                  notification of a SetParameterAttributes,
                                  and each Download, Upload, Reboot and
                                  FactoryReset (NAME its CommandKey, VALUE
                                  empty); ACKED 1 when the CPE's response to
                                  it arrived
    event T CONFIRMED CODE KEY    for each event of each Inform; T the time
                                  the ACS logged the Inform (seconds since
                                  1970)
    transfer CONFIRMED KEY CODE   for each TransferComplete (CODE its fault
                                  code)
    attribute NAME NOTIFICATION   for each entry of a
                                  GetParameterAttributesResponse

CONFIRMED is 1 when the CPE sent another message in the same session after
that one: it had the ACS's answer, so the message counts as delivered.

    power_cut_facts.py LOG
"""
import json
import sys


def main(path):
    with open(path, encoding='utf-8') as f:
        records = [json.loads(line) for line in f if line.strip()]
    msgs = [r for r in records if r.get('kind') == 'message']
    answered = {m['id'] for m in msgs if m['dir'] == 'cpe->acs' and m.get('id')
                and m.get('method', '').endswith('Response')}
    out = []
    for i, m in enumerate(msgs):
        if m['dir'] == 'acs->cpe':
            out += rpc_facts(m, m.get('id') in answered)
            continue
        later = any(n['dir'] == 'cpe->acs' and n['session'] == m['session'] for n in msgs[i + 1:])
        confirmed = '1' if later else '0'
        method = m.get('method')
        if method == 'Inform':
            out += [['event', str(m['t']), confirmed, code, key]
                    for code, key in zip(m['events'], m['command_keys'])]
        elif method == 'TransferComplete':
            out.append(['transfer', confirmed, m['command_key'] or '', m['fault']['code'] or ''])
        elif method == 'GetParameterAttributesResponse':
            out += [['attribute', p['name'], p['notification']] for p in m['params']]
    for fields in out:
        print('\t'.join(['' if f is None else f for f in fields]))


def rpc_facts(m, acked):
    """The rpc lines of the ACS's request m."""
    ack = '1' if acked else '0'
    args = m.get('args') or {}
    method = m.get('method')
    if method == 'SetParameterValues':
        return ([['rpc', ack, method, p['name'], p['value']] for p in args['params']] +
                [['rpc', ack, method, 'ParameterKey', args['key']]])
    if method == 'SetParameterAttributes':
        return [['rpc', ack, method, p['name'], p['notification']] for p in args['params']]
    if method in ('Download', 'Upload', 'Reboot'):
        return [['rpc', ack, method, args.get('CommandKey', args.get('command_key')), '']]
    if method == 'FactoryReset':
        return [['rpc', ack, method, '', '']]
    return []


if __name__ == '__main__':
    main(sys.argv[1])
