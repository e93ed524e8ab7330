// The writer thread that feeds the history store, and the throttle of scan
// records in front of it.
#include <chrono>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "store/history.h"

namespace corva::store {
namespace {

// The age is checked only after a batch has been written, so an idle writer does not prune.
constexpr int64_t kPruneEvery = kHourSeconds;

}  // namespace

// Stop joins the thread; destroying a std::thread that is still joinable would end the program.
HistoryWriter::~HistoryWriter() {
  Stop();
}

// The store is opened on the caller's thread, so a bad path is reported here and no thread is
// started. In that case OffReason is set, but onOff is not called.
bool HistoryWriter::Start(const std::string& path, Retention retention, std::string* error) {
  Stop();
  retention_ = retention;
  store_ = std::make_unique<HistoryStore>();
  std::string why;
  if (!store_->Open(path, HistoryStore::Mode::kWrite, &why)) {
    store_.reset();
    SwitchOff(why, false);
    *error = why;
    return false;
  }
  // A clock that was set beforehand is kept. It has to be in place before the thread starts, since
  // Run calls it without a test.
  if (!now) {
    now = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    };
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    off_.clear();
    // The Stop above left this true; if it stayed so, Run would find an empty queue and return at
    // once.
    stopping_ = false;
    running_ = true;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Records offered while the writer is off or stopping are dropped silently. The caller does not
// wait for the disk, because Run writes without holding the mutex.
void HistoryWriter::Append(HistoryRecord record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_) return;
    queue_.push_back(std::move(record));
  }
  wake_.notify_one();
}

void HistoryWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: busy_ covers the batch already taken out but not yet written.
  // The running_ test releases waiters after a failure.
  idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || !running_; });
}

void HistoryWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // Joined without the mutex, which Run needs to write what is still queued. Only afterwards can
  // the store be released.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  queue_.clear();
  store_.reset();
}

bool HistoryWriter::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::string HistoryWriter::OffReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return off_;
}

// onOff runs without the mutex, so it may call running() or OffReason(), which still give the
// earlier state. From Run it is called on the writer thread and must not call Stop, which would
// join that same thread.
void HistoryWriter::SwitchOff(const std::string& reason, bool tell) {
  const std::string text = reason + "; the history is off for this run";
  // Told before anyone waiting in Flush goes on.
  if (tell && onOff) onOff(text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    off_ = text;
    running_ = false;
    queue_.clear();
  }
  idle_.notify_all();
}

void HistoryWriter::Run() {
  int64_t lastPrune = std::numeric_limits<int64_t>::min();
  for (;;) {
    std::vector<HistoryRecord> records;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything written
      // Usually one record; a backlog goes in one transaction.
      records.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.end()));
      queue_.clear();
      // Set under the same lock that empties the queue, so Flush cannot see an empty queue and an
      // idle writer in between.
      busy_ = true;
    }
    std::string why;
    bool ok = store_->AppendAll(records, &why);
    const int64_t t = now();
    // The lowest value means not pruned yet and is tested first, because subtracting it would
    // overflow. The first successful batch therefore prunes, and a failed prune switches the
    // history off just as a failed write does.
    if (ok && (lastPrune == std::numeric_limits<int64_t>::min() || t - lastPrune >= kPruneEvery)) {
      ok = store_->Prune(t, retention_.detailDays, retention_.keepDays, &why);
      lastPrune = t;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    if (!ok) {
      SwitchOff(why, true);
      return;
    }
    idle_.notify_all();
  }
}

// With a window of 1000 ms, a record at 0 passes at once, one at 300 is held, and one at 600
// replaces it. An offer at 1200 then releases the record of 600 and is itself held, because Due
// has just started a new window.
std::vector<HistoryRecord> ScanRecordThrottle::Offer(HistoryRecord record, int64_t nowMs) {
  std::vector<HistoryRecord> keep = Due(nowMs);
  auto [it, fresh] = devices_.try_emplace({record.interface, record.adapterMac});
  Device& device = it->second;
  if (fresh || nowMs - device.keptMs >= kScanRecordWindowMs) {
    device.keptMs = nowMs;
    device.held.reset();
    keep.push_back(std::move(record));
  } else {
    device.held = std::move(record);
  }
  return keep;
}

// Needs calling even when nothing new is offered, or the last held record of a quiet device would
// stay behind.
std::vector<HistoryRecord> ScanRecordThrottle::Due(int64_t nowMs) {
  std::vector<HistoryRecord> keep;
  for (auto& [key, device] : devices_) {
    if (device.held && nowMs - device.keptMs >= kScanRecordWindowMs) {
      device.keptMs = nowMs;
      keep.push_back(std::move(*device.held));
      // A moved-from optional still counts as filled, so without the reset the record would come
      // out again.
      device.held.reset();
    }
  }
  return keep;
}

// Gives out the held records whether or not their window has passed. The window times stay
// unchanged.
std::vector<HistoryRecord> ScanRecordThrottle::Drain() {
  std::vector<HistoryRecord> keep;
  for (auto& [key, device] : devices_) {
    if (device.held) keep.push_back(std::move(*device.held));
    device.held.reset();
  }
  return keep;
}

}  // namespace corva::store
