// The operations both front ends call, against the simulated home network on
// the virtual wire: what they send, what they store and save, what they
// report, and that the monitor stays out of them from start to end.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/engine.h"
#include "app/read_model.h"
#include "keys/passwords.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "sim/wire.h"
#include "store/config.h"
#include "store/history.h"
#include "store/paths.h"
#include "support/engine_fixture.h"

namespace corva::test {
namespace {

// PutEntry copies a device's MAC only if one of the scenario's remote devices has a key derived
// from this password. AddOutcomes dereferences DeviceOf(kBedroom) without a null check, so these
// passwords and home.json have to change together.
constexpr char kLive[] = "LIVE-3F9A-WB6C-T2HS";
constexpr char kOffice[] = "OFFC-8P4L-ZM2D-K7VQ";
constexpr char kBedroom[] = "BEDR-5T1N-HC9X-R4GY";
constexpr char kWrong[] = "WRNG-0000-0000-0000";  // no device has it

// Uses EXPECT_TRUE because the ASSERT_ macros return without a value and so do not compile in a
// function that returns one. The macro before the file name must be a string literal, as the two
// are joined at compile time.
sim::Scenario HomeScenario() {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::LoadScenarioFile(CORVA_SIM_SCENARIOS "/home.json", &scenario, &error)) << error;
  return scenario;
}

// TransactionBusy at every frame the program sends.
std::vector<int> BusyAtSends;
void RecordBusy(void* engine, const char*, const uint8_t*, uint32_t, bool sent) {
  if (sent) BusyAtSends.push_back(CoreOf(*static_cast<const app::Engine*>(engine)).TransactionBusy);
}

class OperationsTest : public EngineTestOf<app::Engine> {
 protected:
  OperationsTest() : network_(HomeScenario()) {
    engine.ResetSession();
    sim::AddAdapters(network_, wire.wire());
    attached_ = std::make_unique<sim::WireAttachment>(network_, wire.wire());
  }
  // The tap is process-wide and may still carry a pointer to this fixture's engine. This body runs
  // before the base class destroys its members, so the tap is gone before the engine is.
  ~OperationsTest() override {
    wirepkt::SetFrameTap(nullptr, nullptr);
    engine.ResetSession();
  }

  // Start-up, adapter choice, monitor and the first scan, as a front end runs them.
  void Start() {
    engine.HoldMonitor();
    ASSERT_EQ(engine.StartUp(), app::StartOutcome::kStarted);
    ASSERT_TRUE(engine.SelectAdapter());
    engine.StartMonitor();
    // AwaitParameters starts a scan if none is running and may return before that scan is over.
    // The wait after it lets the scan end, so that a test counting frames or scan ends begins with
    // an idle engine.
    ASSERT_TRUE(engine.AwaitParameters(Loop()));
    timers.RunUntil([this] { return !engine.ScanRunning(); }, 20000);
  }

  // The engine waits through this callback: it turns the fixture's timers until `done` holds or
  // the time is up. The callback captures the fixture and must not outlive it.
  app::RunUntil Loop() {
    return [this](const std::function<bool()>& done, uint64_t timeoutMs) {
      timers.RunUntil(done, timeoutMs);
    };
  }

  void PutEntry(int i, const char* password) {
    store::RemoteDeviceEntry& e = core().CurrentProfile().remoteDevices[i];
    store::StoreFieldText(e.devicePassword, password);
    const sim::DeviceState* device = DeviceOf(password);
    if (device) std::memcpy(e.mac, device->mac.data(), 6);
  }

  // Finds a device by deriving the key from the password and comparing eight bytes with the key
  // each simulated remote device holds. Null when none matches, which PutEntry and HoldsNetworkKey
  // rely on.
  const sim::DeviceState* DeviceOf(const char* password) {
    const keys::DeviceKey key = keys::DeriveDeviceKey(password);
    for (const sim::RemoteDeviceConfig& remote : network_.scenario().remoteDevices) {
      const sim::DeviceState* d = network_.Find(remote.mac);
      if (d && std::memcmp(d->deviceKey.data(), key.data(), 8) == 0) return d;
    }
    return nullptr;
  }

  // Looks at the simulated device itself, not at what the engine reported. Network passwords go
  // through the same derivation as device passwords. An unknown device counts as not holding the
  // key.
  bool HoldsNetworkKey(const char* device, const char* networkPassword) {
    const keys::DeviceKey key = keys::DeriveDeviceKey(networkPassword);
    const sim::DeviceState* d = DeviceOf(device);
    return d && std::memcmp(d->networkKey.data(), key.data(), 8) == 0;
  }

  store::SettingsImage Saved() {
    auto memory = std::make_unique<store::SettingsImage>(core().Settings);
    store::LoadSettings(core().Settings, store::Paths{}, store::kDefaultNetworkPassword);
    store::SettingsImage saved = core().Settings;
    core().Settings = *memory;
    return saved;
  }

  // Declared before attached_, which is made from it: members are destroyed in reverse order, so
  // the attachment goes first.
  sim::Network network_;
  std::unique_ptr<sim::WireAttachment> attached_;
};

TEST_F(OperationsTest, SetAllWalksTheTableByEntryReportsEachDeviceAndStaysBusyThroughout) {
  Start();
  PutEntry(0, kLive);
  PutEntry(2, kWrong);  // entry 1 free: the walk goes by entry, not by row number
  std::memcpy(core().CurrentProfile().remoteDevices[2].mac, "\x02\x50\x4c\x00\x09\x09", 6);
  PutEntry(5, kOffice);

  std::vector<std::string> events;
  app::KeyProgress progress;
  progress.begin = [&](int total) { events.push_back("begin " + std::to_string(total)); };
  progress.device = [&](int index, int total, int entry, const frame::MacAddress&) {
    events.push_back("device " + std::to_string(index) + "/" + std::to_string(total) + " entry " +
                     std::to_string(entry));
  };
  progress.result = [&](int index, const app::DeviceOutcome& o) {
    events.push_back("result " + std::to_string(index) +
                     (o.result == app::DeviceResult::kOk ? " OK" : " FAIL"));
  };
  BusyAtSends.clear();
  wirepkt::SetFrameTap(RecordBusy, &engine);
  const app::SetAllResult result = engine.SetAll("Fresh-Net-5", progress);
  wirepkt::SetFrameTap(nullptr, nullptr);

  ASSERT_TRUE(result.accepted);
  EXPECT_TRUE(result.localSent);
  ASSERT_EQ(result.devices.size(), 3u);
  EXPECT_EQ(result.devices[0].entry, 0);
  EXPECT_EQ(result.devices[0].result, app::DeviceResult::kOk);
  EXPECT_EQ(result.devices[1].entry, 2);
  EXPECT_EQ(result.devices[1].result, app::DeviceResult::kFail);
  EXPECT_EQ(result.devices[2].entry, 5);
  EXPECT_EQ(result.devices[2].result, app::DeviceResult::kOk);
  // Every device is given the key first; the results come once the local
  // device's keys are back and each device was asked under them.
  EXPECT_EQ(events, (std::vector<std::string>{"begin 3", "device 0/3 entry 0", "device 1/3 entry 2",
                                              "device 2/3 entry 5", "result 0 OK", "result 1 FAIL",
                                              "result 2 OK"}));
  EXPECT_TRUE(result.localConfirmed);
  EXPECT_TRUE(result.localRestored);

  EXPECT_TRUE(HoldsNetworkKey(kLive, "Fresh-Net-5"));
  EXPECT_TRUE(HoldsNetworkKey(kOffice, "Fresh-Net-5"));
  ASSERT_FALSE(BusyAtSends.empty());
  for (size_t i = 0; i < BusyAtSends.size(); ++i) {
    EXPECT_EQ(BusyAtSends[i], 1) << "frame " << i << " went out with the monitor free to run";
  }
  EXPECT_EQ(core().TransactionBusy, 0);

  // Saved after the last OK: the file holds the new password and both marks.
  const store::AdapterProfile saved = Saved().profiles[0];
  EXPECT_EQ(store::FieldText(saved.networkPassword), "Fresh-Net-5");
  EXPECT_EQ(saved.remoteDevices[0].networkPasswordSet, 1u);
  EXPECT_EQ(saved.remoteDevices[2].networkPasswordSet, 0u);
  EXPECT_EQ(saved.remoteDevices[5].networkPasswordSet, 1u);
  EXPECT_FALSE(result.unsaved);
  EXPECT_FALSE(result.saveFailed);
}

TEST_F(OperationsTest, SetAllSavesNoOldMarkForADeviceThatFailsAfterTheLastOk) {
  Start();
  PutEntry(0, kWrong);
  PutEntry(1, kLive);
  PutEntry(2, kWrong);
  core().CurrentProfile().remoteDevices[2].networkPasswordSet = 1;  // from an earlier Set All
  std::memcpy(core().CurrentProfile().remoteDevices[2].mac, "\x02\x50\x4c\x00\x09\x08", 6);
  const app::SetAllResult result = engine.SetAll("Fresh-Net-5");
  ASSERT_EQ(result.devices.size(), 3u);
  EXPECT_EQ(result.devices[1].result, app::DeviceResult::kOk);
  // Every mark was cleared before the OK's save: what is left after it is no
  // change at all, so nothing waits for the next save.
  EXPECT_FALSE(result.unsaved);
  // The save after the OK already shows the entry still to come without its
  // old mark: the file never says a device holds a key it was not given.
  EXPECT_EQ(Saved().profiles[0].remoteDevices[1].networkPasswordSet, 1u);
  EXPECT_EQ(Saved().profiles[0].remoteDevices[2].networkPasswordSet, 0u);
  ASSERT_TRUE(engine.FinishSession());
  EXPECT_EQ(Saved().profiles[0].remoteDevices[2].networkPasswordSet, 0u);
}

TEST_F(OperationsTest, SetAllRefusesAnInvalidPasswordWithoutSendingOrStoring) {
  Start();
  const size_t sent = wire.wire().Sent().size();
  for (const char* typed : {"abc", "ABCDEFGHIJKLMNOPQRSTUVWXY", "tab\there"}) {
    SCOPED_TRACE(typed);
    const app::SetAllResult result = engine.SetAll(typed);
    EXPECT_FALSE(result.accepted);
    EXPECT_TRUE(result.devices.empty());
  }
  EXPECT_EQ(wire.wire().Sent().size(), sent);
  EXPECT_EQ(store::FieldText(core().CurrentProfile().networkPassword), "TideMoss");
}

TEST_F(OperationsTest, AddOutcomes) {
  Start();
  PutEntry(0, kLive);
  struct Case {
    const char* typed;
    app::AddOutcome outcome;
    bool sends;
  };
  const Case cases[] = {
      {"abc", app::AddOutcome::kInvalid, false},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", app::AddOutcome::kInvalid, false},
      {kLive, app::AddOutcome::kDuplicate, false},
      {kWrong, app::AddOutcome::kNotFound, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const size_t sent = wire.wire().Sent().size();
    const app::AddResult result = engine.Add(c.typed, std::string_view("TideMoss"));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_FALSE(result.setAll.has_value());
    EXPECT_EQ(wire.wire().Sent().size() > sent, c.sends);
    EXPECT_EQ(store::FieldText(core().CurrentProfile().remoteDevices[1].devicePassword), "");
  }

  // Found: the first free entry, the device's MAC, and Set All at once.
  const app::AddResult added = engine.Add(kBedroom, std::string_view("TideMoss"));
  ASSERT_EQ(added.outcome, app::AddOutcome::kAdded);
  EXPECT_EQ(added.entry, 1);
  EXPECT_EQ(0, std::memcmp(added.mac.data(), DeviceOf(kBedroom)->mac.data(), 6));
  ASSERT_TRUE(added.setAll.has_value());
  ASSERT_EQ(added.setAll->devices.size(), 2u);
  EXPECT_EQ(added.setAll->devices[1].entry, 1);
  EXPECT_EQ(added.setAll->devices[1].result, app::DeviceResult::kOk);
  EXPECT_EQ(store::FieldText(Saved().profiles[0].remoteDevices[1].devicePassword), kBedroom);

  // A full table is refused before anything is sent.
  for (int i = 0; i < store::kRemoteDevices; ++i) {
    if (store::FieldText(core().CurrentProfile().remoteDevices[i].devicePassword).empty()) {
      store::StoreFieldText(core().CurrentProfile().remoteDevices[i].devicePassword,
                            "FILL-" + std::to_string(i));
    }
  }
  const size_t sent = wire.wire().Sent().size();
  EXPECT_EQ(engine.Add(kOffice, std::string_view("TideMoss")).outcome, app::AddOutcome::kTableFull);
  EXPECT_EQ(wire.wire().Sent().size(), sent);
}

TEST_F(OperationsTest, AddWithoutANetworkPasswordKeepsTheDeviceInMemoryUntilTheSessionEnds) {
  Start();
  const app::AddResult added = engine.Add(kOffice, std::nullopt);
  ASSERT_EQ(added.outcome, app::AddOutcome::kAdded);
  EXPECT_FALSE(added.setAll.has_value());
  // With no network password there is no Set All, and the save that comes with it does not happen
  // either. The file's entry is still empty although the engine's own is filled.
  EXPECT_EQ(store::FieldText(Saved().profiles[0].remoteDevices[0].devicePassword), "");
  ASSERT_TRUE(engine.FinishSession());
  EXPECT_EQ(store::FieldText(Saved().profiles[0].remoteDevices[0].devicePassword), kOffice);
}

TEST_F(OperationsTest, RemoveFreesOnlyEntriesInUseAndAlwaysSaves) {
  Start();
  PutEntry(0, kLive);
  PutEntry(1, kOffice);
  PutEntry(2, kBedroom);
  // Entries 2 and 0 are in use and are reported in the order asked for, not in table order. 7 and
  // 99 name nothing in use and -1 is no index; these are passed over without an error.
  const int entries[] = {2, 7, 0, -1, 99};
  const app::RemoveResult result = engine.Remove(entries);
  ASSERT_EQ(result.removed.size(), 2u);
  EXPECT_EQ(result.removed[0].entry, 2);
  EXPECT_EQ(result.removed[1].entry, 0);
  const store::AdapterProfile saved = Saved().profiles[0];
  EXPECT_EQ(store::FieldText(saved.remoteDevices[0].devicePassword), "");
  EXPECT_EQ(store::FieldText(saved.remoteDevices[1].devicePassword), kOffice);
  EXPECT_EQ(store::FieldText(saved.remoteDevices[2].devicePassword), "");
  // The MAC stays with a freed entry.
  EXPECT_EQ(0, std::memcmp(saved.remoteDevices[2].mac, DeviceOf(kBedroom)->mac.data(), 6));

  ::unlink("wizard.data");
  // The file was unlinked just before, so its return proves that a save ran even for an empty
  // list.
  EXPECT_FALSE(engine.Remove({}).saveFailed);
  EXPECT_TRUE(std::filesystem::exists("wizard.data")) << "nothing to remove still saves";
}

TEST_F(OperationsTest, AFailedSaveIsReportedAndRemembered) {
  Start();
  PutEntry(0, kLive);
  // A file-size limit far below a save makes every save fail, also for root.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that the save can report.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, so a process without privileges can
  // raise the soft one again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The results are kept and checked only after the limit and the signal handler are back, so no
  // failing check can leave the test process with the small limit.
  const app::SetLocalResult local = engine.SetLocal("Fresh-Net-5");
  const app::RemoveResult removed = engine.Remove(std::vector<int>{0});
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(local.accepted);
  // The local device has its new key although the file could not be written: sending and saving
  // are reported separately.
  EXPECT_TRUE(local.sent);
  EXPECT_TRUE(local.saveFailed);
  EXPECT_TRUE(removed.saveFailed);
  EXPECT_TRUE(engine.SaveFailed());
  // The file keeps what it held: the password of before.
  EXPECT_EQ(store::FieldText(Saved().profiles[0].networkPassword), "TideMoss");
}

TEST_F(OperationsTest, RestoreDefaultStoresTheFactoryPasswordOverALongerOne) {
  Start();
  // 22 characters against the eight of "TideMoss": a copy that merely ended in a zero at byte 8
  // would leave bytes 9 to 21 of the longer password in the field.
  ASSERT_TRUE(engine.SetLocal("A-much-longer-password").accepted);
  const app::SetLocalResult result = engine.RestoreDefault();
  EXPECT_TRUE(result.accepted);
  const store::AdapterProfile saved = Saved().profiles[0];
  EXPECT_EQ(store::FieldText(saved.networkPassword), "TideMoss");
  // The field was zeroed first: nothing of the longer password is left behind.
  for (size_t i = std::strlen("TideMoss"); i < store::kPasswordField; ++i) {
    EXPECT_EQ(saved.networkPassword[i], 0) << i;
  }
  const keys::DeviceKey key = keys::DeriveDeviceKey("TideMoss");
  EXPECT_EQ(0, std::memcmp(network_.Local(0).networkKey.data(), key.data(), 8));
}

TEST_F(OperationsTest, ListenersHearEachScanEndOnceWithTheSnapshotOfIt) {
  Start();
  std::vector<protocol::Notes> heard;
  app::MonitorSnapshot last;
  std::optional<app::NotesListener> listener;
  listener.emplace(engine, [&](const protocol::Notes& notes) {
    heard.push_back(notes);
    if (notes.scansEnded) last = engine.Snapshot();
  });
  engine.BeginScan(/*clearStations=*/true);
  timers.RunUntil([this] { return !engine.ScanRunning(); }, 20000);
  listener.reset();

  int scanEnds = 0;
  for (const protocol::Notes& n : heard) scanEnds += n.scansEnded;
  EXPECT_EQ(scanEnds, 1);
  EXPECT_TRUE(heard.back().lastScanAnswered);
  EXPECT_EQ(last.stations.size(), 4u);
  EXPECT_EQ(last.interface, std::string(core().link.Adapters[0].name));
  EXPECT_EQ(0, std::memcmp(last.deviceMac.data(), network_.Local(0).mac.data(), 6));
  EXPECT_NE(last.quality.text.find("Link Quality: "), std::string::npos);
}

TEST_F(OperationsTest, AwaitParametersStartsAScanOnlyWhenNoneRuns) {
  // The steps of Start without its AwaitParameters, which would already have made the parameters
  // known.
  engine.HoldMonitor();
  ASSERT_EQ(engine.StartUp(), app::StartOutcome::kStarted);
  ASSERT_TRUE(engine.SelectAdapter());
  engine.StartMonitor();
  EXPECT_FALSE(engine.ParametersKnown());
  EXPECT_FALSE(engine.ScanRunning());
  EXPECT_TRUE(engine.AwaitParameters(Loop()));
  EXPECT_TRUE(engine.ParametersKnown());
  // Known: returns at once, without a frame.
  const size_t sent = wire.wire().Sent().size();
  int turns = 0;
  // This callback only counts and turns no timers, so a wait that did take place would show in
  // `turns`.
  EXPECT_TRUE(engine.AwaitParameters([&](const std::function<bool()>&, uint64_t) { ++turns; }));
  EXPECT_EQ(turns, 0);
  EXPECT_EQ(wire.wire().Sent().size(), sent);
}

}  // namespace
}  // namespace corva::test

namespace corva::test {
namespace {

// An engine that goes takes its timers along: the monitor's and the scan's
// would otherwise call into it afterwards.
TEST_F(OperationsTest, AnEngineThatGoesStopsItsMonitorAndScanTimers) {
  const size_t before = timers.ActiveCount();
  auto other = std::make_unique<app::Engine>();
  other->StartMonitor();
  other->BeginScan(/*clearStations=*/false);
  EXPECT_EQ(timers.ActiveCount(), before + 2);
  other.reset();
  EXPECT_EQ(timers.ActiveCount(), before);
}

TEST_F(OperationsTest, RestoreDefaultSendsAFactoryKeyOfTheSettingsFileAsItIs) {
  Start();
  std::vector<std::string> problems;
  engine.SetConfiguration(store::ParseConfig("factory_key = 0123456789abcdef\n", &problems));
  const app::SetLocalResult result = engine.RestoreDefault();
  EXPECT_TRUE(result.accepted);
  EXPECT_TRUE(result.sent);
  const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(0, std::memcmp(network_.Local(0).networkKey.data(), key, 8));
  EXPECT_EQ(store::FieldText(Saved().profiles[0].networkPassword), "") << "no password is known";
}

// After "Set Local", once the scan that follows was answered: no other
// station answers a new password the remote devices do not hold; under the
// password they hold, they do.
TEST_F(OperationsTest, AfterSetLocalTheScanTellsWhetherAnyOtherStationAnswers) {
  Start();
  EXPECT_FALSE(engine.NoOtherStationAnswers()) << "no key operation yet";
  const struct {
    const char* password;
    bool alone;
  } cases[] = {{"NewNetwork1", true}, {"TideMoss", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const uint64_t scans = core().ScansEnded;
    ASSERT_TRUE(engine.SetLocal(c.password).sent);
    EXPECT_FALSE(engine.NoOtherStationAnswers()) << "not before the scan has ended";
    timers.RunUntil([&] { return core().ScansEnded > scans; }, 20000);
    ASSERT_EQ(core().ScansAnswered, core().ScansEnded);
    EXPECT_EQ(engine.NoOtherStationAnswers(), c.alone);
    EXPECT_EQ(engine.Stations().empty(), c.alone);
  }
}

// An adapter unplugged and plugged back just before the cycle's end: its
// device answers the probe at once and the cycle starts over, so no cycle end
// and no statistics reply comes before the station queries: the history
// holds no record of a quality nobody measured ("Poor", no stations), only
// records with the stations' rates.
TEST_F(OperationsTest, AReconnectionLeavesNoRecordBeforeAnythingWasMeasured) {
  Start();
  std::string message;
  ASSERT_TRUE(engine.StartHistory(&message, nullptr)) << message;
  std::vector<std::string> cycles;
  std::optional<app::NotesListener> listener;
  listener.emplace(engine, [&](const protocol::Notes& notes) {
    if (notes.cycleEnded) cycles.push_back(engine.Quality().text);
  });
  // The first scan ended about 4.1 s after it started; the ageing comes at
  // 35.1 s, after the second request of 29.1 s.
  timers.RunFor(26000);
  wire->Unplug(0);
  timers.RunFor(1000);
  wire->PlugBack(0);
  timers.RunFor(4000);  // back before the ageing; its stations went with it
  ASSERT_TRUE(engine.CurrentDevicePresent());
  timers.RunFor(40000);  // the cycle started over: its ageing about 35 s later
  listener.reset();
  engine.StopHistory();
  EXPECT_EQ(cycles, (std::vector<std::string>{"Link Quality: Excellent"}));

  store::HistoryStore history;
  ASSERT_TRUE(history.Open(engine.FilePaths().history, store::HistoryStore::Mode::kRead, &message))
      << message;
  std::vector<store::HistoryRecord> records;
  std::vector<store::HistoryHour> hours;
  ASSERT_TRUE(history.Records(store::HistoryQuery{}, &records, &hours, &message)) << message;
  ASSERT_FALSE(records.empty());
  for (const store::HistoryRecord& r : records) {
    SCOPED_TRACE(r.event);
    EXPECT_EQ(r.qualityText, "Link Quality: Excellent");
    EXPECT_FALSE(r.stations.empty());
  }
}

TEST_F(OperationsTest, TheHistoryGetsOneRecordPerScanEndWithWhatTheSnapshotHeld) {
  Start();
  std::string message;
  ASSERT_TRUE(engine.StartHistory(&message, nullptr)) << message;
  app::MonitorSnapshot last;
  std::optional<app::NotesListener> listener;
  listener.emplace(engine, [&](const protocol::Notes& notes) {
    if (notes.scansEnded) last = engine.Snapshot();
  });
  engine.BeginScan(/*clearStations=*/true);
  timers.RunUntil([this] { return !engine.ScanRunning(); }, 20000);
  listener.reset();
  engine.StopHistory();
  EXPECT_EQ(engine.HistoryOffReason(), "");

  store::HistoryStore history;
  ASSERT_TRUE(history.Open(engine.FilePaths().history, store::HistoryStore::Mode::kRead, &message))
      << message;
  std::vector<store::HistoryRecord> records;
  std::vector<store::HistoryHour> hours;
  ASSERT_TRUE(history.Records(store::HistoryQuery{}, &records, &hours, &message)) << message;
  ASSERT_EQ(records.size(), 1u);
  const store::HistoryRecord& r = records[0];
  EXPECT_EQ(r.event, "scan");
  EXPECT_EQ(r.interface, last.interface);
  EXPECT_EQ(r.deviceMac, last.deviceMac);
  EXPECT_EQ(r.qualityText, last.quality.text);
  EXPECT_EQ(r.qualityPosition, last.quality.position);
  ASSERT_EQ(r.stations.size(), last.stations.size());
  ASSERT_FALSE(r.stations.empty());
  // The snapshot lists in descending MAC order, the history in ascending.
  for (size_t i = 0; i < r.stations.size(); ++i) {
    const app::StationSnapshot& s = last.stations[last.stations.size() - 1 - i];
    EXPECT_EQ(r.stations[i].mac, s.mac);
    EXPECT_EQ(r.stations[i].rate.value_or(0.0), s.rate);
  }
}

}  // namespace
}  // namespace corva::test

namespace corva::test {
namespace {

// The key operations wait for the local device's parameter block themselves,
// turning the loop the front end gave once; the front end's stop ends such a
// wait and the operation with it, before any key frame.
TEST_F(OperationsTest, KeyOperationsWaitForTheParametersThemselvesAndStopWhenTold) {
  engine.HoldMonitor();
  ASSERT_EQ(engine.StartUp(), app::StartOutcome::kStarted);
  ASSERT_TRUE(engine.SelectAdapter());
  engine.StartMonitor();
  ASSERT_FALSE(engine.ParametersKnown());
  auto keyFrames = [this] {
    size_t n = 0;
    for (const Bytes& f : SentFrames())
      if (f[frame::kEntryType] == frame::kTypeKeyEntry) ++n;
    return n;
  };

  // Stopped: the wait is turned once, returns at the stop, and nothing is sent.
  int turns = 0;
  bool stop = true;
  engine.SetParameterWait([&](const std::function<bool()>&, uint64_t) { ++turns; },
                          [&] { return stop; });
  struct Stopped {
    const char* name;
    std::function<bool()> run;  // true: the result says it was interrupted
  };
  const Stopped cases[] = {
      {"set local", [this] { return engine.SetLocal("Fresh-Net-5").interrupted; }},
      {"restore default", [this] { return engine.RestoreDefault().interrupted; }},
      {"set all", [this] { return engine.SetAll("Fresh-Net-5").interrupted; }},
      {"add", [this] { return engine.Add(kBedroom, std::string_view("TideMoss")).interrupted; }},
  };
  for (const Stopped& c : cases) {
    SCOPED_TRACE(c.name);
    const int turnsBefore = turns;
    EXPECT_TRUE(c.run());
    EXPECT_EQ(turns, turnsBefore + 1);
    EXPECT_EQ(keyFrames(), 0u);
    EXPECT_EQ(core().TransactionBusy, 0);
  }
  // A password the rules refuse is refused without a wait.
  EXPECT_FALSE(engine.SetLocal("abc").accepted);
  EXPECT_EQ(turns, static_cast<int>(std::size(cases)));

  // Not stopped: the loop runs until the block came, then the key goes out.
  stop = false;
  engine.SetParameterWait(Loop(), [&] { return stop; });
  const app::SetLocalResult result = engine.SetLocal("Fresh-Net-5");
  EXPECT_FALSE(result.interrupted);
  EXPECT_TRUE(engine.ParametersKnown());
  EXPECT_TRUE(result.sent);
  EXPECT_TRUE(result.confirmed);
  EXPECT_GT(keyFrames(), 0u);
  engine.SetParameterWait({});
}

}  // namespace
}  // namespace corva::test
