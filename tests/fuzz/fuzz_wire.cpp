// Hostile byte streams from the front end into corvalink-wire's session, with
// hostile frames from the wire beside them.
//
// The ports stand in for two Ethernet interfaces, eth0 and eth1 (any other
// name is not Ethernet). Properties: nothing is ever sent that is not of the
// management EtherType, 60..1514 bytes long, from the sending adapter's own
// address or that of the one local device learned since the adapter was
// opened (the model below: the first statistics reply addressed to the
// adapter, from a unicast address neither zero nor the adapter's own, captured
// while delivering within the window of a probe the adapter sent from its own
// address), or on an adapter that is not open; every program installed in
// the kernel is the drop-all one or starts with the session's EtherType test,
// and one the kernel refuses (here: one with code 0x00FF) changes nothing;
// every frame handed to the front end is a management frame, and no more are
// handed on than read credits were granted; the answers are well-formed
// messages, one per complete request but read credits.
//
// Input layout: byte 0 is the chunk size in which the rest is fed (0 = all at
// once); the rest is the stream. After each chunk the chunk itself arrives as
// a captured frame on every adapter, and the clock moves on by kStepMs.
#include <cstring>
#include <string>
#include <vector>

#include "frame/layout.h"
#include "fuzz_support.h"
#include "wire/session.h"
#include "wirepkt/backend.h"
#include "wirepkt/helper_protocol.h"

namespace corva::fuzz {
namespace {

namespace proto = wirepkt::helper;
using wirepkt::BpfInstruction;

const uint8_t kMacs[2][6] = {{0x02, 0, 0, 0, 0, 0xE0}, {0x02, 0, 0, 0, 0, 0xE1}};

constexpr uint64_t kStepMs = 700;  // a probe's window spans a few chunks
constexpr uint16_t kRefusedCode = 0x00FF;

bool Same(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, 6) == 0;
}

class FakePorts final : public wire::Ports {
 public:
  const char* broken = nullptr;
  int mac[proto::kMaxAdapters] = {};  // index into kMacs, -1 when closed
  uint64_t now = 0;
  // The model of what the session may have learned, per slot.
  struct Model {
    bool delivering = false;  // the last program installed is not drop-all
    uint64_t probeUntil = 0;
    bool known = false;
    uint8_t device[6] = {};
  } model[proto::kMaxAdapters];

  void Heard(int slot, const uint8_t* f, size_t length) {
    Model& m = model[slot];
    if (mac[slot] < 0 || !m.delivering || m.known || length < frame::kEtherTypeAt + 2 ||
        length > 1514 || !frame::IsManagement(f) || length <= frame::kKindByte) {
      return;
    }
    const uint8_t* source = f + frame::kSource;
    static constexpr uint8_t kZero[6] = {};
    if (f[frame::kEntryType] == frame::kTypeStatistics && (f[frame::kKindByte] & 0x80) == 0 &&
        Same(f + frame::kDestination, kMacs[mac[slot]]) && (source[0] & 1) == 0 &&
        !Same(source, kZero) && !Same(source, kMacs[mac[slot]]) && now < m.probeUntil) {
      m.known = true;
      std::memcpy(m.device, source, 6);
    }
  }

  FakePorts() {
    for (int& m : mac) m = -1;
  }
  std::vector<std::string> List() override { return {"eth0", "eth1"}; }
  uint32_t Open(int slot, const std::string& name, uint8_t out[6]) override {
    if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters) || mac[slot] >= 0) {
      broken = "open of a slot in use";
      return proto::kErrFailed;
    }
    const int which = name == "eth0" ? 0 : name == "eth1" ? 1 : -1;
    if (which < 0) return proto::kErrNotEthernet;
    mac[slot] = which;
    model[slot] = Model{};
    std::memcpy(out, kMacs[which], 6);
    return 0;
  }
  void Close(int slot) override {
    if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters) || mac[slot] < 0) {
      broken = "close of a slot not open";
      return;
    }
    mac[slot] = -1;
    model[slot] = Model{};
  }
  uint64_t NowMs() override { return now; }
  bool Install(int slot, const BpfInstruction* program, uint32_t count) override {
    if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters) || mac[slot] < 0) {
      broken = "program installed on a slot not open";
      return false;
    }
    if (count == 1 && program[0].code == 0x06 && program[0].constant == 0) {
      model[slot].delivering = false;
      return true;
    }
    const std::vector<BpfInstruction> prefix = wire::Session::Combine(nullptr, 0);
    if (count <= prefix.size() ||
        std::memcmp(program, prefix.data(), prefix.size() * sizeof(BpfInstruction)) != 0) {
      broken = "a kernel program without the EtherType test in front";
      return false;
    }
    uint8_t other[60] = {};
    other[frame::kEtherTypeAt] = 0x08;
    if (wirepkt::RunBpf(program, count, other, sizeof other) != 0) {
      broken = "a kernel program that accepts another EtherType";
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (program[i].code == kRefusedCode) return false;  // as the kernel refuses it
    }
    model[slot].delivering = true;
    return true;
  }
  bool Send(int slot, const uint8_t* f, uint32_t length) override {
    if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters) || mac[slot] < 0) {
      broken = "sent on a slot not open";
    } else if (length < 60 || length > 1514) {
      broken = "sent a frame of a length outside Ethernet's";
    } else if (f[frame::kEtherTypeAt] != 0x88 || f[frame::kEtherTypeAt + 1] != 0x7B) {
      broken = "sent a frame of another EtherType";
    } else if (!Same(f + frame::kSource, kMacs[mac[slot]]) &&
               !(model[slot].known && Same(f + frame::kSource, model[slot].device))) {
      broken = "sent a frame from another address";
    } else if (!model[slot].known && Same(f + frame::kSource, kMacs[mac[slot]]) &&
               Same(f + frame::kDestination, frame::kBroadcast) &&
               f[frame::kEntryType] == frame::kTypeStatistics &&
               f[frame::kKindByte] == frame::kStatisticsRequestKind) {
      model[slot].probeUntil = now + wire::kProbeWindowMs;  // a probe
    }
    return true;
  }
};

// Counts the complete requests in the stream as the helper would split it
// (read credits, kReads, are answered by nothing), and adds up the credits
// they grant.
size_t CompleteRequests(const uint8_t* data, size_t size, uint64_t* credits) {
  proto::MessageReader reader;
  reader.Feed(data, size);
  size_t count = 0;
  *credits = 0;
  const uint8_t* body = nullptr;
  size_t length = 0;
  while (reader.Next(&body, &length)) {
    if (body[0] != proto::kReads) {
      ++count;
    } else if (length == 6) {
      *credits += proto::GetLe32(body + 2);
    }
  }
  return count + (reader.Broken() ? 1 : 0);  // the broken length is answered too
}

}  // namespace

const char* RunWire(const uint8_t* data, size_t size) {
  if (size == 0) return nullptr;
  const size_t chunk = data[0] == 0 ? size : data[0];
  const uint8_t* stream = data + 1;
  const size_t streamSize = size - 1;

  FakePorts ports;
  wire::Session session(ports);
  std::vector<uint8_t> output;
  for (size_t at = 0; at < streamSize; at += chunk) {
    const size_t n = std::min(chunk, streamSize - at);
    const bool intact = session.Feed(stream + at, n);
    for (int slot = 0; slot < static_cast<int>(proto::kMaxAdapters); ++slot) {
      ports.Heard(slot, stream + at, n);
      session.Captured(slot, stream + at, static_cast<uint32_t>(n));
    }
    session.FlushFrames();
    ports.now += kStepMs;
    output.insert(output.end(), session.Output().begin(), session.Output().end());
    session.Output().clear();
    if (ports.broken) return ports.broken;
    if (!intact) break;
  }

  proto::MessageReader reader;
  reader.Feed(output.data(), output.size());
  size_t replies = 0;
  uint64_t handedOn = 0;
  const uint8_t* body = nullptr;
  size_t length = 0;
  while (reader.Next(&body, &length)) {
    if (body[0] == proto::kOk || body[0] == proto::kError) {
      ++replies;
      continue;
    }
    if (body[0] != proto::kFrames) return "an answer of an unknown type";
    if (length < 2 || body[1] >= proto::kMaxAdapters) return "frames of no adapter";
    for (size_t at = 2; at < length;) {
      if (length - at < 2) return "a frame length cut off";
      const uint16_t n = proto::GetLe16(body + at);
      at += 2;
      if (length - at < n) return "a frame longer than its message";
      if (n < frame::kEtherTypeAt + 2 || body[at + frame::kEtherTypeAt] != 0x88 ||
          body[at + frame::kEtherTypeAt + 1] != 0x7B) {
        return "delivered a frame of another EtherType";
      }
      at += n;
      ++handedOn;
    }
  }
  if (reader.Broken()) return "an answer with a length out of range";
  uint64_t credits = 0;
  if (replies != CompleteRequests(stream, streamSize, &credits))
    return "not one answer per request";
  if (handedOn > credits) return "handed on more frames than reads were posted";
  return nullptr;
}

}  // namespace corva::fuzz

#ifdef CORVA_LIBFUZZER
CORVA_FUZZ_ENTRY(corva::fuzz::RunWire)
#endif
