/*
 * Builds the network for one end-to-end test and turns the simulator's printed output into frame
 * records. SetUp works in a fixed order: scenario, directories, veth pair, then plcsim, which
 * needs the wiring end to exist. TearDown undoes this from the simulator back to the directories.
 */
#include "sim_network.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace corva::ui::e2e {

std::vector<WireLine> WireLines(const std::string& output) {
  // "    12.345 wiringB    recv StationQuery ..."
  std::vector<WireLine> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string time, interface, direction;
    // Lines with fewer than three words are not about frames. The next check keeps only the wiring
    // end and the two directions, so start-up messages such as "plcsim: serving" drop out.
    if (!(fields >> time >> interface >> direction)) continue;
    if (interface != kWiringEnd || (direction != "recv" && direction != "send")) continue;
    std::string frame;
    // Skips the blanks after the direction, so the description starts with the frame's kind and
    // tests can compare prefixes.
    std::getline(fields >> std::ws, frame);
    lines.push_back({direction, frame});
  }
  return lines;
}

std::string SimNetworkTest::HomeScenarioPath() {
  return std::string(CORVA_SIM_SCENARIOS) + "/home.json";
}

void SimNetworkTest::SetUp() {
  CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
  std::string error;
  ASSERT_TRUE(sim::LoadScenarioFile(HomeScenarioPath(), &home_, &error)) << error;

  scratchDir_ = std::make_unique<testsupport::ScratchDir>("corva-ui-e2e");
  ASSERT_TRUE(scratchDir_->ok());
  scratch_ = scratchDir_->path();
  work_ = scratch_ / "work";
  runtime_ = scratch_ / "runtime";
  ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
  // A directory used as XDG_RUNTIME_DIR must be accessible to its owner only.
  ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
  oldDir_ = std::filesystem::current_path();
  std::filesystem::current_path(work_);

  veth_ = std::make_unique<testsupport::VethPair>(kUtilityEnd, kWiringEnd);
  ASSERT_TRUE(veth_->Create(&error)) << error;
  ASSERT_TRUE(testsupport::ReadLinkAddress(kUtilityEnd, &adapterMac_));
  // The utility lists this end only; the wiring end is plcsim's.
  ASSERT_EQ(setenv("WIREPKT_INTERFACES", kUtilityEnd, 1), 0);

  ASSERT_TRUE(plcsim_.Start({PLCSIM_PATH, "--verbose", HomeScenarioPath(), kWiringEnd}, &error))
      << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Frames sent before plcsim serves could go unanswered, so the test body waits for this line.
  while (plcsim_.Output().find("plcsim: serving") == std::string::npos) {
    ASSERT_TRUE(plcsim_.Running()) << plcsim_.Output();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "plcsim never became ready";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void SimNetworkTest::TearDown() {
  plcsim_.Stop();
  veth_.reset();
  unsetenv("WIREPKT_INTERFACES");
  // Runs after a skipped or failed SetUp too; an empty path then means the directory was never
  // changed. Leaving the scratch directory comes before its removal.
  if (!oldDir_.empty()) std::filesystem::current_path(oldDir_);
  scratchDir_.reset();
}

}  // namespace corva::ui::e2e
