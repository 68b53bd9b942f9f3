/*
 * Fills the single-record panel from a RecordStore: a scrollbar position from 1, a counter, one
 * text per channel and the on-board time. ShowRecord clamps the position, formats each channel
 * through ChannelText and records the shown id, so that FollowStore can find the same record again
 * after the store changes. HeardText, StationsText and ConflictNote describe which sources
 * received a record and which records share its on-board time.
 */
#include "view/record_view.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "decode/beacon_layout.h"

namespace velkar {

namespace {

// A stored whole number, or -1 when the value is none in the range.
std::int64_t WholeNumber(double value, double limit)
{
    // The negated test refuses NaN as well; fractions are truncated, so 3.7 gives 3.
    if (!(value >= 0 && value <= limit)) {
        return -1;
    }
    return static_cast<std::int64_t>(value);
}

std::string OnOff(bool on)
{
    return on ? "ON" : "OFF";
}

// A scrollbar keeps its value between its minimum 1 and its maximum.
void SetMaximum(RecordView& view, int maximum)
{
    view.Maximum = maximum;
    // With no records the range is still 1..1, so Position stays 1.
    view.Position = std::clamp(view.Position, 1, std::max(1, maximum));
}

}  // namespace

std::string ChannelText(const TlmRecord& record, int channel, const std::string& shownText,
                        const LocaleFormat& locale)
{
    if (channel < 0 || channel >= ChannelCount) {
        return shownText;
    }
    const double v = record.Values[static_cast<std::size_t>(channel)];
    switch (BeaconLayout[static_cast<std::size_t>(channel)].Display) {
    case DisplayKind::Hex: {
        const std::int64_t id = WholeNumber(v, 4294967295.0);
        if (id < 0) {
            // Negative, too large or NaN values fall back to decimals; 6699 prints as 0x1A2B.
            return NumberText(v, locale);
        }
        char text[24];
        std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(id));
        return text;
    }
    case DisplayKind::Mode:
        // Other mode values keep the text passed in, which in ShowRecord is the box's previous
        // text.
        return v == 1 ? "SAFE" : v == 2 ? "NORM" : shownText;
    case DisplayKind::Count: {
        const std::int64_t number = WholeNumber(v, 4294967295.0);
        return number < 0 ? NumberText(v, locale) : std::to_string(number);
    }
    case DisplayKind::Power:
        return v == 21 ? "ON" : v == 22 ? "OFF" : "ERR";
    case DisplayKind::ChargeState:
        return v < 512 ? "CHAR" : "DISCHAR";
    case DisplayKind::Threshold:
        // Written as !(v < 512), so 512 and above, and also NaN, read ON.
        return OnOff(!(v < 512));
    case DisplayKind::OnOff:
        return OnOff(v != 0);
    case DisplayKind::Date: {
        const std::int64_t seconds = WholeNumber(v, 4294967295.0);
        // An out-of-range time shows as an empty box, not a date.
        return seconds < 0 ? std::string() : UnixToDate(static_cast<std::uint32_t>(seconds), locale);
    }
    case DisplayKind::Number:
        break;
    }
    return NumberText(v, locale);
}

std::string GridValueText(double value, int channel, const LocaleFormat& locale)
{
    // A default record carrying only this value goes through the same per-kind rules; the plain
    // number is used for unmatched mode values and channels outside the table.
    TlmRecord record;
    if (channel >= 0 && channel < ChannelCount) {
        record.Values[static_cast<std::size_t>(channel)] = value;
    }
    return ChannelText(record, channel, NumberText(value, locale), locale);
}

std::string CounterText(int position, int maximum)
{
    return "#" + std::to_string(position) + " / " + std::to_string(maximum);
}

std::string OnboardTimeText(const TlmRecord& record, const LocaleFormat& locale)
{
    return UnixToDate(record.OnboardTime, locale);
}

std::string StationsText(const RecordStore& store, const TlmRecord& record)
{
    std::string text;
    for (const Heard& heard : record.HeardBy) {
        if (const std::string& source = HeardSource(store, heard); !source.empty()) {
            text += (text.empty() ? "" : ", ") + source;
        }
    }
    return text;
}

std::string HeardText(const RecordStore& store, const TlmRecord& record, const LocaleFormat& locale)
{
    // Milliseconds only where the known instants differ.
    bool differ = false;
    std::int64_t first = -1;
    for (const Heard& heard : record.HeardBy) {
        // Unknown instants (-1) neither set the reference nor count as differing.
        if (heard.ReceptionMs >= 0) {
            differ = differ || (first >= 0 && heard.ReceptionMs != first);
            first = first >= 0 ? first : heard.ReceptionMs;
        }
    }
    std::string text;
    for (const Heard& heard : record.HeardBy) {
        if (const std::string& source = HeardSource(store, heard); !source.empty()) {
            text += (text.empty() ? "" : "\n") + source;
            if (!heard.TimeText.empty()) {
                text += "  " + heard.TimeText;
                if (differ && heard.ReceptionMs >= 0) {
                    // Folded into 0..999 even for a negative count: 12345 adds "345".
                    const std::int64_t ms = (heard.ReceptionMs % 1000 + 1000) % 1000;
                    char digits[8];
                    std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(ms));
                    text += locale.DecimalSeparator + digits;
                }
                // UTC is marked only where the instant is known.
                text += heard.ReceptionMs >= 0 ? " UTC" : "";
            }
        }
    }
    return text;
}

std::string ConflictNote(const RecordStore& store, int position)
{
    const auto records = store.Records();
    // Positions count from 1; a record not marked Conflict gives no note.
    if (position < 1 || static_cast<std::size_t>(position) > records.size() ||
        !records[static_cast<std::size_t>(position - 1)].Conflict) {
        return {};
    }
    const std::uint32_t onboard = records[static_cast<std::size_t>(position - 1)].OnboardTime;
    std::string note = "Same on-board time, other bytes:";
    bool first = true;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Each other record with the same on-board time, by number from 1 with its stations: "...
        // other bytes: #3 A.kss; #7 B.kss".
        if (records[i].OnboardTime == onboard && static_cast<int>(i) + 1 != position) {
            note += (first ? " #" : "; #") + std::to_string(i + 1) + " " + StationsText(store, records[i]);
            first = false;
        }
    }
    return note;
}

void ShowRecord(const RecordStore& store, RecordView& view, const LocaleFormat& locale)
{
    SetMaximum(view, store.RecordCount());
    view.Counter = CounterText(view.Position, view.Maximum);
    view.CounterNote.clear();
    // An empty store blanks every box and sets ShownId to 0, which FollowStore reads as nothing
    // shown.
    if (view.Maximum == 0) {
        view.Texts.fill(std::string());
        view.OnboardTime.clear();
        view.ShownId = 0;
        return;
    }
    view.ShownId = store.IdAt(view.Position);
    const TlmRecord& record = store.At(view.Position);
    if (record.Conflict) {
        view.Counter += " !";
        view.CounterNote = ConflictNote(store, view.Position);
    }
    for (int channel = 0; channel < ChannelCount; ++channel) {
        std::string& text = view.Texts[static_cast<std::size_t>(channel)];
        text = ChannelText(record, channel, text, locale);
    }
    view.OnboardTime = OnboardTimeText(record, locale);
}

bool FollowStore(const RecordStore& store, RecordView& view)
{
    const int count = store.RecordCount();
    bool lost = false;
    // A view at or past the last record, or showing none, follows the newest: the new count, at
    // least 1.
    if (view.Position >= view.Maximum || view.ShownId == 0) {
        view.Position = std::max(1, count);
    } else if (const int position = store.PositionOf(view.ShownId); position > 0) {
        view.Position = position;
    } else {
        // The shown record is gone: back to the first, and the caller is told.
        view.Position = 1;
        lost = true;
    }
    // Position is not clamped against the new count here; the SetMaximum in ShowRecord or
    // ScrollbarChanged does that.
    view.Maximum = count;
    return lost;
}

void ScrollbarChanged(const RecordStore& store, RecordView& view, const LocaleFormat& locale)
{
    SetMaximum(view, store.RecordCount());
    // After SetMaximum this holds only for an empty store (Maximum 0, Position 1), and nothing is
    // redrawn.
    if (view.Maximum < view.Position) {
        return;
    }
    view.Counter = CounterText(view.Position, view.Maximum);
    ShowRecord(store, view, locale);
}

void RefreshAfterFile(const RecordStore& store, RecordView& view, const LocaleFormat& locale)
{
    SetMaximum(view, store.RecordCount());
    ShowRecord(store, view, locale);
    ScrollbarChanged(store, view, locale);
}

}  // namespace velkar
