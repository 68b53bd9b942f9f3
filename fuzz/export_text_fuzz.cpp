// Any store contents through the export texts: CSV, JSON lines, the record
// view and the TLM snapshot made from it. Values may be NaN, infinite, huge,
// tiny or negative, time texts any bytes, the record count any 32-bit number
// (the store takes what it has room for).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "decode/record_store.h"
#include "fuzz_check.h"
#include "output/csv_export.h"
#include "output/jsonl_writer.h"
#include "output/tlm_export.h"
#include "view/record_view.h"
#include "view/utf8_text.h"

namespace {

using namespace velkar;

// Reads the input as a stream that starts over at its end.
class Stream {
public:
    Stream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // The position wraps with modulo size, so reading never runs out; an empty input yields only
    // zeros.
    std::uint8_t Byte() { return size_ == 0 ? 0 : data_[pos_++ % size_]; }
    // Big-endian: the bytes 01 02 03 04 give 0x01020304.
    std::uint32_t U32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = v << 8 | Byte();
        }
        return v;
    }
    double Value()
    {
        static const double special[] = {
            std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            0.0, -0.0, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
            std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(), 4294967295.0, 4294967296.0, -1.0, 512.0,
            511.99999999999994, 21.0, 22.0, 1.0, 2.0, -273.15, 0.005, -0.005, 1.005, 9.995, 1e22,
            9007199254740993.0, -4.999999999999999e-3, 99.995, 0.125, 1.5e300, -2.5e-310};
        const std::uint8_t pick = Byte();
        // Each of the 32 special values takes two pick values, so a quarter of the picks give one;
        // pick 5 gives special[2], infinity.
        if (pick < 2 * std::size(special)) {
            return special[pick / 2];
        }
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = bits << 8 | Byte();
        }
        double v;
        // Any other pick reads eight bytes as a raw bit pattern, which may be any double, NaN
        // payloads included.
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string Text()
    {
        // Texts run from 0 to 40 bytes of any value.
        const std::size_t length = Byte() % 41;
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>(Byte());
        }
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

const LocaleFormat& PickLocale(int which)
{
    static const LocaleFormat forms[] = {
        LocaleFormat::C(),
        {",", "%d.%m.%Y", "%H:%M:%S", "de_DE.UTF-8"},
        {".", "%m/%d/%Y", "%I:%M:%S %p", "en_US.UTF-8"},
        {"\u066B", "%d.%m.%Y", "%H:%M:%S", ""},  // a separator of two bytes
    };
    // The low two bits of the argument choose one of the four formats.
    return forms[which & 3];
}

// Splits at each end marker; text after the last marker fails the check, and an empty text gives
// no lines.
std::vector<std::string> Lines(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t at = text.find(end, start);
        CHECK(at != std::string::npos);  // every line is ended
        lines.push_back(text.substr(start, at - start));
        start = at + end.size();
    }
    return lines;
}

// "a;b;" gives {"a", "b"}; "a;b" fails the check because start stops short of the line's end.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(';', start)) != std::string::npos; start = at + 1) {
        fields.push_back(line.substr(start, at - start));
    }
    CHECK(start == line.size());  // the last field is ended by ";" too
    return fields;
}

// A number field: two decimals, the value rounded to them.
void CheckNumber(const std::string& field, double value, const std::string& separator)
{
    if (std::isnan(value)) {
        CHECK(field == "NaN");
        return;
    }
    if (std::isinf(value)) {
        CHECK(field == (value < 0 ? "-Infinity" : "Infinity"));
        return;
    }
    // The separator sits just before the last two digits: "12,34" with "," gives 5 - 3 = 2; min
    // keeps the subtraction from wrapping for short fields before the size check runs.
    const std::size_t at = field.size() - std::min(field.size(), separator.size() + 2);
    CHECK(field.size() >= separator.size() + 3);
    CHECK(field.compare(at, separator.size(), separator) == 0);
    // "-1,50" with "," becomes "-1.50", which strtod can read.
    std::string plain = field.substr(0, at) + "." + field.substr(at + separator.size());
    const std::size_t digits = plain[0] == '-' ? 1 : 0;
    // After an optional minus sign only digits and dots may appear: no exponent, no grouping.
    CHECK(plain.find_first_not_of("0123456789.", digits) == std::string::npos);
    const double read = std::strtod(plain.c_str(), nullptr);
    // Allows half a hundredth of rounding plus slack for large magnitudes; 1.005 may print as 1.00
    // or 1.01, both within 0.005.
    CHECK(std::fabs(read - value) <= 0.005 + std::fabs(value) * 4e-16);
    // A small negative value such as -0.001 must print as 0.00, not -0.00.
    CHECK(!(read == 0 && plain[0] == '-'));  // no minus zero
}

bool HasControl(const std::string& text)
{
    // The cast makes bytes at 0x80 and above count as not control.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Reused across inputs and cleared each time, so each run starts empty.
    static RecordStore store;
    Stream in(data, size);
    const std::uint8_t control = in.Byte();
    const LocaleFormat& locale = PickLocale(control);
    // Any 32-bit count now and then. A count above the store's size gives a
    // full store, some seconds here: only a marked one runs in full.
    std::int32_t count = static_cast<std::int32_t>(in.Byte() % 12) - 2;
    // Four control values in 256 take a 32-bit count; a count above 16 folds to 16 to 23 unless
    // the next byte is 0xA5, so 1000 becomes 16, and negative counts stay negative and clamp to 0.
    if (control >= 0xFC) {
        count = static_cast<std::int32_t>(in.U32());
        if (count > 16 && in.Byte() != 0xA5) {
            count = 16 + count % 8;
        }
    }
    const int records = std::clamp(count, 0, MaxRecords);
    store.Clear();
    for (int r = 1; r <= records; ++r) {
        TlmRecord& record = *store.Append();
        // The record is reset so values from an earlier input never carry over.
        record = TlmRecord{};
        for (double& v : record.Values) {
            v = in.Value();
        }
        record.OnboardTime = in.U32();
        record.TimeText = in.Text();
    }

    // CSV: a header and one line per record, 61 fields each, CR LF.
    const std::string csv = CsvText(store, locale);
    const std::vector<std::string> lines = Lines(csv, "\r\n");
    CHECK(lines.size() == 1u + static_cast<std::size_t>(records));
    std::string header = "time;";
    // Every caption is followed by ";", as each data field is.
    for (const ChannelInfo& channel : ChannelTable) {
        header += std::string(channel.Caption) + ";";
    }
    CHECK(lines[0] == header);
    for (int r = 1; r <= records; ++r) {
        const std::string& line = lines[static_cast<std::size_t>(r)];
        CHECK(line.find_first_of("\r\n") == std::string::npos);
        const std::vector<std::string> fields = Fields(line);
        // The time field, then one field per channel.
        CHECK(fields.size() == 61u);
        CHECK(!fields[0].empty());
        // The store counts records from 1.
        const TlmRecord& record = store.Edit(r);
        for (int c = 0; c < ChannelCount; ++c) {
            CheckNumber(fields[static_cast<std::size_t>(c) + 1], record.Values[static_cast<std::size_t>(c)],
                        locale.DecimalSeparator);
        }
    }

    // JSON lines: one object per record, no raw control characters, no NaN.
    const std::string json = RecordsAsJsonLines(store);
    const std::vector<std::string> objects = Lines(json, "\n");
    CHECK(objects.size() == static_cast<std::size_t>(records));
    for (int r = 1; r <= records; ++r) {
        const std::string& object = objects[static_cast<std::size_t>(r) - 1];
        // Record numbers start at 1 and follow store order.
        CHECK(object.rfind("{\"record\": " + std::to_string(r) + ",", 0) == 0);
        CHECK(object.back() == '}');
        CHECK(!HasControl(object));
        // The search starts at the channels key, so text earlier in the object is not matched
        // against nan and inf.
        const std::string channels = object.substr(object.find(", \"channels\": {"));
        CHECK(channels.find("nan") == std::string::npos && channels.find("inf") == std::string::npos);
    }

    // The record view at any position, then the TLM snapshot of what it shows.
    RecordView view;
    // Bit 3 of control picks either any 32-bit position, negative or far past the end, or a small
    // one from 1 to 8; RefreshAfterFile must bring it into range.
    view.Position = (control & 8) != 0 ? static_cast<int>(in.U32()) : 1 + in.Byte() % 8;
    RefreshAfterFile(store, view, locale);
    CHECK(view.Maximum == records);
    // With no records the position must still be 1.
    CHECK(view.Position >= 1 && view.Position <= std::max(1, records));
    CHECK(view.Counter == CounterText(view.Position, records));
    // Gives 1 to records + 1, so one past the end is tried; records + 1 is never zero.
    view.Position = 1 + in.Byte() % (records + 1);
    ScrollbarChanged(store, view, locale);
    bool fits = true;
    for (const std::string& text : view.Texts) {
        CHECK(!HasControl(text));
        // Stays true only while every text has at most 8 characters; only then is the row width
        // fixed.
        fits = fits && CharacterCount(text) <= 8;
        if (records == 0) {
            CHECK(text.empty());
        }
    }
    const std::string tlm = TlmText(view.Texts);
    const std::vector<std::string> rows = Lines(tlm, "\r\n");
    // Banner, rule, blank line, then 30 rows of two channels each.
    CHECK(rows.size() == 33u);
    CHECK(rows[0] == TlmBanner);
    CHECK(rows[1] == std::string(53, '='));
    CHECK(rows[2].empty());
    for (std::size_t k = 0; k < 30; ++k) {
        const std::string& row = rows[k + 3];
        CHECK(row.find_first_of("\r\n") == std::string::npos);
        CHECK(row.rfind(PadRight(std::string(ChannelTable[2 * k].Caption), 20) + view.Texts[2 * k], 0) == 0);
        CHECK(row.find(" |  " + PadRight(std::string(ChannelTable[2 * k + 1].Caption), 20)) != std::string::npos);
        if (fits) {
            // Counted in characters, not bytes, so multi-byte text keeps the width.
            CHECK(CharacterCount(row) == 78u);
        }
    }
    return 0;
}
