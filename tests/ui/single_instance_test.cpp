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
#include <fstream>
#include <string>
#include <vector>

#include "ui/program.h"
#include "ui/single_instance.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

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
      prctl(PR_SET_NAME, name);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      const char byte = 1;
      (void)!write(ready[1], &byte, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
  }
  // corvactl as a script of that name, run with `words`, that holds the lock
  // until killed (it waits on a pipe that is never written).
  void StartCorvactl(const std::vector<std::string>& words) {
    const std::string script = dir_ + "/corvactl";
    {
      std::ofstream out(script);
      out << "#!/bin/sh\nread never\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    int ready[2];
    int idle[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(idle), 0);
    const std::string path = SingleInstance::LockPath();
    holder_ = fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      dup2(idle[0], 0);
      close(idle[1]);
      const char byte = 1;
      (void)!write(ready[1], &byte, 1);
      std::vector<char*> argv{const_cast<char*>(script.c_str())};
      for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      execv(script.c_str(), argv.data());
      _exit(1);
    }
    close(idle[0]);
    idle_ = idle[1];
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // Until the script runs, the holder's name is the test's own (and for a
    // moment during its exec its command line is still empty).
    ASSERT_TRUE(WaitFor(
        [] {
          const SingleInstance::Holder holder =
              SingleInstance::HolderOf(SingleInstance::LockPath());
          return holder.name == "corvactl" && !holder.words.empty();
        },
        5000));
  }
  void StopHolder() {
    if (idle_ >= 0) {
      close(idle_);
      idle_ = -1;
    }
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
      holder_ = -1;
    }
  }

  std::string dir_;
  std::optional<std::string> old_;
  pid_t holder_ = -1;
  int idle_ = -1;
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

// The box names the command that holds the lock, and for a monitor, which
// never finishes by itself, how to stop it.
TEST_F(SecondStartTest, TheInUseBoxNamesTheCommandAndWhatToDo) {
  struct Case {
    std::vector<std::string> words;
    const char* text;  // %1: the holder's process number
    const char* informative;
  };
  const Case cases[] = {
      {{"monitor", "--listen", "127.0.0.1:9882"},
       "Corvalink is in use by \u201ccorvactl monitor\u201d (process %1), which watches the "
       "network until it is stopped.",
       "Stop the service with \u201csystemctl stop corvalink-monitor\u201d, or end "
       "\u201ccorvactl monitor\u201d where it was started, then start Corvalink again. Meanwhile "
       "\u201ccorvactl history\u201d shows the rates the monitor records."},
      {{"set-all", "--network-password", "HomeNet7"},
       "Corvalink is in use by \u201ccorvactl set-all\u201d (process %1); try again when it has "
       "finished.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    StartCorvactl(c.words);
    SingleInstance second;
    ASSERT_EQ(second.Take(), SingleInstance::Outcome::kCorvactl);
    EXPECT_EQ(second.LastHolder().pid, holder_);
    BoxWatcher boxes;
    ShowNotStartedBox(SingleInstance::Outcome::kCorvactl, QString(), second.LastHolder());
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, QString::fromUtf8(c.text).arg(holder_));
    EXPECT_EQ(boxes.Seen()[0].informative.toStdString(), c.informative);
    // No password from the holder's command line reaches the box.
    EXPECT_FALSE(boxes.Seen()[0].text.contains("HomeNet7"));
    StopHolder();
  }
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
