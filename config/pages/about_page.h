// The About page: the product's picture with its version, and a description of this computer
// that support can ask for, gathered on a worker thread and copied to the clipboard on request.
#pragma once

#include <QPlainTextEdit>
#include <functional>
#include <thread>

#include "config/controls/control.h"
#include "config/pages/settings_page.h"
#include "config/pages/system_report.h"

namespace mv::config {

class AboutPage : public SettingsPage {
  Q_OBJECT

 public:
  // collect gathers the facts off the window thread (this machine's when empty).
  AboutPage(ConfigBus& bus, QWidget* parent, std::function<SystemFacts()> collect = {});
  ~AboutPage() override;

  QString tabName() const override { return "about"; }
  QString caption() const override { return "About Muravel"; }

  QPlainTextEdit* text() const { return text_; }

 public slots:
  void copyToClipboard();

 signals:
  // The system text arrived.
  void reportReady();

 private:
  QPlainTextEdit* text_ = nullptr;
  std::thread worker_;
};

// The picture area: the product picture centred, "Version 8.0" over its lower part.
class DeskLogoView : public QWidget {
  Q_OBJECT

 public:
  DeskLogoView(const QString& pictureFile, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
  controls::ControlFonts fonts_{9};
};

}  // namespace mv::config
