// The helper's real interfaces: libpcap captures on Ethernet interfaces.
//
// A capture batches in the kernel: the packet ring hands over a block of
// frames when it is full or kBlockTimeoutMs after its first frame, so a flood
// costs one wake-up per block, not one per frame, and no reply waits longer
// than that. CAP_NET_RAW is raised in the effective set only while a capture
// is being opened.
#pragma once

#include <pcap/pcap.h>

#include <string>
#include <vector>

#include "wire/session.h"

namespace corva::wire {

inline constexpr int kBlockTimeoutMs = 1;

class PcapPorts final : public Ports {
 public:
  PcapPorts() = default;
  ~PcapPorts() override;
  PcapPorts(const PcapPorts&) = delete;
  PcapPorts& operator=(const PcapPorts&) = delete;

  std::vector<std::string> List() override;
  uint32_t Open(int slot, const std::string& name, uint8_t mac[proto::kMacLength]) override;
  void Close(int slot) override;
  bool Install(int slot, const wirepkt::BpfInstruction* program, uint32_t count) override;
  bool Send(int slot, const uint8_t* frame, uint32_t length) override;
  uint64_t NowMs() override;

  // The capture of an open slot, or nullptr.
  pcap_t* Capture(int slot) const;
  // The capture of an open slot that still works (to wait on), or nullptr.
  pcap_t* Pollable(int slot) const;
  // The slot's capture has failed (its interface went away): it delivers
  // nothing more and is no longer waited on, until it is closed.
  void MarkFailed(int slot);

 private:
  pcap_t* captures_[proto::kMaxAdapters] = {};
  bool failed_[proto::kMaxAdapters] = {};
};

// Keeps CAP_NET_RAW in the permitted set (when the process has it) and drops
// every other capability, the ambient and inheritable ones included; the
// effective set is left empty. False when the kernel refuses.
bool KeepOnlyRawCapability();

}  // namespace corva::wire
