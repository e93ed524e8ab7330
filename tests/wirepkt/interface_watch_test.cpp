// The interface watch: what the link layer is told for each change of an
// interface, first as a table of made-up announcements, then from the
// kernel's own announcements for veth pairs in a private network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"
#include "wirepkt/interface_watch.h"

namespace corva::wirepkt {
namespace {

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

using Kind = InterfaceEvent::Kind;

// WIREPKT_INTERFACES for one test, put back afterwards.
class AllowList {
 public:
  explicit AllowList(const char* value) {
    if (const char* before = std::getenv(kVariable)) before_ = before;
    if (value) {
      setenv(kVariable, value, 1);
    } else {
      unsetenv(kVariable);
    }
  }
  ~AllowList() {
    if (before_.empty()) {
      unsetenv(kVariable);
    } else {
      setenv(kVariable, before_.c_str(), 1);
    }
  }
  AllowList(const AllowList&) = delete;
  AllowList& operator=(const AllowList&) = delete;

 private:
  static constexpr const char* kVariable = "WIREPKT_INTERFACES";
  std::string before_;
};

TEST(CompareInterfaceTest, WhatEachChangeTellsTheLinkLayer) {
  const InterfaceState ethUp{"eth1", true, true};
  const InterfaceState ethDown{"eth1", true, false};
  const InterfaceState renamedUp{"usb0", true, true};
  const InterfaceState loopUp{"lo", false, true};
  const InterfaceState outsideUp{"eth9", true, true};
  struct Case {
    const char* what;
    const char* allow;
    const InterfaceState* before;
    const InterfaceState* after;
    std::vector<InterfaceEvent> told;
  };
  const Case cases[] = {
      {"appears up", nullptr, nullptr, &ethUp, {{Kind::kUp, "eth1", {}, 7}}},
      {"appears down", nullptr, nullptr, &ethDown, {}},
      {"comes up", nullptr, &ethDown, &ethUp, {{Kind::kUp, "eth1", {}, 7}}},
      {"goes down", nullptr, &ethUp, &ethDown, {{Kind::kDown, "eth1", {}, 7}}},
      {"goes away", nullptr, &ethUp, nullptr, {{Kind::kDown, "eth1", {}, 7}}},
      {"goes away while down", nullptr, &ethDown, nullptr, {}},
      {"announced again unchanged", nullptr, &ethUp, &ethUp, {}},
      {"renamed while up", nullptr, &ethUp, &renamedUp, {{Kind::kRenamed, "usb0", "eth1", 7}}},
      {"not Ethernet", nullptr, nullptr, &loopUp, {}},
      {"outside the allow-list", "eth1, usb0", nullptr, &outsideUp, {}},
      {"inside the allow-list", "eth1, usb0", nullptr, &ethUp, {{Kind::kUp, "eth1", {}, 7}}},
      {"renamed out of the allow-list", "eth1", &ethUp, &renamedUp, {{Kind::kDown, "eth1", {}, 7}}},
      {"renamed into the allow-list", "usb0", &ethUp, &renamedUp, {{Kind::kUp, "usb0", {}, 7}}},
  };
  for (const Case& c : cases) {
    AllowList allow(c.allow);
    std::vector<InterfaceEvent> told;
    CompareInterface(7, c.before, c.after, &told);
    EXPECT_EQ(told, c.told) << c.what;
  }
}

// --- The kernel's announcements -------------------------------------------------

class InterfaceWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
    Ip({"link", "add", "wA", "type", "veth", "peer", "name", "wB"});
    ASSERT_TRUE(watch_.Start());
  }
  void TearDown() override {
    std::string ignored;
    testsupport::RunIp({"link", "del", "wA"}, &ignored);
    testsupport::RunIp({"link", "del", "wC"}, &ignored);
  }

  void Ip(const std::vector<std::string>& args) {
    std::string error;
    ASSERT_TRUE(testsupport::RunIp(args, &error)) << error;
  }

  // What the watch tells within a second (announcements arrive at once; the
  // wait only covers a slow machine).
  std::vector<InterfaceEvent> Told(size_t atLeast) {
    std::vector<InterfaceEvent> told;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (told.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
      watch_.Take(&told);
      if (told.size() < atLeast) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    watch_.Take(&told);
    return told;
  }

  InterfaceWatch watch_;
};

TEST_F(InterfaceWatchTest, UpDownRenameAndDeleteAreToldOnceEach) {
  // Known at the start (down): nothing to tell yet.
  EXPECT_TRUE(Told(0).empty());
  const int index = watch_.IndexOf("wA");
  ASSERT_GT(index, 0);

  // Up without a carrier (its peer is down) is not up enough to reach a device.
  Ip({"link", "set", "wA", "up"});
  EXPECT_TRUE(Told(0).empty());
  AllowList only("wA,wC");  // the peer's own events aside
  Ip({"link", "set", "wB", "up"});
  EXPECT_EQ(Told(1), (std::vector<InterfaceEvent>{{Kind::kUp, "wA", {}, index}}));

  // The peer going down takes the carrier: as good as unplugged.
  Ip({"link", "set", "wB", "down"});
  EXPECT_EQ(Told(1), (std::vector<InterfaceEvent>{{Kind::kDown, "wA", {}, index}}));
  Ip({"link", "set", "wB", "up"});
  EXPECT_EQ(Told(1), (std::vector<InterfaceEvent>{{Kind::kUp, "wA", {}, index}}));

  // Renamed while up (veth allows it): the same interface under a new name.
  Ip({"link", "set", "wA", "name", "wC"});
  EXPECT_EQ(Told(1), (std::vector<InterfaceEvent>{{Kind::kRenamed, "wC", "wA", index}}));
  Ip({"link", "set", "wC", "name", "wA"});
  EXPECT_EQ(Told(1), (std::vector<InterfaceEvent>{{Kind::kRenamed, "wA", "wC", index}}));

  Ip({"link", "set", "wA", "down"});
  EXPECT_EQ(Told(1), (std::vector<InterfaceEvent>{{Kind::kDown, "wA", {}, index}}));

  // Linux renames an interface only while it is down: the index tells it is
  // the same one when it comes up.
  Ip({"link", "set", "wA", "name", "wC"});
  Ip({"link", "set", "wC", "up"});
  EXPECT_EQ(Told(1), (std::vector<InterfaceEvent>{{Kind::kUp, "wC", {}, index}}));
  EXPECT_EQ(watch_.IndexOf("wC"), index);
  EXPECT_EQ(watch_.IndexOf("wA"), 0);

  Ip({"link", "del", "wC"});  // takes its peer with it; wB was down
  EXPECT_EQ(Told(1), (std::vector<InterfaceEvent>{{Kind::kDown, "wC", {}, index}}));
}

TEST_F(InterfaceWatchTest, AnInterfaceMadeAfterTheStartIsToldWhenItComesUp) {
  AllowList only("wD");
  Ip({"link", "add", "wD", "type", "veth", "peer", "name", "wE"});
  Ip({"link", "set", "wE", "up"});
  Ip({"link", "set", "wD", "up"});
  const std::vector<InterfaceEvent> told = Told(1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kind, Kind::kUp);
  EXPECT_EQ(told[0].name, "wD");
  EXPECT_EQ(told[0].index, watch_.IndexOf("wD"));
  std::string ignored;
  testsupport::RunIp({"link", "del", "wD"}, &ignored);
}

TEST_F(InterfaceWatchTest, LoopbackAndInterfacesOutsideTheAllowListAreNotTold) {
  AllowList allow("wB,lo");
  Ip({"link", "set", "lo", "up"});
  Ip({"link", "set", "wA", "up"});
  Ip({"link", "set", "wB", "up"});
  const std::vector<InterfaceEvent> told = Told(1);
  ASSERT_EQ(told.size(), 1u) << "only wB";
  EXPECT_EQ(told[0].name, "wB");
}

}  // namespace
}  // namespace corva::wirepkt
