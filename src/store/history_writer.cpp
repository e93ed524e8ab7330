// The writer thread that feeds the history store, and the throttle of scan
// records in front of it.
#include <algorithm>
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
    stopping_ = false;
    failing_ = false;
    dropped_ = 0;
    running_ = true;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HistoryWriter::Append(HistoryRecord record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_) return;
    queue_.push_back(std::move(record));
    // While writes fail the queue is what is kept: within the bound.
    while (failing_ && queue_.size() > maxKept) {
      queue_.pop_front();
      ++dropped_;
    }
  }
  wake_.notify_one();
}

void HistoryWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || !running_ || failing_; });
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
  int64_t backoffMs = retryFirstMs;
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
      busy_ = true;
    }
    std::string why;
    const bool ok = store_->AppendAll(records, &why);
    const int64_t t = now();
    // A prune that fails is tried again with the next batch; it loses nothing.
    std::string pruneError;
    if (ok && (lastPrune == std::numeric_limits<int64_t>::min() || t - lastPrune >= kPruneEvery) &&
        store_->Prune(t, retention_.detailDays, retention_.keepDays, &pruneError)) {
      lastPrune = t;
    }
    if (ok) {
      std::string resumed;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        if (failing_) {
          failing_ = false;
          off_.clear();
          resumed = "the history records again: the " + std::to_string(records.size()) +
                    " records kept meanwhile were written";
          if (dropped_ > 0) {
            resumed += "; " + std::to_string(dropped_) + " older ones did not fit and are lost";
          }
          dropped_ = 0;
        }
      }
      if (!resumed.empty() && onResumed) onResumed(resumed);
      backoffMs = retryFirstMs;
      idle_.notify_all();
      continue;
    }
    // Kept, oldest first, in front of what came meanwhile, within the bound.
    std::string stopped;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      busy_ = false;
      queue_.insert(queue_.begin(), std::make_move_iterator(records.begin()),
                    std::make_move_iterator(records.end()));
      while (queue_.size() > maxKept) {
        queue_.pop_front();
        ++dropped_;
      }
      if (!failing_) {
        failing_ = true;
        off_ = why + "; recording stops, and the records are kept in memory (up to " +
               std::to_string(maxKept) + ") and written once the history can be written again";
        stopped = off_;
      }
    }
    if (!stopped.empty() && onOff) onOff(stopped);
    idle_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return;  // the last try at the end failed too: what it kept is lost
    // Woken early only to stop, which makes one last try.
    wake_.wait_for(lock, std::chrono::milliseconds(backoffMs), [this] { return stopping_; });
    backoffMs = std::min(backoffMs * 2, retryMaxMs);
  }
}

std::vector<HistoryRecord> ScanRecordThrottle::Offer(HistoryRecord record, int64_t nowMs) {
  std::vector<HistoryRecord> keep = Due(nowMs);
  auto [it, fresh] = devices_.try_emplace({record.interface, record.adapterMac});
  Device& device = it->second;
  if (fresh || nowMs - device.keptMs >= windowMs) {
    device.keptMs = nowMs;
    device.held.reset();
    keep.push_back(std::move(record));
  } else {
    device.held = std::move(record);
  }
  return keep;
}

std::vector<HistoryRecord> ScanRecordThrottle::Due(int64_t nowMs) {
  std::vector<HistoryRecord> keep;
  for (auto& [key, device] : devices_) {
    if (device.held && nowMs - device.keptMs >= windowMs) {
      device.keptMs = nowMs;
      keep.push_back(std::move(*device.held));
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
