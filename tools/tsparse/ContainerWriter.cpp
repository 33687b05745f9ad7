/*
 * Puts the pictures of one clip, and its audio if it has any, into a MOV, MXF or MKV file through
 * libavformat, without encoding the video again. WriteContainer reads the frame index, has
 * PlanContainer cut and time the pictures, and gives the plan to a Muxer, which adds the streams
 * and then writes header, packets and trailer in that order. MPEG-1 audio follows the plan's GOP
 * units, while AC-3 and LPCM are placed by the PTS of their PES packets. MXF takes PCM, with gaps
 * filled by silence. Both audio paths share m_llAudioEnd, the sample after the last one sent, so
 * that no piece overlaps another.
 */
#include "ContainerWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/ac3_parser.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/timecode.h>
}

#include "PortableFile.h"

namespace tsparse {

namespace {

constexpr int kMp2FrameSamples = 1152;
// Six blocks of 256 samples; at 48 kHz a frame lasts 32 ms.
constexpr int kAc3FrameSamples = 1536;
constexpr std::uint16_t kAc3SyncWord = 0x0B77;
constexpr std::int64_t kPtsClock = 90000;
// A PTS has 33 bits, so at 90 kHz it starts again from zero after about 26.5 hours. SampleOfPts
// undoes this.
constexpr std::int64_t kPtsWrap = std::int64_t{1} << 33;

// The streams belong to the format context and go with it, so pointers to them must not outlive
// it. pb is still null when a failure comes before avio_open, and the file has to be closed while
// the context that holds pb exists.
struct OutputFree {
    void operator()(AVFormatContext* oc) const {
        if (oc->pb != nullptr)
            avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
};
// The library's free functions take the address of a pointer in order to null it; here that is the
// functor's own copy, which unique_ptr never looks at again.
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

// The libraries' last error line, for the message of a failure; they print nothing themselves.
std::string g_LastLibraryError;

// Lower levels are the graver ones, so warnings and chatter are dropped here. Each error line
// replaces the one before, cut to what the buffer holds and without its line ends, so that it fits
// inside a one-line message.
void KeepLibraryError(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR)
        return;
    char line[512];
    int prefix = 1;
    av_log_format_line(avcl, level, format, args, line, sizeof line, &prefix);
    g_LastLibraryError = line;
    while (!g_LastLibraryError.empty() && g_LastLibraryError.back() == '\n')
        g_LastLibraryError.pop_back();
}

// The code's own text first, then the kept log line in brackets. That line is the last one logged
// since WriteContainer cleared it, so it can stem from an earlier call than the one that returned
// r.
std::string AvError(int r) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(r, text, sizeof text);
    std::string why = text;
    if (!g_LastLibraryError.empty())
        why += " (" + g_LastLibraryError + ")";
    return why;
}

// Owns a read-only descriptor from Open until destruction. Reads name their offset, so there is no
// file position that callers would have to share or restore.
class InputFile {
public:
    ~InputFile() {
        if (m_iFd >= 0)
            tsphost::CloseFile(m_iFd);
    }
    bool Open(const std::string& path, std::string* error) {
        m_iFd = tsphost::OpenFile(path, O_RDONLY);
        if (m_iFd < 0)
            *error = "cannot open " + path + ": " + std::strerror(errno);
        return m_iFd >= 0;
    }
    std::int64_t Size() const { return tsphost::FileSize(m_iFd); }
    // All or nothing: a range that passes the end of the file is refused before reading, and a
    // short read counts as failure. A size of 0 succeeds with an empty out. After a false return
    // the contents of out mean nothing.
    bool Read(std::int64_t offset, std::int64_t size, std::vector<std::uint8_t>* out) const {
        if (size < 0 || offset < 0 || offset + size > Size())
            return false;
        out->resize(static_cast<std::size_t>(size));
        return size == 0 || tsphost::ReadAt(m_iFd, out->data(), out->size(), offset) == size;
    }

private:
    int m_iFd = -1;
};

// Every record of an index file; what names them in the message where the file holds no whole ones.
template <class Record>
bool ReadRecords(const std::string& path, const char* what, std::vector<Record>* records,
                 std::string* error) {
    InputFile file;
    if (!file.Open(path, error))
        return false;
    std::vector<std::uint8_t> bytes;
    // Stays empty both when the file cannot be read and when its bytes do not decode, so one
    // message covers both. The caller's records are replaced only on success.
    std::optional<std::vector<Record>> decoded;
    if (file.Read(0, file.Size(), &bytes))
        decoded = tsphost::DecodeRecords<Record>(bytes);
    if (!decoded) {
        *error = "cannot read " + path + " as " + what;
        return false;
    }
    *records = std::move(*decoded);
    return true;
}

// Files read as one, in order: a split's audio files make the stream's.
class PartsFile {
public:
    bool Open(const std::vector<std::string>& paths, std::string* error) {
        for (const std::string& path : paths) {
            m_Parts.push_back(std::make_unique<InputFile>());
            if (!m_Parts.back()->Open(path, error))
                return false;
            // Each part starts where the sum of the parts before it ends: files of 1000 and 500
            // bytes start at 0 and 1000, and m_llSize becomes 1500.
            m_Starts.push_back(m_llSize);
            m_llSize += m_Parts.back()->Size();
        }
        return true;
    }
    std::int64_t Size() const { return m_llSize; }
    // A range may cross from one file into the next, as a PES packet or AC-3 frame does when the
    // split falls inside it. With parts of 1000 and 500 bytes, reading 200 bytes at 900 takes 100
    // from the end of the first and then 100 from the start of the second.
    bool Read(std::int64_t offset, std::int64_t size, std::vector<std::uint8_t>* out) const {
        if (size < 0 || offset < 0 || offset + size > m_llSize)
            return false;
        out->clear();
        std::vector<std::uint8_t> piece;
        for (std::size_t i = 0; i < m_Parts.size() && size > 0; ++i) {
            const std::int64_t end = m_Starts[i] + m_Parts[i]->Size();
            // Skips the parts before the range, and empty parts as well, since their end equals
            // their start.
            if (offset >= end)
                continue;
            const std::int64_t n = std::min(size, end - offset);
            if (!m_Parts[i]->Read(offset - m_Starts[i], n, &piece))
                return false;
            out->insert(out->end(), piece.begin(), piece.end());
            offset += n;
            size -= n;
        }
        return size == 0;
    }

private:
    std::vector<std::unique_ptr<InputFile>> m_Parts;
    std::vector<std::int64_t> m_Starts;
    std::int64_t m_llSize = 0;
};

// The MPEG-1 audio frames of each unit, through libavcodec's parser; it learns the stream's format
// as it goes.
class AudioFrames {
public:
    // Calling it again replaces parser and context, which drops buffered bytes and the format
    // learned so far. AddAudio relies on this after its trial run, and copies what it needs from
    // Format() first.
    bool Open() {
        m_pParser.reset(av_parser_init(AV_CODEC_ID_MP2));
        m_pContext.reset(avcodec_alloc_context3(nullptr));
        return m_pParser && m_pContext;
    }
    void Split(const std::vector<std::uint8_t>& unit, std::vector<std::vector<std::uint8_t>>* frames) {
        frames->clear();
        const std::uint8_t* at = unit.data();
        int left = static_cast<int>(unit.size());
        // The unit ends with a whole frame: the last call hands it out.
        for (bool flushed = false; !flushed;) {
            // Reaching the end of the bytes leads to one more call with a size of 0. The parser
            // gives out a frame only when it sees the next one begin, and this empty call makes it
            // release the last.
            flushed = left == 0;
            std::uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(m_pParser.get(), m_pContext.get(), &out, &outSize, at, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                break;
            at += used;
            left -= used;
            // The parser may take bytes without giving a frame, which only means it needs more.
            // The frame is copied because out points into memory the parser or the unit owns.
            if (outSize > 0)
                frames->emplace_back(out, out + outSize);
            else if (used == 0)
                left = 0; // what it will not take, it is handed at the end
        }
    }
    // Sample rate and channels stay 0 until Split has fed the parser enough frames, so they have
    // to be checked before use.
    const AVCodecContext& Format() const { return *m_pContext; }

private:
    std::unique_ptr<AVCodecParserContext, ParserFree> m_pParser;
    std::unique_ptr<AVCodecContext, CodecFree> m_pContext;
};

// MPEG-1 or AC-3 audio as 16-bit PCM, for MXF.
class PcmDecoder {
public:
    // Also serves to start afresh: a second call replaces the decoder together with whatever it
    // carried over from earlier frames. AddPassThroughAudio uses that after probing the format.
    bool Open(AVCodecID id, std::string* error) {
        const char* name = id == AV_CODEC_ID_AC3 ? "AC-3" : "MPEG-1 audio";
        // The fixed-point AC-3 decoder gives 16-bit samples itself.
        const AVCodec* codec = id == AV_CODEC_ID_AC3 ? avcodec_find_decoder_by_name("ac3_fixed") : nullptr;
        if (codec == nullptr)
            codec = avcodec_find_decoder(id);
        m_pContext.reset(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
        m_pFrame.reset(av_frame_alloc());
        m_pPacket.reset(av_packet_alloc());
        if (!m_pContext || !m_pFrame || !m_pPacket) {
            *error = std::string("no ") + name + " decoder in libavcodec";
            return false;
        }
        // Only a request: a decoder may still give planar or float samples, which is why Decode
        // handles three layouts.
        m_pContext->request_sample_fmt = AV_SAMPLE_FMT_S16;
        const int r = avcodec_open2(m_pContext.get(), codec, nullptr);
        if (r < 0)
            *error = std::string("cannot open the ") + name + " decoder: " + AvError(r);
        return r >= 0;
    }
    const AVCodecContext& Context() const { return *m_pContext; }
    // Interleaved samples of one frame; nothing for a frame it cannot decode.
    std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& frame) {
        std::vector<std::uint8_t> pcm;
        if (av_new_packet(m_pPacket.get(), static_cast<int>(frame.size())) < 0)
            return pcm;
        std::memcpy(m_pPacket->data, frame.data(), frame.size());
        const int sent = avcodec_send_packet(m_pContext.get(), m_pPacket.get());
        // The decoder keeps its own reference to what it needs, so the packet can be released
        // whether or not it was accepted, and is free for the next frame.
        av_packet_unref(m_pPacket.get());
        if (sent < 0)
            return pcm;
        // One packet may give no frame, one or several. The loop ends on the decoder's request for
        // more input as well as on an error, and what was decoded until then is returned.
        while (avcodec_receive_frame(m_pContext.get(), m_pFrame.get()) >= 0) {
            const int channels = m_pFrame->ch_layout.nb_channels;
            const auto n = static_cast<std::size_t>(m_pFrame->nb_samples);
            const std::size_t at = pcm.size();
            pcm.resize(at + n * static_cast<std::size_t>(channels) * 2);
            if (m_pFrame->format == AV_SAMPLE_FMT_S16) {
                std::memcpy(pcm.data() + at, m_pFrame->data[0], n * static_cast<std::size_t>(channels) * 2);
            } else if (m_pFrame->format == AV_SAMPLE_FMT_S16P) {
                // Planar samples lie in one plane per channel and are woven together here: sample
                // s of channel c goes to position s * channels + c, so for stereo sample 10 of the
                // right channel is the 21st, counted from 0.
                for (std::size_t s = 0; s < n; ++s)
                    for (int c = 0; c < channels; ++c)
                        std::memcpy(
                            pcm.data() + at +
                                (s * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * 2,
                            m_pFrame->data[c] + s * 2, 2);
            } else if (m_pFrame->format == AV_SAMPLE_FMT_FLTP) {
                for (std::size_t s = 0; s < n; ++s)
                    for (int c = 0; c < channels; ++c) {
                        // Clamped first, as decoded audio can pass full scale and would overflow
                        // 16 bits. 1.0 becomes 32767, -1.0 becomes -32767 and anything beyond
                        // stays at these.
                        const float v = reinterpret_cast<const float*>(m_pFrame->data[c])[s];
                        const auto sample = static_cast<std::int16_t>(
                            std::lrint(std::max(-1.0f, std::min(1.0f, v)) * 32767.0f));
                        const std::size_t to =
                            at + (s * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * 2;
                        // Low byte first, the order of the PCM_S16LE stream that MXF gets.
                        pcm[to] = static_cast<std::uint8_t>(sample & 0xFF);
                        pcm[to + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
                    }
            }
            av_frame_unref(m_pFrame.get());
        }
        return pcm;
    }

private:
    std::unique_ptr<AVCodecContext, CodecFree> m_pContext;
    std::unique_ptr<AVFrame, FrameFree> m_pFrame;
    std::unique_ptr<AVPacket, PacketFree> m_pPacket;
};

// The frame_rate_code table of MPEG-2: code 4 is 30000/1001, code 3 is 25. Code 0 and codes above
// 8 give 0/1, which Write takes as no frame rate and refuses.
AVRational FrameRateOf(int frameRateCode) {
    static const AVRational kRates[] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                        {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
    return frameRateCode > 0 && frameRateCode < 9 ? kRates[frameRateCode] : AVRational{0, 1};
}

// QuickTime's HDV sample description, by which an editor knows the format; 0 for another size.
std::uint32_t HdvTag(const SequenceFacts& f) {
    struct Kind {
        int height, frameRateCode;
        bool progressive;
        char tag[5];
    };
    // Height, rate code and scan must all match, and the width as well: 1280 for 720 lines, 1440
    // for 1080. So 1440x1080 interlaced at code 4 gives hdv2 and the same picture at code 3 gives
    // hdv3, while 1920x1080 gives 0.
    static const Kind kKinds[] = {{720, 4, true, "hdv1"},   {720, 3, true, "hdv5"},  {720, 7, true, "hdv9"},
                                  {720, 6, true, "hdva"},   {720, 1, true, "hdv4"},  {1080, 4, false, "hdv2"},
                                  {1080, 3, false, "hdv3"}, {1080, 1, true, "hdv6"}, {1080, 3, true, "hdv7"},
                                  {1080, 4, true, "hdv8"}};
    for (const Kind& k : kKinds)
        if (k.height == f.height && k.frameRateCode == f.frameRateCode &&
            k.progressive == f.progressiveSequence && f.width == (f.height == 720 ? 1280 : 1440))
            return MKTAG(k.tag[0], k.tag[1], k.tag[2], k.tag[3]);
    return 0;
}

// libavformat's name of the container.
const char* MuxerName(ContainerKind kind) {
    // Only Matroska's muxer has a name that differs from the file extension.
    return kind == ContainerKind::Mkv ? "matroska" : ContainerExtension(kind);
}

// The ISO 8601 form libavformat reads for creation_time. The fields are taken over as they are,
// with no time zone applied.
std::string CreationTime(const tsphost::RecDateTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000000Z", t.year, t.month, t.day, t.hours,
                  t.minutes, t.seconds);
    return text;
}

// Writes one container from a plan. It keeps references to the job, the plan and the facts, so
// these have to outlive it. Destroying it closes the output file, whether or not Write succeeded.
class Muxer {
public:
    Muxer(const ContainerJob& job, const ContainerPlan& plan, const SequenceFacts& facts)
        : m_Job(job), m_Plan(plan), m_Facts(facts), m_pPacket(av_packet_alloc()) {}

    // The order is bound by libavformat: streams, their parameters and the metadata have to be in
    // place before the header, packets come between header and trailer, and the trailer completes
    // the indexes. Any false return leaves a partial file, which WriteContainer removes.
    bool Write(std::string* error) {
        const AVRational rate = FrameRateOf(m_Facts.frameRateCode);
        if (rate.num == 0)
            return Fail("no frame rate in the sequence header", error);
        // Half a frame, the unit of the plan's times: 1001/60000 s at 30000/1001. Everything that
        // converts ticks uses it, so it is set before any stream is added.
        m_Tick = AVRational{rate.den, rate.num * 2};
        AVFormatContext* oc = nullptr;
        int r = avformat_alloc_output_context2(&oc, nullptr, MuxerName(m_Job.kind), m_Job.path.c_str());
        if (r < 0 || oc == nullptr)
            return Fail("no " + std::string(MuxerName(m_Job.kind)) + " muxer: " + AvError(r), error);
        // From here on the context is freed on every way out; oc stays only as a short name for
        // it.
        m_pOutput.reset(oc);
        if (!AddVideo(rate) || !m_pPacket)
            return Fail("cannot add the video stream", error);
        // Without audio files, or without audio units in the plan, no stream is added and m_pAudio
        // stays null. WritePackets then sends pictures only.
        if (!m_Job.audio.empty() && Mpeg1Audio() && !m_Plan.audio.empty() && !AddAudio(error))
            return false;
        if (!m_Job.audio.empty() && m_Job.audioCodec != ContainerJob::Audio::Mpeg1 &&
            !AddPassThroughAudio(error))
            return false;
        if (m_Job.recorded)
            av_dict_set(&oc->metadata, "creation_time", CreationTime(*m_Job.recorded).c_str(), 0);
        if ((r = avio_open(&oc->pb, m_Job.path.c_str(), AVIO_FLAG_WRITE)) < 0)
            return Fail("cannot create " + m_Job.path + ": " + AvError(r), error);
        if ((r = avformat_write_header(oc, nullptr)) < 0)
            return Fail("cannot write the header: " + AvError(r), error);
        if (!WritePackets(error))
            return false;
        if ((r = av_write_trailer(oc)) < 0)
            return Fail("cannot finish: " + AvError(r), error);
        return true;
    }

private:
    // Pass-through audio: an AC-3 frame or an LPCM PES packet's samples, at its audio sample.
    struct TimedAudio {
        std::int64_t offset = 0;
        std::int32_t bytes = 0;
        std::int64_t sample = 0, samples = 0;
    };

    bool Fail(const std::string& why, std::string* error) {
        *error = why;
        return false;
    }

    // Sets the stream up from the facts alone; no picture has been read by the Muxer yet. Write
    // needs m_VideoBase from here before it sends packets.
    bool AddVideo(AVRational rate) {
        m_pVideo = avformat_new_stream(m_pOutput.get(), nullptr);
        if (m_pVideo == nullptr)
            return false;
        AVCodecParameters* par = m_pVideo->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = m_Job.codec == VideoCodec::Avc ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG2VIDEO;
        par->width = m_Facts.width;
        par->height = m_Facts.height;
        // The tag names MPEG-2 HDV, so AVC and the other containers go without it. Where it is 0
        // the muxer picks its own.
        if (m_Job.kind == ContainerKind::Mov && m_Job.codec == VideoCodec::Mpeg2)
            par->codec_tag = HdvTag(m_Facts);
        // The parameter sets as the stream has them: MOV and MKV make their avcC of them and carry
        // each picture's NAL units by length, MXF as they are.
        if (!m_Facts.parameterSets.empty()) {
            const std::size_t n = m_Facts.parameterSets.size();
            // Codec parameters own their extradata and free it with the library's allocator, so it
            // must come from av_mallocz. Bitstream readers may read past the end, which the zeroed
            // padding allows for.
            par->extradata = static_cast<std::uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
            if (par->extradata == nullptr)
                return false;
            std::memcpy(par->extradata, m_Facts.parameterSets.data(), n);
            par->extradata_size = static_cast<int>(n);
        }
        // With a pixel format the MOV muxer would name an HDV stream by the XDCAM formats.
        if (par->codec_tag == 0)
            par->format = AV_PIX_FMT_YUV420P;
        par->field_order = m_Facts.progressiveSequence ? AV_FIELD_PROGRESSIVE
                           : m_Facts.topFieldFirst     ? AV_FIELD_TT
                                                       : AV_FIELD_BB;
        if (m_Facts.sarDen != 0) {
            // Set in both places because libavformat compares the two when it prepares the header
            // and refuses ones that differ.
            par->sample_aspect_ratio = AVRational{m_Facts.sarNum, m_Facts.sarDen};
            m_pVideo->sample_aspect_ratio = par->sample_aspect_ratio;
        }
        // MXF counts edit units of a frame; the others time each picture by its fields.
        m_VideoBase = m_Job.kind == ContainerKind::Mxf ? av_inv_q(rate) : m_Tick;
        m_pVideo->time_base = m_VideoBase;
        m_pVideo->avg_frame_rate = rate;
        m_pVideo->r_frame_rate = rate;
        // A timecode the library cannot count at this rate is left out rather than failing the file.
        AVTimecode tc;
        const std::string text = m_Job.timecode ? tsphost::FormatTimecode(*m_Job.timecode) : std::string();
        // The string is parsed here only as a test; the muxer parses the metadata again for
        // itself. An example of what is left out is a drop-frame timecode at 25 frames.
        if (!text.empty() && av_timecode_init_from_string(&tc, rate, text.c_str(), nullptr) == 0)
            av_dict_set(&m_pVideo->metadata, "timecode", text.c_str(), 0);
        return true;
    }

    // Runs the parser over the units twice: here until the format is known, and later in SendAudio
    // for the packets. Needs m_Tick's plan and a non-empty plan.audio, which Write has checked.
    bool AddAudio(std::string* error) {
        if (!m_AudioFile.Open(m_Job.audio, error))
            return false;
        if (!m_Frames.Open())
            return Fail("no MPEG-1 audio parser in libavcodec", error);
        // The parser tells the format once it has seen a few frames: the first unit's.
        std::vector<std::uint8_t> unit;
        for (const PlannedAudio& a : m_Plan.audio) {
            if (!m_AudioFile.Read(a.offset, a.bytes, &unit))
                return Fail("cannot read the audio of " + m_Job.audio, error);
            std::vector<std::vector<std::uint8_t>> frames;
            m_Frames.Split(unit, &frames);
            // A unit too short or damaged to tell the format is passed over, and the next one is
            // added to what the parser has already seen.
            if (m_Frames.Format().sample_rate > 0)
                break;
        }
        // Copied out now, because the Open below replaces the context that holds them.
        const int sampleRate = m_Frames.Format().sample_rate;
        const int channels = m_Frames.Format().ch_layout.nb_channels;
        const std::int64_t bitRate = m_Frames.Format().bit_rate;
        if (m_Frames.Format().frame_size > 0)
            m_iFrameSamples = m_Frames.Format().frame_size;
        if (sampleRate <= 0 || channels <= 0)
            return Fail("no MPEG-1 audio frames in " + m_Job.audio, error);
        // From the first unit again.
        if (!m_Frames.Open())
            return Fail("no MPEG-1 audio parser in libavcodec", error);
        AVCodecParameters* par = AddAudioStream(sampleRate, channels);
        if (par == nullptr)
            return Fail("cannot add the audio stream", error);
        // For MXF the frames are decoded to 16-bit PCM; the others carry them as they are, and
        // their muxers need the frame size to count samples.
        if (m_Job.kind == ContainerKind::Mxf) {
            if (!m_Pcm.Open(AV_CODEC_ID_MP2, error))
                return false;
            SetPcm(par, AV_CODEC_ID_PCM_S16LE, 2);
        } else {
            par->codec_id = AV_CODEC_ID_MP2;
            par->bit_rate = bitRate;
            par->frame_size = m_iFrameSamples;
        }
        return true;
    }

    // A new audio stream of this rate and channel count, timed in samples.
    AVCodecParameters* AddAudioStream(int sampleRate, int channels) {
        m_pAudio = avformat_new_stream(m_pOutput.get(), nullptr);
        if (m_pAudio == nullptr)
            return nullptr;
        AVCodecParameters* par = m_pAudio->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->sample_rate = sampleRate;
        av_channel_layout_default(&par->ch_layout, channels);
        m_AudioBase = AVRational{1, sampleRate};
        m_pAudio->time_base = m_AudioBase;
        return par;
    }

    // Needs the sample rate and channel layout AddAudioStream has set. For 48000 Hz stereo at 2
    // bytes, block_align is 4 and the bit rate 1536000. SendSilence sizes its packets by this
    // block_align.
    static void SetPcm(AVCodecParameters* par, AVCodecID codec, int sampleBytes) {
        const int channels = par->ch_layout.nb_channels;
        par->codec_id = codec;
        par->bits_per_coded_sample = 8 * sampleBytes;
        par->block_align = sampleBytes * channels;
        par->bit_rate = static_cast<std::int64_t>(par->sample_rate) * 8 * sampleBytes * channels;
    }

    // The audio sample an audio PES packet's PTS falls on: where the first coded picture is shown,
    // plus the time from that picture's PTS.
    std::int64_t SampleOfPts(std::uint64_t pts, std::uint64_t basePts, std::int64_t origin) const {
        // Takes the shorter way round the 33-bit clock. With a base of 8589934000 and a PTS of
        // 1000 the difference is -8589933000, below minus half the range; adding 8589934592 gives
        // 1592, which at 48 kHz is 849 samples after the origin. A PTS before the base gives a
        // negative delta, and TimeAudio drops what falls below 0.
        std::int64_t delta = (static_cast<std::int64_t>(pts) - static_cast<std::int64_t>(basePts)) % kPtsWrap;
        if (delta >= kPtsWrap / 2)
            delta -= kPtsWrap;
        else if (delta < -kPtsWrap / 2)
            delta += kPtsWrap;
        return origin + av_rescale(delta, m_AudioBase.den, kPtsClock);
    }

    // The AC-3 frames of the file, each with the PES packet it begins in (-1 before the first).
    struct Ac3Frame {
        std::int64_t offset = 0;
        std::int32_t bytes = 0;
        std::ptrdiff_t pes = -1;
    };
    // Walks the joined files from frame to frame, each frame's size taking it to the next. The PES
    // packets must be in order of offset for the search below.
    bool FindAc3Frames(const std::vector<AudioPes>& pes, std::vector<Ac3Frame>* frames, std::string* error) {
        const std::int64_t size = m_Parts.Size();
        std::vector<std::uint8_t> head;
        // Stops when fewer than 7 bytes are left, too few for a frame header.
        for (std::int64_t at = 0; at + 7 <= size;) {
            if (!m_Parts.Read(at, std::min<std::int64_t>(64, size - at), &head))
                return Fail("cannot read the audio of " + m_Job.audio, error);
            std::uint8_t bitstreamId = 0;
            std::uint16_t frameSize = 0;
            if ((head[0] << 8 | head[1]) != kAc3SyncWord ||
                av_ac3_parse_header(head.data(), head.size(), &bitstreamId, &frameSize) < 0 ||
                frameSize == 0 || at + frameSize > size) {
                // No sync word, a header that does not parse, or a frame cut off by the end of the
                // file: tries the next byte, so the walk finds its place again after damage or a
                // leading tail.
                ++at;
                continue;
            }
            // The first packet that starts after the frame, less one, is the one the frame begins
            // in. With packets at 100 and 2000, a frame at 100 gets 0, one at 1990 gets 0 although
            // it runs into the next, and one at 40 gets -1.
            const auto in = std::upper_bound(pes.begin(), pes.end(), at,
                                             [](std::int64_t o, const AudioPes& p) { return o < p.offset; });
            frames->push_back({at, frameSize, in - pes.begin() - 1});
            at += frameSize;
        }
        return true;
    }

    // Each AC-3 frame at the time of the PES packet it begins in (the next ones of that packet after
    // it), or an LPCM PES packet's samples at its time; what lies before the first picture or after
    // the last is left out, and a piece never starts before the one before ends.
    void TimeAudio(const std::vector<AudioPes>& pes, const std::vector<Ac3Frame>& frames) {
        // Without a PTS for the first picture the audio is lined up by its own first packet, which
        // then falls on sample 0. pes must not be empty here; AddPassThroughAudio returns before
        // this if it is.
        const std::uint64_t basePts = m_Job.firstPicturePts ? *m_Job.firstPicturePts : pes.front().pts;
        const std::int64_t origin = m_Job.firstPicturePts ? AudioSampleAt(m_Plan.pictures.front().pts) : 0;
        const std::int64_t end = AudioSampleAt(m_Plan.endTick);
        std::int64_t lastEnd = 0;
        const auto place = [&](std::int64_t offset, std::int32_t bytes, std::int64_t at,
                               std::int64_t samples) {
            // Judged by the time the PTS gives, before any shift: a piece that starts before
            // sample 0 is dropped whole, even if its end would be heard.
            if (at < 0 || at >= end)
                return;
            // PTS rounding can put a piece a little early. If the last one ended at 3072 and this
            // one comes out at 3070, it is moved to 3072 and an AC-3 frame then ends at 4608. A
            // late piece keeps its time and leaves a gap.
            at = std::max(at, lastEnd);
            m_Timed.push_back({offset, bytes, at, samples});
            lastEnd = at + samples;
        };
        if (m_Job.audioCodec == ContainerJob::Audio::Lpcm) {
            const std::int64_t sampleBytes =
                static_cast<std::int64_t>(m_Lpcm.codedChannels) * LpcmSampleBytes();
            for (const AudioPes& p : pes)
                place(p.offset, p.bytes, SampleOfPts(p.pts, basePts, origin), p.bytes / sampleBytes);
            return;
        }
        std::ptrdiff_t timedPes = -1;
        std::int64_t next = 0; // where the frame after the last one starts
        for (const Ac3Frame& f : frames) {
            // Frames from before the first packet have no PTS to be timed by.
            if (f.pes < 0)
                continue;
            // A PTS belongs to the first frame that begins in its packet, so only that frame uses
            // it; the second one starts 1536 samples later, the third 3072. The count goes on from
            // the unshifted time and also through dropped frames, so the rest of the packet stays
            // right.
            const std::int64_t start =
                f.pes != timedPes ? SampleOfPts(pes[static_cast<std::size_t>(f.pes)].pts, basePts, origin)
                                  : next;
            timedPes = f.pes;
            place(f.offset, f.bytes, start, m_iFrameSamples);
            next = start + m_iFrameSamples;
        }
    }

    bool Mpeg1Audio() const { return m_Job.audioCodec == ContainerJob::Audio::Mpeg1; }

    // Depths above 16 bits take three bytes a sample, which the container gets as 24-bit PCM.
    int LpcmSampleBytes() const { return m_Lpcm.bitsPerSample == 16 ? 2 : 3; }

    // Collects the audio, finds its format, adds the stream and fills m_Timed; no audio packet is
    // sent yet. The index files have to be listed in the same order as the audio files, since
    // their entries are joined to match the joined bytes.
    bool AddPassThroughAudio(std::string* error) {
        const bool ac3 = m_Job.audioCodec == ContainerJob::Audio::Ac3;
        // The stream's audio (a split's every clip's), which the clip's pictures take theirs from by
        // time: pass-through audio goes to the clip being written as it comes, ahead of its video.
        if (!m_Parts.Open(m_Job.audioParts, error))
            return false;
        std::vector<tsphost::AudioIndexEntry> entries;
        for (const std::string& path : m_Job.audioIndexParts) {
            std::vector<tsphost::AudioIndexEntry> read;
            if (!ReadRecords(path, "audio index entries", &read, error))
                return false;
            entries.insert(entries.end(), read.begin(), read.end());
        }
        std::vector<AudioPes> pes;
        if (!PlanAudioPes(entries, ac3 ? PassThroughAudio::Ac3 : PassThroughAudio::Lpcm, m_Parts.Size(),
                          &pes))
            return Fail("the audio index entries hold more than the audio files", error);
        // No packets means a file without an audio stream, not a failure: m_pAudio stays null.
        if (pes.empty())
            return true;
        std::vector<std::uint8_t> bytes;
        int sampleRate = 0, channels = 0;
        std::int64_t bitRate = 0;
        std::vector<Ac3Frame> frames;
        if (ac3) {
            m_iFrameSamples = kAc3FrameSamples;
            if (!FindAc3Frames(pes, &frames, error))
                return false;
            // The decoder tells the format of the first frame that decodes.
            if (!m_Pcm.Open(AV_CODEC_ID_AC3, error))
                return false;
            // Decodes only to learn the format and throws the samples away. It stops at the first
            // frame that sets a sample rate; a damaged one just leads to the next.
            for (std::size_t f = 0; f < frames.size() && m_Pcm.Context().sample_rate <= 0; ++f) {
                if (!m_Parts.Read(frames[f].offset, frames[f].bytes, &bytes))
                    return Fail("cannot read the audio of " + m_Job.audio, error);
                m_Pcm.Decode(bytes);
            }
            sampleRate = m_Pcm.Context().sample_rate;
            channels = m_Pcm.Context().ch_layout.nb_channels;
            bitRate = m_Pcm.Context().bit_rate;
            if (sampleRate <= 0 || channels <= 0)
                return Fail("no AC-3 frames in " + m_Job.audio, error);
        } else {
            const std::optional<LpcmFormat> format = LpcmFormatOf(entries.front().info);
            if (!format)
                return Fail("no LPCM format in the first PES header of " + m_Job.audio, error);
            m_Lpcm = *format;
            // The stream gets the real channel count, not the coded one: LpcmSamples takes out the
            // padding channel before anything is sent.
            sampleRate = m_Lpcm.sampleRate;
            channels = m_Lpcm.channels;
        }
        AVCodecParameters* par = AddAudioStream(sampleRate, channels);
        if (par == nullptr)
            return Fail("cannot add the audio stream", error);
        // Has to follow AddAudioStream, which sets the time base it converts to, and for LPCM also
        // the assignment of m_Lpcm.
        TimeAudio(pes, frames);
        const bool mxf = m_Job.kind == ContainerKind::Mxf;
        if (ac3 && !mxf) {
            par->codec_id = AV_CODEC_ID_AC3;
            par->bit_rate = bitRate;
            par->frame_size = m_iFrameSamples;
        } else {
            // MXF OP1a carries little-endian PCM: AC-3 decoded to 16 bits, LPCM as it is.
            const int sampleBytes = ac3 ? 2 : LpcmSampleBytes();
            // The big-endian codecs are reached by LPCM alone, whose samples are in that order
            // already. AC-3 comes here only for MXF, and its decoded samples are little-endian.
            SetPcm(par,
                   sampleBytes == 2 ? (mxf ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_S16BE)
                                    : (mxf ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S24BE),
                   sampleBytes);
            // Afresh, to decode from the first frame the container takes.
            if (ac3 && !m_Pcm.Open(AV_CODEC_ID_AC3, error))
                return false;
        }
        return true;
    }

    // LPCM's samples as the container takes them: the padding channel of an odd count left out,
    // and for MXF in little-endian order.
    void LpcmSamples(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>* out) const {
        const std::size_t width = static_cast<std::size_t>(LpcmSampleBytes());
        const std::size_t coded = static_cast<std::size_t>(m_Lpcm.codedChannels) * width;
        const std::size_t kept = static_cast<std::size_t>(m_Lpcm.channels) * width;
        const bool swap = m_Job.kind == ContainerKind::Mxf;
        out->clear();
        for (std::size_t at = 0; at + coded <= in.size(); at += coded)
            for (std::size_t b = 0; b < kept; b += width)
                for (std::size_t k = 0; k < width; ++k)
                    out->push_back(in[at + b + (swap ? width - 1 - k : k)]);
    }

    // Sends one piece of m_Timed. MOV and MKV show a gap before it by its timestamp; MXF has to
    // have the gap filled first.
    bool SendTimed(const TimedAudio& a, std::string* error) {
        if (!m_Parts.Read(a.offset, a.bytes, &m_Bytes))
            return Fail("cannot read the audio of " + m_Job.audio, error);
        const bool mxf = m_Job.kind == ContainerKind::Mxf;
        if (mxf && !SendSilence(a.sample, error))
            return false;
        // Never before the end of what has been sent, whatever time the piece was given.
        const std::int64_t at = std::max(a.sample, m_llAudioEnd);
        std::vector<std::uint8_t> pcm;
        if (m_Job.audioCodec == ContainerJob::Audio::Lpcm) {
            LpcmSamples(m_Bytes, &pcm);
        } else if (mxf) {
            pcm = m_Pcm.Decode(m_Bytes);
            // A frame that does not decode keeps its time as silence.
            if (pcm.empty())
                return SendSilence(at + a.samples, error);
        } else {
            pcm = m_Bytes;
        }
        // Too few bytes for one group of LPCM samples. m_llAudioEnd stays put, so in MXF the
        // silence before the next piece covers the time.
        if (pcm.empty())
            return true;
        if (!Send(m_pAudio, pcm.data(), pcm.size(), at, at, a.samples, true, m_AudioBase, error))
            return false;
        m_llAudioEnd = at + a.samples;
        return true;
    }

    // Every packet passes through here. The bytes are copied, so the caller's buffer is free again
    // on return. Times come in units of base, which is the one the stream was set up with.
    bool Send(AVStream* stream, const std::uint8_t* bytes, std::size_t size, std::int64_t pts,
              std::int64_t dts, std::int64_t duration, bool key, AVRational base, std::string* error) {
        int r = av_new_packet(m_pPacket.get(), static_cast<int>(size));
        if (r < 0)
            return Fail("out of memory for a packet of " + std::to_string(size) + " bytes", error);
        std::memcpy(m_pPacket->data, bytes, size);
        m_pPacket->stream_index = stream->index;
        m_pPacket->pts = pts;
        m_pPacket->dts = dts;
        m_pPacket->duration = duration;
        m_pPacket->flags = key ? AV_PKT_FLAG_KEY : 0;
        // Writing the header may have changed the stream's time base to one the container prefers,
        // so the times are converted to what it is now.
        av_packet_rescale_ts(m_pPacket.get(), base, stream->time_base);
        // Takes over the packet's data and leaves m_pPacket blank, on failure as well, which lets
        // the next call fill it again. The library holds packets back until it can put both
        // streams in order of dts.
        r = av_interleaved_write_frame(m_pOutput.get(), m_pPacket.get());
        if (r < 0)
            return Fail("cannot write a packet: " + AvError(r), error);
        return true;
    }

    // Pictures have to come in decode order, as their dts must rise.
    bool SendPicture(const PlannedPicture& p, std::string* error) {
        if (!m_VideoFile.Read(p.offset, p.size, &m_Bytes))
            return Fail("cannot read the video of " + m_Job.video, error);
        // The shift by reorderFrames keeps pts from falling below dts. For pictures coded as I P B
        // B and shown as I B B P, the first B is coded at 2 and shown at 1; with a shift of 1 its
        // pts and dts are both 2.
        if (m_Job.kind == ContainerKind::Mxf)
            return Send(m_pVideo, m_Bytes.data(), m_Bytes.size(), p.displayIndex + m_Plan.reorderFrames,
                        p.codedIndex, 1, p.key, m_VideoBase, error);
        return Send(m_pVideo, m_Bytes.data(), m_Bytes.size(), p.pts, p.dts, p.duration, p.key, m_VideoBase,
                    error);
    }

    // MXF times its audio by the samples before it, from the first picture shown: a gap in the
    // audio is silence there.
    bool SendSilence(std::int64_t until, std::string* error) {
        const int blockAlign = m_pAudio->codecpar->block_align;
        while (m_llAudioEnd < until) {
            const std::int64_t samples = std::min<std::int64_t>(until - m_llAudioEnd, m_iFrameSamples);
            m_Silence.assign(static_cast<std::size_t>(samples * blockAlign), 0);
            if (!Send(m_pAudio, m_Silence.data(), m_Silence.size(), m_llAudioEnd, m_llAudioEnd, samples, true,
                      m_AudioBase, error))
                return false;
            m_llAudioEnd += samples;
        }
        return true;
    }

    // Rounds to the nearest sample: at 30000/1001 and 48 kHz, 60 ticks are 1.001 s and give 48048.
    // Each time is converted from its own tick, so the rounding does not add up.
    std::int64_t AudioSampleAt(std::int64_t tick) const { return av_rescale_q(tick, m_Tick, m_AudioBase); }

    // A unit's frames from its GOP's first picture on, never before the frames already sent.
    bool SendAudio(const PlannedAudio& a, std::string* error) {
        if (!m_AudioFile.Read(a.offset, a.bytes, &m_Bytes))
            return Fail("cannot read the audio of " + m_Job.audio, error);
        std::vector<std::vector<std::uint8_t>> frames;
        m_Frames.Split(m_Bytes, &frames);
        const std::int64_t start = AudioSampleAt(a.startTick);
        if (m_Job.kind == ContainerKind::Mxf && !SendSilence(start, error))
            return false;
        // If the last unit ran past this GOP's start, its audio goes on from there without a gap.
        // If it ended early, MXF has been filled up to start already and the others show the gap
        // by the timestamp.
        std::int64_t at = std::max(m_llAudioEnd, start);
        for (const auto& frame : frames) {
            if (m_Job.kind == ContainerKind::Mxf) {
                const std::vector<std::uint8_t> pcm = m_Pcm.Decode(frame);
                // A frame that does not decode keeps its time as silence.
                if (pcm.empty()) {
                    // SendSilence starts from m_llAudioEnd, which lags behind at inside this loop,
                    // so it is brought up to date first and read back after.
                    m_llAudioEnd = at;
                    if (!SendSilence(at + m_iFrameSamples, error))
                        return false;
                    at = m_llAudioEnd;
                    continue;
                }
                // Counted from the bytes the decoder gave, as a packet of PCM holds just those
                // samples.
                const auto samples = static_cast<std::int64_t>(pcm.size() / m_pAudio->codecpar->block_align);
                if (!Send(m_pAudio, pcm.data(), pcm.size(), at, at, samples, true, m_AudioBase, error))
                    return false;
                at += samples;
            } else {
                if (!Send(m_pAudio, frame.data(), frame.size(), at, at, m_iFrameSamples, true, m_AudioBase,
                          error))
                    return false;
                at += m_iFrameSamples;
            }
        }
        m_llAudioEnd = at;
        return true;
    }

    // In decode order, each GOP's audio after the pictures decoded before its first is shown.
    bool WritePackets(std::string* error) {
        if (!m_VideoFile.Open(m_Job.video, error))
            return false;
        // The plan's units are MPEG-1 audio's, cut per GOP.
        std::size_t next = Mpeg1Audio() ? 0 : m_Plan.audio.size(), timed = 0;
        // Of the two audio lists only one has entries to send: next starts at the end unless the
        // audio is MPEG-1, and m_Timed is filled for pass-through audio alone.
        for (const PlannedPicture& p : m_Plan.pictures) {
            while (m_pAudio != nullptr && next < m_Plan.audio.size() && m_Plan.audio[next].startTick <= p.dts)
                if (!SendAudio(m_Plan.audio[next++], error))
                    return false;
            // The same rule as for the units above, but m_Timed counts samples, so the picture's
            // dts is converted first.
            while (m_pAudio != nullptr && timed < m_Timed.size() &&
                   m_Timed[timed].sample <= AudioSampleAt(p.dts))
                if (!SendTimed(m_Timed[timed++], error))
                    return false;
            if (!SendPicture(p, error))
                return false;
        }
        // Audio whose start lies after the last picture's dts is still due, because that picture
        // is shown later than it is decoded and lasts a while.
        for (; m_pAudio != nullptr && next < m_Plan.audio.size(); ++next)
            if (!SendAudio(m_Plan.audio[next], error))
                return false;
        for (; m_pAudio != nullptr && timed < m_Timed.size(); ++timed)
            if (!SendTimed(m_Timed[timed], error))
                return false;
        // Its last edit units, which OP1a closes only with their audio.
        if (m_pAudio != nullptr && m_Job.kind == ContainerKind::Mxf)
            return SendSilence(AudioSampleAt(m_Plan.endTick), error);
        return true;
    }

    const ContainerJob& m_Job;
    const ContainerPlan& m_Plan;
    const SequenceFacts& m_Facts;
    std::unique_ptr<AVFormatContext, OutputFree> m_pOutput;
    std::unique_ptr<AVPacket, PacketFree> m_pPacket;
    // Both streams are owned by m_pOutput. A null m_pAudio means the file has no audio.
    AVStream* m_pVideo = nullptr;
    AVStream* m_pAudio = nullptr;
    // Half a frame, the video stream's unit and one audio sample, in seconds. The values here only
    // hold the place until Write, AddVideo and AddAudioStream set them.
    AVRational m_Tick{1, 1}, m_VideoBase{1, 1}, m_AudioBase{1, 1};
    InputFile m_VideoFile, m_AudioFile;
    PartsFile m_Parts; // pass-through audio
    AudioFrames m_Frames;
    PcmDecoder m_Pcm;
    // Buffers kept between packets to save allocations. They are separate because SendTimed and
    // SendAudio still need the bytes in m_Bytes after SendSilence has filled m_Silence.
    std::vector<std::uint8_t> m_Bytes, m_Silence;
    // In samples from the first picture shown. It only grows, and each audio packet starts at or
    // after it.
    std::int64_t m_llAudioEnd = 0;
    // Samples in one coded frame: replaced by the parser's figure for MPEG-1 audio and by 1536 for
    // AC-3. With LPCM it keeps its first value and only sets the length of the silence packets.
    int m_iFrameSamples = kMp2FrameSamples;
    std::vector<TimedAudio> m_Timed;
    LpcmFormat m_Lpcm;
};

} // namespace

// The answer is fixed, so the string for a reason is left untouched.
bool ContainersBuilt(std::string*) {
    return true;
}

bool WriteContainer(const ContainerJob& job, ContainerContents* contents, std::string* error) {
    // The callback holds for the whole process, so the libraries' messages go to
    // g_LastLibraryError from here on. Clearing it keeps an error of an earlier container out of
    // this one's messages.
    av_log_set_callback(KeepLibraryError);
    g_LastLibraryError.clear();
    // Checked before anything is read, as opening the output would empty an existing file.
    if (!job.overwrite && tsphost::KindOfPath(job.path) != tsphost::PathKind::Missing) {
        *error = job.path + " exists (use --force to overwrite)";
        return false;
    }
    std::vector<tsphost::FrameIndexEntry> entries;
    if (!ReadRecords(job.index, "frame index entries", &entries, error))
        return false;
    InputFile video;
    if (!video.Open(job.video, error))
        return false;
    ContainerPlan plan;
    std::optional<SequenceFacts> facts;
    // Lends the open file to PlanContainer for the length of the call. The Muxer opens the video
    // again for itself.
    const auto read = [&video](std::int64_t offset, std::int32_t size, std::vector<std::uint8_t>* out) {
        return video.Read(offset, size, out);
    };
    std::string why;
    if (!PlanContainer(job.codec, job.rows, entries, read, &plan, &facts, &why)) {
        *error = job.path + ": " + why;
        return false;
    }
    bool written = false;
    {
        // The inner block ends the Muxer before the file is removed below, so that the output is
        // closed by then.
        Muxer muxer(job, plan, *facts);
        written = muxer.Write(&why);
    }
    if (!written) {
        tsphost::RemovePath(job.path);
        *error = job.path + ": " + why;
        return false;
    }
    // Filled only on success; after a failure the caller's contents are as they were.
    contents->frames = static_cast<std::int64_t>(plan.pictures.size());
    contents->unitsLeftOut = plan.unitsLeftOut;
    return true;
}

} // namespace tsparse

// What tsparse looks up once it has loaded this module.
extern "C" __attribute__((visibility("default"))) bool
TsparseWriteContainer(const tsparse::ContainerJob& job, tsparse::ContainerContents* contents,
                      std::string* error) {
    // The name is exported without C++ mangling so that it can be found by its plain text. The
    // arguments are still C++ types, so module and caller have to be built with the same
    // declarations and a matching standard library.
    return tsparse::WriteContainer(job, contents, error);
}
