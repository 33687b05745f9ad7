/*
 * Holds the small value records that carry time stamps and timecodes between parsers, and the
 * tables that turn coded stream fields into numbers. The time stamp, timecode and GOP range
 * records pair their values with flags, so a reader can tell a stored zero from a value that was
 * not set. BCD bytes become plain numbers in DecodeBcdTimecode, PayloadTimecode::Set stores such
 * numbers, and GetTimecode turns them into a ParserTC::Timecode at the rate the caller names.
 */
#include "ParserUtils.h"

#include <array>

namespace ParserUtils {

PTSDTS::PTSDTS() = default;

PTSDTS::PTSDTS(const PTSDTS& other) : m_Rep(other.m_Rep) {}

PTSDTS& PTSDTS::operator=(const PTSDTS& other) {
    if (this != &other)
        m_Rep = other.m_Rep;
    return *this;
}

PTSDTS::~PTSDTS() = default;

void PTSDTS::Reset() {
    // Replacing the whole Rep clears the flags together with the values.
    m_Rep = Rep{};
}

// Touches the PTS half alone: a DTS set earlier stays until Reset or an assignment.
void PTSDTS::SetPTS(std::uint64_t pts) {
    m_Rep.m_ullPTS = pts;
    m_Rep.m_bHasPTS = true;
}

void PTSDTS::SetDTS(std::uint64_t dts) {
    m_Rep.m_ullDTS = dts;
    m_Rep.m_bHasDTS = true;
}

// The reference points into this record, so it follows later changes and must not outlive the
// record.
const bool& PTSDTS::HasPTS() const {
    return m_Rep.m_bHasPTS;
}
const bool& PTSDTS::HasDTS() const {
    return m_Rep.m_bHasDTS;
}
// Reads 0 when no PTS was set, which is also a legal time stamp; HasPTS tells the two apart.
const std::uint64_t& PTSDTS::GetPTS() const {
    return m_Rep.m_ullPTS;
}
const std::uint64_t& PTSDTS::GetDTS() const {
    return m_Rep.m_ullDTS;
}

PayloadTimecode::PayloadTimecode() = default;

PayloadTimecode::PayloadTimecode(std::int16_t days, std::int16_t hours, std::int16_t minutes,
                                 std::int16_t seconds, std::int16_t frames, std::uint16_t frameRate,
                                 bool dropFrame)
    : PayloadTimecode() {
    Set(days, hours, minutes, seconds, frames, dropFrame, false);
    // Set does not store a rate, so it is added here.
    m_Rep.m_usFrameRate = frameRate;
}

PayloadTimecode::PayloadTimecode(const PayloadTimecode& other) : m_Rep(other.m_Rep) {}

PayloadTimecode& PayloadTimecode::operator=(const PayloadTimecode& other) {
    if (this != &other)
        m_Rep = other.m_Rep;
    return *this;
}

PayloadTimecode::~PayloadTimecode() = default;

void PayloadTimecode::Reset() {
    // Clears the frame rate too, which Set would leave in place.
    m_Rep = PayloadTimecodeRep{};
}

void PayloadTimecode::Set(std::int16_t days, std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
                          std::int16_t frames, bool dropFrame, bool packInfoFlag) {
    m_Rep.m_sDays = days;
    m_Rep.m_sHours = hours;
    m_Rep.m_sMinutes = minutes;
    m_Rep.m_sSeconds = seconds;
    m_Rep.m_sFrames = frames;
    m_Rep.m_bDropFrame = dropFrame;
    m_Rep.m_bPackInfoFlag = packInfoFlag;
    // Without this flag GetTimecode would return the reserved timecode, whatever the fields hold.
    m_Rep.m_bSet = true;
}

bool PayloadTimecode::IsSet() const {
    return m_Rep.m_bSet;
}
std::int16_t PayloadTimecode::GetDays() const {
    return m_Rep.m_sDays;
}
std::int16_t PayloadTimecode::GetHours() const {
    return m_Rep.m_sHours;
}
std::int16_t PayloadTimecode::GetMinutes() const {
    return m_Rep.m_sMinutes;
}
std::int16_t PayloadTimecode::GetSeconds() const {
    return m_Rep.m_sSeconds;
}
std::int16_t PayloadTimecode::GetFrames() const {
    return m_Rep.m_sFrames;
}
std::uint16_t PayloadTimecode::GetFrameRate() const {
    return m_Rep.m_usFrameRate;
}
bool PayloadTimecode::GetDropFrame() const {
    return m_Rep.m_bDropFrame;
}
const bool& PayloadTimecode::GetPackInfoFlag() const {
    return m_Rep.m_bPackInfoFlag;
}

ParserTC::Timecode PayloadTimecode::GetTimecode(std::uint16_t frameRate) const {
    const PayloadTimecodeRep& r = m_Rep;
    if (!r.m_bSet)
        return ParserTC::Timecode::sReservedTimecode;
    // A frame number has meaning only at the rate it was counted at. A record at 30 asked for 24
    // is built at 30 and then converted; one at 24, or with rate 0 for none, is built at 24
    // directly.
    if (r.m_usFrameRate != 0 && r.m_usFrameRate != frameRate) {
        ParserTC::Timecode tc = ParserTC::MakeTimecode(r.m_sDays, r.m_sHours, r.m_sMinutes, r.m_sSeconds,
                                                       r.m_sFrames, r.m_usFrameRate, r.m_bDropFrame);
        ParserTC::ConvertRate(tc, frameRate);
        return tc;
    }
    return ParserTC::MakeTimecode(r.m_sDays, r.m_sHours, r.m_sMinutes, r.m_sSeconds, r.m_sFrames, frameRate,
                                  r.m_bDropFrame);
}

void GOPPTSRange::Init(std::uint64_t start, std::uint64_t end, bool waitForAudio) {
    m_ullStart = start;
    m_ullEnd = end;
    m_bWaitForAudio = waitForAudio;
    // Init puts this back to true, so SetHoldsVideo(false) for a dropped GOP has to come after
    // Init.
    m_bHoldsVideo = true;
    m_bSet = true;
}

// On false, start and end keep whatever the caller had in them.
bool GOPPTSRange::GetRange(std::uint64_t& start, std::uint64_t& end) const {
    if (!m_bSet)
        return false;
    start = m_ullStart;
    end = m_ullEnd;
    return true;
}

std::uint16_t FrameRateOfCode(std::uint8_t frameRateCode) {
    // 23.976 and 29.97 count as 24 and 30; codes 9 to 15 are reserved.
    constexpr std::array<std::uint16_t, 9> rates = {0, 24, 24, 25, 30, 30, 50, 60, 60};
    // The bound check keeps codes from 9 up out of the table.
    return frameRateCode < rates.size() ? rates[frameRateCode] : 0;
}

std::uint16_t FrameRateOfCode(std::uint8_t frameRateCode, bool repeatFirstField) {
    // Entries 9 to 16 of the rate table: codes 1 to 8 with repeat_first_field.
    constexpr std::array<std::uint16_t, 8> repeated = {24, 24, 25, 24, 24, 25, 24, 24};
    // Code 0 must leave here, as the subtraction below would turn it into a huge index.
    if (!repeatFirstField || frameRateCode == 0 || frameRateCode > repeated.size())
        return FrameRateOfCode(frameRateCode);
    // The table begins at code 1: code 4 reads entry 3 and gives 24, where without
    // repeat_first_field it gives 30.
    return repeated[frameRateCode - 1];
}

namespace {

constexpr std::uint8_t BcdDropFrameBit = 0x40;

// Two BCD digits: the units in bits 3..0, the tens in the bits tensMask keeps of bits 7..4.
std::int16_t BcdDigits(std::uint8_t byte, std::uint8_t tensMask) {
    // The mask removes flag bits that share the upper half of the byte. A frames byte of 0x69 with
    // mask 0x3 gives 2 * 10 + 9 = 29, and its bit 6 is left for the drop frame test.
    return static_cast<std::int16_t>(((byte >> 4) & tensMask) * 10 + (byte & 0x0F));
}

} // namespace

BcdTimecode DecodeBcdTimecode(std::uint8_t frames, std::uint8_t seconds, std::uint8_t minutes,
                              std::uint8_t hours) {
    BcdTimecode t;
    // Two tens bits are enough for hours and frames, whose tens digit is at most 2; minutes and
    // seconds reach 59 and need three.
    t.hours = BcdDigits(hours, 0x3);
    t.minutes = BcdDigits(minutes, 0x7);
    t.seconds = BcdDigits(seconds, 0x7);
    t.frames = BcdDigits(frames, 0x3);
    t.dropFrame = (frames & BcdDropFrameBit) != 0;
    return t;
}

} // namespace ParserUtils
