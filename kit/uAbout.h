// The About window: the program's name, version, release and web address,
// its run statistics, and information about the system and its memory.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

struct TAboutItem {
  std::string Group;  // "Run Statistics", "System", "Memory"
  std::string Name;
  std::string Value;
};
// Everything the list shows, collected now.
std::vector<TAboutItem> AboutItems();

class TfAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfAbout(QWidget* parent = nullptr);

  QLabel* ImageIcon;
  QLabel* LabelProduct;
  QLabel* LabelVersion;
  QLabel* LabelDescription;
  QLabel* LabelCopyright;
  QLabel* LabelWeb;
  QTreeWidget* ListInfo;
  QPushButton* ButtonOK;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Opens the window modally over Owner.
void ShowAbout(QWidget* Owner);
