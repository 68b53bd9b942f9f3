/*
 * Parses limits.ini texts into per-channel red and yellow bounds, classifies stored values against
 * them and formats the violations. ReadLimitsText tracks the current [caption] section and writes
 * numbers straight into the Limits it is given, collecting one warning per rejected line instead
 * of stopping. FindViolations runs Classify over the timeline's records and the chosen channels;
 * ViolationColumn then writes the rows, raising each channel's decimals through ViolationDecimals
 * so that a value and the bound it crossed never read alike.
 */
#include "view/limits.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "decode/beacon_layout.h"
#include "view/record_view.h"

namespace velkar {

namespace {

std::string Trimmed(const std::string& text)
{
    // Only blanks and tabs count as space; a line of them alone gives an empty string, which the
    // reader skips as blank.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text)
{
    // ASCII letters only, whatever the C locale says; bytes above 127 pass through unchanged.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

int ChannelNamed(const std::string& caption)
{
    const std::string wanted = Lower(caption);
    // Linear search in table order, so where two captions differ only in case the first wins; -1
    // when none matches.
    for (int i = 0; i < ChannelCount; ++i) {
        if (Lower(std::string(ChannelTable[static_cast<std::size_t>(i)].Caption)) == wanted) {
            return i;
        }
    }
    return -1;
}

std::optional<double> Number(const std::string& text)
{
    double value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars refuses a leading '+', so it is stepped over here; blanks or a comma as decimal
    // point still fail, so "8,5" is refused.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto [at, error] = std::from_chars(begin, end, value);
    // Trailing text such as "8.0V" fails on at != end, and "inf" or "nan", which from_chars
    // parses, fail the finiteness test.
    if (error != std::errc() || at != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // CR LF counts as one break, so Windows files gain no empty line between lines and warning
        // line numbers stay right; "a\n\nb" gives three lines, while "a\n" gives one because an
        // empty last line is dropped.
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

void ReadLimitsText(const std::string& text, const std::string& file, Limits& limits)
{
    int channel = -1;
    bool inSection = false;
    int number = 0;
    // Every raw line is counted, blank and comment lines too, so a warning names the line as an
    // editor numbers it.
    for (const std::string& raw : Lines(text)) {
        ++number;
        const auto warn = [&](const std::string& reason) { limits.Warnings.push_back({file, number, reason}); };
        const std::string line = Trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.find('\0') != std::string::npos) {
            warn("holds a NUL byte");
            continue;
        }
        // Any line starting with '[' opens a section, broken or not; a broken header sets channel
        // to -1, so the keys under it are dropped silently instead of landing in the previous
        // section.
        if (line.front() == '[') {
            inSection = true;
            if (line.back() != ']') {
                channel = -1;
                warn("section without ']'");
                continue;
            }
            // Brackets stripped and the inside trimmed, so "[ x ]" matches a caption "X"; an
            // unknown caption leaves channel at -1 and is reported only here.
            channel = ChannelNamed(Trimmed(line.substr(1, line.size() - 2)));
            if (channel < 0) {
                warn("no channel is named \"" + Trimmed(line.substr(1, line.size() - 2)) + "\"");
            }
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            warn("not \"key = value\"");
            continue;
        }
        // Tested after the '=' check, so a stray word before any section is reported as not "key =
        // value".
        if (!inSection) {
            warn("outside a [channel] section");
            continue;
        }
        if (channel < 0) {
            continue;  // the section was reported once
        }
        const std::string key = Lower(Trimmed(line.substr(0, equals)));
        const std::string valueText = Trimmed(line.substr(equals + 1));
        // Writes go straight into the shared Limits: a key repeated later in the same file, or in
        // a later file, overwrites the earlier value.
        ChannelLimits& target = limits.Channels[static_cast<std::size_t>(channel)];
        std::optional<double>* slot = key == "red_low"       ? &target.RedLow
                                      : key == "yellow_low"  ? &target.YellowLow
                                      : key == "yellow_high" ? &target.YellowHigh
                                      : key == "red_high"    ? &target.RedHigh
                                                             : nullptr;
        if (slot == nullptr) {
            warn("unknown key \"" + Trimmed(line.substr(0, equals)) + "\"");
            continue;
        }
        const std::optional<double> value = Number(valueText);
        if (!value) {
            warn("\"" + valueText + "\" is not a number");
            continue;
        }
        *slot = value;
    }
}

std::string LimitWarningText(const std::vector<LimitWarning>& warnings)
{
    if (warnings.empty()) {
        return {};
    }
    const LimitWarning& first = warnings.front();
    std::string text = first.File + " line " + std::to_string(first.Line) + " ignored: " + first.Reason;
    if (warnings.size() > 1) {
        const std::size_t more = warnings.size() - 1;
        text += " (" + std::to_string(more) + (more == 1 ? " more line ignored)" : " more lines ignored)");
    }
    return text;
}

LimitLevel Classify(double value, const ChannelLimits& limits)
{
    // NaN compares false against every bound, so it is caught here before the checks below.
    if (value != value) {
        return LimitLevel::Normal;
    }
    // Red before yellow: a value under both red_low and yellow_low is RedLow.
    if (limits.RedLow && value < *limits.RedLow) {
        return LimitLevel::RedLow;
    }
    if (limits.RedHigh && value > *limits.RedHigh) {
        return LimitLevel::RedHigh;
    }
    if (limits.YellowLow && value < *limits.YellowLow) {
        return LimitLevel::YellowLow;
    }
    if (limits.YellowHigh && value > *limits.YellowHigh) {
        return LimitLevel::YellowHigh;
    }
    return LimitLevel::Normal;
}

const char* LevelText(LimitLevel level)
{
    switch (level) {
    case LimitLevel::YellowLow:
        return "yellow low";
    case LimitLevel::YellowHigh:
        return "yellow high";
    case LimitLevel::RedLow:
        return "red low";
    case LimitLevel::RedHigh:
        return "red high";
    case LimitLevel::Normal:
        break;
    }
    return "normal";
}

std::optional<double> LimitOf(LimitLevel level, const ChannelLimits& limits)
{
    switch (level) {
    case LimitLevel::YellowLow:
        return limits.YellowLow;
    case LimitLevel::YellowHigh:
        return limits.YellowHigh;
    case LimitLevel::RedLow:
        return limits.RedLow;
    case LimitLevel::RedHigh:
        return limits.RedHigh;
    case LimitLevel::Normal:
        break;
    }
    return std::nullopt;
}

namespace {

// The fewest decimals, two at least, at which the value and the limit it
// passed read as apart as they are; two where there is nothing to show.
int ViolationDecimals(double value, LimitLevel level, const ChannelLimits& limits)
{
    const std::optional<double> limit = LimitOf(level, limits);
    // Without a bound (Normal) or with a non-finite value there is nothing to separate, so the
    // grid's two decimals stand.
    if (!limit || !std::isfinite(value)) {
        return 2;
    }
    const bool low = level == LimitLevel::YellowLow || level == LimitLevel::RedLow;
    int decimals = 2;
    // Raises decimals until the rounded value lies strictly past the rounded limit on the
    // violating side: 8.004 over yellow_high 8.0 gives 800 and 800 at 2, then 8004 against 8000 at
    // 3, so 3. The loop stops at 12.
    for (; decimals < 12; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        const double shown = std::round(value * scale);
        const double bound = std::round(*limit * scale);
        if (low ? shown < bound : shown > bound) {
            break;
        }
    }
    return decimals;
}

}  // namespace

ViolationNumbers ViolationTexts(double value, LimitLevel level, const ChannelLimits& limits,
                                const LocaleFormat& locale)
{
    const std::optional<double> limit = LimitOf(level, limits);
    const int decimals = ViolationDecimals(value, level, limits);
    return {NumberText(value, locale, decimals), limit ? NumberText(*limit, locale, decimals) : std::string()};
}

std::vector<ViolationNumbers> ViolationColumn(std::span<const Violation> rows,
                                              const std::array<ChannelLimits, ChannelCount>& limits,
                                              const LocaleFormat& locale)
{
    // One count per channel, the largest any of its rows needs, so rows needing 2 and 4 are all
    // written with 4.
    std::array<int, ChannelCount> decimals{};
    decimals.fill(2);
    for (const Violation& v : rows) {
        if (v.Channel >= 0 && v.Channel < ChannelCount) {
            int& d = decimals[static_cast<std::size_t>(v.Channel)];
            d = std::max(d, ViolationDecimals(v.Value, v.Level, limits[static_cast<std::size_t>(v.Channel)]));
        }
    }
    std::vector<ViolationNumbers> texts;
    texts.reserve(rows.size());
    for (const Violation& v : rows) {
        // A channel outside the table has no layout or limits: its plain number, no limit text.
        if (v.Channel < 0 || v.Channel >= ChannelCount) {
            texts.push_back({NumberText(v.Value, locale), {}});
            continue;
        }
        const auto c = static_cast<std::size_t>(v.Channel);
        const std::optional<double> limit = LimitOf(v.Level, limits[c]);
        if (BeaconLayout[c].Display == DisplayKind::Number) {
            texts.push_back({NumberText(v.Value, locale, decimals[c]),
                             limit ? NumberText(*limit, locale, decimals[c]) : std::string()});
            continue;
        }
        // Digits in the grid's form (hex, whole numbers, dates); a word
        // channel's limit as its number, whole where it is.
        const DisplayKind kind = BeaconLayout[c].Display;
        const bool digits = kind == DisplayKind::Hex || kind == DisplayKind::Count || kind == DisplayKind::Date;
        std::string limitText;
        if (limit) {
            // A whole bound of a hex, count or date channel is written as the grid writes it; a
            // whole bound of a word channel becomes a bare number such as 512, and a fractional
            // bound gets the channel's decimals.
            const bool whole = *limit == std::floor(*limit);
            limitText = whole && digits ? GridValueText(*limit, v.Channel, locale)
                                        : NumberText(*limit, locale, whole ? 0 : decimals[c]);
        }
        texts.push_back({GridValueText(v.Value, v.Channel, locale), limitText});
    }
    return texts;
}

std::vector<Violation> FindViolations(std::span<const TlmRecord> records, const TrendTimeline& timeline,
                                      std::span<const int> channels, const Limits& limits)
{
    std::vector<Violation> found;
    // timeline.Records holds record numbers from 1, hence the -1.
    for (int record : timeline.Records) {
        const TlmRecord& r = records[static_cast<std::size_t>(record - 1)];
        for (int channel : channels) {
            const ChannelLimits& l = limits.Channels[static_cast<std::size_t>(channel)];
            if (!l.Any()) {
                continue;
            }
            const double value = r.Values[static_cast<std::size_t>(channel)];
            const LimitLevel level = Classify(value, l);
            if (level != LimitLevel::Normal) {
                found.push_back({record, channel, value, level});
            }
        }
    }
    return found;
}

}  // namespace velkar
