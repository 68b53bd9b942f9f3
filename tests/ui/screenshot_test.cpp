/*
 * Drives the main window's Command1 button against a fresh temporary folder and checks what a
 * screenshot produces: a 24-bit bitmap of the window's inner area with Command1 and Check1 left
 * out, status text in Text4, and a converter launched with a fixed argument list. init gives every
 * slot a new TempDir and a PATH that points into a subfolder nobody creates, so only a converter
 * written into the program folder can be found; cleanup puts PATH back. NewWindow sends message
 * boxes into messages_, so tests compare them as "icon|title|text" strings and never block on a
 * dialog. The converter scripts leave their arguments or a marker file beside themselves, which
 * the tests read back.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>

#include "pass_generator.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"
#include "ui/window_picture.h"

using namespace velkar;
using namespace velkar::ui;
using test::Control;
namespace fs = std::filesystem;

namespace {

// Finds the window's controls by object name: Command1 is the button whose click saves the
// picture, Check1 is checked for visibility, and Text4 holds the status text and its tooltip.
QPushButton* Command1(const MainWindow& w) { return Control<QPushButton>(&w, "Command1"); }
QCheckBox* Check1(const MainWindow& w) { return Control<QCheckBox>(&w, "Check1"); }
QLineEdit* Text4(const MainWindow& w) { return Control<QLineEdit>(&w, "Text4"); }

}  // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;
    // One entry per message box the window would have shown, as icon number, title and text joined
    // by "|". init clears it, so each test starts empty.
    QStringList messages_;
    // PATH as it was before init, restored by cleanup.
    QByteArray savedPath_;

    // Program folder given to MainWindow; conf.ini, the logs and the converter are all written
    // here.
    QString Dir() const { return QString::fromStdString(dir_->Path().string()); }

    // A stand-in converter that writes its arguments, one a line, beside itself.
    void InstallConverter()
    {
        const std::string script = dir_->Write("nconvert", std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"${0%/*}/args.txt\"\n"));
        // Without the execute bit the window counts the file as no converter at all (see
        // ConverterThatCannotRunOrFails).
        fs::permissions(script, fs::perms::owner_all);
    }

    std::unique_ptr<MainWindow> NewWindow()
    {
        auto w = std::make_unique<MainWindow>(Dir(), LocaleFormat::C());
        // Replacing MessageBox keeps a modal dialog from stopping the test, and it lets the test
        // assert the exact icon, title and text.
        w->MessageBox = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            messages_.append(QString("%1|%2|%3").arg(int(icon)).arg(title, text));
        };
        w->show();
        // Clicks and pictures must act on a window that has been painted, so the test waits until
        // the window is exposed.
        QTest::qWaitForWindowExposed(w.get());
        return w;
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<test::TempDir>();
        messages_.clear();
        // Only the program's own folder may hold a converter.
        savedPath_ = qgetenv("PATH");
        // The single PATH entry is a subfolder that nothing creates, so no converter installed on
        // the system can be picked up.
        qputenv("PATH", Dir().toUtf8() + "/empty");
    }
    void cleanup()
    {
        qputenv("PATH", savedPath_);
        dir_.reset();
    }

    void WithoutALogNothingIsSaved()
    {
        // A converter is installed here so that a missing args.txt proves the window did not start
        // it when no log is open.
        InstallConverter();
        auto w = NewWindow();
        QTest::mouseClick(Command1(*w), Qt::LeftButton);
        QCOMPARE(Text4(*w)->text(), QString("no input file"));
        QVERIFY(!fs::exists(dir_->Path() / "args.txt"));
        QVERIFY(messages_.isEmpty());
    }

    void SavesTheInnerAreaAndStartsTheConverter()
    {
        InstallConverter();
        // The folder name holds a space and IMAGE_PATH ends in a slash. The expected bitmap path
        // below is this string followed by the log's name with .bmp in place of .kss.
        const std::string shots = (dir_->Path() / "my shots").string() + "/";
        fs::create_directory(shots);
        dir_->Write("conf.ini", "IMAGE_PATH = " + shots + "\n");
        // The log name holds a command substitution, quotes and spaces. If the converter were
        // started through a shell, $(touch x) would create the file x, which the test checks for
        // at the end.
        const std::string name = "pass $(touch x); 'q' \"kss\".kss";
        const std::string log = dir_->Write(name, kiss::GeneratePass({}));

        auto w = NewWindow();
        QVERIFY(test::Opened(*w, {QString::fromStdString(log)}));
        // Spying on textChanged catches both status updates of one click, the bitmap save first
        // and the conversion second.
        QSignalSpy statuses(Text4(*w), &QLineEdit::textChanged);
        QTest::mouseClick(Command1(*w), Qt::LeftButton);

        const std::string bitmap = shots + "pass $(touch x); 'q' \"kss\".bmp";
        const std::string png = shots + "pass $(touch x); 'q' \"kss\".png";
        // Exactly two updates: the first ends in ".bmp saved" and the second in ".png converted
        // and saved".
        QCOMPARE(statuses.size(), 2);
        // Long paths are shortened in the line; its tooltip holds the whole text.
        QVERIFY(statuses[0][0].toString().endsWith(".bmp saved"));
        QVERIFY(statuses[1][0].toString().endsWith(".png converted and saved"));
        QCOMPARE(Text4(*w)->toolTip().toStdString(), png + " converted and saved");
        QVERIFY(Check1(*w)->isVisible());
        QVERIFY(Command1(*w)->isVisible());
        QVERIFY(messages_.isEmpty());

        const QImage shot(QString::fromStdString(bitmap), "BMP");
        // The inner area is 685 by 687 at scale 1; DevicePixelsOnAScaledScreen expects twice this.
        QCOMPARE(shot.size(), QSize(685, 687));
        const kiss::Bytes header = test::ReadAll(bitmap);
        // BMP keeps bits per pixel at byte 28: a 14-byte file header plus offset 14 in the info
        // header. A value of 24 means no alpha channel and no palette.
        QCOMPARE(int(header.at(28)), 24);  // bits a pixel in the bitmap's header
        // Neither "S" nor "B" is in the picture: their places are plain.
        for (QWidget* hidden : {static_cast<QWidget*>(Command1(*w)), static_cast<QWidget*>(Check1(*w))}) {
            // Maps the control's top-left corner into InnerArea coordinates. At scale 1 these are
            // the bitmap's own pixel coordinates.
            const QRect r(hidden->mapTo(w->InnerArea(), QPoint(0, 0)), hidden->size());
            const QImage part = shot.copy(r);
            const QRgb first = part.pixel(0, 0);
            int other = 0;
            for (int y = 0; y < part.height(); ++y) {
                for (int x = 0; x < part.width(); ++x) {
                    // Counts the pixels that differ from the top-left one. Zero means the
                    // control's rectangle is one flat colour, with no trace of the control in it.
                    other += part.pixel(x, y) != first ? 1 : 0;
                }
            }
            QCOMPARE(other, 0);
        }

        // The converter got its arguments whole, never through a shell.
        const std::string argsFile = (dir_->Path() / "args.txt").string();
        // The converter is a separate process, so args.txt can appear after the click returns. The
        // size check waits until the file is also written, not only created.
        QTRY_VERIFY(fs::exists(argsFile) && fs::file_size(argsFile) > 0);
        // Eleven lines are expected, and the last is the whole bitmap path with its spaces and
        // quotes intact. -transpcolor 240 240 240 is the window face colour, which shows up as
        // transparent in WithTheBundledConverterAPngTakesTheBitmapsPlace.
        QTRY_COMPARE(QString::fromStdString(test::ReadText(argsFile)).split('\n', Qt::SkipEmptyParts),
                     QStringList({"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D",
                                  QString::fromStdString(bitmap)}));
        // No file x means the $(touch x) in the name was never run.
        QVERIFY(!fs::exists(dir_->Path() / "x"));
    }

    void NoConverterShowsTheMessageAndKeepsTheBitmap()
    {
        // Nothing is installed and PATH finds nothing, so the window finds no converter.
        auto w = NewWindow();
        const std::string log = dir_->Write("pass.kss", kiss::GeneratePass({}));
        QVERIFY(test::Opened(*w, {QString::fromStdString(log)}));
        QTest::mouseClick(Command1(*w), Qt::LeftButton);
        // The message box uses the Information icon, even though its title says Error.
        QCOMPARE(messages_, QStringList({QString("%1|Error|nconvert.exe not found").arg(int(QMessageBox::Information))}));
        // Without a conf.ini, the bitmap is expected in the temporary folder, which holds both the
        // log and the program folder.
        const std::string bitmap = (dir_->Path() / "pass.bmp").string();
        QVERIFY(fs::exists(bitmap));
        QCOMPARE(Text4(*w)->text().toStdString(), bitmap + " saved");
        QVERIFY(Command1(*w)->isVisible());
    }

    void WithTheBundledConverterAPngTakesTheBitmapsPlace()
    {
        // VELKAR_NCONVERT is a path given to the build. The real converter is copied in under the
        // name the window looks for.
        fs::copy_file(VELKAR_NCONVERT, dir_->Path() / "nconvert");
        auto w = NewWindow();
        QVERIFY(test::Opened(*w, {QString::fromStdString(dir_->Write("pass.kss", kiss::GeneratePass({})))}));
        QTest::mouseClick(Command1(*w), Qt::LeftButton);
        const fs::path png = dir_->Path() / "pass.png";
        // The status already names the .png when the click returns. The bitmap disappears later,
        // so the wait below allows up to ten seconds for that.
        QCOMPARE(Text4(*w)->text().toStdString(), png.string() + " converted and saved");
        QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(dir_->Path() / "pass.bmp"), 10000);
        const QImage picture(QString::fromStdString(png.string()));
        QCOMPARE(picture.size(), QSize(685, 687));
        // "-colors 256" in the converter arguments yields an 8-bit indexed picture.
        QCOMPARE(picture.format(), QImage::Format_Indexed8);
        // The window face (240 240 240) is transparent; the white value boxes are not.
        const QPoint face(Command1(*w)->mapTo(w->InnerArea(), QPoint(4, 4)));
        QCOMPARE(qAlpha(picture.pixel(face)), 0);
        const QPoint frame(Control<QWidget>(w.get(), "Frame1")->mapTo(w->InnerArea(), QPoint(4, 40)));
        QCOMPARE(qAlpha(picture.pixel(frame)), 0);
        const QPoint box(Control<QLineEdit>(w.get(), "Text1_0")->mapTo(w->InnerArea(), QPoint(30, 10)));
        QCOMPARE(qAlpha(picture.pixel(box)), 255);
    }

    // A converter that is there but cannot be run counts as none; one that runs
    // and fails is not watched, so its bitmap stays for the user to convert.
    void ConverterThatCannotRunOrFails()
    {
        const std::string bitmap = (dir_->Path() / "pass.bmp").string();
        // Each case writes nconvert anew: the first has no execute rights, the second exits with
        // 3, and the third kills itself with SIGSEGV. Started says whether the window should have
        // launched it.
        const struct {
            const char* Script;
            fs::perms Rights;
            bool Started;
        } cases[] = {
            {"#!/bin/sh\necho ran > \"${0%/*}/ran.txt\"\n", fs::perms::owner_read | fs::perms::owner_write, false},
            {"#!/bin/sh\necho ran > \"${0%/*}/ran.txt\"\nexit 3\n", fs::perms::owner_all, true},
            {"#!/bin/sh\necho ran > \"${0%/*}/ran.txt\"\nkill -SEGV $$\n", fs::perms::owner_all, true},
        };
        for (const auto& c : cases) {
            // Messages, ran.txt and the bitmap are reset each round, so what exists afterwards
            // comes from this round alone.
            messages_.clear();
            fs::remove(dir_->Path() / "ran.txt");
            fs::remove(bitmap);
            fs::permissions(dir_->Write("nconvert", std::string(c.Script)), c.Rights);
            auto w = NewWindow();
            QVERIFY(test::Opened(*w, {QString::fromStdString(dir_->Write("pass.kss", kiss::GeneratePass({})))}));
            QTest::mouseClick(Command1(*w), Qt::LeftButton);
            QVERIFY(fs::exists(bitmap));
            QVERIFY(Command1(*w)->isVisible());
            if (c.Started) {
                QVERIFY(messages_.isEmpty());
                // The status reports the conversion as soon as the process is launched. Its exit
                // code or crash does not change the text.
                QCOMPARE(Text4(*w)->text().toStdString(),
                         (dir_->Path() / "pass.png").string() + " converted and saved");
                QTRY_VERIFY(fs::exists(dir_->Path() / "ran.txt"));
                // The failing scripts never touch the bitmap, so it is still there after they end.
                QVERIFY(fs::exists(bitmap));
            } else {
                QCOMPARE(messages_,
                         QStringList({QString("%1|Error|nconvert.exe not found").arg(int(QMessageBox::Information))}));
                QCOMPARE(Text4(*w)->text().toStdString(), bitmap + " saved");
                // The short wait gives a wrongly started script time to write ran.txt before the
                // test checks that the file is absent.
                QTest::qWait(100);
                QVERIFY(!fs::exists(dir_->Path() / "ran.txt"));
            }
        }
    }

    // Run on a screen scaled by 2 (QT_SCALE_FACTOR=2): the bitmap holds the
    // pixels as the screen shows them.
    void DevicePixelsOnAScaledScreen()
    {
        auto w = NewWindow();
        // The scale factor comes from the environment at program start, so this test can only run
        // in a separate run with QT_SCALE_FACTOR=2.
        if (w->devicePixelRatioF() != 2.0) {
            QSKIP("runs with QT_SCALE_FACTOR=2");
        }
        QVERIFY(test::Opened(*w, {QString::fromStdString(dir_->Write("pass.kss", kiss::GeneratePass({})))}));
        QTest::mouseClick(Command1(*w), Qt::LeftButton);
        // Twice 685 by 687: Picture2 and the saved bitmap both hold device pixels, not logical
        // ones.
        QCOMPARE(w->Picture2().size(), QSize(1370, 1374));
        const QImage shot(QString::fromStdString((dir_->Path() / "pass.bmp").string()), "BMP");
        QCOMPARE(shot.size(), QSize(1370, 1374));
        // The chosen box, light yellow, at twice its place.
        QLineEdit* box = Control<QLineEdit>(w.get(), "Text1_44");
        // The point is three logical pixels in from the box's right edge and two down. It is then
        // doubled to land on the same spot in device pixels.
        const QPoint inner = box->mapTo(w->InnerArea(), QPoint(box->width() - 3, 2)) * 2;
        QCOMPARE(shot.pixelColor(inner), QColor(255, 255, 192));
    }

    // The picture --grab saves is the window as painted on the screen: the
    // same pixels as the window painted anew, after an Open and after a
    // click that changed the chart, at scale 1 and (run again) at scale 2.
    void TheWindowPictureIsTheWindowAsPainted()
    {
        auto w = NewWindow();
        // Compares the picture WindowPicture builds with a fresh grab of the window, both
        // converted to RGB32 so their formats match. The two processEvents calls first let queued
        // repaints finish.
        const auto same = [&w] {
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            const QImage shown = WindowPicture(*w).convertToFormat(QImage::Format_RGB32);
            const QImage painted = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // At scale 2 the picture is twice the window's logical size, so 685 by 687 becomes
            // 1370 by 1374.
            QCOMPARE(shown.size(), w->size() * w->devicePixelRatioF());
            QCOMPARE(shown, painted);
        };
        same();
        QVERIFY(test::Opened(*w, {QString::fromStdString(dir_->Write("pass.kss", kiss::GeneratePass({})))}));
        same();
        // Clicking Check1 and then Option1_12 changes the chart before the last comparison.
        QTest::mouseClick(Control<QCheckBox>(w.get(), "Check1"), Qt::LeftButton);
        QTest::mouseClick(Control<QWidget>(w.get(), "Option1_12"), Qt::LeftButton);
        same();
    }

    void ABitmapThatCannotBeWrittenIsReported()
    {
        InstallConverter();
        // IMAGE_PATH names a folder that does not exist, so writing the bitmap fails.
        dir_->Write("conf.ini", "IMAGE_PATH = " + (dir_->Path() / "missing").string() + "/\n");
        auto w = NewWindow();
        QVERIFY(test::Opened(*w, {QString::fromStdString(dir_->Write("pass.kss", kiss::GeneratePass({})))}));
        QTest::mouseClick(Command1(*w), Qt::LeftButton);
        const QString status = Text4(*w)->toolTip();
        // The tooltip must start with the full bitmap path followed by "could not be written: "
        // and a reason. The whole status is printed if the check fails.
        QVERIFY2(status.startsWith(QString::fromStdString((dir_->Path() / "missing" / "pass.bmp").string()) +
                                   " could not be written: "),
                 qPrintable(status));
        QTest::qWait(100);
        // After the short wait there is still no args.txt, so a failed write never starts the
        // converter. No message box is shown, and Check1 is visible again.
        QVERIFY(!fs::exists(dir_->Path() / "args.txt"));
        QVERIFY(messages_.isEmpty());
        QVERIFY(Check1(*w)->isVisible());
    }
};

QTEST_MAIN(ScreenshotTest)
#include "screenshot_test.moc"
