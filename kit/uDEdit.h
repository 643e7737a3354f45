// Read-only counter field in the button-face colour.
#pragma once

#include <QLineEdit>

class TDEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TDEdit(QWidget* parent = nullptr);
};
