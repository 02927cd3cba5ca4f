// How fast the window layer carries messages between processes.
//
// 1. Median round trip of SendMessage to a window of another process (winmsg), against a plain
//    Unix-socket ping-pong of the same payload (a message is five 32-bit words each way)
//    between two processes, measured in the same run on the same machine.
// 2. Post throughput: messages per second that another process posts to our window, counted
//    from the first arrival to the last. Each post waits for the server to confirm that the
//    window exists (so a post to a vanished window reports failure), one round trip per post.
// 3. Monitor questions: 1,000 pairs of GetSystemMetrics(SM_CXVIRTUALSCREEN) and MonitorFromPoint,
//    answered from the desktop model, against a single RandR monitor query (the round trip each
//    question cost when questions went to the server), median of many, in the same run.
//
// Each figure with a baseline prints one line:
//   BENCH_ROW|<figure>|<ours>|<baseline>|<ratio>|<target>|<met or missed>
//
// Run on a display: scripts/with-display build/bench/windowing_bench [ROUND_TRIPS] [POSTS]

#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"

namespace {

using namespace mv;

uint64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

double MedianUs(std::vector<uint64_t> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2] / 1000.0;
}

constexpr size_t kPayload = 20;

double SocketPingPongUs(int rounds) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char buffer[kPayload];
    for (;;) {
      size_t got = 0;
      while (got < kPayload) {
        ssize_t n = read(fds[1], buffer + got, kPayload - got);
        if (n <= 0) _exit(0);
        got += static_cast<size_t>(n);
      }
      if (write(fds[1], buffer, kPayload) != static_cast<ssize_t>(kPayload)) _exit(0);
    }
  }
  close(fds[1]);
  std::vector<uint64_t> samples;
  char buffer[kPayload] = {1, 2, 3};
  for (int i = 0; i < rounds; ++i) {
    uint64_t start = NowNs();
    if (write(fds[0], buffer, kPayload) != static_cast<ssize_t>(kPayload)) break;
    size_t got = 0;
    while (got < kPayload) {
      ssize_t n = read(fds[0], buffer + got, kPayload - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    samples.push_back(NowNs() - start);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return MedianUs(samples);
}

double SendRoundTripUs(HWND peer, int rounds, int* failures) {
  std::vector<uint64_t> samples;
  for (int i = 0; i < rounds; ++i) {
    LRESULT result = 0;
    uint64_t start = NowNs();
    bool ok = SendMessageTimeout(peer, WM_USER + 2, static_cast<WPARAM>(i), 0, SMTO_NORMAL, 5000,
                                 &result);
    samples.push_back(NowNs() - start);
    if (!ok || result != i) ++*failures;
  }
  return MedianUs(samples);
}

int g_received = 0;
uint64_t g_first = 0, g_last = 0;
LRESULT Counter(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 6) {
    if (g_received++ == 0) g_first = NowNs();
    g_last = NowNs();
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

double PostsPerSecond(int count) {
  WNDCLASS wc;
  wc.className = "MvBenchCounter";
  wc.procedure = Counter;
  RegisterClass(wc);
  HWND own = CreateWindowEx(0, "MvBenchCounter", "", WS_POPUP, 0, 0, 1, 1, nullptr);
  testing::ChildProcess poster(
      std::string(MURAVEL_APP_DIR) + "/winmsg",
      {"post", "--window", std::to_string(own.id), std::to_string(WM_USER + 6), "0", "0", "--count",
       std::to_string(count)});
  MSG msg;
  uint64_t deadline = NowNs() + 60ull * 1000000000u;
  while (g_received < count && NowNs() < deadline) {
    if (WaitMessage(100)) {
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
  }
  poster.Wait(10000);
  DestroyWindow(own);
  if (g_received < 2 || g_last <= g_first) return 0;
  return (g_received - 1) / ((g_last - g_first) / 1e9);
}

// The median of single RandR monitor queries on a connection of our own.
double RandrQueryUs(int rounds) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) return 0;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  std::vector<uint64_t> samples;
  for (int i = 0; i < rounds; ++i) {
    uint64_t start = NowNs();
    free(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    samples.push_back(NowNs() - start);
  }
  xcb_disconnect(c);
  return MedianUs(samples);
}

// The median time of 1,000 question pairs, over several runs.
double ThousandMonitorQuestionsUs(int runs, int* checksum) {
  std::vector<uint64_t> samples;
  for (int run = 0; run < runs; ++run) {
    uint64_t start = NowNs();
    for (int i = 0; i < 1000; ++i) {
      *checksum += GetSystemMetrics(SM_CXVIRTUALSCREEN);
      *checksum += MonitorFromPoint(POINT{i, i}, MONITOR_DEFAULTTONEAREST);
    }
    samples.push_back(NowNs() - start);
  }
  return MedianUs(samples);
}

void Row(const char* figure, double ours, double baseline, double target) {
  double ratio = baseline > 0 ? ours / baseline : 0;
  std::printf("BENCH_ROW|%s|%.1f us|%.1f us|%.3f|<= %g|%s\n", figure, ours, baseline, ratio, target,
              baseline > 0 && ratio <= target ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  int posts = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (!HasDisplay()) {
    std::fprintf(stderr, "windowing_bench: needs a display (run it under scripts/with-display)\n");
    return 2;
  }
  testing::ChildProcess peer(std::string(MURAVEL_APP_DIR) + "/winmsg",
                             {"window", "--class", "MvBenchEcho", "--echo"});
  auto id = peer.ReadLine();
  if (!id) return 1;
  HWND hwnd(static_cast<uint32_t>(std::stoul(*id, nullptr, 0)));
  int failures = 0;
  SendRoundTripUs(hwnd, 500, &failures);  // warm-up
  double send = SendRoundTripUs(hwnd, rounds, &failures);
  double socket = SocketPingPongUs(rounds);
  double rate = PostsPerSecond(posts);
  int checksum = 0;
  ThousandMonitorQuestionsUs(3, &checksum);  // warm-up
  double questions = ThousandMonitorQuestionsUs(51, &checksum);
  double randr = RandrQueryUs(501);
  std::printf("cross-process SendMessage round trip: %d rounds, %d failed\n", rounds, failures);
  std::printf("posts from another process: %.0f messages/s (%d posted, %d received)\n", rate, posts,
              g_received);
  Row("SendMessage round trip vs Unix-socket ping-pong", send, socket, 4);
  Row("1,000 GetSystemMetrics+MonitorFromPoint vs one RandR monitor query", questions, randr, 1);
  return failures == 0 && checksum != 0 ? 0 : 1;
}
