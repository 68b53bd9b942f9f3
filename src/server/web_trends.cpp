/*
 * Turns archived beacon values over a time range into a chart-sized trend and its JSON answer.
 * DecimateTrend picks either every row or pyramid buckets, and feeds both through one Collector.
 * The Collector merges everything sharing a pixel column into a Column: first and last beacon,
 * plus each channel's lowest and highest. When the column changes, it writes each channel's picks
 * into TrendPoints.Series and adds a Span. TrendsText then cuts the trend into passes, using
 * FindPasses on raw times or SpanPasses on spans. It writes the answer by hand: a dumped JSON
 * head, then passes, delta-coded series and line breaks.
 */
#include "server/web_trends.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "decode/shortest_double.h"
#include "decode/utc_time.h"
#include "server/web_aggregates.h"
#include "server/web_api.h"

namespace velkar::server {

namespace {

using Json = nlohmann::ordered_json;

// Orders beacons by reception time, breaking ties by id, so equal times still give one fixed
// order.
template <typename A, typename B>
bool Before(const A& a, const B& b)
{
    return a.Ms != b.Ms ? a.Ms < b.Ms : a.Id < b.Id;
}

// Whether point a beats b as the lowest (or, Highest, the highest).
template <bool Highest>
bool Beats(const ChannelPoint& a, const std::optional<ChannelPoint>& b)
{
    // An empty b always loses. An equal value goes to the earlier beacon, so merged and row-by-row
    // picks agree.
    return !b || (Highest ? a.Value > b->Value : a.Value < b->Value) || (a.Value == b->Value && Before(a, *b));
}

// One column's picks.
struct Column {
    // False until the first row or merge; while false, First, Last, Low and High hold nothing.
    bool Used = false;
    ValueRow First, Last;
    // Empty where every value of that channel in the column was NaN.
    std::array<std::optional<ChannelPoint>, MaxTrendChannels> Low, High;

    // Only the first n channels are looked at; n is the number of chosen channels.
    void Add(const ValueRow& row, std::size_t n)
    {
        if (!Used || Before(row, First)) {
            First = row;
        }
        if (!Used || Before(Last, row)) {
            Last = row;
        }
        Used = true;
        for (std::size_t i = 0; i < n; ++i) {
            const ChannelPoint point{row.Ms, row.Id, row.Values[i]};
            // A NaN never becomes Low or High, though it can still be a First or Last value.
            if (std::isnan(point.Value)) {
                continue;
            }
            if (Beats<false>(point, Low[i])) {
                Low[i] = point;
            }
            if (Beats<true>(point, High[i])) {
                High[i] = point;
            }
        }
    }

    // Another column's picks, as if its rows had been added here.
    void Merge(const Column& other, std::size_t n)
    {
        // An unused column carries default First/Last rows, which must not be compared in.
        if (!other.Used) {
            return;
        }
        if (!Used || Before(other.First, First)) {
            First = other.First;
        }
        if (!Used || Before(Last, other.Last)) {
            Last = other.Last;
        }
        Used = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (other.Low[i] && Beats<false>(*other.Low[i], Low[i])) {
                Low[i] = other.Low[i];
            }
            if (other.High[i] && Beats<true>(*other.High[i], High[i])) {
                High[i] = other.High[i];
            }
        }
    }
};

// Columns filled in order of time, each closed into the series when the
// next begins.
class Collector {
public:
    // One series per channel, sized up front so PointsInto can index by channel.
    Collector(TrendPoints& out, std::size_t n) : out_(out), n_(n) { out_.Series.resize(n); }
    void Row(std::int64_t key, const ValueRow& row)
    {
        Begin(key);
        column_.Add(row, n_);
        // beacons_ counts this column for its Span; out_.Beacons counts the whole range.
        ++beacons_;
        ++out_.Beacons;
    }
    // Adds a whole bucket's precomputed picks to the current column, with its beacon count.
    void Picks(std::int64_t key, const Column& picks, std::uint64_t beacons)
    {
        Begin(key);
        column_.Merge(picks, n_);
        beacons_ += beacons;
        out_.Beacons += beacons;
    }
    // Must also be called once after the last row, or the final column is never written out.
    void Close()
    {
        if (column_.Used) {
            for (std::size_t i = 0; i < n_; ++i) {
                PointsInto(i);
            }
            // The span's reception range and beacon count feed SpanPasses.
            out_.Spans.push_back({column_.First.Ms, column_.Last.Ms, beacons_});
        }
        column_ = Column{};
        beacons_ = 0;
    }

private:
    // Keys must come in time order: a key that returns after another key starts a second column,
    // not the earlier one.
    void Begin(std::int64_t key)
    {
        if (column_.Used && key != key_) {
            Close();
        }
        key_ = key;
    }
    // Channel i's picks of the column, each beacon once.
    void PointsInto(std::size_t i)
    {
        // At most four picks (first, last, low, high); several may be the same beacon.
        std::array<ChannelPoint, 4> picks;
        std::size_t count = 0;
        picks[count++] = {column_.First.Ms, column_.First.Id, column_.First.Values[i]};
        picks[count++] = {column_.Last.Ms, column_.Last.Id, column_.Last.Values[i]};
        for (const auto* pick : {&column_.Low[i], &column_.High[i]}) {
            if (*pick) {
                picks[count++] = **pick;
            }
        }
        for (std::size_t k = 1; k < count; ++k) {  // at most four: insertion
            for (std::size_t j = k; j > 0 && Before(picks[j], picks[j - 1]); --j) {
                std::swap(picks[j], picks[j - 1]);
            }
        }
        auto& series = out_.Series[i];
        for (std::size_t k = 0; k < count; ++k) {
            // After sorting, picks of one beacon are adjacent, so comparing ids keeps each beacon
            // once. For example, if the first beacon is also the lowest, only one point is
            // written.
            if (k == 0 || picks[k].Id != picks[k - 1].Id) {
                series.push_back(picks[k]);
            }
        }
    }

    TrendPoints& out_;
    std::size_t n_;
    Column column_;
    std::int64_t key_ = 0;
    std::uint64_t beacons_ = 0;
};

// Rows of [from, to) into the column `columnOf` gives their reception.
template <typename ColumnOf>
void FoldRows(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs, std::int64_t toMs,
              ColumnOf columnOf, Collector& collector, std::vector<std::int64_t>* times)
{
    if (fromMs >= toMs) {
        return;  // a range on a bucket's edge: no read at all
    }
    // Every row in range lands in the column columnOf gives its reception time. Times collects
    // receptions only for the rows-only path.
    archive.ReadValues(TimeRange{fromMs, toMs}, channels, [&](const ValueRow& row) {
        collector.Row(columnOf(row.Ms), row);
        if (times != nullptr) {
            times->push_back(row.Ms);
        }
    });
}

// The buckets of [fromMs, toMs) (both multiples of width) from the pyramid;
// a bucket with stale points from its rows.
template <typename ColumnOf>
void FoldBuckets(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs, std::int64_t toMs,
                 std::int64_t width, ColumnOf columnOf, Collector& collector)
{
    // All buckets are gathered before any is folded. A moved bucket's row read therefore runs
    // after ReadBuckets has returned, not inside its callback.
    const std::size_t n = channels.size();
    std::vector<TrendBucket> buckets;
    archive.ReadBuckets(width, fromMs, toMs, channels, [&](const TrendBucket& bucket) { buckets.push_back(bucket); });
    for (const TrendBucket& bucket : buckets) {
        const std::int64_t key = columnOf(bucket.StartMs);
        // A moved bucket's stored picks are not used; its rows are read again, all forced into the
        // bucket's own column.
        if (bucket.Moved) {
            FoldRows(archive, channels, bucket.StartMs, bucket.StartMs + width, [key](std::int64_t) { return key; },
                     collector, nullptr);
            continue;
        }
        Column column;
        column.Used = true;
        column.First.Ms = bucket.First.Ms;
        column.First.Id = bucket.First.Id;
        column.Last.Ms = bucket.Last.Ms;
        column.Last.Id = bucket.Last.Id;
        for (std::size_t i = 0; i < n; ++i) {
            column.First.Values[i] = bucket.FirstValues[i];
            column.Last.Values[i] = bucket.LastValues[i];
            // NaN in a bucket's low or high mark means the channel had no value there, and leaves
            // the pick empty, as Add would.
            if (const TrendMark& low = bucket.Low[i]; !std::isnan(low.Value)) {
                column.Low[i] = ChannelPoint{low.Ms, low.Id, low.Value};
            }
            if (const TrendMark& high = bucket.High[i]; !std::isnan(high.Value)) {
                column.High[i] = ChannelPoint{high.Ms, high.Id, high.Value};
            }
        }
        collector.Picks(key, column, bucket.Beacons);
    }
}

}  // namespace

std::vector<TrendPass> SpanPasses(const std::vector<TrendPoints::Span>& spans, double factor)
{
    // The typical spacing is the median over spans with at least two beacons of (LastMs - FirstMs)
    // / (Beacons - 1). For example, 5 beacons over 2000 ms give 500.
    std::vector<double> steps;
    for (const auto& span : spans) {
        if (span.Beacons > 1) {
            steps.push_back(static_cast<double>(span.LastMs - span.FirstMs) / static_cast<double>(span.Beacons - 1));
        }
    }
    // With no such span, steps takes the gap between the first two spans only, because the loop
    // stops as soon as steps is non-empty.
    for (std::size_t i = 1; i < spans.size() && steps.empty(); ++i) {
        steps.push_back(static_cast<double>(spans[i].FirstMs - spans[i - 1].LastMs));
    }
    std::vector<TrendPass> passes;
    if (spans.empty()) {
        return passes;
    }
    // Partial select for the median; with an even count it takes the upper middle value. With
    // steps empty, begin()+0 is end() and nothing happens.
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    // A limit of 0 (no steps) means no gap breaks the range, so everything is one pass.
    const double limit = steps.empty() ? 0 : factor * steps[steps.size() / 2];
    std::size_t beacons = 0;
    // First and Last count beacons from 0 across the range. Start and End are in seconds.
    TrendPass pass{0, 0, static_cast<double>(spans[0].FirstMs) / 1000.0, 0};
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // For example, with a limit of 3000 ms, spans of 3 and 4 beacons split by a 10 s gap give
        // passes 0–2 and 3–6.
        if (i > 0 && limit > 0 && static_cast<double>(spans[i].FirstMs - spans[i - 1].LastMs) > limit) {
            pass.Last = pass.First + beacons - 1;
            passes.push_back(pass);
            pass = TrendPass{pass.Last + 1, 0, static_cast<double>(spans[i].FirstMs) / 1000.0, 0};
            beacons = 0;
        }
        beacons += spans[i].Beacons;
        pass.End = static_cast<double>(spans[i].LastMs) / 1000.0;
    }
    pass.Last = pass.First + beacons - 1;
    passes.push_back(pass);
    return passes;
}

namespace {

// Where a bucket's beacons are drawn: the pixel column of the bucket's start
// (of the range's start for the bucket it begins in).
auto BucketColumns(std::int64_t fromMs, std::int64_t toMs, int columns, std::int64_t width)
{
    // Every time inside one bucket maps to one column: the column of the bucket's start, or of
    // fromMs for the bucket the range begins in. This lets rows and buckets fall together.
    return [=](std::int64_t ms) -> std::int64_t {
        return DecimationColumn(static_cast<double>(std::max(BucketStart(ms, width), fromMs)),
                                static_cast<double>(fromMs), static_cast<double>(toMs), columns);
    };
}

}  // namespace

// Reads every row with the bucket column mapping. The result is what the pyramid path must
// reproduce for the same width.
TrendPoints DecimateRowsInBuckets(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs,
                                  std::int64_t toMs, int columns, std::int64_t width)
{
    TrendPoints out;
    out.BucketWidth = width;
    Collector collector(out, channels.size());
    FoldRows(archive, channels, fromMs, toMs, BucketColumns(fromMs, toMs, columns, width), collector, nullptr);
    collector.Close();
    return out;
}

TrendPoints DecimateTrend(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs,
                          std::int64_t toMs, int columns)
{
    TrendPoints out;
    // Milliseconds covered by one pixel column, such as 3,600,000 ms over 1000 columns giving
    // 3600.
    const double columnMs = static_cast<double>(toMs - fromMs) / columns;
    for (const std::int64_t width : BucketWidthsMs) {
        // Keeps the last fitting width in BucketWidthsMs order. A range starting before 0 never
        // uses buckets.
        if (static_cast<double>(width) <= columnMs && fromMs >= 0) {
            out.BucketWidth = width;
        }
    }
    const std::int64_t width = out.BucketWidth;
    Collector collector(out, channels.size());
    // Width 0: no bucket fits a column, so every row is read and columns follow DecimationColumn
    // directly.
    if (width == 0) {
        const double low = static_cast<double>(fromMs), high = static_cast<double>(toMs);
        FoldRows(archive, channels, fromMs, toMs,
                 [&](std::int64_t ms) { return DecimationColumn(static_cast<double>(ms), low, high, columns); },
                 collector, &out.Times);
        collector.Close();
        return out;
    }
    const auto columnOf = BucketColumns(fromMs, toMs, columns, width);
    // inner is the first bucket boundary at or after fromMs. outer is the last boundary at or
    // before toMs, and never below inner. If BucketStart rounds down, width 60000 over [90000,
    // 250000) gives rows [90000,120000), buckets [120000,240000) and rows [240000,250000).
    const std::int64_t inner = BucketStart(fromMs + width - 1, width);
    const std::int64_t outer = std::max(inner, BucketStart(toMs, width));
    // Rows before the first whole bucket, capped at toMs. A range inside one bucket is read
    // entirely here, because then inner is not below outer.
    FoldRows(archive, channels, fromMs, std::min(inner, toMs), columnOf, collector, nullptr);
    if (inner < outer) {
        // The three reads run in time order, which Collector's column switching depends on.
        FoldBuckets(archive, channels, inner, outer, width, columnOf, collector);
        FoldRows(archive, channels, outer, toMs, columnOf, collector, nullptr);
    }
    collector.Close();
    return out;
}

namespace {

Json LimitsJson(const ChannelLimits& limits)
{
    // A limit absent from the channel's limits is left out of the object, not written as null.
    Json out = Json::object();
    const auto put = [&](const char* key, const std::optional<double>& value) {
        if (value) {
            out[key] = *value;
        }
    };
    put("red_low", limits.RedLow);
    put("yellow_low", limits.YellowLow);
    put("yellow_high", limits.YellowHigh);
    put("red_high", limits.RedHigh);
    return out;
}

// Integers of the answer written straight; values by AppendShortest.
void PutInteger(std::string& out, std::int64_t value)
{
    // 24 bytes holds any int64 in decimal with its sign (at most 20 characters), so to_chars
    // cannot fail here.
    char text[24];
    out.append(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text));
}

}  // namespace

std::string TrendsText(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs, std::int64_t toMs,
                       int columns, const Limits* limits)
{
    // Keeps the column count within 10 to 4000, so columnMs is positive and finite.
    columns = std::clamp(columns, 10, 4000);
    // An empty or reversed range becomes one millisecond wide.
    toMs = std::max(toMs, fromMs + 1);
    const std::size_t n = channels.size();
    const TrendPoints trend = DecimateTrend(archive, channels, fromMs, toMs, columns);
    std::vector<double> times;  // seconds, for the passes
    times.reserve(trend.Times.size());
    for (const std::int64_t ms : trend.Times) {
        times.push_back(static_cast<double>(ms) / 1000.0);
    }
    const std::vector<TrendPass> passes =
        trend.BucketWidth == 0 ? FindPasses(times, DefaultGapFactor) : SpanPasses(trend.Spans, DefaultGapFactor);
    Json channelList = Json::array();
    for (const int c : channels) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(c)];
        channelList.push_back({{"index", c},
                               {"name", std::string(info.Caption)},
                               {"unit", std::string(info.Unit)},
                               {"limits", limits != nullptr ? LimitsJson(limits->Channels[static_cast<std::size_t>(c)])
                                                            : Json::object()}});
    }
    const Json head = {{"from_utc", IsoUtc(fromMs, true)},
                       {"to_utc", IsoUtc(toMs, true)},
                       {"beacons", trend.Beacons},
                       {"bucket_ms", trend.BucketWidth},
                       {"channels", channelList}};
    // The rest is written straight into the one answer rather than through
    // a tree of values or pieces joined after: a wide answer is a
    // megabyte, and building and copying it took most of its time.
    std::size_t points = 0;
    for (const auto& one : trend.Series) {
        points += one.size();
    }
    // The replace handler substitutes invalid UTF-8 in captions or units instead of throwing.
    std::string out = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dump of an object always ends in '}'. Dropping it lets the passes, series and breaks be
    // appended before it is written again at the end.
    out.pop_back();  // the closing brace
    // A size estimate of about 128 bytes per pass and 26 per point, so the string is seldom
    // reallocated.
    out.reserve(out.size() + passes.size() * 128 + points * 26 + n * 3 + 64);
    // The passes: a wide range has a thousand.
    out += ",\"passes\":[";
    for (std::size_t k = 0; k < passes.size(); ++k) {
        const TrendPass& pass = passes[k];
        // Pass times come back from seconds as rounded milliseconds. The same rounding is used for
        // the breaks below, so the two match.
        const std::int64_t start = std::llround(pass.Start * 1000), end = std::llround(pass.End * 1000);
        out += k > 0 ? ",{\"start_utc\":\"" : "{\"start_utc\":\"";
        out += IsoUtc(start, true);
        out += "\",\"end_utc\":\"";
        out += IsoUtc(end, true);
        out += "\",\"start_ms\":";
        PutInteger(out, start);
        out += ",\"end_ms\":";
        PutInteger(out, end);
        out += ",\"beacons\":";
        PutInteger(out, static_cast<std::int64_t>(pass.Beacons()));
        out += '}';
    }
    // Each channel's points as reception steps (the first from 0) and
    // values: [ms, value, step, value, ...].
    out += "],\"series\":[";
    std::int64_t firstMs = INT64_MAX, lastMs = INT64_MIN;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& points = trend.Series[i];
        out += i > 0 ? ",[" : "[";
        std::int64_t previous = 0;
        for (std::size_t k = 0; k < points.size(); ++k) {
            if (k > 0) {
                out += ',';
            }
            // Delta coding: each point's time minus the previous one, the first from 0. For
            // example, points at 1000, 1500 and 1700 are written as 1000,v,500,v,200,v.
            PutInteger(out, points[k].Ms - previous);
            out += ',';
            AppendShortest(out, points[k].Value, true);
            previous = points[k].Ms;
        }
        out += ']';
        // firstMs and lastMs span all channels' points. They stay at their sentinels when every
        // series is empty, and then no break is written.
        if (!points.empty()) {
            firstMs = std::min(firstMs, points.front().Ms);
            lastMs = std::max(lastMs, points.back().Ms);
        }
    }
    // Where every line breaks: a millisecond before the first point at or
    // after a pass's start, where points were drawn before it.
    out += "],\"breaks\":[";
    std::int64_t lastBreak = INT64_MIN;
    for (const TrendPass& pass : passes) {
        const std::int64_t start = std::llround(pass.Start * 1000);
        // A pass starting at or before the first point, or after the last, has nothing drawn
        // before it to break from.
        if (start <= firstMs || start > lastMs) {
            continue;
        }
        // The condition start ≤ lastMs guarantees that some series has a point at or after start,
        // so next always ends finite.
        std::int64_t next = INT64_MAX;
        for (const auto& points : trend.Series) {
            // The binary search relies on every series being in time order, which the Collector's
            // sorted, in-order columns give.
            const auto at = std::lower_bound(points.begin(), points.end(), start,
                                             [](const ChannelPoint& p, std::int64_t ms) { return p.Ms < ms; });
            if (at != points.end()) {
                next = std::min(next, at->Ms);
            }
        }
        // Two passes that reach the same next point would give the same break; it is written once.
        if (next - 1 != lastBreak) {
            if (lastBreak != INT64_MIN) {
                out += ',';
            }
            PutInteger(out, next - 1);
            lastBreak = next - 1;
        }
    }
    out += "]}\n";
    return out;
}

Json TrendsJson(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs, std::int64_t toMs,
                int columns, const Limits* limits)
{
    // Builds the same answer as a tree by parsing the text, keeping its key order through
    // ordered_json.
    return Json::parse(TrendsText(archive, channels, fromMs, toMs, columns, limits));
}

}  // namespace velkar::server
