#!/usr/bin/env python3
"""Delay, dropouts and load of live monitoring against a real-time sound server.

A private PulseAudio daemon runs two null sinks: "mic" stands for the
microphone and "phones" for the headphones. Each contender captures
"mic.monitor" and plays into "phones":

  sonavi     the program, through ALSA's "pulse" device;
  pipe       arecord | aplay, through the same device, with the program's
             buffer as the period and its queue as the ring;
  loopback   PulseAudio's module-loopback, with the queue as its latency.

Three settings, each on a server of its own: 3 x 512 and 4 x 1024 bytes at
16-bit mono 44100 Hz, and 8 x 4096 bytes at 16-bit stereo 48 kHz. The
contenders take turns over several rounds, so each meets the same machine
state. A quiet tone with a click every second plays into "mic" from before
the first turn to after the last, as a microphone runs (a stream that starts
on a sink makes the server rewind it, and its monitor then hands the sound
out unevenly for a moment); the clicks are timed where they leave "mic" and
where they arrive in "phones", so the measuring path cancels out. A click's
time is its place in the monitor's stream, on the clock of the turn's read
that came soonest after its sound: the reads' own times vary by up to a
buffer with the reader's wake-ups and the server's blocks. Per contender
and setting:

  beyond     median delay of the clicks minus the queue (count x buffer);
  growth     median of the last quarter of a turn's clicks minus the first;
  dropouts   gaps in the tone heard in "phones" (an output that ran dry),
             and for the program how often its output found less than a
             buffer of captured sound waiting (its debug log);
  client     CPU time of the contender's own processes per second, from
             the scheduler's per-thread run times;
  server     what the sound server used beyond its load with the tone alone;
  UI wakes   the program's UI thread: times it went to sleep and woke again,
             per captured buffer.

Each monitor's recording is checked against the wall clock: a sink that
rewinds hands out sound twice to its monitor, which would pass for delay;
a turn whose monitor delivered more than a buffer too much fails. Then the
contenders are started several times at 3 x 512 bytes and the first click's
delay after each start is reported.

Goals (exit status 1 when one is missed): at 3 x 512 and 4 x 1024 bytes the
program's delay beyond the queue is at most the pipe's plus 2 ms and it has
no more dropouts than the pipe; its client CPU is at most 1.2 times the
pipe's at 4 x 1024 bytes and at most the pipe's at 8 x 4096 bytes; no start
begins more than two buffers above the queue.

With --control, a second pipe ("pipe2", the same as "pipe") takes its turn
after the pipe in every round, and the goals held against the pipe are held
against it as well: what a peer that is the pipe itself gets in the same run
shows how far the pipe's figures vary on this machine from turn to turn, so
a goal that a second pipe misses too is told apart from what the program
does. The pipe's starts are held to the start goal in the same way. These
lines (CONTROL) fail nothing.

With --stall and --load-seconds N, four contenders run at once, each into
a null sink of its own, at 16-bit mono 44100 Hz: the program with Limit
Delay on and off, the pipe and module-loopback; numbered clicks over a
quiet tone are matched only with themselves. --stall stops the clients for
2 s with SIGSTOP (at 4 x 1024 bytes); --load-seconds keeps a busy process
spinning on every core (or --busy N of them) for the whole run, and with
--load-command runs that shell command over and over besides (a build, as
on a busy desktop), once at each of --load-settings (4x1024 unless told).
Reported: median, 95th percentile and maximum of the heard delay, the
server's latency, the gaps in the tone heard in each sink (those "mic" had
itself left out), and after the stall the time until the delay is back
within the queue plus two buffers (goals: within 1 s after the stall; under
load a 95th percentile within the queue plus two buffers plus the server's
latency, and no more gaps than the pipe).

  bench/stream_bench.py <path to sonavi> [--seconds N] [--rounds N]
                        [--settings 3x512,4x1024,8x4096]
                        [--only sonavi,pipe,loopback] [--starts N] [--control]
                        [--stall] [--stall-seconds N] [--load-seconds N] [--busy N]
                        [--load-command CMD] [--load-settings 3x512,4x1024]
                        [--side-by-side sonavi,sonavi-unlimited,pipe,loopback]

STREAM_BENCH_TRACE=1 prints every click's delay and the program's threads,
and each gap heard in a turn with its time since the server started;
STREAM_BENCH_SERVER_LOG=<file> writes the server's debug log, timed the same
way, so a gap can be found in it (a stream's underrun comes just before);
STREAM_BENCH_LOGS=<dir> keeps the program's debug log of each turn, start
and side-by-side run there (3x512_round1.log, starts_1.log,
load_4x1024_sonavi.log, ...), to tell which turn met a buffer short.
"""
import argparse
import array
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
# With --control: a second pipe, whose figures against the pipe's are the
# goals' own spread (see above).
CONTROL = False
# The setting whose heard delay under load is held to a goal.
LOAD_DELAY_GOAL_SETTING = '4x1024'
# The load run's command gets this long to get going before the contenders start.
LOAD_WARMUP_S = 10
SETTINGS = {
    '3x512': dict(rate=44100, channels=1, count=3, size=512),
    '4x1024': dict(rate=44100, channels=1, count=4, size=1024),
    '8x4096': dict(rate=48000, channels=2, count=8, size=4096),
}
# Goals: the settings whose delay and dropouts are held against the pipe's,
# and the largest client CPU ratio to the pipe per setting.
DELAY_GOAL = ('3x512', '4x1024')
DELAY_MARGIN_MS = 2.0
CPU_GOAL = {'4x1024': 1.2, '8x4096': 1.0}
START_SETTING = '3x512'
# The program's Limit Delay in the turns at the three settings (--limit-delay).
LIMIT_DELAY = 1
SONAVI = 'sonavi'  # the program's path, from the command line
TRACE = bool(os.environ.get('STREAM_BENCH_TRACE'))
# When the current sound server started (time.monotonic()), for the trace.
SERVER_STARTED = 0.0
KEEP_LOGS = os.environ.get('STREAM_BENCH_LOGS')


def delay_goal(res, pipe):
    """A contender's delay beyond the queue is at most the pipe's and the margin."""
    return res['beyond'] <= pipe['beyond'] + DELAY_MARGIN_MS


def gaps_goal(res, pipe):
    """A contender has no more dropouts than the pipe."""
    return res['gaps'] <= pipe['gaps']


def start_goal(first, q, b):
    """A start's first click came at most two buffers beyond the queue."""
    return first == first and first <= q + 2 * b


def keep_log(log, stem):
    """With STREAM_BENCH_LOGS, a copy of the program's debug log of one run."""
    if not KEEP_LOGS or not log:
        return
    try:
        os.makedirs(KEEP_LOGS, exist_ok=True)
        shutil.copy(log, os.path.join(KEEP_LOGS, stem + '.log'))
    except OSError as e:
        print('note: the log of %s was not kept: %s' % (stem, e), file=sys.stderr)


def threads(pids):
    """Per thread of the processes: (name, run time in ns, voluntary sleeps)."""
    out = {}
    for pid in pids:
        for task in glob.glob('/proc/%d/task/*' % pid):
            try:
                with open(task + '/schedstat') as h:
                    ns = int(h.read().split()[0])
                with open(task + '/comm') as h:
                    name = h.read().strip()
                sleeps = 0
                with open(task + '/status') as h:
                    for line in h:
                        if line.startswith('voluntary_ctxt_switches'):
                            sleeps = int(line.split()[1])
                out[int(os.path.basename(task))] = (name, ns, sleeps)
            except (OSError, ValueError, IndexError):
                pass
    return out


def cpu_ns(pids):
    return sum(ns for _, ns, _ in threads(pids).values())


def write_settings(cfg, count, size, rate, channels, limit_delay):
    """The program's settings for a turn: 16-bit, "Record" in, "As Input" out."""
    # No update check: offline, its warning would stay open in a modal dialog
    # for the whole run, which no user streams with; no splash, whose fade
    # would still run into the measurement.
    with open(os.path.join(cfg, 'Sonavi.ini'), 'wb') as f:
        f.write(('\ufeff\r\n[Global Options]\r\nAutomaticallyCheckForUpdate=0\r\n'
                 'ShowSplashScreenWhenApplicationStarts=0\r\n'
                 '[Options]\r\nInBuffers=%d\r\nOutBuffers=%d\r\nBuffer=%d\r\nBits=1\r\n'
                 'Frequency=%d\r\nStereo=%d\r\nIn=1\r\nOut=2\r\nLimitDelay=%d\r\n'
                 % (count, count, size, rate, 1 if channels == 2 else 0, limit_delay)).encode())


class Server:
    """A private PulseAudio daemon with the two null sinks."""

    def __init__(self, work, rate, channels):
        self.env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, 'run'), HOME=work,
                        PULSE_RUNTIME_PATH=os.path.join(work, 'run', 'pulse'))
        self.env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        self.env.pop('PULSE_SERVER', None)
        os.makedirs(self.env['XDG_RUNTIME_DIR'], mode=0o700, exist_ok=True)
        sink = 'module-null-sink sink_name=%%s rate=%d channels=%d' % (rate, channels)
        log = os.environ.get('STREAM_BENCH_SERVER_LOG')
        global SERVER_STARTED
        SERVER_STARTED = time.monotonic()
        self.proc = subprocess.Popen(
            ['pulseaudio', '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
             '--log-level=' + ('debug' if log else 'error'), '--log-target=stderr', '--log-time=1',
             '-L', 'module-native-protocol-unix', '-L', sink % 'mic', '-L', sink % 'phones'],
            env=self.env, stdout=subprocess.DEVNULL, stderr=open(log, 'a') if log else subprocess.DEVNULL)
        self.keep = []
        for _ in range(100):
            if self.pactl('info').returncode == 0:
                break
            time.sleep(0.1)
        else:
            self.close()
            raise SystemExit('pulseaudio did not start')
        # An idle null sink runs at its largest latency (2 s): a new stream
        # then waits that long, and what it writes is rendered far ahead and
        # rewound. Silent streams keep both sinks running, as a desktop's
        # sound card is, at a latency above the contenders' own.
        self.fmt = ['--format=s16le', '--rate=%d' % rate, '--channels=%d' % channels, '--raw']
        self.keep = [self.silent_stream(sink_name) for sink_name in ('mic', 'phones')]
        time.sleep(2)

    def silent_stream(self, sink):
        """A silent stream into `sink` that keeps it running (see above)."""
        with open('/dev/zero', 'rb') as zero:
            return subprocess.Popen(['pacat', '--playback', '--device=' + sink, '--latency-msec=200'] + self.fmt,
                                    env=self.env, stdin=zero, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

    def pactl(self, *args):
        return subprocess.run(['pactl'] + list(args), env=self.env, capture_output=True, text=True)

    def cpu(self):
        return cpu_ns([self.proc.pid])

    def close(self):
        for p in self.keep + [self.proc]:
            p.kill()
            p.wait()


class Contender:
    """One way from "mic.monitor" to "phones", started and stopped."""

    def __init__(self, name, server, work, s):
        self.name, self.server = name, server
        self.procs, self.module, self.log = [], None, None
        rate, channels, count, size = s['rate'], s['channels'], s['count'], s['size']
        frames = size // (2 * channels)
        env = dict(server.env, PULSE_SOURCE='mic.monitor', PULSE_SINK='phones')
        if name == 'sonavi':
            cfg = os.path.join(work, 'cfg', 'Kelvane', 'Sonavi')
            shutil.rmtree(cfg, ignore_errors=True)
            os.makedirs(cfg)
            write_settings(cfg, count, size, rate, channels, LIMIT_DELAY)
            env.update(XDG_CONFIG_HOME=os.path.join(work, 'cfg'), QT_QPA_PLATFORM='offscreen',
                       SONAVI_ALSA_CAPTURE='pulse', SONAVI_ALSA_PLAYBACK='pulse')
            # Its debug log tells when the output ran short of captured sound.
            self.log = os.path.join(cfg, 'Log', 'Sonavi.log')
            self.procs.append(subprocess.Popen([SONAVI, '-Record', '-Log=Debug'], env=env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        elif name in ('pipe', 'pipe2'):
            args = ['-q', '-D', 'pulse', '-f', 'S16_LE', '-c', str(channels), '-r', str(rate),
                    '--period-size=%d' % frames, '--buffer-size=%d' % (count * frames), '-t', 'raw']
            rec = subprocess.Popen(['arecord'] + args, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
            play = subprocess.Popen(['aplay'] + args, env=env, stdin=rec.stdout, stderr=subprocess.DEVNULL)
            rec.stdout.close()
            self.procs += [rec, play]
        else:
            r = server.pactl('load-module', 'module-loopback', 'source=mic.monitor', 'sink=phones',
                             'latency_msec=%d' % round(count * frames * 1000.0 / rate),
                             'source_dont_move=true', 'sink_dont_move=true')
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


class Monitor:
    """What one reader heard: click times, gaps in the tone, its length."""

    def __init__(self):
        self.clicks = []
        self.at = []  # per click: its frame in the stream, counted from the first read
        self.gaps = 0
        self.gap_ms = 0.0
        self.frames = 0
        self.t0 = None
        self.lead = []  # per read: frames delivered beyond the time passed


class SignalPath:
    """Plays a quiet tone with a click each second into "mic" and listens at
    "mic.monitor" and "phones.monitor". Both monitors are read the same way,
    so the difference of a click's times is the contender's path alone.

    It runs from before the first turn to after the last, as a microphone
    does: a stream that starts on "mic" makes the server rewind that sink,
    and its monitor then hands the sound out unevenly for a moment, which a
    contender started before it would meet and a real microphone never
    gives. What each turn heard is taken between begin() and end()."""

    STEP_MS = 10
    TONE = 3000  # amplitude of the tone, so that a gap in it shows
    CLICK = 30000

    def __init__(self, env, rate, channels):
        self.rate, self.channels = rate, channels
        self.step = rate * self.STEP_MS // 1000
        fmt = ['--format=s16le', '--rate=%d' % rate, '--channels=%d' % channels, '--raw']
        self.readers = [subprocess.Popen(['parec', '--device=' + m, '--latency-msec=10'] + fmt, env=env,
                                         stdout=subprocess.PIPE) for m in ('mic.monitor', 'phones.monitor')]
        # The source keeps 400 ms queued: it must never run dry, since the
        # sink would then rewind and its monitor deliver sound twice, and a
        # gap in the tone would pass for a dropout. (What waits there adds
        # no delay: the clicks are timed where they leave "mic".)
        self.play = subprocess.Popen(['pacat', '--playback', '--device=mic', '--latency-msec=400'] + fmt, env=env,
                                     stdin=subprocess.PIPE)
        # Between turns the readers go on (a click's and a gap's state carry
        # over), into monitors nobody looks at.
        self.heard = (Monitor(), Monitor())
        self.done = False
        self.threads = [threading.Thread(target=self.reader, args=(i,), daemon=True) for i in (0, 1)]
        self.threads.append(threading.Thread(target=self.writer, daemon=True))
        for t in self.threads:
            t.start()

    def chunk(self, n):
        """Step n of the signal: the tone, with the click in every 100th step."""
        frames = []
        for i in range(self.step):
            k = n * self.step + i
            v = int(self.TONE * math.sin(2 * math.pi * 441 * k / self.rate))
            if n % 100 == 50 and i < 32:
                v = self.CLICK
            frames.append(struct.pack('<h', v) * self.channels)
        return b''.join(frames)

    def writer(self):
        # 441 Hz fits whole steps, so the 100 steps of a second are made once.
        chunks = [self.chunk(n) for n in range(100)]
        n = 0
        t0 = time.monotonic()
        while not self.done:
            # Real-time pace, twenty steps ahead.
            ahead = (n - 20) * self.step / self.rate - (time.monotonic() - t0)
            if ahead > 0:
                time.sleep(ahead)
            try:
                self.play.stdin.write(chunks[n % 100])
                self.play.stdin.flush()
            except (BrokenPipeError, ValueError):
                break
            n += 1

    def begin(self):
        """A turn begins: what is heard from now on is its own."""
        self.heard = (Monitor(), Monitor())

    def end(self):
        """A turn ends: returns what it heard."""
        heard = self.heard
        self.heard = (Monitor(), Monitor())
        return heard

    def reader(self, index):
        stream = self.readers[index].stdout
        width = 2 * self.channels
        armed = True
        zeros = 0  # exact silence carried over from the previous reads, in frames
        gap = max(self.rate // 1000, 1)  # a gap: 1 ms or more of exact silence
        zero_run = bytes(2 * gap)
        while not self.done:
            data = stream.read(self.step * width)
            if not data:
                break
            now = time.monotonic()
            n = len(data) // width
            if n == 0:
                continue
            m = self.heard[index]
            if m.t0 is None:
                m.t0 = now
            m.frames += n
            m.lead.append(m.frames - (now - m.t0) * self.rate)
            values = array.array('h', data[:n * width])
            if sys.byteorder != 'little':
                values.byteswap()
            values = values[::self.channels]
            # A click: the first sample above half its height.
            top = max(values)
            if armed and top > self.CLICK // 2:
                i = next(i for i, v in enumerate(values) if v > self.CLICK // 2)
                m.clicks.append(now - (n - i) / self.rate)
                m.at.append(m.frames - n + i)
                armed = False
            elif not armed and top < self.CLICK // 4:
                armed = True
            # Gaps in the tone, counted once the first click was heard.
            raw = values.tobytes()
            body = raw.lstrip(b'\0')
            if not body:
                zeros += n
                continue
            lead = (len(raw) - len(body)) // 2
            trail = (len(body) - len(body.rstrip(b'\0'))) // 2
            runs = [zeros + lead]
            inner = raw[2 * lead:len(raw) - 2 * trail]
            at = inner.find(zero_run)
            while at >= 0:
                rest = inner[at:]
                length = len(rest) - len(rest.lstrip(b'\0'))
                runs.append(length // 2)
                at = inner.find(zero_run, at + length)
            zeros = trail
            if m.clicks:
                for r in runs:
                    if r >= gap:
                        if TRACE:
                            sys.stderr.write('gap in %s at %.3f s of the server: %.1f ms\n'
                                             % (('mic', 'phones')[index], now - SERVER_STARTED,
                                                r * 1000.0 / self.rate))
                        m.gaps += 1
                        m.gap_ms += r * 1000.0 / self.rate

    def close(self):
        self.done = True
        for p in [self.play] + self.readers:
            p.kill()
            p.wait()

    def sound_times(self, m):
        """When each click of a monitor left its sink: its place in the
        stream on the clock of the read that came soonest after its sound.
        A read's own time varies with the reader's wake-up and with how the
        server hands the sound out (by up to a buffer at 3 x 512 bytes); the
        place in the stream does not, and a monitor delivers its sink's sound
        at the sink's pace."""
        if not m.lead:
            return []
        ahead = max(m.lead)
        return [m.t0 + (f - ahead) / self.rate for f in m.at]

    def delays(self, heard=None, read_times=False):
        """Each click heard in "phones" against the last one that left "mic"
        before it, in ms (clicks are a second apart): in `heard` (a turn's,
        from end()), or what is being heard now. With read_times, timed by
        the reads that brought them (a start: its first seconds give no
        steady clock yet)."""
        heard = heard or self.heard
        if read_times:
            mic, phones = heard[0].clicks, heard[1].clicks
        else:
            mic, phones = self.sound_times(heard[0]), self.sound_times(heard[1])
        out = []
        for h in phones:
            before = [s for s in mic if s <= h]
            if before:
                out.append((h - before[-1]) * 1000)
        return out

    def excess_ms(self, heard):
        """Per monitor: how much more sound it delivered than time passed,
        from the first quarter of the reads to the last (medians, so that a
        reader that woke late does not count). Sound a sink hands out twice
        stays in the reader's backlog and would pass for delay."""
        out = []
        for m in heard:
            k = len(m.lead) // 4
            out.append((median(m.lead[-k:]) - median(m.lead[:k])) * 1000.0 / self.rate if k else 0.0)
        return out


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2] if xs else float('nan')


def buffer_ms(s):
    return s['size'] / (2 * s['channels']) * 1000.0 / s['rate']


def queue_ms(s):
    return s['count'] * buffer_ms(s)


def turn(server, work, s, name, seconds, path):
    """One contender streaming for a while, heard on the signal's path."""
    c = Contender(name, server, work, s)
    try:
        time.sleep(3)  # streaming only: start-up excluded
        t0, th0, s0, short0 = time.monotonic(), threads(c.pids), server.cpu(), c.short_outputs()
        path.begin()
        time.sleep(seconds)
        heard = path.end()
        t1, th1, s1, short1 = time.monotonic(), threads(c.pids), server.cpu(), c.short_outputs()
        alive = c.alive()
    finally:
        c.stop()
    if not alive:
        raise SystemExit('%s ended during its turn' % name)
    dt = t1 - t0
    per_thread = {}
    for tid, (tname, ns, sleeps) in th1.items():
        _, ns0, sleeps0 = th0.get(tid, (tname, 0, 0))
        per_thread[tid] = (tname, (ns - ns0) / 1e6 / dt, (sleeps - sleeps0) / dt)
    buffers_per_s = s['rate'] * 2 * s['channels'] / s['size']
    ui = per_thread.get(c.pids[0]) if name == 'sonavi' else None
    # The first click heard may have left "mic" before the contender's
    # sound reached "phones"; it is not counted.
    return dict(delays=path.delays(heard)[1:], gaps=heard[1].gaps, gap_ms=heard[1].gap_ms,
                mic_gaps=heard[0].gaps, excess=path.excess_ms(heard), short=short1 - short0,
                client=sum(v[1] for v in per_thread.values()), server=(s1 - s0) / 1e6 / dt,
                ui_wakes=ui[2] / buffers_per_s if ui else None, ui_cpu=ui[1] if ui else None, threads=per_thread,
                log=c.log)


def quiet_server_load(server, seconds):
    """The server's CPU with the signal alone, in ms/s."""
    s0, t0 = server.cpu(), time.monotonic()
    time.sleep(seconds)
    return (server.cpu() - s0) / 1e6 / (time.monotonic() - t0)


def measure_setting(key, names, seconds, rounds, root):
    s = SETTINGS[key]
    work = tempfile.mkdtemp(dir=root)
    server = Server(work, s['rate'], s['channels'])
    runs = {n: [] for n in names}
    path = None
    try:
        time.sleep(1)
        path = SignalPath(server.env, s['rate'], s['channels'])
        time.sleep(1)  # past the rewind that the tone's start brings
        quiet = quiet_server_load(server, min(seconds, 10))
        for r in range(rounds):
            for name in names:
                runs[name].append(turn(server, work, s, name, seconds, path))
                keep_log(runs[name][-1]['log'], '%s_round%d' % (key, r + 1))
                if TRACE:
                    t = runs[name][-1]
                    print('%s %s round %d: %s' % (key, name, r + 1, ' '.join('%.1f' % d for d in t['delays'])))
                    for tname, ms, wakes in sorted(t['threads'].values(), key=lambda v: -v[1]):
                        print('    %-16s %6.2f ms/s %7.1f sleeps/s' % (tname, ms, wakes))
                    sys.stdout.flush()
    finally:
        if path:
            path.close()
        server.close()
    return dict(setting=s, quiet=quiet, runs=runs)


def summarize(key, m):
    s = m['setting']
    q, b = queue_ms(s), buffer_ms(s)
    rounds = len(next(iter(m['runs'].values())))
    print('\n%s bytes, 16-bit %s %d Hz: queue %.1f ms, one buffer %.1f ms, %d round(s)'
          % (key, 'stereo' if s['channels'] == 2 else 'mono', s['rate'], q, b, rounds))
    print('%-9s %8s %14s %8s %8s %10s %10s %10s %8s %8s' % ('', 'beyond', 'per round', 'growth', 'max',
                                                          'dropouts', 'client', 'server', 'UI wakes', 'excess'))
    out = {}
    notes = []
    for name, all_runs in m['runs'].items():
        # A turn in which the tone itself had a gap in "mic" (the machine
        # could not keep time even for the source) says nothing about the
        # contender.
        runs = [r for r in all_runs if r['mic_gaps'] == 0] or all_runs
        if not any(r['mic_gaps'] == 0 for r in all_runs):
            notes.append('%s: the tone itself had gaps in "mic" in every turn; its figures are not to be trusted'
                         % name)
        elif len(runs) < len(all_runs):
            notes.append('%s: %d of %d turns left out, the tone itself had gaps in "mic"'
                         % (name, len(all_runs) - len(runs), len(all_runs)))
        delays = [d for r in runs for d in r['delays']]
        per_round = [median(r['delays']) - q for r in runs if r['delays']]
        growth = []
        for r in runs:
            d = r['delays']
            k = max(3, len(d) // 4)
            if len(d) >= 2 * k:
                growth.append(median(d[-k:]) - median(d[:k]))
        res = dict(beyond=median(delays) - q if delays else float('nan'), clicks=len(delays),
                   gaps=sum(r['gaps'] for r in runs), gap_ms=sum(r['gap_ms'] for r in runs),
                   mic_gaps=sum(r['mic_gaps'] for r in runs), short=sum(r['short'] for r in runs),
                   client=sum(r['client'] for r in runs) / len(runs),
                   server=max(sum(r['server'] for r in runs) / len(runs) - m['quiet'], 0.0),
                   excess=max((x for r in runs for x in r['excess']), key=abs),
                   ui=[r['ui_wakes'] for r in runs if r['ui_wakes'] is not None])
        out[name] = res
        print('%-9s %6.1fms %14s %6.1fms %6.1fms %4d %5s %6.2fms/s %6.2fms/s %8s %6.1fms'
              % (name, res['beyond'],
                 '[%.1f..%.1f]' % (min(per_round), max(per_round)) if per_round else '-',
                 max(growth, key=abs) if growth else float('nan'),
                 max(delays) - q if delays else float('nan'), res['gaps'],
                 '(%d)' % res['short'] if name == 'sonavi' else '', res['client'], res['server'],
                 '%.2f' % median(res['ui']) if res['ui'] else '-', res['excess']))
    print('(beyond: median delay minus the queue, over all rounds and per round; growth: last quarter of a '
          'turn minus its first, the largest; max: the largest delay minus the queue; dropouts: gaps in the '
          'tone heard, for sonavi in brackets its "ran short" count; server: beyond its %.2f ms/s with the '
          'tone alone; UI wakes: per captured buffer; excess: the largest surplus of sound a monitor '
          'delivered)' % m['quiet'])
    for n in notes:
        print('note: ' + n)
    return out


def check(key, res, s):
    ok = True
    for name, r in res.items():
        if abs(r['excess']) > buffer_ms(s):
            # Only the program's and the pipe's figures are held against
            # each other; module-loopback's stand beside them.
            held = name in ('sonavi', 'pipe')
            print('%s %s %s: a monitor delivered %.1f ms more sound than time passed (sound handed out '
                  'twice)%s' % ('FAIL' if held else 'NOTE', key, name, r['excess'],
                                '' if held else '; its delay is not to be trusted'))
            ok = ok and not held
    son, pipe = res.get('sonavi'), res.get('pipe')
    if pipe and res.get('pipe2') and key in DELAY_GOAL:
        # The pipe against itself: whether these goals can tell a peer from
        # the pipe in a run on this machine at all.
        second = res['pipe2']
        print('CONTROL %s: a second pipe: delay beyond the queue %.1f ms against the pipe\'s %.1f ms (%s), '
              'dropouts %d against %d (%s)'
              % (key, second['beyond'], pipe['beyond'],
                 'within' if delay_goal(second, pipe) else 'beyond the goal',
                 second['gaps'], pipe['gaps'], 'within' if gaps_goal(second, pipe) else 'beyond the goal'))
    if not son or not pipe:
        return ok
    if key in DELAY_GOAL:
        good = delay_goal(son, pipe)
        print('%s %s: delay beyond the queue %.1f ms, pipe %.1f ms (goal: at most %.0f ms more)'
              % ('PASS' if good else 'FAIL', key, son['beyond'], pipe['beyond'], DELAY_MARGIN_MS))
        ok = ok and good
        good = gaps_goal(son, pipe)
        print('%s %s: dropouts %d, pipe %d (goal: no more than the pipe)'
              % ('PASS' if good else 'FAIL', key, son['gaps'], pipe['gaps']))
        ok = ok and good
    if key in CPU_GOAL and pipe['client'] > 0:
        ratio = son['client'] / pipe['client']
        good = ratio <= CPU_GOAL[key]
        print('%s %s: client CPU %.2f times the pipe\'s (goal: at most %.1f)'
              % ('PASS' if good else 'FAIL', key, ratio, CPU_GOAL[key]))
        ok = ok and good
    return ok


def measure_starts(names, count, root):
    """The first click's delay after each of count starts."""
    s = SETTINGS[START_SETTING]
    q, b = queue_ms(s), buffer_ms(s)
    work = tempfile.mkdtemp(dir=root)
    server = Server(work, s['rate'], s['channels'])
    firsts = {n: [] for n in names}
    try:
        time.sleep(1)
        for i in range(count):
            for name in names:
                # The signal is on before the contender starts; clicks that
                # left "mic" before it listened are never heard.
                path = SignalPath(server.env, s['rate'], s['channels'])
                c = Contender(name, server, work, s)
                try:
                    deadline = time.monotonic() + 8
                    while len(path.delays(read_times=True)) < 2 and time.monotonic() < deadline:
                        time.sleep(0.2)
                finally:
                    path.close()
                    c.stop()
                keep_log(c.log, 'starts_%d' % (i + 1))
                d = path.delays(read_times=True)
                firsts[name].append(d[0] if d else float('nan'))
    finally:
        server.close()
    print('\nStarts at %s bytes (queue %.1f ms, one buffer %.1f ms): the first click\'s delay beyond the queue'
          % (START_SETTING, q, b))
    for name, ds in firsts.items():
        print('%-9s %s' % (name, ' '.join('%.1f' % (d - q) for d in ds)))
    if CONTROL and 'pipe' in firsts:
        ds = [d for d in firsts['pipe'] if d == d]
        if ds:
            late = sum(not start_goal(d, q, b) for d in ds)
            print('CONTROL starts: the pipe\'s highest began %.1f ms beyond the queue, %d of %d past the goal'
                  % (max(ds) - q, late, len(ds)))
    if 'sonavi' not in firsts:
        return True
    ds = firsts['sonavi']
    good = all(start_goal(d, q, b) for d in ds)
    worst = max((d for d in ds if d == d), default=float('nan'))
    print('%s starts: the highest began %.1f ms beyond the queue%s (goal: at most two buffers, %.1f ms)'
          % ('PASS' if good else 'FAIL', worst - q, '' if all(d == d for d in ds) else ', some gave no click',
             2 * b))
    return good


SIDE_BY_SIDE = ('sonavi', 'sonavi-unlimited', 'pipe', 'loopback')


class SideBySidePath(Contender):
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
        # Kept running, as the server keeps "phones": an idle sink runs at
        # 2 s, and a contender that starts into it (the pipe does) would
        # carry that backlog for good.
        self.keep = server.silent_stream(self.sink)
        time.sleep(0.5)
        capture, playback = 'pulse:DEVICE=mic.monitor', 'pulse:DEVICE=' + self.sink
        if name.startswith('sonavi'):
            # Its own settings and run folder: a second instance must not
            # hand its command line to the first.
            home = os.path.join(work, tag)
            cfg = os.path.join(home, 'cfg', 'Kelvane', 'Sonavi')
            run = os.path.join(home, 'run')
            os.makedirs(cfg, exist_ok=True)
            os.makedirs(run, mode=0o700, exist_ok=True)
            write_settings(cfg, count, size, rate, 1, 0 if name.endswith('unlimited') else 1)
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

    def stop(self):
        super().stop()
        self.keep.kill()
        self.keep.wait()
        self.server.pactl('unload-module', self.sink_module)


class NumberedClicks:
    """Plays a numbered click every `period` seconds into "mic" and times it
    where it leaves "mic" and where it arrives in each contender's sink. The
    click's level carries its number (32 levels), so a click is matched only
    with itself, also when clicks get lost or late during a stall.

    The tone plays and "mic" is listened to from before the contenders start
    (see SignalPath); listen() adds their sinks and starts the count."""

    CHUNK = 441  # frames per step: 10 ms
    LEVELS = 32
    TONE = 3000  # amplitude of the 100 Hz tone under the clicks, so that a gap in it shows

    def __init__(self, env, rate, period):
        self.env, self.rate, self.period = env, rate, period
        self.fmt = ['--format=s16le', '--rate=%d' % rate, '--channels=1', '--raw']
        self.play = subprocess.Popen(['pacat', '--playback', '--device=mic', '--latency-msec=100'] + self.fmt,
                                     env=env, stdin=subprocess.PIPE)
        self.monitors, self.readers, self.heard, self.gaps = [], [], [], []
        self.done = False
        self.threads = [threading.Thread(target=self.writer, daemon=True)]
        self.threads[0].start()
        self.add_reader('mic.monitor')

    def add_reader(self, monitor):
        self.monitors.append(monitor)
        self.readers.append(subprocess.Popen(['parec', '--device=' + monitor, '--latency-msec=10'] + self.fmt,
                                             env=self.env, stdout=subprocess.PIPE))
        self.heard.append([])  # (time, number)
        self.gaps.append([])  # (time, ms) of each run of silence in the tone
        self.threads.append(threading.Thread(target=self.reader, args=(len(self.readers) - 1,), daemon=True))
        self.threads[-1].start()

    def listen(self, sinks):
        """Listens at each sink's monitor too; what "mic" gave before is
        forgotten, so that every click counted could be heard everywhere."""
        self.heard[0], self.gaps[0] = [], []
        for sink in sinks:
            self.add_reader(sink + '.monitor')

    @staticmethod
    def level(number):
        return 12000 + 500 * number

    def writer(self):
        steps = max(1, round(self.period * self.rate / self.CHUNK))
        # One period of the tone per step, so that the steps join.
        tone = struct.pack('<%dh' % self.CHUNK, *(round(self.TONE * math.sin(2 * math.pi * i / self.CHUNK))
                                                   for i in range(self.CHUNK)))
        n = 0
        t0 = time.monotonic()
        while not self.done:
            ahead = (n - 5) * self.CHUNK / self.rate - (time.monotonic() - t0)
            if ahead > 0:
                time.sleep(ahead)
            chunk = tone
            if n % steps == 0:
                number = (n // steps) % self.LEVELS
                chunk = struct.pack('<h', self.level(number)) * 32 + tone[64:]
            try:
                self.play.stdin.write(chunk)
                self.play.stdin.flush()
            except (BrokenPipeError, ValueError):
                break
            n += 1

    def reader(self, index):
        armed, pending = True, None
        stream = self.readers[index].stdout
        # A gap: at least a millisecond of exact silence once the tone came.
        zeros, started, shortest = 0, False, self.rate // 1000
        while not self.done:
            data = stream.read(self.CHUNK * 2)
            if not data:
                break
            now = time.monotonic()
            count = len(data) // 2
            values = struct.unpack('<%dh' % count, data[:count * 2])
            for i, v in enumerate(values):
                at = now - (count - i) / self.rate
                if v == 0:
                    zeros += 1
                else:
                    if started and zeros >= shortest:
                        self.gaps[index].append((at, zeros * 1000.0 / self.rate))
                    zeros = 0
                    started = started or abs(v) > self.TONE // 2
                if pending is not None:
                    pending[1] -= 1
                    if pending[1] == 0:  # the middle of the click's plateau
                        number = round((v - self.level(0)) / 500)
                        if 0 <= number < self.LEVELS:
                            self.heard[index].append((pending[0], number))
                        pending = None
                elif armed and v > 8000:
                    pending, armed = [at, 16], False
                elif not armed and abs(v) <= self.TONE:
                    armed = True

    def close(self):
        if self.done:
            return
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


def side_by_side(exe_work, names, seconds, stall_at=None, stall_for=2.0, busy=0, period=0.25, key='4x1024',
                 load_command=None):
    """Runs every contender at once for `seconds` at setting `key` (a mono
    one); with `stall_at`, stops the clients (SIGSTOP) that many seconds
    into the run for `stall_for` seconds; with `busy`, that many processes
    spin for the whole run, and `load_command` (a shell command) runs over
    and over. Returns {name: result}."""
    setting = SETTINGS[key]
    rate, count, size = setting['rate'], setting['count'], setting['size']
    work = tempfile.mkdtemp(dir=exe_work)
    server = Server(work, rate, 1)
    spinners = [subprocess.Popen([sys.executable, '-c', 'while True: pass']) for _ in range(busy)]
    load = None
    if load_command:
        # Its own process group, so that what it started stops with it.
        load = subprocess.Popen(['sh', '-c', 'while :; do %s; done' % load_command],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(LOAD_WARMUP_S)
    paths, results, clicks = [], {}, None
    try:
        clicks = NumberedClicks(server.env, rate, period)
        time.sleep(1)  # past the rewind that the tone's start brings
        for name in names:
            paths.append(SideBySidePath(name, server, work, rate, count, size))
        time.sleep(3)
        clicks.listen([p.sink for p in paths])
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
            # Gaps in the contender's sink that "mic" had as well are not its own.
            own = [t for t, _ in clicks.gaps[i + 1]
                   if not any(0 <= t - m <= 0.5 for m, _ in clicks.gaps[0])]
            r = dict(queue=p.queue_ms, buf=p.buf_ms, limit=limit, clicks=len(d), sent=len(clicks.heard[0]),
                     alive=p.alive(), limited=p.count_log('Delay limited') - limited0[p.name],
                     short=p.count_log('Output ran short') - short0[p.name], gaps=len(own),
                     mic_gaps=len(clicks.gaps[0]))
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
        if clicks:
            clicks.close()
        for p in paths:
            p.stop()
            keep_log(p.log, '%s_%s_%s' % ('load' if stall_at is None else 'stall', key, p.name))
        for s in spinners:
            s.kill()
            s.wait()
        if load:
            try:
                os.killpg(load.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            load.wait()
        server.close()
    return results


def report_side_by_side(title, results, stall):
    print('\n' + title)
    cols = ('server', 'median', 'p95', 'max') + (('before', 'after', 'recovery') if stall else ())
    print('%-17s %8s %8s' % ('', 'queue', 'limit') + ''.join(' %8s' % c for c in cols) + ' %7s %6s %6s %6s'
          % ('clicks', 'gaps', 'short', 'cuts'))
    for name, r in results.items():
        cells = []
        for c in cols:
            v = r.get(c)
            if c == 'recovery':
                cells.append('    never' if v is None else ' %7.2fs' % v)
            else:
                cells.append('        -' if v is None else ' %6.1fms' % v)
        print('%-17s %6.1fms %6.1fms' % (name, r['queue'], r['limit']) + ''.join(cells)
              + ' %3d/%-3d %6d %6s %6s' % (r['clicks'], r['sent'], r['gaps'],
                                           r['short'] if name.startswith('sonavi') else '-',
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


def measure_load(exe_work, names, seconds, busy, key, load_command):
    """Busy processes, or a command run over and over, for the whole run."""
    results = side_by_side(exe_work, names, seconds, busy=busy, key=key, load_command=load_command)
    s = SETTINGS[key]
    load = ', '.join(x for x in ('%d busy processes' % busy if busy else '',
                                 '"%s" over and over' % load_command if load_command else '') if x) or 'no load'
    report_side_by_side('Load: %s for %d s; 16-bit mono %d Hz, %d x %d bytes'
                        % (load, seconds, s['rate'], s['count'], s['size']), results, False)
    print('(server: the sound server\'s own latency for the contender\'s streams, sink plus source, median of '
          'samples every 5 s; gaps: silences of 1 ms or more in the tone heard, but not those "mic" had)')
    r = results.get('sonavi')
    if not r or 'p95' not in r:
        return 'sonavi' not in names
    ok = True
    goal = r['limit'] + r.get('server', 0)
    if key == LOAD_DELAY_GOAL_SETTING:
        ok = r['p95'] <= goal
        print('%s %s: Sonavi with Limit Delay: 95th percentile %.1f ms (goal: queue + 2 buffers + server = %.1f ms)'
              % ('PASS' if ok else 'FAIL', key, r['p95'], goal))
    else:
        print('%s: Sonavi with Limit Delay: 95th percentile %.1f ms (queue + 2 buffers + server = %.1f ms; '
              'held only at %s)' % (key, r['p95'], goal, LOAD_DELAY_GOAL_SETTING))
    pipe = results.get('pipe')
    if pipe:
        fine = gaps_goal(r, pipe)
        print('%s %s: Sonavi with Limit Delay: gaps %d, pipe %d (goal: no more than the pipe)'
              % ('PASS' if fine else 'FAIL', key, r['gaps'], pipe['gaps']))
        ok = ok and fine
    return ok



def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('sonavi')
    ap.add_argument('--seconds', type=int, default=20, help='length of one turn')
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--settings', default=','.join(SETTINGS))
    ap.add_argument('--only', default=','.join(CONTENDERS))
    ap.add_argument('--starts', type=int, default=10)
    ap.add_argument('--control', action='store_true',
                    help='also: a second pipe in the turns, held to the same goals against the pipe (fails nothing)')
    ap.add_argument('--limit-delay', type=int, choices=(0, 1), default=1,
                    help="the program's Limit Delay in the turns at the three settings and the starts")
    ap.add_argument('--stall', action='store_true',
                    help='also: all contenders at once, the clients stopped for 2 s')
    ap.add_argument('--stall-seconds', type=int, default=20)
    ap.add_argument('--load-seconds', type=int, default=0,
                    help='also: all contenders at once under busy processes for N s')
    ap.add_argument('--busy', type=int, default=os.cpu_count() or 2,
                    help='busy processes of the load run (default: one per core)')
    ap.add_argument('--load-command',
                    help='shell command the load run runs over and over as (more) load, such as a build')
    ap.add_argument('--load-settings', default='4x1024',
                    help='settings of the load run, one run each (3x512, 4x1024)')
    ap.add_argument('--side-by-side', default=','.join(SIDE_BY_SIDE),
                    help='contenders of the stall and load runs')
    args = ap.parse_args()
    # Stopped from outside (SIGTERM): the servers, clients and busy
    # processes are still cleaned up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    global SONAVI, LIMIT_DELAY, CONTROL
    SONAVI = os.path.abspath(args.sonavi)
    LIMIT_DELAY = args.limit_delay
    CONTROL = args.control
    names = [n for n in CONTENDERS if n in args.only.split(',')]
    if CONTROL:
        if 'pipe' not in names:
            raise SystemExit('--control needs the pipe among --only')
        names.insert(names.index('pipe') + 1, 'pipe2')
    for key in args.load_settings.split(','):
        if key not in SETTINGS or SETTINGS[key]['channels'] != 1:
            raise SystemExit('--load-settings: %s is not one of the mono settings %s'
                             % (key, ', '.join(k for k, v in SETTINGS.items() if v['channels'] == 1)))
    keys = [k for k in SETTINGS if k in args.settings.split(',')]
    for tool in ('pulseaudio', 'pactl', 'pacat', 'parec', 'arecord', 'aplay'):
        if not shutil.which(tool):
            raise SystemExit('missing: ' + tool)
    with open('/proc/loadavg') as f:
        print('load average at the start: ' + ' '.join(f.read().split()[:3]))
    root = tempfile.mkdtemp()
    ok = True
    try:
        for key in keys:
            m = measure_setting(key, names, args.seconds, args.rounds, root)
            ok = check(key, summarize(key, m), m['setting']) and ok
            sys.stdout.flush()
        if args.starts > 0:
            # The pipe's own starts are the control there.
            ok = measure_starts([n for n in names if n != 'pipe2'], args.starts, root) and ok
        both = [n for n in SIDE_BY_SIDE if n in args.side_by_side.split(',')]
        if args.stall:
            ok = measure_stall(root, both, args.stall_seconds) and ok
        if args.load_seconds > 0:
            for key in args.load_settings.split(','):
                ok = measure_load(root, both, args.load_seconds, args.busy, key, args.load_command) and ok
                sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    with open('/proc/loadavg') as f:
        print('load average at the end: ' + ' '.join(f.read().split()[:3]))
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
