/*
 * Translates English texts through the language files of the application folder and shows modal
 * message boxes. On the offscreen platform, each box becomes a single stderr line instead.
 */
#include "config/app/boxes.h"

#include <QGuiApplication>
#include <cstdio>

#include "platform/base/modules.h"
#include "shell/language.h"

namespace mv::config {

QString Tr(const char* english) {
  return QString::fromStdString(lang::Translate(english, ApplicationFolder()));
}

QString Tr(const QString& english) { return Tr(english.toUtf8().constData()); }

QString FrameworkTr(int number, const char* fallback) {
  return QString::fromStdString(lang::FrameworkText(number, fallback, ApplicationFolder()));
}

bool BoxesShown() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

bool ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             bool yesNo) {
  if (!BoxesShown()) {
    // Newlines are flattened so the box stays on one stderr line.
    QString line = title + ": " + QString(text).replace('\n', ' ');
    std::fprintf(stderr, "MuravelConfig: %s\n", line.toUtf8().constData());
    // With nobody to answer, a question counts as No and a plain box counts as OK.
    return !yesNo;
  }
  QMessageBox box(icon, title, text, yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  parent);
  int answer = box.exec();
  // A plain box always reports true, whichever way it was closed.
  return yesNo ? answer == QMessageBox::Yes : true;
}

}  // namespace mv::config
