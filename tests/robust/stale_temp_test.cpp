// A load removes what interrupted saves of wizard.data and plc.log left behind, and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store/settings.h"
#include "support/scratch_dir.h"

namespace corva::robust {
namespace {

TEST(StaleTemporaryFiles, LoadRemovesOnlyLeftoversOfInterruptedSaves) {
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
  std::vector<std::string> left;
  {
    testsupport::ScratchWorkDir work("corva-stale-test");
    ASSERT_TRUE(work.ok());
    for (const auto& name : stale) std::ofstream(name) << "cut short";
    for (const auto& name : kept) std::ofstream(name) << "keep";

    const auto settings = std::make_unique<store::SettingsImage>();
    store::LoadSettings(*settings, store::Paths{}, store::kDefaultNetworkPassword);

    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
      left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace corva::robust
