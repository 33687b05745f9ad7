#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "CHXBUnknown.h"
#include "CTSParserRep.h"
#include "ParserInitParams.h"
#include "ParserStatus.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus2.h"
#include "TSParser/ITSParser3.h"
#include "TSParser/ITSParsingMode.h"

// ---- Status and initialisation-parameter components ----

// The host's view of one ParserStatus. A parser component makes one for its own use and lends it
// through GetStatus; the host may also create a free-standing one through the class factory.
class CParserStatus : public TSParser::IParserStatus2, public CHXBUnknown {
public:
    // For a parser component's own use: lent without a reference, never deleted by a release; its
    // owner deletes it.
    CParserStatus();
    // Through the class factory; a null outer unknown means not aggregated.
    explicit CParserStatus(IHXBUnknown* outerUnknown);
    ~CParserStatus() override;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    std::uint32_t GetErrorCount() override;
    std::uint32_t GetFramesCaptured() override;
    std::int32_t GetIndexEntryCount() override;
    std::int32_t GetSpareMinimum() override;
    std::int32_t GetSpareMaximum() override;
    std::int32_t GetMinGOPLength() override;
    std::int32_t GetMaxGOPLength() override;
    std::int32_t GetCancelledGOPCount() override;
    const char* GetErrorMessage() override;
    HXBRESULT GetFirstCapturedTC(std::int32_t* frameCount, std::uint16_t* frameRate,
                                 std::int32_t* dropFrame) override;
    std::int32_t GetMissedStartTimecode() override;
    std::int32_t GetIsAtOrPastStartTimecode() override;
    std::int32_t GetFirstCapturedFrame() override;
    std::int32_t GetFirstCapturedFrameOffset() override;
    std::int32_t GetTimecodeBreakCount() override;
    std::int32_t GetShuttling() override;
    HXBRESULT GetFirstTimecodeSeen(std::int32_t* frameCount, std::uint16_t* frameRate,
                                   std::int32_t* dropFrame) override;
    HXBRESULT GetLastTimecodeSeen(std::int32_t* frameCount, std::uint16_t* frameRate,
                                  std::int32_t* dropFrame) override;

    HXBRESULT InitializeInstance(IHXBUnknown* hostUnknown) override;
    HXBRESULT NonDelegatingQueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t NonDelegatingRelease() override;

    // The status record handed to every parser of the owning component; null only if it is missing.
    ParserStatus* GetParserStatus() const { return m_pParserStatus.get(); }
    void Reset();
    void SetShuttlingMode(std::int32_t mode);
    // The error count after this message; 0 when the status record is missing.
    std::uint32_t ReportError(const char* sourcePath, std::int32_t line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

private:
    std::unique_ptr<ParserStatus> m_pParserStatus;
    bool m_bOwnedByParser;
};

// The host's view of one ParserInitParams: output FIFOs by number and the start timecode.
class CParserInitParams : public TSParser::IParserInitParams, public CHXBUnknown {
public:
    explicit CParserInitParams(IHXBUnknown* outerUnknown);
    ~CParserInitParams() override;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HXBRESULT SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                               std::int32_t dropFrame) override;
    HXBRESULT SetFifo(const std::int32_t* number, TSParser::IParserBaseFifo* fifo) override;
    HXBRESULT GetStartTimecode(std::int32_t* frameCount, std::uint16_t* frameRate,
                               std::int32_t* dropFrame) override;
    TSParser::IParserBaseFifo* GetFifo(const std::int32_t* number) override;

    HXBRESULT InitializeInstance(IHXBUnknown* hostUnknown) override;
    HXBRESULT NonDelegatingQueryInterface(const HXBIID& iid, void** object) override;

    // What a parser component reads in its Initialize; null only if it is missing.
    ParserInitParams* GetParserInitParams() const { return m_pParserInitParams.get(); }

private:
    std::unique_ptr<ParserInitParams> m_pParserInitParams;
};

// ---- Transport stream parser component ----

// The component through which the host parses a transport stream; all state is in the
// representation.
class CTSParser : public TSParser::ITSParser3, public TSParser::ITSParsingMode, public CHXBUnknown {
public:
    explicit CTSParser(IHXBUnknown* outerUnknown);
    ~CTSParser() override;

    // Slots 0 to 2 of both interfaces.
    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HXBRESULT ProbeStream(const std::uint8_t* buffer, std::uint32_t size) override;
    HXBRESULT Initialize(TSParser::IParserInitParams* iInputParamsPtr) override;
    HXBRESULT Parse(const std::uint8_t* buffer, std::uint32_t bufferSize) override;
    HXBRESULT FinishStream(std::int32_t endFlag) override;
    TSParser::IParserStatus* GetStatus() override;
    std::int32_t GetVideoFormat() override;
    std::int32_t GetAudioFormat() override;
    HXBRESULT SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                               std::int32_t dropFrame) override;
    std::uint32_t GetPacketSize() override;
    std::uint64_t GetFirstPTSOffset() override;
    std::uint64_t GetLastPTSOffset() override;
    HXBRESULT GetDTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) override;
    HXBRESULT GetPTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) override;
    HXBRESULT ParseUntilFrameBoundary(const std::uint8_t* buffer, std::uint32_t bufferSize,
                                      std::int32_t* bytesUsed) override;
    HXBRESULT CompleteCurrentGOP() override;
    HXBRESULT ParseCounted(const std::uint8_t* buffer, std::uint32_t bufferSize,
                           std::uint32_t* bytesTaken) override;
    HXBRESULT ParseUntilFrameBoundaryCounted(const std::uint8_t* buffer, std::uint32_t bufferSize,
                                             std::int32_t* bytesUsed, std::uint32_t* bytesTaken) override;
    HXBRESULT GetRepeatedPacketCount(std::uint32_t* count) override;

    HXBRESULT SetParsingMode(std::int32_t mode) override;
    HXBRESULT GetParsingMode(std::int32_t* mode) override;

    HXBRESULT InitializeInstance(IHXBUnknown* hostUnknown) override;
    HXBRESULT NonDelegatingQueryInterface(const HXBIID& iid, void** object) override;

    // Null only after an allocation failure.
    CTSParserRep* GetRep() const { return m_pRep.get(); }

private:
    std::unique_ptr<CTSParserRep> m_pRep;
    std::int32_t m_lParsingMode = 0;
};

// Creation callback for the class registry. A representation, status object or translator that
// cannot be allocated gives OutOfMemory.
HXBRESULT CreateTSParser(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                         void** object);

// ---- Video elementary stream parser component ----

#include "TSParser/IVESParser.h"

class ParserFormatTranslator;
class ParserInputBufferWrapper;
class VideoElementaryStreamParser;

// A bare AVC elementary stream, fed to the AVC parser, which writes the video and its frame index to
// the host's FIFOs.
class CVESParser : public TSParser::IVESParser, public CHXBUnknown {
public:
    explicit CVESParser(IHXBUnknown* outerUnknown);
    ~CVESParser() override;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HXBRESULT Initialize(TSParser::IParserInitParams* iInputParamsPtr) override;
    HXBRESULT Parse(const std::uint8_t* buffer, std::uint32_t size) override;
    HXBRESULT FinishStream(std::int32_t endFlag) override;
    TSParser::IParserStatus* GetStatus() override;
    std::int32_t GetVideoFormat() override;

    HXBRESULT InitializeInstance(IHXBUnknown* hostUnknown) override;
    HXBRESULT NonDelegatingQueryInterface(const HXBIID& iid, void** object) override;

private:
    // The operations inside their guards.
    HXBRESULT InitializeParser(TSParser::IParserInitParams* iInputParamsPtr);
    HXBRESULT ParseBuffer(const std::uint8_t* buffer, std::uint32_t size);

    std::unique_ptr<CParserStatus> m_pStatus;
    std::unique_ptr<VideoElementaryStreamParser> m_pVideoParser;
    std::unique_ptr<ParserInputBufferWrapper> m_pInput;
    std::unique_ptr<ParserFormatTranslator> m_pTranslator;
    bool m_bStreamFinished = false;
};

namespace kCVESParser {
// The input takes a signed 32-bit size: a larger host buffer goes in pieces of this size.
constexpr std::uint32_t MaxPiece = 0x7FFFFFFF;
} // namespace kCVESParser
