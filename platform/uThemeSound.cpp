#include "platform/uThemeSound.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/uLog.h"

#ifdef SONAVI_HAVE_CANBERRA
#include <canberra.h>
#include <dlfcn.h>
#include <link.h>

#include <string_view>
#include <vector>
#endif

namespace {

struct TThemeName {
  const char* SchemeEvent;
  std::array<const char*, 2> Names;  // best first; null ends
};

// The nearest freedesktop sound names; the second is one the freedesktop
// theme itself has, for themes without the first.
constexpr std::array<TThemeName, 16> ThemeNames = {{
    {"SystemAsterisk", {"dialog-information", nullptr}},
    {"Close", {"window-close", nullptr}},
    {"SystemHand", {"dialog-error", nullptr}},
    {".Default", {"bell", nullptr}},
    {"SystemExclamation", {"dialog-warning", nullptr}},
    {"SystemExit", {"desktop-logout", "service-logout"}},
    {"Maximize", {"window-maximized", nullptr}},
    {"MenuCommand", {"menu-click", nullptr}},
    {"MenuPopup", {"menu-popup", nullptr}},
    {"Minimize", {"window-minimized", nullptr}},
    {"Open", {"window-new", nullptr}},
    {"AppGPFault", {"dialog-error", nullptr}},
    {"SystemQuestion", {"dialog-question", "window-question"}},
    {"RestoreDown", {"window-unmaximized", nullptr}},
    {"RestoreUp", {"window-unminimized", nullptr}},
    {"SystemStart", {"desktop-login", "service-login"}},
}};

void LogFromThread(std::string Text) {
  if (QCoreApplication* App = QCoreApplication::instance())
    QMetaObject::invokeMethod(App, [Text = std::move(Text)] { LogAdd(Text, mlDebug); }, Qt::QueuedConnection);
}

#ifdef SONAVI_HAVE_CANBERRA

struct TContextFree {
  void operator()(ca_context* C) const { ca_context_destroy(C); }
};
using TContext = std::unique_ptr<ca_context, TContextFree>;

constexpr std::uint32_t SoundId = 1;

// Destroying a context unloads libcanberra's backend module while the
// backend's player thread may still be returning through its code: the
// process crashed there now and then when a theme sound had just played
// (1 in 50 closes on a busy machine). A backend once loaded stays loaded.
void KeepBackendsLoaded() {
  std::vector<std::string> Paths;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, std::size_t, void* Data) {
        const std::string_view Path = Info->dlpi_name ? Info->dlpi_name : "";
        const std::string_view File = Path.substr(Path.rfind('/') + 1);
        // The backends are libcanberra-alsa.so and the like, beside the
        // library libcanberra.so.0 itself.
        if (File.starts_with("libcanberra-")) static_cast<std::vector<std::string>*>(Data)->emplace_back(Path);
        return 0;
      },
      &Paths);
  // Not while the loader's list is walked: dlopen takes the same lock.
  // RTLD_NOLOAD only marks what is loaded already, and the handle is kept.
  for (const std::string& Path : Paths) dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The thread that owns the libcanberra context: opening it may connect to a
// sound server, and playing looks the theme up on disk.
class TThemePlayer {
 public:
  ~TThemePlayer() { Close(); }

  void Play(std::string SchemeEvent) { Submit(std::move(SchemeEvent)); }
  void Stop() {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FThread.joinable()) return;
    FPending = std::string();
    FChanged.notify_one();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FQuit = true;
    }
    FChanged.notify_one();
    if (FThread.joinable()) FThread.join();
    FPending.reset();
  }

 private:
  void Submit(std::string SchemeEvent) {
    std::lock_guard<std::mutex> Guard(FLock);
    FPending = std::move(SchemeEvent);
    if (!FThread.joinable()) {
      FQuit = false;
      FThread = std::thread([this] { Run(); });
    }
    FChanged.notify_one();
  }

  void Run() {
    TContext Context;
    for (;;) {
      std::string SchemeEvent;
      {
        std::unique_lock<std::mutex> Guard(FLock);
        FChanged.wait(Guard, [this] { return FQuit || FPending.has_value(); });
        if (FQuit) break;
        SchemeEvent = std::move(*FPending);
        FPending.reset();
      }
      if (Context) ca_context_cancel(Context.get(), SoundId);
      // An empty event only stops.
      if (SchemeEvent.empty()) continue;
      if (!Context) Context = Open();
      if (!Context) continue;
      PlayOn(Context.get(), SchemeEvent);
    }
    // Destroying the context ends what it still plays.
  }

  static TContext Open() {
    ca_context* Raw = nullptr;
    int E = ca_context_create(&Raw);
    if (E < 0) {
      LogFromThread(std::string("Theme sounds unavailable: ") + ca_strerror(E));
      return nullptr;
    }
    TContext C(Raw);
    ca_context_change_props(C.get(), CA_PROP_APPLICATION_NAME, "Sonavi", CA_PROP_APPLICATION_ID, "Sonavi", nullptr);
    E = ca_context_open(C.get());
    if (E < 0) {
      LogFromThread(std::string("Theme sounds unavailable: ") + ca_strerror(E));
      return nullptr;
    }
    KeepBackendsLoaded();
    return C;
  }

  static void PlayOn(ca_context* C, const std::string& SchemeEvent) {
    const std::vector<std::string> Names = ThemeSoundNames(SchemeEvent);
    int E = CA_ERROR_NOTFOUND;
    for (const std::string& Name : Names) {
      E = ca_context_play(C, SoundId, CA_PROP_EVENT_ID, Name.c_str(), CA_PROP_EVENT_DESCRIPTION,
                          SchemeEvent.c_str(), nullptr);
      if (E != CA_ERROR_NOTFOUND) break;
    }
    if (E < 0) LogFromThread("Theme sound for " + SchemeEvent + ": " + ca_strerror(E));
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::optional<std::string> FPending;  // under FLock; empty text: stop
  bool FQuit = false;                   // under FLock
  std::thread FThread;
};

TThemePlayer& Player() {
  static TThemePlayer P;
  return P;
}

#endif

}  // namespace

std::vector<std::string> ThemeSoundNames(const std::string& SchemeEvent) {
  std::vector<std::string> Names;
  for (const TThemeName& T : ThemeNames) {
    if (SchemeEvent != T.SchemeEvent) continue;
    for (const char* Name : T.Names)
      if (Name) Names.emplace_back(Name);
  }
  return Names;
}

#ifdef SONAVI_HAVE_CANBERRA

void PlayThemeSound(const std::string& SchemeEvent) {
  if (ThemeSoundNames(SchemeEvent).empty()) return;
  Player().Play(SchemeEvent);
}

void StopThemeSound() { Player().Stop(); }

void CloseThemeSound() { Player().Close(); }

#else

void PlayThemeSound(const std::string& SchemeEvent) {
  LogFromThread("Theme sound for " + SchemeEvent + ": this build has no libcanberra.");
}
void StopThemeSound() {}
void CloseThemeSound() {}

#endif
