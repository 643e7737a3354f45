// What the dialogs of messages/ need from layers above them, installed at
// start-up: the translation of displayed texts, the system sounds, and the
// main window (owner, centring, "Close Program"). Until installed, texts stay
// English, no sound plays and there is no main window.
#pragma once

#include <functional>
#include <string>

class QWidget;

using TTextTranslator = std::function<std::string(const std::string&)>;
using TSoundPlayer = std::function<void(const std::string& eventName)>;

void SetDialogTranslator(TTextTranslator translator);
// Whether texts are translated at all (a listed language is current);
// TranslateForm does nothing while this is false or not installed.
void SetDialogTranslationActive(std::function<bool()> active);
bool DialogTranslationActive();
void SetDialogSoundPlayer(TSoundPlayer player);
void SetDialogMainWindow(QWidget* mainWindow);

// The installed translation of a text (the text itself without one).
std::string DialogTranslate(const std::string& text);
// Plays the sound the user's scheme assigns to a system event, if any.
void DialogPlaySound(const std::string& eventName);
// The main window, or nullptr.
QWidget* DialogMainWindow();

// Factor by which the dialogs' layout coordinates (drawn for an 8 pt dialog
// font) grow with the font in use; never below 1.
double DialogScale(const QWidget* widget);
// The dialogs' background: a vertical gradient from the window colour.
void PaintDialogBackground(QWidget* widget);
