// An in-process wire for tests: virtual adapters with MAC addresses, frames
// injected as if they came from the wiring, a record of every frame sent, and
// an optional responder that answers sent frames after a delay.
//
// Time is the platform clock; with a VirtualClock installed, frames that are
// due are delivered whenever time moves, so waits cost no real time. Without
// one, due frames are delivered on every call into the wire.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "frame/layout.h"
#include "frame/mac.h"
#include "wirepkt/backend.h"

namespace corva::wirepkt {

class VirtualWire : public Backend {
 public:
  VirtualWire();
  ~VirtualWire() override;
  VirtualWire(const VirtualWire&) = delete;
  VirtualWire& operator=(const VirtualWire&) = delete;

  // Adds an adapter to the list; returns its index (the order of the list).
  int AddAdapter(const std::string& name, const frame::MacAddress& mac);
  int AdapterCount() const { return static_cast<int>(adapters_.size()); }
  const frame::MacAddress& Mac(int adapter) const { return At(adapter).mac; }
  const std::string& Name(int adapter) const { return At(adapter).name; }

  // A frame arrives at `adapter` from the wiring after delayMs of platform time.
  void Inject(int adapter, const uint8_t* frame, size_t length, uint64_t delayMs = 0);
  void Inject(int adapter, const std::vector<uint8_t>& frame, uint64_t delayMs = 0) {
    Inject(adapter, frame.data(), frame.size(), delayMs);
  }
  // Completes one particular posted read with `frame`, out of posting order and
  // past the filter, as a driver is free to do. Returns false when that record
  // is not posted.
  bool CompleteRead(int adapter, ReadRecord* record, const std::vector<uint8_t>& frame);
  // Delivers every frame that is due now. Returns how many landed in a read.
  int Deliver();

  struct SentFrame {
    int adapter;
    std::vector<uint8_t> bytes;
    uint64_t time;
  };
  const std::vector<SentFrame>& Sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }

  // Called for every frame sent (after it is recorded); may Inject replies.
  using Responder =
      std::function<void(VirtualWire& wire, int adapter, const uint8_t* frame, size_t length)>;
  void SetResponder(Responder responder) { responder_ = std::move(responder); }

  // Faults.
  void SetListAvailable(bool available) { listAvailable_ = available; }
  void SetOpenRefused(int adapter, bool refused) { At(adapter).refuseOpen = refused; }
  void SetSendAccepted(bool accepted) { sendAccepted_ = accepted; }  // W32N_PacketSend answers 0
  // Sends from this source address are refused (answer 0, nothing sent), as
  // the helper refuses a source it does not allow; nullptr: none.
  void SetRefusedSource(const uint8_t* mac);
  void SetSendCompletes(bool completes) { sendCompletes_ = completes; }  // event never signalled
  void SetAdapterGone(int adapter, bool gone) { At(adapter).gone = gone; }

  // Interfaces that come and go, each announced as the system would.
  void Unplug(int adapter);    // gone: sends fail, nothing arrives; announced down
  void PlugBack(int adapter);  // there again; announced up
  void Rename(int adapter, const std::string& name);  // announced as renamed
  void Announce(int adapter);  // an adapter added after the start; announced up
  bool WatchInterfaces() override { return true; }
  void TakeInterfaceEvents(std::vector<InterfaceEvent>* events) override;
  int InterfaceIndex(const char* name) override;  // adapter + 1
  // What the wire tells of its adapters' interfaces: a physical Ethernet
  // port with carrier unless a test set other facts (name and index are the
  // adapter's). An unplugged adapter is not there.
  bool InterfaceFacts(std::vector<LinkFacts>* out) override;
  void SetFacts(int adapter, const LinkFacts& facts) {
    At(adapter).facts = facts;
    At(adapter).factsSet = true;
  }

  // What the link layer did to an adapter.
  bool IsOpen(int adapter) const { return At(adapter).open; }
  int OpenCount(int adapter) const { return At(adapter).opens; }
  int CloseCount(int adapter) const { return At(adapter).closes; }
  size_t PostedReads(int adapter) const { return At(adapter).posted.size(); }
  uint32_t PacketFilter(int adapter) const { return At(adapter).packetFilter; }
  size_t FilterLength(int adapter) const { return At(adapter).filter.size(); }
  size_t Dropped(int adapter) const { return At(adapter).dropped; }

  // Backend.
  Handle OpenAdapterList() override;
  Handle FirstAdapterEntry(Handle list) override;
  Handle NextAdapterEntry(Handle list) override;
  uint32_t AdapterEntryName(Handle entry, char* buffer, uint32_t* size) override;
  void ReleaseAdapterEntry(Handle entry) override;
  void CloseAdapterList(Handle list) override;
  Handle OpenAdapter(const char* name) override;
  int CloseAdapter(Handle adapter) override;
  uint32_t MakeNdisRequest(Handle adapter, AdapterRequest* request) override;
  int SetBPFProgram(Handle adapter, const BpfInstruction* program, uint32_t count) override;
  int PacketSend(Handle adapter, const uint8_t* frame, uint32_t length, uint32_t* count,
                 Overlapped* overlapped) override;
  int PacketRead(Handle adapter, ReadRecord* record, uint32_t* count,
                 Overlapped* overlapped) override;
  int CancelPacketRead(Handle adapter, ReadRecord* record) override;
  uint32_t CompletedReadCount(Handle adapter) override;

 private:
  struct Posted {
    ReadRecord* record;
    Overlapped* overlapped;
  };
  struct Pending {
    uint64_t due;
    uint64_t seq;
    std::vector<uint8_t> bytes;
  };
  struct Adapter {
    std::string name;
    frame::MacAddress mac{};
    bool open = false;
    bool refuseOpen = false;
    bool gone = false;
    int opens = 0;
    int closes = 0;
    uint32_t packetFilter = 0;
    std::vector<BpfInstruction> filter;
    std::deque<Posted> posted;
    std::vector<Pending> pending;
    size_t dropped = 0;
    uint32_t completed = 0;
    LinkFacts facts;
    bool factsSet = false;
  };
  // The adapter of an index the callers got from AddAdapter.
  Adapter& At(int adapter) { return adapters_[static_cast<size_t>(adapter)]; }
  const Adapter& At(int adapter) const { return adapters_[static_cast<size_t>(adapter)]; }
  int IndexOf(Handle adapter) const;
  void Land(Adapter& a, const std::vector<uint8_t>& bytes);
  void Fill(Adapter& a, const Posted& p, const uint8_t* bytes, uint32_t length);

  std::vector<Adapter> adapters_;
  std::vector<SentFrame> sent_;
  std::vector<InterfaceEvent> announced_;
  Responder responder_;
  bool listAvailable_ = true;
  bool sendAccepted_ = true;
  bool refuseSource_ = false;
  uint8_t refusedSource_[frame::kMacLength] = {};
  bool sendCompletes_ = true;
  bool delivering_ = false;
  uint64_t seq_ = 0;
  int listenerId_ = 0;
  Handle listCursor_ = kInvalidHandle;
  bool listOpen_ = false;
};

// Installs a wire as the library's backend for the lifetime of the object.
class ScopedVirtualWire {
 public:
  ScopedVirtualWire() { UseBackend(&wire_); }
  ~ScopedVirtualWire() { UseBackend(nullptr); }
  ScopedVirtualWire(const ScopedVirtualWire&) = delete;
  ScopedVirtualWire& operator=(const ScopedVirtualWire&) = delete;
  VirtualWire& wire() { return wire_; }
  VirtualWire* operator->() { return &wire_; }

 private:
  VirtualWire wire_;
};

}  // namespace corva::wirepkt
