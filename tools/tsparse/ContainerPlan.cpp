#include "ContainerPlan.h"

#include <algorithm>
#include <numeric>

namespace tsparse {

namespace {

constexpr std::uint8_t kPictureStartCode = 0x00;
constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
constexpr std::uint8_t kExtensionStartCode = 0xB5;
constexpr std::uint8_t kFirstSliceCode = 0x01;
constexpr std::uint8_t kLastSliceCode = 0xAF;
constexpr int kSequenceExtensionId = 1;
constexpr int kPictureCodingExtensionId = 8;
// A sequence header with both quantiser matrices, its extensions and a GOP header come well within.
constexpr std::size_t kSequenceSearch = 4096;

// The first start code at or after from, or size: where its 00 00 01 begins.
std::size_t NextStartCode(const std::uint8_t* b, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i + 3 < size; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
            return i;
    return size;
}

bool IsSlice(std::uint8_t code) {
    return code >= kFirstSliceCode && code <= kLastSliceCode;
}

bool HoldsPicture(const std::uint8_t* b, std::size_t size) {
    for (std::size_t i = NextStartCode(b, size, 0); i + 3 < size; i = NextStartCode(b, size, i + 3))
        if (b[i + 3] == kPictureStartCode)
            return true;
    return false;
}

// The sample aspect that makes width × height show at the display aspect num:den.
void SampleAspect(int width, int height, int num, int den, int* sarNum, int* sarDen) {
    const long long n = static_cast<long long>(num) * height, d = static_cast<long long>(den) * width;
    const long long g = std::gcd(n, d);
    *sarNum = static_cast<int>(n / g);
    *sarDen = static_cast<int>(d / g);
}

// Half frames a picture is shown for.
std::int64_t PictureTicks(const PictureFields& f, bool progressiveSequence) {
    if (!f.found || !f.repeatFirstField)
        return 2;
    // A progressive sequence repeats whole frames: once, or twice with top_field_first.
    if (progressiveSequence)
        return f.topFieldFirst ? 6 : 4;
    return 3;
}

// The display slot of each picture of a GOP, from the temporal offsets of its entries: the entry at
// display position p is entry p + offset. Decode order where the offsets are no permutation.
std::vector<std::int64_t> DisplaySlots(const std::vector<tsphost::FrameIndexEntry>& entries,
                                       std::size_t first, std::size_t pictures) {
    const std::size_t fields = pictures * 2;
    std::vector<std::int64_t> shownAt(fields, -1);
    bool valid = true;
    for (std::size_t p = 0; p < fields && valid; ++p) {
        const std::int64_t e = static_cast<std::int64_t>(p) + entries[first + p].temporalOffset;
        valid = e >= 0 && e < static_cast<std::int64_t>(fields) && shownAt[static_cast<std::size_t>(e)] < 0;
        if (valid)
            shownAt[static_cast<std::size_t>(e)] = static_cast<std::int64_t>(p);
    }
    std::vector<std::int64_t> slots(pictures);
    std::vector<bool> used(pictures, false);
    for (std::size_t c = 0; c < pictures && valid; ++c) {
        slots[c] = shownAt[2 * c] / 2;
        valid = !used[static_cast<std::size_t>(slots[c])];
        used[static_cast<std::size_t>(slots[c])] = true;
    }
    if (!valid)
        for (std::size_t c = 0; c < pictures; ++c)
            slots[c] = static_cast<std::int64_t>(c);
    return slots;
}

} // namespace

void to_json(nlohmann::json& j, const ContainerRow& row) {
    j = {{"file", row.file},
         {"container", row.container},
         {"first_timecode",
          row.firstTimecode.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.firstTimecode)},
         {"frames", row.frames}};
}

tsphost::Timecode AtPictureRate(tsphost::Timecode tc, int pictureRate) {
    if (tsphost::TimecodeRate(pictureRate) != pictureRate)
        tc.frames *= 2;
    return tc;
}

bool HeadersCountPairs(const std::vector<GopRow>& rows, int pictureRate) {
    const int pairRate = tsphost::TimecodeRate(pictureRate);
    if (pairRate == pictureRate)
        return false;
    return std::none_of(rows.begin(), rows.end(), [pairRate](const GopRow& r) {
        return r.timecode && static_cast<int>(r.timecode->pictures) >= pairRate;
    });
}

std::optional<ContainerKind> ContainerKindOf(const std::string& name) {
    if (name == "mov")
        return ContainerKind::Mov;
    if (name == "mxf")
        return ContainerKind::Mxf;
    if (name == "mkv")
        return ContainerKind::Mkv;
    return std::nullopt;
}

const char* ContainerExtension(ContainerKind kind) {
    switch (kind) {
    case ContainerKind::Mov:
        return "mov";
    case ContainerKind::Mxf:
        return "mxf";
    case ContainerKind::Mkv:
        return "mkv";
    }
    return "";
}

std::optional<SequenceFacts> ReadSequenceFacts(const std::uint8_t* b, std::size_t size) {
    size = std::min(size, kSequenceSearch);
    std::optional<SequenceFacts> facts;
    for (std::size_t i = NextStartCode(b, size, 0); i + 8 <= size; i = NextStartCode(b, size, i + 3)) {
        const std::uint8_t code = b[i + 3];
        const std::uint8_t* f = b + i + 4;
        if (code == kSequenceHeaderCode && !facts) {
            SequenceFacts s;
            s.width = (f[0] << 4) | (f[1] >> 4);
            s.height = ((f[1] & 0x0F) << 8) | f[2];
            s.aspectRatioCode = f[3] >> 4;
            s.frameRateCode = f[3] & 0x0F;
            facts = s;
        } else if (code == kExtensionStartCode && facts) {
            const int id = f[0] >> 4;
            if (id == kSequenceExtensionId) {
                facts->progressiveSequence = (f[1] & 0x08) != 0;
            } else if (id == kPictureCodingExtensionId) {
                facts->topFieldFirst = (f[3] & 0x80) != 0;
                break;
            }
        } else if (IsSlice(code)) {
            break;
        }
    }
    if (!facts || facts->width == 0 || facts->height == 0)
        return std::nullopt;
    switch (facts->aspectRatioCode) {
    case 1:
        facts->sarNum = facts->sarDen = 1;
        break;
    case 2:
        SampleAspect(facts->width, facts->height, 4, 3, &facts->sarNum, &facts->sarDen);
        break;
    case 3:
        SampleAspect(facts->width, facts->height, 16, 9, &facts->sarNum, &facts->sarDen);
        break;
    case 4:
        SampleAspect(facts->width, facts->height, 221, 100, &facts->sarNum, &facts->sarDen);
        break;
    default:
        break;
    }
    return facts;
}

PictureFields ReadPictureFields(const std::uint8_t* b, std::size_t size) {
    PictureFields fields;
    for (std::size_t i = NextStartCode(b, size, 0); i + 9 <= size; i = NextStartCode(b, size, i + 3)) {
        const std::uint8_t code = b[i + 3];
        if (IsSlice(code))
            break;
        const std::uint8_t* f = b + i + 4;
        if (code == kExtensionStartCode && (f[0] >> 4) == kPictureCodingExtensionId) {
            fields.found = true;
            fields.topFieldFirst = (f[3] & 0x80) != 0;
            fields.repeatFirstField = (f[3] & 0x02) != 0;
            break;
        }
    }
    return fields;
}

bool PlanContainer(const std::vector<GopRow>& rows, const std::vector<tsphost::FrameIndexEntry>& entries,
                   const UnitReader& readVideo, ContainerPlan* plan, std::optional<SequenceFacts>* facts,
                   std::string* error) {
    *plan = ContainerPlan();
    facts->reset();
    std::size_t e = 0;
    std::int64_t tick = 0, displayed = 0, audioOffset = 0;
    std::int64_t lag = 0; // ticks a picture's decode runs ahead of its display, at most
    std::vector<std::uint8_t> unit;
    for (const GopRow& row : rows) {
        const std::int64_t begin = row.videoOffset, end = row.videoOffset + row.videoBytes;
        // Entries of a unit that was not committed point before this one.
        while (e + 1 < entries.size() && static_cast<std::int64_t>(entries[e].streamOffset) < begin)
            e += 2;
        const std::size_t first = e;
        while (e + 1 < entries.size() && !entries[e].IsMpeg2StreamEnd() &&
               static_cast<std::int64_t>(entries[e].streamOffset) >= begin &&
               static_cast<std::int64_t>(entries[e].streamOffset) < end)
            e += 2;
        const std::size_t pictures = (e - first) / 2;
        if (row.audioBytes && *row.audioBytes > 0) {
            if (pictures > 0)
                plan->audio.push_back({audioOffset, *row.audioBytes, tick});
            audioOffset += *row.audioBytes;
        }
        if (pictures == 0) {
            if (plan->pictures.empty() || row.videoBytes <= 0)
                continue;
            if (!readVideo(begin, row.videoBytes, &unit)) {
                *error = "cannot read video unit " + std::to_string(row.unit);
                return false;
            }
            // Pictures the index does not list (trick play) stay out with their audio.
            if (HoldsPicture(unit.data(), unit.size())) {
                ++plan->unitsLeftOut;
                continue;
            }
            PlannedPicture& last = plan->pictures.back();
            if (last.offset + last.size != begin) {
                *error = "video unit " + std::to_string(row.unit) + " does not follow the one before";
                return false;
            }
            last.size += row.videoBytes;
            continue;
        }
        if (!readVideo(begin, row.videoBytes, &unit)) {
            *error = "cannot read video unit " + std::to_string(row.unit);
            return false;
        }
        if (!*facts)
            *facts = ReadSequenceFacts(unit.data(), unit.size());
        const bool progressive = *facts && (*facts)->progressiveSequence;
        const std::vector<std::int64_t> slots = DisplaySlots(entries, first, pictures);
        std::vector<PlannedPicture> gop(pictures);
        for (std::size_t c = 0; c < pictures; ++c) {
            const tsphost::FrameIndexEntry& entry = entries[first + 2 * c];
            PlannedPicture& p = gop[c];
            p.offset = c == 0 ? begin : static_cast<std::int64_t>(entry.streamOffset);
            const std::int64_t next =
                c + 1 < pictures ? static_cast<std::int64_t>(entries[first + 2 * c + 2].streamOffset) : end;
            if (next <= p.offset) {
                *error = "frame index entries out of order in video unit " + std::to_string(row.unit);
                return false;
            }
            p.size = static_cast<std::int32_t>(next - p.offset);
            p.key = entry.PictureType() == tsphost::IndexPictureType::I;
            p.codedIndex = static_cast<std::int64_t>(plan->pictures.size() + c);
            p.displayIndex = displayed + slots[c];
            p.duration = PictureTicks(
                ReadPictureFields(unit.data() + (p.offset - begin), static_cast<std::size_t>(p.size)),
                progressive);
        }
        // Shown in slot order from the GOP's first tick; decoded in coded order from the same tick.
        std::vector<std::size_t> byDisplay(pictures);
        for (std::size_t c = 0; c < pictures; ++c)
            byDisplay[static_cast<std::size_t>(slots[c])] = c;
        std::int64_t shown = tick;
        for (std::size_t s = 0; s < pictures; ++s) {
            gop[byDisplay[s]].pts = shown;
            shown += gop[byDisplay[s]].duration;
        }
        std::int64_t decoded = tick;
        for (PlannedPicture& p : gop) {
            p.dts = decoded;
            decoded += p.duration;
            lag = std::max(lag, p.dts - p.pts);
            plan->reorderFrames = std::max(plan->reorderFrames, p.codedIndex - p.displayIndex);
        }
        plan->pictures.insert(plan->pictures.end(), gop.begin(), gop.end());
        tick = shown;
        displayed += static_cast<std::int64_t>(pictures);
    }
    // The first picture is shown at 0, where the timecode starts: decoding starts that much before.
    for (PlannedPicture& p : plan->pictures)
        p.dts -= lag;
    plan->endTick = tick;
    if (plan->pictures.empty()) {
        *error = "no pictures in the frame index";
        return false;
    }
    if (!*facts) {
        *error = "no sequence header in the first video unit";
        return false;
    }
    return true;
}

} // namespace tsparse
