// The sink the driver reports to, and the choice of driver.
//
// Each report goes to what it concerns: a report about one of our windows to its record
// (live_state.cpp), one about the root's children or a frame's to the desktop model, messages
// to the queues.

#include "platform/windowing/core/events.h"

#include <atomic>
#include <mutex>

#include "platform/windowing/core/desktop_model.h"
#include "platform/windowing/core/state.h"

namespace mv::windowing {
namespace {

class CoreSink final : public EventSink {
 public:
  void Started() override { DesktopModel::Get().Scan(TheDriver()); }
  void MessageArrived(WindowId window, const WireMessage& message, RequestNumber request) override {
    windowing::MessageArrived(window, message, request);
  }
  void ReplyArrived(WindowId replyWindow, const WireReply& reply) override {
    windowing::ReplyArrived(replyWindow, reply);
  }
  void PlacementRequested(WindowId window, const PlacementRequest& placement,
                          RequestNumber request) override {
    OnPlacementRequested(window, placement, request);
  }
  void RequestFailed(RequestNumber request) override { windowing::RequestFailed(request); }
  void Exposed(const ExposeReport& report) override { OnExposed(report); }
  void Input(const InputReport& report) override { OnInput(report); }
  void Configured(const ConfigureReport& report) override {
    OnConfigured(report);
    DesktopModel::Get().OnConfigured(report);
  }
  void MapChanged(const MapReport& report) override {
    OnMapChanged(report);
    DesktopModel::Get().OnMapChanged(report);
  }
  void Reparented(const ReparentReport& report) override {
    OnReparented(report);
    DesktopModel::Get().OnReparented(report);
  }
  void Created(const CreateReport& report) override { DesktopModel::Get().OnCreated(report); }
  void Destroyed(const DestroyReport& report) override {
    OnDestroyed(report);
    DesktopModel::Get().OnDestroyed(report);
  }
  void PropertyChanged(const PropertyReport& report) override {
    DesktopModel::Get().OnPropertyChanged(report);
  }
  void CompositionChanged() override { OnCompositionChanged(); }
  void ScreenChanged() override { DesktopModel::Get().OnScreenChanged(); }
};

std::atomic<Driver*> g_driver{nullptr};

}  // namespace

EventSink& CoreEvents() {
  static CoreSink* sink = new CoreSink;
  return *sink;
}

Driver& TheDriver() {
  if (Driver* driver = g_driver.load(std::memory_order_acquire)) return *driver;
  static std::once_flag once;
  std::call_once(once, [] {
    Driver* driver = OpenDriver();
    // Known before it starts: the first reports already ask it questions.
    g_driver.store(driver, std::memory_order_release);
    driver->Start(&CoreEvents());
  });
  return *g_driver.load(std::memory_order_acquire);
}

}  // namespace mv::windowing
