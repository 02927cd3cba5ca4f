/*
 * Connects the configuration window to the apply service. The Apply menu and quick apply each
 * start a run, and drive steps it. drive asks the run for its next step and reschedules itself on
 * a single-shot timer until the run reports done, then emits finished. Only one run exists at a
 * time, and busy reports whether run_ is set. The service's questions and notices come back
 * through AskYesNo and Inform as message boxes parented to the window.
 */
#include "config/app/apply_runner.h"

#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "config/app/boxes.h"

namespace mv::config {
namespace {

QMessageBox::Icon BoxIcon(ApplyPrompts::Icon icon) {
  switch (icon) {
    case ApplyPrompts::Icon::kError:
      return QMessageBox::Critical;
    case ApplyPrompts::Icon::kWarning:
      return QMessageBox::Warning;
    case ApplyPrompts::Icon::kQuestion:
      return QMessageBox::Question;
    case ApplyPrompts::Icon::kInformation:
      return QMessageBox::Information;
  }
  // This is reached only for a value outside the listed enumerators.
  return QMessageBox::NoIcon;
}

}  // namespace

ApplyRunner::ApplyRunner(EntrySource& entries, QWidget* window, const std::string& appFolder)
    : QObject(window), entries_(entries), window_(window), service_(appFolder, *this) {}

ApplyRunner::~ApplyRunner() = default;

void ApplyRunner::showMenu(QPoint below, int monitorCount) {
  std::vector<Entry> entries = entries_.Snapshot();
  int selection = entries_.Selection();
  // A selection outside the snapshot, such as -1, gives kind -1.
  int kind = selection >= 0 && selection < static_cast<int>(entries.size())
                 ? entries[static_cast<size_t>(selection)].kind
                 : -1;
  int ticked = static_cast<int>(
      std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.ticked; }));
  QMenu menu(window_);
  for (const ApplyMenuItem& item :
       ApplyMenuItems(monitorCount, kind, ticked, service_.appFolder())) {
    if (item.separatorBefore) menu.addSeparator();
    // The command number is stored in the action's data and read back once exec returns the chosen
    // action.
    menu.addAction(QString::fromStdString(item.text))->setData(item.command);
  }
  QAction* chosen = menu.exec(below);
  if (chosen) run(chosen->data().toInt());
}

void ApplyRunner::quickApply() {
  if (!busy()) begin(service_.BeginQuickApply(entries_));
}

void ApplyRunner::run(int command) {
  if (!busy()) begin(service_.BeginMenuCommand(command, entries_));
}

void ApplyRunner::begin(std::unique_ptr<ApplyRun> run) {
  // A service that declines to start a run returns null, which leaves the runner idle.
  if (!run) return;
  run_ = std::move(run);
  drive();
}

void ApplyRunner::drive() {
  ApplyStep step = run_->Next();
  if (!step.done) {
    // The runner is the timer's context object, so a pending step is not called once the runner is
    // destroyed.
    QTimer::singleShot(step.waitMs, Qt::PreciseTimer, this, &ApplyRunner::drive);
    return;
  }
  ApplyOutcome outcome = run_->outcome();
  // The run is released before the signal, so a slot connected to finished sees busy as false and
  // can start another run.
  run_.reset();
  emit finished(outcome);
}

bool ApplyRunner::AskYesNo(const std::string& title, const std::string& text, Icon icon) {
  return ShowBox(window_, BoxIcon(icon), QString::fromStdString(title),
                 QString::fromStdString(text), true);
}

void ApplyRunner::Inform(const std::string& title, const std::string& text, Icon icon) {
  ShowBox(window_, BoxIcon(icon), QString::fromStdString(title), QString::fromStdString(text));
}

}  // namespace mv::config
