// Message boxes of the configuration window, with their texts translated.
//
// On the offscreen platform (no display: tests, scripts) nobody could answer a box, so a box
// becomes one line on stderr and takes its default answer (No for a question).
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace mv::config {

// The translation of an English text from the language files of the application folder.
QString Tr(const char* english);
QString Tr(const QString& english);
// A numbered framework text, or its English fallback.
QString FrameworkTr(int number, const char* fallback);

// A modal box. Returns true for Yes or OK.
bool ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             bool yesNo = false);

// Whether boxes are shown (false on the offscreen platform).
bool BoxesShown();

}  // namespace mv::config
