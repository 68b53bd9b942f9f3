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

// The reception times a server takes: from SinceMs to 5 minutes past NowMs.
struct PlausibleTimes {
    std::int64_t SinceMs = 946684800000;  // 2000-01-01
    std::int64_t NowMs = 0;               // 0: no upper bound
};
constexpr std::int64_t MostAheadMs = 5 * 60 * 1000;

// The form fields of a post, decoded. norad: the satellite this server
// takes, where one is set.
std::variant<SidsPost, Refusal> ReadSidsPost(const std::map<std::string, std::string>& fields,
                                             std::optional<std::uint32_t> norad, const PlausibleTimes& times = {});

}  // namespace velkar::server
