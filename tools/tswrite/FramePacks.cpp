/*
 * Builds HDV video and audio frame packs as byte vectors. The video setters only store values,
 * some masked at once and others when Bytes packs them into little-endian integers and writes them
 * through a ByteWriter in fixed order. Because Bytes is const and reads just the stored state,
 * setters may come in almost any order, but Timecode and NoTimecode both write the present flag,
 * so the later call wins.
 */
#include "FramePacks.h"

#include "ByteWriter.h"

namespace tsptest {

namespace {

// Puts the tens digit in the high nibble and the units in the low one, so 29 becomes 0x29. The
// value must lie in 0 to 99.
std::uint8_t Bcd(int value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

} // namespace

VideoFramePack& VideoFramePack::Etn(std::uint32_t etn24) {
    m_etn = etn24 & 0xFFFFFF;
    return *this;
}
VideoFramePack& VideoFramePack::NumberOfVideoFrames(std::uint8_t n) {
    m_frames = n;
    return *this;
}
VideoFramePack& VideoFramePack::VbvDelayAndHeaderSize(std::uint32_t low24) {
    m_vbvLow = low24 & 0xFFFFFF;
    return *this;
}
VideoFramePack& VideoFramePack::Dts(std::uint64_t dts) {
    m_dts = dts;
    return *this;
}
VideoFramePack& VideoFramePack::HorizontalSize(std::uint16_t size) {
    m_horizontal = size;
    return *this;
}
VideoFramePack& VideoFramePack::VerticalSize(std::uint16_t size) {
    m_vertical = size;
    return *this;
}
VideoFramePack& VideoFramePack::FrameRateCode(std::uint8_t code) {
    m_rateCode = code;
    return *this;
}
VideoFramePack& VideoFramePack::AspectRatio(std::uint8_t code) {
    m_aspect = code;
    return *this;
}
VideoFramePack& VideoFramePack::Timecode(int hours, int minutes, int seconds, int frames) {
    m_timecodePresent = true;
    m_hours = hours;
    m_minutes = minutes;
    m_seconds = seconds;
    m_tcFrames = frames;
    return *this;
}
// Stored apart from the digits and the present flag: the drop bit is written even when no timecode
// is marked present.
VideoFramePack& VideoFramePack::DropFrame(bool drop) {
    m_drop = drop;
    return *this;
}
VideoFramePack& VideoFramePack::OtherTimecodeBits() {
    m_otherBits = true;
    return *this;
}
VideoFramePack& VideoFramePack::NoTimecode() {
    m_timecodePresent = false;
    return *this;
}
VideoFramePack& VideoFramePack::RecordingDateTime(const std::array<std::uint8_t, 8>& bytes) {
    m_recDateTime = bytes;
    return *this;
}

std::vector<std::uint8_t> VideoFramePack::Bytes() const {
    const std::uint32_t keywordAndLength = 0;
    // The count sits in the top byte, so little-endian order puts it after the ETN: one frame with
    // ETN 0x123456 gives 56 34 12 01.
    const std::uint32_t etnAndNumberOfVideoFrames = (std::uint32_t{m_frames} << 24) | m_etn;
    const std::uint8_t dataH = 0;
    // The low three bytes hold the VBV value, which leaves five bytes, 40 bits, for the DTS.
    const std::uint64_t vbvDelayHeaderSizeAndDTS = (m_dts << 24) | m_vbvLow;
    const std::uint8_t frameInfoBits = 0;
    const std::uint8_t searchDataMode = 0;
    const std::uint32_t horizontalSize = m_horizontal & 0xFFFu;
    // With the defaults, aspect 3, rate code 4 and height 1080 (0x438) combine to 0x340438, stored
    // as 38 04 34 and five zero bytes.
    const std::uint64_t verticalSizeFrameRateAspectRatio = (std::uint64_t{m_aspect} & 0xF) << 20 |
                                                           (std::uint64_t{m_rateCode} & 0xF) << 16 |
                                                           (m_vertical & 0xFFFu);
    // Bit 24 lands in the last of the four bytes written.
    const std::uint32_t mpegInfoAndPackDataEnableBits = m_timecodePresent ? 0x01000000u : 0u;

    ByteWriter w;
    w.LE16(keywordAndLength).LE32(etnAndNumberOfVideoFrames).U8(dataH).LE64(vbvDelayHeaderSizeAndDTS);
    w.U8(frameInfoBits).U8(searchDataMode).LE16(horizontalSize).LE64(verticalSizeFrameRateAspectRatio);
    w.LE32(mpegInfoAndPackDataEnableBits);
    // m_VideoFramePack: frames (with the drop flag), seconds, minutes, hours.
    const std::uint8_t high = m_otherBits ? 0x80 : 0x00;
    const std::uint8_t highTwo = m_otherBits ? 0xC0 : 0x00;
    // The drop flag is bit 6, just above the tens digit of the frames, so frame numbers must stay
    // below 40. Frame 29 with drop set gives 0x69.
    w.U8(Bcd(m_tcFrames) | (m_drop ? 0x40u : 0u) | high).U8(Bcd(m_seconds) | high);
    w.U8(Bcd(m_minutes) | high).U8(Bcd(m_hours) | highTwo);
    w.Bytes(m_recDateTime.data(), m_recDateTime.size());
    w.Fill(0xFF, 16); // end of pack
    return w.Take();
}

std::vector<std::uint8_t> AudioFramePack::Bytes() const {
    ByteWriter w;
    w.LE16(0);       // keywordAndLength
    w.LE32(0);       // ETNAndNumberOfAudioFrames
    w.LE64(0);       // AttributesAndPTS
    w.Fill(0xFF, 3); // end of pack
    return w.Take();
}

std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> bytes, std::size_t count) {
    // Only ever shortens: a count at or past the end returns the input unchanged instead of
    // padding it with zeros.
    if (count < bytes.size())
        bytes.resize(count);
    return bytes;
}

} // namespace tsptest
