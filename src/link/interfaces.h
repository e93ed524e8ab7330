// Which network interfaces the link layer opens: one rule for every front
// end, decided from what the kernel tells of each interface
// (wirepkt/link_facts.h), never from its name.
//
// By default the Ethernet interfaces that can reach a powerline device are
// probed: physical ports, the ports of a bridge or a bond among them, and
// other Ethernet interfaces (a veth whose peer is here) after them. Skipped:
// interfaces that are down or have no carrier, loopback, what is not
// Ethernet, bridge and bond masters (their ports are probed), VLAN, macvlan
// and ipvlan sub-interfaces, tunnels, tun/tap, wireless, virtual interfaces
// without a wire (dummy and the like) and veths whose peer lives in another
// network namespace (container links). At most 16 are opened, physical ports
// first.
//
// Interfaces the user names (-i, WIREPKT_INTERFACES, `interfaces =` in
// corvalink.conf) are opened in the order named, whatever their kind, if they
// are there, up with a carrier and Ethernet; tunnels never (a frame sent on
// one leaves the machine inside another protocol). A named interface that
// cannot be opened is a problem the front end reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wirepkt/link_facts.h"

namespace corva::link {

// Why an interface is, or is not, probed.
enum class Verdict {
  // Probed:
  kPhysical,  // a physical Ethernet port (also one of a bridge or bond)
  kEthernet,  // another Ethernet interface (a veth whose peer is here, ...)
  kNamed,     // named by the user
  // Not probed:
  kMissing,    // named, but no interface has that name
  kDown,       // not brought up
  kNoCarrier,  // up, but no carrier (cable or adapter unplugged)
  kLoopback,
  kNotEthernet,
  kTunnel,        // vxlan, geneve, gretap, ...: never opened, even when named
  kBridgeMaster,  // its ports are probed
  kBondMaster,    // likewise
  kSubInterface,  // VLAN, macvlan, ipvlan
  kTunTap,
  kWireless,
  kContainerLink,  // a veth whose peer is in another network namespace
  kVirtual,        // dummy and other interfaces without a wire
  kNotNamed,       // interfaces were named, and this one is not among them
  kTooMany,        // would be probed, but 16 are open already
};

bool IsProbed(Verdict verdict);

// One interface as the rule saw it.
struct InterfaceReport {
  std::string name;
  std::string kind;  // "ethernet", "bridge", "bond", "vlan", "veth", "vxlan", "wireless", ...
  bool up = false;
  bool carrier = false;
  bool named = false;
  Verdict verdict = Verdict::kNotNamed;
  std::string master;  // the bridge or bond it is a port of, if any
  // How directly it reaches a device: 0 a physical port, 1 another Ethernet
  // interface, 2 a master or sub-interface (named); lower wins when one
  // device is seen behind several adapters.
  int rank = 0;
};

struct InterfaceChoice {
  bool known = false;   // the system told its interfaces (else nothing is decided)
  std::string namedBy;  // where the named interfaces came from; "" when none were named
  // Every interface, in the system's order, then named ones that are missing.
  std::vector<InterfaceReport> interfaces;
  // The ones to open, in slot order (at most 16).
  std::vector<std::string> chosen;
  // The named interfaces that cannot be opened, in the order named.
  std::vector<InterfaceReport> problems;
};

// The rule itself: over the facts of every interface and the names the user
// gave (nothing: none were named).
InterfaceChoice ChooseInterfaces(const std::vector<wirepkt::LinkFacts>& facts,
                                 const std::optional<std::vector<std::string>>& named,
                                 const std::string& namedBy);

// The rule over the system's interfaces as they are now and the names the
// front end gave (wirepkt::AllowedInterfaces).
InterfaceChoice SurveyInterfaces();

// For people: why an interface is (not) probed, in one short phrase
// ("bridge master; its ports are probed", "container link", "named by -i").
std::string VerdictText(const InterfaceReport& report, const std::string& namedBy);

// What is wrong with a named interface, as a sentence that names it and says
// what to do.
std::string ProblemText(const InterfaceReport& report);

}  // namespace corva::link
