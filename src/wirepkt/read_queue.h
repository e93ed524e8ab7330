// The reads posted on one adapter, oldest first, and the hand-over of a
// received frame to the oldest of them, as the backends for real interfaces
// do it: copy the frame, write `length` and the caller's count, publish
// `status` 0 last with release ordering, count the completion, signal the
// read's event. A frame that finds no posted read is dropped, as a driver
// drops it. Allocates nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "wirepkt/wirepkt.h"

namespace corva::wirepkt {

class ReadQueue {
 public:
  static constexpr size_t kMaxPostedReads = 1024;  // the link layer posts 512 per adapter

  // 1 when posted (or already outstanding), 0 when the queue is full.
  // *added (may be null) tells whether it was posted now.
  int Post(ReadRecord* record, uint32_t* count, platform::Event* event, bool* added = nullptr) {
    std::lock_guard lock(mutex_);
    if (added) *added = false;
    for (size_t i = 0; i < size_; ++i) {
      if (At(i).record == record) return 1;
    }
    if (size_ == kMaxPostedReads) return 0;
    if (added) *added = true;
    PublishStatus(*record, kStatusPending);
    At(size_) = Posted{record, count, event};
    ++size_;
    return 1;
  }

  int Cancel(ReadRecord* record) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < size_; ++i) {
      if (At(i).record != record) continue;
      if (i == 0) {
        head_ = (head_ + 1) % kMaxPostedReads;
      } else {
        for (size_t j = i; j + 1 < size_; ++j) At(j) = At(j + 1);
      }
      --size_;
      return 1;
    }
    return 0;
  }

  // Bytes stored into the oldest posted read, or 0 when none was posted.
  uint32_t Deliver(const uint8_t* frame, uint32_t length) {
    std::lock_guard lock(mutex_);
    if (size_ == 0) return 0;
    const Posted read = At(0);
    head_ = (head_ + 1) % kMaxPostedReads;
    --size_;
    ReadRecord& r = *read.record;
    const uint32_t capacity = std::min<uint32_t>(r.capacity, kReadFrameCapacity);
    const uint32_t delivered = std::min<uint32_t>(length, capacity);
    std::memcpy(r.frame, frame, delivered);
    r.length = delivered;
    if (read.count) *read.count = delivered;
    PublishStatus(r, 0);
    completed_.fetch_add(1, std::memory_order_release);
    if (read.event) read.event->Set();
    return delivered;
  }

  // Forgets every posted read (the adapter was closed) and restarts the count.
  void Reset() {
    std::lock_guard lock(mutex_);
    head_ = 0;
    size_ = 0;
    completed_.store(0, std::memory_order_release);
  }

  uint32_t Completed() const { return completed_.load(std::memory_order_acquire); }

 private:
  struct Posted {
    ReadRecord* record;
    uint32_t* count;
    platform::Event* event;
  };
  Posted& At(size_t i) { return posted_[(head_ + i) % kMaxPostedReads]; }

  std::mutex mutex_;
  Posted posted_[kMaxPostedReads] = {};
  size_t head_ = 0;  // mutex_
  size_t size_ = 0;
  std::atomic<uint32_t> completed_{0};  // reads completed since opening
};

}  // namespace corva::wirepkt
