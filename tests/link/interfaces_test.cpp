// The interface rule over facts as rtnetlink and sysfs report them for the
// interfaces real machines have: which are probed, why the others are not,
// the order of the slots and what a named interface that cannot be used is.
#include "link/interfaces.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wirepkt/link_facts.h"

namespace corva::link {
namespace {

using wirepkt::LinkFacts;

// Facts as recorded: name, index, Ethernet, loopback, up, carrier, IFLA_INFO_KIND,
// IFLA_INFO_SLAVE_KIND, IFLA_MASTER, IFLA_LINK_NETNSID present, sysfs device,
// sysfs wireless.
LinkFacts Facts(const char* name, int index, const char* kind = "", bool hardware = true) {
  LinkFacts f;
  f.name = name;
  f.index = index;
  f.ethernet = true;
  f.up = true;
  f.carrier = true;
  f.kind = kind;
  f.hardware = hardware;
  return f;
}

struct Case {
  const char* what;
  LinkFacts facts;
  bool named;
  Verdict verdict;
  const char* text;  // VerdictText with namedBy "-i"
};

LinkFacts Loopback() {
  LinkFacts f = Facts("lo", 1, "", false);
  f.loopback = true;
  f.ethernet = false;
  return f;
}
LinkFacts PortOf(LinkFacts f, const char* masterKind, int master) {
  f.portOf = masterKind;
  f.master = master;
  return f;
}
LinkFacts NoCarrier(LinkFacts f) {
  f.carrier = false;
  return f;
}
LinkFacts Down(LinkFacts f) {
  f.up = false;
  f.carrier = false;
  return f;
}
LinkFacts Wireless(LinkFacts f) {
  f.wireless = true;
  return f;
}
LinkFacts PeerElsewhere(LinkFacts f) {
  f.peerElsewhere = true;
  return f;
}
LinkFacts NotEthernet(LinkFacts f) {
  f.ethernet = false;
  return f;
}

TEST(InterfaceRuleTest, EachKindOfInterface) {
  // Index 20 is a bridge (br-lan), 30 a bond (bond0) in the list below.
  const Case cases[] = {
      {"physical port", Facts("enp3s0", 2), false, Verdict::kPhysical, "physical port"},
      {"bridge master", Facts("br-lan", 20, "bridge", false), false, Verdict::kBridgeMaster,
       "bridge master; its ports are probed"},
      {"bridge port", PortOf(Facts("eth1", 21), "bridge", 20), false, Verdict::kPhysical,
       "physical port of br-lan"},
      {"bond master", Facts("bond0", 30, "bond", false), false, Verdict::kBondMaster,
       "bond master; its ports are probed"},
      {"bond port", PortOf(Facts("eno1", 31), "bond", 30), false, Verdict::kPhysical,
       "physical port of bond0"},
      {"vlan", Facts("eth0.7", 4, "vlan", false), false, Verdict::kSubInterface,
       "vlan sub-interface"},
      {"macvlan", Facts("mv0", 5, "macvlan", false), false, Verdict::kSubInterface,
       "macvlan sub-interface"},
      {"ipvlan", Facts("ipv0", 6, "ipvlan", false), false, Verdict::kSubInterface,
       "ipvlan sub-interface"},
      {"vxlan", Facts("vx0", 7, "vxlan", false), false, Verdict::kTunnel, "tunnel; never opened"},
      {"geneve", Facts("gnv0", 8, "geneve", false), false, Verdict::kTunnel,
       "tunnel; never opened"},
      {"gretap", Facts("gt0", 9, "gretap", false), false, Verdict::kTunnel, "tunnel; never opened"},
      {"tap", Facts("tap0", 10, "tun", false), false, Verdict::kTunTap, "tun/tap"},
      {"wireless", Wireless(Facts("wlp2s0", 11)), false, Verdict::kWireless, "wireless"},
      {"veth, peer here", Facts("ctlA", 12, "veth", false), false, Verdict::kEthernet,
       "Ethernet interface"},
      {"veth, peer in another namespace", PeerElsewhere(Facts("veth1a2b", 13, "veth", false)),
       false, Verdict::kContainerLink, "container link"},
      {"container link on docker0",
       PortOf(PeerElsewhere(Facts("veth9", 14, "veth", false)), "bridge", 20), false,
       Verdict::kContainerLink, "container link"},
      {"no carrier", NoCarrier(Facts("enp4s0", 15)), false, Verdict::kNoCarrier, "no carrier"},
      {"down", Down(Facts("enp5s0", 16)), false, Verdict::kDown, "down"},
      {"loopback", Loopback(), false, Verdict::kLoopback, "loopback"},
      {"not Ethernet", NotEthernet(Facts("wg0", 17, "wireguard", false)), false,
       Verdict::kNotEthernet, "not Ethernet"},
      {"dummy", Facts("dummy0", 18, "dummy", false), false, Verdict::kVirtual, "virtual, no wire"},
      // Named: whatever the kind...
      {"named bridge master", Facts("br-lan", 20, "bridge", false), true, Verdict::kNamed,
       "named by -i"},
      {"named container link", PeerElsewhere(Facts("veth1a2b", 13, "veth", false)), true,
       Verdict::kNamed, "named by -i"},
      {"named wireless", Wireless(Facts("wlp2s0", 11)), true, Verdict::kNamed, "named by -i"},
      {"named vlan", Facts("eth0.7", 4, "vlan", false), true, Verdict::kNamed, "named by -i"},
      // ... but never a tunnel, and only when it can carry frames.
      {"named vxlan", Facts("vx0", 7, "vxlan", false), true, Verdict::kTunnel,
       "tunnel; never opened"},
      {"named, down", Down(Facts("enp5s0", 16)), true, Verdict::kDown, "down"},
      {"named, no carrier", NoCarrier(Facts("enp4s0", 15)), true, Verdict::kNoCarrier,
       "no carrier"},
      {"named loopback", Loopback(), true, Verdict::kLoopback, "loopback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The masters the ports name are there too.
    std::vector<LinkFacts> all = {Facts("br-lan", 20, "bridge", false),
                                  Facts("bond0", 30, "bond", false)};
    if (c.facts.index != 20 && c.facts.index != 30) all.push_back(c.facts);
    std::optional<std::vector<std::string>> named;
    if (c.named) named = std::vector<std::string>{c.facts.name};
    const InterfaceChoice choice = ChooseInterfaces(all, named, "-i");
    const InterfaceReport* report = nullptr;
    for (const InterfaceReport& r : choice.interfaces) {
      if (r.name == c.facts.name) report = &r;
    }
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->verdict, c.verdict);
    EXPECT_EQ(VerdictText(*report, choice.namedBy), c.text);
    const bool chosen =
        std::find(choice.chosen.begin(), choice.chosen.end(), c.facts.name) != choice.chosen.end();
    EXPECT_EQ(chosen, IsProbed(c.verdict));
    EXPECT_EQ(!choice.problems.empty(), c.named && !IsProbed(c.verdict));
  }
}

// A docker host: docker0 with 20 container links, all made before the
// adapter's port; the port still gets a slot, and the links none.
TEST(InterfaceRuleTest, PhysicalPortsFillTheSlotsFirst) {
  std::vector<LinkFacts> all = {Loopback(), Facts("docker0", 2, "bridge", false)};
  for (int i = 0; i < 20; ++i) {
    const std::string name = "veth" + std::to_string(i);
    all.push_back(PortOf(PeerElsewhere(Facts(name.c_str(), 3 + i, "veth", false)), "bridge", 2));
  }
  // Veths whose peers are here come before the physical port in index order.
  for (int i = 0; i < 17; ++i) {
    const std::string name = "lab" + std::to_string(i);
    all.push_back(Facts(name.c_str(), 30 + i, "veth", false));
  }
  all.push_back(Facts("enp3s0", 60));
  const InterfaceChoice choice = ChooseInterfaces(all, std::nullopt, "");
  ASSERT_EQ(choice.chosen.size(), 16u);
  EXPECT_EQ(choice.chosen[0], "enp3s0");
  EXPECT_EQ(choice.chosen[1], "lab0");
  EXPECT_EQ(choice.chosen[15], "lab14");
  for (const InterfaceReport& r : choice.interfaces) {
    if (r.name == "lab15" || r.name == "lab16") {
      EXPECT_EQ(r.verdict, Verdict::kTooMany) << r.name;
    }
    if (r.name.starts_with("veth")) {
      EXPECT_EQ(r.verdict, Verdict::kContainerLink) << r.name;
    }
  }
  EXPECT_TRUE(choice.problems.empty());
}

// Named interfaces are opened in the order named, whatever the kind; the
// others are not named; a name that is not there is a problem.
TEST(InterfaceRuleTest, NamedInterfacesInTheirOrder) {
  const std::vector<LinkFacts> all = {Loopback(), Facts("eth0", 2),
                                      Facts("br-lan", 3, "bridge", false),
                                      PortOf(Facts("eth1", 4), "bridge", 3)};
  const InterfaceChoice choice = ChooseInterfaces(
      all, std::vector<std::string>{"br-lan", "nosuch0", "eth1", "lo"}, "corvalink.conf");
  EXPECT_EQ(choice.chosen, (std::vector<std::string>{"br-lan", "eth1"}));
  ASSERT_EQ(choice.problems.size(), 2u);
  EXPECT_EQ(choice.problems[0].name, "nosuch0");
  EXPECT_EQ(choice.problems[0].verdict, Verdict::kMissing);
  EXPECT_EQ(ProblemText(choice.problems[0]),
            "interface 'nosuch0' does not exist (see 'corvactl interfaces' or 'ip link')");
  EXPECT_EQ(choice.problems[1].verdict, Verdict::kLoopback);
  for (const InterfaceReport& r : choice.interfaces) {
    if (r.name == "eth0") {
      EXPECT_EQ(VerdictText(r, choice.namedBy), "not named by corvalink.conf");
    }
  }
  // The port reaches a device more directly than its bridge.
  int bridgeRank = -1;
  int portRank = -1;
  for (const InterfaceReport& r : choice.interfaces) {
    if (r.name == "br-lan") bridgeRank = r.rank;
    if (r.name == "eth1") portRank = r.rank;
  }
  EXPECT_LT(portRank, bridgeRank);
}

}  // namespace
}  // namespace corva::link
