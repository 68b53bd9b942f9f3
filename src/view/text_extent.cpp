/*
 * Builds lists of candidate strings from which a caller can measure the widest text that a
 * channel's value box or the record counter may need. For a channel, it passes a fixed set of
 * small numbers, the decoded values of the field's raw byte extremes and, for date channels, a
 * spread of date-times through ChannelText with an empty shown text. Each distinct string is kept
 * once, in first-seen order. ExtremeValues gets its numbers by writing byte patterns into an
 * otherwise zero frame at the field's position and decoding it with DecodeFrame, so the values
 * follow whatever scaling the decoder applies.
 */
#include "view/text_extent.h"

#include <algorithm>
#include <chrono>

#include "decode/beacon_decoder.h"
#include "decode/beacon_layout.h"
#include "view/record_view.h"

namespace velkar {

namespace {

// Values of a channel whose field sits at an end of its range: every byte
// 0x00, every byte 0xFF, and 0x80 00 / 0x7F FF (the signed ends).
std::vector<double> ExtremeValues(int channel)
{
    const FieldLayout& field = BeaconLayout[static_cast<std::size_t>(channel)];
    std::vector<double> values;
    std::array<std::uint8_t, FrameBytes> frame{};
    const std::uint8_t patterns[4][2] = {{0x00, 0x00}, {0xFF, 0xFF}, {0x80, 0x00}, {0x7F, 0xFF}};
    for (const auto& pattern : patterns) {
        for (int k = 0; k < field.Size; ++k) {
            // The first byte of the field takes the pattern's first byte and every later byte
            // takes its second. For example, a 2-byte field with {0x80, 0x00} gets 0x80 0x00.
            // Position counts from 1.
            frame[static_cast<std::size_t>(field.Position - 1 + k)] = k == 0 ? pattern[0] : pattern[1];
        }
        // A fresh record for each pattern, so no value from an earlier decode carries over.
        TlmRecord record;
        DecodeFrame(frame.data(), {}, record);
        values.push_back(record.Values[static_cast<std::size_t>(channel)]);
    }
    return values;
}

// Seconds of a spread of dates and times: every month, hours that take the
// widest forms on 12- and 24-hour clocks, and the end of the range.
std::vector<double> DateCandidates()
{
    using namespace std::chrono;
    std::vector<double> seconds;
    for (unsigned month = 1; month <= 12; ++month) {
        const sys_days day = year_month_day{year{2088}, std::chrono::month{month}, std::chrono::day{28}};
        for (int hour : {0, 10, 12, 22, 23}) {
            const auto at = day + hours{hour} + minutes{58} + std::chrono::seconds{58};
            seconds.push_back(static_cast<double>(at.time_since_epoch().count()));
        }
    }
    seconds.push_back(4294967295.0);
    return seconds;
}

}  // namespace

std::vector<std::string> ShownTextCandidates(int channel, const LocaleFormat& locale)
{
    if (channel < 0 || channel >= ChannelCount) {
        return {};
    }
    std::vector<double> values = {0, 1, 2, 21, 22, 511, 512};
    const std::vector<double> extremes = ExtremeValues(channel);
    values.insert(values.end(), extremes.begin(), extremes.end());
    if (BeaconLayout[static_cast<std::size_t>(channel)].Display == DisplayKind::Date) {
        const std::vector<double> dates = DateCandidates();
        values.insert(values.end(), dates.begin(), dates.end());
    }
    std::vector<std::string> texts;
    // One record is reused, and only this channel's value changes between texts; the other
    // channels keep their defaults.
    TlmRecord record;
    for (double value : values) {
        record.Values[static_cast<std::size_t>(channel)] = value;
        std::string text = ChannelText(record, channel, std::string(), locale);
        // A linear search keeps first-seen order and drops texts that several values share.
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

std::vector<std::string> CounterTextCandidates()
{
    // The counter at the real limit, with the conflict mark, is always a candidate.
    std::vector<std::string> texts = {CounterText(MaxRecords, MaxRecords) + " !"};
    const int digits = static_cast<int>(std::to_string(MaxRecords).size());
    for (char d = '0'; d <= '9'; ++d) {
        // Each digit d gives a number with as many digits as MaxRecords, every one d, but with a
        // leading 1 for '0'. With a four-digit MaxRecords this gives "1000", "1111", … "9999".
        const std::string number = std::string(1, d == '0' ? '1' : d) + std::string(static_cast<std::size_t>(digits - 1), d);
        texts.push_back("#" + number + " / " + number + " !");
    }
    return texts;
}

}  // namespace velkar
