// Choosing devices: ALSA's name hints from a configuration of the test's
// own, a private PulseAudio daemon's sources and sinks, which device an open
// takes, and what a failed open tells.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/uDeviceList.h"
#include "platform/uWaveDevice.h"

namespace {

// Points to the directory owned by main, which exists for as long as the tests run.
QTemporaryDir* Dir = nullptr;

// Name and description must match within the same entry. Other entries are ignored, since the
// system's own configuration can add devices to the list.
bool Lists(const std::vector<TSoundDevice>& Devices, const std::string& Name, const std::string& Description) {
  return std::any_of(Devices.begin(), Devices.end(),
                     [&](const TSoundDevice& d) { return d.Name == Name && d.Description == Description; });
}

TEST(DeviceList, AlsaHintsWithTheirDescriptions) {
  // A device without a direction in its hint serves both; its two
  // description lines become one.
  for (const bool capture : {true, false}) {
    const std::vector<TSoundDevice> list = AlsaDeviceHints(capture);
    EXPECT_TRUE(Lists(list, "sonavi_both", "Test device, both ways")) << list.size();
    EXPECT_TRUE(Lists(list, "sonavi_phones", "Test headphones"));
  }
}

TEST(DeviceList, SoundServerNamesAreQuotedWhereAlsaNeedsIt) {
  // Dots, dashes and underscores need no quotes. A space or comma does, and so does a quote inside
  // the name, which also gets a backslash in front.
  EXPECT_EQ(PulseDeviceString("alsa_output.pci-0000_00_1f.3.analog-stereo"),
            "pulse:DEVICE=alsa_output.pci-0000_00_1f.3.analog-stereo");
  EXPECT_EQ(PulseDeviceString("my sink,2"), "pulse:DEVICE=\"my sink,2\"");
  EXPECT_EQ(PulseDeviceString("a\"b"), "pulse:DEVICE=\"a\\\"b\"");
}

TEST(DeviceList, TheSoundServersSourcesAndSinksByDescription) {
  if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) GTEST_SKIP() << "no pulseaudio";
  // A runtime directory and home of its own keep this daemon apart from a sound server the user
  // may be running.
  const QString runtime = Dir->filePath(QStringLiteral("pulse"));
  QDir().mkpath(runtime);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime);
  env.insert(QStringLiteral("HOME"), Dir->path());
  QProcess daemon;
  daemon.setProcessEnvironment(env);
  // With -n the default script is not loaded, so the server has just the modules named here: the
  // socket and two null sinks. Each sink brings a monitor source, which gives two sources and two
  // sinks.
  daemon.start(QStringLiteral("pulseaudio"),
               {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-level=error", "-F",
                "/dev/null", "--load=module-native-protocol-unix",
                "--load=module-null-sink sink_name=mic sink_properties=device.description=Microphone",
                "--load=module-null-sink sink_name=phones sink_properties=device.description=Headphones"});
  if (!daemon.waitForStarted(3000)) GTEST_SKIP() << "pulseaudio cannot start";
  const QString socket = runtime + QStringLiteral("/native");
  if (!QTest::qWaitFor([&] { return QFile::exists(socket); }, 5000)) GTEST_SKIP() << "pulseaudio did not come up";
  // Directs the client code in this process to the private daemon, and only once its socket
  // exists.
  qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());

  std::vector<TSoundDevice> sources, sinks;
  // The server may take a moment before it answers.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    // The list is requested anew on each try until both monitors are there.
    sources = SoundServerDevices(true, 3000);
    return sources.size() >= 2;
  }, 10000));
  sinks = SoundServerDevices(false, 3000);
  EXPECT_TRUE(Lists(sources, "pulse:DEVICE=mic.monitor", "Monitor of Microphone")) << sources.size();
  EXPECT_TRUE(Lists(sources, "pulse:DEVICE=phones.monitor", "Monitor of Headphones"));
  EXPECT_TRUE(Lists(sinks, "pulse:DEVICE=mic", "Microphone"));
  EXPECT_TRUE(Lists(sinks, "pulse:DEVICE=phones", "Headphones"));
  // An exact count is possible here because the daemon was given no other sinks.
  EXPECT_EQ(sinks.size(), 2u);

  daemon.kill();
  // The daemon has to be gone before the next request, which tests the case without a server.
  daemon.waitForFinished(3000);
  // No server: nothing listed (and none is started for the list).
  EXPECT_TRUE(SoundServerDevices(true, 3000).empty());
  qunsetenv("PULSE_SERVER");
}

TEST(DeviceList, TheEnvironmentWinsOverTheChosenDeviceAndAFailedOpenSaysWhy) {
  const struct {
    const char* Env;
    const char* Chosen;
    const char* Opened;
  } cases[] = {
      {nullptr, "", "default"},
      {nullptr, "sonavi_phones", "sonavi_phones"},
      {"sonavi_both", "sonavi_phones", "sonavi_both"},
      {"sonavi_both", "", "sonavi_both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Opened);
    // The variable is removed when a case has none, as a value from the user's shell would win
    // over the chosen device.
    if (c.Env)
      setenv("SONAVI_ALSA_CAPTURE", c.Env, 1);
    else
      unsetenv("SONAVI_ALSA_CAPTURE");
    SetWaveDeviceNames(c.Chosen, "");
    EXPECT_EQ(WaveCaptureDeviceName(), c.Opened);
  }
  unsetenv("SONAVI_ALSA_CAPTURE");
  unsetenv("SONAVI_ALSA_PLAYBACK");
  const PCMWAVEFORMAT format = MakePcmWaveFormat(1, 44100, 16);
  // Only the capture name is wrong, so the two directions can be told apart: the capture open must
  // fail and leave its reason, while the playback open succeeds and reports no device.
  SetWaveDeviceNames("sonavi_no_such_pcm", "sonavi_phones");
  // A query only asks whether the format can be opened, so no handle is needed and null is passed
  // for it.
  EXPECT_NE(waveInOpen(nullptr, 0, &format, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  const TWaveOpenFailure f = WaveLastOpenFailure(true);
  EXPECT_EQ(f.Device, "sonavi_no_such_pcm");
  EXPECT_EQ(f.Error, "No such file or directory");
  // An open that works leaves nothing to tell.
  EXPECT_EQ(waveOutOpen(nullptr, 0, &format, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveLastOpenFailure(false).Device, "");
  // The chosen names hold for the whole process, so they are emptied again.
  SetWaveDeviceNames("", "");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  QTemporaryDir TempDir;
  Dir = &TempDir;
  // Devices with hints, loaded with the system's configuration before the
  // first ALSA call.
  const std::string conf = TempDir.filePath(QStringLiteral("asound.conf")).toStdString();
  // The first description contains a line break, which the list must turn into "Test device, both
  // ways".
  std::ofstream(conf) << "pcm.sonavi_both { type null hint { show on description \"Test device\nboth ways\" } }\n"
                         "pcm.sonavi_phones { type null hint { show on description \"Test headphones\" } }\n";
  // The system's file comes first in the colon-separated list, so its definitions are kept and the
  // two test devices are added to them.
  setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
