// The window's side of applying: the Apply menu below the Apply button, and the apply service's
// runs driven from single-shot timers, so the window keeps answering while a run waits for the
// engine to appear, for the engine to let go of the desktop, or between the screensaver's two
// installs. The service's boxes are Qt message boxes.
#pragma once

#include <QObject>
#include <QPoint>
#include <memory>
#include <string>

// The service has a member named slots(), which Qt's keyword macro of that name would rewrite.
#pragma push_macro("slots")
#undef slots
#include "config/core/apply_service.h"
#pragma pop_macro("slots")

class QWidget;

namespace mv::config {

class ApplyRunner : public QObject, public ApplyPrompts {
  Q_OBJECT

 public:
  // appFolder: where the programs and language files are.
  ApplyRunner(EntrySource& entries, QWidget* window, const std::string& appFolder);
  ~ApplyRunner() override;

  // The Apply menu at `below` (global coordinates); runs the chosen command.
  void showMenu(QPoint below, int monitorCount);
  // The Apply button's main part, a double click, the gallery's "apply now".
  void quickApply();
  // A menu command (apply_command::...). One run at a time: a command while one runs is dropped.
  void run(int command);

  ApplyService& service() { return service_; }
  bool busy() const { return static_cast<bool>(run_); }

  bool AskYesNo(const std::string& title, const std::string& text, Icon icon) override;
  void Inform(const std::string& title, const std::string& text, Icon icon) override;

 signals:
  // A run ended.
  void finished(mv::config::ApplyOutcome outcome);

 private:
  void begin(std::unique_ptr<ApplyRun> run);
  void drive();

  EntrySource& entries_;
  QWidget* window_;
  ApplyService service_;
  std::unique_ptr<ApplyRun> run_;
};

}  // namespace mv::config
