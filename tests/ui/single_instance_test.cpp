// A second start: another corvatool is brought to the front; corvactl holding
// the lock is named in a message box; a lock file that cannot be used stops
// the start with a message too.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/program.h"
#include "ui/single_instance.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

// Checks what a start does when the lock is free, taken or impossible to open. Each test gets its
// own runtime directory, so its lock file and raise socket stay apart from those of a running
// program. StartHolder forks a child that takes the lock under a chosen command name,
// SingleInstance in the test process then reports who holds it, and StopHolder frees it again. The
// last test holds the lock itself and lets a listener answer the request to raise its window.
class SecondStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corva-ui-second-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Stays empty when the variable was not set, so that TearDown knows to unset it again and not
    // to give it an empty value.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    StopHolder();
    if (old_) {
      setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(dir_);
  }

  // A process under the command name `name` that holds the lock until killed.
  void StartHolder(const char* name) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string path = SingleInstance::LockPath();
    holder_ = fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      // Gives the child the command name that HolderName is expected to report; after the fork it
      // would otherwise keep the test program's name.
      prctl(PR_SET_NAME, name);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      const char byte = 1;
      (void)!write(ready[1], &byte, 1);
      for (;;) pause();
    }
    // With its own write end still open, the parent would wait forever for a child that exits
    // before writing; closed, the read returns 0 and the ASSERT fails.
    close(ready[1]);
    char byte = 0;
    // The child writes the byte only after flock succeeds, so the lock is held once this returns.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
  }
  void StopHolder() {
    // A pid of -1 must never reach kill, which would signal every process it may. Waiting for the
    // child ensures that its lock is gone on return, and the reset lets TearDown call this a
    // second time without effect.
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
      holder_ = -1;
    }
  }

  std::string dir_;
  std::optional<std::string> old_;
  pid_t holder_ = -1;
};

TEST_F(SecondStartTest, TheHolderOfTheLockIsToldByItsName) {
  struct Case {
    const char* holder;
    SingleInstance::Outcome outcome;
  };
  const Case cases[] = {
      {"corvactl", SingleInstance::Outcome::kCorvactl},
      {"corvatool", SingleInstance::Outcome::kCorvatool},
  };
  for (const Case& c : cases) {
    StartHolder(c.holder);
    EXPECT_EQ(SingleInstance::HolderName(SingleInstance::LockPath()), c.holder);
    SingleInstance second;
    EXPECT_EQ(second.Take(), c.outcome) << c.holder;
    StopHolder();
  }
  // Nobody holds it any more: the lock is ours.
  EXPECT_EQ(SingleInstance::HolderName(SingleInstance::LockPath()), "");
  SingleInstance first;
  EXPECT_EQ(first.Take(), SingleInstance::Outcome::kFirst);
}

TEST_F(SecondStartTest, CorvactlHoldingTheLockIsSaidInAMessageBox) {
  BoxWatcher boxes;
  ShowNotStartedBox(SingleInstance::Outcome::kCorvactl, QString());
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].title.toStdString(), "Corvalink");
  EXPECT_EQ(boxes.Seen()[0].text.toStdString(),
            "Corvalink is in use by corvactl; try again when it has finished.");
}

TEST_F(SecondStartTest, ALockFileThatCannotBeOpenedStopsTheStartWithItsReason) {
  // This directory does not exist, so no lock file can be created in it.
  setenv("XDG_RUNTIME_DIR", (dir_ + "/missing").c_str(), 1);
  SingleInstance instance;
  EXPECT_EQ(instance.Take(), SingleInstance::Outcome::kUnavailable);
  EXPECT_FALSE(instance.Acquire());
  EXPECT_NE(instance.Error().find(dir_ + "/missing"), std::string::npos) << instance.Error();

  BoxWatcher boxes;
  ShowNotStartedBox(SingleInstance::Outcome::kUnavailable,
                    QString::fromStdString(instance.Error()));
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_TRUE(boxes.Seen()[0].text.contains(QString::fromStdString(dir_ + "/missing")));
  EXPECT_TRUE(boxes.Seen()[0].text.startsWith(QStringLiteral("Corvalink cannot tell")));
}

TEST_F(SecondStartTest, ALaterStartBringsTheFirstWindowToTheFront) {
  SingleInstance first;
  ASSERT_EQ(first.Take(), SingleInstance::Outcome::kFirst);
  EXPECT_FALSE(SingleInstance::AskFirstToRaise());  // nobody listens yet

  QWidget window;
  window.showMinimized();
  int raised = 0;
  // Declared after the counter and the window that its callback refers to, so it is destroyed
  // before them.
  RaiseListener listener([&] {
    ++raised;
    RaiseWindow(&window);
  });
  ASSERT_TRUE(listener.Listening());
  EXPECT_EQ(SingleInstance::RaiseSocketPath(),
            dir_ + "/corvatool-" + std::to_string(getuid()) + ".raise");

  EXPECT_TRUE(SingleInstance::AskFirstToRaise());
  ASSERT_TRUE(WaitFor([&] { return raised == 1; }, 5000));
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(SingleInstance::AskFirstToRaise());
  EXPECT_TRUE(WaitFor([&] { return raised == 2; }, 5000));
}

}  // namespace
}  // namespace corva::ui::testing
