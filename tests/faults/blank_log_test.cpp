// Blank parameter blocks arriving faster than the monitor asks for them are
// logged at most once per copy and second, so a flood of them cannot make
// every tick rewrite plc.log; the monitor's own requests are still logged.
#include <cstring>

#include "support/engine_fixture.h"

namespace corva::test {
namespace {

Block BlankBlock() {
  Block b{};
  std::memset(b.data(), 0xFF, b.size());
  return b;
}

class BlankLogTest : public EngineTest {
 protected:
  void InjectBlanks(int perCopy) {
    for (int i = 0; i < perCopy; ++i) {
      wire->Inject(0, ParameterReply(frame::kCopyStored, BlankBlock()));
      wire->Inject(0, ParameterReply(frame::kCopyWorking, BlankBlock()));
    }
  }
  static int Count(const std::vector<std::string>& events, const char* tag) {
    int n = 0;
    for (const std::string& e : events) n += e.rfind(tag, 0) == 0 ? 1 : 0;
    return n;
  }
};

TEST_F(BlankLogTest, AFloodOfBlankRepliesIsLoggedOncePerCopyAndSecond) {
  OpenAdapters();
  // Two seconds of ticks, each bringing 50 blank replies of each copy.
  std::vector<size_t> eventsAfterTick;
  for (int tick = 0; tick < 2 * protocol::kTicksPerSecond; ++tick) {
    InjectBlanks(50);
    engine.MonitorTick();
    eventsAfterTick.push_back(LogEvents().size());
  }
  // One event of each copy in the first tick, the next ones a second later.
  EXPECT_EQ(eventsAfterTick[0], 2u);
  EXPECT_EQ(eventsAfterTick[protocol::kTicksPerSecond - 1], 2u);
  EXPECT_EQ(eventsAfterTick[protocol::kTicksPerSecond], 4u);
  EXPECT_EQ(eventsAfterTick.back(), 4u);
  const std::vector<std::string> events = LogEvents();
  EXPECT_EQ(Count(events, "**EEPROM**"), 2);
  EXPECT_EQ(Count(events, "** RAM  **"), 2);

  // A scan starts with a fresh allowance: the answer to its own request is
  // logged at once.
  engine.StartScan(0);
  InjectBlanks(1);
  engine.MonitorTick();
  EXPECT_EQ(LogEvents().size(), 6u);

  // Blank replies never replace the block the monitor keeps; an intact one
  // in the same tick as skipped blank ones is still taken.
  InjectBlanks(5);
  wire->Inject(0, ParameterReply(frame::kCopyStored, SampleBlock()));
  engine.MonitorTick();
  EXPECT_EQ(CurrentLocalParameters(engine), SampleBlock());
  EXPECT_EQ(LogEvents().size(), 6u);
}

}  // namespace
}  // namespace corva::test
