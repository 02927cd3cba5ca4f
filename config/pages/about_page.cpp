/*
 * Builds the About page and the logo view at its top. The page starts with a read-only text box
 * that says it is loading, plus a copy button. A worker thread started in the constructor collects
 * and formats the system facts, then posts the text to the window thread through the application
 * object. The destructor joins that thread, so destroying the page waits for collection to finish.
 */
#include "config/pages/about_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "config/pages/desk_logo.h"

namespace mv::config {
namespace {

constexpr int kVersionLift = 25;  // the version text's bottom above the picture's lower edge

}  // namespace

DeskLogoView::DeskLogoView(const QString& pictureFile, QWidget* parent) : QWidget(parent) {
  // Falls back to the drawn logo when the file is missing or cannot be loaded.
  if (!picture_.load(pictureFile)) picture_ = DrawDeskLogo();
}

QSize DeskLogoView::sizeHint() const { return picture_.size() + QSize(0, 8); }

void DeskLogoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect area(QPoint(0, 0), picture_.size());
  area.moveCenter(rect().center());
  painter.drawImage(area.topLeft(), picture_);
  painter.setFont(fonts_.regular);
  painter.setPen(QColor(0x40, 0x40, 0x40));
  int height = painter.fontMetrics().height();
  // Example: with the picture's bottom row at y 200 and a 15-pixel font, the full-width line
  // covers rows 160 to 174.
  QRect line(0, area.bottom() - kVersionLift - height, width(), height);
  controls::DrawControlText(painter, "Version 8.0", line, Qt::AlignHCenter | Qt::AlignBottom);
}

AboutPage::AboutPage(ConfigBus& bus, QWidget* parent, std::function<SystemFacts()> collect)
    : SettingsPage(bus, parent) {
  std::string appFolder = bus.appFolder().toStdString();
  // The folder is captured by value as a std::string, so the default collector never touches bus
  // from the worker.
  if (!collect) collect = [appFolder] { return CollectSystemFacts(appFolder); };

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new DeskLogoView(bus.appFolder() + "/UI/desklogo.png", this));
  text_ = new QPlainTextEdit(T("Loading up system information..."), this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(text_, 1);
  auto* row = new QHBoxLayout;
  auto* copy = new controls::PushButton(T("Copy to clipboard"), this);
  row->addWidget(copy);
  row->addWidget(MakeLabel(T("Muravel is made by Halvorne. All rights reserved."), false, true), 1);
  layout->addLayout(row);
  connect(copy, &controls::Control::clickEvent, this, [this] { copyToClipboard(); });

  // The answer comes back through the application object, which outlives the page; the page
  // may be gone by then, which the guard sees on the window thread.
  QPointer<AboutPage> page(this);
  worker_ = std::thread([page, collect] {
    QString report = QString::fromStdString(FormatSystemReport(collect()));
    QMetaObject::invokeMethod(qApp, [page, report] {
      // This runs on the window thread. The guard is null once the page has been deleted, and the
      // report is then dropped.
      if (!page) return;
      page->text_->setPlainText(report);
      emit page->reportReady();
    });
  });
}

AboutPage::~AboutPage() {
  // Blocks the window thread until collect returns if the page is closed early.
  if (worker_.joinable()) worker_.join();
}

void AboutPage::copyToClipboard() { QApplication::clipboard()->setText(text_->toPlainText()); }

}  // namespace mv::config
