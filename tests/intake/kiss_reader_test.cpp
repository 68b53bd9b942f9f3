/*
 * Tests LoadKissFile and KissFramer on stored KISS logs. They cover how FENDs open and close
 * frames and how escapes are undone. They check which frames are beacons (141 unescaped bytes,
 * command 0) and which are stamps (command 9 with text, or the 9-byte binary form), and what gets
 * counted. Chunking the input must never change the result. The Reading state, with time text,
 * milliseconds, frame buffer and frame length, carries from file to file and into a full store.
 * The second namespace block covers FramingRule::Stream, where one FEND ends a frame and begins
 * the next.
 */
#include <gtest/gtest.h>

#include "intake/beacon_sink.h"
#include "intake/kiss_reader.h"
#include "pass_generator.h"
#include "support/log_state.h"
#include "support/test_support.h"

namespace velkar {
namespace {

using kiss::Bytes;
using test::Concat;
using test::Raw;

// Two text stamps ten seconds apart, each of 19 characters, so a stamp frame with its command byte
// is 20 bytes long.
const std::string T1 = "2018-05-12 14:39:37";
const std::string T2 = "2018-05-12 14:39:47";

Bytes Text(const std::string& t) { return Bytes(t.begin(), t.end()); }

// The 140 bytes after the command byte of a beacon, marked by its packet ID;
// free of FEND and FESC so it can stand raw between FENDs.
Bytes Body(int packetId)
{
    // A record's value 0 is read from the 16-bit field at offset 24, so the packet ID marks which
    // beacon a record came from. The first byte, the command, is dropped.
    Bytes frame = kiss::BeaconBuilder().Addresses("QX0VEL", "CQ").U16(24, static_cast<std::uint16_t>(packetId)).Frame();
    return Bytes(frame.begin() + 1, frame.end());
}

// Each load gets its own state, link and result, so every case starts empty.
struct Loaded {
    test::LogState State;
    test::RecordingLink Link;
    LoadResult Result;
};

void ReadBytes(Loaded& l, const Bytes& log, const std::string& name = "log.kss")
{
    test::TempDir dir;
    // Each call writes the bytes into a new temporary directory and loads them from there.
    l.Result = LoadKissFile(l.State.Store, l.State.Reading, dir.Write(name, log), l.Link);
}

std::vector<std::string> TimeTexts(const test::LogState& s)
{
    std::vector<std::string> out;
    // At numbers records from 1 to RecordCount.
    for (int n = 1; n <= s.Store.RecordCount(); ++n) {
        out.push_back(s.Store.At(n).TimeText);
    }
    return out;
}

std::vector<double> PacketIds(const test::LogState& s)
{
    std::vector<double> out;
    for (int n = 1; n <= s.Store.RecordCount(); ++n) {
        out.push_back(s.Store.At(n).Values[0]);
    }
    return out;
}

// Packets and Times are the records expected, in order. FrameLength is the length of the last
// frame seen, including its command byte.
struct FramingCase {
    const char* Name;
    Bytes Log;
    std::vector<double> Packets;   // packet IDs of the records, in order
    std::vector<std::string> Times;
    std::uint64_t FrameLength;
};

TEST(LoadKissFile, FramingRule)
{
    const Bytes C0 = Raw({0xC0});
    const Bytes b1 = Body(1), b2 = Body(2);
    const Bytes t1 = Concat({C0, Raw({9}), Text(T1), C0});
    const Bytes t2 = Concat({C0, Raw({9}), Text(T2), C0});
    const Bytes beacon1 = Concat({C0, Raw({0}), b1, C0});
    const Bytes beacon2 = Concat({C0, Raw({0}), b2, C0});
    // A FEND right after a closed frame opens the next frame. Bytes outside a frame run until the
    // next FEND, which ends them and opens nothing. So noise uses up the following FEND and that
    // frame is lost, unless a second FEND follows. A frame whose closing FEND is the one the next
    // frame needs costs that next frame. A frame still open at the end counts. Lengths 140 and 142
    // give no beacon, and 141 with command 9 is a stamp.
    const FramingCase cases[] = {
        {"timestamp then beacon", Concat({t1, beacon1}), {1}, {T1}, 141},
        {"pairs, each with its time", Concat({t1, beacon1, t2, beacon2}), {1, 2}, {T1, T2}, 141},
        {"ends on a timestamp", Concat({t1, beacon1, t2}), {1}, {T1}, 20},
        {"empty file", {}, {}, {}, 0},
        {"stray bytes without FEND", Raw({1, 2, 3, 0x0D, 0x0A}), {}, {}, 0},
        {"noise and its FEND skip the next beacon",
         Concat({beacon1, Raw({0x0D, 0x0A, 0xC0, 0}), b2, C0}), {1}, {""}, 141},
        {"a second FEND after noise opens a frame",
         Concat({beacon1, Raw({0x0D, 0x0A, 0xC0}), beacon2}), {1, 2}, {"", ""}, 141},
        {"one FEND shared by two frames", Concat({C0, Raw({0}), b1, C0, Raw({0}), b2, C0}), {1}, {""}, 141},
        {"two leading FENDs make an empty frame", Concat({C0, beacon1}), {}, {}, 0},
        {"a FEND last opens an empty frame", Concat({beacon1, C0}), {1}, {""}, 0},
        {"frame cut off by the end of the file", Concat({C0, Raw({0}), b1}), {1}, {""}, 141},
        {"140 bytes", Concat({C0, Raw({0}), Bytes(b1.begin(), b1.end() - 1), C0}), {}, {}, 140},
        {"142 bytes", Concat({C0, Raw({0}), b1, Raw({0}), C0}), {}, {}, 142},
        {"141 bytes with command 9 is a timestamp", Concat({C0, Raw({9}), b1, C0}), {}, {}, 141},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded l;
        ReadBytes(l, c.Log);
        EXPECT_TRUE(l.Result.Ok);
        EXPECT_EQ(PacketIds(l.State), c.Packets);
        EXPECT_EQ(TimeTexts(l.State), c.Times);
        EXPECT_EQ(l.State.Reading.FrameLength, c.FrameLength);
        // Whatever the bytes, the load ends with the link's "after" step.
        EXPECT_EQ(l.Link.Events.back(), "after");
    }
}

TEST(LoadKissFile, EscapesAreUndoneInOnePass)
{
    // Escapes are undone left to right in one pass: DB DC gives C0 and DB DD gives DB, and the
    // output is never scanned again, so DB DD DC ends as DB DC. A FESC before any other byte is
    // kept along with that byte.
    const std::pair<Bytes, Bytes> cases[] = {
        {Raw({0xDB, 0xDC}), Raw({0xC0})},
        {Raw({0xDB, 0xDD}), Raw({0xDB})},
        {Raw({0xDB, 0xDD, 0xDC}), Raw({0xDB, 0xDC})},
        {Raw({0xDB, 0xDC, 0xDD}), Raw({0xC0, 0xDD})},
        {Raw({0xDB, 0x41}), Raw({0xDB, 0x41})},
        {Raw({0xDB, 0xDB, 0xDC}), Raw({0xDB, 0xC0})},
        {Raw({0x41, 0xDB}), Raw({0x41, 0xDB})},  // a FESC standing last stays
    };
    for (const auto& [escaped, plain] : cases) {
        Loaded l;
        ReadBytes(l, Concat({Raw({0xC0, 0x01}), escaped, Raw({0xC0})}));
        // FrameLength counts the command byte 01 as well as the unescaped bytes.
        ASSERT_EQ(l.State.Reading.FrameLength, plain.size() + 1);
        // The frame buffer holds the command byte at index 1, so the data starts at index 2.
        EXPECT_EQ(Bytes(l.State.Reading.FrameBuffer.begin() + 2, l.State.Reading.FrameBuffer.begin() + 2 + plain.size()), plain);
    }
}

TEST(LoadKissFile, BeaconCountsByItsUnescapedLength)
{
    // Both 16-bit fields hold FEND and FESC bytes, so the framed log carries four escapes.
    Bytes frame = kiss::BeaconBuilder().U16(24, 0xC0DB).U16(105, 0xDBC0).Frame();
    const Bytes framed = kiss::Framed(frame);
    // 141 frame bytes, plus one extra byte for each of the four escaped bytes, plus two FENDs,
    // gives 147.
    ASSERT_EQ(framed.size(), 141u + 4 + 2);
    Loaded l;
    ReadBytes(l, framed);
    ASSERT_EQ(l.State.Store.RecordCount(), 1);
    // The frame counts as a beacon because its length is taken after unescaping, and both fields
    // come back whole.
    EXPECT_EQ(l.State.Store.At(1).Values[0], double(0xC0DB));
    EXPECT_EQ(l.State.Store.At(1).Values[44], 0xDBC0 * 0.008993);
}

TEST(LoadKissFile, LongFrameFillsTheBufferAndKeepsItsLength)
{
    Bytes frame(600);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // The bytes run from 1 to 0xB0 and so are never FEND or FESC, so the 600-byte frame needs
        // no escapes.
        frame[i] = static_cast<std::uint8_t>(i % 0xB0 + 1);
    }
    Loaded l;
    ReadBytes(l, Concat({Raw({0xC0}), frame, Raw({0xC0})}));
    EXPECT_EQ(l.State.Reading.FrameLength, 600u);
    // The buffer keeps the first 512 bytes from index 1 onward, while FrameLength still reports
    // all 600. No record is made.
    EXPECT_EQ(Bytes(l.State.Reading.FrameBuffer.begin() + 1, l.State.Reading.FrameBuffer.end()), Bytes(frame.begin(), frame.begin() + 512));
    EXPECT_EQ(l.State.Store.RecordCount(), 0);

    // Command byte 9 still sets the time text.
    frame[0] = 9;
    Loaded t;
    ReadBytes(t, Concat({Raw({0xC0}), frame, Raw({0xC0})}));
    // A command-9 frame longer than 20 bytes still sets the time text from the bytes after its
    // command; frame bytes 1 to 3 are 2, 3 and 4.
    EXPECT_EQ(t.State.Reading.TimeText.substr(0, 3), "\x02\x03\x04");
}

// The text form, the binary form, and stamps of other lengths, which leave
// the time unknown instead of mixing in an earlier frame's bytes.
TEST(LoadKissFile, BothTimestampForms)
{
    const Bytes beacon = kiss::Framed(kiss::BeaconBuilder().Frame());
    const Bytes good = kiss::Framed(kiss::TimestampFrame(T1));
    const Bytes withFend = kiss::Framed(kiss::BinaryTimestampFrame(0x1635AC0DBC0));  // holds C0 and DB
    const struct {
        const char* Name;
        Bytes Log;
        std::string Text;
        std::int64_t Milliseconds;
    } cases[] = {
        {"20-byte text", Concat({good, beacon}), T1, -1},
        {"9-byte form", Concat({kiss::Framed(kiss::BinaryTimestampFrame(1526135977250)), beacon}),
         "2018-05-12 14:39:37", 1526135977250},
        {"9-byte form with an escaped FEND", Concat({withFend, beacon}), "2018-05-13 18:26:18", 1526235978688},
        {"the first instant", Concat({kiss::Framed(kiss::BinaryTimestampFrame(0)), beacon}), "1970-01-01 00:00:00", 0},
        {"the last of year 9999", Concat({kiss::Framed(kiss::BinaryTimestampFrame(253402300799999)), beacon}),
         "9999-12-31 23:59:59", 253402300799999},
        {"beyond year 9999", Concat({good, kiss::Framed(kiss::BinaryTimestampFrame(253402300800000)), beacon}), "",
         -1},
        {"all 0xFF", Concat({good, kiss::Framed(kiss::BinaryTimestampFrame(~0ull)), beacon}), "", -1},
        {"5 bytes after a good stamp", Concat({good, Raw({0xC0, 0x09, 0x31, 0x32, 0x33, 0x34, 0xC0}), beacon}), "", -1},
        {"19 bytes after a good stamp",
         Concat({good, kiss::Framed(Concat({Raw({0x09}), Text("2018-05-12 14:39:4")})), beacon}), "", -1},
        {"text after a binary stamp",
         Concat({kiss::Framed(kiss::BinaryTimestampFrame(1526135977250)), good, beacon}), T1, -1},
        {"longer than 20 bytes", Concat({kiss::Framed(Concat({Raw({0x09}), Text(T2 + " and more")})), beacon}), T2,
         -1},
    };
    // A 20-byte text stamp gives its text but no milliseconds, and a 9-byte stamp gives both. A
    // stamp of 5 or 19 bytes, or a binary count past year 9999 or of all ones, clears the good
    // stamp before it, leaving "" and -1. A text stamp after a binary one resets the milliseconds,
    // and a longer text keeps its first 19 characters.
    for (const auto& c : cases) {
        Loaded l;
        ReadBytes(l, c.Log);
        ASSERT_EQ(l.State.Store.RecordCount(), 1) << c.Name;
        EXPECT_EQ(l.State.Store.At(1).TimeText, c.Text) << c.Name;
        EXPECT_EQ(l.State.Store.At(1).ReceptionMs, c.Milliseconds) << c.Name;
    }
}

// The binary stamp carries into the next file like the text; each record
// names the log it came from.
TEST(LoadKissFile, StampsAndSourcesAcrossFiles)
{
    test::TempDir dir;
    const Bytes beacon = kiss::Framed(kiss::BeaconBuilder().Frame());
    const std::string first =
        dir.Write("a.kss", Concat({kiss::Framed(kiss::BinaryTimestampFrame(1526135977250)), beacon}));
    // b.kss begins with a beacon before its own text stamp, so that beacon can only get its time
    // from a.kss.
    const std::string second = dir.Write("b.kss", Concat({beacon, kiss::Framed(kiss::TimestampFrame(T2)), beacon}));
    test::LogState s;
    test::RecordingLink link;
    ASSERT_TRUE(LoadKissFile(s.Store, s.Reading, first, link).Ok);
    ASSERT_TRUE(LoadKissFile(s.Store, s.Reading, second, link).Ok);
    ASSERT_EQ(s.Store.RecordCount(), 3);
    // Record 2, the first beacon of b.kss, takes both the text and the milliseconds left by
    // a.kss's binary stamp.
    EXPECT_EQ(s.Store.Edit(2).TimeText, "2018-05-12 14:39:37");
    EXPECT_EQ(s.Store.Edit(2).ReceptionMs, 1526135977250);
    // Record 3 follows a text stamp, which carries no milliseconds.
    EXPECT_EQ(s.Store.Edit(3).ReceptionMs, -1);
    EXPECT_EQ(s.Store.SourceOf(s.Store.Edit(1)), "a.kss");
    EXPECT_EQ(s.Store.SourceOf(s.Store.Edit(2)), "b.kss");
    EXPECT_EQ(s.Store.SourceOf(s.Store.Edit(3)), "b.kss");
    // Frame[0] is 0, like the beacon's command byte, so index 15 is the 16th byte.
    EXPECT_EQ(s.Store.Edit(3).Frame[0], 0);
    EXPECT_EQ(s.Store.Edit(3).Frame[15], 0x03);  // the control byte at position 16
}

// One frame of each kind, stray bytes and a bad escape, counted exactly.
TEST(LoadKissFile, CountsWhatItMeets)
{
    Loaded l;
    // In order: "AB" outside any frame, ended by its FEND; a text stamp; a binary stamp; a 2-byte
    // command-9 frame, counted as another stamp; a beacon. Then a 3-byte frame, a 4-byte frame
    // whose FESC before 0x41 is a bad escape that is kept, an empty frame, and "xyz" outside.
    ReadBytes(l, Concat({Text("AB"), Raw({0xC0}), kiss::Framed(kiss::TimestampFrame(T1)),
                         kiss::Framed(kiss::BinaryTimestampFrame(1526135977250)), Raw({0xC0, 0x09, 0x31, 0xC0}),
                         kiss::Framed(kiss::BeaconBuilder().Frame()), Raw({0xC0, 0x01, 0x02, 0x03, 0xC0}),
                         Raw({0xC0, 0x05, 0xDB, 0x41, 0x06, 0xC0}), Raw({0xC0, 0xC0}), Text("xyz")}));
    const LoadStats& s = l.Result.Stats;
    EXPECT_EQ(s.TextStamps, 1u);
    EXPECT_EQ(s.BinaryStamps, 1u);
    EXPECT_EQ(s.OtherStamps, 1u);
    EXPECT_EQ(s.Beacons, 1u);
    EXPECT_EQ(s.OtherFrames, 2u);
    EXPECT_EQ(s.OtherLengths, (std::map<std::uint64_t, std::uint64_t>{{3, 1}, {4, 1}}));
    EXPECT_EQ(s.EmptyFrames, 1u);
    // The bytes outside are the 2 of "AB" and the 3 of "xyz".
    EXPECT_EQ(s.BytesOutside, 5u);
    EXPECT_EQ(s.BadEscapes, 1u);
    EXPECT_EQ(s.BeaconsNotStored, 0u);
    EXPECT_EQ(l.State.Store.RecordCount(), 1);

    // A FESC standing last is a bad escape too; runs of FENDs are empty frames.
    Loaded tail;
    // The first two FENDs make the empty frame. The third opens a 2-byte frame of 01 and the final
    // FESC, which is kept and counted as a bad escape.
    ReadBytes(tail, Raw({0xC0, 0xC0, 0xC0, 0x01, 0xDB}));
    EXPECT_EQ(tail.Result.Stats.BadEscapes, 1u);
    EXPECT_EQ(tail.Result.Stats.EmptyFrames, 1u);
    EXPECT_EQ(tail.Result.Stats.OtherLengths, (std::map<std::uint64_t, std::uint64_t>{{2, 1}}));
}

TEST(LoadKissFile, TimeTextBytesAbove127AreLatin1)
{
    Loaded l;
    Bytes ts = kiss::TimestampFrame("x");
    // TimestampFrame("x") pads its text with spaces to 19 characters; bytes 2 and 3 are the text's
    // second and third characters.
    ts[2] = 0xB5;
    ts[3] = 0xFF;
    ReadBytes(l, kiss::Framed(ts));
    // Each byte is read as Latin-1 and stored as UTF-8: 0xB5 becomes C2 B5 and 0xFF becomes C3 BF.
    EXPECT_EQ(l.State.Reading.TimeText, "x\xC2\xB5\xC3\xBF" + std::string(16, ' '));
}

TEST(LoadKissFile, TimeTextCarriesIntoTheNextFile)
{
    test::TempDir dir;
    kiss::PassOptions pass;
    pass.Beacons = 3;
    const std::string first = dir.Write("a.kss", kiss::GeneratePass(pass));
    const Bytes beaconOnly = kiss::Framed(kiss::BeaconBuilder().U16(24, 77).Frame());
    const std::string second = dir.Write("b.kss", Concat({beaconOnly, kiss::Framed(kiss::TimestampFrame(T2)), beaconOnly}));

    test::LogState s;
    test::RecordingLink link;
    ASSERT_TRUE(LoadKissFile(s.Store, s.Reading, first, link).Ok);
    const std::string lastOfFirst = s.Store.Edit(3).TimeText;
    ASSERT_TRUE(LoadKissFile(s.Store, s.Reading, second, link).Ok);
    ASSERT_EQ(s.Store.RecordCount(), 5);
    EXPECT_EQ(s.Store.Edit(4).Values[0], 77.0);
    // That beacon comes before any stamp in b.kss, so it takes the time text the first file left
    // in Reading.
    EXPECT_EQ(s.Store.Edit(4).TimeText, lastOfFirst);
    EXPECT_EQ(s.Store.Edit(5).TimeText, T2);
}

// The log handed to a framer chunk by chunk, as a reader with that buffer would.
void FeedInChunks(test::LogState& s, const Bytes& log, std::size_t chunk)
{
    StoreSink sink(s.Store);
    // The framer works on the shared Reading state and hands its beacons to a sink over the store,
    // so stamps and the frame buffer persist as they do in a file load.
    KissFramer framer(s.Reading, sink);
    for (std::size_t i = 0; i < log.size(); i += chunk) {
        framer.Feed(log.data() + i, std::min(chunk, log.size() - i));
    }
    // Finish ends the input, so a frame left open at the end is handled as a whole-file read
    // handles it.
    framer.Finish();
}

// With the store full, frames are only measured; the last stamp still
// gives the time, also when an escaped stamp came after a plain one, and
// the frame buffer holds what the frames leave in it.
TEST(LoadKissFile, FullStoreKeepsTheLastStampAndTheFrameBuffer)
{
    Bytes escaped = kiss::TimestampFrame(T2);
    // escaped[0] is command 9, so escaped[5] is the text's fifth character, the '-' after 2018;
    // set to FESC, Framed has to escape it.
    escaped[5] = 0xDB;
    const Bytes long300(300, 0x41);
    const Bytes beacon = kiss::BeaconBuilder().U16(24, 9).Frame();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
        test::LogState s;
        // The store is filled to MaxRecords, so the two beacons are only counted as skipped.
        test::FillStore(s.Store, MaxRecords);
        FeedInChunks(s, Concat({kiss::Framed(kiss::TimestampFrame(T1)), kiss::Framed(long300), kiss::Framed(beacon),
                                kiss::Framed(escaped), kiss::Framed(beacon)}),
                     chunk);
        // The last stamp still sets the time text, and its 0xDB, read as Latin-1, is stored as C3
        // 9B.
        EXPECT_EQ(s.Reading.TimeText, "2018\xC3\x9B" + T2.substr(5)) << chunk;
        EXPECT_EQ(s.Store.Skipped(), 2u);
        EXPECT_EQ(s.Reading.FrameLength, 141u);
        // The buffer is not cleared between frames: the beacon overwrites indexes 1 to 141, while
        // 142 to 300 still hold the 300-byte frame's 0x41.
        EXPECT_TRUE(std::equal(beacon.begin(), beacon.end(), s.Reading.FrameBuffer.begin() + 1)) << chunk;
        EXPECT_TRUE(std::all_of(s.Reading.FrameBuffer.begin() + 142, s.Reading.FrameBuffer.begin() + 301,
                                [](std::uint8_t b) { return b == 0x41; }))
            << chunk;
    }
}

TEST(LoadKissFile, ChunkBoundariesDoNotMatter)
{
    kiss::PassOptions pass;
    pass.Beacons = 40;
    Bytes log = kiss::GeneratePass(pass);
    // Inserts a FEND, a FESC, a FEND, a CR and a FESC inside the pass, so frames and escapes also
    // break across chunk edges.
    log.insert(log.begin() + 500, {0xC0, 0xDB, 0xC0, 0x0D, 0xDB});  // some noise and odd escapes
    Loaded whole;
    ReadBytes(whole, log);
    // Chunks of 1 to 141 bytes must give the same records and the same last frame length as the
    // whole-file read.
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 141u}) {
        test::LogState s;
        FeedInChunks(s, log, chunk);
        ASSERT_EQ(s.Store.RecordCount(), whole.State.Store.RecordCount()) << chunk;
        for (int n = 1; n <= s.Store.RecordCount(); ++n) {
            ASSERT_EQ(s.Store.At(n).Values, whole.State.Store.At(n).Values) << chunk << " " << n;
            ASSERT_EQ(s.Store.At(n).TimeText, whole.State.Store.At(n).TimeText);
        }
        EXPECT_EQ(s.Reading.FrameLength, whole.State.Reading.FrameLength);
    }
}

// Runs of FENDs are empty frames closed and opened in turn, however the
// bytes arrive: an odd run after a frame leaves the next one open.
TEST(LoadKissFile, RunsOfFendsInAnyChunks)
{
    for (int fends = 1; fends <= 7; ++fends) {
        for (std::size_t chunk : {1u, 2u, 3u, 5u, 4096u}) {
            // Beacon 1 framed, a run of fends FENDs, beacon 2's bytes with a closing FEND, and
            // then another run of the same length.
            Bytes log = Concat({Raw({0xC0, 0x00}), Body(1), Raw({0xC0})});
            log.insert(log.end(), static_cast<std::size_t>(fends), 0xC0);
            log = Concat({log, Raw({0x00}), Body(2), Raw({0xC0}), Bytes(static_cast<std::size_t>(fends), 0xC0)});
            test::LogState s;
            FeedInChunks(s, log, chunk);
            // With a run of 2, the pair forms one empty frame, so 00 and beacon 2's bytes fall
            // outside and only packet 1 is kept. With a run of 3, the last FEND opens beacon 2's
            // frame.
            const std::vector<double> expected = fends % 2 == 1 ? std::vector<double>{1, 2} : std::vector<double>{1};
            EXPECT_EQ(PacketIds(s), expected) << fends << " " << chunk;
            // Either way the trailing run ends on an empty frame, so the last frame length is 0.
            EXPECT_EQ(s.Reading.FrameLength, 0u);
        }
    }
}

TEST(LoadKissFile, PointerAndAfterFileStep)
{
    Loaded ok;
    ReadBytes(ok, {});
    // On success the link sees busy, then normal, then the after step.
    EXPECT_EQ(ok.Link.Events, (std::vector<std::string>{"busy", "normal", "after"}));

    test::TempDir dir;
    // Each bad path is paired with the system's error text expected as the reason: a missing file,
    // a directory and the empty path.
    const std::pair<std::string, std::string> failures[] = {
        {(dir.Path() / "missing.kss").string(), "No such file or directory"},
        {dir.Path().string(), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& [path, reason] : failures) {
        test::LogState s;
        test::RecordingLink link;
        const LoadResult r = LoadKissFile(s.Store, s.Reading, path, link);
        EXPECT_FALSE(r.Ok) << path;
        EXPECT_EQ(r.Reason, reason);
        // On failure the link is set back to normal and the after step is skipped.
        EXPECT_EQ(link.Events, (std::vector<std::string>{"busy", "normal"}));
    }
}

TEST(LoadKissFile, StoreLimitKeepsTheFirst5000Whole)
{
    kiss::PassOptions pass;
    pass.Beacons = MaxRecords + 3;
    Loaded l;
    ReadBytes(l, kiss::GeneratePass(pass));
    EXPECT_EQ(l.State.Store.RecordCount(), 5000);
    EXPECT_EQ(l.State.Store.Skipped(), 3u);
    // The 5000th record is beacon 4999, counted from 0: its time is the pass start plus 4999
    // intervals, and its packet ID is 0x1200 plus 4999.
    EXPECT_EQ(l.State.Store.At(5000).TimeText, kiss::TimeTextOf(pass.StartUnix + 4999 * pass.IntervalSeconds));
    EXPECT_EQ(l.State.Store.At(5000).Values[0], double(0x1200 + 4999));
    // Reading still follows the three beacons that were not stored; its time text is that of
    // beacon 5002, the last one.
    EXPECT_EQ(l.State.Reading.TimeText, kiss::TimeTextOf(pass.StartUnix + 5002 * pass.IntervalSeconds));
}

}  // namespace
}  // namespace velkar

namespace velkar {
namespace {

std::vector<double> StreamIds(const Bytes& stream, std::size_t chunk)
{
    test::LogState s;
    StoreSink sink(s.Store);
    KissFramer framer(s.Reading, sink, FramingRule::Stream);
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
        framer.Feed(stream.data() + i, std::min(chunk, stream.size() - i));
    }
    framer.Finish();
    return PacketIds(s);
}

// A TNC's stream: one FEND between frames, runs of FENDs, stray bytes
// before the first FEND and a frame cut off at the end, in any chunking.
TEST(KissStream, FramesAsKissDefinesThem)
{
    // Beacon 2's command 0x10 is a data frame on port 1, since KISS keeps the port in the high
    // nibble.
    const Bytes a = Concat({Raw({0xC0, 0x00}), Body(1)}), b = Concat({Raw({0x10}), Body(2)});  // port 1
    Bytes withEscape = kiss::BeaconBuilder().U16(24, 3).Frame();
    withEscape[40] = 0xC0;
    withEscape[41] = 0xDB;
    Bytes escaped = kiss::Framed(withEscape);
    // With its closing FEND removed, the next frame's FEND must close it, as a single FEND between
    // frames does in a stream.
    escaped.pop_back();  // the next frame's FEND closes it
    // Noise before the first FEND, beacon 1, one FEND, beacon 2, a run of three FENDs, the escaped
    // beacon 3, beacon 4, and a 3-byte frame cut off at the end, which is no beacon.
    const Bytes stream = Concat({Text("noise"), a, Raw({0xC0}), b, Raw({0xC0, 0xC0, 0xC0}), escaped,
                                 Raw({0xC0, 0x00}), Body(4), Raw({0xC0, 0x00, 0x01, 0x02})});
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, stream.size()}) {
        EXPECT_EQ(StreamIds(stream, chunk), (std::vector<double>{1, 2, 3, 4})) << chunk;
    }
    // The same bytes as a stored log lose every frame that shares its FEND.
    Loaded log;
    ReadBytes(log, stream);
    EXPECT_LT(log.State.Store.RecordCount(), 4);
}

// From a TNC only data frames of 141 bytes are beacons; stamps and other
// commands of that length are other frames, and nothing moves the arrival
// time the client set.
TEST(KissStream, OnlyDataFramesAreBeaconsAndNothingMovesTheTime)
{
    // Makes a FEND, then the command byte and the 140 bytes of beacon id, with no closing FEND,
    // since the next frame's opening FEND closes it.
    const auto frame = [](std::uint8_t command, int id) {
        Bytes f = Concat({Raw({command}), Body(id)});
        return Concat({Raw({0xC0}), f});
    };
    Bytes stamp = kiss::TimestampFrame("1999-01-01 00:00:00");
    // A binary stamp frame: command 9 followed by eight zero bytes.
    Bytes binary = {9, 0, 0, 0, 0, 0, 0, 0, 0};
    // Beacon bodies with commands 0x00, 0x20 and 0x10 (IDs 1, 6 and 7) are data frames. Those with
    // 0x01, 0x06, 0xFF and 0x09 are not, and neither are the text and binary stamps between them.
    const Bytes stream = Concat({frame(0x00, 1), Raw({0xC0}), stamp, frame(0x01, 2), frame(0x06, 3), frame(0xFF, 4),
                                 Raw({0xC0}), binary, frame(0x09, 5), frame(0x20, 6), frame(0x10, 7), Raw({0xC0})});
    test::LogState s;
    // The arrival time the client set before feeding any bytes.
    s.Reading.TimeText = "2026-12-13 16:35:01.123Z";
    s.Reading.ReceptionMs = 1797784501123;
    StoreSink sink(s.Store);
    KissFramer framer(s.Reading, sink, FramingRule::Stream);
    framer.Feed(stream.data(), stream.size());
    // Only frames whose command has a low nibble of 0 become beacons.
    EXPECT_EQ(PacketIds(s), (std::vector<double>{1, 6, 7}));
    for (int n = 1; n <= s.Store.RecordCount(); ++n) {
        // Neither the stamps nor the command-9 frame change the preset text or milliseconds.
        EXPECT_EQ(s.Store.At(n).TimeText, "2026-12-13 16:35:01.123Z") << n;
        EXPECT_EQ(s.Store.At(n).ReceptionMs, 1797784501123) << n;
    }
    EXPECT_EQ(framer.Stats().Beacons, 3u);
    EXPECT_EQ(framer.Stats().OtherFrames, 6u);  // two stamps, four other commands
    // Under the Stream rule, stamps are counted as other frames and never as text or binary
    // stamps.
    EXPECT_EQ(framer.Stats().TextStamps + framer.Stats().BinaryStamps, 0u);
}

}  // namespace
}  // namespace velkar
