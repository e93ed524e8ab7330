#include "wire/session.h"

#include <pcap/bpf.h>

#include <cstring>

#include "frame/layout.h"
#include "frame/mac.h"

namespace corva::wire {
namespace {

using wirepkt::BpfInstruction;

constexpr uint16_t kLoadHalf = BPF_LD | BPF_H | BPF_ABS;
constexpr uint16_t kJumpEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr uint16_t kReturn = BPF_RET | BPF_K;
constexpr uint16_t kLoadImmediate = BPF_LD | BPF_IMM;
constexpr uint16_t kLoadIndexImmediate = BPF_LDX | BPF_IMM;
constexpr uint32_t kSnapLength = proto::kMaxSendLength;

const BpfInstruction kDropAll[] = {{kReturn, 0, 0, 0}};
constexpr uint32_t kPacketFilterAny = 1;  // any value but 0 delivers what the program accepts
const BpfInstruction kAcceptAll[] = {{kReturn, 0, 0, kSnapLength}};

// The field is big-endian on the wire: bytes 08 00 give 0x0800. The caller must have checked that
// the frame reaches kEtherTypeAt + 2.
uint16_t EtherTypeOf(const uint8_t* frame) {
  return static_cast<uint16_t>((frame[frame::kEtherTypeAt] << 8) | frame[frame::kEtherTypeAt + 1]);
}

const char* RefusalText(uint32_t refused) {
  return refused == proto::kErrLength      ? "frame length out of range"
         : refused == proto::kErrEtherType ? "not a management frame"
                                           : "not from the adapter's address";
}

}  // namespace

bool SendAllowed(const uint8_t* frame, uint32_t length, const uint8_t* mac, uint32_t* error) {
  if (length < proto::kMinSendLength || length > proto::kMaxSendLength) {
    *error = proto::kErrLength;
    return false;
  }
  if (EtherTypeOf(frame) != proto::kManagementEtherType) {
    *error = proto::kErrEtherType;
    return false;
  }
  if (!frame::SameMac(frame + frame::kSource, mac)) {
    *error = proto::kErrSource;
    return false;
  }
  return true;
}

// The result is five instructions longer than the program. On a match the jump skips one
// instruction, from index 1 to index 3, past the return of 0; otherwise that return drops the
// frame. The program must have at least one instruction, since the prefix ends in a load, not a
// return; Apply() passes kAcceptAll when the front end gave none.
std::vector<BpfInstruction> Session::Combine(const BpfInstruction* program, uint32_t count) {
  // Classic BPF jumps only forward, so nothing in the front end's program can
  // reach back past the test in front of it.
  std::vector<BpfInstruction> combined = {
      {kLoadHalf, 0, 0, frame::kEtherTypeAt},
      {kJumpEqual, 1, 0, proto::kManagementEtherType},
      {kReturn, 0, 0, 0},
      {kLoadImmediate, 0, 0, 0},
      {kLoadIndexImmediate, 0, 0, 0},
  };
  if (count > 0) combined.insert(combined.end(), program, program + count);
  return combined;
}

// An incomplete message stays in the reader until later bytes finish it. Complete messages ahead
// of a bad length prefix are still answered, and the error follows their replies.
bool Session::Feed(const uint8_t* data, size_t length) {
  reader_.Feed(data, length);
  const uint8_t* body = nullptr;
  size_t bodyLength = 0;
  while (reader_.Next(&body, &bodyLength)) Handle(body, bodyLength);
  if (reader_.Broken()) {
    Error(proto::kErrMalformed, "message length out of range");
    return false;
  }
  return true;
}

void Session::Ok(const uint8_t* payload, size_t length) {
  proto::AppendMessage(out_, proto::kOk, payload, length);
}

// The payload is the code as four little-endian bytes, then the text without a terminator: code 5
// starts 05 00 00 00. The message length tells the reader where the text ends.
void Session::Error(uint32_t code, const char* text) {
  const size_t length = std::strlen(text);
  std::vector<uint8_t> payload(4 + length);
  for (size_t i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(code >> (8 * i));
  std::memcpy(payload.data() + 4, text, length);
  proto::AppendMessage(out_, proto::kError, payload.data(), payload.size());
}

void Session::Handle(const uint8_t* body, size_t length) {
  const uint8_t type = body[0];
  const uint8_t* p = body + 1;
  const size_t n = length - 1;
  if (type == proto::kReads) return OnReads(p, n);  // answered by nothing
  // Frames captured before this reply go out before it.
  FlushFrames();
  switch (type) {
    case proto::kList:
      return OnList(p, n);
    case proto::kOpen:
      return OnOpen(p, n);
    case proto::kClose:
      return OnClose(p, n);
    case proto::kSetFilter:
      return OnSetFilter(p, n);
    case proto::kSetProgram:
      return OnSetProgram(p, n);
    case proto::kSend:
      return OnSend(p, n);
    case proto::kSendBurst:
      return OnSendBurst(p, n);
    case proto::kDrops:
      return OnDrops(p, n);
    default:
      return Error(proto::kErrUnknown, "unknown request");
  }
}

bool Session::IsOpen(int slot) const {
  return slot >= 0 && slot < static_cast<int>(proto::kMaxAdapters) && adapters_[slot].open;
}

// Returns nullptr for an empty payload as well as for a slot that is out of range or closed.
// Handlers check the payload size first, so they can report nullptr as a missing adapter.
Session::Adapter* Session::OpenAdapter(const uint8_t* payload, size_t length) {
  if (length < 1) return nullptr;
  return IsOpen(payload[0]) ? &adapters_[payload[0]] : nullptr;
}

void Session::OnList(const uint8_t* /*p*/, size_t n) {
  if (n != 0) return Error(proto::kErrMalformed, "list takes no arguments");
  std::vector<uint8_t> payload;
  for (const std::string& name : ports_.List()) {
    // The length must fit the one-byte prefix, and a zero length would end the list early for the
    // receiver. "eth0" is sent as 04 followed by its four letters.
    if (name.empty() || name.size() > proto::kMaxNameLength) continue;
    payload.push_back(static_cast<uint8_t>(name.size()));
    payload.insert(payload.end(), name.begin(), name.end());
  }
  Ok(payload.data(), payload.size());
}

void Session::OnOpen(const uint8_t* p, size_t n) {
  if (n < 1 || n > proto::kMaxNameLength) return Error(proto::kErrMalformed, "bad interface name");
  const std::string name(reinterpret_cast<const char*>(p), n);
  for (char c : name) {
    if (c == '\0' || c == '/' || c == ' ' || static_cast<unsigned char>(c) < 0x21) {
      return Error(proto::kErrMalformed, "bad interface name");
    }
  }
  int slot = 0;
  while (slot < static_cast<int>(proto::kMaxAdapters) && adapters_[slot].open) ++slot;
  if (slot == static_cast<int>(proto::kMaxAdapters)) {
    return Error(proto::kErrFailed, "too many open adapters");
  }
  Adapter& a = adapters_[slot];
  const uint32_t failure = ports_.Open(slot, name, a.mac);
  if (failure != 0) {
    return Error(failure, failure == proto::kErrPermission ? "no permission to open the interface"
                          : failure == proto::kErrNotEthernet ? "not an Ethernet interface"
                                                              : "cannot open the interface");
  }
  a.open = true;
  a.name = name;
  a.packetFilter = 0;
  a.program.clear();
  a.deviceKnown = false;  // a device is learned anew on every opening
  a.probeUntilMs = 0;
  a.credits = 0;
  a.noRead = 0;
  uint8_t reply[1 + proto::kMacLength] = {static_cast<uint8_t>(slot)};
  frame::CopyMac(reply + 1, a.mac);
  Ok(reply, sizeof reply);
}

void Session::OnClose(const uint8_t* p, size_t n) {
  if (n != 1) return Error(proto::kErrMalformed, "close takes an adapter number");
  Adapter* a = OpenAdapter(p, n);
  if (!a) return Error(proto::kErrNoAdapter, "no such adapter");
  ports_.Close(p[0]);
  *a = Adapter{};
  if (separate_) proto::AppendMessage(frameOut_, proto::kClosed, p, 1);
  Ok();
}

// The bits of the filter value are not interpreted: 0 installs the drop-all program, and any other
// value installs the front end's program, or accept-all if there is none, behind the EtherType
// test.
bool Session::Apply(int slot) {
  Adapter& a = adapters_[slot];
  if (a.packetFilter == 0) return ports_.Install(slot, kDropAll, 1);
  const std::vector<BpfInstruction> combined =
      a.program.empty() ? Combine(kAcceptAll, 1)
                        : Combine(a.program.data(), static_cast<uint32_t>(a.program.size()));
  return ports_.Install(slot, combined.data(), static_cast<uint32_t>(combined.size()));
}

void Session::OnSetFilter(const uint8_t* p, size_t n) {
  if (n != 5) return Error(proto::kErrMalformed, "filter takes an adapter and a value");
  Adapter* a = OpenAdapter(p, n);
  if (!a) return Error(proto::kErrNoAdapter, "no such adapter");
  // Apply() reads the stored value, so the new one has to be stored first and the old one put back
  // if the install fails.
  const uint32_t before = a->packetFilter;
  a->packetFilter = proto::GetLe32(p + 1);
  if (!Apply(p[0])) {
    a->packetFilter = before;
    return Error(proto::kErrFailed, "cannot install the filter");
  }
  Ok();
}

void Session::OnSetProgram(const uint8_t* p, size_t n) {
  if (n < 1 + proto::kInstructionBytes || (n - 1) % proto::kInstructionBytes != 0 ||
      (n - 1) / proto::kInstructionBytes > proto::kMaxProgram) {
    return Error(proto::kErrMalformed, "bad program length");
  }
  Adapter* a = OpenAdapter(p, n);
  if (!a) return Error(proto::kErrNoAdapter, "no such adapter");
  const size_t count = (n - 1) / proto::kInstructionBytes;
  std::vector<BpfInstruction> program(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* in = p + 1 + i * proto::kInstructionBytes;
    program[i] = {proto::GetLe16(in), in[2], in[3], proto::GetLe32(in + 4)};
  }
  static_assert(sizeof(bpf_insn) == sizeof(BpfInstruction));
  if (!bpf_validate(reinterpret_cast<const bpf_insn*>(program.data()), static_cast<int>(count))) {
    return Error(proto::kErrProgram, "the filter program is not valid");
  }
  // The kernel has the last word on every program: it is installed now, and
  // while nothing is to be delivered, the drop-all program goes back at once.
  // Refused, the program before stays where it was, in the kernel and here.
  std::vector<BpfInstruction> before = std::move(a->program);
  a->program = std::move(program);
  const uint32_t filter = a->packetFilter;
  a->packetFilter = filter != 0 ? filter : kPacketFilterAny;
  const bool installed = Apply(p[0]);
  a->packetFilter = filter;
  if (!installed) {
    a->program = std::move(before);
    return Error(proto::kErrProgram, "the kernel refused the filter program");
  }
  if (filter == 0 && !Apply(p[0])) return Error(proto::kErrFailed, "cannot install the filter");
  Ok();
}

uint32_t Session::Refusal(const Adapter& a, const uint8_t* frame, uint32_t length) const {
  uint32_t refused = 0;
  const bool fromDevice = a.deviceKnown && length >= frame::kEtherTypeAt &&
                          frame::SameMac(frame + frame::kSource, a.device);
  if (!SendAllowed(frame, length, a.mac, &refused) &&
      !(refused == proto::kErrSource && fromDevice)) {
    return refused;
  }
  return 0;
}

void Session::OnSend(const uint8_t* p, size_t n) {
  if (n < 1) return Error(proto::kErrMalformed, "send takes an adapter and a frame");
  Adapter* a = OpenAdapter(p, n);
  if (!a) return Error(proto::kErrNoAdapter, "no such adapter");
  const uint8_t* frame = p + 1;
  const auto length = static_cast<uint32_t>(n - 1);
  if (const uint32_t refused = Refusal(*a, frame, length)) {
    return Error(refused, RefusalText(refused));
  }
  if (!ports_.Send(p[0], frame, length)) return Error(proto::kErrFailed, "send failed");
  NoteProbe(*a, frame, length);
  Ok();
}

void Session::OnSendBurst(const uint8_t* p, size_t n) {
  if (n < 1) return Error(proto::kErrMalformed, "a burst takes an adapter and frames");
  // The whole burst is checked for its form before anything of it is sent.
  uint32_t frames = 0;
  size_t at = 1;
  while (at < n) {
    if (n - at < 2) return Error(proto::kErrMalformed, "a frame of the burst is cut short");
    const size_t length = proto::GetLe16(p + at);
    at += 2;
    if (length == 0 || n - at < length) {
      return Error(proto::kErrMalformed, "a frame of the burst is cut short");
    }
    at += length;
    ++frames;
  }
  if (frames == 0 || frames > proto::kMaxBurst) {
    return Error(proto::kErrMalformed, "a burst takes 1 to 128 frames");
  }
  Adapter* a = OpenAdapter(p, n);
  if (!a) return Error(proto::kErrNoAdapter, "no such adapter");
  uint32_t sent = 0;
  for (at = 1; at < n; ++sent) {
    const auto length = static_cast<uint32_t>(proto::GetLe16(p + at));
    const uint8_t* frame = p + at + 2;
    at += 2 + length;
    if (Refusal(*a, frame, length) != 0 || !ports_.Send(p[0], frame, length)) break;
    NoteProbe(*a, frame, length);
  }
  std::vector<uint8_t> reply;
  proto::PutLe32(reply, sent);
  Ok(reply.data(), reply.size());
}

void Session::OnReads(const uint8_t* p, size_t n) {
  // Unanswered: a malformed or stale grant (the adapter closed meanwhile) is
  // ignored.
  if (n != 5) return;
  Adapter* a = OpenAdapter(p, n);
  if (!a) return;
  const uint32_t more = proto::GetLe32(p + 1);
  a->credits = more >= proto::kMaxCredits - a->credits ? proto::kMaxCredits : a->credits + more;
}

void Session::OnDrops(const uint8_t* p, size_t n) {
  if (n != 1) return Error(proto::kErrMalformed, "drops takes an adapter number");
  Adapter* a = OpenAdapter(p, n);
  if (!a) return Error(proto::kErrNoAdapter, "no such adapter");
  std::vector<uint8_t> reply;
  proto::PutLe64(reply, a->noRead);
  proto::PutLe64(reply, ports_.RingDrops(p[0]));
  Ok(reply.data(), reply.size());
}

void Session::NoteProbe(Adapter& a, const uint8_t* frame, uint32_t length) {
  // A statistics request to every station from the adapter's own address: the
  // start-up's probe (and the monitor's request).
  if (a.deviceKnown || length <= frame::kKindByte ||
      frame[frame::kEntryType] != frame::kTypeStatistics ||
      frame[frame::kKindByte] != frame::kStatisticsRequestKind ||
      !frame::IsBroadcastMac(frame + frame::kDestination) ||
      !frame::SameMac(frame + frame::kSource, a.mac)) {
    return;
  }
  a.probeUntilMs = ports_.NowMs() + kProbeWindowMs;
}

void Session::Captured(int slot, const uint8_t* frame, uint32_t length) {
  if (!IsOpen(slot) || adapters_[slot].packetFilter == 0) return;
  if (length < frame::kEtherTypeAt + 2 || length > kSnapLength) return;
  if (EtherTypeOf(frame) != proto::kManagementEtherType) return;
  Adapter& a = adapters_[slot];
  Learn(a, frame, length);
  if (a.credits == 0) {
    ++a.noRead;  // the front end has no read posted for it
    return;
  }
  --a.credits;
  if (slot != batchSlot_ || batch_.size() + 2 + length > proto::kMaxMessageBody - 2) {
    FlushFrames();
  }
  if (batch_.empty()) {
    batchSlot_ = slot;
    batch_.push_back(static_cast<uint8_t>(slot));
  }
  proto::PutLe16(batch_, static_cast<uint16_t>(length));
  batch_.insert(batch_.end(), frame, frame + length);
}

bool Session::Arriving(int slot, uint32_t frames) {
  if (!IsOpen(slot)) return true;
  Adapter& a = adapters_[slot];
  const bool teaching = !a.deviceKnown && a.probeUntilMs != 0 && ports_.NowMs() < a.probeUntilMs;
  if (a.packetFilter == 0 || a.credits > 0 || teaching) return true;
  a.noRead += frames;
  return false;
}

void Session::Learn(Adapter& a, const uint8_t* frame, uint32_t length) {
  if (a.deviceKnown || a.probeUntilMs == 0 || length <= frame::kKindByte) return;
  const uint8_t* source = frame + frame::kSource;
  if (frame[frame::kEntryType] != frame::kTypeStatistics ||
      (frame[frame::kKindByte] & frame::kKindReplyBit) != 0 ||
      !frame::SameMac(frame + frame::kDestination, a.mac) ||
      (source[0] & 0x01) != 0 ||  // a group address is no device's
      frame::IsZeroMac(source) || frame::SameMac(source, a.mac)) {
    return;
  }
  if (ports_.NowMs() >= a.probeUntilMs) {
    a.probeUntilMs = 0;  // the window has closed
    return;
  }
  frame::CopyMac(a.device, source);
  a.deviceKnown = true;
  a.probeUntilMs = 0;
}

void Session::FlushFrames() {
  if (!batch_.empty()) {
    proto::AppendMessage(FrameOutput(), proto::kFrames, batch_.data(), batch_.size());
  }
  batch_.clear();
  batchSlot_ = -1;
}

}  // namespace corva::wire
