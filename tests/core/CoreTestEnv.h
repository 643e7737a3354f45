// A private world for one test: a temporary folder holding the config home,
// the temp folder and a fake executable's folder, the folders worked out
// from it, and a presenter that records every message and answers from a
// script.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "core/uParams.h"
#include "messages/uMsg.h"

// Root passes every permission check, so a test of a file the user may not
// read runs as "nobody" while the process is root: the test's folder is
// handed over and the effective ids change until the object goes.
class TAsPlainUser {
 public:
  explicit TAsPlainUser(const std::string& Root) {
    if (::geteuid() != 0) return;
    const uid_t Nobody = 65534;
    bool Handed = ::lchown(Root.c_str(), Nobody, Nobody) == 0;
    for (const auto& E : std::filesystem::recursive_directory_iterator(Root))
      Handed = ::lchown(E.path().c_str(), Nobody, Nobody) == 0 && Handed;
    EXPECT_TRUE(Handed);
    Changed = ::setegid(Nobody) == 0 && ::seteuid(Nobody) == 0;
  }
  ~TAsPlainUser() {
    if (!Changed) return;
    [[maybe_unused]] const int U = ::seteuid(0), G = ::setegid(0);
  }
  TAsPlainUser(const TAsPlainUser&) = delete;
  TAsPlainUser& operator=(const TAsPlainUser&) = delete;

 private:
  bool Changed = false;
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/sonavi-core-test-XXXXXX";
    ASSERT_NE(::mkdtemp(Template), nullptr);
    Root = std::string(Template) + "/";
    std::filesystem::create_directories(Root + "bin");
    std::filesystem::create_directories(Root + "tmp");
    std::filesystem::create_directories(Root + "home");
    ::setenv("XDG_CONFIG_HOME", (Root + "config").c_str(), 1);
    ::setenv("TMPDIR", (Root + "tmp").c_str(), 1);
    ::setenv("HOME", (Root + "home").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("APPDATA");
    ::unsetenv("TEMP");
    Exe = Root + "bin/sonavi";
    BeforeInit();
    InitFolders(Exe);
    SetMessagePresenter([this](const TMessageRequest& R) {
      Requests.push_back(R);
      if (Answers.empty()) return TMessageAnswer{};
      const TMessageAnswer A = Answers.front();
      Answers.pop_front();
      return A;
    });
  }

  void TearDown() override {
    FreeSettings();
    CloseLog();
    ClearParams();
    SetMessagePresenter({});
    ReleaseFolders();
    std::filesystem::remove_all(Root);
  }

  // Runs before the folders are worked out (portable-mode tests put files there).
  virtual void BeforeInit() {}

  static std::string ReadAll(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  static void WriteAll(const std::string& Path, const std::string& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Bytes;
  }
  static struct timespec MTime(const std::string& Path) {
    struct stat St {};
    ::stat(Path.c_str(), &St);
    return St.st_mtim;
  }
  // Files in a folder whose names start with the given prefix.
  static int CountFiles(const std::string& Folder, const std::string& Prefix) {
    int N = 0;
    for (const auto& E : std::filesystem::directory_iterator(Folder))
      if (E.path().filename().string().rfind(Prefix, 0) == 0) ++N;
    return N;
  }

  std::string Root;
  std::string Exe;
  std::vector<TMessageRequest> Requests;
  std::deque<TMessageAnswer> Answers;
};
