/*
 * Rebuilds a submenu of sound devices as one exclusive group of checkable items. The default entry
 * comes first, then the ALSA and sound server lists, all through one local helper that also notes
 * whether the current device has turned up. If it has not, it gets an entry of its own at the end.
 */
#include "audio/uDeviceMenu.h"

#include <QActionGroup>
#include <QMenu>

#include "platform/uDeviceList.h"

namespace {

// Qt menus take a single & as a shortcut marker, so "A&B" must go in as "A&&B" to show its
// ampersand.
QString Caption(const std::string& Text) { return QString::fromStdString(Text).replace('&', QStringLiteral("&&")); }

}  // namespace

void FillDeviceMenu(QMenu* Menu, bool Capture, const std::string& Current,
                    const std::function<void(const std::string&)>& Choose) {
  Menu->clear();
  Menu->setToolTipsVisible(true);
  auto* group = new QActionGroup(Menu);
  bool found = false;
  const auto add = [&](const std::string& Name, const QString& Text) {
    QAction* a = Menu->addAction(Text);
    a->setCheckable(true);
    a->setActionGroup(group);
    a->setToolTip(QString::fromStdString(Name.empty() ? "default" : Name));
    a->setData(QString::fromStdString(Name));
    // Only the first match is checked, should both lists carry the same name.
    if (Name == Current && !found) {
      a->setChecked(true);
      found = true;
    }
    // Captures copies, since the click comes long after the caller's references may have ended.
    QObject::connect(a, &QAction::triggered, Menu, [Choose, Name] { Choose(Name); });
  };
  add("", QObject::tr("Default"));
  const std::vector<TSoundDevice> alsa = AlsaDeviceHints(Capture);
  if (!alsa.empty()) Menu->addSection(QObject::tr("ALSA"));
  for (const TSoundDevice& d : alsa)
    if (d.Name != "default") add(d.Name, Caption(d.Description));
  const std::vector<TSoundDevice> server = SoundServerDevices(Capture);
  if (!server.empty()) Menu->addSection(QObject::tr("Sound server"));
  for (const TSoundDevice& d : server) add(d.Name, Caption(d.Description));
  if (!found) {
    Menu->addSeparator();
    add(Current, Caption(Current));
  }
}
