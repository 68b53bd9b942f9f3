#pragma once

#include <array>
#include <string_view>

namespace velkar {

constexpr int ChannelCount = 60;
// The channel chosen after every loaded file: battery voltage.
constexpr int DefaultChannel = 44;

struct ChannelInfo {
    std::string_view Caption;
    std::string_view Unit;  // empty where the channel has none
};

// The 60 telemetry channels in index order. Texts are UTF-8.
extern const std::array<ChannelInfo, ChannelCount> ChannelTable;

}  // namespace velkar
