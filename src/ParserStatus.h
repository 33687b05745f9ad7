#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "ParserUtils.h"
#include "Timecode.h"

class ParserStatusRep;

namespace kParserStatus {
constexpr int ErrorMessageSize = 2048;

// Who may report shuttling.
constexpr std::int32_t SourcePESHeader = 0;
constexpr std::int32_t SourceGOPOutput = 1;
constexpr std::int32_t SourceVideoFramePack = 2;
constexpr std::int32_t SourcePMT = 3;

// Mode 3 is the value before any parser component is initialised: it accepts no source.
constexpr std::int32_t ShuttlingModeUninitialized = 3;
} // namespace kParserStatus

// What the parsers tell the host about a run: errors, counts, first captured frame, shuttling.
class ParserStatus {
public:
    ParserStatus();
    ParserStatus(const ParserStatus&) = delete;
    ParserStatus& operator=(const ParserStatus&) = delete;

    // The host's view: keep these in this order.
    virtual ~ParserStatus();
    virtual std::uint32_t GetErrorCount();
    virtual std::int32_t GetFramesCaptured();
    virtual std::int32_t GetIndexEntryCount();
    virtual std::int32_t GetSpareMinimum();
    virtual std::int32_t GetSpareMaximum();
    virtual std::int32_t GetMinGOPLength();
    virtual std::int32_t GetMaxGOPLength();
    virtual std::int32_t GetCancelledGOPCount();
    virtual const char* GetErrorMessage();
    virtual bool GetFirstCapturedTC(std::int32_t* frameCount, std::uint16_t* frameRate,
                                    std::int32_t* dropFrame);
    virtual const bool& GetMissedStartTimecode();
    virtual const std::int32_t& GetTimecodeBreakCount();
    virtual const bool& GetIsAtOrPastStartTimecode();
    virtual const std::int32_t& GetFirstCapturedFrame();
    virtual const std::int32_t& GetFirstCapturedFrameOffset();
    virtual const std::int32_t& GetFirstCapturedPulldownCode();
    virtual const ParserTC::Timecode& GetLastOutputTC();

    std::uint32_t ReportError(const char* sourcePath, std::int32_t line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    std::uint32_t ReportErrorV(const char* sourcePath, std::int32_t line, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));

    void Reset();

    void SetMissedStartTimecode();
    void SetFirstCapturedFrameandTC(const ParserTC::Timecode& firstCapturedTC,
                                    const ParserTC::Timecode& referenceTC, std::int32_t frame,
                                    std::int32_t offset, std::int32_t pulldownCode, bool useGivenValues);
    void SetLastOutputTC(const ParserTC::Timecode& tc);
    // A GOP whose timecodes were computed, captured or not: the range of timecodes the stream showed.
    void AddTimedGOP(const ParserTC::Timecode& first, const ParserTC::Timecode& last);
    const ParserTC::Timecode& GetFirstTimedTC() const;
    const ParserTC::Timecode& GetLastTimedTC() const;

    double AddFramesCaptured(double count);
    std::int32_t AddIndexEntryCount(std::int32_t count);
    void SetMinGOPLength(std::int32_t length);
    void SetMaxGOPLength(std::int32_t length);
    void IncrementCancelledGOPCount();
    void IncrementTimecodeBreakCount();

    std::int32_t GetTimecodeJumpCount() const { return m_lTimecodeJumpCount; }
    void IncrementTimecodeJumpCount() { ++m_lTimecodeJumpCount; }
    void ClearTimecodeJumpCount() { m_lTimecodeJumpCount = 0; }

    void SetShuttling(std::int32_t source, bool value);
    const bool& GetShuttling() const;
    void SetShuttlingMode(std::int32_t mode);
    std::int32_t GetShuttlingMode() const;
    // The temporal reference of the last picture added while shuttling, shared by the GOP buffers of
    // one component (kept over Reset, as the probe hands it on to the parse); never by another
    // component, so that one stream's outputs do not depend on what the process parsed before.
    void SetLastShuttlingTemporalReference(std::uint16_t temporalReference);
    std::uint16_t GetLastShuttlingTemporalReference() const;

    void SetVideoPTSDTS(const ParserUtils::PTSDTS& ptsdts);
    ParserUtils::PTSDTS GetVideoPTSDTS() const;

    void SetINXParseValue(std::int32_t value);
    std::int32_t GetINXParseValue() const;
    void SetStopAtFrameBoundary(bool stop);
    bool GetStopAtFrameBoundary() const;
    void SetFrameBoundaryFound(bool found);
    bool GetFrameBoundaryFound() const;
    void SetFrameBoundaryPointer(const std::uint8_t* boundary);
    const std::uint8_t* GetFrameBoundaryPointer() const;

private:
    std::unique_ptr<ParserStatusRep> m_pRep;
    std::int32_t m_lTimecodeJumpCount = 0;
};

// Records a failure with the caller's file and line; a null status drops it.
std::uint32_t ReportTo(ParserStatus* status, const char* sourcePath, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define TSP_REPORT(status, ...) ::ReportTo((status), __FILE__, __LINE__, __VA_ARGS__)
