/*
 * Checks LogStream, which takes a log arriving in arbitrary byte chunks, decides whether it is
 * KISS, frame lines or JSON lines, and hands each beacon frame with its reception time to a
 * BeaconSink. The reference data comes from one generated 30-beacon KISS pass. That pass is opened
 * with RunOpenCommand, and its stored records are rendered as frame lines and JSON lines, so every
 * form of the log should yield the same frames. Collected records what the stream delivers. The
 * ReadState outlives a stream, so replacing the stream mimics a rotated log file.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "decode/utc_time.h"
#include "intake/log_stream.h"
#include "intake/open_command.h"
#include "output/record_lines.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

struct Collected : BeaconSink {
    // Copies exactly FrameBytes from the frame pointer, so the sink relies on the stream always
    // passing a full frame buffer.
    void Take(const std::uint8_t* frame, const Reception& reception) override
    {
        std::array<std::uint8_t, FrameBytes> bytes{};
        std::copy(frame, frame + FrameBytes, bytes.begin());
        Frames.push_back(bytes);
        Times.emplace_back(reception.TimeText);
    }
    std::vector<std::array<std::uint8_t, FrameBytes>> Frames;
    std::vector<std::string> Times;
};

// The 30 beacons of a pass, as a log and as frame lines and JSON lines.
struct Pass {
    Pass()
    {
        kiss::PassOptions options;
        options.Beacons = 30;
        options.BinaryStamps = true;
        Kiss = kiss::GeneratePass(options);
        const std::string path = dir.Write("pass.kss", Kiss);
        test::LogState state;
        test::RecordingLink link;
        FileList list;
        // The dialog callback returns the one written file, so the store ends up holding exactly
        // the records that opening the KISS log produces, and these serve as the expected frames.
        RunOpenCommand(state.Store, state.Reading, state.InputPath, list, link,
                       [&] { return DialogOutcome{DialogResult::FilesChosen, {path}}; });
        for (const TlmRecord& record : state.Store.Records()) {
            Frames.push_back(record.Frame);
            std::string line;
            AppendFrameLine(line, record);
            FrameLines.push_back(line);
            // Takes up to 280 characters after the first '|' of the frame line, the part the JSON
            // line carries as its frame field.
            const std::string hex = line.substr(line.find('|') + 1, 280);
            JsonLines.push_back("{\"frame\": \"" + hex + "\", \"timestamp\": \"" + IsoUtc(record.ReceptionMs, true) +
                                "\", \"observer\": \"N0CALL\"}\n");
        }
    }
    test::TempDir dir;
    kiss::Bytes Kiss;
    std::vector<std::array<std::uint8_t, FrameBytes>> Frames;
    std::vector<std::string> FrameLines;
    std::vector<std::string> JsonLines;
};

const Pass& ThePass()
{
    // A function-local static builds and opens the pass once, on first use, and every test then
    // shares it read-only.
    static const Pass pass;
    return pass;
}

// Feeds the text in chunks of 1 to 7 bytes.
void FeedInPieces(LogStream& stream, const std::string& text, std::size_t& turn)
{
    for (std::size_t at = 0; at < text.size();) {
        // The chunk size cycles 1, 2, …, 7 and is capped by what is left. Turn 0 gives 1 byte,
        // turn 6 gives 7, and turn 7 gives 1 again. Because turn carries over between calls, chunk
        // boundaries fall at different places in each line.
        const std::size_t n = std::min<std::size_t>(1 + turn++ % 7, text.size() - at);
        stream.Feed(reinterpret_cast<const std::uint8_t*>(text.data() + at), n);
        at += n;
    }
}

TEST(LogStream, LinesEndByLfCrLfOrCrInAnyChunks)
{
    struct Case {
        std::vector<std::string> Chunks;
        std::vector<std::string> Lines;  // "!" for a line too long
    };
    const std::vector<Case> cases = {
        {{"a\nb\r\nc\rd", "\n"}, {"a", "b", "c", "d"}},
        {{"a\r", "\nb\r", "", "\n"}, {"a", "b"}},     // CR LF split between chunks
        {{"a\r", "b\n"}, {"a", "b"}},                 // a CR alone
        {{"\n\r\n\r"}, {"", "", ""}},                 // blank lines are lines
        {{"0123456789", "01\nok\n"}, {"!", "ok"}},    // too long while held
        {{"0123456789012\nok\n"}, {"!", "ok"}},       // too long in one chunk
        {{"part", "ial"}, {}},                        // nothing ended yet
    };
    for (const Case& c : cases) {
        // The limit of 10 makes the 12- and 13-character lines in the cases too long, while "ok"
        // and single letters fit.
        LineSplitter lines(10);
        std::vector<std::string> got;
        std::uint64_t expected = 0;
        // Line numbers must run 1, 2, 3 … with no gaps, so a too-long line still takes its number.
        const auto take = [&](std::string_view line, std::uint64_t number, bool tooLong) {
            EXPECT_EQ(number, ++expected);
            got.emplace_back(tooLong ? "!" : std::string(line));
        };
        for (const std::string& chunk : c.Chunks) {
            lines.Feed(chunk.data(), chunk.size(), take);
        }
        // The first chunk is streamed into the failure message to tell the cases apart.
        EXPECT_EQ(got, c.Lines) << c.Chunks.front();
    }
}

TEST(LogStream, GrowingFrameLinesAndJsonLinesGiveEveryBeaconOnce)
{
    const Pass& pass = ThePass();
    // Both text forms must behave identically, so one body runs for each.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON lines" : "frame lines");
        const std::vector<std::string>& lines = json ? pass.JsonLines : pass.FrameLines;
        ReadState reading;
        Collected sink;
        // Held by pointer so the stream can be replaced at the rotation below while reading and
        // sink keep their contents.
        auto stream = std::make_unique<LogStream>(reading, sink);
        std::size_t turn = 0;
        // A comment first: the form waits for a line that reads.
        FeedInPieces(*stream, "# station N0CALL\n", turn);
        EXPECT_FALSE(stream->Form());
        std::string text;
        for (std::size_t i = 0; i < 10; ++i) {
            text += lines[i];
        }
        FeedInPieces(*stream, text, turn);
        ASSERT_TRUE(stream->Form());
        EXPECT_EQ(*stream->Form(), json ? LogForm::Json : LogForm::FrameLines);
        EXPECT_EQ(sink.Frames.size(), 10u);
        // The writer stops halfway through a line: nothing of it yet.
        const std::string cut = lines[10];
        FeedInPieces(*stream, cut.substr(0, 77), turn);
        EXPECT_EQ(sink.Frames.size(), 10u);
        FeedInPieces(*stream, cut.substr(77), turn);
        for (std::size_t i = 11; i < 20; ++i) {
            FeedInPieces(*stream, lines[i], turn);
        }
        EXPECT_EQ(sink.Frames.size(), 20u);
        // Rotated: the follower reads the new file from its start anew.
        stream = std::make_unique<LogStream>(reading, sink);
        for (std::size_t i = 20; i < 30; ++i) {
            FeedInPieces(*stream, lines[i], turn);
        }
        ASSERT_EQ(sink.Frames.size(), 30u);
        EXPECT_EQ(sink.Frames, pass.Frames);
        // Reception times reach the sink as 19-character text.
        EXPECT_EQ(sink.Times.front().size(), 19u);
        // The shared ReadState ends holding the time text of the last frame delivered.
        EXPECT_EQ(reading.TimeText, sink.Times.back());
    }
}

TEST(LogStream, AKissLogIsFramedFromItsFirstByte)
{
    const Pass& pass = ThePass();
    ReadState reading;
    Collected sink;
    LogStream stream(reading, sink);
    // One byte is enough for the form to be decided as KISS here.
    stream.Feed(pass.Kiss.data(), 1);
    ASSERT_TRUE(stream.Form());
    EXPECT_EQ(*stream.Form(), LogForm::Kiss);
    stream.Feed(pass.Kiss.data() + 1, pass.Kiss.size() - 1);
    EXPECT_EQ(sink.Frames, pass.Frames);
}

// 0xC0 is KISS's frame end, but also Latin-1's "À": in a comment line of
// a text log it does not make the log KISS, as opening the file would not.
TEST(LogStream, AFendInACommentLineLeavesTheFormToTheLines)
{
    const Pass& pass = ThePass();
    const std::vector<std::string> heads = {"# station \xC0lborg\n", "// \xC0\xC0\r\n#\n"};
    for (const std::string& head : heads) {
        ReadState reading;
        Collected sink;
        LogStream stream(reading, sink);
        std::size_t turn = 0;
        FeedInPieces(stream, head, turn);
        EXPECT_FALSE(stream.Form());
        for (std::size_t i = 0; i < 5; ++i) {
            FeedInPieces(stream, pass.FrameLines[i], turn);
        }
        ASSERT_TRUE(stream.Form());
        EXPECT_EQ(*stream.Form(), LogForm::FrameLines);
        EXPECT_EQ(sink.Frames, std::vector(pass.Frames.begin(), pass.Frames.begin() + 5));
    }
    // Outside a comment it still decides at once.
    ReadState reading;
    Collected sink;
    LogStream stream(reading, sink);
    const std::string head = "# a comment\n";
    stream.Feed(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
    // Once a complete comment line has passed, a single KISS byte settles the form immediately.
    stream.Feed(pass.Kiss.data(), 1);
    ASSERT_TRUE(stream.Form());
    EXPECT_EQ(*stream.Form(), LogForm::Kiss);
}

TEST(LogStream, TextOfNoFormIsHeldUntil4KiBThenReadAsKiss)
{
    ReadState reading;
    Collected sink;
    LogStream stream(reading, sink);
    const std::string noise(4095, 'x');
    // 4095 bytes without a line end leave the form undecided. The newline then brings the total to
    // 4096, the 4 KiB of the test name, and the form falls back to Kiss.
    stream.Feed(reinterpret_cast<const std::uint8_t*>(noise.data()), noise.size());
    EXPECT_FALSE(stream.Form());
    stream.Feed(reinterpret_cast<const std::uint8_t*>("\n"), 1);
    ASSERT_TRUE(stream.Form());
    EXPECT_EQ(*stream.Form(), LogForm::Kiss);
}

}  // namespace
}  // namespace velkar
