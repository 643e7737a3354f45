/*
 * Lists capture or playback devices from two places: ALSA's own hints and a running PulseAudio
 * server. Server names are wrapped as ALSA "pulse:DEVICE=" strings. The server query drives a
 * private main loop on the calling thread, so it blocks until the list is complete, a step fails
 * or the timeout passes; the callbacks run inside that loop and fill the result vector through
 * TCollect.
 */
#include "platform/uDeviceList.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/uSoundServer.h"

namespace {

// ALSA allocates each hint string with malloc, so it goes back through free, not delete.
struct TFree {
  void operator()(char* p) const { std::free(p); }
};
using THintText = std::unique_ptr<char, TFree>;

// ALSA's descriptions come in two lines ("card, device" and "purpose").
std::string OneLine(const char* Text) {
  std::string out;
  for (const char* p = Text; *p; ++p) {
    if (*p == '\n')
      out += ", ";
    else
      out += *p;
  }
  return out;
}

}  // namespace

std::vector<TSoundDevice> AlsaDeviceHints(bool Capture) {
  std::vector<TSoundDevice> out;
  void** hints = nullptr;
  // Card -1 asks for every card; the array ends with a null entry.
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
  for (void** h = hints; *h; ++h) {
    const THintText name(snd_device_name_get_hint(*h, "NAME"));
    const THintText desc(snd_device_name_get_hint(*h, "DESC"));
    const THintText io(snd_device_name_get_hint(*h, "IOID"));
    if (!name) continue;
    // No IOID: both directions.
    if (io && std::string(io.get()) != (Capture ? "Input" : "Output")) continue;
    out.push_back({name.get(), desc ? OneLine(desc.get()) : std::string(name.get())});
  }
  snd_device_name_free_hint(hints);
  return out;
}

// Names made of letters, digits, '.', '_' and '-' pass bare; others are quoted, with '"' and '\'
// escaped: a b"c becomes pulse:DEVICE="a b\"c".
std::string PulseDeviceString(const std::string& ServerName) {
  bool plain = !ServerName.empty();
  for (char c : ServerName)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) plain = false;
  if (plain) return "pulse:DEVICE=" + ServerName;
  std::string quoted = "\"";
  for (char c : ServerName) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "pulse:DEVICE=" + quoted + "\"";
}

namespace {

struct TMainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct TContextFree {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct TOperationFree {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};

struct TCollect {
  std::vector<TSoundDevice>* Out;
  bool Done = false;
};

// Called once per source and a last time with eol set, when i carries no entry; that call ends the
// wait in SoundServerDevices.
void AddSource(pa_context*, const pa_source_info* i, int eol, void* user) {
  auto* c = static_cast<TCollect*>(user);
  if (eol) {
    c->Done = true;
    return;
  }
  if (i && i->name) c->Out->push_back({PulseDeviceString(i->name), i->description ? i->description : i->name});
}

void AddSink(pa_context*, const pa_sink_info* i, int eol, void* user) {
  auto* c = static_cast<TCollect*>(user);
  if (eol) {
    c->Done = true;
    return;
  }
  if (i && i->name) c->Out->push_back({PulseDeviceString(i->name), i->description ? i->description : i->name});
}

}  // namespace

std::vector<TSoundDevice> SoundServerDevices(bool Capture, int TimeoutMs) {
  std::vector<TSoundDevice> out;
  // The same name for this client as for the streams.
  SetSoundServerProperties();
  // Declaration order matters: locals die in reverse, so the operation and the context are
  // released before the loop they depend on.
  const std::unique_ptr<pa_mainloop, TMainloopFree> loop(pa_mainloop_new());
  if (!loop) return out;
  const std::unique_ptr<pa_context, TContextFree> context(pa_context_new(pa_mainloop_get_api(loop.get()), "Sonavi"));
  if (!context) return out;
  // Only a server that runs: asking for the list must not start one.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // One step of the loop, waiting at most until the deadline; false when
  // the time is up or the loop failed.
  const auto step = [&] {
    // Recomputed at each step, so the timeout covers connecting and listing together: with 500 ms
    // allowed and 120 spent, poll waits at most 380000 microseconds.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make the loop wait without limit.
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop.get()) < 0) return false;
    return pa_mainloop_dispatch(loop.get()) >= 0;
  };
  for (;;) {
    const pa_context_state_t s = pa_context_get_state(context.get());
    if (s == PA_CONTEXT_READY) break;
    // The connection advances only while the loop is stepped; a failed or terminated context ends
    // the wait with an empty list.
    if (!PA_CONTEXT_IS_GOOD(s) || !step()) return out;
  }
  TCollect collect{&out};
  const std::unique_ptr<pa_operation, TOperationFree> op(
      Capture ? pa_context_get_source_info_list(context.get(), AddSource, &collect)
              : pa_context_get_sink_info_list(context.get(), AddSink, &collect));
  if (!op) return out;
  while (!collect.Done)
    if (!step()) break;
  if (!collect.Done) out.clear();  // a half list would mislead
  return out;
}
