#!/usr/bin/env python3
"""Delay the user hears, measured through a private PulseAudio server.

Two null sinks stand for the microphone and the headphones. A click every
second is played into "mic"; Sonavi captures "mic.monitor" and plays into
"phones"; the clicks are found again in "phones.monitor". The same clicks
played straight into "phones" give the measuring path's own latency, which
is subtracted. Settings: 4 x 1024-byte buffers, 16-bit mono 44100 Hz.

  bench/stream_latency.py <path to sonavi> [seconds, default 600]

Prints the added delay at the start and at the end, its spread, and the
configured queue; fails when the delay grows by more than one buffer.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

RATE = 44100
BUF = 1024            # bytes per buffer
COUNT = 4             # buffers per side
BUF_MS = BUF / 2 / RATE * 1000
CHUNK = 441           # frames written per step: 10 ms


def start_pulse(work):
    env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, 'run'), HOME=work)
    os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700, exist_ok=True)
    env.pop('DBUS_SESSION_BUS_ADDRESS', None)
    p = subprocess.Popen(['pulseaudio', '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
                          '--log-level=error', '-L', 'module-native-protocol-unix',
                          '-L', 'module-null-sink sink_name=mic rate=44100 channels=1',
                          '-L', 'module-null-sink sink_name=phones rate=44100 channels=1'],
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if subprocess.run(['pactl', 'info'], env=env, capture_output=True).returncode == 0:
            return p, env
        time.sleep(0.1)
    raise SystemExit('pulseaudio did not start')


class ClickPath:
    """Writes a click each second into a sink and times its arrival at a monitor."""

    def __init__(self, env, sink, monitor):
        fmt = ['--format=s16le', '--rate=%d' % RATE, '--channels=1', '--latency-msec=10', '--raw']
        self.rec = subprocess.Popen(['parec', '--device=' + monitor] + fmt, env=env, stdout=subprocess.PIPE)
        self.play = subprocess.Popen(['pacat', '--playback', '--device=' + sink] + fmt, env=env,
                                     stdin=subprocess.PIPE)
        self.sent, self.heard = [], []
        self.stop = False
        threading.Thread(target=self.reader, daemon=True).start()
        threading.Thread(target=self.writer, daemon=True).start()

    def writer(self):
        silence = bytes(CHUNK * 2)
        click = struct.pack('<h', 30000) * 32 + bytes(CHUNK * 2 - 64)
        n = 0
        t0 = time.monotonic()
        while not self.stop:
            # Real-time pace, two chunks ahead, so no pipe fills up with
            # sound that waits.
            ahead = (n - 2) * CHUNK / RATE - (time.monotonic() - t0)
            if ahead > 0:
                time.sleep(ahead)
            try:
                if n % 100 == 50:
                    self.sent.append(time.monotonic())
                    self.play.stdin.write(click)
                else:
                    self.play.stdin.write(silence)
            except BrokenPipeError:
                break
            try:
                self.play.stdin.flush()
            except BrokenPipeError:
                break
            n += 1

    def reader(self):
        frames = 0
        armed = True
        start = None
        while not self.stop:
            data = self.rec.stdout.read(CHUNK * 2)
            if not data:
                break
            if start is None:
                start = time.monotonic()
            for i in range(0, len(data) - 1, 2):
                v = struct.unpack_from('<h', data, i)[0]
                if armed and v > 15000:
                    self.heard.append(time.monotonic() - (len(data) - i) / 2 / RATE)
                    armed = False
                elif not armed and v == 0:
                    armed = True
            frames += len(data) // 2

    def close(self):
        self.stop = True
        for p in (self.play, self.rec):
            p.kill()
            p.wait()

    def delays(self):
        """Delay of each click: the first arrival after it was sent."""
        out = []
        for s in self.sent:
            later = [h for h in self.heard if h >= s]
            if later:
                out.append((later[0] - s) * 1000)
        return out


def main():
    exe = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 600
    work = tempfile.mkdtemp()
    pulse, env = start_pulse(work)
    try:
        cfg = os.path.join(work, 'cfg', 'Kelvane', 'Sonavi')
        os.makedirs(cfg)
        with open(os.path.join(cfg, 'Sonavi.ini'), 'wb') as f:
            f.write(('\ufeff\r\n[Options]\r\nInBuffers=%d\r\nOutBuffers=%d\r\nBuffer=%d\r\nBits=1\r\n'
                     'Frequency=44100\r\nStereo=0\r\nIn=1\r\nOut=2\r\n' % (COUNT, COUNT, BUF)).encode())
        senv = dict(env, XDG_CONFIG_HOME=os.path.join(work, 'cfg'), QT_QPA_PLATFORM='offscreen',
                    SONAVI_ALSA_CAPTURE='pulse', SONAVI_ALSA_PLAYBACK='pulse',
                    PULSE_SOURCE='mic.monitor', PULSE_SINK='phones')
        sonavi = subprocess.Popen([exe, '-Record'], env=senv, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        time.sleep(2)
        # The measuring path's own latency, taken while the program plays
        # into the same sink, so both paths meet the same server state.
        base = ClickPath(env, 'phones', 'phones.monitor')
        time.sleep(6)
        base.close()
        baseline = sorted(base.delays()[1:])
        floor = baseline[len(baseline) // 2]
        path = ClickPath(env, 'mic', 'phones.monitor')
        time.sleep(seconds)
        path.close()
        sonavi.send_signal(signal.SIGTERM)
        sonavi.wait(timeout=10)
        d = [x - floor for x in path.delays()[2:]]
        if len(d) < 4:
            raise SystemExit('too few clicks came through: %r' % d)
        k = max(3, len(d) // 4)
        med = lambda xs: sorted(xs)[len(xs) // 2]
        first, last = med(d[:k]), med(d[-k:])
        queue = COUNT * BUF_MS
        print('measuring path latency: %.1f ms' % floor)
        print('configured playback queue: %d x %.1f ms = %.1f ms' % (COUNT, BUF_MS, queue))
        print('added delay (median of first and last %d clicks): first %.1f ms, last %.1f ms; '
              'min %.1f, max %.1f over %d clicks in %d s' % (k, first, last, min(d), max(d), len(d), seconds))
        print('beyond the queue: %.1f ms (one buffer is %.1f ms)' % (last - queue, BUF_MS))
        growth = last - first
        print('growth over the run: %.1f ms' % growth)
        if growth > BUF_MS:
            raise SystemExit('FAIL: the delay grew')
        print('PASS')
    finally:
        pulse.kill()
        pulse.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
