// The built nconvert, run as a separate program with an argument list.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The colour given as -transpcolor 240 240 240; only its pixels may come out transparent.
constexpr QRgb Key = qRgb(240, 240, 240);

struct Result {
    // Stays −1 when the run timed out or crashed.
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Starts nconvert directly, no shell, with no display in its environment.
Result RunConvert(const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these removed the program cannot reach a display, so it must convert without one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(name);
    }
    process.setProcessEnvironment(env);
    process.start(NCONVERT_PATH, args);
    // Waits up to 60 seconds; a timeout or a crash is reported and returns the default Result.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "nconvert did not finish";
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QStringList WindowArgs(const QString& path)
{
    // The window's arguments: PNG output, the key as transparent colour, at most 256 colours,
    // quiet, and -D, which the tests show deletes the input once converted.
    return {"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D", path};
}

// What the PNG's chunks say: colour type, palette entries, tRNS present.
struct PngHeader {
    int ColourType = -1;
    int PaletteSize = 0;
    bool HasTrns = false;
};

PngHeader ReadPngHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = file.readAll();
    PngHeader header;
    auto u32 = [&](qsizetype at) {
        return (quint32(quint8(data[at])) << 24) | (quint32(quint8(data[at + 1])) << 16) |
               (quint32(quint8(data[at + 2])) << 8) | quint32(quint8(data[at + 3]));
    };
    // Chunks follow the 8-byte signature as length, type, data and CRC, hence 12 plus length to
    // the next. The IHDR colour type sits 17 bytes into the chunk, after 4 bytes of length, 4 of
    // type, 4 of width, 4 of height and 1 of bit depth.
    for (qsizetype at = 8; at + 8 <= data.size();) {
        const quint32 length = u32(at);
        const QByteArray type = data.mid(at + 4, 4);
        if (type == "IHDR" && at + 17 < data.size()) {
            header.ColourType = quint8(data[at + 17]);
        } else if (type == "PLTE") {
            // Palette entries are three bytes each.
            header.PaletteSize = int(length / 3);
        } else if (type == "tRNS") {
            header.HasTrns = true;
        }
        at += 12 + qsizetype(length);
    }
    return header;
}

// 40 x 30: bands of colours next to the key, some exactly one step from it,
// and a checkerboard of key and black where text would be.
QImage Screenshot()
{
    // Eight bands 5 pixels wide fill the top 20 rows; the colours one step from the key must stay
    // opaque and exact.
    const QRgb bands[] = {Key, qRgb(240, 240, 241), qRgb(239, 240, 240), qRgb(0, 0, 0),
                          qRgb(255, 255, 255), qRgb(200, 30, 40), Key, qRgb(241, 240, 240)};
    QImage image(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // From row 20 down, pixels alternate between key and black by the parity of x + y.
            image.setPixel(x, y, y >= 20 ? ((x + y) % 2 ? Key : qRgb(0, 0, 0)) : bands[x / 5]);
        }
    }
    return image;
}

// Every pixel a different colour, with the key spread among them.
QImage ManyColours()
{
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Key where (x × 7 + y) mod 11 is 0; other pixels take colours built from x and y.
            image.setPixel(x, y, (x * 7 + y) % 11 == 0 ? Key : qRgb(x * 4, y * 4, (x + y) * 2));
        }
    }
    return image;
}

// The PNG is a palette PNG of at most maxColors entries; the key's pixels,
// and only they, are transparent; with exact set, every other pixel keeps its colour.
void ExpectConverted(const QImage& source, const QString& pngPath, int maxColors, bool exact)
{
    const PngHeader header = ReadPngHeader(pngPath);
    // Colour type 3 is PNG's indexed-colour type.
    EXPECT_EQ(header.ColourType, 3);
    EXPECT_GE(header.PaletteSize, 1);
    EXPECT_LE(header.PaletteSize, maxColors);

    const QImage png = QImage(pngPath).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(png.size(), source.size());
    int wrong = 0;
    bool anyKey = false;
    for (int y = 0; y < png.height(); ++y) {
        for (int x = 0; x < png.width(); ++x) {
            const QRgb in = source.pixel(x, y);
            const QRgb out = png.pixel(x, y);
            const bool isKey = qRgb(qRed(in), qGreen(in), qBlue(in)) == Key;
            anyKey = anyKey || isKey;
            // Only the input's RGB is compared with the key; with exact set, the output must equal
            // the input made fully opaque.
            const bool ok = isKey ? qAlpha(out) == 0 : qAlpha(out) == 255 && (!exact || out == (in | 0xff000000u));
            // Only the first five wrong pixels are reported, but wrong counts them all.
            if (!ok && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": in " << std::hex << in << " out " << out;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // A tRNS chunk is expected exactly when the source has key pixels.
    EXPECT_EQ(header.HasTrns, anyKey);
}

class NconvertTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;

    QString PathOf(const QString& name) const { return dir_.filePath(name); }

    // Parent folders are created first, for inputs inside subfolders.
    QString SaveBmp(const QString& name, const QImage& image) const
    {
        const QString path = PathOf(name);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        EXPECT_TRUE(image.save(path, "BMP"));
        return path;
    }
};

TEST_F(NconvertTest, WindowCommandLineWritesTransparentPngAndDeletesBitmap)
{
    const QString bmp = SaveBmp("shot.bmp", Screenshot());
    const Result run = RunConvert(WindowArgs(bmp));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out + run.Err, "");
    ExpectConverted(Screenshot(), PathOf("shot.png"), 256, true);
    EXPECT_FALSE(QFile::exists(bmp));
    // Only the PNG remains, so no temporary or hidden file is left.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shot.png"});
}

TEST_F(NconvertTest, WithoutDeleteKeepsBitmapAndTakesOptionsInAnyOrder)
{
    // A 32-bit bitmap too.
    const QString bmp = SaveBmp("shot.bmp", Screenshot().convertToFormat(QImage::Format_ARGB32));
    const Result run = RunConvert({"-colors", "256", bmp, "-transpcolor", "240", "240", "240", "-out", "png"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    ExpectConverted(Screenshot(), PathOf("shot.png"), 256, true);
    EXPECT_TRUE(QFile::exists(bmp));
}

TEST_F(NconvertTest, FewerColoursThanTheImageHas)
{
    // With fewer palette entries than the image has colours, colours may change, but key pixels
    // must still be exactly the transparent ones.
    for (const int colours : {2, 16, 256}) {
        SCOPED_TRACE(colours);
        const QString bmp = SaveBmp("many.bmp", ManyColours());
        const Result run = RunConvert({"-transpcolor", "240", "240", "240", "-colors", QString::number(colours), bmp});
        EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        ExpectConverted(ManyColours(), PathOf("many.png"), colours, false);
    }
}

TEST_F(NconvertTest, PngNameReplacesOnlyTheFileNamesLastExtension)
{
    // Only the file name's last extension is replaced: d.x/noext keeps the folder's dot and gains
    // .png, and .hidden counts as a name without extension.
    const struct {
        const char* input;
        const char* png;
    } cases[] = {
        {"a.bmp", "a.png"},
        {"a.v1.bmp", "a.v1.png"},
        {"noext", "noext.png"},
        {"d.x/noext", "d.x/noext.png"},
        {".hidden", ".hidden.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        SaveBmp(c.input, Screenshot());
        // The format comes from the contents, not the name.
        const Result run = RunConvert({"-quiet", PathOf(c.input)});
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(ReadPngHeader(PathOf(c.png)).ColourType, 3);
    }
}

TEST_F(NconvertTest, ShellCharactersInThePathArePlainCharacters)
{
    // Quotes, a semicolon, $( ), backticks and & in the folder and file names must reach the
    // program inside one argument.
    const QString name = "it's a \"shot\"; $(touch pwned) `touch pwned` & x.bmp";
    const QString bmp = SaveBmp("dir ; $(touch pwned)/" + name, Screenshot());
    const Result run = RunConvert(WindowArgs(bmp));
    EXPECT_EQ(run.ExitCode, 0);
    ExpectConverted(Screenshot(), bmp.chopped(4) + ".png", 256, true);
    EXPECT_FALSE(QFile::exists(bmp));
    // No file named pwned appears in the working folder or the temporary one, so nothing in the
    // name ran as a command.
    EXPECT_FALSE(QFile::exists("pwned"));
    EXPECT_FALSE(QFile::exists(PathOf("pwned")));
}

TEST_F(NconvertTest, FailuresKeepTheInputAndSayWhy)
{
    const QString good = SaveBmp("good.bmp", Screenshot());
    // Starts with the bitmap signature but holds no bitmap.
    QFile garbage(PathOf("garbage.bmp"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("BM not really a bitmap");
    garbage.close();
    const QString blocked = SaveBmp("blocked.bmp", Screenshot());
    // A folder where blocked.bmp's output would go makes the write fail.
    ASSERT_TRUE(QDir().mkdir(PathOf("blocked.png")));
    // Bitmap contents under a .png name: the output path equals the input, and its bytes must stay
    // unchanged.
    const QString png = SaveBmp("already.png", Screenshot());
    const QByteArray pngBefore = [&] {
        QFile f(png);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    const struct {
        const char* what;
        QString input;
    } cases[] = {
        {"unreadable", PathOf("garbage.bmp")},
        {"missing", PathOf("missing.bmp")},
        {"output is a folder", blocked},
        {"input is a png", png},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool quiet : {false, true}) {
            QStringList args = {"-D", "-transpcolor", "240", "240", "240", c.input};
            if (quiet) {
                args.prepend("-quiet");
            }
            const Result run = RunConvert(args);
            EXPECT_NE(run.ExitCode, 0);
            // Without -quiet an error goes to standard error and names the input; with it, nothing
            // is printed.
            EXPECT_EQ(run.Err.isEmpty(), quiet) << run.Err.toStdString();
            if (!quiet) {
                EXPECT_TRUE(run.Err.contains(QFileInfo(c.input).baseName())) << run.Err.toStdString();
            }
        }
    }
    EXPECT_TRUE(QFile::exists(PathOf("garbage.bmp")));
    EXPECT_FALSE(QFile::exists(PathOf("garbage.png")));
    EXPECT_TRUE(QFile::exists(blocked));
    EXPECT_TRUE(QFileInfo(PathOf("blocked.png")).isDir());
    QFile after(png);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), pngBefore);
    // No temporary files left behind.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);

    // Several inputs: each converted that can be, and the exit says one failed.
    const Result run = RunConvert({"-quiet", "-D", PathOf("missing.bmp"), good});
    // missing.bmp fails, yet good.bmp is still converted and deleted.
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_TRUE(QFile::exists(PathOf("good.png")));
    EXPECT_FALSE(QFile::exists(good));
}

TEST_F(NconvertTest, UsageErrorsExitNonZeroAndKeepTheInput)
{
    const QString bmp = SaveBmp("shot.bmp", Screenshot());
    // Colour counts outside 2 to 256 or not numbers, a channel of 256, too few colour numbers, an
    // unknown option, another output format, a missing option value and no input are all usage
    // errors.
    const QList<QStringList> cases = {
        {},
        {"-D"},
        {"-bogus", bmp},
        {"-out", "jpg", bmp},
        {bmp, "-out"},
        {"-colors", "1", bmp},
        {"-colors", "257", bmp},
        {"-colors", "-5", bmp},
        {"-colors", "x", bmp},
        {"-transpcolor", "240", "240", bmp},
        {"-transpcolor", "256", "0", "0", bmp},
        {"-D", bmp, "-transpcolor", "1", "2"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        for (const bool quiet : {false, true}) {
            // Each case runs once with -quiet appended and once with -D appended.
            const Result run = RunConvert(quiet ? args + QStringList{"-quiet"} : args + QStringList{"-D"});
            EXPECT_NE(run.ExitCode, 0);
            EXPECT_EQ(run.Err.isEmpty(), quiet) << run.Err.toStdString();
        }
    }
    // Even with -D among the arguments, the input stays and no PNG is written.
    EXPECT_TRUE(QFile::exists(bmp));
    EXPECT_FALSE(QFile::exists(PathOf("shot.png")));
}

}  // namespace

int main(int argc, char** argv)
{
    // A QCoreApplication exists for the whole run, created before the tests start.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
