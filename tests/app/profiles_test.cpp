// Profiles follow the adapter's own address, not its number: devices stored
// with one interface named stay with that adapter when it is opened under
// another number (another interface in front, no -i), nothing is relabelled,
// and files of the old layout keep their devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/engine.h"
#include "frame/build.h"
#include "frame/layout.h"
#include "platform/clock.h"
#include "store/settings.h"
#include "support/engine_access.h"
#include "support/scratch_dir.h"
#include "wirepkt/virtual_wire.h"

namespace corva::app {
namespace {

using frame::MacAddress;

constexpr MacAddress kA0 = {0x02, 0x00, 0x00, 0x00, 0xA0, 0x01};
constexpr MacAddress kB0 = {0x02, 0x00, 0x00, 0x00, 0xB0, 0x01};
constexpr MacAddress kDeviceA = {0x00, 0x0B, 0x3B, 0x00, 0xA0, 0x01};
constexpr MacAddress kDeviceB = {0x00, 0x0B, 0x3B, 0x00, 0xB0, 0x01};

struct Port {
  const char* name;
  MacAddress mac;
  MacAddress device;
};

// A start-up on a fresh wire with the given ports, in this order, each with
// a local device that answers the probe and the presence check.
class StartedRun {
 public:
  explicit StartedRun(const std::vector<Port>& ports) : ports_(ports) {
    for (const Port& p : ports) wire_->AddAdapter(p.name, p.mac);
    wire_->SetResponder([this](wirepkt::VirtualWire& w, int a, const uint8_t* f, size_t) {
      const MacAddress& me = ports_[static_cast<size_t>(a)].device;
      std::vector<uint8_t> reply;
      if (f[frame::kEntryType] == frame::kTypeStatistics) {
        reply.assign(frame::kStatisticsReplySize, 0);
        frame::WriteHeader(reply.data(), me.data(), me.data(), 1, frame::kTypeStatistics, 187);
        reply[frame::kKindByte] = 2;
      } else if (f[frame::kEntryType] == frame::kTypeParameter) {
        reply.assign(frame::kParameterReplySize, 0);
        frame::WriteHeader(reply.data(), me.data(), me.data(), 1, frame::kTypeParameter, 51);
        reply[frame::kCopy] = 1;
      } else {
        return;
      }
      w.Inject(a, reply, 5);
    });
    EXPECT_EQ(engine_->StartUp(), StartOutcome::kStarted);
    EXPECT_TRUE(engine_->SelectAdapter());
  }
  ~StartedRun() { engine_->CloseLink(); }
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;

  Engine& engine() { return *engine_; }
  int AdapterOf(const char* name) {
    for (int i = 0; i < CoreOf(*engine_).link.AdapterCount; ++i) {
      if (std::strcmp(CoreOf(*engine_).link.Adapters[i].name, name) == 0) return i;
    }
    return -1;
  }

 private:
  std::vector<Port> ports_;
  platform::ScopedVirtualClock clock_;
  wirepkt::ScopedVirtualWire wire_;
  std::unique_ptr<Engine> engine_ = std::make_unique<Engine>();
};

std::vector<std::string> Passwords(const Engine& engine) {
  std::vector<std::string> out;
  for (const RemoteEntry& e : engine.RemoteEntries()) out.push_back(e.password);
  return out;
}

class ProfilesTest : public ::testing::Test {
 protected:
  testsupport::ScratchWorkDir dir_{"corva-profiles-test"};
};

TEST_F(ProfilesTest, DevicesStayWithTheAdapterWhateverItsNumber) {
  {
    // Registered with only a0 open (corvactl -i a0 ...).
    StartedRun run({{"a0", kA0, kDeviceA}});
    store::AdapterProfile& p = CoreOf(run.engine()).CurrentProfile();
    store::StoreFieldText(p.remoteDevices[0].devicePassword, "LIVE-3F9A-WB6C-T2HS");
    store::StoreFieldText(p.remoteDevices[1].devicePassword, "OFFC-8P4L-ZM2D-K7VQ");
    store::StoreFieldText(p.networkPassword, "HomeNet-2027");
    ASSERT_TRUE(run.engine().Save());
  }
  const std::vector<std::string> stored = {"LIVE-3F9A-WB6C-T2HS", "OFFC-8P4L-ZM2D-K7VQ"};
  {
    // Another interface in front, nothing named: a0 is adapter 1 now.
    StartedRun run({{"b0", kB0, kDeviceB}, {"a0", kA0, kDeviceA}});
    ASSERT_EQ(run.AdapterOf("a0"), 1);
    EXPECT_EQ(CoreOf(run.engine()).CurrentAdapter, 0);  // b0's device comes first
    EXPECT_TRUE(Passwords(run.engine()).empty());
    EXPECT_EQ(run.engine().NetworkPassword(), store::kDefaultNetworkPassword);
    run.engine().Connect(1);
    EXPECT_EQ(Passwords(run.engine()), stored);
    EXPECT_EQ(run.engine().NetworkPassword(), "HomeNet-2027");
    ASSERT_TRUE(run.engine().Save());
  }
  // On disk: a0's profile still carries a0's address and its devices; b0
  // took a profile of its own.
  auto image = std::make_unique<store::SettingsImage>();
  store::LoadSettings(*image, store::Paths{}, store::kDefaultNetworkPassword);
  EXPECT_EQ(0, std::memcmp(image->profiles[0].adapterMac, kA0.data(), 6));
  EXPECT_EQ(store::FieldText(image->profiles[0].remoteDevices[0].devicePassword), stored[0]);
  EXPECT_EQ(0, std::memcmp(image->profiles[1].adapterMac, kB0.data(), 6));
  EXPECT_EQ(store::FieldText(image->profiles[1].remoteDevices[0].devicePassword), "");
  {
    // And a0 alone again, as at the start.
    StartedRun run({{"a0", kA0, kDeviceA}});
    EXPECT_EQ(Passwords(run.engine()), stored);
  }
}

// A file from before: profile 3 holds devices but no adapter address was
// stored in it; adapter 3 keeps using it (the old rule) while no profile
// carries its address.
TEST_F(ProfilesTest, AnOldFileKeepsItsDevices) {
  {
    auto image = std::make_unique<store::SettingsImage>();
    store::LoadSettings(*image, store::Paths{}, store::kDefaultNetworkPassword);  // the defaults
    store::StoreFieldText(image->profiles[3].remoteDevices[0].devicePassword,
                          "BEDR-5T1N-HC9X-R4GY");
    store::SettingsFile file;
    ASSERT_EQ(file.Save(*image), 1);
  }
  const MacAddress macs[] = {
      {2, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 3}, {2, 0, 0, 0, 0, 4}};
  StartedRun run({{"e0", macs[0], kDeviceA},
                  {"e1", macs[1], kDeviceB},
                  {"e2", macs[2], {0, 0x0B, 0x3B, 0, 0, 3}},
                  {"e3", macs[3], {0, 0x0B, 0x3B, 0, 0, 4}}});
  for (int k = 0; k < 4; ++k) EXPECT_EQ(CoreOf(run.engine()).ProfileOf[k], k) << k;
  run.engine().Connect(3);
  EXPECT_EQ(Passwords(run.engine()), std::vector<std::string>{"BEDR-5T1N-HC9X-R4GY"});
}

}  // namespace
}  // namespace corva::app
