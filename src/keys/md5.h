// MD5 message digest (RFC 1321).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corva::keys {

using Md5Digest = std::array<uint8_t, 16>;
Md5Digest Md5(const uint8_t* data, size_t length);

}  // namespace corva::keys
