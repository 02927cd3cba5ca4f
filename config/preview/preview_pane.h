// The preview pane beside the gallery: the live preview of the selected entry, its name and
// information, the tabs that open the option pages, and the split Apply button (its rightmost
// 35 pixels open the Apply menu).
//
// The pane sends on the bus: applyButton (quick = the button's main part), switchPage (a tab's
// index) and bottomClick. The window hands it the bus's notifyPreview and updatePreview.
#pragma once

#include <QRect>
#include <QWidget>

#include "config/bus/config_bus.h"

namespace mv::config {

class PreviewPane : public QWidget {
  Q_OBJECT

 public:
  // Width of the Apply button's menu part.
  static constexpr int kApplyMenuWidth = 35;

  PreviewPane(ConfigBus& bus, QWidget* parent);
  ~PreviewPane() override;

  // The selected entry changed (index -1: nothing selected).
  void showEntry(int index, const Entry& entry);
  // A page changed the entry's settings: load the preview again unless a load is running.
  void reload(int lParam);
  // Where the option bar goes, in the pane's coordinates, for display scale `scale`.
  QRect optionBarRect(double scale) const;
  // The Apply button, in the pane's coordinates (the Apply menu opens below it).
  QRect applyButtonRect() const;
  // Closing: the preview engine lets its plug-in go and stops.
  void shutDown();

 public slots:
  // MURAVEL_NOTIFY for the preview engine's window.
  void post(int wParam, int lParam);

 signals:
  // The pane was dragged to a new width (PreviewPane, in 96-dpi units): lay the window out.
  void widthChanged(int paneWidth);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ConfigBus& bus_;
  Entry entry_;
};

}  // namespace mv::config
