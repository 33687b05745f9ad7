// The container plan of arbitrary frame index entries over arbitrary video units, and the header
// readers on copies of exactly their size: tsparse reads both back from files that may be damaged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ContainerPlan.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader steer{data, size};
    const std::size_t entryCount = steer.Byte() % 64;
    const std::size_t unitCount = 1 + steer.Byte() % 8;
    const auto codec = steer.Byte() % 2 == 0 ? tsparse::VideoCodec::Mpeg2 : tsparse::VideoCodec::Avc;
    const std::size_t entryBytes = std::min(entryCount * tsphost::FrameIndexEntry::kSize, size - steer.at);
    std::vector<tsphost::FrameIndexEntry> entries;
    for (std::size_t at = 0; at + tsphost::FrameIndexEntry::kSize <= entryBytes;
         at += tsphost::FrameIndexEntry::kSize)
        entries.push_back(tsphost::FrameIndexEntry::Decode(data + steer.at + at));
    const std::vector<std::uint8_t> video(data + steer.at + entryBytes, data + size);

    // Units cut where the steering bytes say, the last to the end.
    std::vector<tsparse::GopRow> rows;
    std::int64_t at = 0;
    for (std::size_t u = 0; u < unitCount && at < static_cast<std::int64_t>(video.size()); ++u) {
        tsparse::GopRow row;
        row.unit = static_cast<std::int32_t>(u);
        row.videoOffset = at;
        const std::int64_t left = static_cast<std::int64_t>(video.size()) - at;
        row.videoBytes = static_cast<std::int32_t>(
            u + 1 == unitCount ? left : std::min<std::int64_t>(left, 1 + steer.Byte() * 16));
        if (steer.Byte() % 2 == 0)
            row.audioBytes = steer.Byte();
        at += row.videoBytes;
        rows.push_back(row);
    }
    const auto read = [&video](std::int64_t offset, std::int32_t bytes, std::vector<std::uint8_t>* out) {
        if (offset < 0 || bytes < 0 || offset + bytes > static_cast<std::int64_t>(video.size()))
            return false;
        out->assign(video.begin() + offset, video.begin() + offset + bytes);
        return true;
    };
    tsparse::ContainerPlan plan;
    std::optional<tsparse::SequenceFacts> facts;
    std::string error;
    if (tsparse::PlanContainer(codec, rows, entries, read, &plan, &facts, &error)) {
        // Every picture lies within the video, in order.
        std::int64_t end = 0;
        for (const auto& p : plan.pictures) {
            if (p.offset < end || p.size <= 0 || p.offset + p.size > static_cast<std::int64_t>(video.size()))
                __builtin_trap();
            end = p.offset + p.size;
        }
    }
    const std::vector<std::uint8_t> copy(video);
    tsparse::ReadSequenceFacts(copy.data(), copy.size());
    tsparse::ReadPictureFields(copy.data(), copy.size());
    tsparse::ReadAvcFacts(copy.data(), copy.size());
    return 0;
}
