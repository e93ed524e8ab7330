// Shared ground for the monitor and transaction tests: a temporary working
// directory (plc.log and wizard.data land there), the virtual clock and wire,
// a loop timer service, a recording of the engine's events, builders for the frames a local
// device and remote stations send, and a fresh engine per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/build.h"
#include "frame/layout.h"
#include "frame/reader.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "protocol/engine.h"
#include "protocol/events.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/settings.h"
#include "support/engine_access.h"
#include "support/scratch_dir.h"
#include "wirepkt/virtual_wire.h"

namespace corva::test {

using Bytes = std::vector<uint8_t>;
using Mac = frame::MacAddress;

inline constexpr Mac kAdapterMac = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
inline constexpr Mac kAdapterMac2 = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x02};
inline constexpr Mac kAdapterMac3 = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x03};
inline constexpr Mac kDeviceMac = {0x00, 0x0B, 0x3B, 0x00, 0x00, 0x01};
inline constexpr Mac kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline Mac StationMac(uint8_t n) {
  return {0x00, 0x0B, 0x3B, 0x10, 0x00, n};
}

// --- Frames as devices send them ---------------------------------------------

inline Bytes Header(const Mac& destination, const Mac& source, uint8_t type, uint8_t length,
                    size_t size) {
  Bytes f(size, 0);
  frame::WriteHeader(f.data(), source.data(), destination.data(), 1, type, length);
  return f;
}

inline Bytes StationReply(const Mac& from, const Mac& to = kAdapterMac) {
  return Header(to, from, frame::kTypeStationReply, 4, frame::kMinFrame);
}

struct RateEntry {
  Mac mac;
  uint16_t value;
};

inline Bytes StatisticsReply(const std::vector<RateEntry>& records, uint8_t kind = 2,
                             const Mac& from = kDeviceMac, const Mac& to = kAdapterMac) {
  Bytes f = Header(to, from, frame::kTypeStatistics, 187, frame::kStatisticsReplySize);
  f[frame::kKindByte] = kind;
  for (size_t j = 0; j < records.size() && j < frame::kRateRecordCount; ++j) {
    uint8_t* r = f.data() + frame::kRateRecords + frame::kRateRecordSize * j;
    std::memcpy(r + frame::kRateRecordMac, records[j].mac.data(), 6);
    r[frame::kRateRecordValue] = static_cast<uint8_t>(records[j].value & 0xFF);
    r[frame::kRateRecordValue + 1] = static_cast<uint8_t>(records[j].value >> 8);
    r[8] = 0xEE;  // bytes 8-11 of a record are not read
  }
  return f;
}

using Block = std::array<uint8_t, frame::kBlockSize>;

// A block that is not blank: head bytes differ, every byte distinct.
inline Block SampleBlock(uint8_t seed = 0x30) {
  Block b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

inline Bytes ParameterReply(uint8_t copy, const Block& block, const Mac& from = kDeviceMac,
                            const Mac& to = kAdapterMac) {
  Bytes f(frame::kParameterReplySize, 0);
  frame::BuildParameterReply(f, from.data(), to.data(), copy, block.data());
  return f;
}

inline Block CurrentLocalParameters(const protocol::Engine& engine) {
  Block b{};
  std::memcpy(b.data(), engine.LocalParameters, b.size());
  return b;
}

// All zero when the frame is too short.
inline Mac MacAt(const Bytes& f, size_t offset) {
  return frame::Reader(f).mac(offset);
}

// Short readable names of frames the program sends, for schedule tables.
inline std::string Describe(const Bytes& bytes) {
  frame::Reader f(bytes);
  char text[64];
  switch (f.u8(frame::kEntryType)) {
    case frame::kTypeStationQuery:
      std::snprintf(text, sizeof text, "query %02x", f.u8(frame::kDestination + 5));
      return text;
    case frame::kTypeParameter:
      std::snprintf(text, sizeof text, "param %d", f.u8(frame::kSelector));
      return text;
    case frame::kTypeStatistics:
      return "stats";
    case frame::kTypeKeyEntry:
      std::snprintf(text, sizeof text, "key %d", f.u8(frame::kKeyNumber));
      return text;
    case frame::kTypeModeEntry:
      return "mode";
    default:
      return "other";
  }
}

// --- The window --------------------------------------------------------------

// Serves as the protocol engine's events and as an app::Engine's observer
// (the same events, told the same way).
class RecordingEvents : public protocol::Events, public app::Observer {
 public:
  std::vector<std::string> calls;  // in order
  int position = -1;
  protocol::LinkLevel level = protocol::LinkLevel::kPoor;
  std::string text;
  int scanSteps = 0;
  int scanEnds = 0;
  int stationChanges = 0;  // deliveries that changed the station table

  void ScanStep() override {
    ++scanSteps;
    calls.push_back("scan step");
  }
  void ScanEnded(bool answered) override {
    ++scanEnds;
    calls.push_back(answered ? "scan ended: answered" : "scan ended: timed out");
  }
  void LinkQualityChanged(const protocol::LinkQuality& q) override {
    position = q.position;
    level = q.level;
    text = q.text;
    calls.push_back("link quality " + std::to_string(q.position) + " " + q.text);
  }
  void Changed(const protocol::Notes& notes) override {
    if (notes.changes & protocol::kChangeStations) {
      ++stationChanges;
      calls.push_back("stations changed");
    }
  }
};

inline void Watch(protocol::Engine& engine, RecordingEvents& told) {
  engine.SetEvents(&told);
}
inline void Unwatch(protocol::Engine& engine, RecordingEvents& /*told*/) {
  engine.SetEvents(nullptr);
}
inline void Watch(app::Engine& engine, RecordingEvents& told) {
  engine.AddObserver(told);
}
inline void Unwatch(app::Engine& engine, RecordingEvents& told) {
  engine.RemoveObserver(told);
}

// --- Files -------------------------------------------------------------------

// plc.log and wizard.data land in a fresh working directory per test.
class TempWorkDir : public testsupport::ScratchWorkDir {
 public:
  TempWorkDir() : ScratchWorkDir("corva-engine-test") {}
};

// Lines of a text file without their CR LF ends.
inline std::vector<std::string> FileLines(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find("\r\n", start);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Event lines of plc.log (every second line; the others are time lines).
inline std::vector<std::string> LogEvents() {
  std::vector<std::string> lines = FileLines("plc.log");
  std::vector<std::string> events;
  for (size_t i = 1; i < lines.size(); i += 2) events.push_back(lines[i]);
  return events;
}

// --- The engine ----------------------------------------------------------------

// A fresh engine on the virtual wire for every test: the clock is created
// before the wire so that the wire delivers frames whenever virtual time
// moves, and the engine last, so that it goes first.
template <class EngineType>
class EngineTestOf : public ::testing::Test {
 protected:
  EngineTestOf() {
    platform::InstallTimerService(&timers);
    Watch(engine, told);
  }
  ~EngineTestOf() override {
    core().link.CloseAdapters();
    Unwatch(engine, told);
    platform::InstallTimerService(nullptr);
  }

  // The protocol engine: `engine` itself, or the one inside app::Engine.
  protocol::Engine& core() { return CoreOf(engine); }

  // Opens `count` adapters; adapter 0 has a known local device of kind 2.
  void OpenAdapters(int count = 1, bool paramSeen = true) {
    const Mac macs[] = {kAdapterMac, kAdapterMac2, kAdapterMac3};
    for (int i = 0; i < count; ++i) wire->AddAdapter("veth" + std::to_string(i), macs[i]);
    ASSERT_EQ(core().link.OpenAdapters(), 1);
    ASSERT_EQ(core().link.AdapterCount, count);
    link::AdapterSlot& slot = core().link.Adapters[0];
    slot.deviceFound = 1;
    slot.deviceKind = 2;
    slot.paramSeen = paramSeen ? 1 : 0;
    std::memcpy(slot.deviceMac, kDeviceMac.data(), 6);
    std::memcpy(core().CurrentProfile().adapterMac, kAdapterMac.data(), 6);
  }

  void UseStation(int index, const Mac& mac, double rate = 0.0, uint32_t seen = 0) {
    store::StationEntry& e = core().CurrentProfile().stations[index];
    e.inUse = 1;
    std::memcpy(e.mac, mac.data(), 6);
    e.rate = rate;
    e.seenCount = seen;
  }

  // As if the monitor had just sent the current adapter's statistics request:
  // a reply of the local device answers it within its window.
  void AwaitStatistics() {
    core().StatisticsAdapter = core().CurrentAdapter;
    core().StatisticsTicksLeft = protocol::kStatisticsWindowTicks;
  }

  std::vector<Bytes> SentFrames() {
    std::vector<Bytes> out;
    for (const auto& s : wire.wire().Sent()) out.push_back(s.bytes);
    return out;
  }

  uint64_t Now() { return clock.clock().Peek(); }

  TempWorkDir dir;
  platform::ScopedVirtualClock clock;
  wirepkt::ScopedVirtualWire wire;
  platform::LoopTimerService timers;
  RecordingEvents told;  // what the engine told its front end
  std::unique_ptr<EngineType> owned = std::make_unique<EngineType>();
  EngineType& engine = *owned;
};

using EngineTest = EngineTestOf<protocol::Engine>;

}  // namespace corva::test
