#pragma once

// What the core does with the driver's reports, by topic. The sink the driver reports to
// (events.cpp) hands each report to one of these.

#include <string>
#include <vector>

#include "platform/windowing/core/driver.h"
#include "platform/windowing/types.h"

namespace mv::windowing {

// The sink handed to the driver when it starts.
EventSink& CoreEvents();

// messages.cpp
void MessageArrived(WindowId window, const WireMessage& wire, RequestNumber request);
void ReplyArrived(WindowId replyWindow, const WireReply& reply);
void RequestFailed(RequestNumber request);
bool SendTextToProcess(HWND hwnd, const std::string& text, LRESULT* result);

// live_state.cpp: this process's windows as others change them
void OnConfigured(const ConfigureReport& report);
void OnMapChanged(const MapReport& report);
void OnReparented(const ReparentReport& report);
void OnDestroyed(const DestroyReport& report);
void OnExposed(const ExposeReport& report);
void OnInput(const InputReport& report);
void OnPlacementRequested(WindowId window, const PlacementRequest& placement,
                          RequestNumber request);
// On the owner thread: tells the procedure what changed since it last heard.
void DeliverPositionNotice(HWND hwnd);

// desktop.cpp
void OnCompositionChanged();

}  // namespace mv::windowing
