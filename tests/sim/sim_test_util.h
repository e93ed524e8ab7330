// Helpers for the tests of the simulated network: the frames the utility
// sends, built here from the frame layout alone, and the utility's side of a
// virtual wire (an opened adapter with posted reads).
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/layout.h"
#include "keys/passwords.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "wirepkt/virtual_wire.h"

namespace corva::sim::testing {

namespace fl = corva::frame;
using Frame = std::vector<uint8_t>;

inline constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline Key KeyOf(const char* password) {
  const keys::DeviceKey k = keys::DeriveDeviceKey(password);
  Key out;
  std::copy(k.begin(), k.end(), out.begin());
  return out;
}

inline Mac MacAt(const Frame& f, size_t offset) {
  Mac m{};
  if (f.size() >= offset + 6) std::copy_n(f.begin() + static_cast<long>(offset), 6, m.begin());
  return m;
}
inline Mac Source(const Frame& f) {
  return MacAt(f, fl::kSource);
}
inline Mac Destination(const Frame& f) {
  return MacAt(f, fl::kDestination);
}

inline Frame Header(size_t size, const Mac& to, const Mac& from, uint8_t type, uint8_t length) {
  Frame f(size, 0);
  std::copy(to.begin(), to.end(), f.begin() + fl::kDestination);
  std::copy(from.begin(), from.end(), f.begin() + fl::kSource);
  f[fl::kEtherTypeAt] = fl::kEtherTypeHi;
  f[fl::kEtherTypeAt + 1] = fl::kEtherTypeLo;
  f[fl::kEntryCount] = 1;
  f[fl::kEntryType] = type;
  f[fl::kEntryLength] = length;
  return f;
}

// The 38-byte monitor form, or the 204-byte probe form.
inline Frame StatisticsRequest(const Mac& from, size_t size = fl::kStatisticsRequestSize) {
  Frame f = Header(size, kBroadcast, from, fl::kTypeStatistics, fl::kStatisticsRequestLength);
  f[fl::kKindByte] = fl::kStatisticsRequestKind;
  return f;
}

inline Frame ParameterRequest(const Mac& from, uint8_t selector) {
  Frame f = Header(fl::kParameterRequestSize, kBroadcast, from, fl::kTypeParameter,
                   fl::kParameterRequestLength);
  f[fl::kSelector] = selector;
  return f;
}

inline Frame StationQuery(const Mac& from, const Mac& to = kBroadcast) {
  return Header(fl::kStationQuerySize, to, from, fl::kTypeStationQuery, 0);
}

struct Mode {
  uint8_t b1, b2, b3;
};

inline Frame KeyFrame(const Mac& from, const Mac& to, uint8_t number, const Key& key,
                      const Mode* mode = nullptr) {
  Frame f = Header(fl::kKeyFrameSize, to, from, fl::kTypeKeyEntry, fl::kKeyEntryLength);
  f[fl::kKeyNumber] = number;
  std::copy(key.begin(), key.end(), f.begin() + fl::kKey);
  if (mode != nullptr) {
    f[fl::kEntryCount] = 2;
    f[fl::kSecondEntryType] = fl::kTypeModeEntry;
    f[fl::kSecondEntryLength] = fl::kModeEntryLength;
    f[fl::kKeyFrameMode] = mode->b1;
    f[fl::kKeyFrameMode + 1] = mode->b2;
    f[fl::kKeyFrameMode + 2] = mode->b3;
  }
  return f;
}

inline Frame ModeFrame(const Mac& from, const Mode& mode) {
  Frame f = Header(fl::kModeFrameSize, kBroadcast, from, fl::kTypeModeEntry, fl::kModeEntryLength);
  f[fl::kModeFrameMode] = mode.b1;
  f[fl::kModeFrameMode + 1] = mode.b2;
  f[fl::kModeFrameMode + 2] = mode.b3;
  return f;
}

// The RateRecords of a statistics reply that name a station: (address, value).
struct Record {
  Mac mac;
  uint16_t value;
  bool operator==(const Record&) const = default;
};
inline std::vector<Record> Records(const Frame& reply) {
  std::vector<Record> out;
  for (size_t j = 0; j < fl::kRateRecordCount; ++j) {
    const size_t at = fl::kRateRecords + j * fl::kRateRecordSize;
    const Mac mac = MacAt(reply, at);
    if (mac == Mac{}) continue;
    out.push_back({mac, fl::ReadLe16(reply.data() + at + fl::kRateRecordValue)});
  }
  return out;
}

inline Block BlockOf(const Frame& parameterReply) {
  Block b{};
  std::copy_n(parameterReply.begin() + fl::kBlock, b.size(), b.begin());
  return b;
}

// The utility's side of one virtual adapter: opened, promiscuous, with reads
// posted. Frames come back in the order in which they landed.
class AdapterSide {
 public:
  AdapterSide(wirepkt::VirtualWire& wire, int adapter) : wire_(wire) {
    handle_ = wire_.OpenAdapter(wire_.Name(adapter).c_str());
    EXPECT_NE(handle_, wirepkt::kInvalidHandle);
    uint32_t filter = wirepkt::kPacketTypePromiscuous;
    wirepkt::AdapterRequest request{};
    request.requestKind = wirepkt::kRequestSet;
    request.oid = wirepkt::kOidGenCurrentPacketFilter;
    request.infoBuffer = &filter;
    request.infoBufferLength = sizeof filter;
    EXPECT_EQ(wire_.MakeNdisRequest(handle_, &request), 0u);
    records_ = std::make_unique<wirepkt::ReadRecord[]>(kReads);
    for (size_t i = 0; i < kReads; ++i) {
      records_[i].capacity = wirepkt::kReadFrameCapacity;
      Post(i);
    }
  }

  void Send(const Frame& f) {
    uint32_t count = 0;
    ASSERT_EQ(wire_.PacketSend(handle_, f.data(), static_cast<uint32_t>(f.size()), &count, nullptr),
              1);
  }

  // Every frame that has landed so far.
  std::vector<Frame> Take() {
    wire_.Deliver();
    std::vector<Frame> out;
    while (!posted_.empty() && wirepkt::ReadStatus(records_[posted_.front()]) == 0) {
      const size_t i = posted_.front();
      posted_.pop_front();
      out.emplace_back(records_[i].frame, records_[i].frame + records_[i].length);
      Post(i);
    }
    return out;
  }

 private:
  static constexpr size_t kReads = 64;
  void Post(size_t i) {
    uint32_t count = 0;
    wire_.PacketRead(handle_, &records_[i], &count, nullptr);
    posted_.push_back(i);
  }

  wirepkt::VirtualWire& wire_;
  wirepkt::Handle handle_ = wirepkt::kInvalidHandle;
  std::unique_ptr<wirepkt::ReadRecord[]> records_;
  std::deque<size_t> posted_;
};

}  // namespace corva::sim::testing
