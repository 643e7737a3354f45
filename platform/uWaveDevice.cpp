/*
 * Puts the wave-in/wave-out calls on top of TWaveAlsaDevice. An open checks its arguments, finds
 * the PCM name, lets OpenPcmForFormat try the format, and registers the new device under a fresh
 * number that the caller gets as its handle. Later calls look that number up under the registry's
 * lock and pass the work to the device, whose own thread moves the sound. The registry and the
 * device choice are separate shared states, each with its own lock. A caller opens, prepares
 * headers, adds them, resets, unprepares and closes, because a close is refused while buffers are
 * queued.
 */
#include "platform/uWaveDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/waveAlsaDevice.h"

TWaveEvent::TWaveEvent(std::uint32_t Message, HWAVEIN In, HWAVEOUT Out, std::uintptr_t Instance,
                       WAVEHDR* Header, std::string ErrorText)
    : QEvent(WaveEventType(Message)),
      FMessage(Message),
      FIn(In),
      FOut(Out),
      FInstance(Instance),
      FHeader(Header),
      FErrorText(std::move(ErrorText)) {}

// Defined here and not inline, so that the vtable is emitted with this translation unit instead of
// in every one that includes the header.
TWaveEvent::~TWaveEvent() = default;

namespace {

// Open devices by handle value. Handles are numbers that are never reused,
// so a stale handle is refused instead of reaching another device.
struct TRegistry {
  // Guards both maps and NextHandle, and is held for the whole of a forwarded device call.
  std::mutex Lock;
  // One map per side: a number from a capture open is not found by a playback call.
  std::map<std::uintptr_t, std::unique_ptr<TWaveAlsaDevice>> In;
  std::map<std::uintptr_t, std::unique_ptr<TWaveAlsaDevice>> Out;
  // Starts at 1, so a null handle matches no device. Both sides draw from it: a capture opened
  // first gets 1, the playback opened next gets 2.
  std::uintptr_t NextHandle = 1;
};

TRegistry& Registry() {
  static TRegistry R;
  return R;
}

// The devices chosen in the program, and why the last open of each side
// failed; all calls come from one thread, the lock is for safety only.
struct TDeviceChoice {
  std::mutex Lock;
  std::string Chosen[2];  // capture, playback
  // Indexed as Chosen is: 0 for capture, 1 for playback.
  TWaveOpenFailure Failure[2];
};

TDeviceChoice& Choice() {
  static TDeviceChoice C;
  return C;
}

// A variable that is set but empty counts as unset, and the program's choice applies.
std::string DeviceName(const char* Variable, bool Capture) {
  const char* Value = std::getenv(Variable);
  if (Value && *Value) return Value;
  TDeviceChoice& C = Choice();
  std::lock_guard<std::mutex> Guard(C.Lock);
  const std::string& Chosen = C.Chosen[Capture ? 0 : 1];
  // The result is a new string, made before Guard lets go, so a later SetWaveDeviceNames cannot
  // change it under the caller.
  return Chosen.empty() ? "default" : Chosen;
}

// A handle is only a number in a pointer's type. It is compared and looked up, and must not be
// dereferenced.
template <typename THandle>
std::uintptr_t HandleValue(THandle Handle) {
  return reinterpret_cast<std::uintptr_t>(Handle);
}

WAVEFORMATEX Extended(const PCMWAVEFORMAT& F) {
  WAVEFORMATEX X;
  X.wFormatTag = F.wFormatTag;
  X.nChannels = F.nChannels;
  X.nSamplesPerSec = F.nSamplesPerSec;
  X.nAvgBytesPerSec = F.nAvgBytesPerSec;
  X.nBlockAlign = F.nBlockAlign;
  X.wBitsPerSample = F.wBitsPerSample;
  // PCMWAVEFORMAT has no such field; zero says that no extra format bytes follow the structure.
  X.cbSize = 0;
  return X;
}

// Shared by both sides. The argument checks come first and touch nothing, and *Handle is written
// only when the device is registered, so a failed open or a query leaves it as it was.
template <typename THandle>
MMRESULT Open(bool Capture, THandle* Handle, unsigned DeviceId, const WAVEFORMATEX* Format, QObject* Receiver,
              std::uintptr_t Instance, std::uint32_t Flags) {
  constexpr std::uint32_t CallbackMask = 0x00070000;
  if (Flags & ~(WAVE_FORMAT_QUERY | CallbackMask)) return MMSYSERR_INVALFLAG;
  const std::uint32_t Callback = Flags & CallbackMask;
  // Of the callback kinds only these two are taken: no notification, or events to the Receiver
  // that stands in for the window.
  if (Callback != CALLBACK_NULL && Callback != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  if (!Format) return MMSYSERR_INVALPARAM;
  if (DeviceId != 0 && DeviceId != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  const bool Query = Flags & WAVE_FORMAT_QUERY;
  // A query creates no device, so it needs neither a place for the handle nor a receiver.
  if (!Query && (!Handle || (Callback == CALLBACK_WINDOW && !Receiver))) return MMSYSERR_INVALPARAM;

  const std::string Name = Capture ? WaveCaptureDeviceName() : WavePlaybackDeviceName();
  TPcmHandle Pcm;
  // Cleared before the attempt, since OpenPcmForFormat notes only errors that ALSA gave. Without
  // this, a format refused by its first check would be reported with the text of an older failure.
  // Calls refused by the argument checks above leave the older text in place.
  NoteWaveOpenFailure(Capture, Name, 0);
  const MMRESULT R = OpenPcmForFormat(Capture, Name, *Format, Pcm);
  // A query ends here after the same trial open as a real one; its PCM goes no further than the
  // local Pcm.
  if (R != MMSYSERR_NOERROR || Query) return R;

  TRegistry& Reg = Registry();
  std::lock_guard<std::mutex> Guard(Reg.Lock);
  const std::uintptr_t Value = Reg.NextHandle++;
  // Just one of the two is set. The device's event filter compares both with those in an event, to
  // tell its own events from those of the receiver's other devices.
  const HWAVEIN In = Capture ? reinterpret_cast<HWAVEIN>(Value) : nullptr;
  const HWAVEOUT Out = Capture ? nullptr : reinterpret_cast<HWAVEOUT>(Value);
  // With CALLBACK_NULL the device gets no receiver and posts no events; a returned buffer then
  // shows only by WHDR_DONE in its header.
  auto Device = std::make_unique<TWaveAlsaDevice>(Capture, Name, std::move(Pcm), *Format,
                                                  Callback == CALLBACK_WINDOW ? Receiver : nullptr, Instance,
                                                  In, Out);
  (Capture ? Reg.In : Reg.Out).emplace(Value, std::move(Device));
  *Handle = reinterpret_cast<THandle>(Value);
  return MMSYSERR_NOERROR;
}

// Runs Call on the device of Handle while the registry is locked, so that
// the device cannot be closed meanwhile.
template <typename TCall>
MMRESULT WithDevice(bool Capture, std::uintptr_t Handle, TCall Call) {
  TRegistry& Reg = Registry();
  // The mutex is not recursive, so Call must not come back into these functions. Reset and Stop
  // keep to that: they post their events, and the handlers run later from the receiver's loop.
  std::lock_guard<std::mutex> Guard(Reg.Lock);
  auto& Map = Capture ? Reg.In : Reg.Out;
  const auto It = Map.find(Handle);
  if (It == Map.end()) return MMSYSERR_INVALHANDLE;
  return Call(*It->second);
}

// Runs before the handle is looked up, so a bad header on a bad handle gives MMSYSERR_INVALPARAM.
// A HeaderSize above the structure's size passes, and so does a null lpData with a length of zero.
MMRESULT CheckHeader(const WAVEHDR* Header, unsigned HeaderSize) {
  if (!Header || HeaderSize < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!Header->lpData && Header->dwBufferLength > 0) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

// Preparing only sets WHDR_PREPARED in the header, but Add refuses a header without it.
MMRESULT PrepareHeader(bool Capture, std::uintptr_t Handle, WAVEHDR* Header, unsigned HeaderSize) {
  if (const MMRESULT R = CheckHeader(Header, HeaderSize)) return R;
  return WithDevice(Capture, Handle, [&](TWaveAlsaDevice& D) { return D.Prepare(Header); });
}

MMRESULT UnprepareHeader(bool Capture, std::uintptr_t Handle, WAVEHDR* Header, unsigned HeaderSize) {
  if (const MMRESULT R = CheckHeader(Header, HeaderSize)) return R;
  return WithDevice(Capture, Handle, [&](TWaveAlsaDevice& D) { return D.Unprepare(Header); });
}

// Serves both waveInAddBuffer and waveOutWrite. The device refuses a header that is not prepared
// (WAVERR_UNPREPARED) or is still queued (WAVERR_STILLPLAYING), and takes none after it has failed
// (MMSYSERR_NODRIVER).
MMRESULT AddHeader(bool Capture, std::uintptr_t Handle, WAVEHDR* Header, unsigned HeaderSize) {
  if (const MMRESULT R = CheckHeader(Header, HeaderSize)) return R;
  return WithDevice(Capture, Handle, [&](TWaveAlsaDevice& D) { return D.Add(Header); });
}

// Works in two steps: the device leaves the map under the lock and is destroyed after it. Its
// destructor joins the device thread and may wait for playback to drain, which would otherwise
// block calls on other devices.
MMRESULT Close(bool Capture, std::uintptr_t Handle) {
  std::unique_ptr<TWaveAlsaDevice> Device;
  {
    TRegistry& Reg = Registry();
    std::lock_guard<std::mutex> Guard(Reg.Lock);
    auto& Map = Capture ? Reg.In : Reg.Out;
    const auto It = Map.find(Handle);
    if (It == Map.end()) return MMSYSERR_INVALHANDLE;
    // Checked under the same lock as the removal, so no buffer can be queued between the two.
    if (It->second->HasQueued()) return WAVERR_STILLPLAYING;
    Device = std::move(It->second);
    Map.erase(It);
  }
  // Stops the thread and closes the PCM outside the registry's lock.
  Device.reset();
  return MMSYSERR_NOERROR;
}

// Gives null for an unknown code, so that CopyErrorText can report it and WaveErrorText can fall
// back to another text.
const char* ResultText(MMRESULT Result) {
  switch (Result) {
    case MMSYSERR_NOERROR: return "The specified command was carried out.";
    case MMSYSERR_ERROR: return "Undefined external error.";
    case MMSYSERR_BADDEVICEID: return "A device ID has been used that is out of range for your system.";
    case MMSYSERR_NOTENABLED: return "The driver was not enabled.";
    case MMSYSERR_ALLOCATED:
      return "The specified device is already in use. Wait until it is free, and then try again.";
    case MMSYSERR_INVALHANDLE: return "The specified device handle is invalid.";
    case MMSYSERR_NODRIVER: return "The sound device is not available.";
    case MMSYSERR_NOMEM:
      return "There is not enough memory available for this task. Quit one or more applications to increase "
             "available memory, and then try again.";
    case MMSYSERR_NOTSUPPORTED: return "This function is not supported.";
    case MMSYSERR_BADERRNUM: return "An error number was specified that is not defined in the system.";
    case MMSYSERR_INVALFLAG: return "An invalid flag was passed to a system function.";
    case MMSYSERR_INVALPARAM: return "An invalid parameter was passed to a system function.";
    case MMSYSERR_HANDLEBUSY: return "The handle is being used simultaneously on another thread.";
    case WAVERR_BADFORMAT: return "The specified format is not supported or cannot be translated.";
    case WAVERR_STILLPLAYING:
      return "Cannot perform this operation while media data is still playing. Reset the device, or wait until "
             "the data is finished playing.";
    case WAVERR_UNPREPARED:
      return "The wave header was not prepared. Use the Prepare function to prepare the header, and then try "
             "again.";
    case WAVERR_SYNC: return "Cannot open the device without using the WAVE_ALLOWSYNC flag.";
    default: return nullptr;
  }
}

// Cuts the text to fit and always ends it with a zero: with Size 10, "This function is not
// supported." becomes the nine characters "This func" and the zero. A cut text still counts as
// success; an unknown code leaves an empty string.
MMRESULT CopyErrorText(MMRESULT Result, char* Text, unsigned Size) {
  if (!Text || Size == 0) return MMSYSERR_INVALPARAM;
  const char* Found = ResultText(Result);
  const std::string Message = Found ? Found : "";
  // Size is at least 1 here, so Size - 1 cannot wrap around.
  const std::size_t Length = std::min<std::size_t>(Message.size(), Size - 1);
  std::memcpy(Text, Message.data(), Length);
  Text[Length] = '\0';
  return Found ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
}

}  // namespace

// Fixed at one, matching the device ids Open accepts. It does not show that a sound device is
// present; that comes out at the open.
unsigned waveInGetNumDevs() { return 1; }
unsigned waveOutGetNumDevs() { return 1; }

std::string WaveCaptureDeviceName() { return DeviceName("SONAVI_ALSA_CAPTURE", true); }
std::string WavePlaybackDeviceName() { return DeviceName("SONAVI_ALSA_PLAYBACK", false); }

// Devices already open keep the PCM they have. A non-empty environment variable still goes before
// the names set here.
void SetWaveDeviceNames(const std::string& Capture, const std::string& Playback) {
  TDeviceChoice& C = Choice();
  std::lock_guard<std::mutex> Guard(C.Lock);
  C.Chosen[0] = Capture;
  C.Chosen[1] = Playback;
}

// Error is a negative ALSA code, or 0 to clear the side's entry. Open clears it, and
// OpenPcmForFormat fills it in when a step fails.
void NoteWaveOpenFailure(bool Capture, const std::string& Name, int Error) {
  TDeviceChoice& C = Choice();
  std::lock_guard<std::mutex> Guard(C.Lock);
  C.Failure[Capture ? 0 : 1] = Error == 0 ? TWaveOpenFailure{} : TWaveOpenFailure{Name, snd_strerror(Error)};
}

TWaveOpenFailure WaveLastOpenFailure(bool Capture) {
  TDeviceChoice& C = Choice();
  std::lock_guard<std::mutex> Guard(C.Lock);
  return C.Failure[Capture ? 0 : 1];
}

MMRESULT waveInOpen(HWAVEIN* Handle, unsigned DeviceId, const WAVEFORMATEX* Format, QObject* Receiver,
                    std::uintptr_t Instance, std::uint32_t Flags) {
  return Open(true, Handle, DeviceId, Format, Receiver, Instance, Flags);
}

MMRESULT waveInOpen(HWAVEIN* Handle, unsigned DeviceId, const PCMWAVEFORMAT* Format, QObject* Receiver,
                    std::uintptr_t Instance, std::uint32_t Flags) {
  // Needed here because Extended reads through the pointer before Open could check it.
  if (!Format) return MMSYSERR_INVALPARAM;
  const WAVEFORMATEX X = Extended(*Format);
  return waveInOpen(Handle, DeviceId, &X, Receiver, Instance, Flags);
}

// Recording begins once a buffer is queued as well; the call only sets the device's flag and wakes
// its thread.
MMRESULT waveInStart(HWAVEIN Handle) {
  return WithDevice(true, HandleValue(Handle), [](TWaveAlsaDevice& D) { return D.Start(); });
}

// Only a partly filled front buffer comes back. The others stay queued, so a waveInReset is needed
// before the device can be closed. Stopping a device that was not started succeeds.
MMRESULT waveInStop(HWAVEIN Handle) {
  return WithDevice(true, HandleValue(Handle), [](TWaveAlsaDevice& D) { return D.Stop(); });
}

MMRESULT waveInPrepareHeader(HWAVEIN Handle, WAVEHDR* Header, unsigned HeaderSize) {
  return PrepareHeader(true, HandleValue(Handle), Header, HeaderSize);
}

MMRESULT waveInAddBuffer(HWAVEIN Handle, WAVEHDR* Header, unsigned HeaderSize) {
  return AddHeader(true, HandleValue(Handle), Header, HeaderSize);
}

MMRESULT waveInUnprepareHeader(HWAVEIN Handle, WAVEHDR* Header, unsigned HeaderSize) {
  return UnprepareHeader(true, HandleValue(Handle), Header, HeaderSize);
}

MMRESULT waveInReset(HWAVEIN Handle) {
  return WithDevice(true, HandleValue(Handle), [](TWaveAlsaDevice& D) { return D.Reset(); });
}

MMRESULT waveInClose(HWAVEIN Handle) { return Close(true, HandleValue(Handle)); }

MMRESULT waveOutOpen(HWAVEOUT* Handle, unsigned DeviceId, const WAVEFORMATEX* Format, QObject* Receiver,
                     std::uintptr_t Instance, std::uint32_t Flags) {
  return Open(false, Handle, DeviceId, Format, Receiver, Instance, Flags);
}

MMRESULT waveOutOpen(HWAVEOUT* Handle, unsigned DeviceId, const PCMWAVEFORMAT* Format, QObject* Receiver,
                     std::uintptr_t Instance, std::uint32_t Flags) {
  if (!Format) return MMSYSERR_INVALPARAM;
  const WAVEFORMATEX X = Extended(*Format);
  return waveOutOpen(Handle, DeviceId, &X, Receiver, Instance, Flags);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT Handle, WAVEHDR* Header, unsigned HeaderSize) {
  return PrepareHeader(false, HandleValue(Handle), Header, HeaderSize);
}

MMRESULT waveOutWrite(HWAVEOUT Handle, WAVEHDR* Header, unsigned HeaderSize) {
  return AddHeader(false, HandleValue(Handle), Header, HeaderSize);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT Handle, WAVEHDR* Header, unsigned HeaderSize) {
  return UnprepareHeader(false, HandleValue(Handle), Header, HeaderSize);
}

// The device stays open: the next write makes its thread set the PCM up again, with sizes taken
// from what is queued then.
MMRESULT waveOutReset(HWAVEOUT Handle) {
  return WithDevice(false, HandleValue(Handle), [](TWaveAlsaDevice& D) { return D.Reset(); });
}

MMRESULT waveOutClose(HWAVEOUT Handle) { return Close(false, HandleValue(Handle)); }

MMRESULT waveOutGetNearMisses(HWAVEOUT Handle, std::uint32_t* Count) {
  if (!Count) return MMSYSERR_INVALPARAM;
  return WithDevice(false, HandleValue(Handle), [Count](TWaveAlsaDevice& D) {
    *Count = D.TakeNearMisses();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutGetQueuedFrames(HWAVEOUT Handle, std::uint64_t* Frames) {
  if (!Frames) return MMSYSERR_INVALPARAM;
  return WithDevice(false, HandleValue(Handle), [Frames](TWaveAlsaDevice& D) {
    // On false the device has not touched *Frames, so the caller's old value is still there.
    return D.QueuedFrames(*Frames) ? MMSYSERR_NOERROR : MMSYSERR_NOTSUPPORTED;
  });
}

// The margin is added to the half period below which a return counts as a near miss: with a period
// of 256 frames and a margin of 128, fewer than 256 frames left to play counts.
MMRESULT waveOutSetNearMissMargin(HWAVEOUT Handle, std::uint32_t Frames) {
  return WithDevice(false, HandleValue(Handle), [Frames](TWaveAlsaDevice& D) {
    D.SetNearMissMargin(Frames);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveInGetErrorText(MMRESULT Result, char* Text, unsigned Size) {
  return CopyErrorText(Result, Text, Size);
}

MMRESULT waveOutGetErrorText(MMRESULT Result, char* Text, unsigned Size) {
  return CopyErrorText(Result, Text, Size);
}

std::string WaveErrorText(MMRESULT Result) {
  const char* Found = ResultText(Result);
  // MMSYSERR_ERROR has a text of its own in the table, so the string is never built from null.
  return Found ? Found : ResultText(MMSYSERR_ERROR);
}
