#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ByteWriter.h"
#include "IndexRecords.h"

namespace tsptest {

using AvcBytes = std::vector<std::uint8_t>;

// Exp-Golomb codes on top of the bit writer.
void PutUE(ByteWriter& w, std::uint64_t value);
void PutSE(ByteWriter& w, std::int64_t value);
// rbsp_trailing_bits: a one, then zeros up to the byte boundary.
void PutTrailingBits(ByteWriter& w);

// Inserts emulation prevention bytes: 03 after every 00 00 that comes before a byte of 0 to 3.
AvcBytes Escape(const AvcBytes& rbsp);

// A NAL unit on the wire: start code (3 or 4 bytes), header byte, escaped RBSP.
AvcBytes NalUnit(std::uint8_t nal_ref_idc, std::uint8_t nal_unit_type, const AvcBytes& rbsp,
                 int startCodeLength = 4);

struct AvcHrd {
    std::uint32_t cpb_cnt_minus1 = 0;
    std::uint32_t cpb_removal_delay_length_minus1 = 23;
    std::uint32_t dpb_output_delay_length_minus1 = 23;
    std::uint32_t time_offset_length = 24;

    void Put(ByteWriter& w) const;
};

struct AvcVui {
    std::optional<std::uint32_t> aspect_ratio_idc; // 255 adds sar_width and sar_height
    bool overscan_info_present_flag = false;
    bool video_signal_type_present_flag = false;
    bool colour_description_present_flag = false;
    bool chroma_loc_info_present_flag = false;
    bool timing_info_present_flag = true;
    std::uint32_t num_units_in_tick = 1;
    std::uint32_t time_scale = 50;
    std::optional<AvcHrd> nal_hrd;
    std::optional<AvcHrd> vcl_hrd;
    bool pic_struct_present_flag = false;
    // Bits after pic_struct_present_flag (bitstream_restriction_flag and what follows).
    bool bitstream_restriction_flag = false;

    void Put(ByteWriter& w) const;
};

// A sequence parameter set, by default Main profile 1440x1080 progressive 25 frames/s.
struct AvcSps {
    std::uint32_t profile_idc = 77;
    std::uint32_t level_idc = 40;
    std::uint32_t seq_parameter_set_id = 0;
    std::uint32_t chroma_format_idc = 1; // written for the high profiles only
    bool separate_colour_plane_flag = false;
    // One entry per list; an empty list is "not present", else its delta_scale values.
    std::vector<std::vector<std::int32_t>> scaling_lists;
    bool seq_scaling_matrix_present_flag = false;
    std::uint32_t log2_max_frame_num_minus4 = 0;
    std::uint32_t pic_order_cnt_type = 0;
    std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 2;
    std::vector<std::int32_t> offset_for_ref_frame; // pic_order_cnt_type 1
    std::uint32_t max_num_ref_frames = 1;
    std::uint32_t pic_width_in_mbs_minus1 = 89;
    std::uint32_t pic_height_in_map_units_minus1 = 67;
    bool frame_mbs_only_flag = true;
    bool mb_adaptive_frame_field_flag = false;
    // left, right, top, bottom
    std::optional<std::array<std::uint32_t, 4>> crop = std::array<std::uint32_t, 4>{0, 0, 0, 4};
    std::optional<AvcVui> vui = AvcVui{};

    AvcBytes Rbsp() const;
    AvcBytes Nal(int startCodeLength = 4) const;
};

AvcBytes AvcPps(int startCodeLength = 4);
// primary_pic_type 7: any slice type.
AvcBytes AvcAud(int startCodeLength = 4);
AvcBytes AvcEndOfSequence(int startCodeLength = 4);

// One slice; its field widths come from the SPS it follows.
struct AvcSlice {
    bool idr = false;
    std::uint8_t nal_ref_idc = 2;
    std::uint32_t first_mb_in_slice = 0;
    std::uint32_t slice_type = 7; // I, all slices of the picture alike
    std::uint32_t pic_parameter_set_id = 0;
    std::uint32_t colour_plane_id = 0;
    std::uint32_t frame_num = 0;
    bool field_pic_flag = false;
    bool bottom_field_flag = false;
    std::uint32_t idr_pic_id = 0;
    std::uint32_t pic_order_cnt_lsb = 0;
    // Bytes of slice data after the header fields (pseudo-random, escaped like the rest).
    std::size_t payloadSize = 24;
    // Evenly spread bytes, as entropy-coded data looks, instead of ones dense in zeros and ones.
    bool uniformPayload = false;

    AvcBytes Rbsp(const AvcSps& sps) const;
    AvcBytes Nal(const AvcSps& sps, int startCodeLength = 4) const;
};

struct AvcClockTimestamp {
    std::uint32_t ct_type = 0;
    std::uint32_t counting_type = 0;
    bool full_timestamp_flag = true;
    std::uint32_t n_frames = 0;
    // In the partial form each is written only behind its flag, and a later one only behind an earlier.
    std::optional<std::uint32_t> seconds, minutes, hours;
};

// pic_timing payload: the delays when the SPS has an HRD, then pic_struct and one clock timestamp.
AvcBytes PicTimingPayload(const AvcSps& sps, std::uint32_t pic_struct,
                          const std::optional<AvcClockTimestamp>& timestamp);
// user_data_unregistered with the camcorder's MDPM block: entries of an identifier and 4 bytes.
struct MdpmEntry {
    std::uint8_t id;
    std::array<std::uint8_t, 4> data;
};
AvcBytes MdpmPayload(const std::vector<MdpmEntry>& entries);
// The 0x13 entry for a timecode, in BCD.
MdpmEntry MdpmTimecode(int hours, int minutes, int seconds, int frames, bool dropFrame);

struct SeiMessage {
    std::uint32_t payloadType;
    AvcBytes payload;
    // Written as this size when set (a lie for the tests that need one).
    std::optional<std::uint32_t> declaredSize;
};
AvcBytes SeiRbsp(const std::vector<SeiMessage>& messages);
AvcBytes AvcSei(const std::vector<SeiMessage>& messages, int startCodeLength = 4);

AvcBytes Concat(std::initializer_list<AvcBytes> parts);
void Append(AvcBytes& to, const AvcBytes& bytes);

// Cuts stream into pieces of the sizes given (repeated) and hands each to feed.
void FeedInPieces(const AvcBytes& stream, const std::vector<std::size_t>& sizes,
                  const std::function<void(const std::uint8_t*, std::size_t)>& feed);
// Pieces of 1 to maxPiece bytes from a fixed seed.
void FeedRandomPieces(const AvcBytes& stream, std::uint32_t seed, std::size_t maxPiece,
                      const std::function<void(const std::uint8_t*, std::size_t)>& feed);

using DecodedEntry = tsphost::FrameIndexEntry;
// 16-byte frame index entries, little-endian; a trailing partial entry throws.
std::vector<DecodedEntry> DecodeEntries(const AvcBytes& unit);

using DecodedInxRecord = tsphost::SequenceIndexRecord;
// 12-byte INX records; a trailing partial record throws.
std::vector<DecodedInxRecord> DecodeInxRecords(const AvcBytes& unit);

} // namespace tsptest
