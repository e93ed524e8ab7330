#include "sim/describe.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "frame/layout.h"
#include "sim/network.h"
#include "sim/scenario.h"

namespace corva::sim {

namespace {

namespace fl = corva::frame;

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

std::string KeyHint(const uint8_t* key) {
  return Hex(key, 2) + "\u2026";
}

std::string Number(const char* name, unsigned value) {
  return std::string(" ") + name + "=" + std::to_string(value);
}

std::string ParameterFields(const uint8_t* f, size_t length) {
  if (length < fl::kParameterReplySize) return " (short)";
  const uint8_t* b = f + fl::kBlock;
  const uint8_t copy = f[fl::kCopy];
  bool blank = true;
  for (size_t i = 1; i < fl::kBlockHeadSize; ++i) blank = blank && b[i] == b[0];
  std::string s = Number("copy", copy);
  s += copy == fl::kCopyStored ? "(stored)" : copy == fl::kCopyWorking ? "(working)" : "";
  if (blank) s += " blank";
  s += " key0=" + KeyHint(b + fl::kBlockKey0);
  s += Number("keyNumber", b[fl::kBlockKeyNumber]);
  s += " key1=" + KeyHint(b + fl::kBlockKey1);
  s += " mode=" + Hex(b + fl::kBlockMode, fl::kModeEntryLength, " ");
  return s;
}

std::string StatisticsReplyFields(const uint8_t* f, size_t length) {
  std::string s = Number("kind", f[fl::kKindByte] & fl::kKindMask);
  std::string records;
  unsigned count = 0;
  for (size_t j = 0; j < fl::kRateRecordCount; ++j) {
    const size_t at = fl::kRateRecords + j * fl::kRateRecordSize;
    if (at + fl::kRateRecordSize > length) break;
    bool empty = true;
    for (size_t i = 0; i < fl::kMacLength; ++i) empty = empty && f[at + i] == 0;
    if (empty) continue;
    ++count;
    records += (records.empty() ? "" : " ") + FormatMac(f + at) + "=" +
               std::to_string(fl::ReadLe16(f + at + fl::kRateRecordValue));
  }
  return s + Number("records", count) + (records.empty() ? "" : " [" + records + "]");
}

}  // namespace

std::string DescribeFrame(const uint8_t* f, size_t length) {
  if (f == nullptr || length < fl::kEntryType)
    return "runt frame (" + std::to_string(length) + " bytes)";
  const std::string route = FormatMac(f + fl::kSource) + " -> " + FormatMac(f + fl::kDestination);
  if (!fl::IsManagement(f)) {
    return "EtherType 0x" + Hex(f + fl::kEtherTypeAt, 2) + " " + route;
  }
  if (length <= fl::kBody)
    return "management frame, short (" + std::to_string(length) + " bytes) " + route;
  const uint8_t type = f[fl::kEntryType];
  const uint8_t entryLength = f[fl::kEntryLength];
  const uint8_t first = f[fl::kBody];
  switch (type) {
    case fl::kTypeStationQuery:
      return "StationQuery " + route;
    case fl::kTypeStationReply:
      return "StationReply " + route;
    case fl::kTypeParameter:
      if (entryLength == fl::kParameterRequestLength) {
        return "ParameterRequest " + route + Number("selector", first);
      }
      if (entryLength == fl::kParameterReplyLength) {
        return "ParameterReply " + route + ParameterFields(f, length);
      }
      break;
    case fl::kTypeStatistics:
      if (first == fl::kStatisticsRequestKind) {
        return "StatisticsRequest " + route + Number("length", static_cast<unsigned>(length));
      }
      return "StatisticsReply " + route + StatisticsReplyFields(f, length);
    case fl::kTypeDeviceNotice:
      return "DeviceNotice " + route + " first=0x" + Hex(&first, 1);
    case fl::kTypeKeyEntry:
      if (length >= fl::kKeyFrameSize) {
        std::string s =
            "KeyFrame " + route + Number("keyNumber", first) + " key=" + KeyHint(f + fl::kKey);
        if (f[fl::kEntryCount] >= 2 && f[fl::kSecondEntryType] == fl::kTypeModeEntry) {
          s += " mode=" + Hex(f + fl::kKeyFrameMode, fl::kModeEntryLength, " ");
        }
        return s;
      }
      break;
    case fl::kTypeModeEntry:
      if (length >= fl::kModeFrameSize) {
        return "ModeFrame " + route +
               " mode=" + Hex(f + fl::kModeFrameMode, fl::kModeEntryLength, " ");
      }
      break;
    default:
      break;
  }
  return "entry type " + std::to_string(type) + Number("length", entryLength) + " " + route;
}

std::string DescribeState(const Network& network) {
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const DeviceState* d : network.Devices()) {
    nlohmann::ordered_json j;
    j["name"] = d->name;
    j["mac"] = FormatMac(d->mac);
    j["adapter"] = d->adapter;
    j["networkKey"] = Hex(d->networkKey.data(), d->networkKey.size());
    j["deviceKey"] = Hex(d->deviceKey.data(), d->deviceKey.size());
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
  return doc.dump(2) + "\n";
}

}  // namespace corva::sim
