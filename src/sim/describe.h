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

}  // namespace corva::sim
