// The wave devices: the calls, structures and result codes of the classic
// wave-in/wave-out interface over ALSA, so that the stream code reads like a
// winmm program.
//
// Device 0 (and WAVE_MAPPER) is the ALSA PCM "default"; the environment
// variables SONAVI_ALSA_CAPTURE and SONAVI_ALSA_PLAYBACK name another PCM for
// capture or playback (read at every open).
//
// Instead of a window handle, a device notifies a QObject: every buffer it
// returns is posted to the receiver as its own TWaveEvent of the type
// WaveEventType(MM_WIM_DATA) or WaveEventType(MM_WOM_DONE), so the handlers
// run on the receiver's thread (the UI thread) from its event loop, also when
// that loop is a modal dialog's. A device that fails while it is open (device
// unplugged, sound server gone) posts one TWaveEvent of MM_WIM_ERROR or
// MM_WOM_ERROR with a text first, then returns every queued buffer as usual;
// after that it accepts no more buffers (MMSYSERR_NODRIVER) and waits to be
// reset and closed.
//
// The devices of one receiver work together: a playback device hands back
// its played buffers as the receiver's capture device hands it captured
// ones to refill them with (right after them, at the same wake-up of the
// receiver's thread), and at a start capture delivers nothing until the
// playback is under way.
//
// All calls are made from one thread (the UI thread), and the receiver
// outlives the devices that notify it (close them first). The headers and data
// blocks belong to the caller; the device uses them from the add/write call
// until the buffer's event has been posted, and the caller must not touch
// them in between.
#pragma once

#include <QEvent>

#include <cstdint>
#include <string>

#include "platform/WaveDefs.h"

class QObject;

// The event type that carries a notification code to the receiver.
constexpr QEvent::Type WaveEventType(std::uint32_t Message) {
  return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(Message));
}

// A device notification as posted to the receiver.
class TWaveEvent : public QEvent {
 public:
  TWaveEvent(std::uint32_t Message, HWAVEIN In, HWAVEOUT Out, std::uintptr_t Instance, WAVEHDR* Header,
             std::string ErrorText = {});
  ~TWaveEvent() override;

  std::uint32_t Message() const { return FMessage; }
  // The device that sent it: In for MM_WIM_*, Out for MM_WOM_*.
  HWAVEIN InHandle() const { return FIn; }
  HWAVEOUT OutHandle() const { return FOut; }
  // The instance value given to the open call.
  std::uintptr_t Instance() const { return FInstance; }
  // The returned buffer (MM_WIM_DATA, MM_WOM_DONE); none for the error events.
  WAVEHDR* Header() const { return FHeader; }
  // MM_WIM_ERROR, MM_WOM_ERROR: what went wrong, in English, with the device name.
  const std::string& ErrorText() const { return FErrorText; }
  // Sent at once on the receiver's thread rather than posted.
  bool Direct() const { return FDirect; }
  void SetDirect() { FDirect = true; }

 private:
  std::uint32_t FMessage;
  HWAVEIN FIn;
  HWAVEOUT FOut;
  std::uintptr_t FInstance;
  WAVEHDR* FHeader;
  std::string FErrorText;
  bool FDirect = false;
};

unsigned waveInGetNumDevs();
unsigned waveOutGetNumDevs();

// The ALSA PCM name behind device 0 of either side: the environment
// variable if set, otherwise the device chosen with SetWaveDeviceNames,
// otherwise "default".
std::string WaveCaptureDeviceName();
std::string WavePlaybackDeviceName();
// The devices the user chose (ALSA device strings; empty: "default"), for
// the opens that follow.
void SetWaveDeviceNames(const std::string& Capture, const std::string& Playback);

// Why the last open (or format query) of a side failed: the ALSA device
// string and ALSA's error text; both empty after a successful open or when
// ALSA gave no error.
struct TWaveOpenFailure {
  std::string Device;
  std::string Error;
};
TWaveOpenFailure WaveLastOpenFailure(bool Capture);

// Opens capture device DeviceId with Format. With WAVE_FORMAT_QUERY only asks
// whether the device takes the format (Handle may be null) and opens nothing.
// Results: MMSYSERR_NOERROR, WAVERR_BADFORMAT, MMSYSERR_BADDEVICEID (no such
// device), MMSYSERR_ALLOCATED (busy), MMSYSERR_NODRIVER (cannot be opened),
// MMSYSERR_NOMEM, MMSYSERR_INVALFLAG, MMSYSERR_INVALPARAM.
MMRESULT waveInOpen(HWAVEIN* Handle, unsigned DeviceId, const WAVEFORMATEX* Format, QObject* Receiver,
                    std::uintptr_t Instance, std::uint32_t Flags);
MMRESULT waveInOpen(HWAVEIN* Handle, unsigned DeviceId, const PCMWAVEFORMAT* Format, QObject* Receiver,
                    std::uintptr_t Instance, std::uint32_t Flags);
// Starts recording into the queued buffers (and those added later).
MMRESULT waveInStart(HWAVEIN Handle);
// Stops recording; the buffer being filled returns with what it holds.
MMRESULT waveInStop(HWAVEIN Handle);
MMRESULT waveInPrepareHeader(HWAVEIN Handle, WAVEHDR* Header, unsigned HeaderSize);
MMRESULT waveInAddBuffer(HWAVEIN Handle, WAVEHDR* Header, unsigned HeaderSize);
// WAVERR_STILLPLAYING while the buffer is queued.
MMRESULT waveInUnprepareHeader(HWAVEIN Handle, WAVEHDR* Header, unsigned HeaderSize);
// Stops recording and returns every queued buffer, the one being filled with
// what it holds so far; their events are posted before this returns.
MMRESULT waveInReset(HWAVEIN Handle);
// WAVERR_STILLPLAYING while buffers are queued; the handle stays open then.
MMRESULT waveInClose(HWAVEIN Handle);

MMRESULT waveOutOpen(HWAVEOUT* Handle, unsigned DeviceId, const WAVEFORMATEX* Format, QObject* Receiver,
                     std::uintptr_t Instance, std::uint32_t Flags);
MMRESULT waveOutOpen(HWAVEOUT* Handle, unsigned DeviceId, const PCMWAVEFORMAT* Format, QObject* Receiver,
                     std::uintptr_t Instance, std::uint32_t Flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT Handle, WAVEHDR* Header, unsigned HeaderSize);
// Queues a buffer for playing; it returns once its last sample was played.
MMRESULT waveOutWrite(HWAVEOUT Handle, WAVEHDR* Header, unsigned HeaderSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT Handle, WAVEHDR* Header, unsigned HeaderSize);
// Stops playing and returns every queued buffer unplayed; their events are
// posted before this returns.
MMRESULT waveOutReset(HWAVEOUT Handle);
MMRESULT waveOutClose(HWAVEOUT Handle);
// How often, since the last call, the device came close to running dry
// while it ran steadily: what it still had to play fell below half a
// period when played buffers went back, it ran dry, or its thread woke over
// a millisecond late (the machine is so busy that threads wait for a CPU).
// A caller that keeps the device only just fed can hold a buffer more then.
MMRESULT waveOutGetNearMisses(HWAVEOUT Handle, std::uint32_t* Count);
// Frames the caller now holds in the device beyond its usual queue: what is
// left to play is judged as if they were not there, so that a near miss
// still tells whether the caller needs them.
MMRESULT waveOutSetNearMissMargin(HWAVEOUT Handle, std::uint32_t Frames);
// Frames the device has still to play of what was queued: its delay, asked
// afresh (through a sound server, with the server's own latency in it), and
// what it holds but has not yet written. MMSYSERR_NOTSUPPORTED while it
// cannot tell (not yet playing, recovering or failed). Each call may be a
// round with a sound server: for a measure now and then, not every buffer.
MMRESULT waveOutGetQueuedFrames(HWAVEOUT Handle, std::uint64_t* Frames);

// The text of a result code, at most Size - 1 characters and a terminating
// zero; MMSYSERR_BADERRNUM for an unknown code.
MMRESULT waveInGetErrorText(MMRESULT Result, char* Text, unsigned Size);
MMRESULT waveOutGetErrorText(MMRESULT Result, char* Text, unsigned Size);
// The same as a string ("Undefined external error." for an unknown code).
std::string WaveErrorText(MMRESULT Result);
