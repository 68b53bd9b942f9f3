#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decode/record_store.h"
#include "view/locale_format.h"

namespace velkar {

// The display text of one channel of a record. shownText is what the channel
// shows now; channel 1 keeps it for a mode it has no word for.
std::string ChannelText(const TlmRecord& record, int channel, const std::string& shownText,
                        const LocaleFormat& locale);

// A channel's value as the grid writes it without a record at hand: words,
// hex and whole numbers for status words, the number text otherwise (also
// for a mode the grid has no word for).
std::string GridValueText(double value, int channel, const LocaleFormat& locale);

// "#1 / 250"
std::string CounterText(int position, int maximum);

std::string OnboardTimeText(const TlmRecord& record, const LocaleFormat& locale);

// What the grid shows: Text1(0..59), Text2, Label1, and HScroll1's value and maximum.
struct RecordView {
    int Position = 1;
    int Maximum = 0;
    std::array<std::string, ChannelCount> Texts;
    std::string Counter;
    // Why the counter carries a "!": the record conflicts with others.
    std::string CounterNote;
    std::string OnboardTime;
    // The store's id of the record shown (0 for none).
    std::uint64_t ShownId = 0;
};

// For a merged record in conflict: "Same on-board time, other bytes: #8
// A.kss, B.kss; #9 C.kss", the records that share its on-board time with the
// stations that heard each. Empty for a record without conflict.
std::string ConflictNote(const RecordStore& store, int position);

// The stations that heard a merged record, "A.kss, B.kss"; empty otherwise.
std::string StationsText(const RecordStore& store, const TlmRecord& record);

// Each station that heard a merged record with its own reception time, one
// a line: "A.kss  2018-05-12 14:39:37" (" UTC" after a binary stamp's time);
// empty for a record not merged. Where the stations' known instants differ,
// those times carry their milliseconds ("14:39:37.420", with the user's
// decimal separator), so that a difference within a second shows.
std::string HeardText(const RecordStore& store, const TlmRecord& record, const LocaleFormat& locale);

// Refreshes the view from the record at Position. With an empty store the
// counter reads "#1 / 0" and the channel texts and on-board time are emptied.
void ShowRecord(const RecordStore& store, RecordView& view, const LocaleFormat& locale);

// After records came into a live store or rolled out of it: a view that
// showed the newest record moves on to the newest; one scrolled back stays
// on the same beacon, at its new position. True when that beacon itself
// rolled out: the view then shows the oldest record. Call ShowRecord next.
bool FollowStore(const RecordStore& store, RecordView& view);

// The change behaviour of HScroll1: nothing changes while the maximum is
// below the position (an empty store), otherwise ShowRecord.
void ScrollbarChanged(const RecordStore& store, RecordView& view, const LocaleFormat& locale);

// The view's part of the steps after each loaded file: SelectChannel(44)
// sets the maximum and shows the record, then the scrollbar's change runs.
void RefreshAfterFile(const RecordStore& store, RecordView& view, const LocaleFormat& locale);

}  // namespace velkar
