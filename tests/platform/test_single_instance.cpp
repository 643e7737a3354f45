// The instance guard inside one process: two guards on the same lock behave
// like two processes (flock locks belong to the open file). The peer check,
// the private folder, and messages that are broken or come early.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/uSingleInstance.h"

namespace {

class InstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/sonavi-si-XXXXXX";
    ASSERT_NE(::mkdtemp(Template), nullptr);
    Root = Template;
    Folder = Root + "/Sonavi/";
  }
  void TearDown() override { std::filesystem::remove_all(Root); }

  static int Mode(const std::string& Path) {
    struct stat St {};
    ::lstat(Path.c_str(), &St);
    return static_cast<int>(St.st_mode & 07777);
  }

  // Runs the event loop until the condition holds (at most 10 s).
  template <typename F>
  static bool Until(F Condition) {
    QElapsedTimer T;
    T.start();
    while (!Condition() && T.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return Condition();
  }

  // Writes raw bytes to the socket as a broken second start would.
  static void SendRaw(const std::string& SocketPath, const std::string& Bytes) {
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un A {};
    A.sun_family = AF_UNIX;
    std::snprintf(A.sun_path, sizeof A.sun_path, "%s", SocketPath.c_str());
    ASSERT_EQ(::connect(Fd, reinterpret_cast<const sockaddr*>(&A), sizeof A), 0);
    ASSERT_EQ(::write(Fd, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
    ::close(Fd);
  }

  std::string Root;
  std::string Folder;
};

TEST(PeerCredentials, OnlyTheSameUserIsAccepted) {
  int Pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  EXPECT_TRUE(PeerIsUser(Pair[0], ::geteuid()));
  // The same peer seen by a first instance of another user.
  EXPECT_FALSE(PeerIsUser(Pair[0], ::geteuid() + 1));
  ::close(Pair[0]);
  ::close(Pair[1]);
  EXPECT_FALSE(PeerIsUser(-1, ::geteuid()));
}

TEST_F(InstanceGuardTest, TheLockDecidesAndTheLineArrivesWhole) {
  TInstanceGuard First(Folder, "/opt/sonavi/sonavi");
  ASSERT_EQ(First.Start("/opt/sonavi/sonavi"), TInstanceGuard::irFirst) << First.Error();
  EXPECT_TRUE(First.Error().empty());
  EXPECT_EQ(Mode(Root + "/Sonavi"), 0700);
  EXPECT_EQ(Mode(First.LockPath()), 0600);
  EXPECT_EQ(Mode(First.SocketPath()), 0600);

  // A line that comes before there is a receiver waits for it; a line
  // larger than the socket's buffer is written while the first instance
  // reads (the second start runs on a thread of its own here).
  TInstanceGuard Early(Folder, "/opt/sonavi/sonavi");
  EXPECT_EQ(Early.Start("/opt/sonavi/sonavi -Record"), TInstanceGuard::irSecond) << Early.Error();
  const std::string Long = "/opt/sonavi/sonavi -Minimized=" + std::string(3000000, 'v');
  TInstanceGuard::TRole LongRole = TInstanceGuard::irUnguarded;
  std::thread Sender([&] {
    TInstanceGuard Second(Folder, "/opt/sonavi/sonavi");
    LongRole = Second.Start(Long);
  });
  std::vector<std::string> Got;
  First.SetReceiver([&](const std::string& L) { Got.push_back(L); });
  const bool Arrived = Until([&] { return Got.size() == 2; });
  Sender.join();
  ASSERT_TRUE(Arrived);
  EXPECT_EQ(LongRole, TInstanceGuard::irSecond);
  EXPECT_EQ(Got[0], "/opt/sonavi/sonavi -Record");
  EXPECT_EQ(Got[1], Long);

  // Another instance name (a copy elsewhere) is independent.
  TInstanceGuard Copy(Folder, "/home/me/sonavi/sonavi");
  EXPECT_EQ(Copy.Start("x"), TInstanceGuard::irFirst);
}

TEST_F(InstanceGuardTest, BrokenMessagesAreRefusedAndNothingRuns) {
  TInstanceGuard First(Folder, "sonavi");
  ASSERT_EQ(First.Start("sonavi"), TInstanceGuard::irFirst);
  std::vector<std::string> Got, Refused;
  First.SetReceiver([&](const std::string& L) { Got.push_back(L); });
  First.OnRefused = [&](const std::string& T) { Refused.push_back(T); };
  const std::string Header = std::string("SNV1") + std::string("\x0A\x00\x00\x00", 4);
  struct Case {
    std::string Bytes;
    std::string Refusal;
  };
  const Case Cases[] = {
      {Header + "sonavi", "The command line of a second start stopped short"},
      {"SNV", "The command line of a second start stopped short"},
      {std::string("HTTP1234") + "sonavi -Ex", "Refused a message that is no command line of a second start"},
      {std::string("SNV1") + std::string("\xFF\xFF\xFF\x7F", 4),
       "Refused a message that is no command line of a second start"},
  };
  for (const Case& C : Cases) {
    Refused.clear();
    SendRaw(First.SocketPath(), C.Bytes);
    ASSERT_TRUE(Until([&] { return !Refused.empty(); })) << C.Refusal;
    EXPECT_EQ(Refused[0], C.Refusal);
  }
  EXPECT_TRUE(Got.empty());
  // And a good one still gets through.
  SendRaw(First.SocketPath(), Header + "sonavi -Ex");
  ASSERT_TRUE(Until([&] { return Got.size() == 1; }));
  EXPECT_EQ(Got[0], "sonavi -Ex");
}

TEST_F(InstanceGuardTest, TheFolderMustBePrivateToThisUser) {
  // An existing folder of ours is made private.
  ASSERT_EQ(::mkdir((Root + "/Sonavi").c_str(), 0755), 0);
  {
    TInstanceGuard G(Folder, "sonavi");
    EXPECT_EQ(G.Start("sonavi"), TInstanceGuard::irFirst);
    EXPECT_EQ(Mode(Root + "/Sonavi"), 0700);
  }
  // A link in its place is not followed: the program runs unguarded.
  std::filesystem::remove_all(Root + "/Sonavi");
  ASSERT_EQ(::mkdir((Root + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((Root + "/elsewhere").c_str(), (Root + "/Sonavi").c_str()), 0);
  TInstanceGuard G(Folder, "sonavi");
  EXPECT_EQ(G.Start("sonavi"), TInstanceGuard::irUnguarded);
  EXPECT_NE(G.Error().find("is not a folder of this user"), std::string::npos) << G.Error();
}

TEST_F(InstanceGuardTest, ALockHolderThatDoesNotListenGetsNothing) {
  TInstanceGuard First(Folder, "sonavi");
  ASSERT_EQ(First.Start("sonavi"), TInstanceGuard::irFirst);
  // Ending: the socket goes, the lock stays until the process ends.
  First.StopListening();
  EXPECT_FALSE(std::filesystem::exists(First.SocketPath()));
  TInstanceGuard Second(Folder, "sonavi");
  EXPECT_EQ(Second.Start("sonavi -Exit", 300), TInstanceGuard::irNotHandedOver);
  EXPECT_NE(Second.Error().find("Cannot connect"), std::string::npos) << Second.Error();
}

}  // namespace
