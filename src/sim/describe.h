// One readable line per management frame, for plcsim --verbose and test output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corva::sim {

// "KIND SRC -> DST key fields", e.g.
//   "StatisticsReply 02:50:4c:00:00:01 -> 02:00:00:00:ad:00 kind=2 records=2
//    [02:50:4c:00:01:01=372 03:50:4c:00:01:02=100]"
// Keys are shown by their first two bytes only: enough to tell them apart in a
// trace, not enough to reuse them.
std::string DescribeFrame(const uint8_t* frame, size_t length);

class Network;

// What every device holds now, as one JSON document (plcsim --state-file):
//   {"seed": 42, "devices": [{"name": "desk adapter", "mac": "02:50:4c:00:00:01",
//    "adapter": 0, "networkKey": "16 hex digits", "deviceKey": "...",
//    "key0": "...", "carriesUnder": "networkKey", "framesHeard": 12,
//    "framesLost": 3, "answersDelivered": 4}, ...]}
// key0 and carriesUnder ("key0" or "networkKey") are given for local devices
// only; adapter is -1 for a remote device. Whole keys: this is the simulator's
// own state, for tests to compare with what the utility reports.
std::string DescribeState(const Network& network);

}  // namespace corva::sim
