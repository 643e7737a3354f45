#!/usr/bin/env python3
"""Two or more builds of the program, and the peers, taking turns on one server.

A change to the sound path is judged against the build before it: each
contender streams in turn, round after round, on the same private PulseAudio
server as bench/stream_bench.py sets it up, so every one meets the same
machine state. Per turn and at the end: client CPU, the UI thread's wake-ups
per captured buffer, the delay beyond the queue and the gaps in the tone.

  bench/stream_ab.py <setting> <rounds> <seconds> <contender> ...

A contender is name=path for a build of the program (old=/tmp/sonavi.old),
or "pipe" or "loopback". Settings as in stream_bench.py: 3x512, 4x1024,
8x4096. For a run under load, start the busy processes around it.
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stream_bench as sb  # noqa: E402


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in sb.SETTINGS:
        raise SystemExit(__doc__)
    key, rounds, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    names = sys.argv[4:]
    s = sb.SETTINGS[key]
    root = tempfile.mkdtemp()
    server = sb.Server(root, s['rate'], s['channels'])
    results = {n: [] for n in names}
    path = None
    try:
        time.sleep(1)
        path = sb.SignalPath(server.env, s['rate'], s['channels'])
        time.sleep(1)  # past the rewind that the tone's start brings
        for _ in range(rounds):
            for n in names:
                label, _, build = n.partition('=')
                if build:
                    sb.SONAVI = os.path.abspath(build)
                t = sb.turn(server, root, s, 'sonavi' if build else label, seconds, path)
                beyond = sb.median(t['delays']) - sb.queue_ms(s) if t['delays'] else float('nan')
                results[n].append((t['client'], beyond, t['gaps'], t['ui_cpu']))
                print('%-12s client %6.2f ms/s  UI %6s ms/s  UI wakes %5s  beyond %6.1f ms  gaps %d'
                      % (label, t['client'], '%.2f' % t['ui_cpu'] if t['ui_cpu'] else '-',
                         '%.2f' % t['ui_wakes'] if t['ui_wakes'] else '-', beyond, t['gaps']), flush=True)
    finally:
        if path:
            path.close()
        server.close()
        shutil.rmtree(root, ignore_errors=True)
    print()
    for n, runs in results.items():
        cpu = [r[0] for r in runs]
        ui = [r[3] for r in runs if r[3]]
        print('%-12s client mean %6.2f median %6.2f ms/s  UI median %6s ms/s  beyond median %6.1f ms  gaps %d'
              % (n.partition('=')[0], sum(cpu) / len(cpu), sb.median(cpu), '%.2f' % sb.median(ui) if ui else '-',
                 sb.median([r[1] for r in runs]), sum(r[2] for r in runs)))


if __name__ == '__main__':
    main()
