#pragma once

#include <cstdint>
#include <memory>

#include "CHXBUnknown.h"
#include "TSParser/ITSParserINX.h"

class CTSParserRep;

// The transport stream parser's representation and loop, run for the INX AVC parser on FIFO 6 with
// the host's packet numbers.
class CTSParserINX : public TSParser::ITSParserINX, public CHXBUnknown {
public:
    explicit CTSParserINX(IHXBUnknown* outerUnknown);
    ~CTSParserINX() override;

    HXBRESULT QueryInterface(const HXBIID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HXBRESULT Initialize(TSParser::IParserInitParams* iInputParamsPtr, const std::uint8_t* buffer,
                         std::uint32_t size) override;
    HXBRESULT Parse(std::int32_t packetNumber, const std::uint8_t* buffer, std::uint32_t bufferSize) override;
    HXBRESULT FinishStream() override;
    std::int32_t GetVideoFormat() override;
    std::int32_t GetAudioFormat() override;
    std::uint32_t GetPacketSize() override;

    HXBRESULT InitializeInstance(IHXBUnknown* hostUnknown) override;
    HXBRESULT NonDelegatingQueryInterface(const HXBIID& iid, void** object) override;

    // Null only after an allocation failure.
    CTSParserRep* GetRep() const { return m_pRep.get(); }

private:
    // Initialize inside its guard.
    HXBRESULT InitializeWithProbe(TSParser::IParserInitParams* iInputParamsPtr, const std::uint8_t* buffer,
                                  std::uint32_t size);

    std::unique_ptr<CTSParserRep> m_pRep;
};

HXBRESULT CreateTSParserINX(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                            void** object);
