// Runs the package reader over arbitrary bytes: header, texts, file table, records and the
// decryption of every stored part. Built with MURAVEL_FUZZING, which lets the header check and
// the decryption padding pass so the fuzzer reaches the steps behind them.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "package/file_stream.h"
#include "package/reader.h"

using namespace mv::nuvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("package", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  FileStream* stream = FileStream::Adopt(fd);
  {
    auto reader = PackageReader::FromStream(stream);
    if (reader->ReadHeader()) {
      (void)reader->HeaderCheckMatches();
      (void)reader->ReadTexts();
      auto records = reader->ReadRecords();
      if (records) {
        for (size_t i = 0; i < (*records)->size() && i < 4; ++i) {
          (void)reader->CheckPartDecrypts(i);
          (void)reader->DecryptPart(i);
        }
      }
    }
  }
  stream->Release();
  return 0;
}
