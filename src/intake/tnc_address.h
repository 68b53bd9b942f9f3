#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkar {

// Where a TNC's KISS TCP port is.
struct TncAddress {
    std::string Host;
    std::uint16_t Port = 0;
};

// "HOST:PORT" or "[IPv6 address]:PORT". The port follows the last colon:
// decimal digits only, 1 to 65535. A host in brackets is given without
// them; an empty host, bracketed or not, and a colon or bracket in a host
// without brackets ("::1:8001") are refused.
std::optional<TncAddress> ParseTncAddress(std::string_view text);

// What a usage error says the form is.
inline constexpr const char* TncAddressForm = "HOST:PORT (an IPv6 address in brackets: [::1]:8001)";

}  // namespace velkar
