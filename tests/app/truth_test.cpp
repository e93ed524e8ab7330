// What the key operations report, held against the simulated devices' final
// keys, on a faulty link between the adapter and its local device: frames
// lost, duplicated and held back (so that later ones overtake them) in both
// directions, a neighbour with its own address on the same segment, and a
// second adapter with its own device. Every session runs "Set Local", "Add"
// (with its "Set All") and "Set All" on the virtual wire with the virtual
// clock, over many seeds at 10 % and 30 % loss, and counts each reported
// result against the truth. A result that claims more than the devices hold
// fails the test; the table is printed.
//
// CORVA_TRUTH_SEEDS=N runs N seeds per loss level (default 100).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/engine.h"
#include "keys/passwords.h"
#include "platform/timers.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "sim/wire.h"
#include "store/settings.h"
#include "support/engine_fixture.h"

namespace corva::test {
namespace {

constexpr char kDevPass1[] = "Dev-Pass-1";
constexpr char kDevPass2[] = "Dev-Pass-2";
constexpr char kDevPass3[] = "Dev-Pass-3";
constexpr char kLocalPassword[] = "Fresh-Net-1";
constexpr char kAllPassword[] = "Fresh-Net-2";
const frame::MacAddress kLocal0 = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x01};
const frame::MacAddress kLocal1 = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x02};
const frame::MacAddress kNeighbour = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x99};
constexpr char kDevPass4[] = "Dev-Pass-4";
constexpr char kNobody[] = "Dev-Pass-0";  // no device has it
const frame::MacAddress kRemotes[] = {{0x02, 0x50, 0x4c, 0x00, 0x01, 0x01},
                                      {0x02, 0x50, 0x4c, 0x00, 0x01, 0x02},
                                      {0x02, 0x50, 0x4c, 0x00, 0x01, 0x03},
                                      {0x02, 0x50, 0x4c, 0x00, 0x01, 0x04}};
const char* const kRemotePasswords[] = {kDevPass1, kDevPass2, kDevPass3, kDevPass4};
constexpr int kRemoteCount = 4;

sim::Scenario FaultyHome(uint64_t seed, double loss) {
  sim::Scenario s;
  s.seed = seed;
  sim::LocalDeviceConfig local;
  local.name = "house";
  local.mac = kLocal0;
  local.devicePassword = "HOUS-4R7T-MB2K-X9LE";
  local.rate = {300, 0, false};
  local.link = {loss, 0.05, 0.10, 100, 1500};
  local.neighbour = sim::NeighbourConfig{kNeighbour, 2, 37};
  s.localDevices.push_back(local);
  sim::LocalDeviceConfig shed;
  shed.name = "shed";
  shed.mac = kLocal1;
  shed.kind = 1;
  shed.devicePassword = "SHED-9G3V-QP5N-W1ZC";
  shed.networkPassword = "GardenShed";
  s.localDevices.push_back(shed);
  for (size_t i = 0; i < kRemoteCount; ++i) {
    sim::RemoteDeviceConfig r;
    r.name = kRemotePasswords[i];
    r.mac = kRemotes[i];
    r.devicePassword = kRemotePasswords[i];
    r.rate = {static_cast<uint16_t>(330 + 10 * i), 0, false};
    if (i == 3) {  // at the end of a long run: answers 0.2 to 1.8 s late
      r.latencyMs = 200;
      r.latencyMaxMs = 1800;
    }
    s.remoteDevices.push_back(r);
  }
  return s;
}

bool SameKey(const sim::Key& key, const char* password) {
  const keys::DeviceKey k = keys::DeriveDeviceKey(password);
  return std::memcmp(key.data(), k.data(), k.size()) == 0;
}

bool BlockHolds(const sim::Block& b, const char* password) {
  const keys::DeviceKey k = keys::DeriveDeviceKey(password);
  return b[frame::kBlockKeyNumber] == 1 &&
         std::memcmp(b.data() + frame::kBlockKey1, k.data(), k.size()) == 0;
}

// Counts per operation and outcome, over all sessions.
struct Table {
  std::map<std::string, std::map<std::string, int>> rows;
  void Count(const std::string& operation, const std::string& outcome) {
    ++rows[operation][outcome];
  }
  int Of(const std::string& operation, const std::string& outcome) const {
    const auto op = rows.find(operation);
    if (op == rows.end()) return 0;
    const auto o = op->second.find(outcome);
    return o == op->second.end() ? 0 : o->second;
  }
  void Print(const char* title) const {
    std::printf("\n%s\n", title);
    for (const auto& [operation, outcomes] : rows) {
      for (const auto& [outcome, n] : outcomes) {
        std::printf("  %-28s %-40s %5d\n", operation.c_str(), outcome.c_str(), n);
      }
    }
    std::fflush(stdout);
  }
};

constexpr char kViolation[] = "VIOLATION";

// One session on a fresh engine, wire, clock and network.
void RunSession(uint64_t seed, double loss, Table& table) {
  TempWorkDir dir;
  platform::ScopedVirtualClock clock;
  wirepkt::ScopedVirtualWire wire;
  platform::LoopTimerService timers;
  platform::InstallTimerService(&timers);
  auto owned = std::make_unique<app::Engine>();
  app::Engine& engine = *owned;
  sim::Network network(FaultyHome(seed, loss));
  sim::AddAdapters(network, wire.wire());
  auto attached = std::make_unique<sim::WireAttachment>(network, wire.wire());
  auto run = [&](const std::function<bool()>& done, uint64_t ms) { timers.RunUntil(done, ms); };

  engine.ResetSession();
  engine.HoldMonitor();
  if (engine.StartUp() != app::StartOutcome::kStarted || !engine.SelectAdapter(0)) {
    table.Count("start-up", "adapter 0 not found (no operation run)");
  } else {
    table.Count("start-up", "adapter 0 found");
    // The local device is never taken for anything else.
    const bool rightDevice =
        std::memcmp(CoreOf(engine).link.Adapters[0].deviceMac, kLocal0.data(), 6) == 0 &&
        std::memcmp(CoreOf(engine).link.Adapters[1].deviceMac, kLocal1.data(), 6) == 0;
    table.Count("start-up", rightDevice ? "devices learned right" : kViolation);
    // Each key operation waits for the local device's parameters itself, with
    // the loop the front end gives it.
    engine.SetParameterWait(run, {});
    engine.StartMonitor();
    timers.RunUntil([&] { return !engine.ScanRunning(); }, 20000);

    // What the link still holds lands before the devices are looked at.
    auto landed = [&] { clock.clock().Advance(2 * 1500 + 100); };

    // Set Local.
    const app::SetLocalResult local = engine.SetLocal(kLocalPassword);
    landed();
    const sim::DeviceState& d0 = network.Local(0);
    const bool storedHolds = BlockHolds(d0.stored, kLocalPassword);
    if (local.noParameters) {
      table.Count("Set Local", storedHolds ? kViolation : "refused: no parameters, unchanged");
    } else if (local.confirmed) {
      table.Count("Set Local", storedHolds ? "set (confirmed), true" : kViolation);
    } else {
      table.Count("Set Local", storedHolds ? "not confirmed, but set" : "not confirmed, not set");
    }

    // A password that no device has: nothing may be registered for it.
    const app::AddResult nobody = engine.Add(kNobody, std::string(kLocalPassword));
    landed();
    table.Count("Add (no such device)",
                nobody.outcome == app::AddOutcome::kAdded
                    ? kViolation
                    : (nobody.outcome == app::AddOutcome::kNoParameters ? "refused: no parameters"
                                                                        : "not found"));

    // Add the second device, then Set All with the stored password.
    const app::AddResult added = engine.Add(kDevPass2, std::string(kLocalPassword));
    landed();
    switch (added.outcome) {
      case app::AddOutcome::kAdded:
        table.Count("Add", added.mac == kRemotes[1] ? "added the right device" : kViolation);
        break;
      case app::AddOutcome::kNotFound:
        table.Count("Add", added.localRestored ? "not found, local keys back"
                                               : "not found, local keys not confirmed");
        break;
      case app::AddOutcome::kNoParameters:
        table.Count("Add", "refused: no parameters");
        break;
      default:
        table.Count("Add", "other");
        break;
    }
    auto countSetAll = [&](const std::string& operation, const app::SetAllResult& result,
                           const char* password) {
      if (result.noParameters) {
        table.Count(operation, "refused: no parameters");
        return;
      }
      const sim::DeviceState& local0 = network.Local(0);
      const bool localHolds = BlockHolds(local0.stored, password) &&
                              BlockHolds(local0.working, password) && !local0.carriesUnderKey0;
      if (result.localRestored) {
        table.Count(operation + " local", localHolds ? "keys back (confirmed), true" : kViolation);
      } else {
        table.Count(operation + " local",
                    localHolds ? "not confirmed, but back" : "not confirmed, not back");
      }
      for (const app::DeviceOutcome& o : result.devices) {
        const sim::DeviceState* d = network.Find(o.mac);
        const bool holds = d != nullptr && SameKey(d->networkKey, password);
        switch (o.result) {
          case app::DeviceResult::kOk:
            table.Count(operation + " device", holds ? "OK, true" : kViolation);
            break;
          case app::DeviceResult::kFail:
            table.Count(operation + " device", holds ? "FAIL, but set" : "FAIL, not set");
            break;
          case app::DeviceResult::kSkipped:
            table.Count(operation + " device", "SKIPPED");
            break;
        }
      }
    };
    if (added.setAll) countSetAll("Add's Set All", *added.setAll, kLocalPassword);

    // Every device listed (with its true address), and a new password for all.
    store::AdapterProfile& profile = CoreOf(engine).CurrentProfile();
    for (int i = 0; i < kRemoteCount; ++i) {
      if (store::IsRemotePasswordKnown(profile, kRemotePasswords[i])) continue;
      const int entry = store::FirstFreeRemoteEntry(profile);
      store::StoreFieldText(profile.remoteDevices[entry].devicePassword, kRemotePasswords[i]);
      std::memcpy(profile.remoteDevices[entry].mac, kRemotes[i].data(), 6);
    }
    const app::SetAllResult all = engine.SetAll(kAllPassword);
    landed();
    countSetAll("Set All", all, kAllPassword);

    // The second adapter's device never took a key meant for the first.
    const sim::DeviceState& shed = network.Local(1);
    table.Count("adapter 1", SameKey(shed.networkKey, "GardenShed") ? "untouched" : kViolation);
  }
  attached.reset();
  CoreOf(engine).link.CloseAdapters();
  owned.reset();
  platform::InstallTimerService(nullptr);
}

int SeedsPerLevel() {
  const char* env = std::getenv("CORVA_TRUTH_SEEDS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 100;
}

TEST(TruthTable, NoResultClaimsMoreThanTheDevicesHold) {
  const int seeds = SeedsPerLevel();
  for (const double loss : {0.10, 0.30}) {
    Table table;
    for (int seed = 1; seed <= seeds; ++seed) RunSession(static_cast<uint64_t>(seed), loss, table);
    const std::string title = "Loss " + std::to_string(static_cast<int>(loss * 100)) +
                              " % on the local link (each way), 5 % duplicated, 10 % held back "
                              "100-1500 ms; " +
                              std::to_string(seeds) + " seeds";
    table.Print(title.c_str());
    for (const auto& [operation, outcomes] : table.rows) {
      const auto v = outcomes.find(kViolation);
      EXPECT_TRUE(v == outcomes.end()) << operation << ": " << v->second << " results claim more "
                                       << "than the devices hold, at " << loss;
    }
    // The table is of use only when the operations ran and succeeded too.
    EXPECT_GT(table.Of("Set Local", "set (confirmed), true"), seeds / 4);
    EXPECT_GT(table.Of("Set All device", "OK, true"), seeds / 4);
  }
}

}  // namespace
}  // namespace corva::test
