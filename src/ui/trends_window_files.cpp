// The Trends window's files: limits.ini, its gap setting in conf.ini, and
// the exports of the view.
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSvgGenerator>

#include "output/config_file.h"
#include "output/export_file.h"
#include "output/trend_csv.h"
#include "ui/main_window.h"
#include "ui/program_paths.h"
#include "ui/trend_plot.h"
#include "ui/trends_window.h"

#include <QDoubleSpinBox>

namespace velkar::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The conf.ini key under which the gap factor is read and written.
const char* const GapKey = "TREND_GAP";

}  // namespace

void TrendsWindow::ReadLimits()
{
    // Starts from empty limits and reads a limits.ini beside each folder's config file, in the
    // order ConfigFiles gives, all into the one Limits. A file that cannot be read is skipped.
    limits_ = Limits{};
    for (const QString& config : ConfigFiles(context_.ProgramDir)) {
        const std::string path = QFileInfo(config).dir().filePath("limits.ini").toStdString();
        if (const std::optional<std::string> text = ReadConfigFile(path)) {
            ReadLimitsText(*text, path, limits_);
        }
    }
    // A malformed line is told once, not at every refresh.
    const std::string warning = LimitWarningText(limits_.Warnings);
    // Comparing with the last reported text keeps the same warning from repeating. An empty
    // warning resets it, so a malformed line that comes back is told again.
    if (warning != reportedWarnings_) {
        reportedWarnings_ = warning;
        if (!warning.empty()) {
            ShowStatus(Q(warning));
        }
    }
}

void TrendsWindow::AskAndExport(const QString& title, const QString& extension, const QString& filter,
                                bool (TrendsWindow::*save)(const QString&))
{
    const std::string input = context_.Session.InputPath;
    // The suggested name follows the loaded log. With no log loaded it is trends plus the
    // extension, in the home folder.
    const QString suggested = input.empty() ? QDir::home().filePath("trends" + extension)
                                            : Q(ExportPath(input, extension.toStdString()));
    const QString path = SaveDialog(title, suggested, filter);
    // An empty path from the dialog means cancelled, and nothing is written.
    if (!path.isEmpty()) {
        (this->*save)(path);
    }
}

bool TrendsWindow::Save(const QString& path, const std::string& bytes)
{
    const ExportResult result = WriteTextFile(path.toStdString(), bytes, context_.Session.InputPath);
    // The status shows the outcome of the write whether or not the file was written.
    ShowStatus(Q(result.Status().Text()));
    return result.Written;
}

bool TrendsWindow::ExportPng(const QString& path)
{
    // Renders at the screen's device pixel ratio, so the PNG holds the plot's physical pixels.
    const QPixmap picture = plot_->toPixmap(0, 0, plot_->devicePixelRatioF());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // The image is encoded in memory first, so that every export is written through the same Save.
    return Save(path, bytes.toStdString());
}

bool TrendsWindow::ExportSvg(const QString& path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(plot_->size());
    // A view box equal to the widget's size makes one SVG unit one widget pixel.
    svg.setViewBox(QRect(QPoint(0, 0), plot_->size()));
    svg.setTitle("Trends");
    QCPPainter painter;
    painter.begin(&svg);
    plot_->toPainter(&painter, plot_->width(), plot_->height());
    painter.end();
    return Save(path, bytes.toStdString());
}

bool TrendsWindow::ExportCsv(const QString& path)
{
    const QCPRange range = plot_->VisibleRange();
    return Save(path, TrendCsvText(context_.Store, Timeline(), plot_->Data().Channels, range.lower, range.upper));
}

void TrendsWindow::ReadGapSetting()
{
    bool ok = false;
    const double factor =
        QString::fromStdString(SettingValue(context_.ProgramDir, GapKey).value_or(std::string())).toDouble(&ok);
    // A missing, unparsable or out-of-range value leaves gapFactor_ as it was.
    if (ok && factor >= gapBox_->minimum() && factor <= gapBox_->maximum()) {
        gapFactor_ = factor;
    }
    // Signals are blocked, so setting the box to the value in use emits no valueChanged.
    const QSignalBlocker quiet(gapBox_);
    gapBox_->setValue(gapFactor_);
}

// Kept in the user's own conf.ini, which counts last.
void TrendsWindow::WriteGapSetting(double factor)
{
    const ExportResult written = SaveSettings(context_.ProgramDir, {{GapKey, QString::number(factor).toStdString()}});
    // Only a failed write is reported; a success stays quiet.
    if (!written.Written) {
        ShowStatus(Q(written.Status().Text()));
    }
}

}  // namespace velkar::ui
