// The helper's real interfaces: a packet socket with a receive ring per open
// adapter.
//
// The ring batches in the kernel (TPACKET_V3): it hands over a block of
// frames when the block is full or kBlockTimeoutMs after its first frame, so a
// flood costs one wake-up per block, not one per frame, and no reply waits
// longer than that. Its blocks are sized to what the helper passes on: a block
// of kRingBlockBytes holds no more frame bytes than one kFrames message
// carries (each frame costs the ring more than its 2-byte length in the
// message), and is the smallest that holds such a batch; kRingBlocks of them
// let the kernel fill one while the helper reads another. Management frames
// are small and few.
//
// A program reaches the kernel as a socket filter (SO_ATTACH_FILTER) and in no
// other way: nothing is ever filtered in user space. The drop-all program is
// attached before the socket is bound to its interface, so nothing else enters
// the ring first.
//
// CAP_NET_RAW is raised in the effective set only while a packet socket is
// being made. libpcap only lists the interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/session.h"

namespace corva::wire {

inline constexpr int kBlockTimeoutMs = 1;
inline constexpr uint32_t kRingBlockBytes = proto::kMaxMessageBody;
inline constexpr uint32_t kRingBlocks = 4;
inline constexpr size_t kRingBytesPerAdapter = size_t{kRingBlockBytes} * kRingBlocks;

class PacketPorts final : public Ports {
 public:
  PacketPorts() = default;
  ~PacketPorts() override;
  PacketPorts(const PacketPorts&) = delete;
  PacketPorts& operator=(const PacketPorts&) = delete;

  std::vector<std::string> List() override;
  uint32_t Open(int slot, const std::string& name, uint8_t mac[proto::kMacLength]) override;
  void Close(int slot) override;
  bool Install(int slot, const wirepkt::BpfInstruction* program, uint32_t count) override;
  bool Send(int slot, const uint8_t* frame, uint32_t length) override;
  uint64_t NowMs() override;
  uint64_t RingDrops(int slot) override;

  // Closes the sockets of the adapters closed since the last call. Close
  // only takes a socket out of use (nothing of it is read or waited on any
  // more): the kernel's close of a packet socket waits for the network stack
  // (tens of milliseconds), and the answer to the close need not wait for it.
  void FinishCloses();

  // The descriptor to wait on of an open slot that still works, or -1.
  int Pollable(int slot) const;
  // Hands every frame that has arrived on the slot to sink, oldest first.
  // Before each block of the ring, `gate` (may be null) is told how many
  // frames the block holds: when it answers false it has dealt with them
  // (dropped and counted them) and the block is passed over whole.
  using FrameSink = void (*)(void* context, int slot, const uint8_t* frame, uint32_t length);
  using BlockGate = bool (*)(void* context, int slot, uint32_t frames);
  void Dispatch(int slot, FrameSink sink, void* context, BlockGate gate = nullptr);
  // The wait on the slot's descriptor reported `revents`: an error there
  // (its interface went away or down) marks the slot failed; it delivers
  // nothing more and is no longer waited on, until it is closed.
  void CheckEvents(int slot, short revents);

 private:
  struct Capture {
    int fd = -1;
    uint8_t* ring = nullptr;
    uint32_t next = 0;  // the block to read next
    bool failed = false;
    uint64_t ringDrops = 0;  // counted by the kernel, read and summed here
  };
  Capture* Find(int slot);
  static void Release(Capture& c);
  Capture captures_[proto::kMaxAdapters];
  Capture closing_[proto::kMaxAdapters];  // closed, not yet released
};

// Keeps CAP_NET_RAW in the permitted set (when the process has it) and drops
// every other capability, the ambient and inheritable ones included; the
// effective set is left empty. False when the kernel refuses.
bool KeepOnlyRawCapability();

}  // namespace corva::wire
