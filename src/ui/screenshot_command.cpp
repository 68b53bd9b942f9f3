// The S button: a bitmap of the window's inner area, then the converter.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>

#include "output/atomic_file.h"
#include "output/export_file.h"
#include "output/screenshot_names.h"
#include "ui/chart_panel.h"
#include "ui/main_window.h"
#include "ui/program_paths.h"
#include "ui/status_row.h"

namespace velkar::ui {

// This text is shown when no converter is found or it cannot be started.
const char* const ConverterNotFound = "nconvert.exe not found";

namespace {

// BMP, 24 bits a pixel, through a temporary file renamed over the target.
QString SaveBitmap(const QImage& image, const QString& path)
{
    // QSaveFile replaces the target only on commit, so a failed save leaves any earlier file at
    // path untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    // Converting to RGB888 gives a 24-bit BMP whatever the source format is.
    if (!image.convertToFormat(QImage::Format_RGB888).save(&file, "BMP")) {
        file.cancelWriting();
        // An encoding failure can leave errorString empty, hence the fallback text.
        return file.errorString().isEmpty() ? QString("the image could not be encoded") : file.errorString();
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return {};
}

}  // namespace

void MainWindow::TakeScreenshot()
{
    const ScreenshotNames names = ScreenshotNamesFor(session_.ImageDir, session_.InputPath);
    // An empty bitmap name means there is no input file, so nothing is captured.
    if (names.Bitmap.empty()) {
        ShowStatus({{}, NoInputFileText});
        return;
    }
    const QString bitmap = QString::fromStdString(names.Bitmap);

    chart_->SetTypeBoxShown(false);
    status_->SetScreenshotButtonShown(false);
    // Pending events are handled first, so the hidden controls are repainted out of the grab.
    QCoreApplication::processEvents();

    // The pixels as they are on the screen: device pixels, not scaled back.
    FitCanvas();
    {
        QImage shot = InnerArea()->grab().toImage();
        // With a ratio of 1, the painter draws one image pixel per canvas pixel at the top-left of
        // picture2_.
        shot.setDevicePixelRatio(1);
        QPainter painter(&picture2_);
        painter.drawImage(0, 0, shot);
    }
    const QString failure = SaveBitmap(picture2_, bitmap);
    if (failure.isEmpty()) {
        ShowStatus({names.Bitmap, " saved"});
    } else {
        ShowStatus({names.Bitmap, WriteFailureText({}, failure.toStdString())});
    }

    // The controls come back whether or not the save worked.
    chart_->SetTypeBoxShown(true);
    status_->SetScreenshotButtonShown(true);
    if (!failure.isEmpty()) {
        return;  // nothing to convert
    }

    const QString converter = FindConverter(programDir_);
    QStringList arguments;
    for (const std::string& argument : ConverterArguments(names.Bitmap)) {
        arguments.append(QString::fromStdString(argument));
    }
    // startDetached does not wait, so the PNG status below appears once the process starts, before
    // it finishes.
    if (converter.isEmpty() || !QProcess::startDetached(converter, arguments)) {
        MessageBox(QMessageBox::Information, "Error", ConverterNotFound);
        return;
    }
    ShowStatus({names.Png, " converted and saved"});
}

}  // namespace velkar::ui
