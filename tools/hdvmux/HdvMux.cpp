#include "HdvMux.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ByteWriter.h"
#include "Fail.h"
#include "FramePacks.h"
#include "Pes.h"
#include "Psi.h"
#include "TsPacket.h"

namespace hdvmux {

namespace {

constexpr std::size_t kPacket = 188;
constexpr std::uint8_t kVideoStreamId = 0xE0;
constexpr std::uint8_t kMpegAudioStreamId = 0xC0;
constexpr std::uint8_t kPrivateStream1 = 0xBD;
// Registration descriptor byte that says trick play, and the one for normal play.
constexpr std::uint8_t kShuttlingOn = 0x41;
constexpr std::uint8_t kShuttlingOff = 0x00;
// Fast forward, no field restriction, intra slice refresh.
constexpr std::uint8_t kTrickModeFastForward = 0x04;
// Each unit leaves the multiplexer this long before it is decoded (90 kHz).
constexpr std::int64_t kLead = 45000;
// PTS and DTS have 33 bits.
constexpr std::uint64_t kTimeStampMask = (std::uint64_t{1} << 33) - 1;
// One packet at 40 Mbit/s, in 27 MHz ticks.
constexpr std::uint64_t kPacketTicks = 1015;

int NominalRate(std::uint8_t frameRateCode) {
    static constexpr std::array<int, 9> kNominal = {0, 24, 24, 25, 30, 30, 50, 60, 60};
    return frameRateCode < kNominal.size() ? kNominal[frameRateCode] : 0;
}

bool DropFrameRate(std::uint8_t frameRateCode) {
    return frameRateCode == 4 || frameRateCode == 7;
}

int DroppedPerMinute(int base) {
    return base / 15;
}

long FramesPerDay(int base, bool dropFrame) {
    const long nominal = 86400L * base;
    return dropFrame ? nominal - DroppedPerMinute(base) * (1440L - 144L) : nominal;
}

std::uint8_t Bcd(int value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

// Rec date (timezone, day, month, year) and rec time (frames, seconds, minutes, hours), BCD; unused 0xFF.
std::array<std::uint8_t, 8> RecDateTime(const Options& o, const Timecode& tc) {
    return {0xFF, Bcd(o.recDay),   Bcd(o.recMonth), Bcd(o.recYear),
            0xFF, Bcd(tc.seconds), Bcd(tc.minutes), Bcd(tc.hours)};
}

struct Unit {
    std::int64_t send = 0; // 90 kHz
    bool video = true;
    std::size_t index = 0;
};

} // namespace

bool ParseTimecode(const std::string& text, Timecode* out) {
    const std::optional<Timecode> tc = tsphost::ParseTimecode(text);
    // Stricter than the host's: ';' alone marks drop frame, and no rate counts past frame 59.
    if (!tc || text.find('.') != std::string::npos || tc->frames > 59)
        return false;
    *out = *tc;
    return true;
}

int TimecodeBase(int frameRate) {
    return tsphost::TimecodeRate(frameRate);
}

long FrameNumber(const Timecode& tc, int base) {
    if (base <= 0 || tc.frames >= base)
        return -1;
    const long minutes = 60L * tc.hours + tc.minutes;
    long n = (minutes * 60 + tc.seconds) * base + tc.frames;
    if (!tc.dropFrame)
        return n;
    const int drop = DroppedPerMinute(base);
    if (drop == 0)
        return -1;
    if (tc.seconds == 0 && tc.frames < drop && tc.minutes % 10 != 0)
        return -1;
    return n - drop * (minutes - minutes / 10);
}

Timecode FromFrameNumber(long frame, int base, bool dropFrame) {
    const long day = FramesPerDay(base, dropFrame);
    frame %= day;
    if (frame < 0)
        frame += day;
    if (dropFrame) {
        const long drop = DroppedPerMinute(base);
        const long per10 = base * 600L - drop * 9;
        const long perMinute = base * 60L - drop;
        const long tens = frame / per10;
        const long rest = frame % per10;
        frame += drop * 9 * tens + (rest > drop ? drop * ((rest - drop) / perMinute) : 0);
    }
    Timecode tc;
    tc.dropFrame = dropFrame;
    tc.frames = static_cast<int>(frame % base);
    const long seconds = frame / base;
    tc.seconds = static_cast<int>(seconds % 60);
    tc.minutes = static_cast<int>((seconds / 60) % 60);
    tc.hours = static_cast<int>(seconds / 3600);
    return tc;
}

// The stream with each GOP that inTrickPlay names cut to its first picture in stream order, the I
// picture, renumbered as the GOP's only one.
template <typename InTrickPlay>
bool IntraOnly(const std::vector<std::uint8_t>& es, const VideoStream& vs, InTrickPlay inTrickPlay,
               std::vector<std::uint8_t>* out, std::string* error) {
    out->clear();
    std::size_t gop = 0;
    for (std::size_t i = 0; i < vs.pictures.size(); ++i) {
        const CodedPicture& p = vs.pictures[i];
        if (p.gopHeader && i > 0)
            ++gop;
        const bool trick = inTrickPlay(gop);
        if (trick && !p.gopHeader)
            continue;
        const std::size_t at = out->size();
        out->insert(out->end(), es.begin() + static_cast<long>(p.offset),
                    es.begin() + static_cast<long>(p.offset + p.size));
        if (!trick)
            continue;
        if (p.codingType != kCodingType::I)
            return Fail(error, "trick play GOP " + std::to_string(gop) + " does not begin with an I picture");
        // temporal_reference: the 10 bits after the picture start code.
        for (std::size_t k = at; k + 5 < out->size(); ++k) {
            if ((*out)[k] == 0 && (*out)[k + 1] == 0 && (*out)[k + 2] == 1 && (*out)[k + 3] == 0) {
                (*out)[k + 4] = 0;
                (*out)[k + 5] &= 0x3F;
                break;
            }
        }
    }
    return true;
}

namespace {

// One program on its way to packets. Each step works on what the ones before it found: the streams,
// how their frames are counted, every picture's and audio frame's time stamps, then the packets.
class ProgramMux {
public:
    ProgramMux(const std::vector<std::uint8_t>& given, const std::vector<std::uint8_t>* audio,
               const Options& options, MuxResult* out)
        : m_given(given), m_audio(audio), m_options(options), m_out(out) {}

    bool ReadStreams(std::string* error);
    bool CountFrames(std::string* error);
    bool CheckEdits(std::string* error) const;
    bool RecordPictures(std::string* error);
    void RecordAudio();
    void WritePackets();
    // The packets, each 188 bytes behind its arrival time prefix where the options ask for 192.
    std::vector<std::uint8_t> Stream();

private:
    bool InTrickPlay(std::size_t gop) const;
    bool VauxSilent(std::size_t gop) const {
        return m_options.silentVauxFrom && gop >= *m_options.silentVauxFrom;
    }
    void JumpTimeStamps(const std::vector<Unit>& units);
    bool IntraOnlyGop(std::size_t gop) const;
    std::uint64_t FrameTime(std::uint64_t n) const { return n * 90000u * m_den / m_num; }
    Timecode Shown(long frame) const;
    tsptest::PmtSection ProgramMap(bool shuttling) const;
    std::vector<Unit> Units() const;
    // Every packet written so far gets its arrival time: one packet time apart, none before send.
    void Stamp(std::int64_t send);
    void WriteAudio(const AudioRecord& a);
    void WritePackPacket(const PictureRecord& r, std::int64_t send);
    void WritePicture(const PictureRecord& r, bool mapChanges);
    void WriteFramePack(const PictureRecord& r);

    const std::vector<std::uint8_t>& m_given;
    const std::vector<std::uint8_t>* m_audio;
    const Options& m_options;
    MuxResult* m_out;

    VideoStream m_vs;
    // The video with its intra-only trick play GOPs cut to their I pictures, where there are any.
    std::vector<std::uint8_t> m_cut;
    const std::vector<std::uint8_t>* m_video = &m_given;
    bool m_withVaux = false;
    AudioStream m_as;
    // Audio frame packs go with MPEG-1 audio, as HDV carries it.
    bool m_withAaux = false;

    std::uint32_t m_num = 0, m_den = 0;
    int m_base = 0;
    int m_tcBase = 0;
    long m_perValue = 1;
    Timecode m_start;
    long m_startFrame = 0;
    // GOPs in stream order: each begins at a picture with a GOP header; one past the last ends them.
    std::vector<std::size_t> m_gopStart;
    std::size_t m_gopCount = 0;
    std::vector<long> m_gopFrames;

    tsptest::TsMux m_mux;
    std::vector<std::uint64_t> m_arrival; // 27 MHz, one per packet
    std::uint64_t m_clock = 0;
    std::uint32_t m_etn = 0;
};

bool ProgramMux::InTrickPlay(std::size_t gop) const {
    return std::any_of(m_options.trickPlay.begin(), m_options.trickPlay.end(),
                       [&](const TrickPlay& t) { return gop >= t.first && gop < t.first + t.count; });
}

bool ProgramMux::IntraOnlyGop(std::size_t gop) const {
    return std::any_of(m_options.trickPlay.begin(), m_options.trickPlay.end(), [&](const TrickPlay& t) {
        return t.intraOnly && gop >= t.first && gop < t.first + t.count;
    });
}

bool ProgramMux::ReadStreams(std::string* error) {
    if (LooksLikeH264(m_given)) {
        if (!ScanH264Video(m_given, &m_vs, error))
            return false;
        m_vs.frameRateCode = m_options.h264FrameRateCode;
    } else if (!ScanMpeg2Video(m_given, &m_vs, error)) {
        return false;
    }
    if (std::any_of(m_options.trickPlay.begin(), m_options.trickPlay.end(),
                    [](const TrickPlay& t) { return t.intraOnly; })) {
        if (m_vs.h264)
            return Fail(error, "intra-only trick play needs MPEG-2 video");
        const auto intraOnly = [this](std::size_t gop) { return IntraOnlyGop(gop); };
        if (!IntraOnly(m_given, m_vs, intraOnly, &m_cut, error) || !ScanMpeg2Video(m_cut, &m_vs, error))
            return false;
        m_video = &m_cut;
    }
    m_withVaux = m_options.vaux && !m_vs.h264;
    if (m_audio && !ScanAudio(*m_audio, &m_as, error))
        return false;
    m_withAaux = m_audio && m_options.aaux && m_as.kind == AudioKind::Mpeg1;
    return true;
}

bool ProgramMux::CountFrames(std::string* error) {
    if (!FrameRate(m_vs.frameRateCode, &m_num, &m_den))
        return Fail(error, "reserved frame_rate_code");
    m_base = NominalRate(m_vs.frameRateCode);
    m_out->frameDuration = static_cast<std::uint32_t>(FrameTime(1));
    m_out->packetSize = m_options.packetSize;

    for (std::size_t i = 0; i < m_vs.pictures.size(); ++i) {
        if (m_vs.pictures[i].gopHeader)
            m_gopStart.push_back(i);
    }
    m_gopStart.push_back(m_vs.pictures.size());
    m_gopCount = m_gopStart.size() - 1;

    // HDV counts 720p at 50 and 60 frames per second in frame pairs: the frame packs' and packs'
    // timecodes run at 25 and 30, two frames to a value. Frames are counted at the full rate here and
    // shown at the timecode's.
    m_tcBase = TimecodeBase(m_base);
    m_perValue = m_tcBase > 0 ? m_base / m_tcBase : 1;
    const GopTimecode& g0 = m_vs.pictures.front().gopTimecode;
    // The encoder's GOP header counts at the full rate; the options' timecodes at the timecode's.
    m_start = m_options.startTimecode.value_or(
        Timecode{g0.hours, g0.minutes, g0.seconds, g0.pictures, g0.dropFrame});
    if (m_start.dropFrame && !DropFrameRate(m_vs.frameRateCode))
        return Fail(error, "drop frame needs 29.97 or 59.94 frames per second");
    m_startFrame =
        m_options.startTimecode ? FrameNumber(m_start, m_tcBase) * m_perValue : FrameNumber(m_start, m_base);
    if (m_startFrame < 0)
        return Fail(error, "start timecode " + FormatTimecode(m_start) + " does not exist at this rate");
    return true;
}

bool ProgramMux::CheckEdits(std::string* error) const {
    for (const RecordingBreak& b : m_options.breaks) {
        if (b.gop >= m_gopCount || FrameNumber(b.timecode, m_tcBase) < 0 ||
            b.timecode.dropFrame != m_start.dropFrame)
            return Fail(error, "recording break at GOP " + std::to_string(b.gop) + " cannot be applied");
    }
    for (const TrickPlay& t : m_options.trickPlay) {
        if (t.count == 0 || t.first + t.count > m_gopCount)
            return Fail(error, "trick play stretch past the last GOP");
    }
    if (m_options.silentVauxFrom && !m_withVaux)
        return Fail(error, "silent VAUX needs video frame packs");
    if (m_options.silentVauxFrom && *m_options.silentVauxFrom >= m_gopCount)
        return Fail(error,
                    "silent VAUX from GOP " + std::to_string(*m_options.silentVauxFrom) + ": no such GOP");
    for (const TimeStampJump& j : m_options.timeStampJumps) {
        if (j.gop >= m_gopCount)
            return Fail(error, "time stamp jump at GOP " + std::to_string(j.gop) + ": no such GOP");
    }
    return true;
}

Timecode ProgramMux::Shown(long frame) const {
    return FromFrameNumber(frame / m_perValue, m_tcBase, m_start.dropFrame);
}

bool ProgramMux::RecordPictures(std::string* error) {
    long gopFrame = m_startFrame;
    std::uint64_t displayed = 0;
    for (std::size_t g = 0; g < m_gopCount; ++g) {
        for (const RecordingBreak& b : m_options.breaks) {
            if (b.gop == g)
                gopFrame = FrameNumber(b.timecode, m_tcBase) * m_perValue;
        }
        const std::size_t n = m_gopStart[g + 1] - m_gopStart[g];
        m_out->gopTimecodes.push_back(Shown(gopFrame));
        m_gopFrames.push_back(gopFrame);
        for (std::size_t i = m_gopStart[g]; i < m_gopStart[g + 1]; ++i) {
            const CodedPicture& p = m_vs.pictures[i];
            if (p.temporalReference >= n)
                return Fail(error, "video: temporal reference " + std::to_string(p.temporalReference) +
                                       " outside its GOP of " + std::to_string(n) + " pictures");
            PictureRecord r;
            r.gop = g;
            r.temporalReference = p.temporalReference;
            r.codingType = p.codingType;
            r.dts = m_options.firstDts + FrameTime(i);
            // One picture of reordering delay: every picture is shown no earlier than it is decoded.
            r.pts = m_options.firstDts + FrameTime(displayed + p.temporalReference + 1);
            r.trickPlay = InTrickPlay(g);
            r.timecode = Shown(gopFrame + p.temporalReference);
            r.esOffset = p.offset;
            r.esSize = p.size;
            m_out->pictures.push_back(r);
        }
        gopFrame += static_cast<long>(n);
        displayed += n;
    }
    return true;
}

void ProgramMux::RecordAudio() {
    const std::uint64_t firstPts = m_options.firstDts + FrameTime(1);
    for (std::size_t j = 0; j < m_as.frames.size(); ++j) {
        const std::uint64_t pts = firstPts + std::uint64_t{j} * m_as.samplesPerFrame * 90000u /
                                                 std::max<std::uint32_t>(m_as.sampleRate, 1);
        m_out->audio.push_back(AudioRecord{pts, m_as.frames[j].offset, m_as.frames[j].size});
    }
}

tsptest::PmtSection ProgramMux::ProgramMap(bool shuttling) const {
    tsptest::PmtSection pmt;
    pmt.PointerField()
        .PcrPid(kPid::Pack)
        .ProgramInfo(tsptest::SonyRegistrationDescriptor(shuttling ? kShuttlingOn : kShuttlingOff));
    pmt.Stream(m_vs.h264 ? kStreamType::H264Video : kStreamType::Mpeg2Video, kPid::Video);
    if (m_audio)
        pmt.Stream(m_as.kind == AudioKind::Mpeg1 ? kStreamType::Mpeg1Audio : kStreamType::Ac3Audio,
                   kPid::Audio);
    if (m_withAaux)
        pmt.Stream(kStreamType::AAUX, kPid::AAUX);
    if (m_withVaux)
        pmt.Stream(kStreamType::VAUX, kPid::VAUX);
    pmt.Stream(kStreamType::PackData, kPid::Pack);
    return pmt;
}

std::vector<Unit> ProgramMux::Units() const {
    std::vector<Unit> units;
    for (std::size_t i = 0; i < m_out->pictures.size(); ++i)
        units.push_back(Unit{static_cast<std::int64_t>(m_out->pictures[i].dts) - kLead, true, i});
    for (std::size_t j = 0; j < m_out->audio.size(); ++j)
        units.push_back(Unit{static_cast<std::int64_t>(m_out->audio[j].pts) - kLead, false, j});
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit& a, const Unit& b) { return a.send < b.send; });
    return units;
}

void ProgramMux::Stamp(std::int64_t send) {
    const std::uint64_t earliest = send > 0 ? static_cast<std::uint64_t>(send) * 300 : 0;
    while (m_arrival.size() < m_mux.PacketCount()) {
        m_clock = m_arrival.empty() ? earliest : std::max(m_clock + kPacketTicks, earliest);
        m_arrival.push_back(m_clock);
    }
}

void ProgramMux::WriteAudio(const AudioRecord& a) {
    tsptest::PesPacket pes(m_as.kind == AudioKind::Mpeg1 ? kMpegAudioStreamId : kPrivateStream1);
    pes.DataAlignment().Pts(a.pts).Payload(
        std::vector<std::uint8_t>(m_audio->begin() + static_cast<long>(a.esOffset),
                                  m_audio->begin() + static_cast<long>(a.esOffset + a.esSize)));
    pes.PacketLength(static_cast<std::uint16_t>(pes.HeaderData().size() + a.esSize));
    m_mux.Pes(kPid::Audio, pes.Bytes());
    if (m_withAaux) {
        tsptest::PesPacket aaux(kPrivateStream1);
        const std::vector<std::uint8_t> pack = tsptest::AudioFramePack().Bytes();
        aaux.Pts(a.pts).Payload(pack);
        aaux.PacketLength(static_cast<std::uint16_t>(aaux.HeaderData().size() + pack.size()));
        m_mux.Pes(kPid::AAUX, aaux.Bytes());
    }
}

// The pack PID carries the PCR, and the picture's recording timecode when asked.
void ProgramMux::WritePackPacket(const PictureRecord& r, std::int64_t send) {
    tsptest::TsPacket packPacket;
    // Adaptation field only: the continuity counter does not advance.
    packPacket.Pid(kPid::Pack).ContinuityCounter(0);
    const std::uint64_t pcr =
        std::max(m_clock + kPacketTicks, static_cast<std::uint64_t>(std::max<std::int64_t>(send, 0)) * 300);
    packPacket.Pcr(pcr / 300, static_cast<std::uint16_t>(pcr % 300));
    if (m_options.packData) {
        tsptest::HdvPackData packs;
        packs.Ttc(r.timecode.hours, r.timecode.minutes, r.timecode.seconds, r.timecode.frames,
                  r.timecode.dropFrame);
        packPacket.PrivateData(packs.Bytes());
    }
    packPacket.StuffInAdaptationField();
    m_mux.RawPacket(packPacket.Bytes());
}

void ProgramMux::WritePicture(const PictureRecord& r, bool mapChanges) {
    // DTS also where it equals the PTS: a reader matches frame packs to pictures by it.
    tsptest::PesPacket pes(kVideoStreamId);
    pes.DataAlignment().Pts(r.pts).Dts(r.dts);
    if (r.trickPlay)
        pes.TrickMode(kTrickModeFastForward);
    pes.Payload(std::vector<std::uint8_t>(m_video->begin() + static_cast<long>(r.esOffset),
                                          m_video->begin() + static_cast<long>(r.esOffset + r.esSize)));
    m_mux.Pes(kPid::Video, pes.Bytes());
    // After the picture that opens the GOP: a reader closes the GOP before at this picture's
    // sequence header, and that GOP must not yet look like trick play.
    if (mapChanges)
        m_mux.Map(ProgramMap(r.trickPlay)).Tables();

    // After its picture, so that the reader has the picture when the pack comes.
    if (m_withVaux && !VauxSilent(r.gop))
        WriteFramePack(r);
}

// The reader files a pack two pictures back in display order, so it carries that picture's timecode.
void ProgramMux::WriteFramePack(const PictureRecord& r) {
    const std::uint16_t target = r.temporalReference >= 2 ? r.temporalReference - 2 : 0;
    const Timecode tc = Shown(m_gopFrames[r.gop] + target);
    tsptest::VideoFramePack pack;
    pack.Etn(m_etn++).NumberOfVideoFrames(1).Dts(r.dts);
    pack.HorizontalSize(m_vs.horizontalSize).VerticalSize(m_vs.verticalSize);
    pack.FrameRateCode(m_vs.frameRateCode).AspectRatio(m_vs.aspectRatio);
    pack.RecordingDateTime(RecDateTime(m_options, tc));
    if (r.trickPlay)
        pack.NoTimecode();
    else
        pack.Timecode(tc.hours, tc.minutes, tc.seconds, tc.frames).DropFrame(tc.dropFrame);
    const std::vector<std::uint8_t> bytes = pack.Bytes();
    tsptest::PesPacket vaux(kPrivateStream1);
    vaux.Pts(r.pts).Dts(r.dts);
    vaux.Payload(bytes);
    vaux.PacketLength(static_cast<std::uint16_t>(vaux.HeaderData().size() + bytes.size()));
    m_mux.Pes(kPid::VAUX, vaux.Bytes());
}

// In the order the units are sent: a restarted clock moves everything sent after it.
void ProgramMux::JumpTimeStamps(const std::vector<Unit>& units) {
    if (m_options.timeStampJumps.empty())
        return;
    // Modulo 2^64, which 2^33 divides: a negative jump wraps as the 33-bit field does.
    std::uint64_t offset = 0;
    std::size_t nextGop = 0; // the GOPs below it have their jumps in offset
    for (const Unit& u : units) {
        if (u.video) {
            const std::size_t gop = m_out->pictures[u.index].gop;
            for (const TimeStampJump& j : m_options.timeStampJumps) {
                if (j.gop >= nextGop && j.gop <= gop)
                    offset += static_cast<std::uint64_t>(j.ticks);
            }
            nextGop = std::max(nextGop, gop + 1);
        }
        if (offset == 0)
            continue;
        if (u.video) {
            PictureRecord& r = m_out->pictures[u.index];
            r.pts = (r.pts + offset) & kTimeStampMask;
            r.dts = (r.dts + offset) & kTimeStampMask;
        } else {
            AudioRecord& a = m_out->audio[u.index];
            a.pts = (a.pts + offset) & kTimeStampMask;
        }
    }
}

void ProgramMux::WritePackets() {
    const std::vector<Unit> units = Units();
    JumpTimeStamps(units);
    m_mux.Map(ProgramMap(InTrickPlay(0))).TablesEvery(m_options.tablesEvery);
    m_mux.Tables();
    Stamp(units.empty() ? 0 : units.front().send);
    std::size_t lastGop = 0;
    for (const Unit& u : units) {
        if (!u.video) {
            WriteAudio(m_out->audio[u.index]);
            Stamp(u.send);
            continue;
        }
        const PictureRecord& r = m_out->pictures[u.index];
        const bool mapChanges = r.gop != lastGop && InTrickPlay(r.gop) != InTrickPlay(lastGop);
        lastGop = r.gop;
        Stamp(u.send);
        WritePackPacket(r, u.send);
        Stamp(u.send);
        WritePicture(r, mapChanges);
        Stamp(u.send);
    }
}

std::vector<std::uint8_t> ProgramMux::Stream() {
    std::vector<std::uint8_t> stream188 = m_mux.Bytes();
    m_out->packetCount = m_mux.PacketCount();
    if (m_options.packetSize == kPacket)
        return stream188;
    tsptest::ByteWriter w;
    for (std::size_t i = 0; i < m_out->packetCount; ++i) {
        // copy_permission_indicator 00, then the arrival time in 30 bits.
        w.BE32(static_cast<std::uint32_t>(m_arrival[i] & 0x3FFFFFFF));
        w.Bytes(&stream188[i * kPacket], kPacket);
    }
    return w.Take();
}

} // namespace

bool Mux(const std::vector<std::uint8_t>& given, const std::vector<std::uint8_t>* audio,
         const Options& options, MuxResult* out, std::string* error) {
    *out = MuxResult();
    if (options.packetSize != 188 && options.packetSize != 192)
        return Fail(error, "packets are 188 or 192 bytes");
    if (options.firstDts == 0)
        return Fail(error, "the first DTS must not be 0");
    ProgramMux program(given, audio, options, out);
    if (!program.ReadStreams(error) || !program.CountFrames(error) || !program.CheckEdits(error) ||
        !program.RecordPictures(error))
        return false;
    program.RecordAudio();
    program.WritePackets();
    out->stream = program.Stream();
    return ApplyFaults(&out->stream, options.packetSize, options.faults, error);
}

} // namespace hdvmux
