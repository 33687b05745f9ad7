/*
 * Builds whole transport streams for parser tests, HDV or AVC, by feeding PES packets to a TsMux.
 * Both builders settle the prefixes, the program map and its tables first, then write picture
 * after picture, while AudioUpTo brings the audio up to the video's time. The next audio PTS and
 * the seed live in the builder and are passed by reference, so the audio runs on without a gap
 * from GOP to GOP.
 */
#include "support/HdvStreams.h"

#include <array>

#include "FramePacks.h"
#include "Pes.h"
#include "Psi.h"
#include "support/AvcStream.h"
#include "support/Mp1Audio.h"
#include "support/Mpeg2Es.h"

namespace tsptest {

namespace {

constexpr std::array<std::uint16_t, 15> kCodedOrder = {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10, 14, 12, 13};
constexpr std::uint8_t kVideoStreamId = 0xE0;
constexpr std::uint8_t kAudioStreamId = 0xC0;
constexpr std::uint8_t kPrivateStream1 = 0xBD;
// PTS and DTS are 33-bit fields. Times are computed in 64 bits and cut with this mask when they
// enter a packet, so they wrap as the fields do.
constexpr std::uint64_t kPTSMask = (std::uint64_t{1} << 33) - 1;

PictureType TypeOf(std::uint16_t temporalReference) {
    if (temporalReference == 2)
        return PictureType::I;
    // Among references 0 to 14 this makes 5, 8, 11 and 14 P pictures; the rest, apart from 2, are
    // B pictures.
    return temporalReference % 3 == 2 ? PictureType::P : PictureType::B;
}

struct Tc {
    int hours, minutes, seconds, frames;
};

// Counts 30 frames to the second and skips no numbers: frame 1815 at hour 1 gives 01:01:00:15.
// Minutes wrap at 60 without a carry, so the hour stays as given.
Tc TimecodeAt(int hour, int frame) {
    return {hour, (frame / (30 * 60)) % 60, (frame / 30) % 60, frame % 30};
}

std::vector<std::uint8_t> AudioFramePes(std::uint64_t pts, std::uint8_t seed) {
    const std::vector<std::uint8_t> frame = Mp1L2Frame().Seed(seed).Bytes();
    PesPacket pes(kAudioStreamId);
    pes.Pts(pts & kPTSMask).Payload(frame);
    return pes.PacketLength(static_cast<std::uint16_t>(pes.HeaderData().size() + frame.size())).Bytes();
}

std::vector<std::uint8_t> AauxPes(std::uint64_t pts) {
    return PesPacket(kPrivateStream1).Pts(pts & kPTSMask).Payload(AudioFramePack().Bytes()).Bytes();
}

PmtSection Map(std::uint8_t videoType, bool vaux, bool aaux, bool pack, bool audio) {
    PmtSection pmt;
    pmt.PointerField().PcrPid(kHdvPid::Video).Stream(videoType, kHdvPid::Video);
    if (audio)
        pmt.Stream(0x03, kHdvPid::Audio);
    if (aaux)
        pmt.Stream(0xA0, kHdvPid::AAUX);
    if (vaux)
        pmt.Stream(0xA1, kHdvPid::VAUX);
    if (pack)
        pmt.Stream(0xA2, kHdvPid::Pack);
    return pmt;
}

// Audio frames from next on whose PTS lies before until.
void AudioUpTo(TsMux& mux, std::uint64_t& next, std::uint64_t until, std::uint8_t& seed, bool aaux) {
    // Leaves next at the first PTS not yet sent, where the following call goes on. With next 0 and
    // until 3003 it sends 0 and 2160 and leaves 4320. The seed wraps after 255.
    while (next < until) {
        if (aaux)
            mux.Pes(kHdvPid::AAUX, AauxPes(next));
        mux.Pes(kHdvPid::Audio, AudioFramePes(next, seed++));
        next += kHdvProgram::AudioFrameTicks;
    }
}

} // namespace

std::int32_t HdvFrameCount(int hours, int minutes, int seconds, int frames) {
    // No drop-frame correction: 01:00:10:05 gives 3610 * 30 + 5 = 108305.
    return ((hours * 60 + minutes) * 60 + seconds) * 30 + frames;
}

TsMux HdvProgram(const HdvProgramOptions& options) {
    TsMux mux;
    if (options.prefixSeed != 0)
        mux.RandomPrefixes(options.prefixSeed);
    // AAUX packs are sent from AudioUpTo alone, so the map lists their PID only when audio is on
    // as well.
    mux.Map(Map(0x02, options.vaux, options.audio && options.aaux, options.pack, options.audio)).Tables();
    mux.TablesEvery(options.tablesEvery);

    std::uint64_t nextAudio = options.firstPTS;
    std::uint8_t audioSeed = 0;
    for (int g = 0; g < options.gops; ++g) {
        const int firstFrame = g * kHdvProgram::PicturesPerGOP;
        const std::uint64_t gopPTS =
            options.firstPTS + static_cast<std::uint64_t>(firstFrame) * kHdvProgram::FrameTicks;
        for (std::size_t i = 0; i < kCodedOrder.size(); ++i) {
            const std::uint16_t tr = kCodedOrder[i];
            const std::uint64_t pts = gopPTS + tr * kHdvProgram::FrameTicks;
            // Decoding runs one frame ahead of the first presented picture.
            const std::uint64_t dts = gopPTS + i * kHdvProgram::FrameTicks - kHdvProgram::FrameTicks;
            Mpeg2Es es;
            es.PictureBytes(options.pictureBytes);
            if (i == 0) {
                const Tc tc = TimecodeAt(options.gopHeaderHour, firstFrame);
                es.Seq().Gop({tc.hours, tc.minutes, tc.seconds, tc.frames});
            }
            es.Picture(tr, TypeOf(tr));
            if (options.vaux) {
                // Counted in display order: the first coded picture of a GOP, reference 2, carries
                // the timecode of firstFrame + 2.
                const Tc tc = TimecodeAt(1, firstFrame + tr);
                mux.Pes(kHdvPid::VAUX, PesPacket(kPrivateStream1)
                                           .Pts(pts & kPTSMask)
                                           .Payload(VideoFramePack()
                                                        .Timecode(tc.hours, tc.minutes, tc.seconds, tc.frames)
                                                        .Dts(dts & kPTSMask)
                                                        .Bytes())
                                           .Bytes());
            }
            PesPacket pes(kVideoStreamId);
            pes.Pts(pts & kPTSMask);
            // The times agree for B pictures: at i = 1, reference 0, both are gopPTS. At i = 0 the
            // DTS lies three frames before the PTS, so both are written.
            if (dts != pts)
                pes.Dts(dts & kPTSMask);
            mux.Pes(kHdvPid::Video, pes.Payload(es.Data()).Bytes());
            // The pack after the sequence header gives the timecode of the GOP's first picture shown.
            if (options.pack && i == 0) {
                const Tc tc = TimecodeAt(1, firstFrame);
                mux.PackPacket(kHdvPid::Pack,
                               HdvPackData().Ttc(tc.hours, tc.minutes, tc.seconds, tc.frames, false));
            }
            // The limit works out as gopPTS plus i frames. After the very first picture it equals
            // nextAudio, so audio starts after the second.
            if (options.audio)
                AudioUpTo(mux, nextAudio, dts + kHdvProgram::FrameTicks, audioSeed, options.aaux);
        }
    }
    return mux;
}

AvcProgram MakeAvcProgram(const AvcProgramOptions& options) {
    AvcProgram program;
    TsMux& mux = program.mux;
    if (options.prefixSeed != 0)
        mux.RandomPrefixes(options.prefixSeed);
    mux.Map(Map(0x1B, false, false, false, options.audio)).Tables();

    const AvcSps sps;
    const std::uint64_t frameTicks = 3600; // 25 frames per second
    std::uint64_t pts = 900000;
    std::uint64_t nextAudio = pts;
    std::uint8_t audioSeed = 0;
    for (int g = 0; g < options.gops; ++g) {
        // Taken before the GOP's first PES is written, so the count so far is the index of the
        // packet that will begin it.
        program.gopPackets.push_back(mux.PacketCount());
        for (int p = 0; p <= options.pFrames; ++p) {
            AvcSlice slice;
            slice.frame_num = static_cast<std::uint32_t>(p);
            slice.pic_order_cnt_lsb = static_cast<std::uint32_t>(2 * p);
            slice.payloadSize = options.sliceBytes;
            AvcBytes au = AvcAud();
            if (p == 0) {
                Append(au, sps.Nal());
                Append(au, AvcPps());
                slice.idr = true;
                // H.264 requires IDR pictures that follow each other directly to differ in
                // idr_pic_id; numbering by GOP keeps that rule even with pFrames 0.
                slice.idr_pic_id = static_cast<std::uint32_t>(g);
                // In H.264, slice types 5 to 9 also state that all slices of the picture have the
                // same type: 7 is I, and 5 below is P.
                slice.slice_type = 7;
            } else {
                slice.slice_type = 5;
            }
            Append(au, slice.Nal(sps));
            // Pictures are shown in the order they are coded, so a PTS without a DTS is enough.
            mux.Pes(kHdvPid::Video, PesPacket(kVideoStreamId).Pts(pts).Payload(au).Bytes());
            pts += frameTicks;
        }
        if (options.audio)
            AudioUpTo(mux, nextAudio, pts, audioSeed, false);
    }
    return program;
}

} // namespace tsptest
