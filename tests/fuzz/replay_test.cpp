// Every seed and every kept crash input of the fuzz targets, run once through
// the same entry as the fuzzer, in the ordinary build and under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace corva::fuzz {
namespace {

using Entry = const char* (*)(const uint8_t*, size_t);

// One file to replay: the target's name, which leads the test name, and the function its bytes go
// to, which returns null or a text saying what broke.
struct Input {
  std::string target;
  std::filesystem::path path;
  Entry entry;
};

// Keeps the test names that ctest lists short: the input's file, not its bytes.
void PrintTo(const Input& input, std::ostream* os) {
  *os << input.path.filename().string();
}

std::vector<Input> AllInputs() {
  const struct {
    const char* target;
    Entry entry;
  } targets[] = {{"receive", RunReceive}, {"settings", RunSettings},    {"eventlog", RunEventLog},
                 {"metrics", RunMetrics}, {"web_config", RunWebConfig}, {"config", RunConfig},
                 {"wire", RunWire}};
  std::vector<Input> inputs;
  for (const auto& t : targets) {
    for (const char* kind : {"corpus", "regressions"}) {
      const std::filesystem::path dir = std::filesystem::path(CORVA_FUZZ_DIR) / kind / t.target;
      // With the error code, a missing directory gives an empty loop instead of an exception, so a
      // target without kept crashes simply adds no tests from there.
      std::error_code error;
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name[0] != '.' && name != "README") files.push_back(e.path());
      }
      // Directory order is unspecified; sorting keeps the order of the tests stable.
      std::sort(files.begin(), files.end());
      for (const auto& f : files) inputs.push_back({t.target, f, t.entry});
    }
  }
  return inputs;
}

std::string TestName(const ::testing::TestParamInfo<Input>& info) {
  // Paths end in kind/target/file, so two steps up from the file's directory entry give the kind:
  // corpus/wire/a-1.bin becomes wire_corpus_a_1_bin.
  const std::string kind = info.param.path.parent_path().parent_path().filename().string();
  std::string name = info.param.target + "_" + kind + "_" + info.param.path.filename().string();
  // GoogleTest wants unique names of letters, digits and underscores, so two files of one
  // directory must differ in more than punctuation.
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class FuzzReplay : public ::testing::TestWithParam<Input> {};

TEST_P(FuzzReplay, InputKeepsEveryProperty) {
  std::ifstream in(GetParam().path, std::ios::binary);
  // Stops here because an unreadable file would otherwise be replayed as an empty input.
  ASSERT_TRUE(in) << GetParam().path;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const char* broken = GetParam().entry(bytes.data(), bytes.size());
  // The message is built only on failure, when the pointer is not null.
  EXPECT_EQ(broken, nullptr) << GetParam().path << ": " << broken;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplay, ::testing::ValuesIn(AllInputs()), TestName);

}  // namespace
}  // namespace corva::fuzz
