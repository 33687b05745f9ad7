/*
 * Probes a bare video elementary stream and prints its format and first timecode, as text or as
 * JSON. AVC goes through the VesIngest probe, which fills the stream info and status; MPEG-2 is
 * read here from its first sequence header. Both paths meet in one flag, whether the format is
 * known, and that decides the return value after the report is printed.
 */
#include "ElementaryProbe.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "Report.h"

namespace tsparse {

namespace {

using nlohmann::json;

// ISO/IEC 13818-2 Table 6-4, in frames a second.
double FrameRateOfCode(int frame_rate_code) {
    // Indexed directly by the code, so slot 0 is a filler: code 4 gives 30000/1001, about 29.97.
    // Codes outside 1 to 8 yield 0.
    constexpr double kRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    return frame_rate_code > 0 && frame_rate_code < 9 ? kRates[frame_rate_code] : 0;
}

json Mpeg2Json(const tsphost::SequenceHeaderFields& s) {
    return {{"codec", "mpeg2video"},
            {"width", s.horizontal_size_value},
            {"height", s.vertical_size_value},
            {"frame_rate", FrameRateOfCode(s.frame_rate_code)},
            {"read_by", "host"}};
}

} // namespace

// Returns 0 when the format is known, 1 when the report was printed without one, and 2 when the
// AVC probe failed, in which case only stderr gets a message.
int ProbeElementaryStream(const std::string& input, tsphost::ElementaryKind kind,
                          tsphost::BufferReader& reader, const tsphost::CreateInstanceFn& create,
                          bool asJson) {
    const char* name = tsphost::ElementaryKindName(kind);
    tsphost::StreamInfo info;
    tsphost::StatusValues status;
    tsphost::SequenceHeaderFields sequence;
    bool known = false;
    if (kind == tsphost::ElementaryKind::AvcVideo) {
        std::string error;
        if (!tsphost::VesIngest(create).Probe(reader, &info, &status, &error)) {
            std::fprintf(stderr, "tsparse: %s\n", error.c_str());
            return 2;
        }
        known = tsphost::FindVideoFormat(info.videoFormat) != nullptr;
    } else {
        // Only the reader's current window is searched, so a header beyond it counts as not found.
        known = tsphost::ReadFirstSequenceHeader(reader.Data(), reader.WindowSize(), &sequence);
    }
    const std::string tc = sequence.firstGOPTimecode ? tsphost::FormatTimecode(*sequence.firstGOPTimecode)
                                                     : FirstCapturedTimecode(status);
    if (asJson) {
        json j = FormatJson(info.videoFormat, 0);
        // Merges over the object from FormatJson: keys of the same name are replaced, others stay.
        if (kind == tsphost::ElementaryKind::Mpeg2Video && known)
            j["video"].update(Mpeg2Json(sequence));
        j["input"] = input;
        j["elementary_stream"] = name;
        // Both branches are json because a bare nullptr would turn into a null char pointer
        // instead of a JSON null.
        j["component"] = kind == tsphost::ElementaryKind::AvcVideo ? json("CVESParser") : json(nullptr);
        j["first_timecode"] = tc.empty() ? json(nullptr) : json(tc);
        j["timecode_source"] = kind == tsphost::ElementaryKind::AvcVideo ? "SEI" : "GOP header";
        std::printf("%s\n", j.dump(2).c_str());
        return known ? 0 : 1;
    }
    std::printf("Input:           %s\n", input.c_str());
    std::printf("Stream:          %s elementary stream, no transport packets\n", name);
    if (kind == tsphost::ElementaryKind::AvcVideo) {
        if (const auto* f = tsphost::FindVideoFormat(info.videoFormat))
            std::printf("Video:           %s %dx%d %.2f fps (format %d)\n", f->codec, f->width, f->height,
                        f->ntscRate ? f->rate * 1000.0 / 1001.0 : f->rate, info.videoFormat);
        else
            std::printf("Video:           unknown (format %d)\n", info.videoFormat);
        std::printf("Component:       CVESParser\n");
        // The joined temporary string lives until printf returns, so its c_str() stays valid.
        std::printf("First timecode:  %s\n", tc.empty() ? "none found" : (tc + " (SEI)").c_str());
    } else {
        if (known)
            std::printf("Video:           mpeg2video %dx%d %.2f fps (read by the host)\n",
                        sequence.horizontal_size_value, sequence.vertical_size_value,
                        FrameRateOfCode(sequence.frame_rate_code));
        else
            std::printf("Video:           mpeg2video, no sequence header found\n");
        std::printf("Component:       none: CVESParser takes AVC only\n");
        std::printf("First timecode:  %s\n", tc.empty() ? "none found" : (tc + " (GOP header)").c_str());
    }
    return known ? 0 : 1;
}

} // namespace tsparse
