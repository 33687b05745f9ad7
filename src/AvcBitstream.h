#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "ParserUtils.h"

class ParserInputBuffer;

namespace kAvcBitstream {
// Start code included; a longer NAL unit is handled in pieces of this size.
constexpr std::int32_t NALUnitCapacity = 2000000;
constexpr std::int32_t RBSPCapacity = 2000;
// Only headers are read, so only this much of a NAL unit is unescaped.
constexpr std::int32_t RBSPFillLimit = 1998;
// Bytes kept between calls so that a start code split across inputs is found.
constexpr std::int32_t ScannerCarry = 3;

// nal_unit_type values; every type from 16 to 31 is taken as 16.
constexpr std::uint8_t NALUnitTypeMask = 0x1F;
constexpr std::uint8_t NonIDRSlice = 1;
constexpr std::uint8_t IDRSlice = 5;
constexpr std::uint8_t SEI = 6;
constexpr std::uint8_t SPS = 7;
constexpr std::uint8_t PPS = 8;
constexpr std::uint8_t AccessUnitDelimiter = 9;
constexpr std::uint8_t PrefixNALUnit = 14;
constexpr std::uint8_t SubsetSPS = 15;
constexpr std::uint8_t HighTypes = 16;

// slice_type after taking 5 off the values above 4.
constexpr std::uint32_t SliceP = 0;
constexpr std::uint32_t SliceI = 2;

// Picture structure values that make one picture two or three frame periods.
constexpr std::uint32_t PicStructFrameDoubling = 7;
constexpr std::uint32_t PicStructFrameTripling = 8;
constexpr std::uint32_t PicStructUnset = 15;

constexpr std::uint32_t PayloadPictureTiming = 1;
constexpr std::uint32_t PayloadUserDataUnregistered = 5;
constexpr std::uint8_t MDPMTimecode = 0x13;
} // namespace kAvcBitstream

// MSB-first reader over an unescaped RBSP. It records nothing: a read that does not fit returns false.
class RbspBitReader {
public:
    RbspBitReader(const std::uint8_t* data, std::size_t size) : m_pData(data), m_ullBits(8ull * size) {}

    // n from 0 to 32.
    bool ReadBits(std::uint32_t n, std::uint32_t& value);
    bool ReadFlag(bool& value);
    bool SkipBits(std::uint64_t n);
    // Exp-Golomb codes; one with more than 31 leading zeros reads 0.
    bool ReadUE(std::uint32_t& value);
    bool ReadSE(std::int64_t& value);

    std::uint64_t BitsLeft() const { return m_ullBits - m_ullPosition; }

private:
    const std::uint8_t* m_pData;
    std::uint64_t m_ullBits;
    std::uint64_t m_ullPosition = 0;
};

// One NAL unit as collected, start code included, and the first bytes of its RBSP.
class NALUnitBuffer {
public:
    NALUnitBuffer();
    NALUnitBuffer(const NALUnitBuffer&) = delete;
    NALUnitBuffer& operator=(const NALUnitBuffer&) = delete;
    ~NALUnitBuffer();

    void Clear();
    // 0 for a unit with no header byte.
    std::uint8_t Type() const;
    std::uint8_t RefIdc() const;
    void FillRBSP();

    std::unique_ptr<std::uint8_t[]> m_pRaw;
    std::int32_t m_lRawLength = 0;
    std::int32_t m_lStartCodeLength = 0;
    std::array<std::uint8_t, kAvcBitstream::RBSPCapacity> m_RBSP{};
    std::int32_t m_lRBSPLength = 0;
    std::uint8_t m_ucType = 0;
    // The unit filled the buffer before its end was found; the rest follows as continuation pieces.
    bool m_bFull = false;
    // These bytes are the tail of the unit before, not a NAL unit of their own.
    bool m_bContinuation = false;
    // The buffer start of the input that held the start code's first byte.
    const std::uint8_t* m_pStartBuffer = nullptr;
};

// Finds NAL unit boundaries in a byte stream cut into inputs of any size.
class NALUnitScanner {
public:
    // True when unit holds a complete NAL unit (or a full piece of one); the next start code stays unread.
    bool Scan(ParserInputBuffer& input, NALUnitBuffer& unit);
    // At the end of the stream: completes the open unit when it holds its header byte; empties the scanner.
    bool Flush(NALUnitBuffer& unit);
    void Reset();

    std::int32_t CarryLength() const { return m_lCarryLength; }
    bool IsUnitOpen() const { return m_bUnitOpen; }

private:
    struct Window; // the carry followed by the input
    void Keep(const std::uint8_t* bytes, std::int32_t n, const std::uint8_t* source);

    std::array<std::uint8_t, 8> m_Carry{};
    std::array<const std::uint8_t*, 8> m_CarrySource{};
    std::int32_t m_lCarryLength = 0;
    bool m_bUnitOpen = false;
    bool m_bContinuation = false;
};

// Readers of the parameter sets, SEI messages and slice headers. None records a message: what does not
// fit or is out of range ends the read.
namespace AvcBitstream {

// What the parser took from the SPS, the VUI and the last picture timing SEI.
struct SequenceInfo {
    bool frame_mbs_only_flag = true;
    bool separate_colour_plane_flag = false;
    bool CpbDpbDelaysPresentFlag = false;
    bool pic_struct_present_flag = false;
    std::uint32_t pic_struct = kAvcBitstream::PicStructUnset;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // time_scale / (2 * num_units_in_tick)
    double frameRate = 0;
    std::uint32_t log2_max_frame_num_minus4 = 0;
    std::uint32_t pic_order_cnt_type = 0;
    std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    std::uint32_t cpb_removal_delay_length_minus1 = 0;
    std::uint32_t dpb_output_delay_length_minus1 = 0;
};

// Stores each field into sequence as it is read, so a cut SPS leaves what came before the cut (and the
// values of an earlier SPS after it). True once the picture size is read.
bool ParseSPS(const std::uint8_t* rbsp, std::size_t size, SequenceInfo& sequence);

struct SliceHeader {
    std::uint32_t first_mb_in_slice = 0;
    std::uint32_t slice_type = 0; // 5 taken off the values above 4
    std::uint32_t pic_parameter_set_id = 0;
    std::uint32_t colour_plane_id = 0;
    std::uint32_t frame_num = 0;
    bool field_pic_flag = false;
    bool bottom_field_flag = false;
    std::uint32_t idr_pic_id = 0;
    std::uint32_t pic_order_cnt_lsb = 0;
};

// The fields up to pic_order_cnt_lsb; a field that does not fit reads 0.
SliceHeader ReadSliceHeader(const std::uint8_t* rbsp, std::size_t size, bool idr,
                            const SequenceInfo& sequence);

struct SEIMessage {
    std::uint32_t payloadType = 0;
    const std::uint8_t* payload = nullptr;
    std::uint32_t payloadSize = 0;
};

// The sei_message()s of one SEI RBSP, in order. Ends at the trailing bits or at a message whose
// payload does not fit.
class SEIMessageReader {
public:
    SEIMessageReader(const std::uint8_t* rbsp, std::size_t size);
    bool Next(SEIMessage& message);

private:
    const std::uint8_t* m_pRBSP;
    std::uint32_t m_ulSize;
    std::uint32_t m_ulPosition = 0;
};

struct ClockTimestamp {
    std::uint32_t counting_type = 0;
    std::uint32_t n_frames = 0;
    std::uint32_t seconds_value = 0;
    std::uint32_t minutes_value = 0;
    std::uint32_t hours_value = 0;
};

struct PictureTiming {
    // Unset without pic_struct_present_flag or when the payload ends before it.
    std::optional<std::uint32_t> pic_struct;
    // The first clock timestamp, when it carries seconds, minutes and hours.
    std::optional<ClockTimestamp> clockTimestamp;
};

// A pic_timing payload, its delay fields sized by the HRD of sequence.
PictureTiming ReadPictureTiming(const std::uint8_t* payload, std::uint32_t size,
                                const SequenceInfo& sequence);

// The timecode entry of the camcorder's MDPM block in a user_data_unregistered payload, if there is one.
std::optional<ParserUtils::BcdTimecode> ReadMDPMTimecode(const std::uint8_t* payload, std::uint32_t size);

} // namespace AvcBitstream
