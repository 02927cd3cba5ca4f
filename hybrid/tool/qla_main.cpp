// qla: makes, unpacks and describes QLA1 animation streams.

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hybrid/qla/encoder.h"
#include "hybrid/qla/stream.h"
#include "platform/base/paths.h"
#include "platform/media/picture.h"

namespace {

// Printed to stdout with exit 0 when help is asked for, and to stderr with exit 2 when no command
// is given.
constexpr const char* kUsage =
    "usage: qla encode -o OUT.qla FRAME...   pictures (PNG, BMP, ...) to a stream, in order\n"
    "       qla decode FILE INDEX OUT.png    one frame as a PNG with straight alpha\n"
    "       qla info FILE                    size, frames, bytes per frame, code words used\n"
    "       qla --help\n";

// Each failure path prints one line starting "qla: " and returns 1, which main passes on as the
// exit status.
int Fail(const std::string& reason) {
  std::fprintf(stderr, "qla: %s\n", reason.c_str());
  return 1;
}

// Progress is for people watching a terminal; logs and pipes get none.
class Progress {
 public:
  // Whether to show anything is decided once: only when stderr is a terminal.
  Progress(const char* what, size_t total)
      : what_(what), total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
  // When shown, it returns to the start of the line and clears it so no count is left behind.
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }
  // Each call overwrites the same line through the carriage return, e.g. "encoding frame 3/10".
  void Show(size_t done) const {
    if (shown_) std::fprintf(stderr, "\r%s %zu/%zu", what_, done, total_);
  }

 private:
  const char* what_;
  size_t total_;
  bool shown_;
};

// Rows top-down, width * height pixels, each premultiplied, the form the encoder's AddFrame takes.
std::vector<uint32_t> PremultipliedFrame(const mv::Picture& picture) {
  std::vector<uint32_t> frame;
  frame.reserve(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x)
      frame.push_back(mv::qla::Premultiply(picture.ArgbAt(x, y)));
  }
  return frame;
}

// Every argument but "-o" and its value is a frame, kept in the order given; a later -o replaces
// an earlier one, and a final "-o" with nothing after it is taken as a frame.
int Encode(const std::vector<std::string>& args) {
  std::string out;
  std::vector<std::string> inputs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else {
      inputs.push_back(args[i]);
    }
  }
  if (out.empty()) return Fail("encode needs -o OUT.qla");
  if (inputs.empty()) return Fail("encode needs at least one frame");
  // Checked before any picture is decoded.
  if (inputs.size() > mv::qla::kMaxFrames) return Fail("a stream holds at most 500 frames");

  Progress progress("encoding frame", inputs.size());
  // A frame above the stream's limit is refused from its header, before it is decoded.
  const int maxSide = static_cast<int>(mv::qla::kMaxSide);
  // With these caps the decoder reports an oversized picture by its error code, which is turned
  // into the message the tests look for.
  const auto caps = mv::DecodeOptions::Within(maxSide, maxSide);
  // Made from the first picture, whose width and height become the stream's.
  std::optional<mv::qla::StreamEncoder> encoder;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Counted from 1, shown before the frame is decoded.
    progress.Show(i + 1);
    auto picture = mv::DecodePictureFile(inputs[i], caps);
    if (!picture && picture.error().code == mv::kPictureTooLarge) {
      return Fail(inputs[i] + ": frames are at most " + std::to_string(maxSide) + " x " +
                  std::to_string(maxSide) + " pixels");
    }
    if (!picture) return Fail(inputs[i] + ": " + picture.error().message);
    if (!encoder) encoder.emplace(picture->width, picture->height);
    auto added = encoder->AddFrame(PremultipliedFrame(*picture));
    if (!added) return Fail(inputs[i] + ": " + added.error().message);
  }
  // encoder is set here: inputs is not empty, and each pass either returns or has made it. The
  // stream is written only after every frame was accepted, so a failure leaves no output file.
  auto written = mv::WriteFileAtomically(out, encoder->Finish());
  if (!written) return Fail(out + ": " + written.error().message);
  return 0;
}

// The whole text must be consumed: "zero", "1x" and "" fail, as does a number too large for int;
// "-1" parses and is refused by the range check.
bool ParseIndex(std::string_view text, int& index) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  return error == std::errc() && end == text.data() + text.size();
}

int Decode(const std::vector<std::string>& args) {
  if (args.size() != 3) return Fail("decode needs FILE INDEX OUT.png");
  // The stream is opened first, so a bad file is reported before a bad index.
  auto stream = mv::qla::AnimationStream::Open(args[0]);
  if (!stream) return Fail(args[0] + ": " + stream.error().message);
  int index = 0;
  if (!ParseIndex(args[1], index)) return Fail("frame index is not a number: " + args[1]);
  // Valid indices run from 0 to frame_count - 1; a one-frame stream accepts only 0.
  if (index < 0 || static_cast<uint32_t>(index) >= stream->frame_count()) {
    return Fail("frame index out of range: the stream has " +
                std::to_string(stream->frame_count()) + " frames");
  }
  std::vector<uint32_t> frame(stream->pixel_count(), 0);
  // Asked for one frame by a person, the tool gives it exactly, whatever the catch-up costs;
  // the player's budget is for a render thread, which must never stall.
  stream->set_catch_up_budget(UINT64_MAX);
  if (!stream->DecodeFrame(index, frame)) return Fail("frame offset lies past the data");
  auto picture =
      mv::MakePicture(static_cast<int>(stream->width()), static_cast<int>(stream->height()));
  if (!picture) return Fail(picture.error().message);
  for (int y = 0; y < picture->height; ++y) {
    uint8_t* row = picture->Row(y);
    for (int x = 0; x < picture->width; ++x) {
      // Back to straight alpha for the PNG.
      const uint32_t argb =
          mv::qla::Unpremultiply(frame[static_cast<size_t>(y) * picture->width + x]);
      std::memcpy(row + 4 * x, &argb, 4);  // B, G, R, A in memory
    }
  }
  auto saved = mv::SavePng(*picture, args[2]);
  if (!saved) return Fail(args[2] + ": " + saved.error().message);
  return 0;
}

// Prints the stream's size, frame count and data length, then one line per frame, then each code
// kind's total over all frames.
int Info(const std::vector<std::string>& args) {
  using mv::qla::CodeKind;
  if (args.size() != 1) return Fail("info needs FILE");
  auto stream = mv::qla::AnimationStream::Open(args[0]);
  if (!stream) return Fail(args[0] + ": " + stream.error().message);
  std::printf("size %u x %u\nframes %u\ndata %zu bytes\n", stream->width(), stream->height(),
              stream->frame_count(), stream->data_length());
  std::array<uint64_t, mv::qla::kCodeKindCount> totals{};
  std::printf("frame      offset       bytes\n");
  for (uint32_t f = 0; f < stream->frame_count(); ++f) {
    const mv::qla::FrameLayout layout = stream->InspectFrame(static_cast<int>(f));
    // A frame whose offset is past the data cannot be decoded at all; one that decodes fewer
    // pixels than a frame holds is cut short by the end of the data.
    const char* note = !layout.decodable                       ? "  offset past the data"
                       : layout.pixels < stream->pixel_count() ? "  data ends inside the frame"
                                                               : "";
    std::printf("%5u %11u %11llu%s\n", f, stream->frame_offset(f),
                static_cast<unsigned long long>(layout.words * 4), note);
    for (int k = 0; k < mv::qla::kCodeKindCount; ++k) totals[k] += layout.counts[k];
  }
  std::printf("code words\n");
  // Every kind is printed, including those with a total of 0.
  for (int k = 0; k < mv::qla::kCodeKindCount; ++k) {
    std::printf("  %-24s %llu\n", mv::qla::CodeKindName(static_cast<CodeKind>(k)),
                static_cast<unsigned long long>(totals[k]));
  }
  return 0;
}

}  // namespace

// Exit codes: 0 for success or help, 1 for a failed command, 2 when no command is given.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = args.front();
  // Each command's handler sees only its own arguments.
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "encode") return Encode(args);
  if (command == "decode") return Decode(args);
  if (command == "info") return Info(args);
  // An unknown command is an ordinary failure, exit 1.
  return Fail("unknown command " + command + " (try qla --help)");
}
