#include "HdvMux.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ByteWriter.h"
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
// One packet at 40 Mbit/s, in 27 MHz ticks.
constexpr std::uint64_t kPacketTicks = 1015;

bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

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
    // hdvmux takes ';' alone for drop frame, and no frame number that no rate counts to.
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

bool ApplyFaults(std::vector<std::uint8_t>* stream, std::size_t packetSize, const std::vector<Fault>& faults,
                 std::string* error) {
    for (const Fault& f : faults) {
        const bool cut = f.kind == FaultKind::CutEnd;
        if (!cut && (f.packet + 1) * packetSize > stream->size())
            return Fail(error, "fault: no packet " + std::to_string(f.packet));
        switch (f.kind) {
        case FaultKind::FlipByte:
            if (f.offset >= kPacket)
                return Fail(error, "fault: a packet has 188 bytes");
            (*stream)[f.packet * packetSize + (packetSize - kPacket) + f.offset] ^= f.mask;
            break;
        case FaultKind::DropPacket:
            *stream = tsptest::DropPacket(*stream, packetSize, f.packet);
            break;
        case FaultKind::DoublePacket:
            *stream = tsptest::DoublePacket(*stream, packetSize, f.packet);
            break;
        case FaultKind::CutEnd:
            *stream = tsptest::CutEnd(std::move(*stream), f.byteCount);
            break;
        }
    }
    return true;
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

bool Mux(const std::vector<std::uint8_t>& given, const std::vector<std::uint8_t>* audio,
         const Options& options, MuxResult* out, std::string* error) {
    *out = MuxResult();
    if (options.packetSize != 188 && options.packetSize != 192)
        return Fail(error, "packets are 188 or 192 bytes");
    if (options.firstDts == 0)
        return Fail(error, "the first DTS must not be 0");
    VideoStream vs;
    const std::vector<std::uint8_t>* es = &given;
    std::vector<std::uint8_t> cut;
    if (LooksLikeH264(given)) {
        if (!ScanH264Video(given, &vs, error))
            return false;
        vs.frameRateCode = options.h264FrameRateCode;
    } else if (!ScanMpeg2Video(given, &vs, error)) {
        return false;
    }
    const auto intraOnly = [&](std::size_t gop) {
        return std::any_of(options.trickPlay.begin(), options.trickPlay.end(), [&](const TrickPlay& t) {
            return t.intraOnly && gop >= t.first && gop < t.first + t.count;
        });
    };
    if (std::any_of(options.trickPlay.begin(), options.trickPlay.end(),
                    [](const TrickPlay& t) { return t.intraOnly; })) {
        if (vs.h264)
            return Fail(error, "intra-only trick play needs MPEG-2 video");
        if (!IntraOnly(given, vs, intraOnly, &cut, error) || !ScanMpeg2Video(cut, &vs, error))
            return false;
        es = &cut;
    }
    const std::vector<std::uint8_t>& video = *es;
    const bool withVaux = options.vaux && !vs.h264;
    AudioStream as;
    if (audio && !ScanAudio(*audio, &as, error))
        return false;

    std::uint32_t num = 0, den = 0;
    if (!FrameRate(vs.frameRateCode, &num, &den))
        return Fail(error, "reserved frame_rate_code");
    const int base = NominalRate(vs.frameRateCode);
    const auto frameTime = [&](std::uint64_t n) { return n * 90000u * den / num; };
    out->frameDuration = static_cast<std::uint32_t>(frameTime(1));
    out->packetSize = options.packetSize;

    // GOPs in stream order: each begins at a picture with a GOP header.
    std::vector<std::size_t> gopStart;
    for (std::size_t i = 0; i < vs.pictures.size(); ++i) {
        if (vs.pictures[i].gopHeader)
            gopStart.push_back(i);
    }
    gopStart.push_back(vs.pictures.size());
    const std::size_t gopCount = gopStart.size() - 1;

    // HDV counts 720p at 50 and 60 frames per second in frame pairs: the frame packs' and packs'
    // timecodes run at 25 and 30, two frames to a value. Frames are counted at the full rate here and
    // shown at the timecode's.
    const int tcBase = TimecodeBase(base);
    const long perValue = tcBase > 0 ? base / tcBase : 1;
    const auto shown = [&](long frame, bool dropFrame) {
        return FromFrameNumber(frame / perValue, tcBase, dropFrame);
    };
    const GopTimecode& g0 = vs.pictures.front().gopTimecode;
    // The encoder's GOP header counts at the full rate; the options' timecodes at the timecode's.
    Timecode start =
        options.startTimecode.value_or(Timecode{g0.hours, g0.minutes, g0.seconds, g0.pictures, g0.dropFrame});
    if (start.dropFrame && !DropFrameRate(vs.frameRateCode))
        return Fail(error, "drop frame needs 29.97 or 59.94 frames per second");
    const long startFrame =
        options.startTimecode ? FrameNumber(start, tcBase) * perValue : FrameNumber(start, base);
    if (startFrame < 0)
        return Fail(error, "start timecode " + FormatTimecode(start) + " does not exist at this rate");
    for (const RecordingBreak& b : options.breaks) {
        if (b.gop >= gopCount || FrameNumber(b.timecode, tcBase) < 0 ||
            b.timecode.dropFrame != start.dropFrame)
            return Fail(error, "recording break at GOP " + std::to_string(b.gop) + " cannot be applied");
    }
    for (const TrickPlay& t : options.trickPlay) {
        if (t.count == 0 || t.first + t.count > gopCount)
            return Fail(error, "trick play stretch past the last GOP");
    }
    const auto inTrickPlay = [&](std::size_t gop) {
        return std::any_of(options.trickPlay.begin(), options.trickPlay.end(),
                           [&](const TrickPlay& t) { return gop >= t.first && gop < t.first + t.count; });
    };

    // Time stamps and timecodes of every picture.
    long gopFrame = startFrame;
    std::vector<long> gopFrames;
    std::uint64_t displayed = 0;
    for (std::size_t g = 0; g < gopCount; ++g) {
        for (const RecordingBreak& b : options.breaks) {
            if (b.gop == g)
                gopFrame = FrameNumber(b.timecode, tcBase) * perValue;
        }
        const std::size_t n = gopStart[g + 1] - gopStart[g];
        out->gopTimecodes.push_back(shown(gopFrame, start.dropFrame));
        gopFrames.push_back(gopFrame);
        for (std::size_t i = gopStart[g]; i < gopStart[g + 1]; ++i) {
            const CodedPicture& p = vs.pictures[i];
            if (p.temporalReference >= n)
                return Fail(error, "video: temporal reference " + std::to_string(p.temporalReference) +
                                       " outside its GOP of " + std::to_string(n) + " pictures");
            PictureRecord r;
            r.gop = g;
            r.temporalReference = p.temporalReference;
            r.codingType = p.codingType;
            r.dts = options.firstDts + frameTime(i);
            // One picture of reordering delay: every picture is shown no earlier than it is decoded.
            r.pts = options.firstDts + frameTime(displayed + p.temporalReference + 1);
            r.trickPlay = inTrickPlay(g);
            r.timecode = shown(gopFrame + p.temporalReference, start.dropFrame);
            r.esOffset = p.offset;
            r.esSize = p.size;
            out->pictures.push_back(r);
        }
        gopFrame += static_cast<long>(n);
        displayed += n;
    }

    const std::uint64_t firstPts = options.firstDts + frameTime(1);
    for (std::size_t j = 0; j < as.frames.size(); ++j) {
        const std::uint64_t pts = firstPts + std::uint64_t{j} * as.samplesPerFrame * 90000u /
                                                 std::max<std::uint32_t>(as.sampleRate, 1);
        out->audio.push_back(AudioRecord{pts, as.frames[j].offset, as.frames[j].size});
    }

    const bool hasAudio = audio != nullptr;
    // Audio frame packs go with MPEG-1 audio, as HDV carries it.
    const bool withAaux = hasAudio && options.aaux && as.kind == AudioKind::Mpeg1;
    const auto programMap = [&](bool shuttling) {
        tsptest::PmtSection pmt;
        pmt.PointerField()
            .PcrPid(kPid::Pack)
            .ProgramInfo(tsptest::SonyRegistrationDescriptor(shuttling ? kShuttlingOn : kShuttlingOff));
        pmt.Stream(vs.h264 ? kStreamType::H264Video : kStreamType::Mpeg2Video, kPid::Video);
        if (hasAudio)
            pmt.Stream(as.kind == AudioKind::Mpeg1 ? kStreamType::Mpeg1Audio : kStreamType::Ac3Audio,
                       kPid::Audio);
        if (withAaux)
            pmt.Stream(kStreamType::AAUX, kPid::AAUX);
        if (withVaux)
            pmt.Stream(kStreamType::VAUX, kPid::VAUX);
        pmt.Stream(kStreamType::PackData, kPid::Pack);
        return pmt;
    };

    std::vector<Unit> units;
    for (std::size_t i = 0; i < out->pictures.size(); ++i)
        units.push_back(Unit{static_cast<std::int64_t>(out->pictures[i].dts) - kLead, true, i});
    for (std::size_t j = 0; j < out->audio.size(); ++j)
        units.push_back(Unit{static_cast<std::int64_t>(out->audio[j].pts) - kLead, false, j});
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit& a, const Unit& b) { return a.send < b.send; });

    tsptest::TsMux mux;
    mux.Map(programMap(inTrickPlay(0))).TablesEvery(options.tablesEvery);
    std::vector<std::uint64_t> arrival; // 27 MHz, one per packet
    std::uint64_t clock = 0;
    const auto stamp = [&](std::int64_t send) {
        const std::uint64_t earliest = send > 0 ? static_cast<std::uint64_t>(send) * 300 : 0;
        while (arrival.size() < mux.PacketCount()) {
            clock = arrival.empty() ? earliest : std::max(clock + kPacketTicks, earliest);
            arrival.push_back(clock);
        }
    };
    mux.Tables();
    stamp(units.empty() ? 0 : units.front().send);

    std::uint32_t etn = 0;
    // The reader files a pack two pictures back in display order, so it carries that picture's timecode.
    const auto framePack = [&](const PictureRecord& r) {
        const std::uint16_t target = r.temporalReference >= 2 ? r.temporalReference - 2 : 0;
        const Timecode tc = shown(gopFrames[r.gop] + target, start.dropFrame);
        tsptest::VideoFramePack pack;
        pack.Etn(etn++).NumberOfVideoFrames(1).Dts(r.dts);
        pack.HorizontalSize(vs.horizontalSize).VerticalSize(vs.verticalSize);
        pack.FrameRateCode(vs.frameRateCode).AspectRatio(vs.aspectRatio);
        pack.RecordingDateTime(RecDateTime(options, tc));
        if (r.trickPlay)
            pack.NoTimecode();
        else
            pack.Timecode(tc.hours, tc.minutes, tc.seconds, tc.frames).DropFrame(tc.dropFrame);
        const std::vector<std::uint8_t> bytes = pack.Bytes();
        tsptest::PesPacket vaux(kPrivateStream1);
        vaux.Pts(r.pts).Dts(r.dts);
        vaux.Payload(bytes);
        vaux.PacketLength(static_cast<std::uint16_t>(vaux.HeaderData().size() + bytes.size()));
        mux.Pes(kPid::VAUX, vaux.Bytes());
    };
    std::size_t lastGop = 0;
    for (const Unit& u : units) {
        if (!u.video) {
            const AudioRecord& a = out->audio[u.index];
            tsptest::PesPacket pes(as.kind == AudioKind::Mpeg1 ? kMpegAudioStreamId : kPrivateStream1);
            pes.DataAlignment().Pts(a.pts).Payload(
                std::vector<std::uint8_t>(audio->begin() + static_cast<long>(a.esOffset),
                                          audio->begin() + static_cast<long>(a.esOffset + a.esSize)));
            pes.PacketLength(static_cast<std::uint16_t>(pes.HeaderData().size() + a.esSize));
            mux.Pes(kPid::Audio, pes.Bytes());
            if (withAaux) {
                tsptest::PesPacket aaux(kPrivateStream1);
                const std::vector<std::uint8_t> pack = tsptest::AudioFramePack().Bytes();
                aaux.Pts(a.pts).Payload(pack);
                aaux.PacketLength(static_cast<std::uint16_t>(aaux.HeaderData().size() + pack.size()));
                mux.Pes(kPid::AAUX, aaux.Bytes());
            }
            stamp(u.send);
            continue;
        }
        const PictureRecord& r = out->pictures[u.index];
        const bool mapChanges = r.gop != lastGop && inTrickPlay(r.gop) != inTrickPlay(lastGop);
        lastGop = r.gop;
        stamp(u.send);

        // The pack PID carries the PCR, and the picture's recording timecode when asked.
        tsptest::TsPacket packPacket;
        // Adaptation field only: the continuity counter does not advance.
        packPacket.Pid(kPid::Pack).ContinuityCounter(0);
        const std::uint64_t pcr = std::max(
            clock + kPacketTicks, static_cast<std::uint64_t>(std::max<std::int64_t>(u.send, 0)) * 300);
        packPacket.Pcr(pcr / 300, static_cast<std::uint16_t>(pcr % 300));
        if (options.packData) {
            tsptest::HdvPackData packs;
            packs.Ttc(r.timecode.hours, r.timecode.minutes, r.timecode.seconds, r.timecode.frames,
                      r.timecode.dropFrame);
            packPacket.PrivateData(packs.Bytes());
        }
        packPacket.StuffInAdaptationField();
        mux.RawPacket(packPacket.Bytes());
        stamp(u.send);

        // DTS also where it equals the PTS: a reader matches frame packs to pictures by it.
        tsptest::PesPacket pes(kVideoStreamId);
        pes.DataAlignment().Pts(r.pts).Dts(r.dts);
        if (r.trickPlay)
            pes.TrickMode(kTrickModeFastForward);
        pes.Payload(std::vector<std::uint8_t>(video.begin() + static_cast<long>(r.esOffset),
                                              video.begin() + static_cast<long>(r.esOffset + r.esSize)));
        mux.Pes(kPid::Video, pes.Bytes());
        // After the picture that opens the GOP: a reader closes the GOP before at this picture's
        // sequence header, and that GOP must not yet look like trick play.
        if (mapChanges)
            mux.Map(programMap(r.trickPlay)).Tables();

        // After its picture, so that the reader has the picture when the pack comes.
        if (withVaux)
            framePack(r);
        stamp(u.send);
    }

    std::vector<std::uint8_t> stream188 = mux.Bytes();
    out->packetCount = mux.PacketCount();
    if (options.packetSize == kPacket) {
        out->stream = std::move(stream188);
    } else {
        tsptest::ByteWriter w;
        for (std::size_t i = 0; i < out->packetCount; ++i) {
            // copy_permission_indicator 00, then the arrival time in 30 bits.
            w.BE32(static_cast<std::uint32_t>(arrival[i] & 0x3FFFFFFF));
            w.Bytes(&stream188[i * kPacket], kPacket);
        }
        out->stream = w.Take();
    }
    return ApplyFaults(&out->stream, options.packetSize, options.faults, error);
}

} // namespace hdvmux
