// The owner-drawn controls, driven through Qt's event path on the offscreen platform.
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "config/controls/bar.h"
#include "config/controls/control.h"
#include "config/controls/scrolling_list.h"
#include "config/controls/tab_strip.h"

using namespace mv::controls;

namespace {

// Builds a mouse event whose local and global positions match and delivers it synchronously with
// sendEvent, so the handler has run by the time Send returns.
void Send(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
          Qt::MouseButtons held) {
  QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// A move has no triggering button; `held` reports the buttons still down, as during a drag.
void MoveTo(QWidget* widget, QPoint pos, Qt::MouseButtons held = Qt::NoButton) {
  Send(widget, QEvent::MouseMove, pos, Qt::NoButton, held);
}

// Resizes and shows the widget, then waits for it to be exposed; returns null if that times out,
// so callers must QVERIFY the result before using it.
template <typename W>
std::unique_ptr<W> Shown(std::unique_ptr<W> widget, QSize size) {
  widget->resize(size);
  widget->show();
  if (!QTest::qWaitForWindowExposed(widget.get())) return nullptr;
  return widget;
}

// `count` identical tiles, each with three stars.
std::vector<ScrollingList::Item> Tiles(int count) {
  return std::vector<ScrollingList::Item>(static_cast<size_t>(count),
                                          {"Tile", "detail", Qt::gray, 3});
}

QStringList Words(int count) {
  QStringList words;
  for (int i = 0; i < count; ++i) words << QStringLiteral("Item %1").arg(i);
  return words;
}

}  // namespace

// Each slot is one test; a slot's _data partner supplies the rows that QFETCH reads.
class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void rightReleaseActsAsClick_data();
  void rightReleaseActsAsClick();
  void edgeAutoScrollKeepsItsPace_data();
  void edgeAutoScrollKeepsItsPace();
  void caretBlinksOnlyWhileFocused();
  void cursorFollowsHitTest_data();
  void cursorFollowsHitTest();
  void textOpacity_data();
  void textOpacity();
  void scrollMessagesStayInRange();
  void keyDownEditsTheSearchField();
  void barReportsSettingsAndFilters();
  void listActivatesByDoubleClickAndEnter();
  void tabStripReportsOnlyAChange();
};

// Left and right releases inside the control count as one click each, a middle release as none,
// and a left release outside the 120 x 30 control as none; a check box also toggles on a right
// release.
void ControlsTest::rightReleaseActsAsClick_data() {
  QTest::addColumn<bool>("checkBox");
  QTest::addColumn<Qt::MouseButton>("button");
  QTest::addColumn<QPoint>("releaseAt");
  QTest::addColumn<int>("clicks");
  const QPoint inside(20, 10);
  QTest::newRow("button, left") << false << Qt::LeftButton << inside << 1;
  QTest::newRow("button, right") << false << Qt::RightButton << inside << 1;
  QTest::newRow("button, middle") << false << Qt::MiddleButton << inside << 0;
  QTest::newRow("button, left released outside") << false << Qt::LeftButton << QPoint(500, 10) << 0;
  QTest::newRow("check box, right") << true << Qt::RightButton << inside << 1;
}

void ControlsTest::rightReleaseActsAsClick() {
  QFETCH(bool, checkBox);
  QFETCH(Qt::MouseButton, button);
  QFETCH(QPoint, releaseAt);
  QFETCH(int, clicks);
  std::unique_ptr<Control> control;
  if (checkBox) {
    control = std::make_unique<CheckBox>("Tick");
  } else {
    control = std::make_unique<PushButton>("Press");
  }
  // Shown takes ownership and hands it back; a null result makes the QVERIFY stop the test.
  control = Shown(std::move(control), {120, 30});
  QVERIFY(control);
  QSignalSpy clicked(control.get(), &Control::clickEvent);
  QSignalSpy checked(control.get(), &Control::checkEvent);

  Send(control.get(), QEvent::MouseButtonPress, {20, 10}, button, button);
  QCOMPARE(clicked.size(), 0);  // nothing happens before the release
  Send(control.get(), QEvent::MouseButtonRelease, releaseAt, button, Qt::NoButton);
  QCOMPARE(clicked.size(), clicks);
  // The click signal carries the control itself as its first argument.
  if (clicks > 0) QCOMPARE(clicked.first().first().value<QWidget*>(), control.get());
  QCOMPARE(checked.size(), checkBox ? clicks : 0);
  if (checkBox) QCOMPARE(static_cast<CheckBox*>(control.get())->isChecked(), clicks > 0);
  // Whatever the outcome, the release leaves the control unpressed.
  QVERIFY(!control->isPressed());
}

void ControlsTest::edgeAutoScrollKeepsItsPace_data() {
  QTest::addColumn<bool>("bar");
  QTest::newRow("list, bottom edge") << false;
  QTest::newRow("bar, right edge") << true;
}

void ControlsTest::edgeAutoScrollKeepsItsPace() {
  QFETCH(bool, bar);
  std::unique_ptr<QWidget> widget;
  std::function<int()> offset;
  QPoint start, edge;
  if (bar) {
    auto strip = std::make_unique<Bar>();
    strip->setItems(Words(80));
    offset = [raw = strip.get()] { return raw->scrollOffset(); };
    widget = Shown(std::move(strip), {400, 40});
    start = {200, 20};
    edge = {395, 20};
  } else {
    auto list = std::make_unique<ScrollingList>();
    list->setItems(Tiles(200));
    offset = [raw = list.get()] { return raw->scrollOffset(); };
    widget = Shown(std::move(list), {340, 300});
    start = {170, 150};
    edge = {170, 295};
  }
  QVERIFY(widget);

  // Pressing and dragging in the middle first shows that holding the button away from the edges
  // does not scroll.
  Send(widget.get(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  MoveTo(widget.get(), start, Qt::LeftButton);
  QTest::qWait(200);
  QCOMPARE(offset(), 0);  // away from the edges nothing scrolls

  QElapsedTimer clock;
  clock.start();
  // Moves onto the edge with the button held: 5 px from the list's bottom, or from the bar's
  // right.
  MoveTo(widget.get(), edge, Qt::LeftButton);
  QTest::qWait(800);
  const int scrolled = offset();
  const qint64 elapsed = clock.elapsed();
  // Steps of 30 px, never more than one per 80 ms; a busy machine may fall well behind.
  constexpr int kStep = 30;
  constexpr int kIntervalMs = 80;
  // With about 800 ms elapsed, at most 10 steps (300 px) are allowed, and the total must be a
  // whole number of 30-px steps.
  QCOMPARE(scrolled % kStep, 0);
  QVERIFY2(scrolled <= kStep * (elapsed / kIntervalMs),
           qPrintable(QStringLiteral("%1 px in %2 ms").arg(scrolled).arg(elapsed)));
  // At least two steps must have happened, so that the test really shows scrolling.
  QVERIFY2(scrolled >= 2 * kStep, qPrintable(QString::number(scrolled)));

  Send(widget.get(), QEvent::MouseButtonRelease, edge, Qt::LeftButton, Qt::NoButton);
  // After the release the offset must freeze: any late step within 250 ms fails the comparison.
  const int released = offset();
  QTest::qWait(250);
  QCOMPARE(offset(), released);
}

void ControlsTest::caretBlinksOnlyWhileFocused() {
  // The button comes first in the focus chain, so the field starts without the focus.
  auto page = std::make_unique<QWidget>();
  auto* button = new PushButton("First", page.get());
  button->setGeometry(0, 0, 100, 30);
  auto* field = new SearchField("Search", page.get());
  field->setGeometry(0, 40, 200, 30);
  page = Shown(std::move(page), {220, 80});
  QVERIFY(page);
  page->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(page.get()));
  QVERIFY(!field->hasFocus());
  QTest::qWait(2 * Control::kCaretBlinkMs);
  QVERIFY(!field->caretVisible());

  // Clicking the field focuses it and shows the caret at once, before any blink timer fires.
  QTest::mouseClick(field, Qt::LeftButton, {}, {40, 15});
  QVERIFY(field->hasFocus());
  QVERIFY(field->caretVisible());
  QElapsedTimer clock;
  clock.start();
  // Waits for the caret to hide, for at most five blink periods.
  QTRY_VERIFY_WITH_TIMEOUT(!field->caretVisible(), 5 * Control::kCaretBlinkMs);
  // A coarse timer may fire a little early, never much.
  QVERIFY(clock.elapsed() >= Control::kCaretBlinkMs * 9 / 10);
  QTRY_VERIFY_WITH_TIMEOUT(field->caretVisible(), 5 * Control::kCaretBlinkMs);

  // Moving the focus to the button hides the caret immediately, and it stays hidden over two more
  // periods.
  button->setFocus(Qt::TabFocusReason);
  QVERIFY(!field->caretVisible());
  QTest::qWait(2 * Control::kCaretBlinkMs);
  QVERIFY(!field->caretVisible());
}

void ControlsTest::cursorFollowsHitTest_data() {
  QTest::addColumn<QString>("widget");
  QTest::addColumn<QPoint>("pos");
  QTest::addColumn<Qt::CursorShape>("shape");
  // Fixtures: a 300 x 30 search field; a 600 x 40 bar with two items, once with its sizing edge
  // and once without; a tab strip whose current tab is the first.
  QTest::newRow("search field, input area") << "search" << QPoint(40, 15) << Qt::IBeamCursor;
  QTest::newRow("search field, clear mark") << "search" << QPoint(290, 15) << Qt::ArrowCursor;
  QTest::newRow("bar, sizing edge") << "bar" << QPoint(5, 20) << Qt::SizeHorCursor;
  QTest::newRow("bar, last edge pixel") << "bar" << QPoint(12, 20) << Qt::SizeHorCursor;
  QTest::newRow("bar without sizing, edge") << "bar-nosize" << QPoint(5, 20) << Qt::ArrowCursor;
  QTest::newRow("bar, first item") << "bar" << QPoint(40, 20) << Qt::PointingHandCursor;
  QTest::newRow("bar, settings link") << "bar" << QPoint(590, 20) << Qt::PointingHandCursor;
  QTest::newRow("bar, empty strip") << "bar" << QPoint(400, 20) << Qt::ArrowCursor;
  QTest::newRow("tabs, other tab") << "tabs" << QPoint(-1, 10) << Qt::PointingHandCursor;
  QTest::newRow("tabs, current tab") << "tabs" << QPoint(5, 10) << Qt::ArrowCursor;
}

void ControlsTest::cursorFollowsHitTest() {
  QFETCH(QString, widget);
  QFETCH(QPoint, pos);
  QFETCH(Qt::CursorShape, shape);
  std::unique_ptr<QWidget> subject;
  if (widget == "search") {
    subject = Shown(std::make_unique<SearchField>("Search"), {300, 30});
  } else if (widget.startsWith("bar")) {
    auto bar = std::make_unique<Bar>();
    bar->setItems({"One", "Two"});
    bar->setSettingsLink("Settings");
    bar->setLeftEdgeSizing(widget == "bar");
    subject = Shown(std::move(bar), {600, 40});
  } else {
    auto tabs = std::make_unique<TabStrip>();
    tabs->setTabs({"First", "Second"});
    // (-1, y) names the second tab, wherever the font puts it.
    if (pos.x() < 0) pos.setX(tabs->sizeHint().width() - 5);
    subject = Shown(std::move(tabs), {400, 30});
  }
  QVERIFY(subject);
  // A first move to a point far below the widget clears any earlier hover, so the shape checked
  // comes from the move to `pos`.
  MoveTo(subject.get(), {subject->width() / 2, 1000});  // start from somewhere else
  MoveTo(subject.get(), pos);
  QCOMPARE(subject->cursor().shape(), shape);
}

void ControlsTest::textOpacity_data() {
  QTest::addColumn<int>("opacity");
  QTest::addColumn<int>("darkestMin");
  QTest::addColumn<int>("darkestMax");
  // Black text on white: the darkest pixel shows how opaque the text was drawn.
  QTest::newRow("opaque") << 255 << 0 << 40;
  // Black at 128 / 255 over white leaves about 255 - 128 = 127 where a glyph covers a pixel fully;
  // the range allows for antialiasing and rounding.
  QTest::newRow("half") << 128 << 100 << 150;
  // Opacity 0 returns before drawing, so the image stays pure white.
  QTest::newRow("invisible") << 0 << 255 << 255;
}

void ControlsTest::textOpacity() {
  QFETCH(int, opacity);
  QFETCH(int, darkestMin);
  QFETCH(int, darkestMax);
  // RGB32 has no alpha, so each pixel holds the blended result.
  QImage image(120, 40, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    QFont font = ControlFonts(14).bold;
    painter.setFont(font);
    painter.setPen(Qt::black);
    DrawControlText(painter, "MMMM", image.rect(), Qt::AlignCenter, opacity);
  }
  int darkest = 255;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
  }
  QVERIFY2(darkest >= darkestMin && darkest <= darkestMax, qPrintable(QString::number(darkest)));
}

void ControlsTest::scrollMessagesStayInRange() {
  auto list = Shown(std::make_unique<ScrollingList>(), {340, 300});
  QVERIFY(list);
  list->setItems(Tiles(40));
  const int columns = 2;  // 150-px tiles with 10-px gaps in 340 px
  // With 40 tiles in 2 columns the content is 2610 px high, so the maximum offset in a 300-px view
  // is 2310.
  list->scrollDown(1'000'000);
  QCOMPARE(list->scrollOffset(), list->maxScrollOffset());
  QVERIFY(list->maxScrollOffset() > 0);
  list->scrollUp(-50);  // a negative distance is no distance
  QCOMPARE(list->scrollOffset(), list->maxScrollOffset());
  list->scrollUp(1'000'000);
  QCOMPARE(list->scrollOffset(), 0);

  // Nothing is selected yet, so the first move selects item 0 whatever its direction.
  list->scrollItemRight();
  QCOMPARE(list->selectedItem(), 0);
  list->scrollItemDown();
  QCOMPARE(list->selectedItem(), columns);
  // Left from 2 goes to 1 and then 0; the third step would reach -1 and is ignored.
  list->scrollItemLeft();
  list->scrollItemLeft();
  list->scrollItemLeft();
  QCOMPARE(list->selectedItem(), 0);
  // Nineteen steps of 2 reach 38; each later step would pass the last index, 39, and leaves the
  // selection where it is.
  for (int i = 0; i < 30; ++i) list->scrollItemDown();
  QCOMPARE(list->selectedItem(), 38);
  QVERIFY(list->scrollOffset() > 0);  // the selection was brought into view

  // The bar is checked the same way horizontally: clamped at both ends, and one item step right
  // and then left returns to 0.
  auto bar = Shown(std::make_unique<Bar>(), {300, 40});
  QVERIFY(bar);
  bar->setItems(Words(20));
  bar->scrollRight(1'000'000);
  QCOMPARE(bar->scrollOffset(), bar->maxScrollOffset());
  bar->scrollLeft(1'000'000);
  bar->scrollItemRight();
  const int oneItem = bar->scrollOffset();
  QVERIFY(oneItem > 0);
  bar->scrollItemLeft();
  QCOMPARE(bar->scrollOffset(), 0);
}

void ControlsTest::keyDownEditsTheSearchField() {
  SearchField field("Search");
  field.resize(200, 30);
  QSignalSpy edited(&field, &SearchField::textEdited);
  // Keys forwarded by the owning page arrive without focus.
  field.keyDown(Qt::Key_A, "a");
  field.keyDown(Qt::Key_B, "b");
  field.keyDown(Qt::Key_Backspace, "\b");
  // Shift carries no text, so it neither edits nor signals; the three edits counted are a, b and
  // Backspace.
  field.keyDown(Qt::Key_Shift);
  QCOMPARE(field.text(), QString("a"));
  QCOMPARE(edited.size(), 3);
  // Escape clears the field and still reports the edit, with empty text.
  field.keyDown(Qt::Key_Escape, "\x1b");
  QCOMPARE(field.text(), QString());
  QCOMPARE(edited.last().first().toString(), QString());
}

void ControlsTest::barReportsSettingsAndFilters() {
  auto bar = Shown(std::make_unique<Bar>(), {600, 40});
  QVERIFY(bar);
  bar->setItems({"One", "Two"});
  bar->setSettingsLink("Settings");
  QSignalSpy settings(bar.get(), &Bar::settingClick);
  QSignalSpy items(bar.get(), &Bar::itemClicked);
  // In a 600-px bar, x = 590 is expected to hit the settings link and x = 40 the first item.
  QTest::mouseClick(bar.get(), Qt::LeftButton, {}, {590, 20});
  QTest::mouseClick(bar.get(), Qt::LeftButton, {}, {40, 20});
  QCOMPARE(settings.size(), 1);
  QCOMPARE(items.size(), 1);
  QCOMPARE(items.first().first().toInt(), 0);

  auto filters = Shown(std::make_unique<FilterBar>(), {600, 40});
  QVERIFY(filters);
  filters->setItems({"Videos", "Pictures"});
  QSignalSpy changed(filters.get(), &FilterBar::filterChange);
  // Two clicks on the same filter turn it on and then off; each change is signalled with the index
  // and the new state.
  QTest::mouseClick(filters.get(), Qt::LeftButton, {}, {40, 20});
  QTest::mouseClick(filters.get(), Qt::LeftButton, {}, {40, 20});
  QCOMPARE(changed.size(), 2);
  QCOMPARE(changed.at(0).at(0).toInt(), 0);
  QCOMPARE(changed.at(0).at(1).toBool(), true);
  QCOMPARE(changed.at(1).at(1).toBool(), false);
  QVERIFY(!filters->isOn(0));
}

void ControlsTest::listActivatesByDoubleClickAndEnter() {
  auto list = Shown(std::make_unique<ScrollingList>(), {340, 300});
  QVERIFY(list);
  list->setItems(Tiles(6));
  QSignalSpy activated(list.get(), &ScrollingList::itemActivated);
  QSignalSpy selected(list.get(), &ScrollingList::selectionChanged);
  // (250 - 10) / 160 = 1 and (60 - 10) / 130 = 0, so this is index 1.
  const QPoint second(250, 60);  // column 2 of row 1
  QTest::mouseDClick(list.get(), Qt::LeftButton, {}, second);
  // At x = 335 the column is 325 / 160 = 2, past the two columns, so itemAt gives -1.
  QTest::mouseDClick(list.get(), Qt::LeftButton, {}, {335, 295});  // between tiles: nothing
  QCOMPARE(activated.size(), 1);
  QCOMPARE(activated.first().first().toInt(), 1);
  QCOMPARE(selected.first().first().toInt(), 1);
  // Down moves two items, one row, from 1 to 3; Return then activates that selection.
  QTest::keyClick(list.get(), Qt::Key_Down);
  QTest::keyClick(list.get(), Qt::Key_Return);
  QCOMPARE(activated.size(), 2);
  QCOMPARE(activated.last().first().toInt(), 3);
}

void ControlsTest::tabStripReportsOnlyAChange() {
  auto tabs = Shown(std::make_unique<TabStrip>(), {400, 30});
  QVERIFY(tabs);
  tabs->setTabs({"First", "Second"});
  QSignalSpy changed(tabs.get(), &TabStrip::currentChanged);
  // Clicking the current tab emits nothing; the point 5 px inside the strip's hinted width lies in
  // the second tab.
  QTest::mouseClick(tabs.get(), Qt::LeftButton, {}, {5, 10});
  QCOMPARE(changed.size(), 0);
  QTest::mouseClick(tabs.get(), Qt::LeftButton, {}, {tabs->sizeHint().width() - 5, 10});
  QCOMPARE(changed.size(), 1);
  QCOMPARE(changed.first().first().toInt(), 1);
  QCOMPARE(tabs->currentIndex(), 1);
}

QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
