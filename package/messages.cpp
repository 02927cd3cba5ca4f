#include "package/messages.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/process.h"

namespace mv::nuvra {
namespace {

constexpr char kMakerSite[] = "https://www.halvorne.com/muravel";

std::mutex sinkLock;
NuvraMessageSink currentSink = nullptr;
void* currentContext = nullptr;

int PrintMessage(const char* caption, const char* text, int /*style*/, void* /*context*/) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  return 0;
}

}  // namespace

int ShowMessage(const std::string& caption, const std::string& text, int style) {
  NuvraMessageSink sink;
  void* context;
  {
    std::lock_guard<std::mutex> hold(sinkLock);
    sink = currentSink ? currentSink : &PrintMessage;
    context = currentContext;
  }
  return sink(caption.c_str(), text.c_str(), style, context) != 0 ? 1 : 0;
}

void OpenMakerSite(const std::string& page) {
  for (const char* opener : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open"}) {
    if (FileExists(opener)) {
      // The opener hands the address to the browser and ends; a waiting thread reaps it, so
      // it neither lingers as a zombie nor makes the caller wait.
      auto pid = StartProcess(opener, {kMakerSite + page});
      if (pid) std::thread([child = *pid] { (void)WaitProcess(child, -1); }).detach();
      return;
    }
  }
}

}  // namespace mv::nuvra

extern "C" MV_EXPORT void NuvraSetMessageSink(NuvraMessageSink sink, void* context) {
  std::lock_guard<std::mutex> hold(mv::nuvra::sinkLock);
  mv::nuvra::currentSink = sink;
  mv::nuvra::currentContext = context;
}
