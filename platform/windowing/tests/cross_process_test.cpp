// Everything that crosses a process boundary, tested against a second real process (winmsg).

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/base/ticks.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

using testing::AppProgram;
using testing::ChildProcess;

// Appends this process's id so that test processes running side by side do not find each other's
// classes or atoms, e.g. "MvTitled" in process 4242 becomes "MvTitled4242".
std::string Unique(const char* base) { return std::string(base) + std::to_string(getpid()); }

// Writes the id in decimal; stoul with base 0, as used on winmsg's answers, reads decimal or
// 0x-prefixed text alike.
std::string Hex(HWND hwnd) { return std::to_string(hwnd.id); }

// A winmsg window; its id is the first line it prints.
struct Peer {
  // The first line must arrive within ReadLine's default 10 s; if none does, hwnd stays default
  // and the tests' ASSERT_TRUE on it stops them.
  explicit Peer(std::vector<std::string> arguments) : process(AppProgram("winmsg"), arguments) {
    if (auto line = process.ReadLine())
      hwnd = HWND(static_cast<uint32_t>(std::stoul(*line, nullptr, 0)));
  }
  ChildProcess process;
  HWND hwnd;
};

// Reads only the first line of output, then waits up to 20 s; the result is the exit code, 128
// plus the signal when killed, or -1 when it does not end in time.
int RunWinmsg(const std::vector<std::string>& arguments, std::string* output = nullptr) {
  ChildProcess child(AppProgram("winmsg"), arguments);
  if (output) *output = child.ReadLine(10000).value_or("");
  return child.Wait(20000);
}

class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests need a real display server and a second process on it, which the null driver
    // cannot give.
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
  }
};

// Messages the test's own window received, in order. The broadcast test, which may run beside
// these in another process, reaches every window of the system: its probe is not recorded.
std::vector<MSG> g_received;
// Answers wParam + 1, so a sender can check that the reply came from this procedure; the broadcast
// probe is passed on unrecorded.
LRESULT Recorder(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m >= WM_USER && RegisteredMessageName(m) != "MV_BROADCAST_PROBE") {
    g_received.push_back(MSG{h, m, w, l, 0, {}});
    return static_cast<LRESULT>(w) + 1;
  }
  return DefWindowProc(h, m, w, l);
}

HWND MakeRecorder(const std::string& cls, uint32_t style = WS_POPUP, HWND parent = nullptr) {
  WNDCLASS wc;
  wc.className = cls;
  wc.procedure = Recorder;
  RegisterClass(wc);
  return CreateWindowEx(0, cls, "", style, 0, 0, 20, 20, parent);
}

TEST_F(CrossProcess, FindByClassAndTitleThenPost) {
  Peer desk({"window", "--class", "NDesk", "--echo", "--log"});
  Peer titled({"window", "--class", Unique("MvTitled"), "--title", "Probe Title Å", "--echo"});
  ASSERT_TRUE(desk.hwnd && titled.hwnd);
  // NDesk is not made unique by Unique, so the test expects only one NDesk window on the display
  // while it runs.
  EXPECT_EQ(FindWindow("NDesk", ""), desk.hwnd);
  EXPECT_EQ(FindWindow(nullptr, "Probe Title Å"), titled.hwnd);
  EXPECT_EQ(GetWindowText(titled.hwnd), "Probe Title Å");
  EXPECT_EQ(GetClassName(desk.hwnd), "NDesk");

  UINT notify = RegisterWindowMessage("MURAVEL_NOTIFY");
  ASSERT_TRUE(PostMessage(desk.hwnd, notify, 100, 200));
  ASSERT_TRUE(PostMessage(desk.hwnd, notify, 101, -4));
  // WM_USER+81 is 1024 + 81 = 1105, which the peer prints as a number; wParam 0xFFFFFFFF comes out
  // as -1.
  ASSERT_TRUE(PostMessage(desk.hwnd, WM_USER + 81, 0xFFFFFFFF, 0x7FFFFFFF));
  EXPECT_EQ(desk.process.ReadLine(), "message MURAVEL_NOTIFY 100 200");
  EXPECT_EQ(desk.process.ReadLine(), "message MURAVEL_NOTIFY 101 -4");
  EXPECT_EQ(desk.process.ReadLine(), "message 1105 -1 2147483647")
      << "32 bits each way, sign-extended";
}

TEST_F(CrossProcess, SendReturnsTheAnswerWithItsSign) {
  Peer peer({"window", "--class", Unique("MvReply"), "--reply", "-7"});
  ASSERT_TRUE(peer.hwnd);
  LRESULT result = 0;
  ASSERT_TRUE(SendMessageTimeout(peer.hwnd, RegisterWindowMessage("MURAVEL_NOTIFY"), 106, 200,
                                 SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &result));
  EXPECT_EQ(result, -7);
  EXPECT_EQ(SendMessage(peer.hwnd, WM_USER, 0, 0), -7);
  std::string output;
  EXPECT_EQ(
      RunWinmsg({"send", "--window", Hex(peer.hwnd), "MURAVEL_NOTIFY", "106", "200"}, &output), 0);
  EXPECT_EQ(output, "-7");
}

TEST_F(CrossProcess, HungReceiverFailsAfterTheTimeoutAndAGoneOneAtOnce) {
  Peer peer({"window", "--class", Unique("MvHang"), "--hang"});
  ASSERT_TRUE(peer.hwnd);
  LRESULT result = 0;
  uint64_t start = TickCount64();
  // The peer never answers, so the call must fail after about its 1000 ms timeout, checked as at
  // least 1000 and under 3000 ms.
  EXPECT_FALSE(
      SendMessageTimeout(peer.hwnd, WM_USER, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000, &result));
  uint64_t elapsed = TickCount64() - start;
  EXPECT_GE(elapsed, 1000u);
  EXPECT_LT(elapsed, 3000u);
  // 1024 is WM_USER; a send that times out after 300 ms must make winmsg exit with 2.
  EXPECT_EQ(RunWinmsg({"send", "--window", Hex(peer.hwnd), "--timeout", "300", "1024", "0", "0"}),
            2);

  HWND gone = peer.hwnd;
  peer.process.Kill();
  start = TickCount64();
  // Once the process is killed its window is gone, so the send must fail well before its 5000 ms
  // timeout.
  EXPECT_FALSE(SendMessageTimeout(gone, WM_USER, 0, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_LT(TickCount64() - start, 400u) << "a window that no longer exists does not hold us";
  EXPECT_EQ(SendMessage(gone, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0)) << "a post to nowhere is not a success";
}

TEST_F(CrossProcess, TwoProcessesSendingToEachOtherDoNotDeadlock) {
  HWND own = MakeRecorder(Unique("MvMutualA"));
  g_received.clear();
  constexpr int kCount = 300;
  Peer peer({"window", "--class", Unique("MvMutualB"), "--echo", "--send-to", Hex(own), "--count",
             std::to_string(kCount), "--message", "MV_MUTUAL"});
  ASSERT_TRUE(peer.hwnd);
  UINT mutual = RegisterWindowMessage("MV_MUTUAL");
  int answered = 0;
  // Each send carries i in wParam and counts only if the answer equals i.
  for (int i = 0; i < kCount; ++i) {
    LRESULT result = 0;
    if (SendMessageTimeout(peer.hwnd, mutual, static_cast<WPARAM>(i), 0, SMTO_NORMAL, 5000,
                           &result) &&
        result == i) {
      ++answered;
    }
  }
  EXPECT_EQ(answered, kCount);
  // The peer's sends to us are answered while we wait here too.
  std::optional<std::string> line;
  uint64_t end = TickCount64() + 20000;
  while (!line && TickCount64() < end) {
    // Pumping handles the peer's sends to our window, and the 20 ms ReadLine keeps the loop
    // turning until the peer reports its summary.
    PumpMessages();
    line = peer.process.ReadLine(20);
  }
  EXPECT_EQ(line, "sent " + std::to_string(kCount) + " answered " + std::to_string(kCount));
  ASSERT_EQ(g_received.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(g_received.back().message, mutual);
  DestroyWindow(own);
}

TEST_F(CrossProcess, TenThousandRoundTripsAndPostsArriveInOrder) {
  Peer peer({"window", "--class", Unique("MvEcho"), "--echo"});
  ASSERT_TRUE(peer.hwnd);
  constexpr int kCount = 10000;
  int wrong = 0;
  for (int i = 0; i < kCount; ++i) {
    LRESULT result = -1;
    bool answered = SendMessageTimeout(peer.hwnd, WM_USER + 2, static_cast<WPARAM>(i), 0,
                                       SMTO_NORMAL, 5000, &result);
    if (!answered || result != i) {
      if (++wrong < 5) ADD_FAILURE() << "send " << i << " answered " << answered << " " << result;
    }
  }
  EXPECT_EQ(wrong, 0);

  HWND own = MakeRecorder(Unique("MvOrder"));
  g_received.clear();
  // The test expects wParam to count up from 0 and lParam to be 9 on each of the 10000 posts.
  ChildProcess poster(AppProgram("winmsg"), {"post", "--window", Hex(own), "1030", "0", "9",
                                             "--count", std::to_string(kCount)});
  // Taken while they arrive: a queue holds 10,000 messages, and other tests running beside this
  // one may broadcast to our window too, so only message 1030 counts.
  std::vector<MSG> posts;
  uint64_t end = TickCount64() + 60000;
  MSG msg;
  while (posts.size() < static_cast<size_t>(kCount) && TickCount64() < end) {
    // Returns false when nothing arrived within 200 ms; the loop then checks its deadline again.
    if (!WaitMessage(200)) continue;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    // Only message 1030 is kept; g_received is cleared each round, so nothing is counted twice.
    for (const MSG& m : g_received) {
      if (m.message == 1030) posts.push_back(m);
    }
    g_received.clear();
  }
  EXPECT_EQ(poster.Wait(60000), 0);
  ASSERT_EQ(posts.size(), static_cast<size_t>(kCount));
  int outOfOrder = 0;
  for (int i = 0; i < kCount; ++i) {
    if (posts[i].wParam != static_cast<WPARAM>(i) || posts[i].lParam != 9) ++outOfOrder;
  }
  EXPECT_EQ(outOfOrder, 0);
  DestroyWindow(own);
}

TEST_F(CrossProcess, PropertiesAreReadInTheOtherProcess) {
  HWND own = MakeRecorder(Unique("MvPropOwn"));
  ASSERT_TRUE(SetProp(own, "MV_IND", 12345));
  std::string output;
  EXPECT_EQ(RunWinmsg({"prop", "get", "--window", Hex(own), "MV_IND"}, &output), 0);
  EXPECT_EQ(output, "12345");
  EXPECT_EQ(RunWinmsg({"prop", "set", "--window", Hex(own), "WALLSET", "-3"}), 0);
  EXPECT_EQ(GetProp(own, "WALLSET"), -3);
  RemoveProp(own, "MV_IND");
  // winmsg exits with 1 when the property is missing.
  EXPECT_EQ(RunWinmsg({"prop", "get", "--window", Hex(own), "MV_IND"}), 1);
  DestroyWindow(own);
}

TEST_F(CrossProcess, GlobalAtomLivesWhileItsHolderDoes) {
  std::string name = Unique("MvAtom");
  EXPECT_EQ(GlobalFindAtom(name), 0);
  {
    ChildProcess holder(AppProgram("winmsg"), {"atom", "hold", name});
    ASSERT_EQ(holder.ReadLine(), "held");
    EXPECT_NE(GlobalFindAtom(name), 0);
    // SIGKILL leaves the holder no chance to delete the atom, so the test polls up to 2 s for it
    // to disappear.
    holder.Kill();  // no chance to clean up: the server releases it
  }
  uint64_t end = TickCount64() + 2000;
  while (GlobalFindAtom(name) && TickCount64() < end) SleepMs(10);
  EXPECT_EQ(GlobalFindAtom(name), 0);

  ATOM atom = GlobalAddAtom(name);
  ASSERT_NE(atom, 0);
  EXPECT_EQ(RunWinmsg({"atom", "find", name}), 0);
  // The test expects GlobalDeleteAtom to return 0 when it succeeds.
  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  EXPECT_EQ(RunWinmsg({"atom", "find", name}), 1);
}

TEST_F(CrossProcess, WindowMovesIntoAnotherProcesssWindow) {
  Peer host({"window", "--class", Unique("MvHost"), "--reply", "0"});
  ASSERT_TRUE(host.hwnd);
  std::string guestClass = Unique("MvGuest");
  HWND guest = MakeRecorder(guestClass);
  // SetParent returns the previous parent, which is null for a top-level window.
  EXPECT_FALSE(SetParent(guest, host.hwnd)) << "it was top-level";
  EXPECT_EQ(GetParent(guest), host.hwnd);
  std::string output;
  EXPECT_EQ(RunWinmsg({"find", "--parent", Hex(host.hwnd), "--class", guestClass}, &output), 0);
  EXPECT_EQ(std::stoul(output, nullptr, 0), guest.id);
  // Returning to the desktop yields the host as the previous parent.
  EXPECT_EQ(SetParent(guest, nullptr), host.hwnd);
  EXPECT_EQ(GetAncestor(guest, GA_PARENT), GetDesktopWindow());
  DestroyWindow(guest);
}

TEST_F(CrossProcess, OwnerOfAnotherProcesssWindow) {
  Peer peer({"window", "--class", Unique("MvOwner"), "--reply", "0"});
  ASSERT_TRUE(peer.hwnd);
  auto owner = GetWindowOwner(peer.hwnd);
  ASSERT_TRUE(owner) << owner.error().message;
  EXPECT_EQ(owner->pid, peer.process.pid());
  EXPECT_EQ(owner->uid, getuid());
  char expected[PATH_MAX];
  ASSERT_TRUE(realpath(AppProgram("winmsg").c_str(), expected));
  EXPECT_EQ(owner->executable, expected);
  pid_t pid = 0;
  GetWindowThreadProcessId(peer.hwnd, &pid);
  EXPECT_EQ(pid, peer.process.pid());
}

// Holds the procedure that KeepTitleEmpty passes every message on to; SubclassWindow below sets
// it.
WNDPROC g_textPrevious = nullptr;
// Swaps the text of each WM_SETTEXT for an empty string before passing it on, so any title set
// from outside ends up empty.
LRESULT KeepTitleEmpty(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SETTEXT) return CallWindowProc(g_textPrevious, h, m, w, reinterpret_cast<LPARAM>(""));
  return CallWindowProc(g_textPrevious, h, m, w, l);
}

TEST_F(CrossProcess, TitleChangesFromOutsideGoThroughTheProcedure) {
  HWND own = MakeRecorder(Unique("MvTitleOwn"));
  // The title change from outside reaches our procedure only while this process dispatches, so the
  // setter's exit is awaited in 10 ms steps with pumping between them.
  auto setFromOutside = [own](const char* text) {
    ChildProcess setter(AppProgram("winmsg"), {"title", "--window", Hex(own), "--set", text});
    int status = -1;
    uint64_t end = TickCount64() + 10000;
    while ((status = setter.Wait(10)) == -1 && TickCount64() < end) PumpMessages();
    return status;
  };
  EXPECT_EQ(setFromOutside("Outside Ä"), 0);
  EXPECT_EQ(GetWindowText(own), "Outside Ä");
  g_textPrevious = SubclassWindow(own, KeepTitleEmpty);
  setFromOutside("Hijack");
  EXPECT_EQ(GetWindowText(own), "");
  std::string output = "unset";
  EXPECT_EQ(RunWinmsg({"title", "--window", Hex(own)}, &output), 0);
  EXPECT_EQ(output, "");
  DestroyWindow(own);
}

TEST_F(CrossProcess, HiddenStandInWindowIsFoundAndReachedByClassAndTitle) {
  // What a program drawn by another toolkit does to be found: a hidden window of the dialog
  // class, which exists without registering it.
  std::string title = Unique("Muravel 8 Configuration ");
  // The dialog class is used without any RegisterClass call.
  HWND standIn = CreateWindowEx(0, "#32770", title, WS_POPUP, 0, 0, 1, 1, nullptr);
  ASSERT_TRUE(standIn);
  g_received.clear();
  // Subclassing gives back the class's procedure and routes the window's messages through
  // Recorder.
  WNDPROC previous = SubclassWindow(standIn, Recorder);
  EXPECT_TRUE(previous);
  std::string output;
  EXPECT_EQ(RunWinmsg({"find", "--class", "#32770", "--title", title}, &output), 0);
  EXPECT_EQ(std::stoul(output, nullptr, 0), standIn.id);
  ChildProcess sender(AppProgram("winmsg"),
                      {"send", "--class", "#32770", "--title", title, "PX_NEWSKIN", "41", "0"});
  int status = -1;
  uint64_t end = TickCount64() + 10000;
  while ((status = sender.Wait(10)) == -1 && TickCount64() < end) PumpMessages();
  EXPECT_EQ(status, 0);
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].message, RegisterWindowMessage("PX_NEWSKIN"));
  DestroyWindow(standIn);
}

TEST_F(CrossProcess, MessagesThatWouldCarryPointersAreRefusedFromOutside) {
  HWND own = MakeRecorder(Unique("MvPointer"));
  SetWindowText(own, "Kept");
  auto sendFromOutside = [own](std::vector<std::string> message) {
    std::vector<std::string> args{"send", "--window", Hex(own)};
    args.insert(args.end(), message.begin(), message.end());
    ChildProcess sender(AppProgram("winmsg"), args);
    int status = -1;
    uint64_t end = TickCount64() + 10000;
    while ((status = sender.Wait(10)) == -1 && TickCount64() < end) PumpMessages();
    return status;
  };
  // A text pointer, a text buffer, a structure, a timer procedure: each an address in nowhere.
  EXPECT_EQ(sendFromOutside({"12", "0", "4660"}), 0);    // WM_SETTEXT
  EXPECT_EQ(sendFromOutside({"13", "100", "4660"}), 0);  // WM_GETTEXT
  EXPECT_EQ(sendFromOutside({"70", "0", "4660"}), 0);    // WM_WINDOWPOSCHANGING
  EXPECT_EQ(RunWinmsg({"post", "--window", Hex(own), "275", "1", "4660"}), 0);  // WM_TIMER
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // About 20 rounds of 10 ms give late deliveries from the other process time to arrive and be
  // dispatched.
  for (int i = 0; i < 20; ++i) {
    WaitMessage(10);
    PumpMessages();
  }
  EXPECT_EQ(GetWindowText(own), "Kept") << "still alive, and the title untouched";
  DestroyWindow(own);
}

TEST_F(CrossProcess, BroadcastReachesOnlyTheSystemsWindows) {
  Peer peer({"window", "--class", Unique("MvCast"), "--reply", "0", "--log"});
  ASSERT_TRUE(peer.hwnd);
  UINT cast = RegisterWindowMessage("MV_BROADCAST_PROBE");
  // Recorder in this process skips the probe, so only the peer's printed line is checked.
  EXPECT_TRUE(PostMessage(HWND_BROADCAST, cast, 3, 4));
  EXPECT_EQ(peer.process.ReadLine(), "message MV_BROADCAST_PROBE 3 4");
}

}  // namespace
}  // namespace mv
