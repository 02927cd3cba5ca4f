/*
 * Shows the layers of the previewed hybrid file as a list in which a selected row means a
 * switched-off layer, and writes each change back through the hybrid settings. rebuild reads the
 * file, fills the list with filling_ set, and records the selection in stored_. storeChoices
 * compares with stored_, so only real selection changes write anything. Rows are classed by their
 * text: a leading '-' marks a label, a trailing '*' a layer that cannot be switched off, and
 * anything else a switchable layer. PartRowDelegate draws each row as a box and cut-off text
 * instead of the default selection look.
 */
#include "config/pages/parts_page.h"

#include <QPaintEvent>
#include <QPainter>

#include "config/controls/style.h"
#include "config/pages/page_text.h"

namespace mv::config {

namespace {

// The row's layer index; the no-parts label has none.
constexpr int kLayerRole = Qt::UserRole;
// Stored on the no-parts label so that storeChoices skips it.
constexpr int kNoLayer = -1;

// Where the list sits on the page.
constexpr int kListLeft = 10;
constexpr int kListHeight = 90;

// Row drawing, in pixels at scale 1.
constexpr int kBoxSide = 17;
constexpr int kBoxLeft = 5;
constexpr int kTextLeft = 26;
constexpr int kLabelTextLeft = 5;
constexpr int kTextRightGap = 4;
constexpr int kTextTopGap = 2;
const QColor kDisabledText(128, 128, 128);

// The settings file of the hybrid the preview shows, looked up through the preview's hybrid file
// value.
std::string PreviewedSettingsFile() {
  return hybrid::ReadHybridFileSetting(hybrid::PreviewHybridFileValue());
}

void DrawBox(QPainter& painter, const QRectF& box, PartRowKind kind, bool ticked) {
  const controls::Palette& colours = controls::ControlPalette();
  painter.setRenderHint(QPainter::Antialiasing);
  // Disabled rows get a flat box; a ticked row gets an accent box, and an unticked one a plain
  // surface box.
  if (kind == PartRowKind::kDisabled) {
    painter.setPen(colours.border);
    painter.setBrush(colours.window);
  } else if (ticked) {
    painter.setPen(colours.accent.darker(110));
    painter.setBrush(colours.accent);
  } else {
    painter.setPen(colours.border.darker(115));
    painter.setBrush(colours.surface);
  }
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  // Only switchable layers show a check mark.
  if (ticked && kind == PartRowKind::kLayer) {
    controls::DrawCheckMark(painter, box, colours.accentText);
  }
  // Antialiasing is switched off again so the text drawn after the box is not smoothed.
  painter.setRenderHint(QPainter::Antialiasing, false);
}

}  // namespace

PartRowKind KindOfPartRow(std::string_view text) {
  // The leading '-' is checked first, so "-x*" is a label. An empty text counts as a layer.
  if (!text.empty() && text.front() == '-') return PartRowKind::kLabel;
  if (!text.empty() && text.back() == '*') return PartRowKind::kDisabled;
  return PartRowKind::kLayer;
}

std::vector<PartRow> PartRows(const hybrid::HybridFile& file) {
  std::vector<PartRow> rows;
  // Layers with empty names are skipped, but each row keeps its layer index n, so a row's position
  // and its layer index can differ.
  for (int n = 0; n < hybrid::kLayerCount; ++n) {
    const std::string& name = file.layers[static_cast<size_t>(n)].layer_name;
    if (name.empty()) continue;
    // The same reader as the player's, so a row shows ticked exactly when the layer is hidden.
    const bool off = KindOfPartRow(name) == PartRowKind::kLayer &&
                     hybrid::IsLayerSwitchedOff(file.scene.settings_name, name);
    rows.push_back({name, n, off});
  }
  return rows;
}

PartsPage::PartsPage(ConfigBus& bus, QWidget* parent)
    : OptionPage(bus, parent), list_(new QListWidget(this)) {
  // MultiSelection makes each click toggle one row without clearing the others, so the selection
  // acts as a set of ticks.
  list_->setSelectionMode(QAbstractItemView::MultiSelection);
  list_->setItemDelegate(new PartRowDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFont(controls::ControlFonts().regular);
  reload_.setSingleShot(true);
  reload_.setInterval(kReloadDelayMs);
  connect(&reload_, &QTimer::timeout, this,
          [this] { emit this->bus().skinReload(0, kPartsChanged); });
  connect(list_, &QListWidget::itemSelectionChanged, this, &PartsPage::storeChoices);
  rebuild();
}

void PartsPage::showEntry(const Entry&) { rebuild(); }

void PartsPage::rebuild() {
  // filling_ stays set while the list is built, so the itemSelectionChanged signals from clear and
  // setSelected write nothing.
  filling_ = true;
  list_->clear();
  const hybrid::HybridFile file = hybrid::ReadHybridFile(PreviewedSettingsFile());
  if (file.scene.settings_name.empty()) {
    // The text starts with '-', so KindOfPartRow and the delegate treat this row as a label.
    auto* label = new QListWidgetItem(
        "-" + PageText(bus(), "There are no parts to disable in this background"), list_);
    label->setData(kLayerRole, kNoLayer);
    label->setFlags(Qt::ItemIsEnabled);
    return;
  }
  for (const PartRow& row : PartRows(file)) {
    auto* item = new QListWidgetItem(QString::fromStdString(row.name), list_);
    item->setData(kLayerRole, row.layer);
    // A label or a layer that cannot be switched off takes no clicks: a hidden tick would hide
    // the layer behind the user's back.
    if (KindOfPartRow(row.name) != PartRowKind::kLayer) item->setFlags(Qt::ItemIsEnabled);
    // off is only true for switchable layers, so other rows start unselected.
    item->setSelected(row.off);
  }
  // stored_ is the baseline that storeChoices compares the selection with.
  stored_ = selection();
  filling_ = false;
}

// One flag per row in list order, labels included.
std::vector<bool> PartsPage::selection() const {
  std::vector<bool> selected;
  for (int row = 0; row < list_->count(); ++row) selected.push_back(list_->item(row)->isSelected());
  return selected;
}

void PartsPage::storeChoices() {
  // Ignores signals raised while filling, and repeated signals that leave the selection unchanged.
  if (filling_ || selection() == stored_) return;
  stored_ = selection();
  // The file is read again, so the layer names come from what the preview shows now.
  const hybrid::HybridFile file = hybrid::ReadHybridFile(PreviewedSettingsFile());
  const std::string& settingsName = file.scene.settings_name;
  if (settingsName.empty()) return;
  for (int row = 0; row < list_->count(); ++row) {
    const QListWidgetItem* item = list_->item(row);
    const int layer = item->data(kLayerRole).toInt();
    // Skips rows without a layer index, such as the no-parts label.
    if (layer < 0 || layer >= hybrid::kLayerCount) continue;
    // Every row is written, not only the one that changed; the flag written is the row's current
    // selection.
    hybrid::SetLayerSwitchedOff(settingsName, file.layers[static_cast<size_t>(layer)].layer_name,
                                item->isSelected());
  }
  // A later click restarts the wait: the window reloads once per burst.
  reload_.start();
}

void PartsPage::paintEvent(QPaintEvent* event) {
  // Fills the page white, then rebuilds if the window raised the refresh flag. Taking the flag
  // lowers it, so one raise causes one rebuild.
  QPainter(this).fillRect(event->rect(), Qt::white);
  if (TakePageRefresh()) rebuild();
}

void PartsPage::resizeEvent(QResizeEvent* event) {
  OptionPage::resizeEvent(event);
  // The list spans the page width less kListLeft on each side, at the fixed height kListHeight; a
  // page narrower than both margins gives a width of 0.
  list_->setGeometry(kListLeft, 0, std::max(width() - 2 * kListLeft, 0), kListHeight);
}

void PartRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const QRect row = option.rect;
  const QString text = index.data(Qt::DisplayRole).toString();
  const PartRowKind kind = KindOfPartRow(text.toStdString());
  // A selection shows as a tick only on switchable layers.
  const bool ticked = (option.state & QStyle::State_Selected) && kind == PartRowKind::kLayer;
  painter->save();
  painter->fillRect(row, Qt::white);
  if (kind != PartRowKind::kLabel) {
    const QRectF box(row.left() + kBoxLeft, row.top() + (row.height() - kBoxSide) / 2.0, kBoxSide,
                     kBoxSide);
    DrawBox(*painter, box, kind, ticked);
  }
  // Labels drop their leading '-' and start further left, since they have no box.
  const QString shown = kind == PartRowKind::kLabel ? text.mid(1) : text;
  const int left = kind == PartRowKind::kLabel ? kLabelTextLeft : kTextLeft;
  const QRect textRect(row.left() + left, row.top() + kTextTopGap,
                       row.width() - left - kTextRightGap, row.height() - kTextTopGap);
  painter->setFont(option.font);
  painter->setPen(kind == PartRowKind::kDisabled ? kDisabledText : QColor(Qt::black));
  const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  // Text wider than the row is cut off with an ellipsis at the right.
  const QString fitted = painter->fontMetrics().elidedText(shown, Qt::ElideRight, textRect.width());
  painter->drawText(textRect, flags, fitted);
  if ((option.state & QStyle::State_HasFocus) && kind == PartRowKind::kLayer) {
    // The dotted focus frame wraps only the text actually drawn, and only on switchable layers.
    const QRect used = painter->boundingRect(textRect, flags, fitted).adjusted(-1, -1, 1, 1);
    painter->setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(used.adjusted(0, 0, -1, -1));
  }
  painter->restore();
}

QSize PartRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // Rows run the list's width and cut their text on one line: no sideways scrolling.
  return {0, PartsPage::kRowHeight};
}

}  // namespace mv::config
