#include "VideoElementaryStreamParser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IndexRecords.h"
#include "MemoryFifo.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "ParserStatus.h"
#include "Timecode.h"
#include "support/Attach.h"
#include "support/FifoParams.h"
#include "support/FifoWrite.h"
#include "support/Mpeg2Es.h"
#include "support/StatusText.h"

namespace {

using tsptest::FirstMessage;
using tsptest::GopHeader;
using tsptest::Mpeg2Es;
using tsptest::PictureType;
namespace es = tsptest::kMpeg2Es;

// The search as a 4-byte window that moves one byte at a time and takes its bytes from 32-bit word
// loads: the model the fast search must agree with, start code for start code and carry for carry.
struct ScanResult {
    std::vector<std::int32_t> positions;
    std::vector<std::uint8_t> carry;
};

ScanResult WindowScan(const std::vector<std::uint8_t>& d) {
    ScanResult result;
    const auto n = static_cast<std::int32_t>(d.size());
    auto word = [&](std::int32_t at) {
        return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 |
               d[at + 3];
    };
    std::int32_t base = 0;
    while (n - base >= 8) {
        std::uint32_t window = word(base);
        std::uint32_t lookahead = word(base + 4);
        std::int32_t read = base + 8;
        std::int32_t used = 0;
        std::int32_t position = base;
        bool found = false;
        for (;;) {
            if ((window & 0xFFFFFF00u) == 0x00000100u) {
                found = true;
                break;
            }
            if (used == 32) {
                // The lookahead could not be reloaded: the window is done.
                break;
            }
            window = window << 8 | lookahead >> 24;
            lookahead <<= 8;
            used += 8;
            ++position;
            if (used == 32 && n - read >= 4) {
                lookahead = word(read);
                read += 4;
                used = 0;
            }
        }
        if (!found) {
            result.carry.assign(d.begin() + position + 1, d.end());
            return result;
        }
        result.positions.push_back(position);
        base = position + 4;
    }
    result.carry.assign(d.begin() + base, d.end());
    return result;
}

ScanResult FastScan(const std::vector<std::uint8_t>& d, ParserStatus* status) {
    ScanResult result;
    BufferScanner scanner;
    EXPECT_TRUE(scanner.Initialize(d.data(), static_cast<std::int32_t>(d.size()), status));
    for (bool found = scanner.FindMarker(false); found; found = scanner.FindMarker(true)) {
        result.positions.push_back(scanner.Position());
        EXPECT_EQ(scanner.StartCodeValue(), d[scanner.Position() + 3]);
    }
    result.carry.assign(d.begin() + scanner.CarryStart(), d.end());
    return result;
}

TEST(BufferScannerTest, FindsWhatTheByteWindowFindsAndCarriesTheSame) {
    // Odd rounds draw mostly 00 and 01, so that prefixes, overlaps and near misses are common; even
    // rounds mostly larger bytes, so that long runs are stepped over a word at a time.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> rare(0, 63);
    ParserStatus status;
    int startCodes = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::size_t size = 8 + static_cast<std::size_t>(round % 189);
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) {
            const int p = round % 2 == 1 ? pick(random) : 6 + rare(random) / 16 + (rare(random) < 2 ? -5 : 0);
            b = p < 4 ? 0 : p < 6 ? 1 : p < 8 ? static_cast<std::uint8_t>(2 + pick(random)) : 0xB3;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const ScanResult expected = WindowScan(bytes);
        const ScanResult actual = FastScan(bytes, &status);
        ASSERT_EQ(actual.positions, expected.positions);
        ASSERT_EQ(actual.carry, expected.carry);
        startCodes += static_cast<int>(expected.positions.size());
    }
    EXPECT_GT(startCodes, 1000);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

struct ScanCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int32_t> positions;
    std::size_t carryLength;
};

TEST(BufferScannerTest, PositionsAndCarryAtTheEdgesOfTheCache) {
    const ScanCase cases[] = {
        // The last window tested starts at the first byte of the last 4-byte word loaded.
        {"8 bytes, nothing", {9, 9, 9, 9, 9, 9, 9, 9}, {}, 3},
        {"11 bytes, nothing", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {}, 6},
        {"12 bytes, nothing", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {}, 3},
        {"prefix in the last window", {9, 9, 9, 9, 0, 0, 1, 0xB3}, {4}, 0},
        {"prefix one byte too late", {9, 9, 9, 9, 9, 0, 0, 1, 0xB3}, {}, 4},
        {"two zeros at the end", {9, 9, 9, 9, 9, 9, 0, 0}, {}, 3},
        {"code at 0, fewer than 8 after it", {0, 0, 1, 0xB3, 1, 2, 3, 4, 5, 6, 7}, {0}, 7},
        {"code at 0, 8 after it", {0, 0, 1, 0xB3, 9, 9, 9, 9, 0, 0, 1, 0xB5}, {0, 8}, 0},
        // The search goes on behind the value byte, so a prefix that overlaps it is not seen.
        {"overlapping prefix", {0, 0, 1, 0, 0, 1, 0xB3, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {0}, 3},
        {"extra zeros before the prefix", {0, 0, 0, 0, 0, 1, 0xB8, 9, 9, 9, 9, 9}, {3}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus status;
        const ScanResult actual = FastScan(c.bytes, &status);
        EXPECT_EQ(actual.positions, c.positions);
        EXPECT_EQ(actual.carry.size(), c.carryLength);
        EXPECT_EQ(actual.carry, WindowScan(c.bytes).carry);
    }
}

TEST(BufferScannerTest, RefusesACacheItCannotLoad) {
    ParserStatus status;
    BufferScanner scanner;
    const std::uint8_t bytes[8] = {};
    EXPECT_FALSE(scanner.Initialize(nullptr, 8, &status));
    EXPECT_FALSE(scanner.Initialize(bytes, -1, &status));
    EXPECT_EQ(status.GetErrorCount(), 2u);
    EXPECT_EQ(FirstMessage(status), "BufferScanner::Initialize - invalid buffer");
}

TEST(BufferScannerTest, FlushWithoutAStartCodeIsRecordedAndSearches) {
    ParserStatus status;
    BufferScanner scanner;
    const std::vector<std::uint8_t> bytes = {9, 9, 9, 9, 0, 0, 1, 0xB8, 9, 9, 9, 9};
    ASSERT_TRUE(scanner.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &status));
    ASSERT_TRUE(scanner.FindMarker(true));
    EXPECT_EQ(scanner.Position(), 4);
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(status),
              "ideoElementaryStreamParserRep::FindMarker - Flush Current Start Code but "
              "current pointer does not point to start code");
}

// One field index entry as the frame index FIFO holds it.
struct Entry {
    int temporalOffset;
    int keyFrameOffset;
    int flags;
    std::uint64_t offset;
    bool operator==(const Entry& o) const {
        return temporalOffset == o.temporalOffset && keyFrameOffset == o.keyFrameOffset && flags == o.flags &&
               offset == o.offset;
    }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.temporalOffset << ", " << e.keyFrameOffset << ", 0x" << std::hex << e.flags
              << std::dec << ", " << e.offset << "}";
}

std::vector<Entry> Entries(const std::vector<std::uint8_t>& bytes) {
    EXPECT_EQ(bytes.size() % tsphost::FrameIndexEntry::kSize, 0u);
    const auto whole = tsphost::DecodeRecords<tsphost::FrameIndexEntry>(
        bytes.data(), bytes.size() - bytes.size() % tsphost::FrameIndexEntry::kSize);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < whole->size(); ++i) {
        const tsphost::FrameIndexEntry& e = (*whole)[i];
        EXPECT_EQ(e.reserved, (std::array<std::uint8_t, 5>{})) << "reserved bytes of entry " << i;
        entries.push_back({e.temporalOffset, e.keyFrameOffset, e.flags, e.streamOffset});
    }
    return entries;
}

std::vector<std::uint8_t> Concat(const std::vector<std::vector<std::uint8_t>>& units) {
    std::vector<std::uint8_t> all;
    for (const auto& unit : units)
        all.insert(all.end(), unit.begin(), unit.end());
    return all;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end) {
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// The stream from its first sequence header on, without the pictures given by number (coded order).
std::vector<std::uint8_t> Expected(const Mpeg2Es& stream,
                                   const std::vector<std::size_t>& droppedPictures = {}) {
    const std::vector<std::uint8_t>& data = stream.Data();
    const std::vector<std::size_t> pictures = stream.Offsets(es::PictureStartCode);
    std::vector<std::size_t> ends;
    for (std::uint8_t code :
         {es::SequenceHeaderCode, es::GroupStartCode, es::SequenceEndCode, es::PictureStartCode})
        for (std::size_t at : stream.Offsets(code))
            ends.push_back(at);
    std::vector<std::uint8_t> out;
    std::size_t at = stream.Offsets(es::SequenceHeaderCode).front();
    for (std::size_t number : droppedPictures) {
        const std::size_t begin = pictures[number];
        std::size_t end = data.size();
        for (std::size_t e : ends)
            if (e > begin && e < end)
                end = e;
        const auto kept = Slice(data, at, begin);
        out.insert(out.end(), kept.begin(), kept.end());
        at = end;
    }
    const auto rest = Slice(data, at, data.size());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A GOP of 15 pictures in coded order I B B P B B ... of 5000 slice bytes each: over the 60000 bytes
// below which a GOP counts as trick play, also without its two leading B pictures.
Mpeg2Es& FullGop(Mpeg2Es& stream, int seconds) {
    stream.Seq().Gop({1, 0, seconds, 0}).PictureBytes(5000).I(2).B(0).B(1);
    for (std::uint16_t p = 5; p < 15; p += 3)
        stream.P(p).B(static_cast<std::uint16_t>(p - 2)).B(static_cast<std::uint16_t>(p - 1));
    return stream;
}

// Keeps every byte acknowledged, across units: what a FIFO was given, whatever became of its units.
// When it goes it checks that units were opened and closed in turn and written only while open.
class FlatFifo : public TSParser::IParserBaseFifo {
public:
    FlatFifo() : m_Storage(1 << 20) {}
    virtual ~FlatFifo() {
        for (const std::string& violation : m_Violations)
            ADD_FAILURE() << violation;
    }
    void BeginGOP() override {
        if (m_bOpen)
            m_Violations.push_back("BeginGOP on an open unit");
        m_bOpen = true;
    }
    void DiscardGOP() override { Close("DiscardGOP"); }
    std::int32_t GetBytesWrittenForThisGOP() override { return 0; }
    HXBRESULT TrimBytesFromEnd(std::int32_t) override { return HXBResult::Ok; }
    HXBRESULT FinishGOP() override {
        Close("FinishGOP");
        return HXBResult::Ok;
    }
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override {
        if (!m_bOpen)
            m_Violations.push_back("ReqGivePtr(" + std::to_string(count) + ") with no open unit");
        *pointer = m_Storage.data() + m_Bytes.size();
        return count;
    }
    void AckGivePtr(std::int32_t count) override {
        m_Bytes.insert(m_Bytes.end(), m_Storage.data() + m_Bytes.size(),
                       m_Storage.data() + m_Bytes.size() + count);
    }
    void ReservedSlot7() override {}
    void AbortGivePtr() override {}

    std::vector<std::uint8_t> m_Bytes;

private:
    void Close(const char* call) {
        if (!m_bOpen)
            m_Violations.push_back(std::string(call) + " with no open unit");
        m_bOpen = false;
    }

    std::vector<std::uint8_t> m_Storage;
    bool m_bOpen = false;
    std::vector<std::string> m_Violations;
};

// The bytes written so far: all of expected but the last few, which wait in the carry.
void ExpectWrittenUpToTheCarry(const tsphost::MemoryFifo& video, const std::vector<std::uint8_t>& expected) {
    const std::vector<std::uint8_t> open = video.OpenUnitBytes();
    ASSERT_LE(open.size(), expected.size());
    EXPECT_GE(open.size() + 7, expected.size());
    EXPECT_EQ(open, Slice(expected, 0, open.size()));
}

// A video parser on memory FIFOs 1, 3 and 4, with its own status and translator.
struct Rig {
    // Other FIFOs can stand in for FIFOs 1 and 3.
    explicit Rig(TSParser::IParserBaseFifo* videoFifo = nullptr,
                 TSParser::IParserBaseFifo* indexFifo = nullptr) {
        params.Fifo(1, videoFifo != nullptr ? videoFifo : &video)
            .Fifo(3, indexFifo != nullptr ? indexFifo : &index)
            .Fifo(4, &metadata);
        parser.reset(CreateVideoElementaryStreamParser(2, &status, &translator, &params, false));
        EXPECT_NE(parser, nullptr);
    }
    ~Rig() {
        tsptest::ExpectFifoContractKept(video, "video FIFO");
        tsptest::ExpectFifoContractKept(index, "frame index FIFO");
        tsptest::ExpectFifoContractKept(metadata, "metadata FIFO");
    }
    int Feed(const Mpeg2Es& stream, const std::vector<std::size_t>& sizes = {}) {
        tsptest::PieceFeeder feeder(*parser, &translator, &status);
        return feeder.Feed(stream.Data(), sizes);
    }
    int FeedBy(const Mpeg2Es& stream, std::size_t pieceSize) {
        tsptest::PieceFeeder feeder(*parser, &translator, &status);
        return feeder.FeedBy(stream.Data(), pieceSize);
    }
    // Entries committed and in the open unit, in the order written.
    std::vector<Entry> IndexEntries() const {
        std::vector<std::uint8_t> bytes = Concat(index.Units());
        const std::vector<std::uint8_t> open = index.OpenUnitBytes();
        bytes.insert(bytes.end(), open.begin(), open.end());
        return Entries(bytes);
    }
    tsphost::MemoryFifo video;
    tsphost::MemoryFifo index;
    tsphost::MemoryFifo metadata;
    tsptest::FifoParams params;
    ParserStatus status;
    ParserFormatTranslator translator;
    std::unique_ptr<VideoElementaryStreamParser> parser;
};

TEST(Mp2VESParserTest, NothingIsWrittenBeforeTheFirstSequenceHeader) {
    Rig r;
    Mpeg2Es stream;
    stream.UserData(20).Gop({1, 0, 0, 0}).I(0).P(1).Extension(es::SequenceDisplayExtensionId, 9);
    stream.Seq().Gop({1, 0, 1, 0}).PictureBytes(31000).I(0).P(1).Seq();
    ASSERT_EQ(r.Feed(stream), 0);
    ASSERT_TRUE(r.parser->FinishStream(false));

    const std::vector<std::uint8_t> out = Expected(stream);
    const std::size_t first = stream.Offsets(es::SequenceHeaderCode)[0];
    const std::size_t second = stream.Offsets(es::SequenceHeaderCode)[1] - first;
    const std::uint64_t p = stream.Offsets(es::PictureStartCode)[3] - first;
    ASSERT_EQ(r.video.Units().size(), 2u);
    EXPECT_EQ(r.video.Units()[0], Slice(out, 0, second));
    EXPECT_EQ(r.video.Units()[1], Slice(out, second, out.size()));
    EXPECT_EQ(
        r.IndexEntries(),
        (std::vector<Entry>{
            {0, 0, 0xC0, 0}, {0, 0, 0xC0, 0}, {0, -2, 0x20, p}, {0, -2, 0x20, p}, {0, 0, 0x80, out.size()}}));
    EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
}

TEST(Mp2VESParserTest, FieldIndexGivesDisplayOffsetsAtEachReferencePicture) {
    Rig r;
    // A format that keeps leading B pictures, so that the first GOP shows them.
    Mpeg2Es stream;
    stream.Format(1280, 720, 4).Seq().Gop({1, 0, 0, 0}).I(2).B(0).B(1).P(5).B(3).B(4).P(8);
    ASSERT_EQ(r.Feed(stream), 0);

    const std::vector<std::uint8_t> out = Expected(stream);
    const std::size_t first = stream.Offsets(es::SequenceHeaderCode)[0];
    const std::vector<std::size_t> pictures = stream.Offsets(es::PictureStartCode);
    auto at = [&](std::size_t picture) { return std::uint64_t{pictures[picture] - first}; };
    // Flushed at each P: the reference picture before it, then the B pictures in display order.
    EXPECT_EQ(r.IndexEntries(), (std::vector<Entry>{{2, 0, 0xC0, 0},
                                                    {2, 0, 0xC0, 0},
                                                    {2, -2, 0x30, at(1)},
                                                    {2, -2, 0x30, at(1)},
                                                    {-4, -4, 0x30, at(2)},
                                                    {-4, -4, 0x30, at(2)},
                                                    {2, -6, 0x20, at(3)},
                                                    {2, -6, 0x20, at(3)},
                                                    {2, -8, 0x30, at(4)},
                                                    {2, -8, 0x30, at(4)},
                                                    {-4, -10, 0x30, at(5)},
                                                    {-4, -10, 0x30, at(5)}}));
    EXPECT_EQ(r.status.GetErrorCount(), 0u);
}

TEST(Mp2VESParserTest, EntriesPointAtTheSequenceHeaderElseTheGOPHeaderElseThePicture) {
    Rig r;
    Mpeg2Es stream;
    stream.Seq().Gop({1, 0, 0, 0}).I(0).Gop({1, 0, 0, 1}).P(1).Structure(es::TopField).P(2).P(3);
    ASSERT_EQ(r.Feed(stream), 0);
    const std::size_t first = stream.Offsets(es::SequenceHeaderCode)[0];
    const std::uint64_t gop2 = stream.Offsets(es::GroupStartCode)[1] - first;
    const std::uint64_t p2 = stream.Offsets(es::PictureStartCode)[2] - first;
    // The last P picture waits for the next reference picture.
    EXPECT_EQ(r.IndexEntries(), (std::vector<Entry>{{0, 0, 0xC0, 0},
                                                    {0, 0, 0xC0, 0},
                                                    {0, -2, 0x20, gop2},
                                                    {0, -2, 0x20, gop2},
                                                    {0, -4, 0x20, p2},
                                                    {0, -4, 0x20, p2}}));
}

struct GopTimeCodeCase {
    const char* name;
    int hours, minutes, seconds, pictures;
    bool dropFrame;
};

TEST(Mp2VESParserTest, TheGOPHeaderTimeCodeBecomesTheFirstCapturedTimecode) {
    const GopTimeCodeCase cases[] = {
        {"every field at its largest", 23, 59, 59, 29, false},
        {"fields whose neighbours are clear", 16, 32, 1, 16, false},
        {"drop frame", 1, 2, 3, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // A GOP whose first picture in coded order is also the first shown.
        Mpeg2Es stream;
        stream.Seq()
            .Gop(GopHeader(c.hours, c.minutes, c.seconds, c.pictures).DropFrame(c.dropFrame))
            .PictureBytes(5000)
            .I(0);
        for (std::uint16_t p = 3; p < 15; p += 3)
            stream.P(p).B(static_cast<std::uint16_t>(p - 2)).B(static_cast<std::uint16_t>(p - 1));
        // The next sequence header commits it.
        stream.Seq();
        ASSERT_EQ(r.Feed(stream), 0);

        std::int32_t frameCount = 0;
        std::uint16_t frameRate = 0;
        std::int32_t dropFrame = 0;
        ASSERT_TRUE(r.status.GetFirstCapturedTC(&frameCount, &frameRate, &dropFrame));
        const ParserTC::Timecode expected = ParserTC::MakeTimecode(
            0, static_cast<std::int16_t>(c.hours), static_cast<std::int16_t>(c.minutes),
            static_cast<std::int16_t>(c.seconds), static_cast<std::int16_t>(c.pictures), 30, c.dropFrame);
        EXPECT_EQ(frameCount, expected.m_lFrameCount);
        EXPECT_EQ(frameRate, 30);
        EXPECT_EQ(dropFrame != 0, c.dropFrame);
        EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
    }
}

TEST(Mp2VESParserTest, APictureOfAnotherCodingTypeIsRecordedAndIndexedAsAnIPicture) {
    Rig r;
    // picture_coding_type 4 (D picture) between two P pictures.
    Mpeg2Es stream;
    stream.Seq().Gop({1, 0, 0, 0}).I(0).P(1).Picture(2, PictureType::D).P(3).P(4);
    ASSERT_EQ(r.Feed(stream), 0);

    const std::size_t first = stream.Offsets(es::SequenceHeaderCode)[0];
    const std::vector<std::size_t> pictures = stream.Offsets(es::PictureStartCode);
    auto at = [&](std::size_t picture) { return std::uint64_t{pictures[picture] - first}; };
    // Its key-frame offset restarts at 0 and its GOP length is counted from the I picture.
    EXPECT_EQ(r.IndexEntries(), (std::vector<Entry>{{0, 0, 0xC0, 0},
                                                    {0, 0, 0xC0, 0},
                                                    {0, -2, 0x20, at(1)},
                                                    {0, -2, 0x20, at(1)},
                                                    {0, 0, 0x00, at(2)},
                                                    {0, 0, 0x00, at(2)},
                                                    {0, -2, 0x20, at(3)},
                                                    {0, -2, 0x20, at(3)}}));
    EXPECT_EQ(r.status.GetMinGOPLength(), 2);
    EXPECT_EQ(r.status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(r.status), "Mp2VESParser::UpdateFieldIndex - failed to find picture type");
}

struct LeadingBCase {
    const char* name;
    std::uint16_t horizontalSize, verticalSize;
    std::uint8_t frameRateCode;
    bool dropped;
};

TEST(Mp2VESParserTest, LeadingBPicturesAreDroppedInTheFirstGOPUnlessTheFormatKeepsThem) {
    const LeadingBCase cases[] = {
        {"1440x1080 at 30 drops them", 1440, 1080, 4, true},
        {"1280x720 at 30 keeps them", 1280, 720, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        Mpeg2Es stream;
        stream.Format(c.horizontalSize, c.verticalSize, c.frameRateCode);
        FullGop(stream, 0);
        FullGop(stream, 1);
        ASSERT_EQ(r.Feed(stream), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));

        const std::size_t second = stream.Offsets(es::SequenceHeaderCode)[1];
        const std::vector<std::uint8_t> whole =
            Expected(stream, c.dropped ? std::vector<std::size_t>{1, 2} : std::vector<std::size_t>{});
        const std::size_t cut = whole.size() - (stream.Size() - second);
        ASSERT_EQ(r.video.Units().size(), 2u);
        EXPECT_EQ(r.video.Units()[0], Slice(whole, 0, cut));
        // After the first committed GOP the start is reached: the second GOP keeps its B pictures.
        EXPECT_EQ(r.video.Units()[1], Slice(stream.Data(), second, stream.Size()));
        EXPECT_EQ(r.IndexEntries().size(), (c.dropped ? 26u : 30u) + 30u + 1u);
        EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
    }
}

// Two GOPs of which the first lost its two leading B pictures.
void ExpectTwoGops(Rig& r, const Mpeg2Es& stream) {
    const std::size_t second = stream.Offsets(es::SequenceHeaderCode)[1];
    const std::vector<std::uint8_t> whole = Expected(stream, {1, 2});
    ASSERT_EQ(r.video.Units().size(), 2u);
    EXPECT_EQ(r.video.Units()[0], Slice(whole, 0, whole.size() - (stream.Size() - second)));
    // To the stream's last byte: what the carry held is written at the finish.
    EXPECT_EQ(r.video.Units()[1], Slice(stream.Data(), second, stream.Size()));
    EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
}

TEST(Mp2VESParserTest, OnlyAnIPictureAfterASequenceHeaderIsARandomAccessPoint) {
    FlatFifo index;
    Rig r(nullptr, &index);
    Mpeg2Es stream;
    stream.Seq().Gop({1, 0, 0, 0}).PictureBytes(31000).I(0).P(1).Seq().Gop({1, 0, 1, 0}).P(2).B(1).P(3);
    ASSERT_EQ(r.Feed(stream), 0);
    const std::vector<std::size_t> sequences = stream.Offsets(es::SequenceHeaderCode);
    const std::uint64_t second = sequences[1] - sequences[0];
    const std::vector<Entry> written = Entries(index.m_Bytes);
    ASSERT_EQ(written.size(), 8u);
    // The P and B pictures behind the second sequence header: flagged, but not random access.
    EXPECT_EQ(written[4], (Entry{2, -4, 0x60, second}));
    EXPECT_EQ(written[6].flags, 0x30);
    EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
}

struct ClosedGopCase {
    const char* name;
    std::uint16_t horizontalSize, verticalSize;
    std::uint8_t frameRateCode;
    bool reported;
};

TEST(Mp2VESParserTest, ClosedGopIsReportedForThe1080FormatsOnly) {
    const ClosedGopCase cases[] = {
        {"1440x1080 at 30", 1440, 1080, 4, true},
        {"1440x1080 at 25", 1440, 1080, 3, true},
        {"1280x720 at 30", 1280, 720, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        Mpeg2Es stream;
        stream.Format(c.horizontalSize, c.verticalSize, c.frameRateCode);
        // The first picture coding extension sets the format up; the second GOP is closed.
        stream.PictureBytes(31000).Seq().Gop({1, 0, 0, 0}).I(0).P(1);
        stream.Seq().Gop(GopHeader(1, 0, 1, 0).Closed()).I(0).P(1).Seq();
        ASSERT_EQ(r.Feed(stream), 0);
        // The metadata unit of a committed GOP holds a record only when closed_gop was reported.
        ASSERT_EQ(r.metadata.Units().size(), 2u);
        EXPECT_TRUE(r.metadata.Units()[0].empty());
        EXPECT_EQ(r.metadata.Units()[1].empty(), !c.reported);
        EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
    }
}

TEST(Mp2VESParserTest, ASequenceHeaderEndsADroppedPictureAtTheStartBoundary) {
    Rig r;
    // The first GOP ends in a dropped B picture and reaches the start; the next GOP must still
    // begin with its sequence header.
    Mpeg2Es stream;
    stream.Seq().Gop({1, 0, 0, 0}).PictureBytes(64000).I(2).PictureBytes(1000).B(0).B(1);
    FullGop(stream, 1);
    ASSERT_EQ(r.Feed(stream), 0);
    ASSERT_TRUE(r.parser->FinishStream(false));
    ExpectTwoGops(r, stream);
}

TEST(Mp2VESParserTest, ASizeAndRateNoFormatHasFailAtThePictureCodingExtension) {
    Rig r;
    Mpeg2Es stream;
    stream.Format(1920, 1080, 4).Seq().Gop({1, 0, 0, 0}).I(0);
    EXPECT_EQ(r.Feed(stream), 1);
    // The GOP manager records the same text first; the scanner's own follows with its caller's.
    EXPECT_EQ(r.status.GetErrorCount(), 3u);
    EXPECT_EQ(FirstMessage(r.status), "Mismatched format (expected|received) - HorizontalSize: (0|1920), "
                                      "VerticalSize: (0|1080), FramRate: (1|30)");
    EXPECT_TRUE(r.IndexEntries().empty());
}

TEST(Mp2VESParserTest, AMismatchFailsEachPictureOfItsSequenceOnly) {
    Rig r;
    // Each picture of the bad sequence sits in a piece of its own; the next sequence is scanned.
    Mpeg2Es stream;
    stream.Format(1920, 1080, 4).PictureBytes(150).Seq().Gop({1, 0, 0, 0}).I(0).P(1).P(2);
    stream.Format(1440, 1080, 4).Seq().Gop({1, 0, 1, 0}).I(0).P(1);
    std::vector<std::size_t> cuts = stream.Offsets(es::PictureStartCode);
    cuts.push_back(stream.Offsets(es::SequenceHeaderCode)[1]);
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        sizes.push_back(cut - at);
        at = cut;
    }
    EXPECT_EQ(r.Feed(stream, sizes), 3);
    const std::vector<Entry> entries = r.IndexEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].flags, 0xC0);
    EXPECT_EQ(r.translator.GetVideoFormat(), 1);
}

struct RateCodeCase {
    const char* name;
    std::uint8_t frameRateCode;
    bool repeatFirstField;
    int scannerMessages;
};

TEST(Mp2VESParserTest, RateCodesOutsideTheTableFindNoFormat) {
    const RateCodeCase cases[] = {
        // Code 0 is not checked by the scanner; the GOP manager still records its mismatch.
        {"code 0", 0, false, 0},
        {"code 0 with repeat_first_field", 0, true, 0},
        {"code 9", 9, false, 2},
        {"code 9 with repeat_first_field", 9, true, 2},
        {"code 15 with repeat_first_field", 15, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        Mpeg2Es stream;
        stream.Format(1440, 1080, c.frameRateCode)
            .RepeatFirstField(c.repeatFirstField)
            .Seq()
            .Gop({1, 0, 0, 0})
            .I(0);
        EXPECT_EQ(r.Feed(stream), c.scannerMessages == 0 ? 0 : 1);
        EXPECT_EQ(r.status.GetErrorCount(), 1u + static_cast<std::uint32_t>(c.scannerMessages));
        EXPECT_EQ(FirstMessage(r.status), "Mismatched format (expected|received) - HorizontalSize: (0|1440), "
                                          "VerticalSize: (0|1080), FramRate: (1|0)");
    }
}

struct RepeatFieldCase {
    const char* name;
    std::uint16_t horizontalSize, verticalSize;
    std::uint8_t frameRateCode;
    std::int32_t format;
    bool cleared;
};

TEST(Mp2VESParserTest, RepeatFirstFieldIsClearedInTheOutputOfFormats458Only) {
    // The rate is looked up with the bit as received: code 4 with it set is 24 frames, format 8.
    const RepeatFieldCase cases[] = {
        {"1080 at 25 is format 2", 1440, 1080, 3, 2, false},
        {"1080 at 30 with pulldown is format 8", 1440, 1080, 4, 8, true},
        {"720 at 25 is format 4", 1280, 720, 3, 4, true},
        {"720 at 24 is format 5", 1280, 720, 1, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        Mpeg2Es stream;
        stream.Format(c.horizontalSize, c.verticalSize, c.frameRateCode).RepeatFirstField(true);
        stream.Seq().Gop({1, 0, 0, 0}).PictureBytes(31000).I(0).P(1).Seq();
        ASSERT_EQ(r.Feed(stream), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));
        EXPECT_EQ(r.translator.GetVideoFormat(), c.format);
        ASSERT_EQ(r.video.Units().size(), 2u);
        const std::size_t first = stream.Offsets(es::SequenceHeaderCode)[0];
        std::vector<std::uint8_t> expected =
            Slice(stream.Data(), first, stream.Offsets(es::SequenceHeaderCode)[1]);
        int extensions = 0;
        for (std::size_t at : stream.Offsets(es::ExtensionStartCode)) {
            if ((stream.Data()[at + 4] >> 4) != es::PictureCodingExtensionId)
                continue;
            ++extensions;
            ASSERT_EQ(expected[at - first + 7] & 0x02, 0x02);
            if (c.cleared)
                expected[at - first + 7] &= 0xFD;
        }
        EXPECT_EQ(extensions, 2);
        EXPECT_EQ(r.video.Units()[0], expected);
        EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
    }
}

TEST(Mp2VESParserTest, SixtyFourBPicturesAfterAReferencePictureFitTheFieldIndex) {
    for (int bPictures : {64, 65}) {
        SCOPED_TRACE(bPictures);
        Rig r;
        Mpeg2Es stream;
        stream.Format(1280, 720, 4).PictureBytes(8).Seq().Gop({1, 0, 0, 0}).I(0);
        for (int b = 0; b < bPictures; ++b)
            stream.B(static_cast<std::uint16_t>(b + 1));
        stream.P(0);
        ASSERT_EQ(r.Feed(stream), 0);

        // Flushed at the P: the I picture's two entries are shown last, 128 places after their own.
        const std::vector<Entry> entries = r.IndexEntries();
        ASSERT_EQ(entries.size(), 130u);
        EXPECT_EQ(entries[0], (Entry{2, 0, 0xC0, 0}));
        EXPECT_EQ(entries[127].temporalOffset, 2);
        EXPECT_EQ(entries[127].keyFrameOffset, -126);
        for (std::size_t last : {128u, 129u}) {
            EXPECT_EQ(entries[last].temporalOffset, -128);
            EXPECT_EQ(entries[last].keyFrameOffset, -128);
            EXPECT_EQ(entries[last].flags, 0x30);
        }
        if (bPictures == 64) {
            EXPECT_EQ(r.status.GetErrorCount(), 0u);
        } else {
            EXPECT_EQ(r.status.GetErrorCount(), 1u);
            EXPECT_EQ(FirstMessage(r.status),
                      "Mp2VESParser::UpdateFieldIndex - field index is full: 131 entries");
        }
        // The picture without entries is still written.
        ExpectWrittenUpToTheCarry(r.video, Expected(stream));
    }
}

TEST(Mp2VESParserTest, AFullFieldIndexIsRecordedOncePerBatch) {
    Rig r;
    Mpeg2Es stream;
    stream.Format(1280, 720, 4).PictureBytes(8).Seq().Gop({1, 0, 0, 0}).I(0);
    for (int batch = 0; batch < 2; ++batch) {
        for (int b = 0; b < 66; ++b)
            stream.B(static_cast<std::uint16_t>(b + 1));
        stream.P(0);
    }
    ASSERT_EQ(r.Feed(stream), 0);
    // Each batch holds its reference picture and 64 B pictures; the second P picture waits.
    EXPECT_EQ(r.IndexEntries().size(), 2u * 130u);
    EXPECT_EQ(r.status.GetErrorCount(), 2u);
    EXPECT_EQ(FirstMessage(r.status), "Mp2VESParser::UpdateFieldIndex - field index is full: 131 entries");
}

TEST(Mp2VESParserTest, KeyFrameOffsetHoldsAtItsFloorAndGOPLengthsReachTheStatus) {
    Rig r;
    Mpeg2Es stream;
    stream.PictureBytes(8).Seq().Gop({1, 0, 0, 0}).I(0);
    for (int p = 0; p < 70; ++p)
        stream.P(static_cast<std::uint16_t>(p + 1));
    stream.I(0).P(1).P(2).I(0);
    ASSERT_EQ(r.Feed(stream), 0);
    const std::vector<Entry> entries = r.IndexEntries();
    ASSERT_EQ(entries.size(), 2u * 74u);
    for (int p = 1; p <= 70; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(entries[2 * static_cast<std::size_t>(p)].keyFrameOffset, p <= 64 ? -2 * p : -128);
    }
    EXPECT_EQ(entries[2 * 71].keyFrameOffset, 0);
    EXPECT_EQ(r.status.GetMaxGOPLength(), 71);
    EXPECT_EQ(r.status.GetMinGOPLength(), 3);
    EXPECT_EQ(r.status.GetErrorCount(), 0u);
}

// Two GOPs with the headers a stream may carry between its pictures, short ones among them.
Mpeg2Es TwoGops() {
    Mpeg2Es stream;
    stream.UserData(7);
    FullGop(stream, 0);
    // A quant matrix extension without matrices is shorter than the 8 bytes a header is read from.
    stream.Seq().Extension(es::QuantMatrixExtensionId, 1).Extension(es::SequenceDisplayExtensionId, 9);
    stream.UserData(3).Gop({1, 0, 1, 0}).PictureBytes(5000).I(2).B(0).B(1);
    for (std::uint16_t p = 5; p < 15; p += 3)
        stream.P(p).B(static_cast<std::uint16_t>(p - 2)).B(static_cast<std::uint16_t>(p - 1));
    return stream;
}

struct SplitCase {
    const char* name;
    // Where the first cut falls, then the sizes of the pieces after it.
    std::vector<std::size_t> sizes;
};

TEST(Mp2VESParserTest, PiecesOfAnySizeGiveTheSameUnitsAndEntries) {
    const Mpeg2Es stream = TwoGops();
    const std::size_t first = stream.Offsets(es::SequenceHeaderCode)[0];
    const std::size_t second = stream.Offsets(es::SequenceHeaderCode)[1];
    Rig whole;
    ASSERT_EQ(whole.Feed(stream), 0);
    ASSERT_TRUE(whole.parser->FinishStream(false));
    ExpectTwoGops(whole, stream);
    const std::vector<Entry> entries = whole.IndexEntries();
    ASSERT_EQ(entries.size(), 26u + 30u + 1u);

    const SplitCase cases[] = {
        // A piece under 8 bytes, with what was carried, waits whole for the next one.
        {"first start code in pieces of 1", std::vector<std::size_t>(first + 12, 1)},
        {"00 00 | 01 B3", {second + 2}},
        {"00 00 01 | B3", {second + 3}},
        {"sequence header split in its first 8 bytes", {second + 5}},
        {"sequence header split after 8 bytes", {second + 9}},
        {"4-byte pieces across the second sequence header", {second - 2, 4, 4, 4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // Full pieces up to the first cut, so that no piece is larger than a payload.
        std::vector<std::size_t> sizes(c.sizes[0] / es::PayloadSize, es::PayloadSize);
        if (c.sizes[0] % es::PayloadSize != 0)
            sizes.push_back(c.sizes[0] % es::PayloadSize);
        sizes.insert(sizes.end(), c.sizes.begin() + 1, c.sizes.end());
        ASSERT_EQ(r.Feed(stream, sizes), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));
        ExpectTwoGops(r, stream);
        EXPECT_EQ(r.IndexEntries(), entries);
    }
    for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 8u, 13u, 189u}) {
        SCOPED_TRACE("pieces of " + std::to_string(size));
        Rig r;
        ASSERT_EQ(r.FeedBy(stream, size), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));
        ExpectTwoGops(r, stream);
        EXPECT_EQ(r.IndexEntries(), entries);
    }
}

TEST(Mp2VESParserTest, EverySplitPointGivesTheSameUnits) {
    // A first piece of k bytes moves every later piece boundary by k: over k = 1 to 184 each byte
    // of the stream ends a piece once.
    const Mpeg2Es stream = TwoGops();
    Rig whole;
    ASSERT_EQ(whole.Feed(stream), 0);
    ASSERT_TRUE(whole.parser->FinishStream(false));
    const std::vector<Entry> entries = whole.IndexEntries();
    for (std::size_t k = 1; k < es::PayloadSize; ++k) {
        SCOPED_TRACE(k);
        Rig r;
        ASSERT_EQ(r.Feed(stream, {k}), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));
        ASSERT_EQ(r.video.Units(), whole.video.Units());
        ASSERT_EQ(r.IndexEntries(), entries);
    }
    ExpectTwoGops(whole, stream);
}

TEST(Mp2VESParserTest, AFinishWritesTheHeaderBytesStillHeld) {
    // The stream ends four bytes into a picture header: the collector holds them with its start code.
    Mpeg2Es stream;
    FullGop(stream, 0);
    stream.Seq().Gop({1, 0, 1, 0}).PictureBytes(62000).I(0).PictureHeader(1, PictureType::P);
    std::vector<std::uint8_t> data = stream.Data();
    data.resize(data.size() - 2);
    Rig r;
    tsptest::PieceFeeder feeder(*r.parser, &r.translator, &r.status);
    ASSERT_EQ(feeder.Feed(data), 0);
    ASSERT_TRUE(r.parser->FinishStream(false));
    const std::size_t second = stream.Offsets(es::SequenceHeaderCode)[1];
    ASSERT_EQ(r.video.Units().size(), 2u);
    EXPECT_EQ(r.video.Units()[1], Slice(data, second, data.size()));
}

TEST(Mp2VESParserTest, FinishWithTheSequenceEndLeavesAUnitOfItsStartCode) {
    FlatFifo entries;
    Rig r(nullptr, &entries);
    Mpeg2Es stream;
    FullGop(stream, 0);
    stream.Seq().Gop({1, 0, 1, 0}).I(2).P(5);
    ASSERT_EQ(r.Feed(stream), 0);
    ASSERT_TRUE(r.parser->FinishStream(true));

    const std::size_t second = stream.Offsets(es::SequenceHeaderCode)[1];
    const std::vector<std::uint8_t> whole = Expected(stream, {1, 2});
    const std::size_t committed = whole.size() - (stream.Size() - second);
    ASSERT_EQ(r.video.Units().size(), 2u);
    EXPECT_EQ(r.video.Units()[0], Slice(whole, 0, committed));
    EXPECT_EQ(r.video.Units()[1], (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB7}));
    // The pending P picture's entries are flushed before the final entry.
    const std::vector<Entry> written = Entries(entries.m_Bytes);
    ASSERT_EQ(written.size(), 26u + 4u + 1u);
    const std::uint64_t p = committed + (stream.Offsets(es::PictureStartCode)[16] - second);
    EXPECT_EQ(written[28], (Entry{0, -2, 0x20, p}));
    EXPECT_EQ(written[29], (Entry{0, -2, 0x20, p}));
    EXPECT_EQ(written[30], (Entry{0, 0, 0x80, committed + 4}));
    EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
}

TEST(Mp2VESParserTest, ASequenceEndInsideADroppedPictureIsStillWritten) {
    Rig r;
    Mpeg2Es stream;
    stream.Seq().Gop({1, 0, 0, 0}).I(2).B(0);
    ASSERT_EQ(r.Feed(stream), 0);
    ASSERT_TRUE(r.parser->FinishStream(true));
    ASSERT_FALSE(r.video.Units().empty());
    EXPECT_EQ(r.video.Units().back(), (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB7}));
}

struct FinishAgainCase {
    const char* name;
    bool progressive;
    bool topFieldFirst;
    std::size_t entriesAtTheSecondFinish;
};

TEST(Mp2VESParserTest, AFinishAfterAnOddCountDropsAFirstFieldWithoutTheFlag) {
    // A finish writes one final entry, so the next finish meets an odd count; of a frame without
    // top_field_first first the field in front is removed, unless the sequence has no fields.
    const FinishAgainCase cases[] = {
        {"top field first", false, true, 2},
        {"bottom field first", false, false, 1},
        {"progressive sequence", true, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlatFifo video;
        FlatFifo entries;
        Rig r(&video, &entries);
        Mpeg2Es first;
        first.Progressive(c.progressive).Seq().Gop({1, 0, 0, 0}).I(0);
        Mpeg2Es then;
        then.Progressive(c.progressive).TopFieldFirst(c.topFieldFirst).P(1);
        ASSERT_EQ(r.Feed(first), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));
        ASSERT_EQ(Entries(entries.m_Bytes).size(), 3u);
        ASSERT_EQ(r.Feed(then), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));
        const std::vector<Entry> written = Entries(entries.m_Bytes);
        ASSERT_EQ(written.size(), 3u + c.entriesAtTheSecondFinish + 1u);
        EXPECT_EQ(written[3].flags, 0x20);
        EXPECT_EQ(written.back().flags, 0x80);
        // A third finish has nothing left to flush.
        ASSERT_TRUE(r.parser->FinishStream(false));
        EXPECT_EQ(Entries(entries.m_Bytes).size(), written.size() + 1u);
    }
}

// The field index entries of a GOP coded I B B P B B ...: flushed at each reference picture, where
// the B pictures are shown before the reference picture that came before them.
std::vector<Entry> GopEntries(const Mpeg2Es& stream, std::size_t firstPicture, std::size_t sequence,
                              std::uint64_t unitStart, bool leadingBDropped) {
    const std::vector<std::size_t> pictures = stream.Offsets(es::PictureStartCode);
    std::vector<Entry> entries;
    int key = 0;
    for (std::size_t batch = 0; batch < 5; ++batch) {
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t picture = firstPicture + batch * 3 + i;
            const bool reference = i == 0;
            if (!reference && batch == 0 && leadingBDropped)
                continue;
            if (!reference || batch > 0)
                key -= 2;
            // Output positions: the dropped pictures are not in the output.
            const std::size_t dropped =
                leadingBDropped && batch > 0 ? pictures[firstPicture + 3] - pictures[firstPicture + 1] : 0;
            const std::uint64_t offset =
                batch == 0 && reference ? unitStart : unitStart + (pictures[picture] - sequence) - dropped;
            const int flags = batch == 0 && reference ? 0xC0 : reference ? 0x20 : 0x30;
            // Entry n of a batch of six holds (the entry shown n-th) - n: shown are 2 3 4 5 0 1.
            const int shown = (batch == 0 && leadingBDropped) ? 0 : i < 2 ? 2 : -4;
            entries.push_back({shown, key, flags, offset});
            entries.push_back({shown, key, flags, offset});
        }
    }
    return entries;
}

TEST(Mp2VESParserTest, ThreeGopsReachTheFifosByteForByte) {
    Rig r;
    Mpeg2Es stream;
    FullGop(stream, 0);
    stream.Seq().Gop(GopHeader(1, 0, 1, 0).Closed()).PictureBytes(5000).I(2).B(0).B(1);
    for (std::uint16_t p = 5; p < 15; p += 3)
        stream.P(p).B(static_cast<std::uint16_t>(p - 2)).B(static_cast<std::uint16_t>(p - 1));
    FullGop(stream, 2);
    ASSERT_EQ(r.Feed(stream), 0);
    ASSERT_TRUE(r.parser->FinishStream(false));

    const std::vector<std::size_t> sequences = stream.Offsets(es::SequenceHeaderCode);
    const std::vector<std::uint8_t> whole = Expected(stream, {1, 2});
    const std::size_t firstSize = whole.size() - (stream.Size() - sequences[1]);
    const std::size_t secondSize = sequences[2] - sequences[1];
    ASSERT_EQ(r.video.Units().size(), 3u);
    EXPECT_EQ(r.video.Units()[0], Slice(whole, 0, firstSize));
    EXPECT_EQ(r.video.Units()[1], Slice(stream.Data(), sequences[1], sequences[2]));
    EXPECT_EQ(r.video.Units()[2], Slice(stream.Data(), sequences[2], stream.Size()));

    ASSERT_EQ(r.index.Units().size(), 3u);
    EXPECT_EQ(Entries(r.index.Units()[0]), GopEntries(stream, 0, sequences[0], 0, true));
    EXPECT_EQ(Entries(r.index.Units()[1]), GopEntries(stream, 15, sequences[1], firstSize, false));
    std::vector<Entry> last = GopEntries(stream, 30, sequences[2], firstSize + secondSize, false);
    last.push_back({0, 0, 0x80, firstSize + secondSize + (stream.Size() - sequences[2])});
    EXPECT_EQ(Entries(r.index.Units()[2]), last);

    // One metadata unit per GOP committed at a boundary; closed_gop of the second one is reported.
    ASSERT_EQ(r.metadata.Units().size(), 2u);
    EXPECT_TRUE(r.metadata.Units()[0].empty());
    EXPECT_FALSE(r.metadata.Units()[1].empty());
    EXPECT_EQ(r.parser->GetGOPsWrittenCount(), 2u);
    // Dropped pictures do not count: 13 pictures from the first I picture to the second.
    EXPECT_EQ(r.status.GetMinGOPLength(), 13);
    EXPECT_EQ(r.status.GetMaxGOPLength(), 15);
    EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
}

TEST(Mp2VESParserTest, FactoryMakesTheMpeg2ParserForEveryTypeButAvc) {
    ParserStatus status;
    ParserFormatTranslator translator;
    EXPECT_EQ(CreateVideoElementaryStreamParser(2, nullptr, &translator, nullptr, false), nullptr);
    EXPECT_EQ(CreateVideoElementaryStreamParser(2, &status, nullptr, nullptr, false), nullptr);
    const std::unique_ptr<VideoElementaryStreamParser> avc(
        CreateVideoElementaryStreamParser(27, &status, &translator, nullptr, false));
    EXPECT_EQ(dynamic_cast<Mp2VESParser*>(avc.get()), nullptr);
    for (std::uint32_t type : {1u, 2u, 0x80u}) {
        std::unique_ptr<VideoElementaryStreamParser> parser(
            CreateVideoElementaryStreamParser(type, &status, &translator, nullptr, true));
        EXPECT_NE(dynamic_cast<Mp2VESParser*>(parser.get()), nullptr);
    }
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST(Mp2VESParserTest, APieceLargerThanTheCacheIsRefused) {
    Rig r;
    Mpeg2Es stream;
    stream.Seq().Gop({1, 0, 0, 0}).I(0);
    // The 4 bytes after the first start code wait in the carry; 194 more do not fit beside them.
    ASSERT_EQ(r.Feed(stream, {8, 194}), 1);
    EXPECT_EQ(r.status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(r.status),
              "Mp2VESParser::ScanForMarkerCodes - numBytesToWrite: 198 is greater than "
              "kVideoElementaryStreamParser::PacketBufferCacheSize: 196");
    ParserInputBufferWrapper input;
    ASSERT_TRUE(tsptest::Attach(input, stream.Data(), &r.status));
    EXPECT_FALSE(r.parser->ParseVideoElementaryStream(input, nullptr));
    EXPECT_EQ(r.status.GetErrorCount(), 1u);
}

TEST(Mp2VESParserTest, AVideoFifoThatRefusesBytesFailsTheCall) {
    Mpeg2Es stream;
    stream.Seq().Gop({1, 0, 0, 0}).I(0);
    Mpeg2Es more;
    more.Bytes(std::vector<std::uint8_t>(184, 0x5A));
    // A twin that is not refused tells how many bytes the call hands on.
    Rig twin;
    ASSERT_EQ(twin.Feed(stream), 0);
    const std::size_t before = twin.video.OpenUnitBytes().size();
    ASSERT_EQ(twin.Feed(more), 0);
    const std::size_t handedOn = twin.video.OpenUnitBytes().size() - before;
    ASSERT_GT(handedOn, 176u);

    Rig r;
    ASSERT_EQ(r.Feed(stream), 0);
    r.video.FailNextRequest();
    EXPECT_EQ(r.Feed(more), 1);
    // The GOP manager's message, then the scanner's and its caller's.
    EXPECT_EQ(r.status.GetErrorCount(), 3u);
    EXPECT_EQ(FirstMessage(r.status), "ParserOutputGOPManager::WriteBytesInto - failed ReqGivePtr() for " +
                                          std::to_string(handedOn) + " bytes");
}

TEST(Mp2VESParserTest, GOPLengthsAboveTheStatusRangeAreHeld) {
    ParserStatus status;
    ParserFormatTranslator translator;
    std::unique_ptr<VideoElementaryStreamParser> parser(
        CreateVideoElementaryStreamParser(2, &status, &translator, nullptr, false));
    Mpeg2Es stream;
    stream.PictureBytes(4).Seq().Gop({1, 0, 0, 0}).I(0);
    for (int p = 0; p < 32768; ++p)
        stream.P(1);
    stream.I(0).P(1).I(0);
    tsptest::PieceFeeder feeder(*parser, &translator, &status);
    ASSERT_EQ(feeder.Feed(stream.Data()), 0);
    EXPECT_EQ(status.GetMaxGOPLength(), 32767);
    EXPECT_EQ(status.GetMinGOPLength(), 2);
}

} // namespace

TEST(Mp2VESParserTest, StartOnALeadingBPictureStillReachesTheStart) {
    // The capture begins at the I picture of the GOP holding the start; its leading B pictures,
    // the start among them, are dropped, and every later GOP keeps all of its pictures.
    for (std::int32_t frame : {0, 1}) {
        SCOPED_TRACE(frame);
        Rig r;
        r.parser->SetStartTimecode(
            ParserTC::MakeTimecode(0, 1, 0, 1, static_cast<std::int16_t>(frame), 30, false).m_lFrameCount, 30,
            false);
        Mpeg2Es stream;
        for (int s = 0; s < 4; ++s)
            FullGop(stream, s);
        ASSERT_EQ(r.Feed(stream), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));
        EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
        EXPECT_TRUE(r.status.GetIsAtOrPastStartTimecode());
        const std::vector<std::size_t> heads = stream.Offsets(es::SequenceHeaderCode);
        ASSERT_GE(r.video.Units().size(), 2u);
        const auto& last = r.video.Units().back();
        EXPECT_EQ(last.size(), stream.Data().size() - heads.back());
    }
}

namespace {

// A GOP of 15 pictures at 30 non-drop whose time code is the frame count firstFrame of the day,
// open (I2 B0 B1 P5 ...) or closed (I0 P3 B1 B2 ...).
Mpeg2Es& RunningGop(Mpeg2Es& stream, std::int32_t firstFrame, bool closed = false) {
    const std::int32_t day = 24 * 3600 * 30;
    const std::int32_t f = ((firstFrame % day) + day) % day;
    stream.Seq()
        .Gop(GopHeader(f / 108000, f / 1800 % 60, f / 30 % 60, f % 30).Closed(closed))
        .PictureBytes(5000);
    if (closed)
        stream.I(0);
    else
        stream.I(2).B(0).B(1);
    for (std::uint16_t p = closed ? 3 : 5; p < 15; p += 3)
        stream.P(p).B(static_cast<std::uint16_t>(p - 2)).B(static_cast<std::uint16_t>(p - 1));
    if (closed)
        stream.P(14).B(13);
    return stream;
}

constexpr std::int32_t kTenOClock = 10 * 108000;
constexpr std::int32_t kBeforeMidnight = 24 * 108000 - 30;

struct StartCase {
    const char* name;
    std::int32_t firstFrame; // of the stream's four GOPs
    std::int32_t start;      // frames after the stream's first
    int firstGop;            // the first committed GOP; -1: none
    bool missed;
    std::int32_t firstCapturedFrame; // frames from the first captured picture to the start
};

TEST(Mp2VESParserTest, CaptureBeginsAtTheGOPThatCanShowTheStart) {
    // The search begins a GOP length (15 frames) before the start and drops the first GOP's leading B
    // pictures; the tape's first GOP is also searched for the start itself.
    const StartCase cases[] = {
        {"the first frame", kTenOClock, 0, 0, false, 0},
        {"inside the first GOP", kTenOClock, 7, 0, false, 5},
        {"a leading B picture of the second GOP", kTenOClock, 15, 0, false, 13},
        {"mid-stream", kTenOClock, 2 * 15 + 5, 1, false, 18},
        {"just after midnight in a recording that crosses it", kBeforeMidnight, 2 * 15 + 5, 1, false, 18},
        {"at midnight, searched for before it", kBeforeMidnight, 30, 1, false, 13},
        {"after midnight, searched for after it", kBeforeMidnight, 50, 2, false, 18},
        {"before the stream", kTenOClock, -30, -1, true, 0},
        {"after the stream", kTenOClock, 4 * 15 + 30, -1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.translator.MatchVideoFormat(1440, 1080, 30, true));
        const ParserTC::Timecode start =
            ParserTC::AddFrames(ParserTC::Timecode{0, 0, 30, c.firstFrame}, c.start);
        r.parser->SetStartTimecode(start.m_lFrameCount, 30, false);
        Mpeg2Es stream;
        for (int g = 0; g < 4; ++g)
            RunningGop(stream, c.firstFrame + 15 * g);
        ASSERT_EQ(r.Feed(stream), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));

        EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
        EXPECT_EQ(r.status.GetMissedStartTimecode(), c.missed);
        EXPECT_EQ(r.status.GetIsAtOrPastStartTimecode(), c.firstGop >= 0);
        if (c.firstGop < 0) {
            EXPECT_TRUE(r.video.Units().empty());
            EXPECT_EQ(r.status.GetFramesCaptured(), 0);
            continue;
        }
        const std::vector<std::size_t> heads = stream.Offsets(es::SequenceHeaderCode);
        const std::size_t units = 4u - static_cast<std::size_t>(c.firstGop);
        EXPECT_EQ(r.video.Units().size(), units);
        if (r.video.Units().size() != units)
            continue;
        EXPECT_EQ(r.video.Units().back().size(), stream.Size() - heads.back());
        // From the I picture of the first captured GOP, which lost its two leading B pictures.
        std::int32_t frameCount = 0;
        std::uint16_t rate = 0;
        std::int32_t drop = 0;
        EXPECT_TRUE(r.status.GetFirstCapturedTC(&frameCount, &rate, &drop));
        const ParserTC::Timecode first =
            ParserTC::AddFrames(ParserTC::Timecode{0, 0, 30, c.firstFrame}, 15 * c.firstGop + 2);
        EXPECT_EQ(frameCount, first.m_lFrameCount);
        EXPECT_EQ(r.status.GetFirstCapturedFrame(), c.firstCapturedFrame);
        EXPECT_EQ(r.status.GetFramesCaptured(), 15 * (4 - c.firstGop) - 2);
    }
}

TEST(Mp2VESParserTest, FramesCapturedCountThePicturesTheFifosReceive) {
    const struct {
        const char* name;
        std::uint16_t horizontalSize, verticalSize;
        bool closedFirst;
        std::int32_t framesLost;
    } cases[] = {
        {"1080 lines, open first GOP: its leading B pictures are dropped", 1440, 1080, false, 2},
        {"1080 lines, closed first GOP", 1440, 1080, true, 0},
        {"720 lines keep the leading B pictures", 1280, 720, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        Mpeg2Es stream;
        stream.Format(c.horizontalSize, c.verticalSize, 4);
        for (int g = 0; g < 3; ++g)
            RunningGop(stream, kTenOClock + 15 * g, g == 0 && c.closedFirst);
        ASSERT_EQ(r.Feed(stream), 0);
        ASSERT_TRUE(r.parser->FinishStream(false));
        EXPECT_EQ(r.status.GetErrorCount(), 0u) << FirstMessage(r.status);
        EXPECT_EQ(r.status.GetFramesCaptured(), 3 * 15 - c.framesLost);
        // Two entries per picture written and the closing one.
        EXPECT_EQ(r.IndexEntries().size(), 2u * static_cast<std::size_t>(3 * 15 - c.framesLost) + 1u);
    }
}

} // namespace
