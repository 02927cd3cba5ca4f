// The tiles of the effects page: one per effect, with its preview picture, its name and
// description, and on the selected single effect a strength slider.
//
// A tile's picture is the file's full name followed by ".png" when the effect ships one;
// otherwise the effects folder's base.png (single effects) or base2.png (combined effects), and
// where those are missing too, a landscape drawn here.
#pragma once

#include <QImage>
#include <vector>

#include "config/controls/scrolling_list.h"
#include "config/pages/effect_list.h"

namespace mv::config {

class EffectStrip : public controls::ScrollingList {
  Q_OBJECT

 public:
  explicit EffectStrip(QWidget* parent = nullptr);

  // Replaces the tiles; `effectsFolder` holds the fallback pictures. Emits no signal.
  void setEffects(std::vector<EffectEntry> entries, int selected, const std::string& effectsFolder);
  const std::vector<EffectEntry>& effects() const { return entries_; }
  // Shows a new strength on tile `index` without telling anyone.
  void setStrength(int index, int strength);

  QPoint tileCentre(int index) const { return itemRect(index).center(); }
  // The strength slider of tile `index`, or an empty rectangle when the tile shows none.
  QRect sliderRect(int index) const;

  // The picture drawn when an effect and the folder have none: the combined form is tinted, so
  // the two kinds tell apart at a glance.
  static QImage GeneratedPicture(bool combined);

 signals:
  // The user picked tile `index` (a click or the keyboard).
  void effectChosen(int index);
  // The user dragged the slider of tile `index` to a new strength.
  void strengthDragged(int index, int strength);

 protected:
  void drawItem(QPainter& painter, const QRect& rect, const Item& item, bool selected,
                bool hovered) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool showsSlider(int index) const;
  void dragTo(int x);
  void drawSlider(QPainter& painter, const QRect& slider, const EffectEntry& entry) const;
  static QImage PictureFor(const EffectEntry& entry, const std::string& effectsFolder);

  std::vector<EffectEntry> entries_;
  std::vector<QImage> pictures_;
  int dragging_ = -1;  // the tile whose slider follows the pointer
};

}  // namespace mv::config
