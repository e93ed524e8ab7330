// The rtnetlink watch on a veth pair inside a private network namespace: what
// the kernel announces as `ip` changes the links, turned into the events the
// link layer acts on.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/netns.h"
#include "wirepkt/interface_watch.h"

namespace corva::wirepkt {
namespace {

const ::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

using Kind = InterfaceEvent::Kind;

// The events that arrive within `ms`, once `count` have arrived or the time is up.
std::vector<InterfaceEvent> Collect(InterfaceWatch& watch, size_t count, int ms = 2000) {
  std::vector<InterfaceEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    watch.Take(&events);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return events;
}

void Ip(const std::vector<std::string>& args) {
  std::string error;
  ASSERT_TRUE(testsupport::RunIp(args, &error)) << error;
}

TEST(InterfaceWatchTest, UpDownRenamedAndRenamedWhileDown) {
  CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
  ASSERT_NE(kNetns, nullptr);
  // The pair is made before the watch starts, down: known, but nothing to tell.
  Ip({"link", "add", "name", "wA", "type", "veth", "peer", "name", "wB"});
  InterfaceWatch watch;
  ASSERT_TRUE(watch.Start());
  EXPECT_TRUE(Collect(watch, 1, 300).empty());

  const struct {
    std::vector<std::vector<std::string>> commands;
    std::vector<InterfaceEvent> events;
  } steps[] = {
      {{{"link", "set", "dev", "wA", "up"}}, {{Kind::kUp, "wA", ""}}},
      {{{"link", "set", "dev", "wA", "down"}}, {{Kind::kDown, "wA", ""}}},
      {{{"link", "set", "dev", "wA", "up"}}, {{Kind::kUp, "wA", ""}}},
      {{{"link", "set", "dev", "wA", "name", "wR"}}, {{Kind::kRenamed, "wR", "wA"}}},
      // Renamed while down: up under the new name, told with the name it had.
      {{{"link", "set", "dev", "wR", "down"},
        {"link", "set", "dev", "wR", "name", "wA"},
        {"link", "set", "dev", "wA", "up"}},
       {{Kind::kDown, "wR", ""}, {Kind::kUp, "wA", "wR"}}},
      // Gone with its pair.
      {{{"link", "del", "dev", "wA"}}, {{Kind::kDown, "wA", ""}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.commands.front().back());
    for (const auto& command : step.commands) Ip(command);
    EXPECT_EQ(Collect(watch, step.events.size()), step.events);
    EXPECT_TRUE(Collect(watch, 1, 200).empty());  // nothing more
  }
}

}  // namespace
}  // namespace corva::wirepkt
