/*
 * Builds the modal settings dialog: the mode chooses which pages go on the stack, the tab strip
 * gets one caption per page, and OK applies only the pages that were shown. pages_, shown_ and the
 * stack's widgets are filled together in addPage, so one index names the same page in all three;
 * showPage marks a page as shown and moves both the stack and the tab strip.
 */
#include "config/pages/settings_sheet.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "config/controls/control.h"
#include "config/pages/about_page.h"
#include "config/pages/advanced_page.h"
#include "config/pages/folders_page.h"
#include "config/pages/language_page.h"
#include "config/pages/performance_page.h"
#include "shell/language.h"

namespace mv::config {

SettingsSheet::SettingsSheet(ConfigBus& bus, QWidget* parent, SettingsMode mode, const QString& tab)
    : QDialog(parent), bus_(bus) {
  std::string appFolder = bus.appFolder().toStdString();
  // Captures appFolder by reference, so it is used only while the constructor runs.
  auto translate = [&](const char* english) {
    return QString::fromStdString(lang::Translate(english, appFolder));
  };
  setWindowTitle(mode == SettingsMode::kAbout ? translate("About Muravel") : translate("Settings"));
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  tabs_ = new controls::TabStrip(this);
  stack_ = new QStackedWidget(this);
  layout->addWidget(tabs_);
  layout->addWidget(stack_, 1);
  addPages(mode);
  QStringList captions;
  for (SettingsPage* page : pages_) {
    // The language tab keeps its own name, so a user lost in a foreign language can find it.
    bool translated = page->tabName() != "language";
    // caption() is English and serves as the translation key.
    captions << (translated ? translate(page->caption().toUtf8().constData()) : page->caption());
  }
  tabs_->setTabs(captions);

  auto* buttons = new QHBoxLayout;
  auto* ok = new controls::PushButton(translate("OK"), this);
  auto* cancel = new controls::PushButton(translate("Cancel"), this);
  ok->setAccent(true);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &controls::Control::clickEvent, this, &SettingsSheet::accept);
  connect(cancel, &controls::Control::clickEvent, this, &SettingsSheet::reject);
  connect(tabs_, &controls::TabStrip::currentChanged, this, &SettingsSheet::showPage);

  SettingsPage* first = page(tab);
  // The opening tab counts as shown, so its page is applied on OK even if the user never clicks a
  // tab; e.g. tab "folders" in settings mode opens index 1.
  showPage(first ? static_cast<int>(std::find(pages_.begin(), pages_.end(), first) - pages_.begin())
                 : 0);
  // Wide enough for the longest box text of any page, so no text is cut off.
  resize(sizeHint().expandedTo(QSize(560, 500)));
}

void SettingsSheet::addPages(SettingsMode mode) {
  ConfigBus& bus = bus_;
  switch (mode) {
    case SettingsMode::kSettings:
      addPage(new PerformancePage(bus, stack_));
      addPage(new FoldersPage(bus, stack_));
      addPage(new AdvancedPage(bus, stack_));
      addPage(new LanguagePage(bus, stack_));
      break;
    case SettingsMode::kAbout:
      addPage(new AboutPage(bus, stack_));
      break;
    case SettingsMode::kFolders:
      addPage(new FoldersPage(bus, stack_));
      break;
  }
}

void SettingsSheet::addPage(SettingsPage* page) {
  pages_.push_back(page);
  // Every page starts unseen; showPage sets its flag.
  shown_.push_back(false);
  stack_->addWidget(page);
}

SettingsPage* SettingsSheet::page(const QString& tabName) const {
  for (SettingsPage* page : pages_) {
    if (page->tabName() == tabName) return page;
  }
  return nullptr;
}

SettingsPage* SettingsSheet::currentPage() const {
  return qobject_cast<SettingsPage*>(stack_->currentWidget());
}

void SettingsSheet::showPage(int index) {
  // Out-of-range indexes are ignored, so shown_ is never indexed past its end.
  if (index < 0 || index >= pageCount()) return;
  shown_[static_cast<size_t>(index)] = true;
  stack_->setCurrentIndex(index);
  tabs_->setCurrentIndex(index);
}

void SettingsSheet::accept() {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (!shown_[i]) continue;
    pages_[i]->apply();
    // One page asking for a rescan is enough; later pages cannot clear it.
    rescan_ = rescan_ || pages_[i]->wantsRescan();
  }
  QDialog::accept();
}

QStringList SettingsTabNames() {
  return {"performance", "folders", "advanced", "language", "about"};
}

bool ShowSettingsSheet(ConfigBus& bus, QWidget* parent, SettingsMode mode, const QString& tab) {
  // The About page lives only in its own sheet; asking the settings sheet for it means that one.
  if (mode == SettingsMode::kSettings && tab == "about") mode = SettingsMode::kAbout;
  SettingsSheet sheet(bus, parent, mode, tab);
  sheet.exec();
  // The answer is false after Cancel, since rescan_ is set only in accept.
  return sheet.rescanRequested();
}

}  // namespace mv::config
