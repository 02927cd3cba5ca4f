/*
 * Builds the combined-effect editor: a name field and kCombinedSteps boxes, each listing a blank
 * row and the combinable single effects. An existing file fills the form. Every box change runs
 * cascade, which reads the form, applies CascadeSteps and pushes the result back into the boxes.
 * OK goes through accept, which checks the form and shows a window-modal message on refusal;
 * otherwise it writes the file before closing.
 */
#include "config/pages/create_effect_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "config/pages/page_common.h"
#include "config/pages/page_text.h"
#include "platform/base/paths.h"

namespace mv::config {
namespace {

constexpr const char* kNoStep = " No effect ";

}  // namespace

CreateEffectDialog::CreateEffectDialog(const ConfigBus& bus, const std::string& effectsFolder,
                                       std::string path, QWidget* parent)
    : QDialog(parent), bus_(bus), path_(std::move(path)) {
  setWindowTitle(PageText(bus, "Combined effect"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  name_ = new QLineEdit(this);
  form->addRow(PageText(bus, "Name:"), name_);
  const std::vector<std::string> offered = CombinableEffects(effectsFolder);
  for (int i = 0; i < kCombinedSteps; ++i) {
    auto* box = new QComboBox(this);
    // The first row is the same text the file would never hold, so it cannot be mistaken for an
    // effect called "No effect".
    box->addItem(QString::fromUtf8(kNoStep), QString());
    for (const std::string& name : offered) {
      box->addItem(QString::fromStdString(name), QString::fromStdString(name));
    }
    steps_[static_cast<size_t>(i)] = box;
    form->addRow(PageText(bus, "Effect %1:").arg(i + 1), box);
  }
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CreateEffectDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CreateEffectDialog::reject);
  layout->addWidget(buttons);

  if (FileExists(path_)) {
    // Stored steps that are not among the offered effects already read as empty here.
    const CombinedEffectForm stored = ReadCombinedEffect(path_, offered);
    name_->setText(QString::fromStdString(stored.name));
    for (int i = 0; i < kCombinedSteps; ++i) {
      QComboBox* box = steps_[static_cast<size_t>(i)];
      // findData gives -1 for a step the box does not list, and max turns that into row 0, the
      // empty step.
      box->setCurrentIndex(std::max(0, box->findData(QString::fromStdString(stored.steps[i]))));
    }
  }
  // These are connected only after the stored form is loaded, so loading does not cascade box by
  // box; the single cascade call below settles the boxes.
  for (QComboBox* box : steps_) {
    connect(box, &QComboBox::currentIndexChanged, this, &CreateEffectDialog::cascade);
  }
  cascade();
}

CombinedEffectForm CreateEffectDialog::form() const {
  CombinedEffectForm form;
  // The name is trimmed, so a name of only spaces counts as empty and CheckCombinedEffect refuses
  // it.
  form.name = name_->text().trimmed().toStdString();
  for (int i = 0; i < kCombinedSteps; ++i) {
    form.steps[i] = steps_[static_cast<size_t>(i)]->currentData().toString().toStdString();
  }
  return form;
}

void CreateEffectDialog::cascade() {
  CombinedEffectForm current = form();
  CascadeSteps(current);
  for (int i = 0; i < kCombinedSteps; ++i) {
    QComboBox* box = steps_[static_cast<size_t>(i)];
    // Blocking currentIndexChanged while boxes are reset keeps cascade from running again for each
    // change it makes.
    const QSignalBlocker quiet(box);
    // Only boxes the cascade cleared are moved; a box that keeps its step keeps its row.
    if (current.steps[i].empty()) box->setCurrentIndex(0);
    // Enabling uses the cascaded form, so a box after an empty one ends up both blank and
    // disabled.
    box->setEnabled(StepEnabled(current, i));
  }
}

void CreateEffectDialog::showProblem(CombinedEffectProblem problem) {
  const bool noName = problem == CombinedEffectProblem::kNoName;
  auto* box = new QMessageBox(
      QMessageBox::Critical,
      PageText(bus_, noName ? "No name specified" : "Too few effects selected"),
      PageText(bus_, noName ? "You must give this combined effect a name"
                            : "A combined effect must consist of at least two effects"),
      QMessageBox::Ok, this);
  // The editor owns the box, which is deleted once it closes, so repeated refusals do not pile up
  // boxes.
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Window-modal and not waited for: the editor stays open under it with what was typed.
  box->open();
}

void CreateEffectDialog::accept() {
  const CombinedEffectForm current = form();
  lastProblem_ = CheckCombinedEffect(current);
  if (lastProblem_ != CombinedEffectProblem::kNone) return showProblem(lastProblem_);
  // When the write fails, the editor stays open with what was typed, and lastProblem_ stays kNone.
  if (!WriteCombinedEffect(path_, current)) {
    QMessageBox::critical(this, PageText(bus_, "Combined effect"),
                          PageText(bus_, "The combined effect could not be saved"));
    return;
  }
  // The dialog closes only after a successful write.
  QDialog::accept();
}

}  // namespace mv::config
