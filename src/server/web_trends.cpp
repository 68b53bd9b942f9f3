#include "server/web_trends.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "decode/utc_time.h"
#include "server/web_aggregates.h"
#include "server/web_api.h"

namespace velkar::server {

namespace {

using Json = nlohmann::ordered_json;

bool Before(const ValueRow& a, const ValueRow& b)
{
    return a.Ms != b.Ms ? a.Ms < b.Ms : a.Id < b.Id;
}

// One column's picks.
struct Column {
    bool Used = false;
    ValueRow First, Last;
    std::array<std::optional<ValueRow>, MaxTrendChannels> Low, High;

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
            const double v = row.Values[i];
            if (std::isnan(v)) {
                continue;
            }
            const auto& low = Low[i];
            if (!low || v < low->Values[i] || (v == low->Values[i] && Before(row, *low))) {
                Low[i] = row;
            }
            const auto& high = High[i];
            if (!high || v > high->Values[i] || (v == high->Values[i] && Before(row, *high))) {
                High[i] = row;
            }
        }
    }

    // Another column's picks, as if its rows had been added here.
    void Merge(const Column& other, std::size_t n)
    {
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
            if (const auto& low = other.Low[i];
                low && (!Low[i] || low->Values[i] < Low[i]->Values[i] ||
                        (low->Values[i] == Low[i]->Values[i] && Before(*low, *Low[i])))) {
                Low[i] = low;
            }
            if (const auto& high = other.High[i];
                high && (!High[i] || high->Values[i] > High[i]->Values[i] ||
                         (high->Values[i] == High[i]->Values[i] && Before(*high, *High[i])))) {
                High[i] = high;
            }
        }
    }

    void PointsInto(std::vector<ValueRow>& out, std::size_t n) const
    {
        if (!Used) {
            return;
        }
        std::vector<ValueRow> chosen{First, Last};
        for (std::size_t i = 0; i < n; ++i) {
            for (const auto* pick : {&Low[i], &High[i]}) {
                if (*pick) {
                    chosen.push_back(**pick);
                }
            }
        }
        std::sort(chosen.begin(), chosen.end(), Before);
        chosen.erase(std::unique(chosen.begin(), chosen.end(),
                                 [](const ValueRow& a, const ValueRow& b) { return a.Id == b.Id; }),
                     chosen.end());
        out.insert(out.end(), chosen.begin(), chosen.end());
    }
};

// Columns filled in order of time, each closed into the points when the
// next begins.
class Collector {
public:
    Collector(TrendPoints& out, std::size_t n) : out_(out), n_(n) {}
    void Row(std::int64_t key, const ValueRow& row)
    {
        Begin(key);
        column_.Add(row, n_);
        ++beacons_;
        ++out_.Beacons;
    }
    void Picks(std::int64_t key, const Column& picks, std::uint64_t beacons)
    {
        Begin(key);
        column_.Merge(picks, n_);
        beacons_ += beacons;
        out_.Beacons += beacons;
    }
    void Close()
    {
        if (column_.Used) {
            column_.PointsInto(out_.Points, n_);
            out_.Spans.push_back({column_.First.Ms, column_.Last.Ms, beacons_});
        }
        column_ = Column{};
        beacons_ = 0;
    }

private:
    void Begin(std::int64_t key)
    {
        if (column_.Used && key != key_) {
            Close();
        }
        key_ = key;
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
    archive.ReadValues(TimeRange{fromMs, toMs}, channels, [&](const ValueRow& row) {
        collector.Row(columnOf(row.Ms), row);
        if (times != nullptr) {
            times->push_back(row.Ms);
        }
    });
}

// The buckets of [fromMs, toMs) (both multiples of width) from the pyramid.
template <typename ColumnOf>
void FoldBuckets(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs, std::int64_t toMs,
                 std::int64_t width, ColumnOf columnOf, Collector& collector)
{
    const std::size_t n = channels.size();
    std::vector<TrendBucket> buckets;
    std::vector<std::int64_t> ids;
    archive.ReadBuckets(width, fromMs, toMs, channels, [&](const TrendBucket& bucket) {
        buckets.push_back(bucket);
        ids.push_back(bucket.First.Id);
        ids.push_back(bucket.Last.Id);
        for (std::size_t i = 0; i < n; ++i) {
            for (const TrendMark* mark : {&bucket.Low[i], &bucket.High[i]}) {
                if (!std::isnan(mark->Value)) {
                    ids.push_back(mark->Id);
                }
            }
        }
    });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::unordered_map<std::int64_t, ValueRow> rows;
    rows.reserve(ids.size());
    archive.ReadValuesById(ids, channels, [&](const ValueRow& row) { rows.emplace(row.Id, row); });
    for (const TrendBucket& bucket : buckets) {
        Column column;
        bool sound = true;
        const auto take = [&](const TrendMark& mark, std::optional<ValueRow>& into) {
            const auto found = rows.find(mark.Id);
            if (found == rows.end() || found->second.Ms != mark.Ms) {
                sound = false;  // a beacon received earlier than first thought
            } else {
                into = found->second;
            }
        };
        std::optional<ValueRow> first, last;
        take(bucket.First, first);
        take(bucket.Last, last);
        for (std::size_t i = 0; i < n && sound; ++i) {
            if (!std::isnan(bucket.Low[i].Value)) {
                take(bucket.Low[i], column.Low[i]);
            }
            if (!std::isnan(bucket.High[i].Value)) {
                take(bucket.High[i], column.High[i]);
            }
        }
        const std::int64_t key = columnOf(bucket.StartMs);
        if (sound) {
            column.First = *first;
            column.Last = *last;
            column.Used = true;
            collector.Picks(key, column, bucket.Beacons);
        } else {
            FoldRows(archive, channels, bucket.StartMs, bucket.StartMs + width, [key](std::int64_t) { return key; },
                     collector, nullptr);
        }
    }
}

}  // namespace

std::vector<TrendPass> SpanPasses(const std::vector<TrendPoints::Span>& spans, double factor)
{
    std::vector<double> steps;
    for (const auto& span : spans) {
        if (span.Beacons > 1) {
            steps.push_back(static_cast<double>(span.LastMs - span.FirstMs) / static_cast<double>(span.Beacons - 1));
        }
    }
    for (std::size_t i = 1; i < spans.size() && steps.empty(); ++i) {
        steps.push_back(static_cast<double>(spans[i].FirstMs - spans[i - 1].LastMs));
    }
    std::vector<TrendPass> passes;
    if (spans.empty()) {
        return passes;
    }
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    const double limit = steps.empty() ? 0 : factor * steps[steps.size() / 2];
    std::size_t beacons = 0;
    TrendPass pass{0, 0, static_cast<double>(spans[0].FirstMs) / 1000.0, 0};
    for (std::size_t i = 0; i < spans.size(); ++i) {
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
    return [=](std::int64_t ms) -> std::int64_t {
        return DecimationColumn(static_cast<double>(std::max(BucketStart(ms, width), fromMs)),
                                static_cast<double>(fromMs), static_cast<double>(toMs), columns);
    };
}

}  // namespace

TrendPoints DecimateRowsInBuckets(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs,
                                  std::int64_t toMs, int columns, std::int64_t width)
{
    TrendPoints out;
    out.BucketWidth = width;
    Collector collector(out, channels.size());
    FoldRows(archive, channels, fromMs, toMs, BucketColumns(fromMs, toMs, columns, width), collector, nullptr);
    collector.Close();
    for (const ValueRow& point : out.Points) {
        out.Times.push_back(point.Ms);
    }
    return out;
}

TrendPoints DecimateTrend(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs,
                          std::int64_t toMs, int columns)
{
    TrendPoints out;
    const double columnMs = static_cast<double>(toMs - fromMs) / columns;
    for (const std::int64_t width : BucketWidthsMs) {
        if (static_cast<double>(width) <= columnMs && fromMs >= 0) {
            out.BucketWidth = width;
        }
    }
    const std::int64_t width = out.BucketWidth;
    Collector collector(out, channels.size());
    if (width == 0) {
        const double low = static_cast<double>(fromMs), high = static_cast<double>(toMs);
        FoldRows(archive, channels, fromMs, toMs,
                 [&](std::int64_t ms) { return DecimationColumn(static_cast<double>(ms), low, high, columns); },
                 collector, &out.Times);
        collector.Close();
        return out;
    }
    const auto columnOf = BucketColumns(fromMs, toMs, columns, width);
    const std::int64_t inner = BucketStart(fromMs + width - 1, width);
    const std::int64_t outer = std::max(inner, BucketStart(toMs, width));
    FoldRows(archive, channels, fromMs, std::min(inner, toMs), columnOf, collector, nullptr);
    if (inner < outer) {
        FoldBuckets(archive, channels, inner, outer, width, columnOf, collector);
        FoldRows(archive, channels, outer, toMs, columnOf, collector, nullptr);
    }
    collector.Close();
    for (const ValueRow& point : out.Points) {
        out.Times.push_back(point.Ms);
    }
    return out;
}

namespace {

Json LimitsJson(const ChannelLimits& limits)
{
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

}  // namespace

namespace {

// The rows as JSON text: numbers only (a null where a value is not a
// number or the lines break), written straight rather than through a tree
// of values, which took most of a wide answer's time.
void PutNumber(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void PutInteger(std::string& out, std::int64_t value)
{
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

std::string TrendsText(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs, std::int64_t toMs,
                       int columns, const Limits* limits)
{
    columns = std::clamp(columns, 10, 4000);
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
    // Where a pass starts, by the second of its first beacon.
    std::set<double> starts;
    Json passList = Json::array();
    for (const TrendPass& pass : passes) {
        starts.insert(pass.Start);
        passList.push_back({{"start_utc", IsoUtc(std::llround(pass.Start * 1000), true)},
                            {"end_utc", IsoUtc(std::llround(pass.End * 1000), true)},
                            {"start_ms", std::llround(pass.Start * 1000)},
                            {"end_ms", std::llround(pass.End * 1000)},
                            {"beacons", pass.Beacons()}});
    }
    std::string rows = "[";
    rows.reserve(trend.Points.size() * (n + 1) * 12);
    std::int64_t lastMs = 0;
    bool any = false;
    for (const ValueRow& row : trend.Points) {
        // A pass starting after the row drawn last breaks the lines.
        const auto start = starts.upper_bound(static_cast<double>(lastMs) / 1000.0);
        if (any && start != starts.end() && *start <= static_cast<double>(row.Ms) / 1000.0) {
            rows += ",[";
            PutInteger(rows, row.Ms - 1);
            for (std::size_t i = 0; i < n; ++i) {
                rows += ",null";
            }
            rows += "]";
        }
        rows += any ? ",[" : "[";
        PutInteger(rows, row.Ms);
        for (std::size_t i = 0; i < n; ++i) {
            rows += ',';
            PutNumber(rows, row.Values[i]);
        }
        rows += "]";
        lastMs = row.Ms;
        any = true;
    }
    rows += "]";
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
                       {"channels", channelList},
                       {"passes", passList}};
    std::string text = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.pop_back();  // the closing brace
    return text + ",\"rows\":" + rows + "}\n";
}

Json TrendsJson(Archive& archive, const std::vector<int>& channels, std::int64_t fromMs, std::int64_t toMs,
                int columns, const Limits* limits)
{
    return Json::parse(TrendsText(archive, channels, fromMs, toMs, columns, limits));
}

}  // namespace velkar::server
