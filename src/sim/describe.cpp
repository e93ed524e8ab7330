#include "sim/describe.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "frame/layout.h"
#include "frame/mac.h"
#include "frame/reader.h"
#include "sim/network.h"
#include "sim/scenario.h"

namespace corva::sim {

namespace {

namespace fl = corva::frame;

// The separator goes between bytes only: 0x0a and 0xff with a space give "0a ff". Each byte takes
// two digits, and the third char of the buffer holds the terminating zero.
std::string Hex(const uint8_t* bytes, size_t n, const char* separator = "") {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (i > 0) out += separator;
    out += two;
  }
  return out;
}

// Reads two bytes of the key and adds an ellipsis, so the key must be at least that long.
std::string KeyHint(const uint8_t* key) {
  return Hex(key, 2) + "\u2026";
}

// The leading space lets fields be appended one after another: "copy" and 2 give " copy=2".
std::string Number(const char* name, unsigned value) {
  return std::string(" ") + name + "=" + std::to_string(value);
}

std::string ParameterFields(fl::Reader f) {
  const std::span<const uint8_t> b = f.bytes(fl::kBlock, fl::kBlockSize);
  if (b.empty()) return " (short)";
  const uint8_t copy = f.u8(fl::kCopy);
  const bool blank = fl::IsBlankBlockHead(&b[fl::kBlockHead]);
  std::string s = Number("copy", copy);
  s += copy == fl::kCopyStored ? "(stored)" : copy == fl::kCopyWorking ? "(working)" : "";
  if (blank) s += " blank";
  s += " key0=" + KeyHint(&b[fl::kBlockKey0]);
  s += Number("keyNumber", b[fl::kBlockKeyNumber]);
  s += " key1=" + KeyHint(&b[fl::kBlockKey1]);
  s += " mode=" + Hex(&b[fl::kBlockMode], fl::kModeEntryLength, " ");
  return s;
}

std::string StatisticsReplyFields(fl::Reader f) {
  // The masked kind is for display; DescribeFrame compares the whole byte when it tells a request
  // from a reply.
  std::string s = Number("kind", f.u8(fl::kKindByte) & fl::kKindMask);
  std::string records;
  unsigned count = 0;
  for (size_t j = 0; j < fl::kRateRecordCount; ++j) {
    const size_t at = fl::kRateRecords + j * fl::kRateRecordSize;
    // In a cut-off frame the list ends at the first record that does not fit whole.
    if (!f.has(at, fl::kRateRecordSize)) break;
    const fl::MacAddress mac = f.mac(at + fl::kRateRecordMac);
    // A record with an all-zero address is skipped without being counted, and the search goes on,
    // since used records may follow it.
    if (mac == fl::MacAddress{}) continue;
    ++count;
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside
    // std::string for a literal prepended to a temporary string.
    if (!records.empty()) records.push_back(' ');
    records += frame::MacText(mac);
    records.push_back('=');
    // This is the raw value from the frame, not the Mbit/s that RateFromValue would make of it.
    records += std::to_string(f.le16(at + fl::kRateRecordValue));
  }
  return s + Number("records", count) + (records.empty() ? "" : " [" + records + "]");
}

}  // namespace

std::string DescribeFrame(const uint8_t* frame, size_t length) {
  // Null is tested before anything is read, and the message still gives the length passed in: null
  // with 60 reads "runt frame (60 bytes)".
  if (frame == nullptr || length < fl::kEntryType)
    return "runt frame (" + std::to_string(length) + " bytes)";
  fl::Reader f(std::span<const uint8_t>(frame, length));
  const std::string route =
      frame::MacText(f.mac(fl::kSource)) + " -> " + frame::MacText(f.mac(fl::kDestination));
  const uint16_t etherType = f.be16(fl::kEtherTypeAt);
  if (etherType != fl::kEtherType) {
    // Split high byte first so that Hex keeps leading zeros: 0x0806 prints as 0806.
    const uint8_t bytes[2] = {static_cast<uint8_t>(etherType >> 8),
                              static_cast<uint8_t>(etherType)};
    return "EtherType 0x" + Hex(bytes, 2) + " " + route;
  }
  // A length equal to kBody means that not even one body byte is there, and the first one is read
  // below for every type. An entry of length 0 therefore also needs a byte after its header, such
  // as padding, to be described by type.
  if (length <= fl::kBody)
    return "management frame, short (" + std::to_string(length) + " bytes) " + route;
  const uint8_t type = f.u8(fl::kEntryType);
  const uint8_t entryLength = f.u8(fl::kEntryLength);
  const uint8_t first = f.u8(fl::kBody);
  switch (type) {
    case fl::kTypeStationQuery:
      return "StationQuery " + route;
    case fl::kTypeStationReply:
      return "StationReply " + route;
    case fl::kTypeParameter:
      // Requests and replies share this entry type, so the entry length decides; any other length
      // goes to the generic line at the end.
      if (entryLength == fl::kParameterRequestLength) {
        return "ParameterRequest " + route + Number("selector", first);
      }
      if (entryLength == fl::kParameterReplyLength) {
        return "ParameterReply " + route + ParameterFields(f);
      }
      break;
    case fl::kTypeStatistics:
      // Here the first body byte decides instead, and every other value counts as a reply. The
      // frame length is not checked, because the helper stops at the records that fit.
      if (first == fl::kStatisticsRequestKind) {
        return "StatisticsRequest " + route + Number("length", static_cast<unsigned>(length));
      }
      return "StatisticsReply " + route + StatisticsReplyFields(f);
    case fl::kTypeDeviceNotice:
      return "DeviceNotice " + route + " first=0x" + Hex(&first, 1);
    case fl::kTypeKeyEntry: {
      const std::span<const uint8_t> key = f.bytes(fl::kKey, fl::kKeySize);
      if (f.has(0, fl::kKeyFrameSize)) {
        std::string s =
            "KeyFrame " + route + Number("keyNumber", first) + " key=" + KeyHint(key.data());
        const std::span<const uint8_t> mode = f.bytes(fl::kKeyFrameMode, fl::kModeEntryLength);
        // SetKey sends frames of the same size with one entry or two, so the size cannot show
        // whether a mode follows; the entry count and the second entry's type do.
        if (f.u8(fl::kEntryCount) >= 2 && f.u8(fl::kSecondEntryType) == fl::kTypeModeEntry) {
          s += " mode=" + Hex(mode.data(), mode.size(), " ");
        }
        return s;
      }
      break;
    }
    case fl::kTypeModeEntry: {
      const std::span<const uint8_t> mode = f.bytes(fl::kModeFrameMode, fl::kModeEntryLength);
      if (f.has(0, fl::kModeFrameSize)) {
        return "ModeFrame " + route + " mode=" + Hex(mode.data(), mode.size(), " ");
      }
      break;
    }
    default:
      break;
  }
  return "entry type " + std::to_string(type) + Number("length", entryLength) + " " + route;
}

std::string DescribeState(const Network& network) {
  // Made an array from the start, so that a network without devices prints [] and not null. The
  // ordered type keeps the fields in the order they are set.
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const DeviceState* d : network.Devices()) {
    nlohmann::ordered_json j;
    j["name"] = d->name;
    j["mac"] = frame::MacText(d->mac);
    j["adapter"] = d->adapter;
    j["networkKey"] = Hex(d->networkKey.data(), d->networkKey.size());
    j["deviceKey"] = Hex(d->deviceKey.data(), d->deviceKey.size());
    // With a negative adapter, key0 and carriesUnder are left out altogether, so a reader of the
    // JSON must not expect them for every device.
    if (d->adapter >= 0) {
      j["key0"] = Hex(d->activeKey0.data(), d->activeKey0.size());
      j["carriesUnder"] = d->carriesUnderKey0 ? "key0" : "networkKey";
    }
    j["framesHeard"] = d->framesHeard;
    j["framesLost"] = d->framesLost;
    j["answersDelivered"] = d->answersDelivered;
    devices.push_back(std::move(j));
  }
  nlohmann::ordered_json doc;
  doc["seed"] = network.scenario().seed;
  doc["devices"] = std::move(devices);
  // Indents by two spaces. With its default settings dump throws on a string that is not valid
  // UTF-8.
  return doc.dump(2) + "\n";
}

}  // namespace corva::sim
