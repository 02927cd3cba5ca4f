/*
 * Encodes notification-area icon requests as NUL-separated records and delivers them to the
 * shell's bar window as WM_COPYDATA. EncodeNotifyIconRequest writes the message, the numbers of
 * NOTIFYICONDATA and its three texts cut to their limits. DecodeNotifyIconRequest reverses this
 * for the receiving side, parsing the numbers through ParseNumbers and refusing anything out of
 * bounds. Shell_NotifyIcon finds the bar, sends the record with a bounded wait and reports success
 * only when the bar answers 1.
 */
#include "platform/desktop-shell/client/notify_icon.h"

#include <unistd.h>

#include <charconv>
#include <memory>
#include <vector>

#include "platform/desktop-shell/client/hook_protocol.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

constexpr std::string_view kProtocol = "MVTRAY/1";
// The fields are the protocol tag, message, window, uID, uFlags, callback message, icon, tip,
// info, info title, info flags and timeout, in that order.
constexpr size_t kFieldCount = 12;

// Cuts a UTF-8 text to at most limit bytes without splitting a character.
std::string CutText(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool ParseUnsigned(std::string_view text, uint32_t& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseNumbers(const std::vector<std::string>& fields, NotifyIconRequest& request) {
  NOTIFYICONDATA& d = request.data;
  uint32_t hwnd = 0;
  // The && chain stops at the first bad field and leaves the later fields at their defaults, but
  // the false result discards the request anyway.
  bool ok = ParseUnsigned(fields[1], request.message) && ParseUnsigned(fields[2], hwnd) &&
            ParseUnsigned(fields[3], d.uID) && ParseUnsigned(fields[4], d.uFlags) &&
            ParseUnsigned(fields[5], d.uCallbackMessage) && ParseUnsigned(fields[6], d.hIcon) &&
            ParseUnsigned(fields[10], d.dwInfoFlags) && ParseUnsigned(fields[11], d.uTimeout);
  d.hWnd = HWND(hwnd);
  return ok;
}

}  // namespace

std::string EncodeNotifyIconRequest(uint32_t message, const NOTIFYICONDATA& data) {
  return shell::EncodeRecord(
      {std::string(kProtocol), std::to_string(message), std::to_string(data.hWnd.id),
       std::to_string(data.uID), std::to_string(data.uFlags), std::to_string(data.uCallbackMessage),
       std::to_string(data.hIcon), CutText(data.szTip, kMaxTipBytes),
       CutText(data.szInfo, kMaxInfoBytes), CutText(data.szInfoTitle, kMaxInfoTitleBytes),
       std::to_string(data.dwInfoFlags), std::to_string(data.uTimeout)});
}

std::optional<NotifyIconRequest> DecodeNotifyIconRequest(std::string_view record) {
  std::vector<std::string> fields = shell::DecodeRecord(record);
  if (fields.size() != kFieldCount || fields[0] != kProtocol) return std::nullopt;
  NotifyIconRequest request;
  // Messages above NIM_DELETE are refused here, before any text is read.
  if (!ParseNumbers(fields, request) || request.message > NIM_DELETE) return std::nullopt;
  NOTIFYICONDATA& d = request.data;
  d.szTip = fields[7];
  d.szInfo = fields[8];
  d.szInfoTitle = fields[9];
  // Overlong texts are refused, not cut. Records from EncodeNotifyIconRequest always pass because
  // it cuts first. A zero window is refused as well.
  if (!d.hWnd || d.szTip.size() > kMaxTipBytes || d.szInfo.size() > kMaxInfoBytes ||
      d.szInfoTitle.size() > kMaxInfoTitleBytes) {
    return std::nullopt;
  }
  return request;
}

bool Shell_NotifyIcon(uint32_t message, const NOTIFYICONDATA* data) {
  if (!data || message > NIM_DELETE) return false;
  HWND bar = FindWindow("Shell_TrayWnd", nullptr);
  if (!bar) return false;
  // The record and the COPYDATASTRUCT sit in one heap block, so the release below leaves both
  // behind together and lpData never points at freed text.
  struct Block {
    std::string record;
    COPYDATASTRUCT copy;
  };
  auto block = std::make_unique<Block>();
  block->record = EncodeNotifyIconRequest(message, *data);
  block->copy.dwData = kNotifyIconData;
  block->copy.cbData = static_cast<uint32_t>(block->record.size());
  block->copy.lpData = block->record.data();
  LRESULT answer = 0;
  // The owner window travels in wParam, and SMTO_ABORTIFHUNG with kNotifyIconSendMs bounds how
  // long the send can block.
  bool answered = SendMessageTimeout(bar, WM_COPYDATA, HwndToParam(data->hWnd),
                                     reinterpret_cast<LPARAM>(&block->copy), SMTO_ABORTIFHUNG,
                                     kNotifyIconSendMs, &answer);
  pid_t owner = 0;
  GetWindowThreadProcessId(bar, &owner);
  if (!answered && owner == getpid()) {
    // Inside the shell's own process the bar reads the block through the pointer, perhaps after
    // this send gave up on it: it stays behind (a few hundred bytes, only when the bar hung)
    // rather than be read once it is gone.
    (void)block.release();
  }
  // A timed-out send and any answer other than 1 both count as failure.
  return answered && answer == 1;
}

}  // namespace mv
