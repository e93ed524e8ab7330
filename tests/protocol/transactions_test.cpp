// Key transactions on the virtual wire: the frames each one sends, in order and
// byte for byte; the verification windows and their log lines; the remote
// transactions' reply windows.
#include <functional>

#include "support/engine_fixture.h"

namespace corva::test {
namespace {

// The three keys have no byte in common, so a frame or block that carries the wrong key, or the
// right one shifted by a byte, fails the comparison.
constexpr std::array<uint8_t, 8> kNetworkKey = {0x1A, 0x2C, 0x3E, 0x40, 0x52, 0x64, 0x76, 0x89};
constexpr std::array<uint8_t, 8> kDeviceKey = {0xA1, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08, 0x19};
constexpr std::array<uint8_t, 8> kTempKey = {0x51, 0x62, 0x73, 0x84, 0x95, 0xA7, 0xB9, 0xCB};
const Mac kRemote = StationMac(0x21);

// Mode bytes 23, 24, 25 of the block the tests start from.
constexpr uint8_t kMode1 = 0x05;
// Bit 0 is clear here and bit 6 is clear in kMode1, so both bits show when a transaction sets
// them: 0x12 becomes 0x13 for a temporary key, 0x05 becomes 0x45.
constexpr uint8_t kMode2 = 0x12;
// Differs from the mode values the tests pass (0, 1, 3 and 9), so an overwritten byte 25 can be
// told from an untouched one.
constexpr uint8_t kMode3 = 0x07;

// A 32-byte key frame as it stands on the wire (padded to 60).
Bytes KeyFrame(const Mac& destination, uint8_t number, const std::array<uint8_t, 8>& key,
               bool withMode, uint8_t m1 = 0, uint8_t m2 = 0, uint8_t m3 = 0) {
  // The zero fill matters: the tests compare whole frames, so the padding behind the last entry
  // has to be zero too.
  Bytes f(60, 0);
  std::memcpy(f.data(), destination.data(), 6);
  std::memcpy(f.data() + 6, kAdapterMac.data(), 6);
  f[12] = 0x88;
  f[13] = 0x7B;
  f[14] = withMode ? 2 : 1;
  f[15] = 4;
  f[16] = 9;
  // Length of the key entry: the key number at byte 17 and the eight key bytes at 18 to 25.
  f[17] = number;
  std::memcpy(f.data() + 18, key.data(), 8);
  if (withMode) {
    // The mode entry follows the key directly (18 + 8 = 26). Without it, byte 14 counts one entry,
    // m1 to m3 are ignored and the bytes from 26 on stay zero.
    f[26] = 31;
    f[27] = 3;
    f[28] = m1;
    f[29] = m2;
    f[30] = m3;
  }
  return f;
}

// A mode entry on its own, to the broadcast address. With no key entry ahead of it, it starts at
// byte 15, so the mode bytes stand at 18 to 20 instead of 28 to 30.
Bytes ModeFrame(uint8_t m1, uint8_t m2, uint8_t m3) {
  Bytes f(60, 0);
  std::memset(f.data(), 0xFF, 6);
  std::memcpy(f.data() + 6, kAdapterMac.data(), 6);
  const uint8_t rest[] = {0x88, 0x7B, 1, 31, 3, m1, m2, m3};
  std::memcpy(f.data() + 12, rest, sizeof rest);
  return f;
}

Bytes StationQuery(const Mac& destination) {
  Bytes f(60, 0);
  std::memcpy(f.data(), destination.data(), 6);
  std::memcpy(f.data() + 6, kAdapterMac.data(), 6);
  const uint8_t rest[] = {0x88, 0x7B, 1, 7, 0};
  std::memcpy(f.data() + 12, rest, sizeof rest);
  return f;
}

Bytes StoredBlockRequest() {
  Bytes f(60, 0);
  std::memset(f.data(), 0xFF, 6);
  std::memcpy(f.data() + 6, kAdapterMac.data(), 6);
  // The entry length of 15 covers the selector 0 at byte 17 and 14 more bytes, which keep the
  // zeros of the fill.
  const uint8_t rest[] = {0x88, 0x7B, 1, 25, 15, 0};
  std::memcpy(f.data() + 12, rest, sizeof rest);
  return f;
}

// Responders are handed key, mode and query frames as well, so they filter with this. The selector
// must be 0: a parameter request for another block gets no answer.
bool IsStoredBlockRequest(const uint8_t* f) {
  return f[frame::kEntryType] == frame::kTypeParameter &&
         f[frame::kEntryLength] == frame::kParameterRequestLength && f[frame::kSelector] == 0;
}

// Looks at the type alone, so it accepts both the query SetRemoteKey addresses to one station and
// the broadcast one of DetectDevice.
bool IsStationQuery(const uint8_t* f) {
  return f[frame::kEntryType] == frame::kTypeStationQuery;
}

// Starts with one open adapter whose stored block counts as seen, so setting the local key 1 goes
// through verification unless a test clears paramSeen first.
class TransactionTest : public EngineTest {
 protected:
  void SetUp() override {
    OpenAdapters(1, /*paramSeen=*/true);
    ResetBlock();
  }

  // The block the tests start from, with the stored copy seen.
  void ResetBlock() {
    // Transactions overwrite bytes 14 to 25 of LocalParameters, and tests may clear paramSeen.
    // Table-driven tests call this before each case so that no case inherits the state of the one
    // before.
    engine.link.Adapters[0].paramSeen = 1;
    Block start = SampleBlock();
    start[23] = kMode1;
    start[24] = kMode2;
    start[25] = kMode3;
    std::memcpy(engine.LocalParameters, start.data(), start.size());
  }

  // "Set Local": key 1 to the local device, with mode, mode value 1.
  int SetLocal() {
    // Key number 1 together with the broadcast destination is what makes SetKey record the key in
    // bytes 14 to 22 and, with paramSeen set, verify it. Changing either argument drops both
    // steps.
    return engine.SetKey(0, engine.link.Adapters[0].adapterMac, frame::kBroadcast, 1,
                         kNetworkKey.data(), 1, true, false);
  }

  // Entry i is the time of wire->Sent()[i], so the difference of two neighbours is the wait
  // between those frames.
  std::vector<uint64_t> SentTimes() {
    std::vector<uint64_t> t;
    for (const auto& s : wire->Sent()) t.push_back(s.time);
    return t;
  }
};

// --- SetKey --------------------------------------------------------------------

TEST_F(TransactionTest, SetLocalSendsKeyFrameRecordsItAndVerifiesTheStoredBlock) {
  // The device stores what it was told and reports it back.
  wire->SetResponder([this](wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t) {
    // The block is read when the request arrives, not when the responder is installed. By then
    // SetKey has recorded the new key, so the reply matches and the first window ends.
    if (IsStoredBlockRequest(f))
      w.Inject(adapter, ParameterReply(1, CurrentLocalParameters(engine)), 20);
  });
  const Block before = CurrentLocalParameters(engine);
  EXPECT_EQ(SetLocal(), 1);
  EXPECT_EQ(engine.TransactionBusy, 0);

  const std::vector<Bytes> expected = {
      KeyFrame(kBroadcastMac, 1, kNetworkKey, true, kMode1 | 0x40, kMode2, 1),
      StoredBlockRequest()};
  EXPECT_EQ(SentFrames(), expected);
  const std::vector<uint64_t> t = SentTimes();
  EXPECT_NEAR(static_cast<double>(t[1] - t[0]), 100.0, 3.0);  // the busy wait before verifying

  // Built from the block before the call, so the comparison also proves that bytes outside 14 to
  // 25 were left alone.
  Block after = before;
  after[14] = 1;
  std::memcpy(after.data() + 15, kNetworkKey.data(), 8);
  after[23] = kMode1 | 0x40;
  after[24] = kMode2;
  after[25] = 1;
  EXPECT_EQ(CurrentLocalParameters(engine), after);
  EXPECT_FALSE(std::filesystem::exists("plc.log"));
}

TEST_F(TransactionTest, TransactionBusyIsSetWhileTheKeyFrameGoesOut) {
  // Stays -1 if no key frame goes out, which keeps that failure apart from a flag that was read as
  // 0.
  int busyWhileSending = -1;
  // The responder runs inside the send, so it sees the flag in the middle of SetKey; after the
  // return it would be 0 again.
  wire->SetResponder([&](wirepkt::VirtualWire&, int, const uint8_t* f, size_t) {
    if (f[frame::kEntryType] == frame::kTypeKeyEntry) busyWhileSending = engine.TransactionBusy;
  });
  engine.link.Adapters[0].paramSeen = 0;
  SetLocal();
  EXPECT_EQ(busyWhileSending, 1);
  EXPECT_EQ(engine.TransactionBusy, 0);
}

struct SetKeyCase {
  const char* name;
  int keyNumber;
  Mac destination;
  bool withMode;
  bool temporary;
  int modeValue;
  Bytes frame;
  bool keyRecorded;   // bytes 14-22 of LocalParameters take key number and key
  bool modeRecorded;  // bytes 23-25 take the mode bytes
};

// No case combines key number 1 with the broadcast destination, so none records the key or waits
// for verification, although ResetBlock sets paramSeen. Number 0x101 goes out as 1 (0x101 & 0xFF).
TEST_F(TransactionTest, SetKeyFramesAndLocalParametersWithoutVerification) {
  const SetKeyCase cases[] = {
      {"key number 0 to the local device", 0, kBroadcastMac, true, false, 1,
       KeyFrame(kBroadcastMac, 0, kNetworkKey, true, kMode1 | 0x40, kMode2, 1), false, true},
      {"key number 1 to a remote device", 1, kRemote, true, false, 3,
       KeyFrame(kRemote, 1, kNetworkKey, true, kMode1 | 0x40, kMode2, 3), false, true},
      {"without mode, not temporary: byte 25 still takes the mode value", 0, kBroadcastMac, false,
       false, 9, KeyFrame(kBroadcastMac, 0, kNetworkKey, false), false, true},
      {"temporary: bit 0 of mode byte 2, nothing recorded", 0, kBroadcastMac, true, true, 0,
       KeyFrame(kBroadcastMac, 0, kNetworkKey, true, kMode1 | 0x40, kMode2 | 0x01, 0), false,
       false},
      {"key number 0x101 uses its low byte", 0x101, kRemote, false, true, 0,
       KeyFrame(kRemote, 1, kNetworkKey, false), false, false},
  };
  for (const SetKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetBlock();
    wire->ClearSent();
    const Block before = CurrentLocalParameters(engine);
    const uint64_t start = Now();
    EXPECT_EQ(engine.SetKey(0, engine.link.Adapters[0].adapterMac, c.destination.data(),
                            c.keyNumber, kNetworkKey.data(), c.modeValue, c.withMode, c.temporary),
              1);
    EXPECT_LT(Now() - start, 10u);  // no verification wait
    EXPECT_EQ(SentFrames(), std::vector<Bytes>{c.frame});
    Block expected = before;
    // Recording depends on the temporary flag, not on the frame: the case without mode sends no
    // mode entry, yet bytes 23 to 25 become 0x45, 0x12 and 9.
    if (c.modeRecorded) {
      expected[23] = kMode1 | 0x40;
      expected[24] = kMode2;
      expected[25] = static_cast<uint8_t>(c.modeValue);
    }
    EXPECT_EQ(CurrentLocalParameters(engine), expected);
    EXPECT_EQ(engine.TransactionBusy, 0);
  }
}

TEST_F(TransactionTest, WithoutStoredBlockSeenSetLocalReturnsRightAfterTheSend) {
  engine.link.Adapters[0].paramSeen = 0;
  const uint64_t start = Now();
  EXPECT_EQ(SetLocal(), 1);
  EXPECT_LT(Now() - start, 10u);
  EXPECT_EQ(wire->Sent().size(), 1u);
  EXPECT_EQ(engine.LocalParameters[14], 1);  // still recorded
}

// Replies of the local device to each stored-block request, by attempt.
enum class Reply { kMatching, kDiffering, kWorkingCopy };

// The outer index of the script is the request, the inner lists the replies to it in order of
// arrival. The number of requests is also the number of windows opened.
struct VerifyCase {
  const char* name;
  std::vector<std::vector<Reply>> script;  // per request; missing = silent
  std::vector<std::string> logged;         // event line prefixes, in order
  size_t requests;
};

// A differing block is logged with the attempt number but does not close its window; only a match
// ends the verification. In the third case both differing replies fall into window 0, hence two
// Retry=0 lines, and the match answers request 2.
TEST_F(TransactionTest, VerificationWindowsLogEveryDifferingStoredBlock) {
  const VerifyCase cases[] = {
      {"matching at once", {{Reply::kMatching}}, {}, 1},
      {"differing, then matching in the same window",
       {{Reply::kDiffering, Reply::kMatching}},
       {"**SETNEK**Retry=0 "},
       1},
      {"two differing in one window, matching in the next",
       {{Reply::kDiffering, Reply::kDiffering}, {Reply::kMatching}},
       {"**SETNEK**Retry=0 ", "**SETNEK**Retry=0 "},
       2},
      {"differing in every attempt",
       {{Reply::kDiffering}, {Reply::kDiffering}, {Reply::kDiffering}},
       {"**SETNEK**Retry=0 ", "**SETNEK**Retry=1 ", "**SETNEK**Retry=2 "},
       3},
      {"working copies are neither compared nor logged",
       {{Reply::kWorkingCopy}, {Reply::kWorkingCopy}, {Reply::kWorkingCopy}},
       {},
       3},
      {"silent device", {}, {}, 3},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetBlock();
    wire->ClearSent();
    std::filesystem::remove("plc.log");
    size_t request = 0;
    wire->SetResponder([&](wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t) {
      if (!IsStoredBlockRequest(f)) return;
      if (request < c.script.size()) {
        uint64_t delay = 10;
        for (Reply r : c.script[request]) {
          Block b = CurrentLocalParameters(engine);
          // Block byte 40 is frame byte 58, inside the compared range of 18 to 67, so the flip is
          // sure to be noticed.
          if (r == Reply::kDiffering) b[40] ^= 0xFF;
          // Copy number 2 marks a working copy, 1 the stored one. The delays are 10 and 60 ms, so
          // two replies to one request arrive in the same 500 ms window.
          w.Inject(adapter, ParameterReply(r == Reply::kWorkingCopy ? 2 : 1, b), delay);
          delay += 50;
        }
      }
      ++request;
    });
    const uint64_t start = Now();
    EXPECT_EQ(SetLocal(), 1);
    EXPECT_EQ(request, c.requests);

    const std::vector<uint64_t> t = SentTimes();
    ASSERT_EQ(t.size(), 1 + c.requests);
    // Starts at 2 because t[1] - t[0] is the 100 ms wait after the key frame, not a window.
    for (size_t i = 2; i < t.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(t[i] - t[i - 1]), 500.0, 3.0);  // one window each
    }
    // Of these cases only the silent device meets the condition.
    if (c.requests == 3 && c.script.size() < 3) {
      EXPECT_NEAR(static_cast<double>(Now() - start), 1600.0, 5.0);  // 100 + 3 × 500 ms
    }
    const std::vector<std::string> events = LogEvents();
    ASSERT_EQ(events.size(), c.logged.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].rfind(c.logged[i], 0), 0u) << events[i];
      // 16 characters up to the equals sign, 1 digit and 50 × 3 = 150 for the bytes make 167.
      EXPECT_EQ(events[i].size(), 167u);  // tag, one digit, 50 bytes of three characters
    }
    // The responder holds references to locals of this iteration, so it must be gone before they
    // are.
    wire->SetResponder(nullptr);
  }
}

TEST_F(TransactionTest, ReadThatIsNoManagementFrameIsNotLoggedAsThePreviousReply) {
  // An adapter whose frame filter did not take: any EtherType is delivered.
  wirepkt::W32N_SetBPFProgram(engine.link.Adapters[0].handle, link::EtherTypeFilter, 0);
  wire->SetResponder([this](wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t) {
    if (!IsStoredBlockRequest(f)) return;
    Block differing = CurrentLocalParameters(engine);
    differing[40] ^= 0xFF;
    w.Inject(adapter, ParameterReply(1, differing), 10);
    // A frame with EtherType 0x0800 placed between the differing reply at 10 ms and the matching
    // one at 30 ms. If this read compared the buffer of the previous reply again, a second event
    // would be logged.
    Bytes ip = StationReply(StationMac(1));
    ip[frame::kEtherTypeAt] = 0x08;
    ip[frame::kEtherTypeAt + 1] = 0x00;
    w.Inject(adapter, ip, 20);
    w.Inject(adapter, ParameterReply(1, CurrentLocalParameters(engine)), 30);
  });
  SetLocal();
  EXPECT_EQ(LogEvents().size(), 1u);
}

TEST_F(TransactionTest, KeyFrameRefusedStillRecordsAndVerifies) {
  wire->SetSendAccepted(false);
  // The result is that of the send alone; the key is recorded and the busy flag released just as
  // after an accepted frame.
  EXPECT_EQ(SetLocal(), 0);
  EXPECT_EQ(engine.LocalParameters[14], 1);
  EXPECT_EQ(0, std::memcmp(engine.LocalParameters + 15, kNetworkKey.data(), 8));
  EXPECT_TRUE(wire->Sent().empty());
  EXPECT_EQ(engine.TransactionBusy, 0);
}

TEST_F(TransactionTest, RestoreKeysReturnsOneWhenNothingCanBeSent) {
  wire->SetSendAccepted(false);
  // Unlike SetKey, the result does not tell whether the frames went out: it is 1 even with both
  // refused.
  EXPECT_EQ(engine.RestoreKeys(kDeviceKey.data(), kNetworkKey.data()), 1);
  EXPECT_TRUE(wire->Sent().empty());
}

TEST_F(TransactionTest, RestoreKeysPutsBothKeysBack) {
  engine.link.Adapters[0].paramSeen = 0;
  const Block before = CurrentLocalParameters(engine);
  // Key 0 comes from the block itself, as the pages pass it.
  std::array<uint8_t, 8> key0{};
  // Bytes 6 to 13 hold key 0, just ahead of the key number at 14 and key 1 at 15 to 22.
  std::memcpy(key0.data(), engine.LocalParameters + 6, 8);
  EXPECT_EQ(engine.RestoreKeys(engine.LocalParameters + 6, kNetworkKey.data()), 1);
  const std::vector<Bytes> expected = {
      KeyFrame(kBroadcastMac, 0, key0, true, kMode1 | 0x40, kMode2 | 0x01, 1),
      KeyFrame(kBroadcastMac, 1, kNetworkKey, true, kMode1 | 0x40, kMode2, 1)};
  EXPECT_EQ(SentFrames(), expected);
  // Byte 24 is not listed because it must keep 0x12: the temporary bit goes out with the key 0
  // frame but is not recorded.
  Block after = before;
  after[14] = 1;
  std::memcpy(after.data() + 15, kNetworkKey.data(), 8);
  after[23] = kMode1 | 0x40;
  after[25] = 1;
  EXPECT_EQ(CurrentLocalParameters(engine), after);
}

// --- Remote transactions -------------------------------------------------------

// The local device's working copy as far as the remote transactions read it:
// key frames and mode frames to FF:FF:FF:FF:FF:FF change it, and a request for
// the working copy is answered with it (unless `silent`).
struct WorkingCopy {
  Block block{};
  bool silent = false;
  int requests = 0;
  void Take(wirepkt::VirtualWire& w, int adapter, const uint8_t* f) {
    if (std::memcmp(f, kBroadcastMac.data(), 6) != 0) return;
    const uint8_t type = f[frame::kEntryType];
    if (type == frame::kTypeKeyEntry) {
      if (f[frame::kKeyNumber] == 1) {
        block[14] = 1;
        std::memcpy(block.data() + 15, f + 18, 8);
      }
      if (f[frame::kEntryCount] == 2) std::memcpy(block.data() + 23, f + 28, 3);
    } else if (type == frame::kTypeModeEntry) {
      std::memcpy(block.data() + 23, f + 17, 3);
    } else if (type == frame::kTypeParameter && f[frame::kSelector] == frame::kSelectorWorking) {
      ++requests;
      if (!silent) w.Inject(adapter, ParameterReply(2, block), 5);
    }
  }
};

class RemoteTransactionTest : public TransactionTest {
 protected:
  void SetUp() override {
    TransactionTest::SetUp();
    working.block = CurrentLocalParameters(engine);
  }
  // The local device's working copy answers; `station` sees every other frame.
  void Respond(std::function<void(wirepkt::VirtualWire&, int, const uint8_t*)> station) {
    wire->SetResponder(
        [this, station](wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t) {
          working.Take(w, adapter, f);
          if (station) station(w, adapter, f);
        });
  }
  std::vector<std::string> Kinds() {
    std::vector<std::string> kinds;
    for (const Bytes& f : SentFrames()) kinds.push_back(Describe(f));
    return kinds;
  }
  WorkingCopy working;
};

TEST_F(RemoteTransactionTest, SetRemoteKeySucceedsInTheSecondAttempt) {
  int queries = 0;
  Respond([&](wirepkt::VirtualWire& w, int adapter, const uint8_t* f) {
    if (!IsStationQuery(f)) return;
    ++queries;
    w.Inject(adapter, StationReply(StationMac(0x30)), 30);  // another station: ignored
    if (queries == 2) w.Inject(adapter, StationReply(kRemote), 120);
  });
  const Block before = CurrentLocalParameters(engine);
  EXPECT_EQ(engine.SetRemoteKey(kDeviceKey.data(), kNetworkKey.data(), kRemote.data()), 1);

  // Each attempt reads the working copy back before it asks the remote.
  Bytes working16(60, 0);
  std::memset(working16.data(), 0xFF, 6);
  std::memcpy(working16.data() + 6, kAdapterMac.data(), 6);
  const uint8_t rest[] = {0x88, 0x7B, 1, 25, 15, 16};
  std::memcpy(working16.data() + 12, rest, sizeof rest);
  const std::vector<Bytes> attempt = {
      KeyFrame(kBroadcastMac, 0, kDeviceKey, true, kMode1 | 0x40, kMode2 | 0x01, 0),
      KeyFrame(kRemote, 1, kNetworkKey, false), ModeFrame(kMode1 | 0x40, kMode2 | 0x01, 1),
      working16, StationQuery(kRemote)};
  std::vector<Bytes> expected = attempt;
  expected.insert(expected.end(), attempt.begin(), attempt.end());
  EXPECT_EQ(SentFrames(), expected);
  const std::vector<uint64_t> t = SentTimes();
  EXPECT_NEAR(static_cast<double>(t[5] - t[4]), 500.0, 12.0);  // the first window ran out
  EXPECT_EQ(CurrentLocalParameters(engine), before);           // temporary, no local key
}

// No station query goes out while the local device does not show that it
// sends under the network key: the remote could answer under its device key.
TEST_F(RemoteTransactionTest, SetRemoteKeyAsksNothingWhileTheLocalDeviceDoesNotConfirm) {
  struct Case {
    const char* what;
    bool workingSilent;  // no working copy comes back
    bool modeLost;       // the mode frame never reaches the local device
  };
  for (const Case& c : {Case{"working copy silent", true, false},
                        Case{"mode frame lost: still sending under key 0", false, true}}) {
    SCOPED_TRACE(c.what);
    wire->ClearSent();
    working.block = CurrentLocalParameters(engine);
    working.silent = c.workingSilent;
    int queries = 0;
    wire->SetResponder([&](wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t) {
      if (c.modeLost && f[frame::kEntryType] == frame::kTypeModeEntry) return;
      working.Take(w, adapter, f);
      if (IsStationQuery(f)) {
        ++queries;
        w.Inject(adapter, StationReply(kRemote), 10);  // it would answer under its device key
      }
    });
    const uint64_t start = Now();
    EXPECT_EQ(engine.SetRemoteKey(kDeviceKey.data(), kNetworkKey.data(), kRemote.data()), 0);
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(wire->Sent().size(), 18u);  // 3 x (key 0, key 1, mode, 3 working-copy requests)
    const uint64_t took = Now() - start;  // nine windows of 500 ms
    EXPECT_GE(took, 4500u);
    EXPECT_LE(took, 4600u);
  }
}

TEST_F(RemoteTransactionTest, SetRemoteKeyFailsAfterThreeSilentAttempts) {
  Respond(nullptr);
  const uint64_t start = Now();
  EXPECT_EQ(engine.SetRemoteKey(kDeviceKey.data(), kNetworkKey.data(), kRemote.data()), 0);
  EXPECT_EQ(wire->Sent().size(), 15u);
  const uint64_t took = Now() - start;  // three windows of 500 ms after the queries
  EXPECT_GE(took, 1500u);
  EXPECT_LE(took, 1600u);
}

// A reply that arrived before the query was sent answers an earlier one.
TEST_F(RemoteTransactionTest, AReplyWaitingBeforeTheQueryDoesNotCount) {
  Respond([&](wirepkt::VirtualWire& w, int adapter, const uint8_t* f) {
    // Late answers to earlier queries, landing just before each new query.
    if (f[frame::kEntryType] == frame::kTypeModeEntry) w.Inject(adapter, StationReply(kRemote), 1);
  });
  EXPECT_EQ(engine.SetRemoteKey(kDeviceKey.data(), kNetworkKey.data(), kRemote.data()), 0);
}

TEST_F(RemoteTransactionTest, DetectDeviceIgnoresTheLocalDevicesOwnReply) {
  engine.link.Adapters[0].paramSeen = 0;
  Respond([](wirepkt::VirtualWire& w, int adapter, const uint8_t* f) {
    if (!IsStationQuery(f)) return;
    w.Inject(adapter, StationReply(kDeviceMac), 10);
    w.Inject(adapter, StationReply(kRemote), 40);
  });
  Mac found{};
  EXPECT_EQ(engine.DetectDevice(kDeviceKey.data(), kTempKey.data(), found.data()), 1);
  EXPECT_EQ(found, kRemote);
  const std::vector<Bytes> sent = SentFrames();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], KeyFrame(kBroadcastMac, 0, kDeviceKey, true, kMode1 | 0x40, kMode2 | 0x01, 0));
  EXPECT_EQ(sent[1], KeyFrame(kBroadcastMac, 1, kTempKey, false));
  EXPECT_EQ(sent[2], ModeFrame(kMode1 | 0x40, kMode2 | 0x01, 1));
  EXPECT_EQ(Describe(sent[3]), "param 16");
  EXPECT_EQ(sent[4], StationQuery(kBroadcastMac));
  // The temporary key is recorded as the local device's key 1.
  EXPECT_EQ(engine.LocalParameters[14], 1);
  EXPECT_EQ(0, std::memcmp(engine.LocalParameters + 15, kTempKey.data(), 8));
  EXPECT_EQ(engine.LocalParameters[23], kMode1);  // temporary: mode bytes untouched
}

TEST_F(RemoteTransactionTest, DetectDeviceVerifiesItsTemporaryKeyWhenStoredBlockSeen) {
  Respond([this](wirepkt::VirtualWire& w, int adapter, const uint8_t* f) {
    if (IsStoredBlockRequest(f)) {
      w.Inject(adapter, ParameterReply(1, CurrentLocalParameters(engine)), 20);
    }
    if (IsStationQuery(f)) w.Inject(adapter, StationReply(kRemote), 20);
  });
  Mac found{};
  EXPECT_EQ(engine.DetectDevice(kDeviceKey.data(), kTempKey.data(), found.data()), 1);
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"key 0", "key 1", "param 0", "mode", "param 16",
                                               "query ff"}));
  EXPECT_FALSE(std::filesystem::exists("plc.log"));
}

// The key frame with the temporary key lost: the local device still sends
// under the old network key, which every station holds. No search goes out,
// so no other station can be taken for the typed device.
TEST_F(RemoteTransactionTest, DetectDeviceSearchesOnlyOnceTheTemporaryKeyIsConfirmed) {
  engine.link.Adapters[0].paramSeen = 0;
  int queries = 0;
  wire->SetResponder([&](wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t) {
    if (f[frame::kEntryType] == frame::kTypeKeyEntry && f[frame::kKeyNumber] == 1) return;
    working.Take(w, adapter, f);
    if (IsStationQuery(f)) {
      ++queries;
      w.Inject(adapter, StationReply(StationMac(0x30)), 10);
    }
  });
  Mac found = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(engine.DetectDevice(kDeviceKey.data(), kTempKey.data(), found.data()), 0);
  EXPECT_EQ(queries, 0);
  EXPECT_EQ(found, (Mac{1, 2, 3, 4, 5, 6}));  // untouched
}

TEST_F(RemoteTransactionTest, DetectDeviceWithOnlyTheLocalDeviceAnsweringFails) {
  engine.link.Adapters[0].paramSeen = 0;
  Respond([](wirepkt::VirtualWire& w, int adapter, const uint8_t* f) {
    if (IsStationQuery(f)) w.Inject(adapter, StationReply(kDeviceMac), 10);
  });
  Mac found = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(engine.DetectDevice(kDeviceKey.data(), kTempKey.data(), found.data()), 0);
  EXPECT_EQ(found, (Mac{1, 2, 3, 4, 5, 6}));  // untouched
  EXPECT_EQ(wire->Sent().size(), 15u);
}

TEST_F(RemoteTransactionTest, ConfirmStationTakesOnlyTheAskedDeviceInItsWindow) {
  int queries = 0;
  Respond([&](wirepkt::VirtualWire& w, int adapter, const uint8_t* f) {
    if (!IsStationQuery(f)) return;
    ++queries;
    w.Inject(adapter, StationReply(StationMac(0x30)), 10);  // another station
    if (queries == 2) w.Inject(adapter, StationReply(kRemote), 200);
  });
  // Waiting before the first query: an answer to an earlier one.
  wire->Inject(0, StationReply(kRemote));
  EXPECT_EQ(engine.ConfirmStation(kRemote.data()), 1);
  EXPECT_EQ(queries, 2);
  const std::vector<uint64_t> t = SentTimes();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_NEAR(static_cast<double>(t[1] - t[0]), 500.0, 12.0);  // the first window ran out
}

TEST(ParametersMatch, ComparesFrameBytes18To67WithLocalParameters) {
  const auto owned = std::make_unique<protocol::Engine>();
  protocol::Engine& engine = *owned;
  const Block block = SampleBlock();
  std::memcpy(engine.LocalParameters, block.data(), block.size());
  Bytes reply = ParameterReply(1, block);
  EXPECT_EQ(engine.ParametersMatch(reply.data()), 1);
  reply[17] = 9;  // copy byte: not compared
  EXPECT_EQ(engine.ParametersMatch(reply.data()), 1);
  // The first and the last compared byte (18 + 50 - 1 = 67), so a range that is one byte short at
  // either end fails. Each round changes a fresh copy, so one flipped bit alone must cause the
  // mismatch.
  for (size_t offset : {size_t{18}, size_t{67}}) {
    Bytes changed = reply;
    changed[offset] ^= 1;
    EXPECT_EQ(engine.ParametersMatch(changed.data()), 0) << offset;
  }
}

}  // namespace
}  // namespace corva::test
