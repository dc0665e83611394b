// SHA-256 (FIPS 180-4), for the page's content security policy, which
// names each inline script and style by the hash of its text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zel::report {

std::array<uint8_t, 32> Sha256(const std::string& message);

// Base64 with padding (RFC 4648, section 4), as the policy writes a hash.
std::string Base64(const uint8_t* bytes, size_t size);

// The policy's source for `text`: 'sha256-BASE64', quotes included.
std::string HashSource(const std::string& text);

}  // namespace zel::report
