/*
 * Builds synthetic H.264 streams bit by bit, so that tests can feed a parser streams whose every
 * field they chose. Parameter sets, slices and SEI messages are first written as raw payloads
 * through a ByteWriter, then NalUnit escapes them and adds the start code and header. Slices and
 * picture timing read their field widths and optional parts from an AvcSps, so they must get the
 * same one that the stream carries. Further helpers join units, cut a stream into pieces for
 * feeding and decode the index records that come out.
 */
#include "support/AvcStream.h"

#include <algorithm>
#include <stdexcept>

namespace tsptest {

// Writes value + 1 in binary behind as many zeros as it has bits after its leading one. For 4 the
// code is 101, so bits is 2 and 00101 goes out; 0 becomes a single 1.
void PutUE(ByteWriter& w, std::uint64_t value) {
    const std::uint64_t code = value + 1;
    int bits = 0;
    while ((code >> (bits + 1)) != 0)
        ++bits;
    w.Bits(bits, 0);
    w.Bits(bits + 1, code);
}

// Maps signed values to unsigned codes in the order 0, 1, -1, 2, -2: 2 is sent as 3 and -2 as 4.
void PutSE(ByteWriter& w, std::int64_t value) {
    PutUE(w, value > 0 ? static_cast<std::uint64_t>(2 * value - 1) : static_cast<std::uint64_t>(-2 * value));
}

void PutTrailingBits(ByteWriter& w) {
    w.Bit(true);
    w.AlignWithZeros();
}

AvcBytes Escape(const AvcBytes& rbsp) {
    AvcBytes out;
    int zeros = 0;
    for (const std::uint8_t b : rbsp) {
        // The inserted 3 breaks the run, so counting restarts: 00 00 00 00 becomes 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = (b == 0) ? zeros + 1 : 0;
    }
    return out;
}

namespace {

AvcBytes StartCode(int length) {
    if (length == 3)
        return {0, 0, 1};
    if (length == 4)
        return {0, 0, 0, 1};
    throw std::invalid_argument("a start code has 3 or 4 bytes");
}

} // namespace

// Only the RBSP is escaped; escaping the start code would destroy the very pattern that marks the
// unit. The header packs the two fields, so nal_ref_idc 3 with type 7 gives 0x67.
AvcBytes NalUnit(std::uint8_t nal_ref_idc, std::uint8_t nal_unit_type, const AvcBytes& rbsp,
                 int startCodeLength) {
    AvcBytes out = StartCode(startCodeLength);
    out.push_back(static_cast<std::uint8_t>((nal_ref_idc & 3) << 5 | (nal_unit_type & 0x1F)));
    const AvcBytes escaped = Escape(rbsp);
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

void AvcHrd::Put(ByteWriter& w) const {
    PutUE(w, cpb_cnt_minus1);
    w.Bits(4, 1).Bits(4, 2); // bit_rate_scale, cpb_size_scale
    // The count is stored minus one, so the loop includes its upper bound and even a count of 0
    // writes one entry.
    for (std::uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
        PutUE(w, 1000 + i); // bit_rate_value_minus1
        PutUE(w, 2000 + i); // cpb_size_value_minus1
        w.Bit(i % 2 == 1);  // cbr_flag
    }
    w.Bits(5, 23); // initial_cpb_removal_delay_length_minus1
    // PicTimingPayload sizes its two delays from these same lengths, so a parser can read that
    // message only after this HRD.
    w.Bits(5, cpb_removal_delay_length_minus1);
    w.Bits(5, dpb_output_delay_length_minus1);
    w.Bits(5, time_offset_length);
}

void AvcVui::Put(ByteWriter& w) const {
    w.Bit(aspect_ratio_idc.has_value());
    if (aspect_ratio_idc) {
        w.Bits(8, *aspect_ratio_idc);
        // 255 means the ratio is given explicitly, here as 4:3.
        if (*aspect_ratio_idc == 255)
            w.Bits(16, 4).Bits(16, 3);
    }
    w.Bit(overscan_info_present_flag);
    if (overscan_info_present_flag)
        w.Bit(true);
    w.Bit(video_signal_type_present_flag);
    if (video_signal_type_present_flag) {
        w.Bits(3, 5).Bit(false).Bit(colour_description_present_flag);
        if (colour_description_present_flag)
            w.Bits(8, 1).Bits(8, 1).Bits(8, 1);
    }
    w.Bit(chroma_loc_info_present_flag);
    if (chroma_loc_info_present_flag) {
        PutUE(w, 1);
        PutUE(w, 2);
    }
    w.Bit(timing_info_present_flag);
    if (timing_info_present_flag)
        w.Bits(32, num_units_in_tick).Bits(32, time_scale).Bit(true);
    w.Bit(nal_hrd.has_value());
    if (nal_hrd)
        nal_hrd->Put(w);
    w.Bit(vcl_hrd.has_value());
    if (vcl_hrd)
        vcl_hrd->Put(w);
    // The flag is shared: it is written once, after both HRDs, if at least one is present.
    if (nal_hrd || vcl_hrd)
        w.Bit(false); // low_delay_hrd_flag
    w.Bit(pic_struct_present_flag);
    w.Bit(bitstream_restriction_flag);
    if (bitstream_restriction_flag) {
        w.Bit(true);
        for (int i = 0; i < 6; ++i)
            PutUE(w, 2);
    }
}

AvcBytes AvcSps::Rbsp() const {
    ByteWriter w;
    w.Bits(8, profile_idc).Bits(8, 0).Bits(8, level_idc);
    PutUE(w, seq_parameter_set_id);
    // Only these profiles carry the chroma, bit depth and scaling fields. For the default 77,
    // chroma_format_idc is ignored and the frame number width follows the id directly.
    const bool high = profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 244 ||
                      profile_idc == 44 || profile_idc == 83 || profile_idc == 86 || profile_idc == 118;
    if (high) {
        PutUE(w, chroma_format_idc);
        if (chroma_format_idc == 3)
            w.Bit(separate_colour_plane_flag);
        PutUE(w, 0); // bit_depth_luma_minus8
        PutUE(w, 0); // bit_depth_chroma_minus8
        w.Bit(false);
        w.Bit(seq_scaling_matrix_present_flag);
        if (seq_scaling_matrix_present_flag) {
            // 4:4:4 video has four more lists than the other chroma formats. Lists missing from
            // scaling_lists still need their flag, which is written as 0.
            const std::size_t lists = chroma_format_idc != 3 ? 8 : 12;
            for (std::size_t i = 0; i < lists; ++i) {
                const bool present = i < scaling_lists.size() && !scaling_lists[i].empty();
                w.Bit(present);
                if (present) {
                    // Deltas end where nextScale reaches 0 (the rest repeat the last scale).
                    std::int32_t nextScale = 8;
                    for (const std::int32_t delta : scaling_lists[i]) {
                        if (nextScale == 0)
                            break;
                        PutSE(w, delta);
                        // The second modulo brings negative sums back to 0 to 255: 8 - 10 gives
                        // 254. A first delta of -8 gives 0, so the deltas after it are left out.
                        nextScale = ((nextScale + delta) % 256 + 256) % 256;
                    }
                }
            }
        }
    }
    PutUE(w, log2_max_frame_num_minus4);
    PutUE(w, pic_order_cnt_type);
    // Type 2 has no fields of its own and falls through both branches.
    if (pic_order_cnt_type == 0) {
        PutUE(w, log2_max_pic_order_cnt_lsb_minus4);
    } else if (pic_order_cnt_type == 1) {
        w.Bit(false);
        PutSE(w, -1);
        PutSE(w, 2);
        PutUE(w, offset_for_ref_frame.size());
        for (const std::int32_t offset : offset_for_ref_frame)
            PutSE(w, offset);
    }
    PutUE(w, max_num_ref_frames);
    w.Bit(false);
    // Sizes count 16-pixel macroblocks: 89 + 1 gives 1440 across and 67 + 1 gives 1088 lines. The
    // default bottom crop of 4, in units of 2 lines for progressive 4:2:0, leaves 1080.
    PutUE(w, pic_width_in_mbs_minus1);
    PutUE(w, pic_height_in_map_units_minus1);
    w.Bit(frame_mbs_only_flag);
    if (!frame_mbs_only_flag)
        w.Bit(mb_adaptive_frame_field_flag);
    w.Bit(true); // direct_8x8_inference_flag
    w.Bit(crop.has_value());
    if (crop) {
        for (const std::uint32_t offset : *crop)
            PutUE(w, offset);
    }
    w.Bit(vui.has_value());
    if (vui)
        vui->Put(w);
    PutTrailingBits(w);
    return w.Take();
}

AvcBytes AvcSps::Nal(int startCodeLength) const {
    return NalUnit(3, 7, Rbsp(), startCodeLength);
}

// Ids are fixed at 0, matching the default ids in AvcSps and AvcSlice; a test that changes those
// needs another PPS.
AvcBytes AvcPps(int startCodeLength) {
    ByteWriter w;
    PutUE(w, 0);      // pic_parameter_set_id
    PutUE(w, 0);      // seq_parameter_set_id
    w.Bit(true);      // entropy_coding_mode_flag
    w.Bit(false);     // bottom_field_pic_order_in_frame_present_flag
    PutUE(w, 0);      // num_slice_groups_minus1
    PutUE(w, 0);      // num_ref_idx_l0_default_active_minus1
    PutUE(w, 0);      // num_ref_idx_l1_default_active_minus1
    w.Bits(3, 0);     // weighted_pred_flag, weighted_bipred_idc
    PutSE(w, 0);      // pic_init_qp_minus26
    PutSE(w, 0);      // pic_init_qs_minus26
    PutSE(w, 0);      // chroma_qp_index_offset
    w.Bits(3, 0b100); // deblocking_filter_control_present_flag, constrained_intra_pred, redundant_pic_cnt
    PutTrailingBits(w);
    return NalUnit(3, 8, w.Take(), startCodeLength);
}

AvcBytes AvcAud(int startCodeLength) {
    // 0xF0 is the 3-bit picture type 111 followed by the trailing bits 10000.
    return NalUnit(0, 9, {0xF0}, startCodeLength);
}

// The unit has no payload at all, just the start code and header byte.
AvcBytes AvcEndOfSequence(int startCodeLength) {
    return NalUnit(0, 10, {}, startCodeLength);
}

AvcBytes AvcSlice::Rbsp(const AvcSps& sps) const {
    ByteWriter w;
    PutUE(w, first_mb_in_slice);
    PutUE(w, slice_type);
    PutUE(w, pic_parameter_set_id);
    if (sps.separate_colour_plane_flag)
        w.Bits(2, colour_plane_id);
    // Width follows the SPS: by default 0 + 4 bits, so frame_num has to stay below 16 and wrap as
    // in a real stream.
    w.Bits(static_cast<int>(sps.log2_max_frame_num_minus4 + 4), frame_num);
    if (!sps.frame_mbs_only_flag) {
        w.Bit(field_pic_flag);
        if (field_pic_flag)
            w.Bit(bottom_field_flag);
    }
    if (idr)
        PutUE(w, idr_pic_id);
    if (sps.pic_order_cnt_type == 0)
        w.Bits(static_cast<int>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4), pic_order_cnt_lsb);
    // Closes the header on a byte boundary so that the payload can be appended as whole bytes.
    PutTrailingBits(w);
    AvcBytes out = w.Take();
    // Slice data stand-in: varied bytes with zero runs, so that escapes and false prefixes occur.
    std::uint32_t x = 0x12345u + frame_num * 7919u + first_mb_in_slice;
    for (std::size_t i = 0; i < payloadSize; ++i) {
        // A fixed generator seeded from frame_num and first_mb_in_slice, so a given slice has the
        // same bytes on every run.
        x = x * 1103515245u + 12345u;
        const std::uint32_t r = x >> 16;
        // In the dense form multiples of 5 become 0 and other multiples of 7 become 1: 35 gives 0,
        // 14 gives 1, and 13 stays 13.
        out.push_back(static_cast<std::uint8_t>(uniformPayload ? r : r % 5 == 0 ? 0 : r % 7 == 0 ? 1 : r));
    }
    // A NAL unit may not end in a zero byte, which would blend into the start code that follows.
    if (payloadSize > 0 && out.back() == 0)
        out.back() = 0x80;
    return out;
}

AvcBytes AvcSlice::Nal(const AvcSps& sps, int startCodeLength) const {
    return NalUnit(nal_ref_idc, idr ? 5 : 1, Rbsp(sps), startCodeLength);
}

AvcBytes PicTimingPayload(const AvcSps& sps, std::uint32_t pic_struct,
                          const std::optional<AvcClockTimestamp>& timestamp) {
    ByteWriter w;
    // The NAL HRD wins when both are present; without a VUI or any HRD the delays are left out.
    const std::optional<AvcHrd>& hrd = sps.vui && sps.vui->nal_hrd ? sps.vui->nal_hrd
                                       : sps.vui                   ? sps.vui->vcl_hrd
                                                                   : std::optional<AvcHrd>{};
    if (hrd) {
        w.Bits(static_cast<int>(hrd->cpb_removal_delay_length_minus1 + 1), 0x2AAAAAA);
        w.Bits(static_cast<int>(hrd->dpb_output_delay_length_minus1 + 1), 0x1555555);
    }
    if (sps.vui && sps.vui->pic_struct_present_flag) {
        w.Bits(4, pic_struct);
        w.Bit(timestamp.has_value());
        if (timestamp) {
            const AvcClockTimestamp& t = *timestamp;
            w.Bits(2, t.ct_type).Bit(false).Bits(5, t.counting_type).Bit(t.full_timestamp_flag);
            w.Bit(false).Bit(false).Bits(8, t.n_frames);
            if (t.full_timestamp_flag) {
                // The full form has no presence flags, so unset values go out as 0.
                w.Bits(6, t.seconds.value_or(0)).Bits(6, t.minutes.value_or(0)).Bits(5, t.hours.value_or(0));
            } else {
                // In the partial form the nesting decides: hours set without minutes are never
                // written.
                w.Bit(t.seconds.has_value());
                if (t.seconds) {
                    w.Bits(6, *t.seconds).Bit(t.minutes.has_value());
                    if (t.minutes) {
                        w.Bits(6, *t.minutes).Bit(t.hours.has_value());
                        if (t.hours)
                            w.Bits(5, *t.hours);
                    }
                }
            }
        }
    }
    // Padding is a one and then zeros, added only if the last byte is incomplete.
    if (!w.IsAligned()) {
        w.Bit(true);
        w.AlignWithZeros();
    }
    return w.Take();
}

AvcBytes MdpmPayload(const std::vector<MdpmEntry>& entries) {
    ByteWriter w;
    w.Bytes({0x17, 0xEE, 0x8C, 0x60, 0xF8, 0x4D, 0x11, 0xD9, 0x8C, 0xD6, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66});
    w.Bytes({'M', 'D', 'P', 'M'});
    // The count takes one byte, which limits a block to 255 entries.
    w.U8(static_cast<std::uint32_t>(entries.size()));
    for (const MdpmEntry& e : entries) {
        w.U8(e.id);
        w.Bytes(e.data.data(), e.data.size());
    }
    return w.Take();
}

// Values are stored frames first and hours last, two decimal digits to a byte. Frame 12 with drop
// frame is 0x12 | 0x40 = 0x52, so frames must stay below 40 to keep that bit free.
MdpmEntry MdpmTimecode(int hours, int minutes, int seconds, int frames, bool dropFrame) {
    auto bcd = [](int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); };
    return {0x13,
            {static_cast<std::uint8_t>(bcd(frames) | (dropFrame ? 0x40 : 0)), bcd(seconds), bcd(minutes),
             bcd(hours)}};
}

AvcBytes SeiRbsp(const std::vector<SeiMessage>& messages) {
    ByteWriter w;
    for (const SeiMessage& m : messages) {
        for (const std::uint32_t value :
             {m.payloadType, m.declaredSize.value_or(static_cast<std::uint32_t>(m.payload.size()))}) {
            std::uint32_t v = value;
            // Type and size are coded as 255s plus a remainder below 255: 300 becomes 255, 45, and
            // exactly 255 becomes 255, 0. A declaredSize changes only the number written; the
            // whole payload still follows.
            while (v >= 255) {
                w.U8(255);
                v -= 255;
            }
            w.U8(v);
        }
        w.Bytes(m.payload);
    }
    w.U8(0x80);
    return w.Take();
}

AvcBytes AvcSei(const std::vector<SeiMessage>& messages, int startCodeLength) {
    return NalUnit(0, 6, SeiRbsp(messages), startCodeLength);
}

// The two must be different vectors, since insert may not read from the vector it is growing.
void Append(AvcBytes& to, const AvcBytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

AvcBytes Concat(std::initializer_list<AvcBytes> parts) {
    AvcBytes out;
    for (const AvcBytes& part : parts)
        Append(out, part);
    return out;
}

// Sizes are reused in turn and the last piece is cut to fit: {3, 5} on 10 bytes gives 3, 5, 2. The
// list must not be empty and needs a nonzero size, or the loop cannot advance.
void FeedInPieces(const AvcBytes& stream, const std::vector<std::size_t>& sizes,
                  const std::function<void(const std::uint8_t*, std::size_t)>& feed) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::size_t size = std::min(sizes[i % sizes.size()], stream.size() - at);
        feed(stream.data() + at, size);
        at += size;
    }
}

void FeedRandomPieces(const AvcBytes& stream, std::uint32_t seed, std::size_t maxPiece,
                      const std::function<void(const std::uint8_t*, std::size_t)>& feed) {
    std::uint32_t x = seed;
    std::size_t at = 0;
    while (at < stream.size()) {
        // Xorshift steps make the pieces repeatable for a seed. A seed of 0 stays 0 and yields
        // only 1-byte pieces; maxPiece must be at least 1 for the modulo.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const std::size_t size = std::min<std::size_t>(1 + x % maxPiece, stream.size() - at);
        feed(stream.data() + at, size);
        at += size;
    }
}

std::vector<DecodedEntry> DecodeEntries(const AvcBytes& unit) {
    auto entries = tsphost::DecodeRecords<DecodedEntry>(unit);
    // An empty result means the bytes did not divide into whole records, and throwing fails the
    // test at once.
    if (!entries)
        throw std::invalid_argument("a frame index unit holds whole 16-byte entries");
    return *entries;
}

std::vector<DecodedInxRecord> DecodeInxRecords(const AvcBytes& unit) {
    auto records = tsphost::DecodeRecords<DecodedInxRecord>(unit);
    if (!records)
        throw std::invalid_argument("an INX unit holds whole 12-byte records");
    return *records;
}

} // namespace tsptest
