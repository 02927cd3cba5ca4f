// controls_gallery: one of each owner-drawn control in a window, for looking at them.
//   controls_gallery [--font FAMILY] [--quit-after MS]
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <string_view>

#include "config/controls/bar.h"
#include "config/controls/control.h"
#include "config/controls/scrolling_list.h"
#include "config/controls/tab_strip.h"

namespace {

using namespace mv::controls;

std::vector<ScrollingList::Item> SampleTiles() {
  // Nine colours to match the nine names and the loop count below.
  const QColor colours[] = {{0x7f, 0xb3, 0xd5}, {0xa8, 0xd5, 0xa2}, {0xf2, 0xc1, 0x7d},
                            {0xd9, 0x8f, 0x9b}, {0xb7, 0xa6, 0xe0}, {0x8f, 0xc9, 0xc2},
                            {0xe6, 0xd2, 0x8a}, {0x9f, 0xb0, 0xc7}, {0xc9, 0xa0, 0x7e}};
  const char* names[] = {"Harbour", "Meadow", "Dunes", "Blossom", "Dusk",
                         "Lagoon",  "Wheat",  "Slate", "Canyon"};
  std::vector<ScrollingList::Item> items;
  for (int i = 0; i < 9; ++i) {
    // The last field cycles between 0 and 3 (i*3 mod 6).
    items.push_back({names[i], QStringLiteral("by Example Studio"), colours[i], (i * 3) % 6});
  }
  return items;
}

std::vector<ScrollingList::Item> SampleColours() {
  std::vector<ScrollingList::Item> items;
  const char* names[] = {"Sky", "Leaf", "Sand", "Rose", "Lilac", "Mint", "Stone", "Ink"};
  const QColor colours[] = {{0x5b, 0x9b, 0xd5}, {0x6a, 0xb0, 0x4c}, {0xe0, 0xc0, 0x80},
                            {0xe0, 0x7a, 0x8f}, {0xa9, 0x8b, 0xd6}, {0x7c, 0xcf, 0xb5},
                            {0x9a, 0x9a, 0x9a}, {0x34, 0x3a, 0x4a}};
  // Colour swatches have an empty second line and 0 in the last field.
  for (int i = 0; i < 8; ++i) items.push_back({names[i], {}, colours[i], 0});
  return items;
}

QWidget* BuildWindow() {
  auto* window = new QWidget;
  window->setWindowTitle("Controls");
  QPalette background = window->palette();
  // The window's own background uses the controls' window colour, so the gaps between controls
  // match them.
  background.setColor(QPalette::Window, ControlPalette().window);
  window->setPalette(background);
  window->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(window);

  auto* tabs = new TabStrip;
  tabs->setTabs({"Backgrounds", "Effects", "Colour", "Fit", "Random"});
  tabs->setFixedHeight(tabs->sizeHint().height());
  column->addWidget(tabs);

  auto* bar = new Bar;
  bar->setItems({"Ripple", "Snow", "Rain", "Glow", "Particles", "Fog", "Sparkle", "Waves", "Blur",
                 "Vignette", "Film grain", "Sepia"});
  bar->setCurrentItem(1);
  bar->setSettingsLink("Settings");
  bar->setFixedHeight(40);
  column->addWidget(bar);

  auto* filters = new FilterBar;
  filters->setItems({"Packages", "Videos", "Pictures", "Screensavers"});
  filters->setOn(0, true);
  filters->setOn(2, true);
  filters->setLeftEdgeSizing(false);
  filters->setFixedHeight(38);
  column->addWidget(filters);

  auto* row = new QHBoxLayout;
  auto* search = new SearchField("Search backgrounds");
  search->setText("lagoon");
  // Shown with sample text, and given a fixed width so the clear mark and caret sit at a known
  // place.
  search->setFixedSize(240, search->sizeHint().height());
  // Blinks even without focus, so the caret is visible as soon as the window opens.
  search->setCaretBlinking(true);
  row->addWidget(search);
  auto* check = new CheckBox("Show only rated");
  check->setChecked(true);
  check->setFixedSize(check->sizeHint());
  row->addWidget(check);
  row->addWidget(new CheckBox("Tick mode"));
  row->addStretch();
  auto* other = new PushButton("Open folder");
  other->setFixedSize(other->sizeHint());
  row->addWidget(other);
  auto* apply = new PushButton("Apply");
  apply->setAccent(true);
  // The accent button is at least 96 pixels wide, even if its label is shorter.
  apply->setFixedSize(apply->sizeHint().expandedTo({96, 0}));
  row->addWidget(apply);
  column->addLayout(row);

  auto* lists = new QHBoxLayout;
  auto* tiles = new ScrollingList;
  tiles->setItems(SampleTiles());
  tiles->setSelectedItem(5);
  // The tile list gets three parts of the row's width for every one part given to the colour list.
  lists->addWidget(tiles, 3);
  auto* colours = new ColourList;
  colours->setItems(SampleColours());
  colours->setSelectedItem(0);
  lists->addWidget(colours, 1);
  // A stretch factor of 1 gives the lists all the spare height.
  column->addLayout(lists, 1);

  window->resize(900, 600);
  return window;
}

}  // namespace

constexpr char kUsage[] = "usage: controls_gallery [--font FAMILY] [--quit-after MS]\n";

int main(int argc, char** argv) {
  // Answered before Qt looks for a display, so it works without one.
  for (int i = 1; i < argc; ++i) {
    // Exits with 0 when the usage text is written and 1 if writing fails.
    if (std::string_view(argv[i]) == "--help") return std::fputs(kUsage, stdout) < 0;
  }
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  int quitAfter = 0;
  // Arguments are read from QApplication::arguments() once the application exists.
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == "--font" && i + 1 < args.size()) {
      SetControlFontFamily(args[++i]);
    } else if (args[i] == "--quit-after" && i + 1 < args.size()) {
      quitAfter = args[++i].toInt();
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  QWidget* window = BuildWindow();
  window->show();
  // A value of 0, which non-numeric text also gives, keeps the window open until it is closed.
  if (quitAfter > 0) QTimer::singleShot(quitAfter, &app, &QApplication::quit);
  const int result = QApplication::exec();
  // The window has no parent, so it is deleted by hand once the event loop ends.
  delete window;
  return result;
}
