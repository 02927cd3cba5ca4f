/*
 * Keeps the published item list and a per-item thumbnail state under one mutex, and runs the
 * threads that feed it. Publishing replaces the list, resets every state to free and raises the
 * generation. GalleryReloader's single low-priority thread scans when asked and publishes the
 * result, dropping a scan once a newer request arrives. ThumbnailWorkers' low-priority threads
 * claim free items, starting from the priority index, and pass each thumbnail to the sink tagged
 * with its generation and index. Jobs from a replaced list are made no further.
 */
#include "config/gallery/gallery_model.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace mv::config {
namespace {

// How long an idle worker sleeps before it looks again; a publish wakes it at once.
constexpr std::chrono::milliseconds kIdleWait{17};

}  // namespace

uint64_t GalleryModel::Publish(std::vector<GalleryItem> items, const Announce& announce) {
  auto list = std::make_shared<const std::vector<GalleryItem>>(std::move(items));
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    states_.assign(list->size(), State::kFree);
    list_ = std::move(list);
    done_ = 0;
    generation = ++generation_;
    // The announce runs under the lock, so the receiver has the new generation and list before any
    // worker can claim a job from it.
    if (announce) announce(generation, list_);
  }
  published_.notify_all();
  return generation;
}

uint64_t GalleryModel::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

GalleryList GalleryModel::list() const {
  std::lock_guard lock(mutex_);
  return list_;
}

std::optional<ThumbnailJob> GalleryModel::Claim() {
  std::lock_guard lock(mutex_);
  const int count = static_cast<int>(states_.size());
  // The search wraps around from the priority index: with 10 items and priority 7 it tries 7, 8,
  // 9, then 0 to 6. A priority past the end is clamped to the last item, and an empty list returns
  // nothing.
  const int start = count > 0 ? std::clamp(priority_, 0, count - 1) : 0;
  for (int step = 0; step < count; ++step) {
    const int index = (start + step) % count;
    if (states_[static_cast<size_t>(index)] != State::kFree) continue;
    states_[static_cast<size_t>(index)] = State::kClaimed;
    return ThumbnailJob{generation_, index, list_};
  }
  return std::nullopt;
}

void GalleryModel::Finish(const ThumbnailJob& job) {
  std::lock_guard lock(mutex_);
  // A job from a replaced list is ignored, since its index may not exist in the new states_.
  if (job.generation != generation_) return;
  State& state = states_[static_cast<size_t>(job.index)];
  // Counting only the first move to done keeps done_ at or below the list size, so AllDone stays
  // exact.
  if (state != State::kDone) ++done_;
  state = State::kDone;
}

bool GalleryModel::AllDone() const {
  std::lock_guard lock(mutex_);
  return done_ == static_cast<int>(states_.size());
}

void GalleryModel::SetPriorityIndex(int index) {
  std::lock_guard lock(mutex_);
  priority_ = std::max(0, index);
}

void GalleryModel::WaitForWork(std::chrono::milliseconds limit, uint64_t seenGeneration) {
  std::unique_lock lock(mutex_);
  published_.wait_for(lock, limit, [&] { return generation_ != seenGeneration; });
}

void GalleryModel::WakeAll() {
  { std::lock_guard lock(mutex_); }
  published_.notify_all();
}

void LowerCurrentThreadPriority() {
  sched_param param{};
  param.sched_priority = 0;
  // Failure leaves the thread at normal priority, which costs speed elsewhere but nothing else.
  (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

GalleryReloader::GalleryReloader(GalleryModel& model, ReadSettings read, Published published)
    : model_(model), read_(std::move(read)), published_(std::move(published)) {
  thread_ = std::thread([this] { Run(); });
}

GalleryReloader::~GalleryReloader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void GalleryReloader::Request() {
  {
    std::lock_guard lock(mutex_);
    // latest_ is what the running scan's cancel check reads without the lock.
    latest_ = ++requested_;
  }
  wake_.notify_all();
}

void GalleryReloader::Run() {
  LowerCurrentThreadPriority();
  uint64_t served = 0;
  while (true) {
    uint64_t request;
    {
      std::unique_lock lock(mutex_);
      // Several requests made during one scan collapse into a single scan for the newest.
      wake_.wait(lock, [&] { return stop_ || requested_ != served; });
      if (stop_) return;
      request = requested_;
    }
    served = request;
    const ScanSettings settings = read_();
    // A newer request (or shutting down) makes this scan pointless: stop it and serve that one.
    ScanResult result =
        ScanGallery(settings, [&] { return stop_.load() || latest_.load() != request; });
    // Either a newer request is waiting or stop_ is set, and the next wait returns at once for
    // both.
    if (result.cancelled) continue;
    std::vector<GalleryItem> items = std::move(result.items);
    result.items.clear();
    model_.Publish(std::move(items), [&](uint64_t generation, const GalleryList& list) {
      // The result's items were moved into the list, so the callback gets the rest of the scan
      // result alongside the published list.
      if (published_) published_(generation, list, result);
    });
  }
}

ThumbnailWorkers::ThumbnailWorkers(GalleryModel& model, Maker maker, Sink sink, int count)
    : model_(model), maker_(std::move(maker)), sink_(std::move(sink)) {
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
}

ThumbnailWorkers::~ThumbnailWorkers() {
  // Workers check stop_ between jobs, so each finishes at most its current thumbnail or one idle
  // wait.
  stop_ = true;
  model_.WakeAll();
  for (std::thread& thread : threads_) thread.join();
}

void ThumbnailWorkers::Run() {
  LowerCurrentThreadPriority();
  while (!stop_) {
    std::optional<ThumbnailJob> job = model_.Claim();
    if (!job) {
      // Sleeps until a newer list is published or kIdleWait passes.
      model_.WaitForWork(kIdleWait, model_.generation());
      continue;
    }
    // A reload may have come while this job waited: nobody would see its thumbnail.
    if (job->generation == model_.generation()) {
      Thumbnail thumbnail = maker_(job->item(), model_.displayHeight());
      if (!stop_) sink_(job->generation, job->index, std::move(thumbnail));
    }
    model_.Finish(*job);
  }
}

}  // namespace mv::config
