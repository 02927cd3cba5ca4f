/*
 * Connects the effect strip to the stored settings and to the window, for the previewed
 * background. reload builds the list from the folders, the background and the platform profile and
 * hands it to the strip. chooseEffect and dragStrength write what the strip reports, and the
 * combined-effect menu opens the editor or deletes a file, then reloads. The strip's entries are
 * the only copy of the list, so every lookup goes through strip_->effects().
 */
#include "config/pages/effects_page.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

#include "common/effects/effect_file.h"
#include "config/controls/control.h"
#include "config/pages/create_effect_dialog.h"
#include "config/pages/page_common.h"
#include "config/pages/page_text.h"

namespace mv::config {

EffectsPage::EffectsPage(ConfigBus& bus, QWidget* parent) : OptionPage(bus, parent) {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  auto* title = new QLabel(PageText(bus, "Effects"), this);
  title->setStyleSheet("font-weight: 600; font-size: 14pt;");
  top->addWidget(title);
  top->addStretch();
  layout->addLayout(top);
  strip_ = new EffectStrip(this);
  layout->addWidget(strip_, 1);

  // Each drag step restarts this single-shot timer, so the window gets one reload
  // kStrengthSettleMs after the last step.
  strengthSettle_.setSingleShot(true);
  strengthSettle_.setInterval(kStrengthSettleMs);
  connect(&strengthSettle_, &QTimer::timeout, this,
          [this] { emit this->bus().skinReload(0, kEffectsChanged); });
  connect(strip_, &EffectStrip::effectChosen, this, &EffectsPage::chooseEffect);
  connect(strip_, &EffectStrip::strengthDragged, this, &EffectsPage::dragStrength);
  // The request comes from the window's button, so a page that is not shown ignores it.
  connect(&bus, &ConfigBus::combinedEffects, this, [this] {
    if (isVisible()) showCombinedMenu();
  });
  background_ = PreviewedBackground("");
  reload();
}

void EffectsPage::showEntry(const Entry& entry) {
  background_ = PreviewedBackground(entry.path);
  stillBackground_ = entry.kind == kind::kStillImage;
  reload();
}

void EffectsPage::reload(const std::string& description) {
  EffectListRequest request;
  request.effectsFolder = AppEffectsFolder(bus());
  request.userEffectsFolder = effects::UserEffectsFolder();
  request.background = background_;
  request.stillBackground = stillBackground_;
  request.newerSystem = NewerSystem();
  request.noEffectDescription = PageText(bus(), "Disable all effects").toStdString();
  request.noEffectName = PageText(bus(), "No effect").toStdString();
  EffectList list = BuildEffectList(request);
  if (!description.empty()) {
    for (size_t i = 0; i < list.entries.size(); ++i) {
      // There is no break, so when several entries share the description the last one wins. With
      // no match, the background's own choice stays selected.
      if (list.entries[i].description == description) list.selected = static_cast<int>(i);
    }
  }
  strip_->setEffects(std::move(list.entries), list.selected, request.effectsFolder);
}

void EffectsPage::chooseEffect(int index) {
  const auto& entries = strip_->effects();
  if (index < 0 || index >= static_cast<int>(entries.size())) return;
  // Index 0 is the "No effect" entry, whose stored choice is deleted rather than written.
  WriteEffectChoice(background_, entries[static_cast<size_t>(index)], index == 0);
  emit bus().skinReload(0, kEffectsChanged);
  emit bus().skinSelectBB();
}

void EffectsPage::dragStrength(int index, int strength) {
  // This is a copy because the strip's entries are read-only here; at() throws on an index outside
  // the list.
  EffectEntry entry = strip_->effects().at(static_cast<size_t>(index));
  if (entry.strength == strength) return;
  entry.strength = strength;
  // The strip shows the value and the setting is written at once; only the window's reload waits
  // for the timer.
  strip_->setStrength(index, strength);
  WriteEffectStrength(background_, entry);
  strengthSettle_.start();
}

const EffectEntry* EffectsPage::selectedCombined() const {
  const int selected = strip_->selectedItem();
  // Zero is "No effect" and a negative value means nothing is selected; neither one can be edited
  // or deleted.
  if (selected <= 0) return nullptr;
  const EffectEntry& entry = strip_->effects()[static_cast<size_t>(selected)];
  // The pointer points into the strip's vector, so it stays valid only until the next setEffects,
  // which reload calls.
  return entry.single ? nullptr : &entry;
}

void EffectsPage::showCombinedMenu() {
  if (!NewerSystem() || strip_->selectedItem() < 0) return;
  QMenu menu(this);
  menu.addAction(PageText(bus(), "Create new combined effect..."), this,
                 &EffectsPage::createCombinedEffect);
  QAction* edit = menu.addAction(PageText(bus(), "Edit selected combined effect"), this,
                                 &EffectsPage::editSelectedEffect);
  QAction* remove = menu.addAction(PageText(bus(), "Delete selected combined effect"), this,
                                   &EffectsPage::deleteSelectedEffect);
  // Creating is always offered, while editing and deleting need a combined entry to be selected.
  edit->setEnabled(selectedCombined() != nullptr);
  remove->setEnabled(selectedCombined() != nullptr);
  // The window's "Combined effects" button asks for the menu: it opens where that click was.
  menu.exec(QCursor::pos());
}

void EffectsPage::createCombinedEffect() {
  const std::string path = NewCombinedEffectPath(effects::UserEffectsFolder(), std::time(nullptr));
  CreateEffectDialog editor(bus(), AppEffectsFolder(bus()), path, this);
  if (editor.exec() != QDialog::Accepted) return;
  // Selects the new effect by its name, which is the description of a combined effect.
  reload(editor.form().name);
}

void EffectsPage::editSelectedEffect() {
  const EffectEntry* entry = selectedCombined();
  if (!entry) return;
  CreateEffectDialog editor(bus(), AppEffectsFolder(bus()), entry->path, this);
  if (editor.exec() == QDialog::Accepted) reload();
}

void EffectsPage::deleteSelectedEffect() {
  const EffectEntry* entry = selectedCombined();
  if (!entry) return;
  const QString question =
      PageText(bus(), "Are you sure you want to delete the combined effect called '") +
      QString::fromStdString(entry->description) + "'?";
  const auto answer = QMessageBox::question(this, PageText(bus(), "Delete selected effect?"),
                                            question, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // The path is used before reload, because reload replaces the entries this pointer refers to.
  std::remove(entry->path.c_str());
  reload();
  // This selects the "No effect" tile on screen only. No choice is written, because effectChosen
  // comes only from clicks and keys.
  strip_->setSelectedItem(0);
}

}  // namespace mv::config
