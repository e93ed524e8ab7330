// The helper's side of the protocol (wirepkt/helper_protocol.h): parses the
// front end's requests, enforces what the helper allows whatever the front end
// asks, and turns captured frames into kFrames messages.
//
// What it allows:
//   - only the interfaces the ports call Ethernet are listed and opened;
//   - only frames of the management EtherType are delivered: its own test runs
//     in the kernel in front of the front end's program, and again here;
//   - only frames of the management EtherType, 60..1514 bytes long, are sent,
//     from the opened adapter's own hardware address or from the address of
//     the one powerline device attached to that adapter. The program's
//     start-up probes speak as that device (with its address as the source),
//     so the session learns it, but only from an answer to a probe of its own:
//     a statistics request sent through this adapter from the adapter's own
//     address opens a window of kProbeWindowMs, and the first statistics reply
//     (bit 7 of the first body byte clear) that arrives on the adapter within
//     it, addressed to the adapter's own address, from a unicast address that
//     is neither all zero nor the adapter's own, names the device. Nothing
//     else teaches it: no device notice, no frame whose destination equals
//     its source (a local answer to a probe is addressed to the prober, which
//     is then the adapter itself or the device already learned), no frame
//     outside a window, none once a device is known. The device is forgotten
//     when the adapter closes;
//   - a filter program is installed in the kernel or not at all: refused by
//     the kernel, the request fails and the program before stays;
//   - no more frames of an adapter are handed on than the front end has
//     posted reads for (kReads): the rest are dropped here and counted;
// A refused request gets kError and changes nothing.
//
// The ports (the real interfaces, or a test's stand-in) do the system calls;
// the session holds no file descriptors and allocates only while it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wirepkt/helper_protocol.h"
#include "wirepkt/wirepkt.h"

namespace corva::wire {

namespace proto = wirepkt::helper;

class Ports {
 public:
  virtual ~Ports() = default;
  // Names of the interfaces that are up, Ethernet, neither loopback nor a
  // tunnel.
  virtual std::vector<std::string> List() = 0;
  // Opens a capture on the interface as adapter `slot` (0..kMaxAdapters-1)
  // with nothing delivered yet; on success stores its hardware address. On
  // failure returns one of proto::ErrorCode.
  virtual uint32_t Open(int slot, const std::string& name, uint8_t mac[proto::kMacLength]) = 0;
  virtual void Close(int slot) = 0;
  // Installs a kernel filter program on an open adapter; false when the
  // kernel refused it (the program before then stays in place).
  virtual bool Install(int slot, const wirepkt::BpfInstruction* program, uint32_t count) = 0;
  // Puts a frame on the wire; true when all of it went out.
  virtual bool Send(int slot, const uint8_t* frame, uint32_t length) = 0;
  // A steady clock in milliseconds.
  virtual uint64_t NowMs() = 0;
  // Frames the kernel dropped on the adapter since it was opened because its
  // receive ring was full.
  virtual uint64_t RingDrops(int /*slot*/) { return 0; }
};

// How long after a probe its answers teach the local device: the start-up's
// longest wait for an answer (1650 ms) and some time for the device.
inline constexpr uint64_t kProbeWindowMs = 2000;

class Session {
 public:
  explicit Session(Ports& ports) : ports_(ports) {}

  // Takes bytes from the front end and answers every complete request into
  // Output(). False once the stream is broken (a length prefix out of range):
  // the error has been answered and the helper should end.
  bool Feed(const uint8_t* data, size_t length);

  // A captured frame of adapter `slot`; batched until FlushFrames().
  void Captured(int slot, const uint8_t* frame, uint32_t length);
  // `frames` frames of adapter `slot` have arrived together. False when
  // none of them can be handed on and none can teach anything (no credit, no
  // probe's window open): they are counted as dropped here and need not be
  // given to Captured one by one.
  bool Arriving(int slot, uint32_t frames);
  void FlushFrames();

  // What to write to the front end; the caller empties it once written.
  std::vector<uint8_t>& Output() { return out_; }
  // From now on frames (kFrames, kClosed) go into FrameOutput(), to be
  // written on a socket of their own, not into Output().
  void SeparateFrames() { separate_ = true; }
  std::vector<uint8_t>& FrameOutput() { return separate_ ? frameOut_ : out_; }
  // Bytes of frames batched and not yet flushed.
  size_t PendingFrameBytes() const { return batch_.size(); }
  // Read credits the adapter holds, and the frames dropped for want of one
  // since it was opened.
  uint32_t Credits(int slot) const { return IsOpen(slot) ? adapters_[slot].credits : 0; }
  uint64_t DroppedNoRead(int slot) const { return IsOpen(slot) ? adapters_[slot].noRead : 0; }

  bool IsOpen(int slot) const;

  // The program the kernel runs for a front end's program: the management
  // EtherType test, a reset of the registers, then the front end's program.
  static std::vector<wirepkt::BpfInstruction> Combine(const wirepkt::BpfInstruction* program,
                                                      uint32_t count);

 private:
  struct Adapter {
    bool open = false;
    std::string name;
    uint8_t mac[proto::kMacLength] = {};
    uint32_t packetFilter = 0;
    std::vector<wirepkt::BpfInstruction> program;  // empty: none given yet
    bool deviceKnown = false;
    uint8_t device[proto::kMacLength] = {};  // the local device, once known
    uint64_t probeUntilMs = 0;               // a probe's answers teach until then
    uint32_t credits = 0;                    // frames it may still hand on
    uint64_t noRead = 0;                     // frames dropped for want of a credit
  };

  void NoteProbe(Adapter& a, const uint8_t* frame, uint32_t length);
  void Learn(Adapter& a, const uint8_t* frame, uint32_t length);

  void Handle(const uint8_t* body, size_t length);
  void Ok(const uint8_t* payload = nullptr, size_t length = 0);
  void Error(uint32_t code, const char* text);
  Adapter* OpenAdapter(const uint8_t* payload, size_t length);
  bool Apply(int slot);

  void OnList(const uint8_t* p, size_t n);
  void OnOpen(const uint8_t* p, size_t n);
  void OnClose(const uint8_t* p, size_t n);
  void OnSetFilter(const uint8_t* p, size_t n);
  void OnSetProgram(const uint8_t* p, size_t n);
  void OnSend(const uint8_t* p, size_t n);
  void OnSendBurst(const uint8_t* p, size_t n);
  void OnReads(const uint8_t* p, size_t n);
  void OnDrops(const uint8_t* p, size_t n);
  // 0 when the frame may go out of the adapter, else why not.
  uint32_t Refusal(const Adapter& a, const uint8_t* frame, uint32_t length) const;

  Ports& ports_;
  proto::MessageReader reader_;
  std::vector<uint8_t> out_;
  bool separate_ = false;
  std::vector<uint8_t> frameOut_;
  Adapter adapters_[proto::kMaxAdapters];
  int batchSlot_ = -1;
  std::vector<uint8_t> batch_;
};

// True when a frame may be sent from an adapter with hardware address `mac`;
// otherwise false with the error code in *error.
bool SendAllowed(const uint8_t* frame, uint32_t length, const uint8_t* mac, uint32_t* error);

}  // namespace corva::wire
