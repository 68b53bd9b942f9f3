#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace velkar::server {

constexpr std::size_t SidsFrameBytes = 140;

// One station's report of one frame, as a SiDS post gives it.
struct SidsPost {
    std::string Station;  // the post's "source": the station's call sign
    std::int64_t ReceptionMs = 0;
    std::array<std::uint8_t, SidsFrameBytes> Frame{};
    std::string Locator;
    std::optional<double> Latitude, Longitude, Azimuth, Elevation;
};

// A post that cannot be taken: the one-line reason a 400 answer gives.
struct Refusal {
    std::string Reason;
};

// The form fields of a post, decoded. norad: the satellite this server
// takes, where one is set.
std::variant<SidsPost, Refusal> ReadSidsPost(const std::map<std::string, std::string>& fields,
                                             std::optional<std::uint32_t> norad);

}  // namespace velkar::server
