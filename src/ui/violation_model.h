/*
 * A read-only table model for the Violations list. Set swaps in the rows and computes their value
 * and limit texts in one reset; data() then builds each cell on demand from a row, the channel
 * table and the store's current records. context_ is held by reference, so the context must
 * outlive the model. Rows name records by numbers counted from 1.
 */
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <vector>

#include "ui/trends_context.h"
#include "view/limits.h"

namespace velkar::ui {

// The Violations list: record, time, channel, value, level.
class ViolationModel : public QAbstractTableModel {
public:
    ViolationModel(QObject* parent, const TrendsContext& context) : QAbstractTableModel(parent), context_(context) {}

    // rows_ and texts_ are replaced together inside one reset, so views never see them out of
    // step; texts_ is indexed by row, in the same order as rows_.
    void Set(std::vector<Violation> rows, const Limits& limits)
    {
        beginResetModel();
        rows_ = std::move(rows);
        texts_ = ViolationColumn(rows_, limits.Channels, context_.Locale);
        endResetModel();
    }
    const Violation& At(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    // A flat table: an index with a valid parent has no rows or columns.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 5; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const names[] = {"Record", "Time", "Channel", "Value", "Level"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5) {
            return QString(names[section]);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(rows_.size())) {
            return {};
        }
        const Violation& v = rows_[static_cast<std::size_t>(index.row())];
        const bool red = v.Level == LimitLevel::RedLow || v.Level == LimitLevel::RedHigh;
        // Only the Level column is tinted: light red for either red level, light yellow for every
        // other level.
        if (role == Qt::BackgroundRole && index.column() == 4) {
            return red ? QColor(255, 190, 190) : QColor(255, 235, 160);
        }
        if (role != Qt::DisplayRole) {
            return {};
        }
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(v.Channel)];
        const auto records = context_.Store.Records();
        const std::string unit = info.Unit.empty() ? "" : " " + std::string(info.Unit);
        const ViolationNumbers& numbers = texts_[static_cast<std::size_t>(index.row())];
        const bool low = v.Level == LimitLevel::RedLow || v.Level == LimitLevel::YellowLow;
        switch (index.column()) {
        case 0:
            return v.Record;
        case 1:
            // Record numbers count from 1. A number past the store's end gets an empty time
            // instead of an out-of-range read.
            return v.Record <= int(records.size())
                       ? QString::fromStdString(ShownTime(records[std::size_t(v.Record - 1)], context_.Locale))
                       : QString();
        case 2:
            return QString::fromStdString(std::string(info.Caption));
        case 3:
            return QString::fromStdString(numbers.Value + unit);
        default:
            // Example: a high level whose limit text is "30", with unit V, reads as the level text
            // followed by " (> 30 V)". A low level uses " (< " instead. An empty limit text shows
            // the level alone.
            return QString::fromStdString(std::string(LevelText(v.Level)) +
                                          (numbers.Limit.empty() ? "" : (low ? " (< " : " (> ") + numbers.Limit + unit + ")"));
        }
    }

private:
    const TrendsContext& context_;
    std::vector<Violation> rows_;
    // The value and limit of each row, written alike for each channel.
    std::vector<ViolationNumbers> texts_;
};

}  // namespace velkar::ui
