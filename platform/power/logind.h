#pragma once

// This process's login as logind tells it, over sd-bus on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS honoured). The login is the one GetSessionByPID names for this
// process, else the one XDG_SESSION_ID names; while neither exists, a new login announced by
// SessionNew is tried again.
//
// Only messages from the bus name's owner count, so another client of the bus cannot fake a lock.

#include <memory>
#include <string>
#include <vector>

#include "platform/power/power.h"

namespace mv::power {

class LogindSession {
 public:
  // Null when there is no bus or nobody owns org.freedesktop.login1. Every call on the bus waits
  // at most a second.
  static std::unique_ptr<LogindSession> Connect();
  ~LogindSession();
  LogindSession(const LogindSession&) = delete;
  LogindSession& operator=(const LogindSession&) = delete;

  // What to poll for and until when (milliseconds from now, -1 for no limit).
  int fd() const;
  short events() const;
  int timeoutMs() const;

  // Handles what arrived and returns the login's changes as WTS_* codes, each change once (a Lock
  // signal followed by LockedHint true is one lock). False in *alive when the bus went away.
  std::vector<WPARAM> Process(bool* alive);

  bool locked() const { return locked_; }
  // The login's id as a number (logind's ids are decimal; "c1" and the like give 0).
  uint32_t sessionId() const { return sessionId_; }
  bool hasSession() const { return !path_.empty(); }

 private:
  struct Bus;
  explicit LogindSession(std::unique_ptr<Bus> bus);
  bool FindSession();
  void Watch();
  void Note(WPARAM change);

  std::unique_ptr<Bus> bus_;
  std::string owner_;  // the unique name that owns org.freedesktop.login1
  std::string path_;   // the login's object path; empty while not found
  uint32_t sessionId_ = 0;
  bool locked_ = false;
  bool active_ = true;
  bool ownerGone_ = false;  // logind left the bus: the login must be found again
  std::vector<WPARAM> pending_;
};

}  // namespace mv::power
