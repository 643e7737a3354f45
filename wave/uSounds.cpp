/*
 * Keeps the list of named event sounds and plays them panned by their horizontal position, beside
 * plain sound files and the desktop's theme sounds. RegisterSounds fills Sounds; PlaySoundEvent
 * loads a wave on first use and plays a stereo copy of it held in CurrentStereo. ReadWriteSounds
 * moves switches and file names to or from AppIni and drops waves whose file has changed, so the
 * next event loads the new one.
 */
#include "wave/uSounds.h"

#include <algorithm>
#include <utility>

#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "messages/uMsg.h"
#include "wave/SoundSystem.h"

// The position is the sound's index, so the order matters: PlaySoundEvent asks for 3, ".Default".
const std::array<const char*, WindowsSoundCount> WindowsSoundNames = {
    "SystemAsterisk", "Close",       "SystemHand", ".Default",   "SystemExclamation", "SystemExit",
    "Maximize",       "MenuCommand", "MenuPopup",  "Minimize",   "Open",              "AppGPFault",
    "SystemQuestion", "RestoreDown", "RestoreUp",  "SystemStart"};

std::vector<TSound> Sounds;
std::vector<TDSound> DSounds;
bool SoundsEnabled = true;
bool Music = true;
bool EventsChanged = false;

namespace {

const char* const Section = "Sounds";

// The settings object the callback is registered with, or null.
TDIniFile* RegisteredWith = nullptr;
// The owner under which the callback is registered.
const int OptionsOwner = 0;

TSoundsDialogHooks DialogHooks;

// The stereo copy that plays now; replaced by the next event sound.
std::unique_ptr<TWave> CurrentStereo;

void ReportIfFailed(int Error) {
  if (Error != 0) ReportErrorCode(static_cast<std::uint32_t>(Error));
}

}  // namespace

int WindowsSoundIndex(const std::string& Name) {
  const auto It = std::find(WindowsSoundNames.begin(), WindowsSoundNames.end(), Name);
  // An unknown name gives -1, which PlayWindowsSound ignores.
  return It == WindowsSoundNames.end() ? -1 : static_cast<int>(It - WindowsSoundNames.begin());
}

void PlayWindowsSound(int Index) {
  if (Index < 0 || Index >= WindowsSoundCount) return;
  const std::string Name = WindowsSoundNames[static_cast<std::size_t>(Index)];
  LogAdd("Play windows sound " + Name + ".", mlDebug);
  // Like any new sound it ends the one before.
  SystemStopSound();
  SystemPlayTheme(Name);
}

void PlayWindowsSound(const std::string& Name) { PlayWindowsSound(WindowsSoundIndex(Name)); }

void PlaySoundFile(const std::string& FileName) {
  LogAdd("Play sound " + FileName + ".", mlDebug);
  if (FileName.empty()) return;
  ReportIfFailed(SystemPlayFile(FullPath(FileName)));
}

void StopSound() { ReportIfFailed(SystemStopSound()); }

void RegisterSounds(const std::vector<std::string>& Names, bool Enabled) {
  for (const std::string& Name : Names) {
    TSound S;
    S.Name = Name;
    S.DefaultFileName = "Sounds/" + Name + ".wav";
    S.FileName = S.DefaultFileName;
    S.Enabled = Enabled;
    Sounds.push_back(std::move(S));
    // Keeps DSounds the same length as Sounds, one entry for each.
    DSounds.emplace_back();
  }
}

void SoundEventGains(int X, int Width, std::int32_t& Left, std::int32_t& Right) {
  if (Width <= 0) {
    // A screen one pixel wide has no sides.
    Left = Right = UnityGain / 2;
    return;
  }
  const std::int64_t W = Width;
  // The gains move linearly across the width: X 250 of 1000 gives three quarters of UnityGain on
  // the left and one quarter on the right. The product is formed in 64 bits, and an X outside the
  // screen is clamped to full gain on one side and silence on the other.
  Left = static_cast<std::int32_t>(std::clamp<std::int64_t>((W - X) * UnityGain / W, 0, UnityGain));
  Right = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{X} * UnityGain / W, 0, UnityGain));
}

void PlaySoundEvent(int Index, int X, int Width) {
  if (Sounds.empty()) return;
  // Covers an event that comes before the options were registered.
  if (!SoundsOptionsRegistered() && AppIni) RegisterSoundsOptions();
  if (!SoundsEnabled) return;
  if (Index < 0 || static_cast<std::size_t>(Index) >= Sounds.size()) return;
  TSound& S = Sounds[static_cast<std::size_t>(Index)];
  if (!S.Enabled) return;
  // An empty file name stands for the desktop's default sound, not for silence.
  if (S.FileName.empty()) {
    PlayWindowsSound(3);
    return;
  }
  if (!S.Wave) {
    S.Wave = std::make_unique<TWave>();
    S.Wave->LoadFromFile(S.FileName);
  }
  std::int32_t Left = 0;
  std::int32_t Right = 0;
  SoundEventGains(X, Width, Left, Right);
  // Stopped before the old copy is freed, since that copy may be the sound still playing.
  // CurrentStereo then keeps the new one alive after this function returns.
  StopSound();
  CurrentStereo.reset();
  CurrentStereo = S.Wave->ToStereo(Left, Right);
  CurrentStereo->Play();
}

void PlaySoundEvent(const std::string& Name, int X, int Width) {
  const auto It = std::find_if(Sounds.begin(), Sounds.end(), [&](const TSound& S) { return S.Name == Name; });
  if (It != Sounds.end()) PlaySoundEvent(static_cast<int>(It - Sounds.begin()), X, Width);
}

void ReadWriteSounds(bool Save) {
  if (!AppIni) return;
  AppIni->RWBoolean(Section, "Enabled", Save, SoundsEnabled);
  AppIni->RWBoolean(Section, "Music", Save, Music);
  // The two switches are written at every save, the per-event entries only after a change.
  if (Save && !EventsChanged) return;
  for (TSound& S : Sounds) {
    const std::string Before = S.FileName;
    AppIni->RWString(Section, S.Name, Save, S.FileName);
    // The setting is stored as a byte: 255 is written for true, and any non-zero value reads as
    // true.
    std::uint8_t Enabled = S.Enabled ? 255 : 0;
    AppIni->RWByteBool(Section, S.Name + " Enabled", Save, Enabled);
    S.Enabled = Enabled != 0;
    // A sound loaded from another file than the one now set is stale.
    if (!Save && S.FileName != Before) S.Wave.reset();
  }
  if (!Save && DialogHooks.Reload) DialogHooks.Reload();
}

void RegisterSoundsOptions() {
  // Registers once only; later calls do nothing until FreeSounds clears the pointer.
  if (RegisteredWith || !AppIni) return;
  RegisteredWith = AppIni;
  AppIni->RegisterRW(&OptionsOwner, [](bool Save) { ReadWriteSounds(Save); });
}

bool SoundsOptionsRegistered() { return RegisteredWith != nullptr; }

void SetSoundsDialogHooks(TSoundsDialogHooks Hooks) { DialogHooks = std::move(Hooks); }

void FreeSounds() {
  StopSound();
  if (DialogHooks.Close) DialogHooks.Close();
  if (RegisteredWith) {
    // AppIni may be null or another object by now; the callback is removed only from the one it
    // was registered with.
    if (RegisteredWith == AppIni) AppIni->UnregisterRW(&OptionsOwner);
    RegisteredWith = nullptr;
  }
  Sounds.clear();
  DSounds.clear();
  CurrentStereo.reset();
}
