// One recorded buffer: data write plus header rewrite, as the capture handler
// pays it on the UI thread for every written buffer (a 4096-byte buffer holds
// 46 ms of 16-bit mono sound at 44100 Hz).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "wave/uWaveFile.h"

static void BM_WaveAppend(benchmark::State& State) {
  std::string Folder = (std::filesystem::temp_directory_path() / "sonavi-bench-XXXXXX").string();
  if (!::mkdtemp(Folder.data())) {
    State.SkipWithError("no temporary folder");
    return;
  }
  const std::vector<std::uint8_t> Buffer(static_cast<std::size_t>(State.range(0)), 7);
  {
    TWaveFile W(Folder + "/Record.wav", MakePcmWaveFormat(2, 44100, 16));
    for (auto _ : State) {
      if (W.DataSize() > (256u << 20)) {
        State.PauseTiming();
        W.NewFile();  // keep the disk use small
        State.ResumeTiming();
      }
      benchmark::DoNotOptimize(W.AddData(Buffer.data(), static_cast<std::uint32_t>(Buffer.size())));
    }
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
  std::filesystem::remove_all(Folder);
}
BENCHMARK(BM_WaveAppend)->Arg(1024)->Arg(4096)->Arg(32768);

BENCHMARK_MAIN();
