// Helpers of the WAV reader and sound tests: a temporary folder, sox as the
// maker and second decoder of WAV files, chunk surgery on the files it
// makes, and a presenter that records every report.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messages/uMsg.h"

namespace wavetest {

using TBytes = std::vector<std::uint8_t>;

class TTempFolder {
 public:
  TTempFolder() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "sonavi-sounds-XXXXXX").string();
    if (::mkdtemp(Pattern.data())) Path = Pattern + "/";
  }
  ~TTempFolder() {
    std::error_code Ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, Ec);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  std::string Path;
};

inline TBytes ReadAll(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& Name, const TBytes& Bytes) {
  std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

inline std::uint32_t Get32(const TBytes& B, std::size_t At) {
  return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (static_cast<std::uint32_t>(B[At + 3]) << 24);
}

inline void Put32(TBytes& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(V >> (8 * i));
}

inline std::string Quote(const std::string& S) { return "'" + S + "'"; }

// Runs a shell command; its standard output, and whether it exited with 0.
inline bool RunCommand(const std::string& Command, std::string* Output = nullptr) {
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (!Pipe) return false;
  std::string Text;
  char Buffer[4096];
  while (const std::size_t N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) Text.append(Buffer, N);
  const int Status = ::pclose(Pipe);
  if (Output) *Output = Text;
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// A WAV file made by sox from a synthesized signal.
inline void MakeWithSox(const std::string& Name, const std::string& FormatArgs, const std::string& Signal) {
  const std::string Command = "sox -V1 -n " + FormatArgs + " " + Quote(Name) + " synth " + Signal + " 2>&1";
  std::string Output;
  ASSERT_TRUE(RunCommand(Command, &Output)) << Command << "\n" << Output;
}

// sox's own decoding of a file as raw little-endian samples of the given
// encoding and size ("signed", 16).
inline TBytes DecodeWithSox(const std::string& Name, const std::string& Encoding, int Bits) {
  std::string Output;
  const std::string Command = "sox -V1 " + Quote(Name) + " -t raw -e " + Encoding + " -b " + std::to_string(Bits) +
                              " -L -";
  EXPECT_TRUE(RunCommand(Command, &Output)) << Command;
  return TBytes(Output.begin(), Output.end());
}

// The top-level chunks of a RIFF/WAVE file, and the file made from them again.
struct TChunk {
  std::string Id;
  TBytes Payload;
};

inline std::vector<TChunk> SplitChunks(const TBytes& File) {
  std::vector<TChunk> Chunks;
  for (std::size_t P = 12; P + 8 <= File.size();) {
    const std::uint32_t Size = Get32(File, P + 4);
    TChunk C{std::string(File.begin() + static_cast<std::ptrdiff_t>(P), File.begin() + static_cast<std::ptrdiff_t>(P + 4)),
             TBytes(File.begin() + static_cast<std::ptrdiff_t>(P + 8),
                    File.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(P + 8 + Size, File.size())))};
    Chunks.push_back(std::move(C));
    P += 8 + Size + (Size & 1);
  }
  return Chunks;
}

inline void AppendChunk(TBytes& Out, const std::string& Id, const TBytes& Payload) {
  Out.insert(Out.end(), Id.begin(), Id.end());
  const std::size_t At = Out.size();
  Out.resize(At + 4);
  Put32(Out, At, static_cast<std::uint32_t>(Payload.size()));
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  if (Payload.size() & 1) Out.push_back(0);  // the pad byte
}

inline TBytes JoinChunks(const std::vector<TChunk>& Chunks) {
  TBytes Out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const TChunk& C : Chunks) AppendChunk(Out, C.Id, C.Payload);
  Put32(Out, 4, static_cast<std::uint32_t>(Out.size() - 8));
  return Out;
}

// A LIST chunk of type INFO holding text entries.
inline TChunk InfoList(const std::vector<std::pair<std::string, std::string>>& Entries) {
  TBytes Payload = {'I', 'N', 'F', 'O'};
  for (const auto& [Id, Text] : Entries) {
    TBytes Value(Text.begin(), Text.end());
    Value.push_back(0);
    AppendChunk(Payload, Id, Value);
  }
  return {"LIST", Payload};
}

// Every report, with its level, unfilled text and parameters.
struct TReport {
  TMessageLevel Level;
  std::string Text;
  std::vector<std::string> Params;
};

class TReportRecorder {
 public:
  TReportRecorder() {
    SetMessagePresenter([this](const TMessageRequest& R) {
      Reports.push_back({R.Level, R.Text, R.Params});
      return TMessageAnswer{};
    });
  }
  ~TReportRecorder() { SetMessagePresenter({}); }
  TReportRecorder(const TReportRecorder&) = delete;
  TReportRecorder& operator=(const TReportRecorder&) = delete;
  std::vector<TReport> Reports;

  std::vector<std::string> Texts() const {
    std::vector<std::string> T;
    for (const TReport& R : Reports) T.push_back(R.Text);
    return T;
  }
};

}  // namespace wavetest
