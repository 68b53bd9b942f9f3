/*
 * Parses a TNC address text into a host and a port, refusing any malformed part.
 */
#include "intake/tnc_address.h"

namespace velkar {

std::optional<TncAddress> ParseTncAddress(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(colon + 1);
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // This is checked after each digit, so the value never passes 65535. Leading zeros pass:
        // "h:08001" gives 8001.
        if (port > 65535) {
            return std::nullopt;
        }
    }
    std::string_view host = text.substr(0, colon);
    // "[::1]:8001" gives the host "::1". "[]:80" leaves an empty host, which is refused below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of("[]:") != std::string_view::npos) {
        return std::nullopt;  // an IPv6 address needs its brackets
    }
    if (port == 0 || host.empty()) {
        return std::nullopt;
    }
    return TncAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

}  // namespace velkar
