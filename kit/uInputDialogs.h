// Small input dialogs of the window kit: a text (one line or several), a
// time span and a colour. Each edits a value of its kind and returns true
// when the user accepted it; the value is left alone otherwise.
#pragma once

#include <QColor>

#include <cstdint>
#include <string>

#include "kit/uOptions.h"

class QWidget;

bool GetText(const std::string& Caption, std::string& Text, bool MultiLine);
// Milliseconds within Min..Max, typed as "d:h:m:s" (any expression per part).
bool GetTime(const std::string& Caption, std::int32_t& Milliseconds, std::int32_t Min, std::int32_t Def,
             std::int32_t Max);
bool GetColor(const std::string& Caption, TColor& Color);
// A file to open and a folder; Path is the start and the result.
bool GetFileName(const std::string& Caption, std::string& Path);
bool GetFolder(const std::string& Caption, std::string& Path);

// The colour that a stored colour stands for: system colours from the
// application's palette.
QColor ColorToQColor(TColor Color);
TColor QColorToColor(const QColor& Color);

// The parent for the kit's dialogs: the active window or the main window.
QWidget* DialogParent();
