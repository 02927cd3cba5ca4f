// Writes seed streams for the animation-stream fuzzer into the folder given: the sample
// sequences through the encoder, and streams laid down word by word with the kinds the encoder
// never writes.

#include <cstdio>
#include <string>
#include <vector>

#include "hybrid/qla/encoder.h"
#include "hybrid/qla/writer.h"
#include "hybrid/tests/sample_sequences.h"
#include "platform/base/paths.h"

namespace {

std::string HandWritten() {
  using namespace mv::qla;
  StreamWriter w(6, 4);
  w.PayloadWord(0xFF102030);
  w.PayloadWord(0x80404040);
  w.BeginFrame();
  const std::vector<uint8_t> shades = {200, 100, 50, 10, 90, 250, 0, 128, 255, 200, 64, 32};
  w.PayloadRun(kShadeQuadRunTag, 3, shades);
  w.PayloadRun(kShadePairAlphaRunTag, 3, shades);
  w.PayloadRun(kShadePairRunTag, 2, shades);
  w.StreamCopy(2, 0);
  w.FrameBackCopy(4, 2);
  w.ClearRun(0, 3);
  w.BeginFrame();
  w.PreviousFrameOffsetCopy(5, 3);
  w.FrameBackCopy(6, 1);
  w.GreyMaskRun(0, std::vector<uint8_t>{0, 1, 128, 255});
  w.PreviousFrameCopy(9);
  return w.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qla_fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::pair<std::string, std::string>> seeds = {{"hand.qla", HandWritten()}};
  for (const auto& seq : mv::qla::samples::Corpus()) {
    mv::qla::StreamEncoder encoder(seq.width, seq.height);
    // A few frames each: enough for every kind, small enough for quick runs.
    for (size_t f = 0; f < seq.frames.size() && f < 3; ++f) (void)encoder.AddFrame(seq.frames[f]);
    seeds.emplace_back(std::string(seq.name) + ".qla", encoder.Finish());
  }
  for (const auto& [name, bytes] : seeds) {
    if (!mv::WriteFileAtomically(mv::JoinPath(folder, name), bytes)) return 1;
  }
  return 0;
}
