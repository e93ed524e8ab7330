// The harness itself: programs started in the namespace see its interfaces,
// report their output and exit code, and are gone once their ChildProcess is.
#include <signal.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/netns.h"

namespace corva::testsupport {
namespace {

::testing::Environment* const kNetns = ::testing::AddGlobalTestEnvironment(new NetnsEnvironment);

// Gone, or a zombie that nobody has reaped yet: either way it runs no more.
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  if (!(stat >> pidField >> name >> state)) return true;
  return state == "Z" || state == "X";
}

TEST(NetnsHarnessTest, ChildrenShareTheNamespaceAndReportOutputAndExitCode) {
  ASSERT_NE(kNetns, nullptr);
  CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
  VethPair veth("hvA", "hvB");
  std::string error;
  ASSERT_TRUE(veth.Create(&error)) << error;

  std::string output;
  EXPECT_EQ(RunProgram({IpCommand(), "-o", "link", "show", "dev", "hvA"}, &output), 0);
  EXPECT_NE(output.find("hvA@hvB"), std::string::npos) << output;
  EXPECT_NE(output.find(",UP"), std::string::npos) << output;

  MacAddress mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x2A};
  ASSERT_TRUE(SetLinkAddress("hvB", mac, &error)) << error;
  MacAddress read{};
  ASSERT_TRUE(ReadLinkAddress("hvB", &read));
  EXPECT_EQ(read, mac);

  ChildProcess child;
  ASSERT_TRUE(child.Start({"sh", "-c", "echo \"$GREETING\"; echo oops >&2; exit 3"}, &error,
                          {"GREETING=hello"}))
      << error;
  ASSERT_TRUE(child.Wait(10000));
  EXPECT_TRUE(child.Exited());
  EXPECT_EQ(child.ExitCode(), 3);
  EXPECT_EQ(child.Output(), "hello\noops\n");

  ChildProcess missing;
  EXPECT_FALSE(missing.Start({"/nonexistent/plcsim"}, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(NetnsHarnessTest, StopEndsTheChildAndWhatItStarted) {
  pid_t child = -1;
  pid_t grandchild = -1;
  {
    ChildProcess running;
    std::string error;
    // Ignores SIGTERM, so only the SIGKILL after the grace period ends it.
    ASSERT_TRUE(running.Start({"sh", "-c", "trap '' TERM; sleep 60 & echo $!; wait"}, &error))
        << error;
    child = running.pid();
    std::string output;
    for (int i = 0; i < 1000 && output.find('\n') == std::string::npos; ++i) {
      output = running.Output();
      usleep(2000);
    }
    grandchild = std::stoi(output);
    EXPECT_TRUE(running.Running());
    running.Stop(100);
    EXPECT_FALSE(running.Running());
    EXPECT_EQ(running.TermSignal(), SIGKILL);
    ChildProcess leftRunning;  // its destructor alone must end it
    ASSERT_TRUE(leftRunning.Start({"sleep", "60"}, &error)) << error;
    child = leftRunning.pid();
  }
  EXPECT_TRUE(ProcessEnded(child));
  for (int i = 0; i < 500 && !ProcessEnded(grandchild); ++i) usleep(2000);
  EXPECT_TRUE(ProcessEnded(grandchild));
}

}  // namespace
}  // namespace corva::testsupport
