#!/usr/bin/env python3
"""Delay and load of live monitoring against a real-time sound server.

A private PulseAudio daemon runs two null sinks: "mic" stands for the
microphone and "phones" for the headphones. Each contender captures
"mic.monitor" and plays into "phones":

  sonavi     the program, through ALSA's "pulse" device;
  pipe       arecord | aplay, through the same device, with the same period
             and ring sizes as the program's buffers;
  loopback   PulseAudio's module-loopback, with the program's queue as its
             latency.

Delay: a click every second is played into "mic" and found again in
"phones.monitor"; the same clicks played straight into "phones" give the
measuring path's own latency, which is subtracted. Settings: 4 x 1024-byte
buffers, 16-bit mono 44100 Hz. The program's delay must exceed its queue by
at most one buffer plus the server's own latency and must not grow.

Load: CPU time (from the scheduler's per-thread run times) per second of
audio at 16-bit stereo 48 kHz with 8 x 4096-byte buffers, no visualisation,
in alternating rounds so that all contenders meet the same machine state.
"client" is the contender's own processes; "server" is what the sound
server used beyond its idle load. The program's client CPU must be at most
1.5 times the pipe's.

  bench/stream_bench.py <path to sonavi> [--delay-seconds N] [--cpu-seconds N]
                        [--rounds N] [--only sonavi,pipe,loopback]
                        [--skip-delay] [--skip-cpu]

Exit status 1 when a goal is missed.
"""
import argparse
import glob
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

CONTENDERS = ('sonavi', 'pipe', 'loopback')
SONAVI = 'sonavi'  # the program's path, from the command line


def cpu_ns(pids):
    """Run time of every thread of the processes, in ns."""
    total = 0
    for pid in pids:
        for f in glob.glob('/proc/%d/task/*/schedstat' % pid):
            try:
                with open(f) as h:
                    total += int(h.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total


class Server:
    """A private PulseAudio daemon with the two null sinks."""

    def __init__(self, work, rate, channels):
        self.env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, 'run'), HOME=work,
                        PULSE_RUNTIME_PATH=os.path.join(work, 'run', 'pulse'))
        self.env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        self.env.pop('PULSE_SERVER', None)
        os.makedirs(self.env['XDG_RUNTIME_DIR'], mode=0o700, exist_ok=True)
        sink = 'module-null-sink sink_name=%%s rate=%d channels=%d' % (rate, channels)
        # STREAM_BENCH_SERVER_LOG=<file>: the server's debug log (underruns).
        log = os.environ.get('STREAM_BENCH_SERVER_LOG')
        self.proc = subprocess.Popen(
            ['pulseaudio', '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
             '--log-level=' + ('debug' if log else 'error'), '--log-target=stderr',
             '-L', 'module-native-protocol-unix', '-L', sink % 'mic', '-L', sink % 'phones'],
            env=self.env, stdout=subprocess.DEVNULL, stderr=open(log, 'w') if log else subprocess.DEVNULL)
        for _ in range(100):
            if self.pactl('info').returncode == 0:
                return
            time.sleep(0.1)
        self.close()
        raise SystemExit('pulseaudio did not start')

    def pactl(self, *args):
        return subprocess.run(['pactl'] + list(args), env=self.env, capture_output=True, text=True)

    def close(self):
        self.proc.kill()
        self.proc.wait()


class Contender:
    """One way from "mic.monitor" to "phones", started and stopped."""

    def __init__(self, name, server, work, rate, channels, count, size):
        self.name, self.server = name, server
        self.pids, self.procs, self.module, self.log = [], [], None, None
        frames = size // (2 * channels)
        self.queue_ms = count * frames * 1000.0 / rate
        env = dict(server.env, PULSE_SOURCE='mic.monitor', PULSE_SINK='phones')
        if name == 'sonavi':
            cfg = os.path.join(work, 'cfg', 'Kelvane', 'Sonavi')
            os.makedirs(cfg, exist_ok=True)
            # Options: 16-bit, "Record" in, "As Input" out.
            with open(os.path.join(cfg, 'Sonavi.ini'), 'wb') as f:
                f.write(('\ufeff\r\n[Options]\r\nInBuffers=%d\r\nOutBuffers=%d\r\nBuffer=%d\r\nBits=1\r\n'
                         'Frequency=%d\r\nStereo=%d\r\nIn=1\r\nOut=2\r\n'
                         % (count, count, size, rate, 1 if channels == 2 else 0)).encode())
            env.update(XDG_CONFIG_HOME=os.path.join(work, 'cfg'), QT_QPA_PLATFORM='offscreen',
                       SONAVI_ALSA_CAPTURE='pulse', SONAVI_ALSA_PLAYBACK='pulse')
            # Its debug log tells when the output ran short of captured sound.
            self.log = os.path.join(cfg, 'Log', 'Sonavi.log')
            self.procs.append(subprocess.Popen([SONAVI, '-Record', '-Log=Debug'], env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        elif name == 'pipe':
            args = ['-q', '-D', 'pulse', '-f', 'S16_LE', '-c', str(channels), '-r', str(rate),
                    '--period-size=%d' % frames, '--buffer-size=%d' % (count * frames), '-t', 'raw']
            rec = subprocess.Popen(['arecord'] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            play = subprocess.Popen(['aplay'] + args, env=env, stdin=rec.stdout, stderr=subprocess.DEVNULL)
            rec.stdout.close()
            self.procs += [rec, play]
        else:
            r = server.pactl('load-module', 'module-loopback', 'source=mic.monitor', 'sink=phones',
                             'latency_msec=%d' % round(self.queue_ms), 'source_dont_move=true',
                             'sink_dont_move=true')
            if r.returncode != 0:
                raise SystemExit('module-loopback did not load: ' + r.stderr.strip())
            self.module = r.stdout.strip()
        self.pids = [p.pid for p in self.procs]

    def short_outputs(self):
        """How often the program's output found less than a buffer waiting."""
        try:
            with open(self.log, encoding='utf-8', errors='replace') as f:
                return sum('Output ran short of captured sound' in line for line in f)
        except (OSError, TypeError):
            return 0

    def alive(self):
        return all(p.poll() is None for p in self.procs)

    def stop(self):
        if self.module:
            self.server.pactl('unload-module', self.module)
        for p in self.procs:
            p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class ClickPath:
    """Plays a click each second into "mic" and times it at "mic.monitor" and
    at "phones.monitor". Both monitors are read the same way, so the
    difference is the contender's path alone: what it adds between the
    microphone's sound and the headphones' sound."""

    CHUNK = 441  # frames per step: 10 ms

    def __init__(self, env, rate):
        self.rate = rate
        fmt = ['--format=s16le', '--rate=%d' % rate, '--channels=1', '--raw']
        self.readers = [subprocess.Popen(['parec', '--device=' + m, '--latency-msec=10'] + fmt, env=env,
                                         stdout=subprocess.PIPE) for m in ('mic.monitor', 'phones.monitor')]
        # The click source keeps 100 ms queued: it must never run dry, since
        # the sink would then rewind and its monitor deliver sound twice.
        self.play = subprocess.Popen(['pacat', '--playback', '--device=mic', '--latency-msec=100'] + fmt, env=env,
                                     stdin=subprocess.PIPE)
        self.heard = ([], [])
        self.done = False
        self.threads = [threading.Thread(target=self.reader, args=(i,), daemon=True) for i in (0, 1)]
        self.threads.append(threading.Thread(target=self.writer, daemon=True))
        for t in self.threads:
            t.start()

    def writer(self):
        silence = bytes(self.CHUNK * 2)
        click = struct.pack('<h', 30000) * 32 + bytes(self.CHUNK * 2 - 64)
        n = 0
        t0 = time.monotonic()
        while not self.done:
            # Real-time pace, five chunks ahead, so that no pipe fills up
            # with sound that waits.
            ahead = (n - 5) * self.CHUNK / self.rate - (time.monotonic() - t0)
            if ahead > 0:
                time.sleep(ahead)
            try:
                self.play.stdin.write(click if n % 100 == 50 else silence)
                self.play.stdin.flush()
            except (BrokenPipeError, ValueError):
                break
            n += 1

    def reader(self, index):
        armed = True
        stream, heard = self.readers[index].stdout, self.heard[index]
        while not self.done:
            data = stream.read(self.CHUNK * 2)
            if not data:
                break
            now = time.monotonic()
            for i in range(0, len(data) - 1, 2):
                v = struct.unpack_from('<h', data, i)[0]
                if armed and v > 15000:
                    heard.append(now - (len(data) - i) / 2 / self.rate)
                    armed = False
                elif not armed and v == 0:
                    armed = True

    def close(self):
        self.done = True
        for p in [self.play] + self.readers:
            p.kill()
            p.wait()

    def delays(self):
        """Delay of each click in ms: from the microphone to its first
        arrival at the headphones."""
        out = []
        mic, phones = self.heard
        for s in mic:
            later = [h for h in phones if h >= s]
            if later and later[0] - s < 5:
                out.append((later[0] - s) * 1000)
        return out


def median(xs):
    return sorted(xs)[len(xs) // 2]


def measure_delay(exe_work, names, seconds):
    """Delay and CPU of each contender at 16-bit mono 44100 Hz, 4 x 1024 bytes."""
    rate, count, size = 44100, 4, 1024
    buf_ms = size / 2 / rate * 1000
    work = tempfile.mkdtemp(dir=exe_work)
    server = Server(work, rate, 1)
    results = {}
    try:
        for name in names:
            c = Contender(name, server, work, rate, 1, count, size)
            try:
                time.sleep(2)
                cpu0, srv0, t0 = cpu_ns(c.pids), cpu_ns([server.proc.pid]), time.monotonic()
                short0 = c.short_outputs()
                path = ClickPath(server.env, rate)
                time.sleep(seconds)
                path.close()
                cpu1, srv1, t1 = cpu_ns(c.pids), cpu_ns([server.proc.pid]), time.monotonic()
                alive = c.alive()
                short = c.short_outputs() - short0
            finally:
                c.stop()
            d = path.delays()[2:]
            if len(d) < 4 or not alive:
                results[name] = None
                print('%-9s no result (%s)' % (name, 'ended early' if not alive else 'too few clicks'))
                continue
            k = max(3, len(d) // 4)
            if os.environ.get('STREAM_BENCH_TRACE'):
                print(name, ' '.join('%.0f' % x for x in d))
            results[name] = dict(first=median(d[:k]), last=median(d[-k:]), lo=min(d), hi=max(d),
                                 clicks=len(d), queue=c.queue_ms, client=(cpu1 - cpu0) / 1e6 / (t1 - t0),
                                 server=(srv1 - srv0) / 1e6 / (t1 - t0), short=short)
    finally:
        server.close()
    print('\nDelay, 16-bit mono 44100 Hz, %d x %d bytes (queue %.1f ms, one buffer %.1f ms), %d s each:'
          % (count, size, count * buf_ms, buf_ms, seconds))
    print('%-9s %8s %8s %8s %8s %8s %8s %9s %9s' % ('', 'queue', 'first', 'last', 'beyond', 'growth', 'max',
                                                 'client', 'server'))
    for name, r in results.items():
        if r:
            print('%-9s %6.1fms %6.1fms %6.1fms %6.1fms %6.1fms %6.1fms %6.2fms/s %6.2fms/s'
                  % (name, r['queue'], r['first'], r['last'], r['last'] - r['queue'], r['last'] - r['first'],
                     r['hi'], r['client'], r['server']))
    print('(first, last: median delay of the first and last quarter of the clicks; beyond = last - queue)')
    ok = True
    r = results.get('sonavi')
    if 'sonavi' in names:
        if not r:
            ok = False
        else:
            growth = r['last'] - r['first']
            print('sonavi: %d times the output found less than a buffer of captured sound waiting '
                  '(the capture came late; the delay line keeps the difference)' % r['short'])
            if growth > buf_ms:
                print('FAIL: the delay grew by %.1f ms%s' % (
                    growth, ' without underruns' if r['short'] == 0 else ', after %d underruns' % r['short']))
                ok = False
            else:
                print('PASS: no growth beyond one buffer (%.1f ms); beyond the queue: %.1f ms'
                      % (growth, r['last'] - r['queue']))
    return ok


# --cpu-tone: a tone plays into "mic" during the CPU measurement, so that
# Sonavi's level meter moves (silence leaves it still).
MIC_TONE = False


def mic_tone(server, rate, channels):
    """Plays a 440 Hz tone with a slow swell into "mic" until killed."""
    fmt = ['--format=s16le', '--rate=%d' % rate, '--channels=%d' % channels, '--raw']
    play = subprocess.Popen(['pacat', '--playback', '--device=mic', '--latency-msec=100'] + fmt, env=server.env,
                            stdin=subprocess.PIPE)
    period = bytearray()
    for k in range(rate):  # one second
        v = int(20000 * (0.55 + 0.45 * math.sin(2 * math.pi * 0.5 * k / rate)) * math.sin(2 * math.pi * 440 * k / rate))
        period += struct.pack('<h', v) * channels

    def feed():
        try:
            while True:
                play.stdin.write(period)
        except (BrokenPipeError, ValueError, OSError):
            pass
    threading.Thread(target=feed, daemon=True).start()
    return play


def measure_cpu(exe_work, names, seconds, rounds):
    """CPU per second of audio at 16-bit stereo 48 kHz, 8 x 4096 bytes."""
    rate, count, size = 48000, 8, 4096
    work = tempfile.mkdtemp(dir=exe_work)
    server = Server(work, rate, 2)
    tone = mic_tone(server, rate, 2) if MIC_TONE else None
    client = {n: 0 for n in names}
    extra = {n: 0 for n in names}
    idle = 0
    try:
        time.sleep(1)
        for _ in range(rounds):
            s0 = cpu_ns([server.proc.pid])
            time.sleep(seconds / 2)
            idle += (cpu_ns([server.proc.pid]) - s0) / (seconds / 2)
            for name in names:
                c = Contender(name, server, work, rate, 2, count, size)
                try:
                    # Streaming only: start-up excluded.
                    time.sleep(3)
                    p0, s0, t0 = cpu_ns(c.pids), cpu_ns([server.proc.pid]), time.monotonic()
                    time.sleep(seconds)
                    p1, s1, t1 = cpu_ns(c.pids), cpu_ns([server.proc.pid]), time.monotonic()
                    if not c.alive():
                        raise SystemExit('%s ended during the load measurement' % name)
                finally:
                    c.stop()
                client[name] += (p1 - p0) / (t1 - t0)
                extra[name] += (s1 - s0) / (t1 - t0)
    finally:
        if tone:
            tone.kill()
            tone.wait()
        server.close()
    idle /= rounds
    print('\nCPU per second of audio, 16-bit stereo 48 kHz, %d x %d bytes, %d rounds of %d s:'
          % (count, size, rounds, seconds))
    print('%-9s %10s %10s %10s' % ('', 'client', 'server', 'total'))
    for name in names:
        cl = client[name] / rounds / 1e6
        sv = max(extra[name] / rounds - idle, 0) / 1e6
        print('%-9s %6.2fms/s %6.2fms/s %6.2fms/s' % (name, cl, sv, cl + sv))
    print('(server: beyond its idle load of %.2f ms/s)' % (idle / 1e6))
    if 'sonavi' in names and 'pipe' in names and client['pipe'] > 0:
        ratio = client['sonavi'] / client['pipe']
        print('sonavi / pipe: %.2f (goal: at most 1.5)' % ratio)
        if ratio > 1.5:
            print('FAIL: the program used more than 1.5 times the CPU of the pipe')
            return False
        print('PASS')
    return True


# --- Stall and load: every contender at once, each into its own headphones --

# Sonavi with "Limit Delay" on and off, the pipe and the loopback listen to
# the same microphone at the same time; each plays into a sink of its own, so
# all of them meet the same machine state and the same clicks.
SIDE_BY_SIDE = ('sonavi', 'sonavi-unlimited', 'pipe', 'loopback')


class SideBySidePath:
    """One contender from "mic.monitor" into its own null sink."""

    def __init__(self, name, server, work, rate, count, size):
        self.name, self.server = name, server
        self.procs, self.module, self.log = [], None, None
        tag = name.replace('-', '_')
        self.sink = 'phones_' + tag
        frames = size // 2
        self.queue_ms = count * frames * 1000.0 / rate
        self.buf_ms = frames * 1000.0 / rate
        r = server.pactl('load-module', 'module-null-sink', 'sink_name=' + self.sink, 'rate=%d' % rate, 'channels=1')
        if r.returncode != 0:
            raise SystemExit('null sink did not load: ' + r.stderr.strip())
        self.sink_module = r.stdout.strip()
        env = dict(server.env, PULSE_SERVER='unix:' + os.path.join(server.env['PULSE_RUNTIME_PATH'], 'native'))
        capture, playback = 'pulse:DEVICE=mic.monitor', 'pulse:DEVICE=' + self.sink
        if name.startswith('sonavi'):
            # Its own settings and run folder: a second instance must not
            # hand its command line to the first.
            home = os.path.join(work, tag)
            cfg = os.path.join(home, 'cfg', 'Kelvane', 'Sonavi')
            run = os.path.join(home, 'run')
            os.makedirs(cfg, exist_ok=True)
            os.makedirs(run, mode=0o700, exist_ok=True)
            with open(os.path.join(cfg, 'Sonavi.ini'), 'wb') as f:
                f.write(('\ufeff\r\n[Options]\r\nInBuffers=%d\r\nOutBuffers=%d\r\nBuffer=%d\r\nBits=1\r\n'
                         'Frequency=%d\r\nStereo=0\r\nIn=1\r\nOut=2\r\nLimitDelay=%d\r\n'
                         % (count, count, size, rate, 0 if name.endswith('unlimited') else 1)).encode())
            env.update(XDG_CONFIG_HOME=os.path.join(home, 'cfg'), XDG_RUNTIME_DIR=run, HOME=home,
                       QT_QPA_PLATFORM='offscreen', SONAVI_ALSA_CAPTURE=capture, SONAVI_ALSA_PLAYBACK=playback)
            self.log = os.path.join(cfg, 'Log', 'Sonavi.log')
            self.procs.append(subprocess.Popen([SONAVI, '-Record', '-Log=Debug'], env=env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        elif name == 'pipe':
            args = ['-q', '-f', 'S16_LE', '-c', '1', '-r', str(rate), '--period-size=%d' % frames,
                    '--buffer-size=%d' % (count * frames), '-t', 'raw']
            rec = subprocess.Popen(['arecord', '-D', capture] + args, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
            play = subprocess.Popen(['aplay', '-D', playback] + args, env=env, stdin=rec.stdout,
                                    stderr=subprocess.DEVNULL)
            rec.stdout.close()
            self.procs += [rec, play]
        else:
            r = server.pactl('load-module', 'module-loopback', 'source=mic.monitor', 'sink=' + self.sink,
                             'latency_msec=%d' % round(self.queue_ms), 'source_dont_move=true',
                             'sink_dont_move=true')
            if r.returncode != 0:
                raise SystemExit('module-loopback did not load: ' + r.stderr.strip())
            self.module = r.stdout.strip()

    def count_log(self, text):
        try:
            with open(self.log, encoding='utf-8', errors='replace') as f:
                return sum(text in line for line in f)
        except (OSError, TypeError):
            return 0

    def signal(self, sig):
        for p in self.procs:
            p.send_signal(sig)

    def alive(self):
        return all(p.poll() is None for p in self.procs)

    def stop(self):
        if self.module:
            self.server.pactl('unload-module', self.module)
        for p in self.procs:
            p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.server.pactl('unload-module', self.sink_module)


class NumberedClicks:
    """Plays a numbered click every `period` seconds into "mic" and times it
    where it leaves "mic" and where it arrives in each contender's sink. The
    click's level carries its number (32 levels), so a click is matched only
    with itself, also when clicks get lost or late during a stall."""

    CHUNK = 441  # frames per step: 10 ms
    LEVELS = 32

    def __init__(self, env, rate, sinks, period):
        self.rate, self.period = rate, period
        fmt = ['--format=s16le', '--rate=%d' % rate, '--channels=1', '--raw']
        self.monitors = ['mic.monitor'] + [s + '.monitor' for s in sinks]
        self.readers = [subprocess.Popen(['parec', '--device=' + m, '--latency-msec=10'] + fmt, env=env,
                                         stdout=subprocess.PIPE) for m in self.monitors]
        self.play = subprocess.Popen(['pacat', '--playback', '--device=mic', '--latency-msec=100'] + fmt, env=env,
                                     stdin=subprocess.PIPE)
        self.heard = [[] for _ in self.monitors]  # (time, number)
        self.done = False
        self.threads = [threading.Thread(target=self.reader, args=(i,), daemon=True)
                        for i in range(len(self.monitors))]
        self.threads.append(threading.Thread(target=self.writer, daemon=True))
        for t in self.threads:
            t.start()

    @staticmethod
    def level(number):
        return 12000 + 500 * number

    def writer(self):
        steps = max(1, round(self.period * self.rate / self.CHUNK))
        silence = bytes(self.CHUNK * 2)
        n = 0
        t0 = time.monotonic()
        while not self.done:
            ahead = (n - 5) * self.CHUNK / self.rate - (time.monotonic() - t0)
            if ahead > 0:
                time.sleep(ahead)
            chunk = silence
            if n % steps == 0:
                number = (n // steps) % self.LEVELS
                chunk = struct.pack('<h', self.level(number)) * 32 + bytes(self.CHUNK * 2 - 64)
            try:
                self.play.stdin.write(chunk)
                self.play.stdin.flush()
            except (BrokenPipeError, ValueError):
                break
            n += 1

    def reader(self, index):
        armed, pending = True, None
        stream, heard = self.readers[index].stdout, self.heard[index]
        while not self.done:
            data = stream.read(self.CHUNK * 2)
            if not data:
                break
            now = time.monotonic()
            count = len(data) // 2
            values = struct.unpack('<%dh' % count, data[:count * 2])
            for i, v in enumerate(values):
                at = now - (count - i) / self.rate
                if pending is not None:
                    pending[1] -= 1
                    if pending[1] == 0:  # the middle of the click's plateau
                        number = round((v - self.level(0)) / 500)
                        if 0 <= number < self.LEVELS:
                            heard.append((pending[0], number))
                        pending = None
                elif armed and v > 8000:
                    pending, armed = [at, 16], False
                elif not armed and abs(v) < 200:
                    armed = True

    def close(self):
        self.done = True
        for p in [self.play] + self.readers:
            p.kill()
            p.wait()

    def delays(self, index):
        """(time at "mic", delay in ms) of each click heard at monitor
        `index` (1 = the first sink); a click never heard is left out."""
        out = []
        window = self.LEVELS * self.period
        later = self.heard[index]
        j = 0
        for s, number in self.heard[0]:
            while j < len(later) and later[j][0] < s:
                j += 1
            for h, m in later[j:]:
                if h - s >= window:
                    break
                if m == number:
                    out.append((s, (h - s) * 1000))
                    break
        return out


def server_latencies(server, paths):
    """The sound server's own latency for each contender's streams, in ms:
    the sink's latency of its playback plus the source's of its capture,
    from `pactl list`, matched by process id or, for the loopback, by its
    module."""
    found = {}
    for kind, key in (('sink-inputs', 'Sink Latency'), ('source-outputs', 'Source Latency')):
        r = server.pactl('list', kind)
        for block in r.stdout.split('\n\n'):
            lat = pid = module = None
            for line in block.splitlines():
                line = line.strip()
                if line.startswith(key + ':'):
                    lat = float(line.split(':')[1].split()[0]) / 1000
                elif line.startswith('application.process.id = '):
                    pid = int(line.split('"')[1])
                elif line.startswith('Owner Module:'):
                    module = line.split(':')[1].strip()
            if lat is None:
                continue
            for p in paths:
                if (pid is not None and pid in [q.pid for q in p.procs]) or (p.module and module == p.module):
                    found.setdefault(p.name, {}).setdefault(kind, []).append(lat)
    return {name: sum(max(v) for v in kinds.values()) for name, kinds in found.items() if len(kinds) == 2}


def percentile(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(q * len(xs)))]


def side_by_side(exe_work, names, seconds, stall_at=None, stall_for=2.0, busy=0, period=0.25):
    """Runs every contender at once for `seconds`; with `stall_at`, stops the
    clients (SIGSTOP) that many seconds into the run for `stall_for`
    seconds; with `busy`, that many processes spin for the whole run.
    Returns {name: result}."""
    rate, count, size = 44100, 4, 1024
    work = tempfile.mkdtemp(dir=exe_work)
    server = Server(work, rate, 1)
    spinners = [subprocess.Popen([sys.executable, '-c', 'while True: pass']) for _ in range(busy)]
    paths, results = [], {}
    try:
        for name in names:
            paths.append(SideBySidePath(name, server, work, rate, count, size))
        time.sleep(3)
        clicks = NumberedClicks(server.env, rate, [p.sink for p in paths], period)
        t0 = time.monotonic()
        cont = None
        limited0 = {p.name: p.count_log('Delay limited') for p in paths}
        short0 = {p.name: p.count_log('Output ran short') for p in paths}
        if stall_at is not None:
            time.sleep(stall_at)
            stopped = [p for p in paths if p.procs]
            for p in stopped:
                p.signal(signal.SIGSTOP)
            time.sleep(stall_for)
            for p in stopped:
                p.signal(signal.SIGCONT)
            cont = time.monotonic()
        latencies = {}
        while time.monotonic() < t0 + seconds:
            time.sleep(min(5, max(0, t0 + seconds - time.monotonic())))
            for name, ms in server_latencies(server, paths).items():
                latencies.setdefault(name, []).append(ms)
        clicks.close()
        for i, p in enumerate(paths):
            d = clicks.delays(i + 1)
            limit = p.queue_ms + 2 * p.buf_ms
            r = dict(queue=p.queue_ms, buf=p.buf_ms, limit=limit, clicks=len(d), sent=len(clicks.heard[0]),
                     alive=p.alive(), limited=p.count_log('Delay limited') - limited0[p.name],
                     short=p.count_log('Output ran short') - short0[p.name])
            if latencies.get(p.name):
                r['server'] = percentile(latencies[p.name], 0.5)
            if d:
                ms = [x for _, x in d]
                r.update(median=percentile(ms, 0.5), p95=percentile(ms, 0.95), max=max(ms))
                if cont is not None:
                    # Back within the limit: the arrival of the first click
                    # after SIGCONT that is no later than the limit.
                    back = [s + x / 1000 for s, x in d if s + x / 1000 > cont and x <= limit]
                    r['recovery'] = min(back) - cont if back else None
                    before = [x for s, x in d if s + x / 1000 < cont - stall_for]
                    after = [x for s, x in d if s > cont + 1.0]
                    r['before'] = percentile(before, 0.5) if before else None
                    r['after'] = percentile(after, 0.5) if after else None
            if os.environ.get('STREAM_BENCH_TRACE'):
                print(p.name, ' '.join('%.1f:%.0f' % (s - t0, x) for s, x in d))
            results[p.name] = r
    finally:
        for p in paths:
            p.stop()
        for s in spinners:
            s.kill()
            s.wait()
        server.close()
    return results


def report_side_by_side(title, results, stall):
    print('\n' + title)
    cols = ('server', 'median', 'p95', 'max') + (('before', 'after', 'recovery') if stall else ())
    print('%-17s %8s %8s' % ('', 'queue', 'limit') + ''.join(' %8s' % c for c in cols) + ' %7s %6s %6s'
          % ('clicks', 'short', 'cuts'))
    for name, r in results.items():
        cells = []
        for c in cols:
            v = r.get(c)
            if c == 'recovery':
                cells.append('    never' if v is None else ' %7.2fs' % v)
            else:
                cells.append('        -' if v is None else ' %6.1fms' % v)
        print('%-17s %6.1fms %6.1fms' % (name, r['queue'], r['limit']) + ''.join(cells)
              + ' %3d/%-3d %6s %6s' % (r['clicks'], r['sent'], r['short'] if name.startswith('sonavi') else '-',
                                       r['limited'] if name.startswith('sonavi') else '-')
              + ('' if r['alive'] else '  (ended early)'))


def measure_stall(exe_work, names, seconds):
    """A 2 s SIGSTOP of the clients, 5 s into the run."""
    results = side_by_side(exe_work, names, seconds, stall_at=5, stall_for=2.0)
    report_side_by_side('Stall: clients stopped for 2 s (SIGSTOP, then SIGCONT); 16-bit mono 44100 Hz, '
                        '4 x 1024 bytes; loopback runs in the server and is not stopped', results, True)
    print('(short: the output found less than a buffer waiting; cuts: Limit Delay dropped sound)')
    print('(limit = queue + 2 buffers; before/after: median delay before the stall and from 1 s after it; '
          'recovery: from SIGCONT to the arrival of the first click within the limit)')
    r = results.get('sonavi')
    if r and 'after' in r:
        ok = r.get('recovery') is not None and r['recovery'] <= 1.0
        print('%s: Sonavi with Limit Delay back within the limit %s after the stall (goal: 1 s)'
              % ('PASS' if ok else 'FAIL', 'never' if r.get('recovery') is None else '%.2f s' % r['recovery']))
        return ok
    return 'sonavi' not in names


def measure_load(exe_work, names, seconds):
    """Two busy processes for the whole run."""
    results = side_by_side(exe_work, names, seconds, busy=2)
    report_side_by_side('Load: two busy processes for %d s; 16-bit mono 44100 Hz, 4 x 1024 bytes' % seconds,
                        results, False)
    print('(server: the sound server\'s own latency for the contender\'s streams, sink plus source, median of '
          'samples every 5 s)')
    r = results.get('sonavi')
    if r and 'p95' in r:
        goal = r['limit'] + r.get('server', 0)
        ok = r['p95'] <= goal
        print('%s: Sonavi with Limit Delay: 95th percentile %.1f ms (goal: queue + 2 buffers + server = %.1f ms)'
              % ('PASS' if ok else 'FAIL', r['p95'], goal))
        return ok
    return 'sonavi' not in names


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('sonavi')
    ap.add_argument('--delay-seconds', type=int, default=60)
    ap.add_argument('--cpu-seconds', type=int, default=20)
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--only', default=','.join(CONTENDERS))
    ap.add_argument('--skip-delay', action='store_true')
    ap.add_argument('--skip-cpu', action='store_true')
    ap.add_argument('--cpu-tone', action='store_true',
                    help='a tone into the microphone during the CPU measurement (the level meter moves)')
    ap.add_argument('--stall', action='store_true',
                    help='also: all contenders at once, the clients stopped for 2 s')
    ap.add_argument('--stall-seconds', type=int, default=20)
    ap.add_argument('--load-seconds', type=int, default=0,
                    help='also: all contenders at once under two busy processes for N s')
    ap.add_argument('--side-by-side', default=','.join(SIDE_BY_SIDE),
                    help='contenders of the stall and load runs')
    args = ap.parse_args()
    # Stopped from outside (SIGTERM): the servers, clients and busy
    # processes are still cleaned up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    global SONAVI, MIC_TONE
    SONAVI = os.path.abspath(args.sonavi)
    MIC_TONE = args.cpu_tone
    names = [n for n in CONTENDERS if n in args.only.split(',')]
    for tool in ('pulseaudio', 'pactl', 'pacat', 'parec', 'arecord', 'aplay'):
        if not shutil.which(tool):
            raise SystemExit('missing: ' + tool)
    work = tempfile.mkdtemp()
    try:
        ok = True
        if not args.skip_delay:
            ok = measure_delay(work, names, args.delay_seconds) and ok
        if not args.skip_cpu:
            ok = measure_cpu(work, names, args.cpu_seconds, args.rounds) and ok
        both = [n for n in SIDE_BY_SIDE if n in args.side_by_side.split(',')]
        if args.stall:
            ok = measure_stall(work, both, args.stall_seconds) and ok
        if args.load_seconds > 0:
            ok = measure_load(work, both, args.load_seconds) and ok
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
