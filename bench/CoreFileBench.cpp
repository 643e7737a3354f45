// The buffered file and the settings file: reading a large text file line by
// line through the 128 KiB window, and saving a settings file of a few
// hundred keys when nothing changed (compare only) and when one value did
// (new copy, fsync, rename; or without the fsync; or the periodic save,
// which leaves the fsync and the rename to the background).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/uDIniFile.h"
#include "core/uFile.h"
#include "messages/uMsg.h"

namespace {

std::string TempFolder() {
  static const std::string Folder = [] {
    char Template[] = "/tmp/sonavi-bench-core-XXXXXX";
    return std::string(::mkdtemp(Template)) + "/";
  }();
  return Folder;
}

void ReadLines(benchmark::State& State) {
  const std::string Name = TempFolder() + "lines.txt";
  std::string Text;
  for (int I = 0; I < 200000; ++I) Text += "2024-05-06 07:08:09.123\tI\tline number " + std::to_string(I) + "\r\n";
  WriteStringToFile(Name, Text);
  for (auto _ : State) {
    TFile F;
    F.Open(Name, fmReadOnly, ofSequentialScan);
    std::string Line;
    std::size_t Lines = 0;
    while (F.ReadTextLine(Line)) ++Lines;
    F.Close();
    benchmark::DoNotOptimize(Lines);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * static_cast<std::int64_t>(Text.size()));
}
BENCHMARK(ReadLines)->Unit(benchmark::kMillisecond);

void FillSettings(TDIniFile& Ini) {
  for (int S = 0; S < 10; ++S)
    for (int K = 0; K < 30; ++K)
      Ini.WriteString("Section" + std::to_string(S), "Key" + std::to_string(K), "value " + std::to_string(K));
}

void SaveUnchangedSettings(benchmark::State& State) {
  TDIniFile Ini(TempFolder() + "unchanged.ini");
  FillSettings(Ini);
  Ini.Save();
  for (auto _ : State) {
    Ini.WriteString("Section0", "Key0", "value 0");
    benchmark::DoNotOptimize(Ini.Save());
  }
}
BENCHMARK(SaveUnchangedSettings)->Unit(benchmark::kMicrosecond);

// Argument 1: the new copy goes to disk before it replaces the file (a
// direct save of the settings); 0: it replaces the file at once (the run
// statistics, written every minute on the UI thread); 2: the settings'
// periodic save, whose copy goes to disk and replaces the file in the
// background: the time is what the calling thread spends, which is what the
// sound output waits for. Between two of its saves the replacement is let
// land, untimed, as a minute between them would. Run it beside a build or a
// copy of a large folder to see what a busy disk makes of the wait.
void SaveChangedSettings(benchmark::State& State) {
  const auto Kind = State.range(0);
  TDIniFile Ini(TempFolder() + "changed" + std::to_string(Kind) + ".ini");
  Ini.SyncBeforeReplace = Kind != 0;
  FillSettings(Ini);
  int N = 0;
  if (Kind == 2) {
    Ini.RegisterRW(&N, [&Ini, &N](bool Save) {
      if (Save) Ini.WriteInt("Section0", "Key0", N);
    });
    State.SetLabel("periodic, replaced in the background");
    for (auto _ : State) {
      ++N;
      Ini.PeriodicSave();
      State.PauseTiming();
      WaitForBackgroundReplacements();
      State.ResumeTiming();
    }
    Ini.UnregisterRW(&N);
    return;
  }
  State.SetLabel(Kind != 0 ? "synced" : "not synced");
  for (auto _ : State) {
    Ini.WriteInt("Section0", "Key0", ++N);
    benchmark::DoNotOptimize(Ini.Save());
  }
}
BENCHMARK(SaveChangedSettings)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  SetMessagePresenter([](const TMessageRequest&) { return TMessageAnswer{}; });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(TempFolder());
  return 0;
}
