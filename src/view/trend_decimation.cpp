// Decimation of the Trends plot's points to pixel columns.
#include <algorithm>
#include <cmath>
#include <limits>

#include "view/trend_series.h"

namespace velkar {

// --- Decimation --------------------------------------------------------------

int DecimationColumn(double x, double low, double high, int columns)
{
    // An empty or inverted range, a NaN bound (the comparison is then false) or a single column
    // puts every x in column 0.
    if (!(high > low) || columns <= 1) {
        return 0;
    }
    // For low 0, high 100 and 50 columns, x = 37 gives floor(37 × 0.5) = 18.
    const double at = std::floor((x - low) * (columns / (high - low)));
    // Written as !(at > 0) so that NaN falls to column 0 along with negative positions.
    if (!(at > 0)) {
        return 0;
    }
    // Clamped at the right end: x = 100 in the example gives 50, returned as 49.
    return at >= columns ? columns - 1 : static_cast<int>(at);
}

namespace {

void Append(Decimated& out, double x, double y)
{
    out.X.push_back(x);
    out.Y.push_back(y);
}

}  // namespace

namespace {

std::size_t VisibleCount(std::span<const double> x, double low, double high)
{
    // Needs x ascending; counts the points in [low, high], both ends included.
    const auto lo = std::lower_bound(x.begin(), x.end(), low);
    return static_cast<std::size_t>(std::upper_bound(lo, x.end(), high) - lo);
}

// The first lowest and first highest value in [begin, end): a NaN gives way
// to any number.
struct Extremes {
    const double* Y;
    std::size_t Lowest;
    std::size_t Highest;

    // Starts from the values at the current Lowest and Highest. Strict tests keep the earliest
    // index on ties. A NaN current extreme is replaced by any later value, but a NaN v never wins,
    // since comparisons with NaN are false.
    void Scan(std::size_t begin, std::size_t end)
    {
        double low = Y[Lowest];
        double high = Y[Highest];
        for (std::size_t i = begin; i < end; ++i) {
            const double v = Y[i];
            if (v < low || low != low) {
                low = v;
                Lowest = i;
            }
            if (v > high || high != high) {
                high = v;
                Highest = i;
            }
        }
    }
};

Extremes FindExtremes(const double* y, std::size_t begin, std::size_t end, const ExtremaIndex* index)
{
    // Both extremes start at begin, so scanning starts at begin + 1; begin must be below end.
    Extremes e{y, begin, begin};
    constexpr std::size_t block = ExtremaIndex::Block;
    // At least two blocks of length guarantee that one whole block lies inside [begin, end);
    // shorter ranges, or no index, are scanned point by point.
    if (index == nullptr || end - begin < 2 * block) {
        e.Scan(begin + 1, end);
        return e;
    }
    // firstBlock rounds begin up and lastBlock rounds end down, so blocks [firstBlock, lastBlock)
    // lie wholly inside. For begin 10 and end 300, blocks 1 to 3 cover 64..255, and 10..63 and
    // 256..299 are scanned point by point.
    const std::size_t firstBlock = (begin + block - 1) / block;
    const std::size_t lastBlock = end / block;
    e.Scan(begin + 1, firstBlock * block);
    double low = y[e.Lowest];
    double high = y[e.Highest];
    // Blocks are compared in order with strict tests, so ties keep the earliest block, which
    // matches the first index the plain scan would give.
    for (std::size_t b = firstBlock; b < lastBlock; ++b) {
        const double blockLow = index->LowValue[b];
        const double blockHigh = index->HighValue[b];
        if (blockLow < low || low != low) {
            low = blockLow;
            e.Lowest = index->Lowest[b];
        }
        if (blockHigh > high || high != high) {
            high = blockHigh;
            e.Highest = index->Highest[b];
        }
    }
    e.Scan(std::max(begin + 1, lastBlock * block), end);
    return e;
}

// Points of x[first, last) for [low, high]; indexes are into the whole arrays.
void Reduce(const double* x, const double* y, std::size_t first, std::size_t last, double low, double high,
            int columns, bool reduce, const ExtremaIndex* index, Decimated& out)
{
    // lo is the first point at or after low and hi is one past the last point at or before high,
    // both within [first, last).
    const std::size_t lo = static_cast<std::size_t>(std::lower_bound(x + first, x + last, low) - x);
    const std::size_t hi = static_cast<std::size_t>(std::upper_bound(x + lo, x + last, high) - x);
    // The nearest point left of the window is kept so that the line enters from the edge.
    if (lo > first) {
        Append(out, x[lo - 1], y[lo - 1]);
    }
    // Starts from out's running extent, so consecutive calls for several runs share one extent;
    // Low > High means none yet.
    double least = out.Low;
    double most = out.High;
    const auto extend = [&](double v) {
        if (v != v) {
            return;
        }
        // An empty extent (or a NaN bound) is set by the first value; otherwise it widens.
        if (!(least <= most)) {
            least = most = v;
        } else {
            least = std::min(least, v);
            most = std::max(most, v);
        }
    };
    if (!reduce) {
        for (std::size_t i = lo; i < hi; ++i) {
            Append(out, x[i], y[i]);
            extend(y[i]);
        }
    } else {
        // Each step takes the run of points in start's column; partition_point is valid because
        // columns never decrease along ascending x.
        std::size_t start = lo;
        while (start < hi) {
            const int column = DecimationColumn(x[start], low, high, columns);
            const std::size_t end = static_cast<std::size_t>(
                std::partition_point(x + start, x + hi,
                                     [&](double v) { return DecimationColumn(v, low, high, columns) <= column; }) -
                x);
            const Extremes e = FindExtremes(y, start, end, index);
            // At most four points per column, in x order. For indexes 10..19 with the lowest at 15
            // and the highest at 12, the picks are 10, 12, 15, 19.
            const std::size_t picks[4] = {start, std::min(e.Lowest, e.Highest), std::max(e.Lowest, e.Highest),
                                          end - 1};
            // Seeded with last, which no pick can equal since each pick is below hi, so the first
            // pick is always appended and adjacent repeats are dropped.
            std::size_t previous = last;
            for (std::size_t pick : picks) {
                if (pick != previous) {
                    Append(out, x[pick], y[pick]);
                    previous = pick;
                }
            }
            // A column's lowest and highest bound all its non-NaN values, so the extent needs only
            // these two.
            extend(y[e.Lowest]);
            extend(y[e.Highest]);
            start = end;
        }
    }
    out.Low = least;
    out.High = most;
    // The nearest point right of the window is kept so that the line leaves through the edge.
    if (hi < last) {
        Append(out, x[hi], y[hi]);
    }
}

}  // namespace

ExtremaIndex IndexExtrema(std::span<const double> y)
{
    ExtremaIndex index;
    constexpr std::size_t block = ExtremaIndex::Block;
    // The block count rounds up, so the last block may be shorter than Block.
    const std::size_t blocks = (y.size() + block - 1) / block;
    index.Lowest.resize(blocks);
    index.Highest.resize(blocks);
    index.LowValue.resize(blocks);
    index.HighValue.resize(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        Extremes e{y.data(), b * block, b * block};
        e.Scan(b * block + 1, std::min(y.size(), (b + 1) * block));
        index.Lowest[b] = e.Lowest;
        index.Highest[b] = e.Highest;
        index.LowValue[b] = y[e.Lowest];
        index.HighValue[b] = y[e.Highest];
    }
    return index;
}

void DecimateInto(std::span<const double> x, std::span<const double> y, double low, double high, int columns,
                  Decimated& out)
{
    columns = std::max(1, columns);
    const std::size_t n = std::min(x.size(), y.size());
    // Reduce only when more than four points per column are visible, because a reduced column
    // yields up to four anyway.
    const bool reduce = VisibleCount(x.first(n), low, high) > 4 * static_cast<std::size_t>(columns);
    Reduce(x.data(), y.data(), 0, n, low, high, columns, reduce, nullptr, out);
}

Decimated DecimatePasses(std::span<const double> x, std::span<const double> y, std::span<const TrendPass> passes,
                         double low, double high, int columns, const ExtremaIndex* index)
{
    columns = std::max(1, columns);
    const std::size_t n = std::min(x.size(), y.size());
    const bool reduce = VisibleCount(x.first(n), low, high) > 4 * static_cast<std::size_t>(columns);
    // An index whose block count does not match n is ignored, and plain scans are used.
    if (index != nullptr && index->Lowest.size() != (n + ExtremaIndex::Block - 1) / ExtremaIndex::Block) {
        index = nullptr;  // not the index of these values
    }
    Decimated out;
    // Room for about four points per column plus slack for edge points and break markers.
    out.X.reserve(std::min(n, 4 * static_cast<std::size_t>(columns)) + 64);
    out.Y.reserve(out.X.capacity());
    // Passes without a visible break between them are one line: reduced together.
    const TrendPass* runFirst = nullptr;
    const TrendPass* runLast = nullptr;
    const auto flush = [&] {
        if (runFirst != nullptr) {
            // A run is reduced from its first pass's first index to its last pass's last, so the
            // small gaps inside it are drawn as ordinary line.
            Reduce(x.data(), y.data(), runFirst->First, runLast->Last + 1, low, high, columns, reduce, index, out);
        }
    };
    for (const TrendPass& pass : passes) {
        // Passes wholly outside the window, or reaching beyond the shorter of x and y, are
        // skipped.
        if (pass.End < low || pass.Start > high || pass.Last >= n) {
            continue;  // wholly outside: none of its line is seen
        }
        // A break is seen only where a whole pixel column lies between the passes.
        if (runLast != nullptr && DecimationColumn(pass.Start, low, high, columns) -
                                          DecimationColumn(runLast->End, low, high, columns) >= 2) {
            // For 50 columns over 0..100, a run ending at 20 (column 10) and a pass starting at 26
            // (column 13) differ by 3, so the line breaks.
            flush();
            out.X.push_back(pass.Start);
            // The NaN y at the next pass's start lifts the line; it never reaches the extent,
            // because extend is not called for it.
            out.Y.push_back(std::numeric_limits<double>::quiet_NaN());
            runFirst = nullptr;
        }
        if (runFirst == nullptr) {
            runFirst = &pass;
        }
        runLast = &pass;
    }
    // The last run is still pending after the loop.
    flush();
    return out;
}

}  // namespace velkar
