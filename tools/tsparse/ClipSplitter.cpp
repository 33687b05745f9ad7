/*
 * Splits a parsed stream into clips, each a folder with its own set of output files. Interpose
 * puts a pass in front of each output; finished units reach OnVideo, OnIndex and OnOther, while
 * record entries go to a clip's file directly. OnVideo drives the rest, as a video unit either
 * extends the current clip or opens the next. Index entries wait until the video they point into
 * has come and are then rewritten to the clip's own offsets. Without an output folder just the
 * recordings table is filled. Outputs must be interposed before the first unit, and Finish comes
 * last.
 */
#include "ClipSplitter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "IndexRecords.h"
#include "PortableFile.h"

namespace tsparse {

namespace {

constexpr std::size_t kEntrySize = tsphost::FrameIndexEntry::kSize;
// Room for one open unit, as the whole ingest gives each output.
constexpr std::int32_t kVideoUnitCapacity = 16 * 1024 * 1024;
constexpr std::int32_t kAudioUnitCapacity = 1024 * 1024;
constexpr std::int32_t kIndexUnitCapacity = 64 * 1024;
// Clips still written to at once: the last index units of a clip arrive after the next clip's
// first video unit, never after the one after it.
constexpr std::size_t kOpenClips = 2;

// The closing entry of a stream's index points at the video's end: an MPEG-2 stream's is random
// access alone, an AVC stream's repeats the last entry before it.
bool IsClosingEntry(const tsphost::FrameIndexEntry& e, std::uint64_t videoSize, bool avc) {
    if (e.streamOffset != videoSize)
        return false;
    // An AVC closing entry is a copy of a real one, so its offset is the one thing that marks it.
    if (avc)
        return true;
    for (std::uint8_t b : e.reserved)
        if (b != 0)
            return false;
    return e.IsMpeg2StreamEnd();
}

} // namespace

UnitStage::UnitStage(std::string name, std::int32_t capacity, Sink sink)
    : m_Unit(std::move(name), capacity), m_Sink(std::move(sink)) {
    if (!m_Unit.Allocate())
        throw std::bad_alloc();
}

void UnitStage::BeginGOP() {
    m_Unit.Begin();
}

void UnitStage::DiscardGOP() {
    m_Unit.Discard();
}

HXBRESULT UnitStage::TrimBytesFromEnd(std::int32_t count) {
    return m_Unit.Trim(count);
}

// Ending with no open unit is no error and calls no sink. The sink is handed the unit's memory as
// it stands and has to copy what it wants to keep, as OnOther does for waiting units.
HXBRESULT UnitStage::FinishGOP() {
    if (!m_Unit.IsOpen())
        return HXBResult::Ok;
    const std::int32_t size = m_Unit.Finish();
    return m_Sink(m_Unit.Data(), size);
}

std::int32_t UnitStage::ReqGivePtr(std::int32_t count, std::uint8_t** pointer) {
    if (!m_Unit.StartRequest(pointer))
        return 0;
    if (count < 0 || !m_Unit.IsOpen()) {
        m_Unit.Error("ReqGivePtr(" + std::to_string(count) + ")" +
                     (m_Unit.IsOpen() ? "" : " with no open unit"));
        return 0;
    }
    return m_Unit.Grant(count, pointer);
}

void UnitStage::AckGivePtr(std::int32_t count) {
    if (!m_Unit.Ack(count))
        m_Unit.Error("AckGivePtr(" + std::to_string(count) + ") beyond the grant");
}

void UnitStage::ReservedSlot7() {
    m_Unit.Error("the unused slot 7 was called");
}

void UnitStage::AbortGivePtr() {
    m_Unit.Abort();
}

// The stage's sink passes null as its last argument to say that the unit lies in no file. It
// captures this, so a VideoPass must stay where it was built; Interpose keeps it behind a
// unique_ptr.
VideoPass::VideoPass(std::function<tsphost::FileFifo*()> target, std::int32_t capacity, Sink sink)
    : m_Target(std::move(target)),
      m_Stage("video", capacity,
              [this](const std::uint8_t* bytes, std::int32_t size) { return m_Sink(bytes, size, nullptr); }),
      m_Sink(std::move(sink)) {}

// BeginGOP chooses between the two: the clip's own file, where a unit that stays in the clip needs
// no copy, or the stage while there is no clip to write to.
TSParser::IParserBaseFifo* VideoPass::Active() {
    return m_pHeld != nullptr ? static_cast<TSParser::IParserBaseFifo*>(m_pHeld) : &m_Stage;
}

void VideoPass::BeginGOP() {
    m_pHeld = m_Target();
    m_pStart = nullptr;
    Active()->BeginGOP();
}

std::int32_t VideoPass::ReqGivePtr(std::int32_t count, std::uint8_t** pointer) {
    const std::int32_t granted = Active()->ReqGivePtr(count, pointer);
    // A file FIFO's open unit lies in one buffer from its first grant on.
    if (m_pHeld != nullptr && m_pStart == nullptr && pointer != nullptr && *pointer != nullptr)
        m_pStart = *pointer;
    return granted;
}

HXBRESULT VideoPass::FinishGOP() {
    if (m_pHeld == nullptr)
        return m_Stage.FinishGOP();
    // The pointer is cleared first because the unit now belongs to the sink, which has to finish
    // or discard it in held. Until then it is still open there, so OnVideo can read its bytes
    // before deciding on the clip.
    tsphost::FileFifo* held = m_pHeld;
    m_pHeld = nullptr;
    return m_Sink(m_pStart, held->GetBytesWrittenForThisGOP(), held);
}

// Collects a unit of entries in memory and picks its file when the unit ends. clip gives the
// current clip's index, target the file for an index, and keepWaiting says whether entries without
// a file are kept.
RecordPass::RecordPass(std::function<std::int32_t()> clip,
                       std::function<TSParser::IParserBaseFifo*(std::int32_t)> target,
                       std::function<bool()> keepWaiting)
    : m_Clip(std::move(clip)), m_Target(std::move(target)), m_KeepWaiting(std::move(keepWaiting)),
      m_pUnit(std::make_unique<std::uint8_t[]>(kIndexUnitCapacity)) {}

void RecordPass::BeginGOP() {
    m_lBytes = 0;
    m_lGranted = 0;
}

void RecordPass::DiscardGOP() {
    BeginGOP();
}

HXBRESULT RecordPass::TrimBytesFromEnd(std::int32_t count) {
    if (count < 0 || count > m_lBytes)
        return HXBResult::InvalidArgument;
    m_lBytes -= count;
    return HXBResult::Ok;
}

HXBRESULT RecordPass::FinishGOP() {
    // BeginGOP resets the counters but leaves the bytes in m_pUnit, so they can still be copied
    // below.
    const std::int32_t n = m_lBytes;
    BeginGOP();
    if (n == 0)
        return HXBResult::Ok;
    TSParser::IParserBaseFifo* t = m_Target(m_lUnitClip);
    if (t == nullptr) {
        if (m_KeepWaiting())
            m_Waiting.insert(m_Waiting.end(), m_pUnit.get(), m_pUnit.get() + n);
        return HXBResult::Ok;
    }
    t->BeginGOP();
    std::uint8_t* p = nullptr;
    if (t->ReqGivePtr(n, &p) < n || p == nullptr) {
        t->AbortGivePtr();
        return HXBResult::Unexpected;
    }
    std::memcpy(p, m_pUnit.get(), static_cast<std::size_t>(n));
    t->AckGivePtr(n);
    return t->FinishGOP();
}

std::int32_t RecordPass::ReqGivePtr(std::int32_t count, std::uint8_t** pointer) {
    m_lGranted = 0;
    if (pointer == nullptr)
        return 0;
    *pointer = nullptr;
    // Comparing with the room left avoids overflow in m_lBytes + count. With 65500 of the 65536
    // bytes used, a request for 40 gets 0 and a null pointer.
    if (count < 0 || count > kIndexUnitCapacity - m_lBytes)
        return 0;
    // The module grants an entry at its PES start, after that payload went to the clip being written.
    if (m_lBytes == 0)
        m_lUnitClip = m_Clip();
    *pointer = m_pUnit.get() + m_lBytes;
    m_lGranted = count;
    return count;
}

void RecordPass::AckGivePtr(std::int32_t count) {
    // The count is held between 0 and the last grant, and the grant is then spent: 20 acknowledged
    // on a grant of 16 adds 16, and a second call adds 0.
    m_lBytes += std::min(std::max(count, 0), m_lGranted);
    m_lGranted = 0;
}

// The table is built from m_Options because options has been moved from, so m_Options must be
// declared before m_Table. The scanner is used through its pointer until Finish and has to live
// that long.
ClipSplitter::ClipSplitter(SplitOptions options, VauxScanner* scanner)
    : m_Options(std::move(options)), m_pScanner(scanner),
      m_Table(m_Options.pictureRate, m_Options.breakGapSeconds) {}

ClipSplitter::~ClipSplitter() = default;

// Starts a fresh table, so GOPs added earlier are forgotten; call it before the first video unit.
void ClipSplitter::SetPictureRate(int pictureRate, double picturesPerSecond) {
    m_Options.pictureRate = pictureRate;
    m_Options.picturesPerSecond = picturesPerSecond;
    m_Table = RecordingsTable(pictureRate, m_Options.breakGapSeconds);
}

// Returns the FIFO to write into in place of the output's own. Each pass sits behind a unique_ptr,
// so the pointer stays good when m_Outputs grows. The video has to be interposed first, as
// CommitTrailingUnit keeps early video units in the front output.
TSParser::IParserBaseFifo* ClipSplitter::Interpose(const tsphost::OutputFile& output) {
    if (output.fifo == TSParser::kFifoVideo)
        m_bAvc = output.name == "video.h264";
    Output out;
    out.fifo = output.fifo;
    out.name = output.name;
    out.mode = output.fifo == TSParser::kFifoAudioIndex ? tsphost::FileFifo::Mode::Records
                                                        : tsphost::FileFifo::Mode::Units;
    out.capacity = output.fifo == TSParser::kFifoVideo   ? kVideoUnitCapacity
                   : output.fifo == TSParser::kFifoAudio ? kAudioUnitCapacity
                                                         : kIndexUnitCapacity;
    const std::int32_t fifo = output.fifo;
    if (out.mode == tsphost::FileFifo::Mode::Records) {
        // The clip index is -1 before the first clip, which the target lambda lifts to 0. Entries
        // granted in clip 0 go to clip 1 if clip 0 has been closed by the time the unit ends.
        out.records = std::make_unique<RecordPass>(
            [this]() { return static_cast<std::int32_t>(m_Clips.size()) - 1; },
            [this, fifo](std::int32_t granted) -> TSParser::IParserBaseFifo* {
                // The first clip takes what came before it; one closed since, the next open one.
                for (std::size_t c = static_cast<std::size_t>(std::max(granted, 0)); c < m_Clips.size(); ++c)
                    if (!m_Clips[c].closed)
                        return File(m_Clips[c], fifo);
                return m_Clips.empty() ? nullptr : File(m_Clips.back(), fifo);
            },
            [this]() { return !m_Options.outDir.empty() && !m_bFailed; });
    } else if (fifo == TSParser::kFifoVideo) {
        // Null sends the unit to the stage. This happens for the first GOP, as its clip opens only
        // when the whole unit has been seen, and after a failure.
        out.video = std::make_unique<VideoPass>(
            [this]() -> tsphost::FileFifo* {
                return m_Clips.empty() || m_bFailed ? nullptr : File(m_Clips.back(), TSParser::kFifoVideo);
            },
            out.capacity,
            [this](const std::uint8_t* bytes, std::int32_t size, tsphost::FileFifo* heldIn) {
                return OnVideo(bytes, size, heldIn);
            });
    } else {
        out.units = std::make_unique<UnitStage>(output.name, out.capacity,
                                                [this, fifo](const std::uint8_t* bytes, std::int32_t size) {
                                                    if (fifo == TSParser::kFifoFrameIndex)
                                                        return OnIndex(bytes, size);
                                                    return OnOther(fifo, bytes, size);
                                                });
    }
    m_Outputs.push_back(std::move(out));
    const Output& added = m_Outputs.back();
    if (added.video)
        return added.video.get();
    return added.units ? static_cast<TSParser::IParserBaseFifo*>(added.units.get()) : added.records.get();
}

tsphost::FileFifo* ClipSplitter::File(Clip& clip, std::int32_t fifo) {
    for (auto& o : clip.outputs)
        if (o.fifo == fifo)
            return o.unit.get();
    return nullptr;
}

// m_VideoClip holds a clip index for each unit number. It can name clip 0 before that clip exists,
// hence the second range test. Without an output folder it stays empty and the result is null.
ClipSplitter::Clip* ClipSplitter::ClipOfVideoUnit(std::int32_t unit) {
    if (unit < 0 || static_cast<std::size_t>(unit) >= m_VideoClip.size())
        return nullptr;
    const std::size_t c = static_cast<std::size_t>(m_VideoClip[static_cast<std::size_t>(unit)]);
    return c < m_Clips.size() ? &m_Clips[c] : nullptr;
}

// Copies bytes into a file as one unit. A size of 0 still begins and finishes one; a short grant
// discards the unit, so no part of it is written.
HXBRESULT ClipSplitter::WriteUnit(tsphost::FileFifo* file, const std::uint8_t* bytes, std::size_t size) {
    if (file == nullptr)
        return HXBResult::Unexpected;
    file->BeginGOP();
    if (size > 0) {
        std::uint8_t* p = nullptr;
        if (file->ReqGivePtr(static_cast<std::int32_t>(size), &p) != static_cast<std::int32_t>(size) ||
            p == nullptr) {
            file->DiscardGOP();
            return HXBResult::Unexpected;
        }
        std::memcpy(p, bytes, size);
        file->AckGivePtr(static_cast<std::int32_t>(size));
    }
    return file->FinishGOP();
}

bool ClipSplitter::OpenClip(const GOPFacts& g) {
    // After a clip could not be opened nothing more is written or held.
    m_bFailed = true;
    Clip clip;
    clip.number = static_cast<int>(m_Clips.size()) + 1;
    clip.folder = ClipFolderName(clip.number, m_Table.FirstTimecode(g), g.recFirst);
    clip.firstGOP = g.unit;
    // RouteIndex subtracts this from the entries' offsets. The first clip starts at 0 because
    // units that came before its first GOP go into it as well.
    clip.videoStart = m_Clips.empty() ? 0 : m_llVideoBytes;
    clip.ledger = std::make_unique<GopLedger>(clip.number);
    const std::string dir = m_Options.outDir + "/" + clip.folder;
    if (!tsphost::MakeDirectory(dir)) {
        // errno is saved before KindOfPath can change it. A folder that already exists is accepted
        // only with overwrite set.
        const int err = errno;
        if (!(m_Options.overwrite && tsphost::KindOfPath(dir) == tsphost::PathKind::Directory)) {
            m_Errors.push_back("cannot create " + dir + ": " + std::strerror(err));
            return false;
        }
    }
    for (const Output& o : m_Outputs) {
        tsphost::OutputFile f{o.fifo, o.name,
                              std::make_unique<tsphost::FileFifo>(o.name, o.capacity, o.mode)};
        if (!f.unit->Open(dir + "/" + o.name, m_Options.overwrite)) {
            // The FIFO is destroyed on return, so its first error is copied out now.
            m_Errors.push_back(f.unit->Errors().empty() ? "cannot open " + dir + "/" + o.name
                                                        : f.unit->Errors()[0]);
            return false;
        }
        clip.ledger->Watch(f);
        clip.outputs.push_back(std::move(f));
    }
    m_bFailed = false;
    m_Clips.push_back(std::move(clip));
    // The third clip closes the first: with 3 clips the index is 3 - 1 - 2 = 0, which leaves 1 and
    // 2 open.
    if (m_Clips.size() > kOpenClips)
        CloseClip(m_Clips[m_Clips.size() - 1 - kOpenClips]);
    if (m_Clips.size() == 1)
        for (Output& o : m_Outputs)
            FlushWaiting(o);
    return true;
}

void ClipSplitter::FlushWaiting(Output& out) {
    Clip& first = m_Clips.front();
    tsphost::FileFifo* file = File(first, out.fifo);
    if (out.mode == tsphost::FileFifo::Mode::Records) {
        const std::vector<std::uint8_t> bytes = out.records->TakeWaiting();
        std::uint8_t* p = nullptr;
        if (!bytes.empty() && file->ReqGivePtr(static_cast<std::int32_t>(bytes.size()), &p) > 0 && p) {
            std::memcpy(p, bytes.data(), bytes.size());
            file->AckGivePtr(static_cast<std::int32_t>(bytes.size()));
        }
        return;
    }
    for (const auto& unit : out.waiting) {
        WriteUnit(file, unit.data(), unit.size());
        // CommitGOP takes the next GOP's offset in the clip from videoBytes, so the flushed units
        // have to be counted.
        if (out.fifo == TSParser::kFifoVideo)
            first.videoBytes += static_cast<std::int64_t>(unit.size());
    }
    out.waiting.clear();
}

HXBRESULT ClipSplitter::CommitVideo(Clip& clip, const std::uint8_t* bytes, std::int32_t size,
                                    tsphost::FileFifo* heldIn) {
    tsphost::FileFifo* file = File(clip, TSParser::kFifoVideo);
    // The unit was written straight into this clip's file, so finishing it there is enough and
    // nothing is copied.
    if (heldIn != nullptr && heldIn == file)
        return heldIn->FinishGOP();
    const HXBRESULT r = WriteUnit(file, bytes, static_cast<std::size_t>(size));
    // The unit went into another clip's file before the cut was known. Its bytes may still lie in
    // that file's buffer, so the copy above comes first and the discard after it.
    if (heldIn != nullptr) {
        heldIn->DiscardGOP();
        for (Clip& c : m_Clips)
            if (File(c, TSParser::kFifoVideo) == heldIn)
                ++c.movedUnits;
    }
    return r;
}

HXBRESULT ClipSplitter::OnVideo(const std::uint8_t* bytes, std::int32_t size, tsphost::FileFifo* heldIn) {
    // A unit held in a file has to be ended here too, or it would stay open in the last clip.
    if (m_bFailed) {
        if (heldIn != nullptr)
            heldIn->DiscardGOP();
        return HXBResult::Unexpected;
    }
    GOPFacts g;
    g.unit = m_lVideoUnits++;
    g.videoOffset = m_llVideoBytes;
    m_VideoStarts.push_back(static_cast<std::uint64_t>(m_llVideoBytes));
    g.videoBytes = size;
    // Its frames are counted when its frame index comes, before the next video unit.
    g.frames = 0;
    if (const auto header = GOPHeaderOfUnit(bytes, static_cast<std::size_t>(size))) {
        g.timecode = header->Timecode();
        g.gopHeader = header->Text();
        const UnitPictures pictures = PicturesOfUnit(bytes, static_cast<std::size_t>(size));
        g.span = pictures.span;
        g.firstPicture = pictures.first;
    }
    // An MPEG-2 unit without a GOP timecode cannot start a clip; an AVC unit counts as a GOP in
    // any case.
    const bool isGOP = m_bAvc || g.timecode;
    if (isGOP) {
        // The table learns how the stream counts from the GOP's timecode as its packs give it.
        FindFirstRecDate(&g, m_pScanner);
        m_Table.Observe(g);
        g.recLast = g.recFirst;
    }
    HXBRESULT r = HXBResult::Ok;
    // Each path that goes on to TakePendingIndex has advanced m_llVideoBytes, against which that
    // call compares the entries' offsets.
    if (m_Options.outDir.empty()) {
        if (isGOP)
            AddToTable(g);
        m_llVideoBytes += size;
    } else if (!isGOP) {
        r = CommitTrailingUnit(g, bytes, size, heldIn);
    } else if (!CommitGOP(g, bytes, size, heldIn, &r)) {
        return r;
    }
    TakePendingIndex(false);
    return r;
}

bool ClipSplitter::AddToTable(const GOPFacts& g) {
    const bool newRecording = m_Table.Add(g);
    m_lLastGOPUnit = g.unit;
    m_LastGOP = g;
    return newRecording;
}

HXBRESULT ClipSplitter::CommitTrailingUnit(const GOPFacts& g, const std::uint8_t* bytes, std::int32_t size,
                                           tsphost::FileFifo* heldIn) {
    HXBRESULT r = HXBResult::Ok;
    // Clip 0 is noted even while there is no clip, since the waiting unit will be flushed into the
    // first one.
    m_VideoClip.push_back(static_cast<std::int32_t>(m_Clips.empty() ? 0 : m_Clips.size() - 1));
    if (m_Clips.empty()) {
        m_Outputs.front().waiting.emplace_back(bytes, bytes + size);
    } else {
        r = CommitVideo(m_Clips.back(), bytes, size, heldIn);
        m_Clips.back().videoBytes += size;
        m_Clips.back().lastGOP = g.unit;
        ++m_Clips.back().videoUnits;
    }
    m_llVideoBytes += size;
    return r;
}

std::optional<BreakReason> ClipSplitter::LimitCut(std::int32_t size) const {
    const Clip& c = m_Clips.back();
    // The cut falls before the GOP that would pass the limit: with a limit of 100 bytes and 70 in
    // the clip, a GOP of 40 starts a new clip and one of 30 does not.
    if (m_Options.maxBytes > 0 && c.videoBytes > 0 && c.videoBytes + size > m_Options.maxBytes)
        return BreakReason::SizeLimit;
    // pictures grows as index units are counted. At 25 pictures per second and a limit of 60
    // seconds, the cut comes at the first GOP after 1500 pictures.
    if (m_Options.everySeconds > 0 && m_Options.picturesPerSecond > 0 &&
        static_cast<double>(c.pictures) / m_Options.picturesPerSecond >= m_Options.everySeconds)
        return BreakReason::TimeLimit;
    return std::nullopt;
}

// False means that no clip could be opened, with the error in r. g describes the GOP in the
// stream, own the same GOP in its clip: unit number and offset are counted anew there, and a
// leading cut makes it smaller.
bool ClipSplitter::CommitGOP(const GOPFacts& g, const std::uint8_t* bytes, std::int32_t size,
                             tsphost::FileFifo* heldIn, HXBRESULT* r) {
    const bool newRecording = AddToTable(g);
    std::optional<BreakReason> cut;
    if (m_Clips.empty() || newRecording)
        cut = newRecording ? m_Table.Recordings().back().reason : BreakReason::StartOfStream;
    else
        cut = LimitCut(size);
    // A clip cut in the stream starts with what decodes without the GOP before.
    std::optional<LeadingCut> leading;
    std::vector<std::uint8_t> trimmed;
    GOPFacts own = g;
    if (cut && !m_Clips.empty() && !m_bAvc)
        leading = FindLeadingPictures(bytes, static_cast<std::size_t>(size));
    if (leading) {
        // Of 1000 bytes with 200 to drop at 300, bytes 0 to 299 and 500 to 999 are kept, 800 in
        // all.
        trimmed.assign(bytes, bytes + leading->from);
        trimmed.insert(trimmed.end(), bytes + leading->from + leading->bytes, bytes + size);
        own.firstPicture = PicturesOfUnit(trimmed.data(), trimmed.size()).first;
        own.videoBytes = static_cast<std::int64_t>(trimmed.size());
        // The facts keep the stream's numbering, from which the clip is named and counted.
        CloseCutGOP(trimmed.data(), trimmed.size(), own.firstPicture, m_Table.FirstTimecode(own));
    }
    if (cut) {
        if (!OpenClip(own)) {
            if (heldIn != nullptr)
                heldIn->DiscardGOP();
            *r = HXBResult::Unexpected;
            return false;
        }
        m_Clips.back().reason = *cut;
        m_Clips.back().cutByLimit = !newRecording && m_Clips.size() > 1;
        m_Clips.back().leadingCut = leading;
    }
    Clip& clip = m_Clips.back();
    own.unit = clip.videoUnits;
    own.videoOffset = clip.videoBytes;
    clip.gops.push_back(own);
    // A leading cut comes with a new clip, so a held unit lies in another file and CommitVideo
    // copies the trimmed bytes instead of finishing the unit in place.
    if (leading) {
        // Copied from where the module wrote it, without the pictures dropped.
        *r = CommitVideo(clip, trimmed.data(), static_cast<std::int32_t>(trimmed.size()), heldIn);
    } else {
        *r = CommitVideo(clip, bytes, size, heldIn);
    }
    // The clip grows by what is written, the stream by the whole unit, because the index offsets
    // that come in count the dropped pictures too.
    clip.videoBytes += own.videoBytes;
    clip.lastGOP = g.unit;
    ++clip.videoUnits;
    m_VideoClip.push_back(static_cast<std::int32_t>(m_Clips.size() - 1));
    m_llVideoBytes += size;
    return true;
}

// Finds the last unit that starts at or before offset: with starts 0, 500 and 900, offsets 500 and
// 899 give unit 1, and the end of the video gives the last unit. Before the first unit the result
// is -1.
std::int32_t ClipSplitter::VideoUnitAt(std::uint64_t offset) const {
    const auto after = std::upper_bound(m_VideoStarts.begin(), m_VideoStarts.end(), offset);
    return static_cast<std::int32_t>(after - m_VideoStarts.begin()) - 1;
}

void ClipSplitter::TakePendingIndex(bool all) {
    // An index unit goes with the video unit its first entry points into, which has come once the
    // video has passed that offset: the module commits the video of some GOPs whose index it drops
    // (trick play), so the units cannot be paired by their numbers.
    std::size_t taken = 0;
    for (; taken < m_PendingIndex.size(); ++taken) {
        std::vector<std::uint8_t>& entries = m_PendingIndex[taken];
        const std::uint64_t offset = tsphost::FrameIndexEntry::Decode(entries.data()).streamOffset;
        // A unit holding the stream's closing entry alone points at the very end of the video,
        // never below it, so it stays here until Finish takes what is left.
        if (!all && offset >= static_cast<std::uint64_t>(m_llVideoBytes))
            break;
        TakeIndex(VideoUnitAt(offset), std::move(entries));
    }
    m_PendingIndex.erase(m_PendingIndex.begin(), m_PendingIndex.begin() + static_cast<std::ptrdiff_t>(taken));
}

void ClipSplitter::TakeIndex(std::int32_t unit, std::vector<std::uint8_t> entries) {
    CountIndex(unit, entries);
    if (!m_Options.outDir.empty())
        RouteIndex(unit, std::move(entries));
}

void ClipSplitter::CountIndex(std::int32_t unit, const std::vector<std::uint8_t>& entries) {
    // SetLastFacts completes the table's last GOP, so index units of other video units must not
    // count.
    if (unit != m_lLastGOPUnit)
        return;
    std::int32_t fields = 0;
    for (std::size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize)
        if (!IsClosingEntry(tsphost::FrameIndexEntry::Decode(entries.data() + at),
                            static_cast<std::uint64_t>(m_llVideoBytes), m_bAvc))
            ++fields;
    // Two entries a picture, one per field.
    m_LastGOP.frames = fields / 2;
    FindLastRecDate(&m_LastGOP, m_pScanner, m_Table);
    m_Table.SetLastFacts(m_LastGOP.frames, m_LastGOP.recLast);
    // The table keeps the stream's count and the clip its own: 15 frames with 2 dropped at the
    // start give 13.
    if (Clip* clip = ClipOfVideoUnit(unit)) {
        const std::int32_t frames =
            m_LastGOP.frames - (clip->leadingCut && unit == clip->firstGOP ? clip->leadingCut->pictures : 0);
        clip->pictures += frames;
        if (!clip->gops.empty()) {
            clip->gops.back().frames = frames;
            clip->gops.back().recLast = m_LastGOP.recLast;
        }
    }
}

HXBRESULT ClipSplitter::OnIndex(const std::uint8_t* bytes, std::int32_t size) {
    if (m_bFailed)
        return HXBResult::Unexpected;
    if (size < static_cast<std::int32_t>(kEntrySize))
        return HXBResult::Ok;
    // TakePendingIndex decodes the first entry without a size test, which is why shorter units are
    // turned away above.
    m_PendingIndex.emplace_back(bytes, bytes + size);
    TakePendingIndex(false);
    return HXBResult::Ok;
}

void ClipSplitter::RouteIndex(std::int32_t unit, std::vector<std::uint8_t> entries) {
    Clip* clip = ClipOfVideoUnit(unit);
    // Entries whose video unit has no clip go to the newest one. A closed clip has its closing
    // entry and takes nothing more.
    if (clip == nullptr)
        clip = m_Clips.empty() ? nullptr : &m_Clips.back();
    if (clip == nullptr || clip->closed) {
        m_Errors.push_back("frames.idx: index unit " + std::to_string(unit) + " has no clip to go to");
        return;
    }
    std::vector<tsphost::FrameIndexEntry> decoded;
    for (std::size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize)
        decoded.push_back(tsphost::FrameIndexEntry::Decode(entries.data() + at));
    if (clip->leadingCut && unit == clip->firstGOP)
        decoded =
            WithoutLeadingEntries(decoded, static_cast<std::uint64_t>(clip->videoStart), *clip->leadingCut);
    std::vector<std::uint8_t> rebased;
    rebased.reserve(entries.size());
    for (tsphost::FrameIndexEntry& entry : decoded) {
        // The stream's closing entry gives way to the clip's own.
        if (IsClosingEntry(entry, static_cast<std::uint64_t>(m_llVideoBytes), m_bAvc))
            continue;
        const auto start = static_cast<std::uint64_t>(clip->videoStart);
        // With videoStart 1000 and 200 bytes cut at 300, offset 1600 becomes 600 and then 400. An
        // offset before the clip is set to 0, as the unsigned subtraction would wrap.
        std::uint64_t offset = entry.streamOffset >= start ? entry.streamOffset - start : 0;
        if (clip->leadingCut && offset >= clip->leadingCut->from + clip->leadingCut->bytes)
            offset -= clip->leadingCut->bytes;
        entry.streamOffset = offset;
        std::uint8_t e[kEntrySize];
        entry.Encode(e);
        rebased.insert(rebased.end(), e, e + kEntrySize);
    }
    // One index unit is kept back because CloseClip has to add the closing entry to the clip's
    // last one; the next arrival shows that the held unit was not the last. A flag marks it, since
    // a held unit can be empty.
    if (clip->holdsIndex)
        WriteUnit(File(*clip, TSParser::kFifoFrameIndex), clip->heldIndex.data(), clip->heldIndex.size());
    clip->heldIndex = std::move(rebased);
    clip->holdsIndex = true;
}

HXBRESULT ClipSplitter::OnOther(std::int32_t fifo, const std::uint8_t* bytes, std::int32_t size) {
    if (m_Options.outDir.empty())
        return HXBResult::Ok;
    if (m_bFailed)
        return HXBResult::Unexpected;
    if (m_Clips.empty()) {
        for (Output& o : m_Outputs)
            if (o.fifo == fifo)
                o.waiting.emplace_back(bytes, bytes + size);
        return HXBResult::Ok;
    }
    return WriteUnit(File(m_Clips.back(), fifo), bytes, static_cast<std::size_t>(size));
}

void ClipSplitter::CloseClip(Clip& clip) {
    if (clip.closed)
        return;
    if (tsphost::FileFifo* index = File(clip, TSParser::kFifoFrameIndex)) {
        std::vector<std::uint8_t> last = std::move(clip.heldIndex);
        std::uint8_t closing[kEntrySize];
        // Counted in the clip's own bytes, without a leading cut's pictures, as the rewritten
        // offsets are.
        const auto end = static_cast<std::uint64_t>(clip.videoBytes);
        // Each format closes the clip as the module closes a stream.
        tsphost::FrameIndexEntry entry = tsphost::FrameIndexEntry::Mpeg2StreamEnd(end);
        if (m_bAvc && last.size() >= kEntrySize) {
            entry = tsphost::FrameIndexEntry::Decode(last.data() + last.size() - kEntrySize);
            entry.streamOffset = end;
        }
        entry.Encode(closing);
        last.insert(last.end(), closing, closing + kEntrySize);
        WriteUnit(index, last.data(), last.size());
    }
    clip.heldIndex.clear();
    clip.holdsIndex = false;
    for (auto& o : clip.outputs)
        o.unit->Close();
    clip.closed = true;
}

void ClipSplitter::Finish(std::int64_t inputEnd) {
    // The order matters: entries still open or pending go out while the clips can take them, then
    // the clips close. The ledgers come last because ClipInputEnd needs the input's end.
    for (auto& out : m_Outputs)
        if (out.records)
            out.records->FinishOpen();
    TakePendingIndex(true);
    for (Clip& c : m_Clips)
        CloseClip(c);
    m_Table.SetInputEnd(inputEnd);
    m_llInputEnd = inputEnd;
    for (Clip& c : m_Clips)
        c.ledger->SetRecordingFacts(c.gops, m_Table, ClipInputEnd(c));
}

std::int64_t ClipSplitter::ClipInputEnd(const Clip& clip) const {
    // The clip is found by address, so it has to be an element of m_Clips. It ends where the next
    // clip's first GOP begins in the input or, for the last clip or an unknown offset, at the
    // input's end.
    for (std::size_t i = 0; i + 1 < m_Clips.size(); ++i)
        if (&m_Clips[i] == &clip && !m_Clips[i + 1].gops.empty() && m_Clips[i + 1].gops[0].inputOffset)
            return *m_Clips[i + 1].gops[0].inputOffset;
    return m_llInputEnd;
}

std::vector<Recording> ClipSplitter::ClipRecordings(const Clip& clip) const {
    // A fresh table sees this clip's GOPs alone, numbered within the clip. It cannot know what
    // came before them, so the first recording takes the reason the clip was opened for.
    RecordingsTable table(m_Options.pictureRate, m_Options.breakGapSeconds);
    for (const GOPFacts& g : clip.gops)
        table.Add(g);
    table.SetInputEnd(ClipInputEnd(clip));
    std::vector<Recording> recordings = table.Recordings();
    if (!recordings.empty())
        recordings[0].reason = clip.reason;
    return recordings;
}

std::vector<std::string> ClipSplitter::Errors() const {
    // The splitter's own errors come first, then those of the passes, then those of the clips'
    // files, so the list is not in order of time.
    std::vector<std::string> all = m_Errors;
    for (const Output& o : m_Outputs)
        if (o.units)
            all.insert(all.end(), o.units->Errors().begin(), o.units->Errors().end());
        else if (o.video)
            all.insert(all.end(), o.video->Stage().Errors().begin(), o.video->Stage().Errors().end());
    for (const Clip& c : m_Clips)
        for (const auto& o : c.outputs)
            all.insert(all.end(), o.unit->Errors().begin(), o.unit->Errors().end());
    return all;
}

} // namespace tsparse
