/*
 * Writes length-prefixed messages to a byte vector and cuts a received byte stream back into
 * message bodies. Next only moves a read offset forward; a later Feed drops the consumed bytes.
 */
#include "wirepkt/helper_protocol.h"

#include <cstring>

namespace corva::wirepkt::helper {

void AppendMessage(std::vector<uint8_t>& out, MessageType type, const uint8_t* payload,
                   size_t length) {
  // The length counts the type byte, so a 6-byte payload is announced as 7. A payload may have at
  // most kMaxMessageBody - 1 bytes, or the reader breaks.
  PutLe32(out, static_cast<uint32_t>(length + 1));
  out.push_back(type);
  if (length > 0) out.insert(out.end(), payload, payload + length);
}

void MessageReader::Feed(const uint8_t* data, size_t length) {
  if (broken_) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > kMaxMessageBody) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + length);
}

bool MessageReader::Next(const uint8_t** body, size_t* length) {
  if (broken_) return false;
  const size_t available = buffer_.size() - start_;
  if (available < kLengthPrefix) return false;
  const uint32_t bodyLength = GetLe32(buffer_.data() + start_);
  if (bodyLength == 0 || bodyLength > kMaxMessageBody) {
    broken_ = true;
    return false;
  }
  // start_ has not moved yet, so the next call reads the same prefix again.
  if (available - kLengthPrefix < bodyLength) return false;
  *body = buffer_.data() + start_ + kLengthPrefix;
  *length = bodyLength;
  start_ += kLengthPrefix + bodyLength;
  return true;
}

}  // namespace corva::wirepkt::helper
