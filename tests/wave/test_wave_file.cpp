// The recording writer against real files in a temporary folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/uFiles.h"
#include "messages/uMsg.h"
#include "wave/uWaveFile.h"

#ifdef SONAVI_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace fs = std::filesystem;

namespace {

class TTempFolder {
 public:
  TTempFolder() {
    std::string Pattern = (fs::temp_directory_path() / "sonavi-wave-XXXXXX").string();
    Path = ::mkdtemp(Pattern.data());
    Path += '/';
  }
  ~TTempFolder() {
    std::error_code Ec;
    fs::remove_all(Path, Ec);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Path)) Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  std::string Path;
};

std::vector<std::uint8_t> ReadAll(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::uint32_t Get32(const std::vector<std::uint8_t>& B, std::size_t At) {
  return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (static_cast<std::uint32_t>(B[At + 3]) << 24);
}

// Header fields as a reader sees them.
struct TOnDisk {
  std::uint64_t Length;
  std::uint32_t RiffSize;
  std::uint32_t DataSize;
};

TOnDisk ReadSizes(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  std::vector<std::uint8_t> H(44);
  In.read(reinterpret_cast<char*>(H.data()), 44);
  return {fs::file_size(Name), Get32(H, 4), Get32(H, 40)};
}

// A fixed dated name, so that collisions are certain; the counter comes from
// the program's own UniqueFileName.
TWaveFile::TNameRule FixedSecond(const std::string& Stamp = "2024-05-17 14_03_59") {
  return [Stamp](std::string& Name) {
    const auto Slash = Name.find_last_of('/');
    Name = Name.substr(0, Slash + 1) + "Record " + Stamp + ".wav";
    return UniqueFileName(Name);
  };
}

// Collects what the program reports instead of showing it.
class TReports {
 public:
  TReports() {
    SetMessagePresenter([this](const TMessageRequest& R) {
      Requests.push_back(R);
      TMessageAnswer A;
      for (std::size_t i = 0; i < R.Buttons.size(); ++i)
        if (R.Buttons[i] == DlgBtnCaptions[dbIgnore]) A.Button = static_cast<int>(i);
      if (A.Button < 0 && !R.Buttons.empty()) A.Button = 0;
      return A;
    });
  }
  ~TReports() { SetMessagePresenter({}); }
  std::vector<TMessageRequest> Requests;
};

std::vector<std::uint8_t> Ramp(std::size_t N, std::uint8_t Seed) {
  std::vector<std::uint8_t> B(N);
  for (std::size_t i = 0; i < N; ++i) B[i] = static_cast<std::uint8_t>(Seed + i * 7);
  return B;
}

// What sox says about the file on standard error; empty means no warning.
std::string SoxComplaints(const std::string& Name) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) return {};
  const std::string Cmd = "sox --i '" + Name + "' 2>&1 >/dev/null";
  std::string Out;
  if (FILE* P = ::popen(Cmd.c_str(), "r")) {
    char Buf[512];
    while (std::fgets(Buf, sizeof Buf, P)) Out += Buf;
    ::pclose(P);
  }
  return Out;
}

#ifdef SONAVI_HAVE_SNDFILE
// libsndfile's parse log; its anomalies are lines starting with "***".
struct TSndInfo {
  bool Opened = false;
  sf_count_t Frames = 0;
  std::string Log;
};
TSndInfo SndFileInfo(const std::string& Name) {
  TSndInfo I;
  SF_INFO Info{};
  SNDFILE* F = sf_open(Name.c_str(), SFM_READ, &Info);
  if (!F) return I;
  char Log[4096] = {};
  sf_command(F, SFC_GET_LOG_INFO, Log, sizeof Log);
  I.Opened = true;
  I.Frames = Info.frames;
  I.Log = Log;
  sf_close(F);
  return I;
}
#endif

}  // namespace

TEST(WaveHeader, StereoSixteenBitLayout) {
  const auto H = WaveHeader(MakePcmWaveFormat(2, 44100, 16), 1000);
  const std::vector<std::uint8_t> B(H.begin(), H.end());
  EXPECT_EQ(std::string(B.begin(), B.begin() + 4), "RIFF");
  EXPECT_EQ(Get32(B, 4), 1036u);
  EXPECT_EQ(std::string(B.begin() + 8, B.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Get32(B, 16), 16u);
  EXPECT_EQ(B[20] | B[21] << 8, 1);       // PCM
  EXPECT_EQ(B[22] | B[23] << 8, 2);       // channels
  EXPECT_EQ(Get32(B, 24), 44100u);        // rate
  EXPECT_EQ(Get32(B, 28), 176400u);       // bytes per second
  EXPECT_EQ(B[32] | B[33] << 8, 4);       // block align
  EXPECT_EQ(B[34] | B[35] << 8, 16);      // bits
  EXPECT_EQ(std::string(B.begin() + 36, B.begin() + 40), "data");
  EXPECT_EQ(Get32(B, 40), 1000u);
}

TEST(WaveFile, HeaderAndContentAgreeAfterEveryAppend) {
  TTempFolder Dir;
  const PCMWAVEFORMAT Format = MakePcmWaveFormat(2, 44100, 16);
  TWaveFile W(Dir.Path + "Record.wav", Format, FixedSecond());
  ASSERT_TRUE(W.Opened());
  const std::string Name = W.FileName();
  EXPECT_EQ(Name, Dir.Path + "Record 2024-05-17 14_03_59.wav");
  EXPECT_EQ(W.TemplateName(), Dir.Path + "Record.wav");

  std::vector<std::uint8_t> Expected;
  for (std::size_t Size : {4096u, 4u, 16384u, 1024u, 4096u}) {
    const auto Buf = Ramp(Size, static_cast<std::uint8_t>(Expected.size()));
    ASSERT_TRUE(W.AddData(Buf.data(), static_cast<std::uint32_t>(Buf.size())));
    Expected.insert(Expected.end(), Buf.begin(), Buf.end());
    EXPECT_EQ(W.DataSize(), Expected.size());

    // The file as another program sees it while it is still open.
    const auto Disk = ReadAll(Name);
    const auto H = WaveHeader(Format, static_cast<std::uint32_t>(Expected.size()));
    ASSERT_EQ(Disk.size(), 44 + Expected.size());
    EXPECT_TRUE(std::equal(H.begin(), H.end(), Disk.begin()));
    EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Disk.begin() + 44));
    EXPECT_EQ(SoxComplaints(Name), "");
#ifdef SONAVI_HAVE_SNDFILE
    const TSndInfo I = SndFileInfo(Name);
    ASSERT_TRUE(I.Opened);
    EXPECT_EQ(I.Frames, static_cast<sf_count_t>(Expected.size() / 4));
    EXPECT_EQ(I.Log.find("***"), std::string::npos) << I.Log;
#endif
  }
}

TEST(WaveFile, RecordingWithoutDataLeavesTheBareHeader) {
  TTempFolder Dir;
  std::string Name;
  {
    TWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 44100, 16), FixedSecond());
    Name = W.FileName();
  }
  const TOnDisk D = ReadSizes(Name);
  EXPECT_EQ(D.Length, 44u);
  EXPECT_EQ(D.RiffSize, 36u);
  EXPECT_EQ(D.DataSize, 0u);
  EXPECT_EQ(SoxComplaints(Name), "");
}

// File systems without unnamed files (vfat, exFAT, NFS, CIFS) are imitated
// by switching the unnamed files off for one test.
class TNamedFilesOnly {
 public:
  explicit TNamedFilesOnly(bool On) : FOn(On) {
    if (FOn) TWaveFile::UseUnnamedFiles(false);
  }
  ~TNamedFilesOnly() { TWaveFile::UseUnnamedFiles(true); }
  TNamedFilesOnly(const TNamedFilesOnly&) = delete;
  TNamedFilesOnly& operator=(const TNamedFilesOnly&) = delete;

 private:
  bool FOn;
};

class WaveFileCreation : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(UnnamedOrNamed, WaveFileCreation, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "NamedOnly" : "Unnamed"; });

TEST_P(WaveFileCreation, NewFilesArePrivateCompleteAndNeverReplaceOthers) {
  TNamedFilesOnly Named(GetParam());
  TTempFolder Dir;
  const mode_t OldMask = ::umask(022);
  TWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 8000, 8), FixedSecond("2030-01-02 03_04_05"));
  ::umask(OldMask);
  ASSERT_TRUE(W.Opened());
  EXPECT_EQ(W.FileName(), Dir.Path + "Record 2030-01-02 03_04_05.wav");
  struct stat St {};
  ASSERT_EQ(::stat(W.FileName().c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadSizes(W.FileName()).Length, 44u);
  // Someone else takes the next name after the rule looked: it is kept, the
  // name after it is used.
  std::string Taken;
  TWaveFile Other(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 8000, 8), [&Taken, &Dir](std::string& Name) {
    Name = Dir.Path + (Taken.empty() ? "Record a.wav" : "Record b.wav");
    if (Taken.empty()) {
      Taken = Name;
      std::ofstream(Taken) << "keep";
    }
    return true;
  });
  EXPECT_EQ(Other.FileName(), Dir.Path + "Record b.wav");
  EXPECT_EQ(ReadAll(Taken).size(), 4u);
  const auto Buf = Ramp(100, 1);
  ASSERT_TRUE(Other.AddData(Buf.data(), 100));
  EXPECT_EQ(ReadSizes(Other.FileName()).DataSize, 100u);
  EXPECT_EQ(Dir.Files(), (std::vector<std::string>{"Record 2030-01-02 03_04_05.wav", "Record a.wav", "Record b.wav"}));
}

// Killed at random moments while it begins files one after the other: every
// file left is a complete WAV file or absent, never an empty or half-headed
// one; temporary names a kill left behind go at the next start.
TEST_P(WaveFileCreation, KilledWhileBeginningFilesLeavesOnlyValidFiles) {
  TNamedFilesOnly Named(GetParam());
  TTempFolder Dir;
  std::mt19937 Random(4321);
  for (int Round = 0; Round < 40; ++Round) {
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      int N = 0;
      TWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 8000, 16), [&N, Round, &Dir](std::string& Name) {
        Name = Dir.Path + "Record " + std::to_string(Round) + "-" + std::to_string(N++) + ".wav";
        return true;
      });
      for (;;) W.NewFile();
    }
    ::usleep(1000 + Random() % 5000);
    ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
  }
  for (const auto& F : Dir.Files()) {
    if (F[0] == '.') continue;  // a temporary name
    const TOnDisk D = ReadSizes(Dir.Path + F);
    ASSERT_EQ(D.Length, 44u) << F;
    ASSERT_EQ(D.RiffSize, 36u) << F;
    ASSERT_EQ(D.DataSize, 0u) << F;
  }
  { TWaveFile Next(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 8000, 16), FixedSecond()); }
  for (const auto& F : Dir.Files()) EXPECT_NE(F[0], '.') << F;
}

TEST(WaveFile, NamesFollowTheDateRuleAndCountCollisions) {
  TTempFolder Dir;
  {
    // The program's own rule: the current local date and time.
    TWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 8000, 8));
    ASSERT_TRUE(W.Opened());
    EXPECT_TRUE(std::regex_match(W.FileName(), std::regex(".*/Record \\d{4}-\\d\\d-\\d\\d \\d\\d_\\d\\d_\\d\\d(_\\d{4})?\\.wav")))
        << W.FileName();
  }
  // Files begun within one second: the counter goes before ".wav".
  TWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 8000, 8), FixedSecond("2030-01-02 03_04_05"));
  EXPECT_EQ(W.FileName(), Dir.Path + "Record 2030-01-02 03_04_05.wav");
  W.NewFile();
  EXPECT_EQ(W.FileName(), Dir.Path + "Record 2030-01-02 03_04_05_0001.wav");
  // A name taken by someone else in between is skipped, never overwritten.
  { std::ofstream(Dir.Path + "Record 2030-01-02 03_04_05_0002.wav") << "keep"; }
  W.NewFile();
  EXPECT_EQ(W.FileName(), Dir.Path + "Record 2030-01-02 03_04_05_0003.wav");
  EXPECT_EQ(ReadAll(Dir.Path + "Record 2030-01-02 03_04_05_0002.wav").size(), 4u);
}

TEST(WaveFile, NewFileClosesTheOldOneComplete) {
  TTempFolder Dir;
  TWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 22050, 16), FixedSecond());
  const std::string First = W.FileName();
  const auto A = Ramp(2048, 1);
  ASSERT_TRUE(W.AddData(A.data(), 2048));
  W.NewFile();
  EXPECT_NE(W.FileName(), First);
  EXPECT_EQ(W.DataSize(), 0u);
  const auto B = Ramp(512, 9);
  ASSERT_TRUE(W.AddData(B.data(), 512));
  EXPECT_EQ(ReadSizes(First).DataSize, 2048u);
  EXPECT_EQ(ReadSizes(First).Length, 44u + 2048u);
  EXPECT_EQ(ReadSizes(W.FileName()).DataSize, 512u);
}

// Exposes the sparse extension, so the 2 GiB limit is reached without
// writing gigabytes.
class TSparseWaveFile : public TWaveFile {
 public:
  using TWaveFile::TWaveFile;
  using TWaveFile::AppendZeros;
};

TEST(WaveFile, DataPartReachesExactlyTwoGibibytesThenANewFileBegins) {
  TTempFolder Dir;
  TSparseWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(2, 44100, 16), FixedSecond());
  const std::string First = W.FileName();
  ASSERT_TRUE(W.AppendZeros(static_cast<std::uint32_t>(WaveDataLimit - 4096)));
  const auto Buf = Ramp(4096, 3);
  // The sum equals 2^31: still the same file.
  ASSERT_TRUE(W.AddData(Buf.data(), 4096));
  EXPECT_EQ(W.FileName(), First);
  EXPECT_EQ(W.DataSize(), WaveDataLimit);
  TOnDisk D = ReadSizes(First);
  EXPECT_EQ(D.Length, 44u + WaveDataLimit);
  EXPECT_EQ(D.DataSize, WaveDataLimit);
  EXPECT_EQ(D.RiffSize, WaveDataLimit + 36);
  EXPECT_EQ(SoxComplaints(First), "");
  // One byte more would pass it: the next buffer begins a new file.
  ASSERT_TRUE(W.AddData(Buf.data(), 4096));
  EXPECT_NE(W.FileName(), First);
  EXPECT_EQ(W.DataSize(), 4096u);
  D = ReadSizes(First);
  EXPECT_EQ(D.Length, 44u + WaveDataLimit);
  EXPECT_EQ(ReadSizes(W.FileName()).DataSize, 4096u);
}

TEST(WaveFile, MissingFolderLeavesNoFileAndReportsIt) {
  TTempFolder Dir;
  TReports Reports;
  TWaveFile W(Dir.Path + "missing/Record.wav", MakePcmWaveFormat(1, 44100, 16), FixedSecond());
  EXPECT_FALSE(W.Opened());
  ASSERT_EQ(Reports.Requests.size(), 1u);  // the Retry/Ignore question, answered Ignore
  EXPECT_TRUE(Reports.Requests[0].Retry);
  const auto Buf = Ramp(64, 0);
  EXPECT_FALSE(W.AddData(Buf.data(), 64));
  EXPECT_EQ(Reports.Requests.size(), 1u);
  EXPECT_TRUE(Dir.Files().empty());
}

TEST(WaveFile, NoFreeNameLeavesNoFile) {
  TTempFolder Dir;
  TReports Reports;
  TWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 44100, 16), [](std::string&) { return false; });
  EXPECT_FALSE(W.Opened());
  EXPECT_EQ(Reports.Requests.size(), 1u);
  const auto Buf = Ramp(64, 0);
  EXPECT_FALSE(W.AddData(Buf.data(), 64));
  EXPECT_TRUE(Dir.Files().empty());
}

// A file system that runs out of room, imitated by the file size limit: the
// write fails part-way, like ENOSPC.
TEST(WaveFile, FullDiskIsReportedOnceAndKeepsTheLastCompleteBuffer) {
  TTempFolder Dir;
  TReports Reports;
  TWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(1, 44100, 16), FixedSecond());
  const std::string Name = W.FileName();
  const auto Buf = Ramp(1000, 5);
  ASSERT_TRUE(W.AddData(Buf.data(), 1000));
  ASSERT_TRUE(W.AddData(Buf.data(), 1000));

  struct sigaction Old{}, Ignore{};
  Ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &Ignore, &Old);
  rlimit Saved{};
  ::getrlimit(RLIMIT_FSIZE, &Saved);
  rlimit Small = Saved;
  Small.rlim_cur = 44 + 2500;  // room for half of the third buffer
  ::setrlimit(RLIMIT_FSIZE, &Small);
  const bool Third = W.AddData(Buf.data(), 1000);
  const bool Fourth = W.AddData(Buf.data(), 1000);
  ::setrlimit(RLIMIT_FSIZE, &Saved);
  ::sigaction(SIGXFSZ, &Old, nullptr);

  EXPECT_FALSE(Third);
  EXPECT_FALSE(Fourth);
  EXPECT_FALSE(W.Opened());
  ASSERT_EQ(Reports.Requests.size(), 1u);
  EXPECT_EQ(Reports.Requests[0].Level, mlError);
  const TOnDisk D = ReadSizes(Name);
  EXPECT_EQ(D.DataSize, 2000u);
  EXPECT_EQ(D.Length, 44u + 2000u);
  EXPECT_EQ(D.RiffSize, 2036u);
  EXPECT_EQ(SoxComplaints(Name), "");
  // The next file works again.
  W.NewFile();
  EXPECT_TRUE(W.AddData(Buf.data(), 1000));
}

// The process dies at random moments while recording: every file on disk
// stays a valid WAV whose header describes only complete data. A kill that
// falls between the data write and the header write leaves at most that one
// buffer after the described data.
TEST(WaveFile, KilledWhileRecordingLeavesValidFiles) {
  TTempFolder Dir;
  std::mt19937 Random(12345);
  constexpr std::uint32_t BufferSize = 4096;
  for (int Round = 0; Round < 6; ++Round) {
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      TWaveFile W(Dir.Path + "Record.wav", MakePcmWaveFormat(2, 44100, 16),
                  FixedSecond("2024-01-01 00_00_0" + std::to_string(Round)));
      const auto Buf = Ramp(BufferSize, 1);
      for (int i = 0;; ++i) {
        W.AddData(Buf.data(), BufferSize);
        if (i % 200 == 199) W.NewFile();
      }
    }
    ::usleep(20000 + Random() % 80000);
    ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
  }
  const auto Files = Dir.Files();
  ASSERT_GE(Files.size(), 6u);
  for (const auto& F : Files) {
    const TOnDisk D = ReadSizes(Dir.Path + F);
    ASSERT_GE(D.Length, 44u) << F;
    EXPECT_EQ(D.RiffSize, D.DataSize + 36) << F;
    EXPECT_EQ(D.DataSize % BufferSize, 0u) << F;
    EXPECT_LE(44u + D.DataSize, D.Length) << F;
    EXPECT_LE(D.Length - 44u - D.DataSize, BufferSize) << F;
  }
}
