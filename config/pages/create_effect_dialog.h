// The editor of a combined effect: a name and four boxes of single effects, filled in order.
// Nothing is written before OK, so a cancelled editor leaves no file behind.
#pragma once

#include <QDialog>
#include <array>
#include <string>
#include <vector>

#include "config/bus/config_bus.h"
#include "config/pages/combined_effect.h"

class QComboBox;
class QLineEdit;

namespace mv::config {

class CreateEffectDialog : public QDialog {
  Q_OBJECT

 public:
  // Edits the file at `path`; a file that does not exist yet starts empty.
  CreateEffectDialog(const ConfigBus& bus, const std::string& effectsFolder, std::string path,
                     QWidget* parent = nullptr);

  CombinedEffectForm form() const;
  QLineEdit* nameEdit() const { return name_; }
  QComboBox* stepBox(int index) const { return steps_[static_cast<size_t>(index)]; }
  // The refusal OK met last (kNone once OK wrote the file).
  CombinedEffectProblem lastProblem() const { return lastProblem_; }

 public slots:
  // Refuses, with a message box over the editor, a form without a name or with fewer than two
  // effects; otherwise writes the file and closes.
  void accept() override;

 private:
  void cascade();
  void showProblem(CombinedEffectProblem problem);

  const ConfigBus& bus_;
  std::string path_;
  QLineEdit* name_ = nullptr;
  std::array<QComboBox*, kCombinedSteps> steps_{};
  CombinedEffectProblem lastProblem_ = CombinedEffectProblem::kNone;
};

}  // namespace mv::config
