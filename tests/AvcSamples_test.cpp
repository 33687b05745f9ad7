// The x264 samples of samples/avc against the facts ffprobe gave for them (scripts/make-avc-samples).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CTSParser.h"
#include "CTSParserINX.h"
#include "MemoryFifo.h"
#include "Mp4VESParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "support/AnyHostUnknown.h"
#include "support/AvcStream.h"

using namespace tsptest;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string SamplePath(const std::string& name) {
    // TSP_SAMPLES_DIR is a string literal set by the build, so the tests do not depend on the
    // working directory.
    return std::string(TSP_SAMPLES_DIR) + "/avc/" + name;
}

Bytes ReadFile(const std::string& name) {
    std::ifstream file(SamplePath(name), std::ios::binary);
    // A missing file is recorded as a failure, but the function goes on and returns no bytes; the
    // caller's own checks then fail as well.
    EXPECT_TRUE(file.good()) << name;
    // The extra parentheses keep this from being read as a function declaration. Stream buffer
    // iterators skip no whitespace, which binary data needs.
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& name) {
    std::ifstream file(SamplePath(name));
    EXPECT_TRUE(file.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        // Splits at every comma with no regard to quotes. An empty field at the end of a line is
        // dropped, which shows up as a row with too few fields.
        while (std::getline(s, field, ','))
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// One picture as ffprobe decoded it.
struct Picture {
    std::size_t display; // position in display order
    std::size_t coded;
    char type;
    std::uint64_t offset; // of its access unit in the elementary stream
};

// In coded order.
std::vector<Picture> CodedPictures(const std::string& framesCsv) {
    std::vector<Picture> pictures;
    const auto rows = ReadCsv(framesCsv);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(r.size(), 4u);
        // The rows are in display order, so the row number is the display position. Column 1 is
        // the offset, 2 the picture type and 3 the position in coded order.
        pictures.push_back({i, std::stoul(r[3]), r[2].at(0), std::stoull(r[1])});
    }
    // The parser meets pictures in coded order, so entries can be compared by index only after
    // this sort.
    std::sort(pictures.begin(), pictures.end(),
              [](const Picture& a, const Picture& b) { return a.coded < b.coded; });
    return pictures;
}

// Every I picture opens a unit; the entries of each: two per picture, the end entry after the last.
void ExpectUnitsAndEntries(const std::vector<Picture>& pictures, std::uint64_t esSize,
                           const std::vector<Bytes>& videoUnits, const std::vector<Bytes>& indexUnits,
                           bool exactDisplayOrder) {
    std::vector<std::size_t> gopStarts;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].type == 'I')
            gopStarts.push_back(i);
    }
    // These checks return from this function only, not from the calling test. They come first
    // because the loop indexes units by GOP and relies on equal counts.
    ASSERT_FALSE(gopStarts.empty());
    ASSERT_EQ(gopStarts[0], 0u);
    ASSERT_EQ(videoUnits.size(), gopStarts.size());
    ASSERT_EQ(indexUnits.size(), gopStarts.size());
    std::uint64_t written = 0;
    for (std::size_t g = 0; g < gopStarts.size(); ++g) {
        SCOPED_TRACE("GOP " + std::to_string(g));
        const std::size_t first = gopStarts[g];
        const std::size_t end = g + 1 < gopStarts.size() ? gopStarts[g + 1] : pictures.size();
        const std::uint64_t unitEnd = g + 1 < gopStarts.size() ? pictures[end].offset : esSize;
        // Units must join without gap or overlap: each starts where the sizes so far add up to.
        EXPECT_EQ(pictures[first].offset, written);
        EXPECT_EQ(videoUnits[g].size(), unitEnd - pictures[first].offset);
        written += videoUnits[g].size();

        const std::vector<DecodedEntry> entries = DecodeEntries(indexUnits[g]);
        const bool last = g + 1 == gopStarts.size();
        // A GOP of 12 pictures gives 24 entries, or 25 when it is the last one.
        ASSERT_EQ(entries.size(), 2 * (end - first) + (last ? 1 : 0));
        // Display rank of each picture within its GOP.
        std::vector<std::size_t> byDisplay;
        for (std::size_t i = first; i < end; ++i)
            byDisplay.push_back(pictures[i].display);
        // Sorting turns stream-wide display positions into ranks within the GOP. Coded pictures at
        // display 12, 15, 13, 14 get the ranks 0, 3, 1, 2.
        std::sort(byDisplay.begin(), byDisplay.end());
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t j = i - first;
            const DecodedEntry& e = entries[2 * j];
            SCOPED_TRACE("picture " + std::to_string(j));
            EXPECT_EQ(e.streamOffset, pictures[i].offset);
            EXPECT_EQ(e.flags, pictures[i].type == 'I' ? 0xC0 : pictures[i].type == 'P' ? 0x20 : 0x30);
            EXPECT_EQ(e.keyFrameOffset, std::max<int>(-2 * static_cast<int>(j), -128));
            // With a B pyramid the temporal offset is not held to the true display order, so it is
            // left unchecked for such samples.
            if (exactDisplayOrder) {
                const auto rank = static_cast<std::size_t>(
                    std::find(byDisplay.begin(), byDisplay.end(), pictures[i].display) - byDisplay.begin());
                // The distance from coded to display place, in entries. For ranks 0, 3, 1, 2 the
                // offsets are 0, 4, -2, -2.
                EXPECT_EQ(e.temporalOffset, 2 * (static_cast<int>(rank) - static_cast<int>(j)));
            }
            // An entry is 16 bytes, so picture j owns the 32 bytes from 32 * j. Both halves must
            // be equal, which is why only entry 2 * j is decoded and checked above.
            EXPECT_EQ(std::vector<std::uint8_t>(indexUnits[g].begin() + 32 * j,
                                                indexUnits[g].begin() + 32 * j + 16),
                      std::vector<std::uint8_t>(indexUnits[g].begin() + 32 * j + 16,
                                                indexUnits[g].begin() + 32 * j + 32));
        }
        if (last) {
            // The end entry points just past the last byte, so the last picture's size can be
            // worked out like any other.
            EXPECT_EQ(entries.back().streamOffset, esSize);
        }
    }
    EXPECT_EQ(written, esSize);
}

struct EsSample {
    const char* file;
    // The value GetVideoFormat must return once the stream has been parsed.
    std::int32_t format;
    bool exactDisplayOrder; // no B pyramid
};

TEST(AvcSamplesTest, ElementaryStreamsAgreeWithFfprobe) {
    const EsSample samples[] = {
        {"1440x1080i25-mbaff.h264", 12, true},
        {"1280x720p50-defaults.h264", 14, false},
    };
    for (const EsSample& s : samples) {
        // 184 bytes is the most one transport packet can carry, so start codes and headers get
        // split often; 65536 puts many access units into one input.
        for (std::size_t piece : {184u, 65536u}) {
            SCOPED_TRACE(std::string(s.file) + " in pieces of " + std::to_string(piece));
            const Bytes es = ReadFile(s.file);
            const std::vector<Picture> pictures = CodedPictures(std::string(s.file) + ".frames.csv");
            ParserStatus status;
            ParserFormatTranslator translator;
            tsphost::MemoryFifo video, index;
            Mp4VESParser parser(&status, &video, &index);
            ParserInputBuffer input;
            FeedInPieces(es, {piece}, [&](const std::uint8_t* p, std::size_t n) {
                // Inside the lambda a failed assertion leaves only this call; the remaining pieces
                // are still fed.
                ASSERT_TRUE(input.Initialize(p, static_cast<std::int32_t>(n), &status));
                parser.ParseVideoElementaryStream(input, &translator);
            });
            // The last unit and the end entry are complete only after this call, so it must come
            // before every check.
            parser.FinishStream();
            EXPECT_EQ(translator.GetVideoFormat(), s.format);
            EXPECT_EQ(status.GetFramesCaptured(), static_cast<std::int32_t>(pictures.size()));
            EXPECT_EQ(status.GetErrorCount(), 0u);
            ExpectUnitsAndEntries(pictures, es.size(), video.Units(), index.Units(), s.exactDisplayOrder);
            // The units are the stream.
            Bytes joined;
            for (const Bytes& unit : video.Units())
                Append(joined, unit);
            // Sizes and offsets alone would not notice altered bytes, so the units are joined and
            // compared with the file.
            EXPECT_TRUE(joined == es);
            EXPECT_TRUE(video.Violations().empty());
            EXPECT_TRUE(index.Violations().empty());
        }
    }
}

struct TsSample {
    Bytes ts;
    // The offsets in here count bytes of the elementary stream, not of the transport stream in ts.
    std::vector<Picture> pictures;
    std::uint64_t esSize;
    std::vector<std::vector<std::string>> packets; // pts, dts, pos, flags in coded order

    TsSample()
        : ts(ReadFile("1440x1080p25-gop12.ts")), pictures(CodedPictures("1440x1080p25-gop12.ts.frames.csv")),
          packets(ReadCsv("1440x1080p25-gop12.ts.packets.csv")) {
        // The size is kept as a number in a text file, because it cannot be taken from ts.size(),
        // which includes packet headers.
        std::ifstream size(SamplePath("1440x1080p25-gop12.ts.es-size"));
        size >> esSize;
    }
};

TEST(AvcSamplesTest, TransportStreamGivesAUnitPerIPicture) {
    const TsSample sample;
    AnyHostUnknown host;
    CTSParser parser(nullptr);
    ASSERT_EQ(parser.InitializeInstance(&host), HXBResult::Ok);
    CParserInitParams params(nullptr);
    tsphost::MemoryFifo video, index;
    const std::int32_t one = 1, three = 3;
    // SetFifo takes the number by address: 1 receives the video units and 3 the index units.
    params.SetFifo(&one, &video);
    params.SetFifo(&three, &index);
    const Bytes& ts = sample.ts;
    // Probing 200 packets settles the format before Initialize. The loop below starts again at
    // offset 0, so these packets are passed a second time.
    ASSERT_EQ(parser.ProbeStream(ts.data(), 188 * 200), HXBResult::Ok);
    EXPECT_EQ(parser.GetVideoFormat(), 12);
    ASSERT_EQ(parser.Initialize(&params), HXBResult::Ok);
    // Steps of 64 whole packets, 12032 bytes; the last step takes what is left.
    for (std::size_t at = 0; at < ts.size(); at += 188 * 64) {
        const std::size_t size = std::min<std::size_t>(188 * 64, ts.size() - at);
        ASSERT_EQ(parser.Parse(ts.data() + at, static_cast<std::uint32_t>(size)), HXBResult::Ok);
    }
    ASSERT_EQ(parser.FinishStream(0), HXBResult::Ok);
    EXPECT_EQ(parser.GetStatus()->GetErrorCount(), 0u);
    EXPECT_EQ(parser.GetStatus()->GetFramesCaptured(), sample.pictures.size());
    // This sample is held to the exact display order, so its temporal offsets are checked too.
    ExpectUnitsAndEntries(sample.pictures, sample.esSize, video.Units(), index.Units(), true);
    EXPECT_TRUE(video.Violations().empty());
    EXPECT_TRUE(index.Violations().empty());
}

TEST(AvcSamplesTest, InxRecordsTheKeyFramesPtsAndPacket) {
    const TsSample sample;
    AnyHostUnknown host;
    CTSParserINX parser(nullptr);
    ASSERT_EQ(parser.InitializeInstance(&host), HXBResult::Ok);
    CParserInitParams params(nullptr);
    tsphost::MemoryFifo inx;
    const std::int32_t six = 6;
    params.SetFifo(&six, &inx);
    const Bytes& ts = sample.ts;
    // This parser takes the probe data within Initialize, with no separate probing call.
    ASSERT_EQ(parser.Initialize(&params, ts.data(), 188 * 200), HXBResult::Ok);
    // A base other than 0 shows that recorded numbers build on those passed to Parse and not on a
    // count from the start of the file.
    const std::int32_t first = 5000;
    for (std::size_t at = 0; at < ts.size(); at += 188 * 10) {
        const std::size_t size = std::min<std::size_t>(188 * 10, ts.size() - at);
        // Parse gets the number of the first packet in the step: at offset 18800 that is 5000 +
        // 100. A key frame may begin at any of the ten packets, so the parser must count on from
        // there.
        ASSERT_EQ(parser.Parse(first + static_cast<std::int32_t>(at / 188), ts.data() + at,
                               static_cast<std::uint32_t>(size)),
                  HXBResult::Ok);
    }
    ASSERT_EQ(parser.FinishStream(), HXBResult::Ok);
    // x264 repeats its SPS with every key frame; the SPS is in the first packet of the PES packet.
    std::vector<DecodedInxRecord> expected;
    for (const auto& p : sample.packets) {
        // Only key frame packets count. The byte position divided by 188 is the packet's index, so
        // position 37600 is expected as 5200.
        if (p.at(3).at(0) == 'K')
            expected.push_back(
                {std::stoull(p.at(0)), first + static_cast<std::uint32_t>(std::stoul(p.at(2)) / 188)});
    }
    // Fixes the count, so that an empty or misread list cannot pass by matching an empty FIFO.
    ASSERT_EQ(expected.size(), 5u);
    ASSERT_EQ(inx.Units().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto records = DecodeInxRecords(inx.Units()[i]);
        // Each key frame is written as a unit of its own holding a single record.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].pts, expected[i].pts);
        EXPECT_EQ(records[0].packetNumber, expected[i].packetNumber);
    }
    EXPECT_TRUE(inx.Violations().empty());
}

} // namespace
