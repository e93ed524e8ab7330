// A load removes what interrupted saves of wizard.data and plc.log left behind, and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/settings.h"

namespace corva::robust {
namespace {

TEST(StaleTemporaryFiles, LoadRemovesOnlyLeftoversOfInterruptedSaves) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corva-stale-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  const std::vector<std::string> stale = {"wizard.data.tmp-a1B2c3", "wizard.data.tmp-XXXXXX",
                                          "plc.log.tmp-a1B2c3"};
  const std::vector<std::string> kept = {
      "wizard.data",              // the settings themselves
      "wizard.data.tmp-short",    // not what a save names its temporary file
      "wizard.data.tmp-toolong",  // likewise
      "plc.log",
      "other.tmp-a1B2c3",  // another file's leftover
      "my-wizard.data.tmp-a1B2c3",
  };
  for (const auto& name : stale) std::ofstream(name) << "cut short";
  for (const auto& name : kept) std::ofstream(name) << "keep";

  store::LoadSettings();

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());

  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace corva::robust
