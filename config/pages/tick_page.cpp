/*
 * Hosts a tick list under a bold title, a word-wrapped hint and Select all / Select none buttons,
 * and makes the list lazily, on first call to list() or when the page is shown. The list comes
 * from a factory given at construction; MakeGalleryTickList supplies one that wraps a Gallery in
 * tick mode on a bus of its own that carries only the window's app folder. Each tickChanged from
 * the list's bus restarts a single-shot timer, so ticksSettled fires once, kSettleMs after the
 * last change of a burst. Every page registers itself in a shared list while it lives, and a
 * settingClick reaching several pages is acted on by only one of them, chosen in
 * takesSettingClick.
 */
#include "config/pages/tick_page.h"

#include <QLabel>
#include <QResizeEvent>
#include <algorithm>

#include "config/controls/control.h"
#include "config/gallery/gallery.h"
#include "config/pages/page_text.h"

namespace mv::config {

namespace {

class GalleryTickList : public TickList {
 public:
  // Only the app folder is copied from the window's bus; tick signals travel on this list's own
  // bus.
  GalleryTickList(const ConfigBus& windowBus, QWidget* parent) {
    bus_.setAppFolder(windowBus.appFolder());
    gallery_ = new Gallery(bus_, parent);
    gallery_->setTickMode(true);
  }
  QWidget* widget() override { return gallery_; }
  ConfigBus& bus() override { return bus_; }
  std::vector<Entry> Snapshot() const override { return gallery_->Snapshot(); }
  void SetTicked(int index, bool ticked) override { gallery_->setTicked(index, ticked); }

 private:
  ConfigBus bus_;
  Gallery* gallery_;  // owned by the page
};

// Every live tick page, in the order they were made.
std::vector<const TickPage*>& LivePages() {
  // A function-local static, built on first use; it holds plain pointers, which stay valid because
  // each page removes itself in its destructor.
  static std::vector<const TickPage*> pages;
  return pages;
}

}  // namespace

std::unique_ptr<TickList> MakeGalleryTickList(const ConfigBus& windowBus, QWidget* parent) {
  return std::make_unique<GalleryTickList>(windowBus, parent);
}

TickPage::TickPage(ConfigBus& bus, QWidget* parent, ListFactory makeList)
    : OptionPage(bus, parent),
      makeList_(std::move(makeList)),
      title_(new QLabel(this)),
      hint_(new QLabel(this)) {
  // Registration comes first, so takesSettingClick sees this page from the moment it exists.
  LivePages().push_back(this);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  QFont bold = title_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  title_->setFont(bold);
  hint_->setWordWrap(true);

  auto* all = new controls::PushButton(PageText(bus, "Select all"), this);
  auto* none = new controls::PushButton(PageText(bus, "Select none"), this);
  connect(all, &controls::Control::clickEvent, this, &TickPage::selectAll);
  connect(none, &controls::Control::clickEvent, this, &TickPage::selectNone);
  selectAll_ = all;
  selectNone_ = none;

  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, &TickPage::ticksSettled);
  // Every live page receives this signal; takesSettingClick lets only one of them open the
  // settings.
  connect(&bus, &ConfigBus::settingClick, this, [this] {
    if (takesSettingClick()) openSettings();
  });
}

TickPage::~TickPage() { std::erase(LivePages(), this); }

TickList& TickPage::list() {
  // The factory runs at most once per page; showEvent, tickAll and outside callers all come
  // through here.
  if (!list_) {
    list_ = makeList_(this);
    // A later tick restarts the wait, so a burst is handled once.
    connect(&list_->bus(), &ConfigBus::tickChanged, &settle_, qOverload<>(&QTimer::start));
    listMade(*list_);
    list_->widget()->show();
    // Layout runs again here because earlier layOut calls skipped the list while it was null.
    layOut();
  }
  return *list_;
}

void TickPage::selectAll() { tickAll(true); }
void TickPage::selectNone() { tickAll(false); }

void TickPage::tickAll(bool ticked) {
  TickList& hosted = list();
  // The count is taken once, and the widget repaints once, after every index has been set.
  const size_t count = hosted.Snapshot().size();
  for (size_t i = 0; i < count; ++i) hosted.SetTicked(static_cast<int>(i), ticked);
  hosted.widget()->update();
}

bool TickPage::takesSettingClick() const {
  const auto& pages = LivePages();
  auto shown = std::find_if(pages.begin(), pages.end(),
                            [](const TickPage* page) { return page->isVisible(); });
  // The first visible page in creation order wins, even if later pages are also visible.
  if (shown != pages.end()) return *shown == this;
  auto fallback = std::find_if(pages.begin(), pages.end(),
                               [](const TickPage* page) { return page->settingsWhileHidden(); });
  // With no page visible, the first page that accepts settings while hidden takes the click; if
  // none accepts, no page opens the settings.
  return fallback != pages.end() && *fallback == this;
}

void TickPage::setTexts(const QString& title, const QString& hint) {
  title_->setText(title);
  hint_->setText(hint);
  layOut();
}

void TickPage::showEvent(QShowEvent* event) {
  OptionPage::showEvent(event);
  (void)list();
}

void TickPage::resizeEvent(QResizeEvent* event) {
  OptionPage::resizeEvent(event);
  layOut();
}

void TickPage::layOut() {
  constexpr int kMargin = 10;
  constexpr int kButtonGap = 8;
  const int buttonWidth = std::max(selectAll_->sizeHint().width(), selectNone_->sizeHint().width());
  const int buttonHeight = selectAll_->sizeHint().height();
  const int right = width() - kMargin;
  selectNone_->setGeometry(right - buttonWidth, kMargin, buttonWidth, buttonHeight);
  // Example: with width 700 and buttons 100 wide, right is 690, Select none sits at x 590 and
  // Select all at 690 - 200 - 8 = 482.
  selectAll_->setGeometry(right - 2 * buttonWidth - kButtonGap, kMargin, buttonWidth, buttonHeight);
  // In that example the text gets 482 - 20 = 462 pixels, and never less than 50 even when the
  // buttons leave less room.
  const int textWidth = std::max(selectAll_->x() - 2 * kMargin, 50);
  title_->setGeometry(kMargin, kMargin, textWidth, title_->sizeHint().height());
  const int hintTop = title_->geometry().bottom() + 4;
  hint_->setGeometry(kMargin, hintTop, textWidth, hint_->heightForWidth(textWidth));
  // The list starts 8 pixels below whichever ends lower, the hint or the buttons; its height is
  // clamped at 0 when the page is shorter than that.
  const int listTop = std::max(hint_->geometry().bottom(), selectAll_->geometry().bottom()) + 8;
  if (list_) {
    list_->widget()->setGeometry(0, listTop, width(), std::max(height() - listTop, 0));
  }
}

}  // namespace mv::config
