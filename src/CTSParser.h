#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "CHXBUnknown.h"
#include "ParserInitParams.h"
#include "ParserStatus.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus.h"

// ---- Status and initialisation-parameter components ----

// The host's view of one ParserStatus. A parser component makes one for its own use and lends it
// through GetStatus; the host may also create a free-standing one through the class factory.
class CParserStatus : public TSParser::IParserStatus, public CHXBUnknown {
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
