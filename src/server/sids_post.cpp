/*
 * Turns a SiDS post's form fields into a SidsPost, or a Refusal with a one-line reason. Checks run
 * in a fixed order, so the first bad field gives the reason. noradID is optional but must match
 * the server's satellite when both are set; source, timestamp and frame are required; locator and
 * the four angles are optional and range-checked.
 */
#include "server/sids_post.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "decode/utc_time.h"
#include "intake/frame_intake.h"

namespace velkar::server {

namespace {

// Returns a pointer into the map, or null. An empty value counts as missing, so an empty source
// gives "missing field: source".
const std::string* Field(const std::map<std::string, std::string>& fields, const char* name)
{
    const auto found = fields.find(name);
    return found == fields.end() || found->second.empty() ? nullptr : &found->second;
}

// A number, or a coordinate with its hemisphere after it ("12.5E", "48.1S").
std::optional<double> Number(std::string text)
{
    // One trailing hemisphere letter sets the sign: "48.1S" gives -48.1, "12.5E" 12.5, and
    // "-12.5W" gives 12.5. The text is taken by value, so pop_back leaves the caller's string
    // alone.
    double sign = 1;
    if (!text.empty() && std::string_view("NnEeSsWw").find(text.back()) != std::string_view::npos) {
        sign = std::string_view("SsWw").find(text.back()) != std::string_view::npos ? -1 : 1;
        text.pop_back();
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must consume the whole remaining text, so "12.5EE" fails; inf and nan are
    // refused.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return sign * value;
}

// Printable ASCII: what call signs and locators are made of.
bool Printable(const std::string& text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Space, control bytes and any byte of 0x7F or above refuse the field.
        if (u < 0x21 || u >= 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::variant<SidsPost, Refusal> ReadSidsPost(const std::map<std::string, std::string>& fields,
                                             std::optional<std::uint32_t> norad, const PlausibleTimes& times)
{
    SidsPost post;
    if (const std::string* id = Field(fields, "noradID")) {
        std::uint32_t value = 0;
        // A value that does not fit in 32 bits, a leading + or a space fails here.
        const auto [end, error] = std::from_chars(id->data(), id->data() + id->size(), value);
        if (error != std::errc() || end != id->data() + id->size()) {
            return Refusal{"noradID is not a number"};
        }
        if (norad && value != *norad) {
            return Refusal{"noradID " + std::to_string(value) + " is not this server's satellite (" +
                           std::to_string(*norad) + ")"};
        }
    }
    const std::string* source = Field(fields, "source");
    if (source == nullptr) {
        return Refusal{"missing field: source"};
    }
    if (source->size() > 64 || !Printable(*source)) {
        return Refusal{"source is not a call sign"};
    }
    post.Station = *source;

    const std::string* timestamp = Field(fields, "timestamp");
    if (timestamp == nullptr) {
        return Refusal{"missing field: timestamp"};
    }
    ParsedTime time = ParseReceptionTime(*timestamp);
    // A parse that succeeds with a negative time is tried again with Z appended; if it is still
    // negative, or fails, the post is refused.
    if (time.Ok && time.Milliseconds < 0) {
        // SiDS times are UTC, with or without the Z.
        time = ParseReceptionTime(*timestamp + "Z");
    }
    if (!time.Ok || time.Milliseconds < 0) {
        return Refusal{"bad timestamp"};
    }
    post.ReceptionMs = time.Milliseconds;
    // A station clock reset to 1970 or set years ahead would move its
    // beacons out of every range, or into all of them.
    if (post.ReceptionMs < times.SinceMs) {
        return Refusal{"timestamp " + IsoUtc(post.ReceptionMs, true) + " is before " +
                       IsoUtc(times.SinceMs, false) + ": set the station's clock"};
    }
    // A NowMs of 0 skips this check. With NowMs 1,000,000 and a reception at 1,400,000, 1,400,000
    // exceeds 1,300,000, so the post is refused as 400 s ahead.
    if (times.NowMs > 0 && post.ReceptionMs > times.NowMs + MostAheadMs) {
        return Refusal{"timestamp " + IsoUtc(post.ReceptionMs, true) + " is " +
                       std::to_string((post.ReceptionMs - times.NowMs) / 1000) +
                       " s ahead of the server's clock: set the station's clock"};
    }

    const std::string* frame = Field(fields, "frame");
    if (frame == nullptr) {
        return Refusal{"missing field: frame"};
    }
    // Spaces are dropped so frames written in byte groups are taken. The first HexBytes call has
    // no destination, and its result, when set, is the reason for the refusal. Frame is filled
    // only once the length is 280 characters.
    std::string hex;
    hex.reserve(frame->size());
    for (const char c : *frame) {
        if (c != ' ') {
            hex += c;
        }
    }
    if (const auto bad = HexBytes(hex, nullptr)) {
        return Refusal{"frame: " + *bad};
    }
    if (hex.size() != 2 * SidsFrameBytes) {
        return Refusal{"frame is " + std::to_string(hex.size() / 2) + " bytes, not " +
                       std::to_string(SidsFrameBytes)};
    }
    HexBytes(hex, post.Frame.data());

    if (const std::string* locator = Field(fields, "locator")) {
        if (locator->size() > 10 || !Printable(*locator)) {
            return Refusal{"bad locator"};
        }
        post.Locator = *locator;
    }
    // Each entry ties a field name to a reference into post and an inclusive range. Longitude
    // reaches 360, so 0 to 360 readings pass as well as -180 to 180.
    const struct {
        const char* Name;
        std::optional<double>& Value;
        double Low, High;
    } numbers[] = {{"latitude", post.Latitude, -90, 90},
                   {"longitude", post.Longitude, -180, 360},
                   {"azimuth", post.Azimuth, -360, 360},
                   {"elevation", post.Elevation, -90, 90}};
    for (const auto& n : numbers) {
        if (const std::string* text = Field(fields, n.Name)) {
            n.Value = Number(*text);
            if (!n.Value || *n.Value < n.Low || *n.Value > n.High) {
                return Refusal{std::string("bad ") + n.Name};
            }
        }
    }
    return post;
}

}  // namespace velkar::server
