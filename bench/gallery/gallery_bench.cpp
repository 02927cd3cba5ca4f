// The gallery with 500 entries (250 built packages, 250 JPEGs of 1920 x 1080):
// - the time until the list is complete and until every thumbnail is done (reported);
// - painting one scroll step of one row, against a QListView in icon mode with the same 500
//   names and icons (at most 2x);
// - making a 256 thumbnail on a cache miss, write included, against decoding the same JPEG
//   whole (at most 1x); a cache hit against the same decode (at most 0.1x).
//
// gallery_bench --view MS [large] shows the gallery over the current home for MS milliseconds,
// with large tiles when asked, for screenshots.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/report.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/gallery/gallery.h"
#include "config/gallery/tests/gallery_fixtures.h"
#include "config/gallery/thumbnail_maker.h"
#include "platform/base/testing/private_home.h"

namespace mv::config {
namespace {

// The two counts add up to the 500 entries that the reported figure labels name, so changing
// either makes those labels wrong.
constexpr int kPackages = 250;
constexpr int kPictures = 250;
// Both the gallery and the list view are stepped this many times, and PaintPerStep divides by the
// same count to give a time per step.
constexpr int kScrollSteps = 40;

// Returns the seconds elapsed since `since` on the steady clock, so changes to the system clock
// cannot skew a measurement.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Distinct JPEGs from ffmpeg's test source, copied to make up the count.
bool MakeFixtures(const std::string& folder, const std::string& scratch) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  fs::create_directories(scratch);
  // With one frame per second of test source, `-ss i` picks a different frame for each of the five
  // files; if ffmpeg fails or is missing, the whole fixture step fails.
  for (int i = 0; i < 5; ++i) {
    const std::string jpeg = scratch + "/" + std::to_string(i) + ".jpg";
    const std::string command = "ffmpeg -loglevel quiet -f lavfi -i testsrc2=s=1920x1080:r=1 -ss " +
                                std::to_string(i) + " -frames:v 1 -q:v 3 -y '" + jpeg + "'";
    if (std::system(command.c_str()) != 0) return false;
  }
  // Photo i is a copy of fixture i % 5, so photo7.jpg is a copy of 2.jpg.
  for (int i = 0; i < kPictures; ++i)
    fs::copy_file(scratch + "/" + std::to_string(i % 5) + ".jpg",
                  folder + "/photo" + std::to_string(i) + ".jpg");
  // Every package is built from this one 320 x 240 preview and the 64 KiB clip below, so the
  // packages differ only in their file names and titles.
  const std::string preview = testing::WritePicture(scratch + "/preview.png", 320, 240);
  testing::WriteText(scratch + "/clip.wmv", std::string(64 * 1024, 'v'));
  // The first package that fails to build stops the loop and fails the fixtures.
  for (int i = 0; i < kPackages; ++i) {
    if (!testing::BuildPackage(folder + "/package" + std::to_string(i) + ".nuvra",
                               scratch + "/clip.wmv", "Package " + std::to_string(i),
                               "A built package. With more text", "Bench", preview))
      return false;
  }
  return true;
}

// The first repaint is not timed, which keeps one-off costs of the first paint out of the figure.
// The result is milliseconds per step: 80,000,000 ns over 40 steps gives 2 ms.
template <typename Paint>
double PaintPerStep(QWidget& widget, Paint step) {
  widget.repaint();
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < kScrollSteps; ++i) {
    step();
    widget.repaint();
  }
  return static_cast<double>(timer.nsecsElapsed()) / 1e6 / kScrollSteps;
}

void MeasureScroll(Gallery& gallery) {
  QStandardItemModel model;
  // Each row takes the gallery's own name and thumbnail, so both widgets paint the same 500 names
  // and icons; the model takes ownership of every appended item.
  for (int i = 0; i < gallery.itemCount(); ++i) {
    auto* row = new QStandardItem(QIcon(QPixmap::fromImage(gallery.thumbnail(i))),
                                  QString::fromStdString(gallery.item(i)->name));
    model.appendRow(row);
  }
  QListView view;
  view.setViewMode(QListView::IconMode);
  view.setIconSize(QSize(168, 74));
  // Each grid row is as tall as a gallery tile plus 10, the same distance one scroll step moves
  // below, so one step moves one row on both sides.
  view.setGridSize(QSize(191, gallery.tileHeight() + 10));
  view.setUniformItemSizes(true);
  view.setModel(&model);
  // The view gets the gallery's size, so both widgets show the same area.
  view.resize(gallery.size());
  view.show();
  // Lets the view be shown and laid out before it is timed.
  QApplication::processEvents();
  const double ours = PaintPerStep(gallery, [&] { gallery.scrollRowsDown(1); });
  const int row = gallery.tileHeight() + 10;
  // Moving the scroll bar by one row height is the list view's counterpart of scrollRowsDown(1).
  const double theirs = PaintPerStep(
      view, [&] { view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + row); });
  bench::ReportRatio("gallery: paint per one-row scroll step", {ours, "ms"}, {theirs, "ms"}, 2.0);
}

// Each of the three timings keeps the best of eight rounds, which filters out rounds slowed by
// other load on the machine.
void MeasureThumbnails(const std::string& jpeg, const std::string& cacheRoot) {
  constexpr int kRounds = 8;
  // The stamp is taken once, and every round stores and looks up under it.
  const auto stamp = *StampOf(jpeg);
  // The large starting values make the first round's times replace them.
  double decode = 1e9, miss = 1e9, hit = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    // Each round has its own cache folder (for example cache-bench/3), so the Store in that round
    // writes a fresh entry and cannot find one from an earlier round.
    ThumbnailCache cache(cacheRoot + "/" + std::to_string(round));
    auto start = std::chrono::steady_clock::now();
    auto whole = DecodePictureFile(jpeg);
    decode = std::min(decode, Seconds(start));
    start = std::chrono::steady_clock::now();
    auto made = ThumbnailMaker::Render(jpeg, kind::kStillImage, 256);
    // The miss time covers both the render and the write into the cache.
    if (made) (void)cache.Store(jpeg, stamp, ThumbnailSize::kLarge, *made);
    miss = std::min(miss, Seconds(start));
    start = std::chrono::steady_clock::now();
    // Looks up the entry that Store wrote a moment before in the same cache, which makes this a
    // hit.
    auto found = cache.Find(jpeg, stamp, ThumbnailSize::kLarge);
    hit = std::min(hit, Seconds(start));
    // A failed step is only reported; the round's times still count toward the minimums.
    if (!whole || !made || !found) std::fprintf(stderr, "gallery_bench: thumbnail step failed\n");
  }
  bench::ReportRatio("gallery: 256 thumbnail made on a miss (write included) vs full decode",
                     {miss * 1e3, "ms"}, {decode * 1e3, "ms"}, 1.0);
  bench::ReportRatio("gallery: cache hit vs full decode", {hit * 1e3, "ms"}, {decode * 1e3, "ms"},
                     0.1);
}

int Run(int argc, char** argv) {
  QApplication app(argc, argv);
  ConfigBus bus;
  // With `--view MS` or `--view MS large`, the gallery is only shown; no fixtures are made and
  // nothing is measured.
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--view") {
    Gallery gallery(bus, nullptr);
    gallery.setLargeTiles(argc == 4 && std::string(argv[3]) == "large");
    gallery.resize(1000, 640);
    gallery.show();
    // atoi yields 0 for text that is not a number, and the window then closes at once.
    QTimer::singleShot(std::atoi(argv[2]), &app, &QApplication::quit);
    return app.exec();
  }
  mv::testing::PrivateHome home("gallery-bench");
  WriteIniSetting(settings::kNuvraDirInternalSection, "2", "0", settings::kNuvraIni);
  // Fixtures go into the user package folder and scratch files under the private home; a failure
  // ends the run before any timing.
  if (!MakeFixtures(UserPackageFolder(), home.root() + "/scratch")) {
    std::fprintf(stderr, "gallery_bench: could not make the fixtures\n");
    return 1;
  }
  // The clock starts before the Gallery is constructed, so construction counts toward both times.
  const auto start = std::chrono::steady_clock::now();
  Gallery gallery(bus, nullptr);
  QSignalSpy listed(&gallery, &Gallery::listReloaded);
  QSignalSpy finished(&gallery, &Gallery::thumbnailsFinished);
  gallery.resize(1000, 640);
  gallery.show();
  // The list may already be reloaded before the spy's wait runs, hence the isEmpty check. The wait
  // gives up after 120 s.
  if (listed.isEmpty() && !listed.wait(120000)) return 1;
  const double listTime = Seconds(start);
  // The thumbnailsComplete check likewise covers a finish that happened before the wait began. The
  // wait gives up after 600 s.
  if (!gallery.thumbnailsComplete() && !finished.wait(600000)) return 1;
  const double thumbsTime = Seconds(start);
  std::printf("gallery: %d items listed in %.3f s, every thumbnail in %.3f s\n",
              gallery.itemCount(), listTime, thumbsTime);
  bench::ReportFigure("gallery: 500 entries, time until the list is complete", {listTime, "s"},
                      {0, ""});
  bench::ReportFigure("gallery: 500 entries, time until every thumbnail is done", {thumbsTime, "s"},
                      {0, ""});
  // Runs after every thumbnail is done, so the list view copies final icons.
  MeasureScroll(gallery);
  MeasureThumbnails(UserPackageFolder() + "/photo0.jpg", home.root() + "/cache-bench");
  return 0;
}

}  // namespace
}  // namespace mv::config

int main(int argc, char** argv) { return mv::config::Run(argc, argv); }
