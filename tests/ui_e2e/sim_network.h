// The end-to-end tests' network: inside the test process's private network
// namespace, a veth pair whose one end the utility uses (the only adapter it
// is allowed to list) and whose other end is the wiring, where plcsim serves
// home.json with --verbose, so its output shows every frame that arrives. Each
// test also runs in a fresh working directory of its own, which takes
// wizard.data and plc.log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "support/netns.h"
#include "support/scratch_dir.h"

namespace corva::ui::e2e {

inline constexpr char kUtilityEnd[] = "corvaA";
inline constexpr char kWiringEnd[] = "wiringB";

// One line of plcsim --verbose about a frame: "recv" or "send", and the frame's
// description ("StatisticsRequest 02:.. -> ff:.. length=204").
struct WireLine {
  std::string direction;
  std::string frame;
};
// The frame lines of plcsim's output, in order.
std::vector<WireLine> WireLines(const std::string& output);

class SimNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // home.json as the model reads it, and its path.
  static std::string HomeScenarioPath();
  const sim::Scenario& home() const { return home_; }

  testsupport::ChildProcess& plcsim() { return plcsim_; }
  const testsupport::MacAddress& adapterMac() const { return adapterMac_; }
  const std::filesystem::path& runtimeDir() const { return runtime_; }

 private:
  sim::Scenario home_;
  std::filesystem::path oldDir_;
  std::unique_ptr<testsupport::ScratchDir> scratchDir_;
  std::filesystem::path scratch_;
  std::filesystem::path work_;
  std::filesystem::path runtime_;
  std::unique_ptr<testsupport::VethPair> veth_;
  testsupport::MacAddress adapterMac_{};
  testsupport::ChildProcess plcsim_;
};

}  // namespace corva::ui::e2e
