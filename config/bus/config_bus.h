// The configuration window's own messages, as signals. The window, the gallery, the preview pane
// and the option pages talk only through one ConfigBus, so none of them needs the others'
// headers, and a test can stand in for any of them by connecting to the bus.
#pragma once

#include <QObject>
#include <QString>

#include "config/core/entry.h"

namespace mv::config {

class ConfigBus : public QObject {
  Q_OBJECT

 public:
  // skinReload's lParam when only effects or parts changed: the preview reloads its effects and
  // keeps its engine running.
  static constexpr int kEffectsChanged = 8881;

  explicit ConfigBus(QObject* parent = nullptr) : QObject(parent) {}

  // The gallery's entries; null until the window sets one.
  EntrySource* entries() const { return entries_; }
  void setEntries(EntrySource* entries) { entries_ = entries; }

  // The application folder (build/app): programs, UI pictures, lang/.
  QString appFolder() const { return appFolder_; }
  void setAppFolder(const QString& folder) { appFolder_ = folder; }

  // The kind of the entry last noted by skinSelectBB (the effect lists tell pictures apart).
  int selectedKind() const { return selectedKind_; }
  void noteSelectedKind(int kind) { selectedKind_ = kind; }

 signals:
  // The Apply button; quick = no menu.
  void applyButton(bool quick);
  // A menu button of the arrange bar: -1 help, -2 view.
  void topClick(int which);
  void topClickSettings();
  // An item of the bottom bar: 0 or -1 back to the gallery, others open an option page.
  void bottomClick(int which);
  // Slide the effects panel (2) or the side frame (3) in; anything else slides both out.
  void switchPage(int which);
  // The gallery selection changed.
  void skinSelect(int index);
  // A page or the effect strip asks the window to note the selected entry's kind.
  void skinSelectBB();
  // A page changed the current entry's settings (lParam kEffectsChanged: effects changed).
  void skinReload(int wParam, int lParam);
  // Take over the search text and rescan.
  void reloadList(const QString& search);
  void openFolder();   // of the selected entry
  void deleteEntry();  // the selected entry, after asking
  void applyLater();   // apply 50 ms later
  void applyNow();
  void rescan();  // the backgrounds or the applied one changed
  void combinedEffects();
  // Tick mode: a tick was toggled; a tick-mode reload finished.
  void tickChanged();
  void saveSettings();
  // The bottom bar's settings link, or the preview pane's random-settings button: the random
  // backgrounds or slideshow page opens its settings dialog.
  void settingClick();
  // MURAVEL_NOTIFY for the preview engine's window (the pane posts it).
  void notifyPreview(int wParam, int lParam);
  // Repaint the preview (MURAVEL_UPD).
  void updatePreview();

 private:
  EntrySource* entries_ = nullptr;
  QString appFolder_;
  int selectedKind_ = 0;
};

}  // namespace mv::config
