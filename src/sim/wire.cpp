#include "sim/wire.h"

#include <string>

#include "platform/clock.h"

namespace corva::sim {

namespace {

platform::VirtualClock* VirtualClockInUse() {
  return dynamic_cast<platform::VirtualClock*>(platform::InstalledClock());
}

// The time on the wire's own scale, without moving a virtual clock.
uint64_t WireNow() {
  if (platform::VirtualClock* clock = VirtualClockInUse()) return clock->Peek();
  return platform::TickMs();
}

}  // namespace

WireAttachment::WireAttachment(Network& network, wirepkt::VirtualWire& wire)
    : network_(network), wire_(wire) {
  if (!network_.Started()) network_.Start(WireNow());
  wire_.SetResponder(
      [this](wirepkt::VirtualWire&, int adapter, const uint8_t* frame, size_t length) {
        const uint64_t now = WireNow();
        // Timed frames that are due go in before the answers, and both calls get the same time.
        Inject(network_.Tick(now));
        Inject(network_.Handle(adapter, frame, length, now));
      });
  if (platform::VirtualClock* clock = VirtualClockInUse()) {
    listenerId_ = clock->AddListener([this](uint64_t now) {
      if (network_.NextTickMs() <= now) Inject(network_.Tick(now));
    });
  }
}

WireAttachment::~WireAttachment() {
  wire_.SetResponder(nullptr);
  if (platform::VirtualClock* clock = VirtualClockInUse()) {
    // An id of 0 means that no listener was registered, as with the real clock.
    if (listenerId_ != 0) clock->RemoveListener(listenerId_);
  }
}

void WireAttachment::Tick() {
  Inject(network_.Tick(WireNow()));
}

void WireAttachment::Inject(const std::vector<Reply>& replies) {
  for (const Reply& r : replies) {
    // With two adapters on the wire, a reply for adapter 2 is dropped here.
    if (r.adapter < 0 || r.adapter >= wire_.AdapterCount()) continue;
    wire_.Inject(r.adapter, r.bytes, r.delayMs);
  }
}

std::unique_ptr<WireAttachment> AttachToWire(Network& network, wirepkt::VirtualWire& wire) {
  return std::make_unique<WireAttachment>(network, wire);
}

frame::MacAddress AdapterMacOf(const Network& network, int adapter) {
  const auto& c = network.scenario().localDevices[static_cast<size_t>(adapter)];
  if (c.adapterMac) return *c.adapterMac;
  return frame::MacAddress{0x02, 0x00, 0x00, 0x00, 0xAD, static_cast<uint8_t>(adapter)};
}

void AddAdapters(const Network& network, wirepkt::VirtualWire& wire) {
  for (int i = 0; i < network.LocalCount(); ++i) {
    wire.AddAdapter("plc" + std::to_string(i), AdapterMacOf(network, i));
  }
}

}  // namespace corva::sim
