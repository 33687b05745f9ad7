#pragma once

#include <cstdint>
#include <memory>

#include "Timecode.h"

namespace ParserUtils {

// The time stamps of one PES header: 33-bit 90 kHz values, stored as read.
class PTSDTS {
public:
    PTSDTS();
    PTSDTS(const PTSDTS& other);
    PTSDTS& operator=(const PTSDTS& other);
    virtual ~PTSDTS();

    void Reset();
    void SetPTS(std::uint64_t pts);
    void SetDTS(std::uint64_t dts);
    const bool& HasPTS() const;
    const bool& HasDTS() const;
    const std::uint64_t& GetPTS() const;
    const std::uint64_t& GetDTS() const;

private:
    struct Rep {
        bool m_bHasPTS = false;
        bool m_bHasDTS = false;
        std::uint64_t m_ullPTS = 0;
        std::uint64_t m_ullDTS = 0;
    };
    // By value: records are made and copied per packet and picture, where nothing may allocate.
    Rep m_Rep;
};

class PayloadTimecodeRep {
public:
    virtual ~PayloadTimecodeRep() = default;

    bool m_bSet = false;
    std::int16_t m_sDays = 0;
    std::int16_t m_sHours = 0;
    std::int16_t m_sMinutes = 0;
    std::int16_t m_sSeconds = 0;
    std::int16_t m_sFrames = 0;
    std::uint16_t m_usFrameRate = 0;
    bool m_bDropFrame = false;
    bool m_bPackInfoFlag = false;
};

// A timecode as hours, minutes, seconds and frames, as packs and GOP headers carry it.
class PayloadTimecode {
public:
    PayloadTimecode();
    PayloadTimecode(std::int16_t days, std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
                    std::int16_t frames, std::uint16_t frameRate, bool dropFrame);
    PayloadTimecode(const PayloadTimecode& other);
    PayloadTimecode& operator=(const PayloadTimecode& other);
    virtual ~PayloadTimecode();

    void Reset();
    // Leaves the frame rate as it was: packs do not carry one.
    void Set(std::int16_t days, std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
             std::int16_t frames, bool dropFrame, bool packInfoFlag);

    bool IsSet() const;
    std::int16_t GetDays() const;
    std::int16_t GetHours() const;
    std::int16_t GetMinutes() const;
    std::int16_t GetSeconds() const;
    std::int16_t GetFrames() const;
    std::uint16_t GetFrameRate() const;
    bool GetDropFrame() const;
    const bool& GetPackInfoFlag() const;

    // The timecode at frameRate; made at the record's own rate and converted when it has one.
    ParserTC::Timecode GetTimecode(std::uint16_t frameRate) const;

private:
    PayloadTimecodeRep m_Rep;
};

// The PTS range of one finished GOP, handed from the video side to the audio side.
class GOPPTSRange {
public:
    GOPPTSRange() = default;
    GOPPTSRange(const GOPPTSRange& other) = default;
    GOPPTSRange& operator=(const GOPPTSRange& other) = default;
    virtual ~GOPPTSRange() = default;

    void Init(std::uint64_t start, std::uint64_t end, bool waitForAudio);
    bool GetRange(std::uint64_t& start, std::uint64_t& end) const;
    bool IsSet() const { return m_bSet; }
    bool GetWaitForAudio() const { return m_bWaitForAudio; }
    void SetWaitForAudio(bool wait) { m_bWaitForAudio = wait; }
    // False for the range of a dropped GOP: its audio is dropped too, and no audio unit is made for it.
    bool GetHoldsVideo() const { return m_bHoldsVideo; }
    void SetHoldsVideo(bool holdsVideo) { m_bHoldsVideo = holdsVideo; }

private:
    std::uint64_t m_ullStart = 0;
    std::uint64_t m_ullEnd = 0;
    bool m_bSet = false;
    bool m_bWaitForAudio = false;
    bool m_bHoldsVideo = true;
};

// Frames per second of an MPEG-2 frame_rate_code; 0 for codes that name none.
std::uint16_t FrameRateOfCode(std::uint8_t frameRateCode);

// Frames per second of a sequence's frame_rate_code: FrameRateOfCode's value, or with
// repeat_first_field set the rate of the film the pulldown carries; 0 for codes that name none.
std::uint16_t FrameRateOfCode(std::uint8_t frameRateCode, bool repeatFirstField);

// A timecode as HDV packs and the camcorder's MDPM carry it: four bytes of two BCD digits each.
struct BcdTimecode {
    std::int16_t hours = 0;
    std::int16_t minutes = 0;
    std::int16_t seconds = 0;
    std::int16_t frames = 0;
    bool dropFrame = false;
};

// The drop frame flag is bit 6 of the frames byte.
BcdTimecode DecodeBcdTimecode(std::uint8_t frames, std::uint8_t seconds, std::uint8_t minutes,
                              std::uint8_t hours);

// Called by the video side with the PTS range of every GOP it finishes; the context is the caller's.
using GOPFinishedCallback = bool (*)(GOPPTSRange* range, void* context);

} // namespace ParserUtils
