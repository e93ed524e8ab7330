// Puts a simulated network on the in-process virtual wire: every frame that a
// test (or the utility) sends on adapter i reaches the local device of
// adapter i, and the devices' answers are injected with their latency.
//
//   corva::platform::ScopedVirtualClock clock;     // optional, first
//   corva::wirepkt::ScopedVirtualWire wire;
//   corva::sim::Network net(scenario);
//   corva::sim::AddAdapters(net, wire.wire());     // one adapter per local device
//   auto attached = corva::sim::AttachToWire(net, wire.wire());
//
// With a VirtualClock installed, time-driven frames (device notices) go out as
// the clock moves; with the real clock, call Tick() when they are wanted.
#pragma once

#include <memory>

#include "sim/network.h"
#include "wirepkt/virtual_wire.h"

namespace corva::sim {

class WireAttachment {
 public:
  WireAttachment(Network& network, wirepkt::VirtualWire& wire);
  ~WireAttachment();
  WireAttachment(const WireAttachment&) = delete;
  WireAttachment& operator=(const WireAttachment&) = delete;

  // Injects what is due by time alone.
  void Tick();

 private:
  void Inject(const std::vector<Reply>& replies);

  Network& network_;
  wirepkt::VirtualWire& wire_;
  int listenerId_ = 0;
};

// Starts the network now and answers the wire's sent frames until the returned
// object is destroyed (destroy it before the wire and the clock).
std::unique_ptr<WireAttachment> AttachToWire(Network& network, wirepkt::VirtualWire& wire);

// Adds one virtual adapter per local device, named "plc0", "plc1", ..., with the
// scenario's adapterMac (default 02:00:00:00:ad:NN). Wire adapter i is the one of
// local device i, so call it before adding any other adapter; adapters added
// after it have no local device behind them.
void AddAdapters(const Network& network, wirepkt::VirtualWire& wire);

// The adapter MAC that AddAdapters gives local device `adapter`.
frame::MacAddress AdapterMacOf(const Network& network, int adapter);

}  // namespace corva::sim
