#include "audio/uWaveOps.h"

#include "platform/uWaveDevice.h"

TWaveOps WaveDeviceOps(QObject* Receiver) {
  TWaveOps o;
  o.InOpen = [Receiver](HWAVEIN* Handle, const PCMWAVEFORMAT& Format, std::uint32_t Flags) {
    return waveInOpen(Handle, 0, &Format, (Flags & CALLBACK_WINDOW) ? Receiver : nullptr, 0, Flags);
  };
  o.InStart = [](HWAVEIN h) { return waveInStart(h); };
  o.InPrepareHeader = [](HWAVEIN h, WAVEHDR* b) { return waveInPrepareHeader(h, b, sizeof(WAVEHDR)); };
  o.InAddBuffer = [](HWAVEIN h, WAVEHDR* b) { return waveInAddBuffer(h, b, sizeof(WAVEHDR)); };
  o.InUnprepareHeader = [](HWAVEIN h, WAVEHDR* b) { return waveInUnprepareHeader(h, b, sizeof(WAVEHDR)); };
  o.InReset = [](HWAVEIN h) { return waveInReset(h); };
  o.InClose = [](HWAVEIN h) { return waveInClose(h); };
  o.OutOpen = [Receiver](HWAVEOUT* Handle, const PCMWAVEFORMAT& Format, std::uint32_t Flags) {
    return waveOutOpen(Handle, 0, &Format, (Flags & CALLBACK_WINDOW) ? Receiver : nullptr, 0, Flags);
  };
  o.OutPrepareHeader = [](HWAVEOUT h, WAVEHDR* b) { return waveOutPrepareHeader(h, b, sizeof(WAVEHDR)); };
  o.OutWrite = [](HWAVEOUT h, WAVEHDR* b) { return waveOutWrite(h, b, sizeof(WAVEHDR)); };
  o.OutUnprepareHeader = [](HWAVEOUT h, WAVEHDR* b) { return waveOutUnprepareHeader(h, b, sizeof(WAVEHDR)); };
  o.OutReset = [](HWAVEOUT h) { return waveOutReset(h); };
  o.OutClose = [](HWAVEOUT h) { return waveOutClose(h); };
  o.OutGetNearMisses = [](HWAVEOUT h, std::uint32_t* Count) { return waveOutGetNearMisses(h, Count); };
  o.OutSetNearMissMargin = [](HWAVEOUT h, std::uint32_t Frames) { return waveOutSetNearMissMargin(h, Frames); };
  o.OutGetQueuedFrames = [](HWAVEOUT h, std::uint64_t* Frames) { return waveOutGetQueuedFrames(h, Frames); };
  o.OpenFailure = [](bool Capture, std::string& Device, std::string& Error) {
    const TWaveOpenFailure f = WaveLastOpenFailure(Capture);
    Device = f.Device;
    Error = f.Error;
  };
  return o;
}
