// Shared pieces of the fuzz entries: a private working directory, whole-file
// reads and writes, and a reader that hands out input bytes (zero once the
// input is used up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The entries' models of the expected result walk whole 109 KB images; their
// loops give the fuzzer no useful coverage and would only slow it down.
#if defined(__clang__)
#define CORVA_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define CORVA_NO_COVERAGE
#endif

namespace corva::fuzz {

// Makes `<private dir>/<name>` the working directory. The private directory is
// created on first use (in /dev/shm when it can be, so that the files' flushes
// cost nothing) and removed when the process exits.
void EnterWorkDir(const char* name);

std::vector<uint8_t> ReadWholeFile(const char* path);
// 1 when every byte was written.
int WriteWholeFile(const char* path, const uint8_t* data, size_t size);
// Names in the working directory that start with `prefix`.
std::vector<std::string> NamesStartingWith(const char* prefix);

class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Le16() {
    const uint8_t lo = Byte();
    return static_cast<uint16_t>(lo | (Byte() << 8));
  }
  // Up to `wanted` bytes in place; `got` tells how many there were.
  const uint8_t* Take(size_t wanted, size_t& got) {
    got = wanted < size_ - pos_ ? wanted : size_ - pos_;
    const uint8_t* at = data_ + pos_;
    pos_ += got;
    return at;
  }
  bool Empty() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Each entry runs one input and returns nullptr when every property held, or a
// text naming the one that broke. The libFuzzer targets abort on such a text;
// the replay test reports it.
const char* RunReceive(const uint8_t* data, size_t size);
const char* RunSettings(const uint8_t* data, size_t size);
const char* RunEventLog(const uint8_t* data, size_t size);
const char* RunMetrics(const uint8_t* data, size_t size);
const char* RunWebConfig(const uint8_t* data, size_t size);
const char* RunConfig(const uint8_t* data, size_t size);
const char* RunWire(const uint8_t* data, size_t size);

}  // namespace corva::fuzz

// The libFuzzer entry for one target: a broken property is a crash.
#define CORVA_FUZZ_ENTRY(run)                                               \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    if (const char* broken = run(data, size)) {                             \
      std::fprintf(stderr, "property broken: %s\n", broken);                \
      std::abort();                                                         \
    }                                                                       \
    return 0;                                                               \
  }
