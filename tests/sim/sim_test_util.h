// Helpers for the tests of the simulated network: the frames the utility
// sends, built with the frame library's builders, readers of the devices'
// answers, and the utility's side of a virtual wire (an opened adapter with
// posted reads).
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/build.h"
#include "frame/layout.h"
#include "frame/reader.h"
#include "keys/passwords.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "wirepkt/virtual_wire.h"

namespace corva::sim::testing {

namespace fl = corva::frame;
using Frame = std::vector<uint8_t>;

inline constexpr frame::MacAddress kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline Key KeyOf(const char* password) {
  const keys::DeviceKey k = keys::DeriveDeviceKey(password);
  Key out;
  std::copy(k.begin(), k.end(), out.begin());
  return out;
}

// All zero when the frame is too short.
inline frame::MacAddress MacAt(const Frame& f, size_t offset) {
  return fl::Reader(f).mac(offset);
}
inline frame::MacAddress Source(const Frame& f) {
  return MacAt(f, fl::kSource);
}
inline frame::MacAddress Destination(const Frame& f) {
  return MacAt(f, fl::kDestination);
}

// A frame as `build` writes it into `capacity` zeroed bytes.
template <typename Build>
Frame Built(size_t capacity, Build build) {
  Frame f(capacity, 0);
  f.resize(build(std::span<uint8_t>(f)));
  return f;
}

// The 38-byte monitor form, or the 204-byte probe form (zero-padded).
inline Frame StatisticsRequest(const frame::MacAddress& from,
                               size_t size = fl::kStatisticsRequestSize) {
  Frame f = Built(fl::kStatisticsRequestSize, [&](std::span<uint8_t> out) {
    return fl::BuildStatisticsRequest(out, from.data(), kBroadcast.data());
  });
  f.resize(size, 0);
  return f;
}

inline Frame ParameterRequest(const frame::MacAddress& from, uint8_t selector) {
  return Built(fl::kParameterRequestSize, [&](std::span<uint8_t> out) {
    return fl::BuildParameterRequest(out, from.data(), kBroadcast.data(), selector);
  });
}

inline Frame StationQuery(const frame::MacAddress& from, const frame::MacAddress& to = kBroadcast) {
  return Built(fl::kStationQuerySize, [&](std::span<uint8_t> out) {
    return fl::BuildStationQuery(out, from.data(), to.data());
  });
}

struct Mode {
  uint8_t b1, b2, b3;
};

inline Frame KeyFrame(const frame::MacAddress& from, const frame::MacAddress& to, uint8_t number,
                      const Key& key, const Mode* mode = nullptr) {
  const uint8_t modeBytes[fl::kModeEntryLength] = {
      mode ? mode->b1 : uint8_t{0}, mode ? mode->b2 : uint8_t{0}, mode ? mode->b3 : uint8_t{0}};
  return Built(fl::kKeyFrameSize, [&](std::span<uint8_t> out) {
    return fl::BuildKeyFrame(out, from.data(), to.data(), number, key.data(),
                             mode ? modeBytes : nullptr);
  });
}

inline Frame ModeFrame(const frame::MacAddress& from, const Mode& mode) {
  return Built(fl::kModeFrameSize, [&](std::span<uint8_t> out) {
    return fl::BuildModeFrame(out, from.data(), kBroadcast.data(), mode.b1, mode.b2, mode.b3);
  });
}

// The RateRecords of a statistics reply that name a station: (address, value).
struct Record {
  frame::MacAddress mac;
  uint16_t value;
  bool operator==(const Record&) const = default;
};
inline std::vector<Record> Records(const Frame& reply) {
  fl::Reader r(reply);
  std::vector<Record> out;
  for (size_t j = 0; j < fl::kRateRecordCount; ++j) {
    const size_t at = fl::kRateRecords + j * fl::kRateRecordSize;
    const frame::MacAddress mac = r.mac(at + fl::kRateRecordMac);
    if (mac == frame::MacAddress{}) continue;
    out.push_back({mac, r.le16(at + fl::kRateRecordValue)});
  }
  return out;
}

// All zero when the reply is too short to hold a block.
inline Block BlockOf(const Frame& parameterReply) {
  Block b{};
  const std::span<const uint8_t> block = fl::Reader(parameterReply).bytes(fl::kBlock, b.size());
  std::copy(block.begin(), block.end(), b.begin());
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
