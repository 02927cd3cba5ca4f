// The parts of a layered animation that the user may switch off: one row per named layer of the
// animation in the preview, ticked while the layer is off. Every change stores every row and,
// once the clicks stop for half a second, asks the window to reload the preview's effects.
#pragma once

#include <QListWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <string>
#include <string_view>
#include <vector>

#include "config/pages/option_page.h"
#include "hybrid/file/hybrid_file.h"

namespace mv::config {

// A row's text decides how it behaves: "-text" is a label (drawn without the "-" and without a
// box), "text*" a layer that cannot be switched off (grey, never ticked).
enum class PartRowKind { kLayer, kLabel, kDisabled };
PartRowKind KindOfPartRow(std::string_view text);

struct PartRow {
  std::string name;  // the layer's LayerName
  int layer = 0;     // 0-based layer index (Layer1 is 0)
  bool off = false;  // the user switched it off
};

// The named layers of `file` in layer order, each with whether it is stored as switched off.
// A layer that cannot be switched off never reads as off.
std::vector<PartRow> PartRows(const hybrid::HybridFile& file);

class PartsPage : public OptionPage {
  Q_OBJECT

 public:
  static constexpr int kReloadDelayMs = 500;
  static constexpr int kPartsChanged =
      ConfigBus::kEffectsChanged;  // the reload that keeps the preview's engine
  static constexpr int kRowHeight = 23;

  PartsPage(ConfigBus& bus, QWidget* parent);

  QString shortName() const override { return QStringLiteral("parts"); }
  void showEntry(const Entry& entry) override;

  QListWidget* list() const { return list_; }

 public slots:
  // Lists the layers of the previewed animation again.
  void rebuild();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void storeChoices();
  std::vector<bool> selection() const;

  QListWidget* list_;
  QTimer reload_;
  // Raised while the list is rebuilt, so the selection it sets is not taken for clicks; stays
  // raised while the list holds only the no-parts label.
  bool filling_ = false;
  // The rows' selection as last built or stored: the list also reports clicks that changed
  // nothing (on a row that takes no selection), and those store nothing.
  std::vector<bool> stored_;
};

// Draws a parts row: its box, its text and the focus frame.
class PartRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace mv::config
