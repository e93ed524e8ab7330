#include "link/interfaces.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "link/adapters.h"
#include "wirepkt/interface_watch.h"
#include "wirepkt/wirepkt.h"

namespace corva::link {
namespace {

using wirepkt::LinkFacts;

constexpr int kRankPhysical = 0;
constexpr int kRankEthernet = 1;
constexpr int kRankOther = 2;

// Kinds (IFLA_INFO_KIND) by what they are.
constexpr std::array<std::string_view, 9> kTunnelKinds = {
    "vxlan", "geneve", "gretap", "ip6gretap", "erspan", "ip6erspan", "l2tpeth", "bareudp", "gtp"};
constexpr std::array<std::string_view, 6> kSubInterfaceKinds = {"vlan",   "macvlan", "macvtap",
                                                                "ipvlan", "ipvtap",  "macsec"};
constexpr std::array<std::string_view, 6> kVirtualKinds = {"dummy", "ifb",  "nlmon",
                                                           "vrf",   "vcan", "netkit"};

template <size_t N>
bool OneOf(const std::string& kind, const std::array<std::string_view, N>& kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string KindText(const LinkFacts& f) {
  if (f.loopback) return "loopback";
  if (f.wireless) return "wireless";
  if (!f.kind.empty()) return f.kind;
  if (!f.ethernet) return "other";
  return f.hardware ? "ethernet" : "ethernet (virtual)";
}

// The verdict on an interface before the named list and the 16 slots count.
Verdict Judge(const LinkFacts& f, bool named, int* rank) {
  *rank = kRankOther;
  if (f.loopback) return Verdict::kLoopback;
  if (!f.ethernet) return Verdict::kNotEthernet;
  if (OneOf(f.kind, kTunnelKinds)) return Verdict::kTunnel;
  if (!f.up) return Verdict::kDown;
  if (!f.carrier) return Verdict::kNoCarrier;
  const bool master = f.kind == "bridge" || f.kind == "bond" || f.kind == "team";
  const bool sub = OneOf(f.kind, kSubInterfaceKinds);
  if (!master && !sub && !f.wireless && f.kind != "tun") {
    *rank = f.hardware ? kRankPhysical : kRankEthernet;
  }
  if (named) return Verdict::kNamed;
  if (f.kind == "bridge") return Verdict::kBridgeMaster;
  if (master) return Verdict::kBondMaster;
  if (sub) return Verdict::kSubInterface;
  if (f.kind == "tun") return Verdict::kTunTap;
  if (f.wireless) return Verdict::kWireless;
  if (f.kind == "veth" && f.peerElsewhere) return Verdict::kContainerLink;
  if (OneOf(f.kind, kVirtualKinds)) return Verdict::kVirtual;
  return f.hardware ? Verdict::kPhysical : Verdict::kEthernet;
}

}  // namespace

bool IsProbed(Verdict verdict) {
  return verdict == Verdict::kPhysical || verdict == Verdict::kEthernet ||
         verdict == Verdict::kNamed;
}

InterfaceChoice ChooseInterfaces(const std::vector<LinkFacts>& facts,
                                 const std::optional<std::vector<std::string>>& named,
                                 const std::string& namedBy) {
  InterfaceChoice choice;
  choice.known = true;
  choice.namedBy = named ? namedBy : std::string();
  auto isNamed = [&](const std::string& name) {
    return named && std::find(named->begin(), named->end(), name) != named->end();
  };
  for (const LinkFacts& f : facts) {
    InterfaceReport r;
    r.name = f.name;
    r.kind = KindText(f);
    r.up = f.up;
    r.carrier = f.carrier;
    r.named = isNamed(f.name);
    r.verdict = Judge(f, r.named, &r.rank);
    if (named && !r.named && IsProbed(r.verdict)) r.verdict = Verdict::kNotNamed;
    for (const LinkFacts& m : facts) {
      if (f.master != 0 && m.index == f.master) r.master = m.name;
    }
    choice.interfaces.push_back(std::move(r));
  }
  auto find = [&](const std::string& name) -> InterfaceReport* {
    for (InterfaceReport& r : choice.interfaces) {
      if (r.name == name) return &r;
    }
    return nullptr;
  };

  std::vector<InterfaceReport*> order;
  if (named) {
    for (const std::string& name : *named) {
      InterfaceReport* r = find(name);
      if (r == nullptr) {
        InterfaceReport missing;
        missing.name = name;
        missing.kind = "-";
        missing.named = true;
        missing.verdict = Verdict::kMissing;
        choice.problems.push_back(missing);
        continue;
      }
      if (std::find(order.begin(), order.end(), r) != order.end()) continue;
      if (IsProbed(r->verdict)) {
        order.push_back(r);
      } else {
        choice.problems.push_back(*r);
      }
    }
  } else {
    for (InterfaceReport& r : choice.interfaces) {
      if (IsProbed(r.verdict)) order.push_back(&r);
    }
    std::stable_sort(
        order.begin(), order.end(),
        [](const InterfaceReport* a, const InterfaceReport* b) { return a->rank < b->rank; });
  }
  for (size_t i = 0; i < order.size(); ++i) {
    if (i < static_cast<size_t>(kMaxAdapters)) {
      choice.chosen.push_back(order[i]->name);
    } else {
      order[i]->verdict = Verdict::kTooMany;
    }
  }
  // Missing ones are listed too, after the interfaces there are (last: the
  // pointers above point into the list).
  for (const InterfaceReport& p : choice.problems) {
    if (p.verdict == Verdict::kMissing) choice.interfaces.push_back(p);
  }
  return choice;
}

InterfaceChoice SurveyInterfaces() {
  std::vector<LinkFacts> facts;
  if (!wirepkt::InterfaceFacts(&facts)) {
    InterfaceChoice unknown;
    unknown.namedBy = wirepkt::NamedSource();
    return unknown;
  }
  return ChooseInterfaces(facts, wirepkt::AllowedInterfaces(), wirepkt::NamedSource());
}

std::string VerdictText(const InterfaceReport& r, const std::string& namedBy) {
  switch (r.verdict) {
    case Verdict::kPhysical:
      return r.master.empty() ? "physical port" : "physical port of " + r.master;
    case Verdict::kEthernet:
      return r.master.empty() ? "Ethernet interface" : "Ethernet interface, port of " + r.master;
    case Verdict::kNamed:
      return "named by " + namedBy;
    case Verdict::kMissing:
      return "no such interface";
    case Verdict::kDown:
      return "down";
    case Verdict::kNoCarrier:
      return "no carrier";
    case Verdict::kLoopback:
      return "loopback";
    case Verdict::kNotEthernet:
      return "not Ethernet";
    case Verdict::kTunnel:
      return "tunnel; never opened";
    case Verdict::kBridgeMaster:
      return "bridge master; its ports are probed";
    case Verdict::kBondMaster:
      return "bond master; its ports are probed";
    case Verdict::kSubInterface:
      return r.kind + " sub-interface";
    case Verdict::kTunTap:
      return "tun/tap";
    case Verdict::kWireless:
      return "wireless";
    case Verdict::kContainerLink:
      return "container link";
    case Verdict::kVirtual:
      return "virtual, no wire";
    case Verdict::kNotNamed:
      return "not named by " + namedBy;
    case Verdict::kTooMany:
      return "16 adapters are open already";
  }
  return "";
}

std::string ProblemText(const InterfaceReport& r) {
  const std::string name = "interface '" + r.name + "'";
  switch (r.verdict) {
    case Verdict::kMissing:
      return name + " does not exist (see 'corvactl interfaces' or 'ip link')";
    case Verdict::kDown:
      return name + " is down; bring it up ('ip link set " + r.name + " up')";
    case Verdict::kNoCarrier:
      return name + " has no carrier; check that the powerline adapter is plugged in";
    case Verdict::kLoopback:
      return name + " is the loopback interface; name the interface of the powerline adapter";
    case Verdict::kNotEthernet:
      return name + " is not an Ethernet interface (" + r.kind +
             "); name the interface of the powerline adapter";
    case Verdict::kTunnel:
      return name + " is a tunnel (" + r.kind +
             "): frames sent there would leave the machine inside another protocol, so it is "
             "never opened";
    default:
      return name + " cannot be used: " + VerdictText(r, "");
  }
}

}  // namespace corva::link
