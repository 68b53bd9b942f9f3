/*
 * Writes the analysis CSV for the timeline points whose X lies in [low, high]: a header, then per
 * point the leading record columns and one shortest-form value per chosen channel.
 */
#include "output/trend_csv.h"

#include <algorithm>

#include "decode/shortest_double.h"
#include "output/record_lines.h"

namespace velkar {

std::string TrendCsvText(const RecordStore& store, const TrendTimeline& timeline, std::span<const int> channels,
                         double low, double high)
{
    std::string text = AnalysisLeadingColumns;
    for (int channel : channels) {
        text += ',' + AnalysisColumn(channel);
    }
    text += "\r\n";
    const std::span<const TlmRecord> records = store.Records();
    const auto& xs = timeline.X;
    // X must be sorted ascending; lower_bound and upper_bound then give the index range low <= X
    // <= high, e.g. X = {1, 2, 3, 4}, low 2, high 3 gives indices 1 and 2.
    const auto first = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), low) - xs.begin());
    const auto last = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), high) - xs.begin());
    for (std::size_t i = first; i < last && i < timeline.Records.size(); ++i) {
        const int number = timeline.Records[i];
        // Timeline entries hold 1-based record numbers; one outside the store is skipped, not
        // written.
        if (number < 1 || number > static_cast<int>(records.size())) {
            continue;
        }
        const TlmRecord& record = records[static_cast<std::size_t>(number - 1)];
        AppendAnalysisLeading(text, store, record, static_cast<std::uint64_t>(number));
        for (int channel : channels) {
            text += ',';
            AppendShortest(text, record.Values[static_cast<std::size_t>(channel)], false);
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace velkar
