// The update check against a real HTTPS server on 127.0.0.1 (Python's
// http.server with a certificate made for the test): every published version
// of note, an error status, redirections, oversized files and a server that
// never answers, with the messages the user sees and the address opened.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <string>
#include <vector>

#include "core/uFiles.h"
#include "core/uProjectInfo.h"
#include "messages/uMsg.h"
#include "platform/uShellOpen.h"
#include "shell/uWebUpdate.h"

// Takes the addresses that ShellOpen hands to the desktop.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Addresses in order of arrival. The cases clear it before each check, so a size of 1 means the
  // check opened one address.
  std::vector<std::string> Opened;
 public slots:
  // Called by name through QDesktopServices::setUrlHandler, so it must stay a slot of a Q_OBJECT
  // class, and its name must match the string given in SetUp.
  void Open(const QUrl& Url) { Opened.push_back(Url.toString().toStdString()); }
};

namespace {

// One message as the presenter received it: the text with its placeholders still unexpanded, and
// the values for them kept apart.
struct TSeen {
  TMessageLevel Level;
  std::string Text;
  std::vector<std::string> Params;
};

class WebUpdate : public ::testing::Test {
 protected:
  // The order matters: the certificate must exist before it is trusted and before the server loads
  // it, and the ports are known only once the server has printed them.
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char Template[] = "/tmp/sonavi-web-XXXXXX";
    ASSERT_NE(::mkdtemp(Template), nullptr);
    Root = Template;
    const std::string Cert = Root + "/cert.pem", Key = Root + "/key.pem";
    QProcess OpenSsl;
    // The client connects by IP address, so the address must be in subjectAltName for the host
    // check to pass. -nodes leaves the key unencrypted, so no passphrase is asked for.
    OpenSsl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", QString::fromStdString(Key),
                              "-out", QString::fromStdString(Cert)});
    ASSERT_TRUE(OpenSsl.waitForFinished(60000));
    ASSERT_EQ(OpenSsl.exitCode(), 0) << OpenSsl.readAllStandardError().toStdString();
    // The test's own certificate is trusted like a public one.
    QSslConfiguration Ssl = QSslConfiguration::defaultConfiguration();
    // The certificate is self-signed and so acts as its own authority. It is added to the default
    // configuration, which later connections in this process start from.
    Ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(Cert)));
    QSslConfiguration::setDefaultConfiguration(Ssl);

    Server = new QProcess;
    Server->start("python3", {SONAVI_TEST_SOURCE "/version_server.py", QString::fromStdString(Cert),
                              QString::fromStdString(Key)});
    while (!Server->canReadLine()) ASSERT_TRUE(Server->waitForReadyRead(30000));
    // The server's first line holds two port numbers separated by a space: the first one answers
    // requests, the second one stays silent.
    const QStringList Ports = QString::fromLatin1(Server->readLine()).trimmed().split(' ');
    ASSERT_EQ(Ports.size(), 2);
    Base = "https://127.0.0.1:" + Ports[0].toStdString() + "/";
    Silent = "https://127.0.0.1:" + Ports[1].toStdString() + "/";

    ::setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (Root + "/run").c_str(), 1);
    std::filesystem::create_directories(Root + "/run");
    // The XDG rules ask for a runtime folder that only its owner can access.
    std::filesystem::permissions(Root + "/run", std::filesystem::perms::owner_all);
    InitFolders(Root + "/bin/sonavi");
  }

  static void TearDownTestSuite() {
    // Closes the server's standard input and gives it five seconds to end. If it is still running
    // after that, deleting the QProcess kills it.
    Server->closeWriteChannel();
    Server->waitForFinished(5000);
    delete Server;
    Server = nullptr;
    ReleaseFolders();
    std::filesystem::remove_all(Root);
  }

  void SetUp() override {
    // While this is set, https addresses go to Catcher instead of a browser. Catcher dies with the
    // fixture, so TearDown has to unset the handler.
    QDesktopServices::setUrlHandler("https", &Catcher, "Open");
    // The lambda captures this, so TearDown must replace the presenter before the fixture is
    // destroyed.
    SetMessagePresenter([this](const TMessageRequest& R) {
      Seen.push_back({R.Level, R.Text, R.Params});
      if (R.Level != mlConfirmation) return TMessageAnswer{0, false};
      // The download question: the answer the case asks for.
      for (std::size_t I = 0; I < R.Buttons.size(); ++I)
        if (R.Buttons[I] == Answer) return TMessageAnswer{static_cast<int>(I), false};
      // Reached when no button carries the wanted caption, as with the empty Answer of the cases
      // that expect no question.
      return TMessageAnswer{};
    });
  }

  void TearDown() override {
    SetMessagePresenter({});
    QDesktopServices::unsetUrlHandler("https");
    // Whatever happened, the version file is gone.
    EXPECT_FALSE(std::filesystem::exists(ProgramTempFolder + "version.txt"));
  }

  static std::string Root, Base, Silent;
  static QProcess* Server;
  TUrlCatcher Catcher;
  std::vector<TSeen> Seen;
  // Compared with the whole button caption, including the & that marks its shortcut key.
  std::string Answer = "&Yes";
};

std::string WebUpdate::Root, WebUpdate::Base, WebUpdate::Silent;
QProcess* WebUpdate::Server = nullptr;

TEST_F(WebUpdate, PublishedVersionsLeadToTheirMessages) {
  const std::string Mine = "2.3.4.5";
  auto Offered = [](const std::string& V) {
    return "New version " + V + " is available. Your version is 2.3.4.5. Do you want to download it?";
  };
  auto Newer = [](const std::string& V) {
    return "You are using newer version 2.3.4.5 that version " + V + " on the web!";
  };
  const std::string Latest = "You are using the latest version 2.3.4.5.";
  struct Case {
    std::string Folder;
    bool Interactive;
    std::string Answer;
    TMessageLevel Level;  // mlNone: no message at all
    std::string Text;
    bool Opens;
  };
  const Case Cases[] = {
      {"v/newer/", true, "&Yes", mlConfirmation, Offered("2.3.5.0"), true},
      {"v/newer/", false, "&Yes", mlConfirmation, Offered("2.3.5.0"), true},
      {"v/newer/", true, "&No", mlConfirmation, Offered("2.3.5.0"), false},
      {"v/equal/", true, "", mlInformation, Latest, false},
      {"v/plus/", true, "", mlInformation, Latest, false},
      {"v/beta/", true, "", mlInformation, Latest, false},
      {"v/beta/", false, "", mlNone, "", false},
      {"v/v24/", true, "&No", mlConfirmation, Offered("2.4"), false},
      {"v/older/", false, "", mlWarning, Newer("2.3.4.4"), false},
      {"v/na/", true, "", mlWarning, Newer("N/A"), false},
      {"v/empty/", true, "", mlWarning, Newer(""), false},
      {"v/neg/", true, "&No", mlConfirmation, Offered("3.-1.5.0"), false},
      {"redirect/", true, "&No", mlConfirmation, Offered("2.3.5.0"), false},
      {"chain10/", true, "&No", mlConfirmation, Offered("2.3.5.0"), false},
      {"exact/", true, "&No", mlConfirmation, Offered("2.3.5.0" + std::string(4089, ' ')), false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Folder + (C.Interactive ? " interactive" : " quiet"));
    // SetUp runs once per test, not per row, so what the previous row left must be cleared here.
    Seen.clear();
    Catcher.Opened.clear();
    Answer = C.Answer;
    CheckForUpdateAt(Base + C.Folder, Mine, C.Interactive);
    // The download is opened on a thread of its own.
    WaitForShellOpen();
    // Catcher lives on this thread, so a call made from the opening thread waits in the event
    // queue. Without this line Opened would be read before the call arrives.
    QCoreApplication::processEvents();
    if (C.Level == mlNone) {
      EXPECT_TRUE(Seen.empty());
    } else {
      // An assertion that stops the test, since Seen[0] below needs an element.
      ASSERT_EQ(Seen.size(), 1u);
      EXPECT_EQ(Seen[0].Level, C.Level);
      EXPECT_EQ(Seen[0].Text, C.Text);
    }
    if (C.Opens) {
      ASSERT_EQ(Catcher.Opened.size(), 1u);
      EXPECT_EQ(Catcher.Opened[0], Base + C.Folder + GetProjectInfo(piInternalName) + ".zip");
    } else {
      EXPECT_TRUE(Catcher.Opened.empty());
    }
  }
}

TEST_F(WebUpdate, FailuresAreOneWarningNamingTheAddress) {
  struct Case {
    std::string Base;
    std::string Error;  // a part of the client's message
  };
  // The row chain11 fails while chain10 in the test above succeeds, which puts the limit at ten
  // redirections. The ftp address is refused for its scheme, and port 1 has no listener.
  const Case Cases[] = {
      {Base + "error/", "Not Found"},
      {Base + "chain11/", "redirect"},
      {Base + "tohttp/", "Insecure redirect"},
      {Base + "big/", "larger than 4096 bytes"},
      {Base + "bigstream/", "larger than 4096 bytes"},
      {"https://127.0.0.1:1/", "refused"},
      {"ftp://127.0.0.1/", "Not an https address"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Base);
    Seen.clear();
    CheckForUpdateAt(C.Base, "2.3.4.5", true);
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Level, mlWarning);
    EXPECT_EQ(Seen[0].Text, "%1, can not receive project version from %2!");
    ASSERT_EQ(Seen[0].Params.size(), 2u);
    // Only a part is searched for, because the client's message holds more than the fragment in
    // the table.
    EXPECT_NE(Seen[0].Params[0].find(C.Error), std::string::npos) << Seen[0].Params[0];
    EXPECT_EQ(Seen[0].Params[1], C.Base + "version.txt");
    std::printf("%s\n", ExpandPlaceholders(Seen[0].Text, Seen[0].Params).c_str());
    // Both shown in apostrophes.
    EXPECT_EQ(ExpandPlaceholders(Seen[0].Text, Seen[0].Params),
              "'" + Seen[0].Params[0] + "', can not receive project version from '" + C.Base + "version.txt'!");
  }
}

TEST_F(WebUpdate, ASilentServerCostsTheTimeOutWhileTheWindowStaysResponsive) {
  QMenu Help;
  QAction* Item = AddCheckForUpdateItem(&Help);
  ASSERT_TRUE(Item);
  EXPECT_EQ(Item->text(), "Check For Update...");
  // The event loop's pulse while the check waits.
  QElapsedTimer Clock;
  qint64 Last = 0, LongestGap = 0;
  int Ticks = 0;
  bool EnabledDuring = false;
  QTimer Pulse;
  QObject::connect(&Pulse, &QTimer::timeout, [&] {
    const qint64 Now = Clock.elapsed();
    // Last starts at 0, so the first gap runs from the start of the clock. A blocked event loop
    // shows up as one long gap.
    LongestGap = std::max(LongestGap, Now - Last);
    Last = Now;
    ++Ticks;
    // Stays true once a single tick has seen the item enabled.
    EnabledDuring = EnabledDuring || Item->isEnabled();
  });
  Clock.start();
  Pulse.start(50);
  // Returns only when the check is over, yet the pulse ticks meanwhile, so events are processed
  // during the wait.
  RunUpdateCheck([&] { CheckForUpdateAt(Silent, "2.3.4.5", true); });
  const qint64 Took = Clock.elapsed();
  Pulse.stop();
  std::printf("silent server: the check took %lld ms; %d ticks, longest gap %lld ms\n",
              static_cast<long long>(Took), Ticks, static_cast<long long>(LongestGap));
  EXPECT_GE(Took, DownloadTimeoutMs - 100);
  EXPECT_LT(Took, DownloadTimeoutMs + 10000);  // generous for a busy machine
  // Ten seconds at 50 ms would give about 200 ticks, so 20 leaves ample room for a slow machine.
  EXPECT_GT(Ticks, 20);
  EXPECT_LT(LongestGap, 3000);
  EXPECT_FALSE(EnabledDuring);
  EXPECT_TRUE(Item->isEnabled());
  EXPECT_FALSE(UpdateCheckRunning());
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Text, "%1, can not receive project version from %2!");
  EXPECT_NE(Seen[0].Params[0].find("within 10 seconds"), std::string::npos) << Seen[0].Params[0];
}

// The arguments are the switch, the current day, the day of the last check and the period in days.
// 114.5 - 100 = 14.5 exceeds 14 and is due, while exactly 14 is not. With period 0 a thousandth of
// a day is enough.
TEST(UpdateCheckDue, StrictlyMoreDaysThanThePeriod) {
  EXPECT_TRUE(UpdateCheckDue(true, 100.0, 0.0, 14));
  EXPECT_TRUE(UpdateCheckDue(true, 114.5, 100.0, 14));
  EXPECT_FALSE(UpdateCheckDue(true, 114.0, 100.0, 14));  // equal does not run it
  EXPECT_FALSE(UpdateCheckDue(false, 1000.0, 0.0, 14));
  EXPECT_TRUE(UpdateCheckDue(true, 100.001, 100.0, 0));
}

}  // namespace

#include "test_web_update.moc"
