/*
 * Indexes a transport stream through a CTSParserRep that owns the packet loop and parsers.
 * Initialization can first probe a buffer: its parse must complete the program map, whose stream
 * types then decide which elementary parsers are made. Later buffers go to the INX loop with the
 * host's packet numbers, and finishing flushes what the parsers still hold. The initializing,
 * parsing and finishing calls run inside a guard that turns exceptions into results.
 */
#include "CTSParserINX.h"

#include <new>

#include "AudioElementaryStreamParser.h"
#include "CTSParser.h"
#include "CTSParserRep.h"
#include "ParserFormatTranslator.h"
#include "ParserInitParams.h"
#include "ParserStatus.h"
#include "VideoElementaryStreamParser.h"

CTSParserINX::CTSParserINX(IHXBUnknown* outerUnknown)
    : CHXBUnknown(outerUnknown), m_pRep(new (std::nothrow) CTSParserRep()) {
    // Messages recorded by the shared representation then carry this component's source path.
    if (m_pRep)
        m_pRep->SetSourceFile(__FILE__);
}

CTSParserINX::~CTSParserINX() = default;

HXBRESULT CTSParserINX::QueryInterface(const HXBIID& iid, void** object) {
    // Identity belongs to the controlling unknown, so an aggregated parser answers with its outer
    // object's interfaces; the parser's own table is in NonDelegatingQueryInterface.
    return GetControllingUnknown()->QueryInterface(iid, object);
}
std::uint32_t CTSParserINX::AddRef() {
    return GetControllingUnknown()->AddRef();
}
std::uint32_t CTSParserINX::Release() {
    return GetControllingUnknown()->Release();
}

HXBRESULT CTSParserINX::Initialize(TSParser::IParserInitParams* iInputParamsPtr, const std::uint8_t* buffer,
                                   std::uint32_t size) {
    return GuardedOperation([&] { return InitializeWithProbe(iInputParamsPtr, buffer, size); });
}

// The buffer must be non-null even when size is 0, which skips the probe and uses the program map
// already held.
HXBRESULT CTSParserINX::InitializeWithProbe(TSParser::IParserInitParams* iInputParamsPtr,
                                            const std::uint8_t* buffer, std::uint32_t size) {
    CTSParserRep& rep = *m_pRep;
    ParserStatus* status = rep.GetStatusRecord();
    if (iInputParamsPtr == nullptr || buffer == nullptr) {
        TSP_REPORT(status, "NULL iInputParamsPtr");
        return HXBResult::InvalidArgument;
    }
    if (size != 0) {
        // This has to come before the modulo below, because the packet size is 0 until a sync
        // pattern has set it.
        if (!rep.PrepareProbe(buffer, size))
            return HXBResult::Unexpected;
        // Only whole packets are parsed: 1000 bytes at packet size 188 give 940. The map test that
        // follows decides whether the probe succeeded.
        Parse(0, buffer, size - size % rep.GetPacketSize());
        if (!rep.GetPMTParser().IsProgramMapComplete())
            return HXBResult::Unexpected;
    }
    // The host may hand the probed packets again as the start of the stream, so the probe's PES
    // and repeat state must not survive.
    rep.ClearPESStarted();
    rep.ClearRepeats();
    rep.ClearStreamFinished();
    CParserStatus* statusObject = rep.GetStatusObject();
    statusObject->Reset();
    const std::int32_t format = rep.GetTranslator()->GetVideoFormat();
    // Formats 3 to 7 give mode 0, and all others, including 0 for no format yet, give mode 1. The
    // mode is set after the reset.
    statusObject->SetShuttlingMode(format >= 3 && format <= 7 ? 0 : 1);

    // Parsers from an earlier initialization go first; a stream without its FIFO or stream type
    // then stays without a parser, which is not an error.
    rep.SetVideoParser(nullptr);
    rep.SetAudioParser(nullptr);
    auto fifo = [iInputParamsPtr](std::int32_t number) { return iInputParamsPtr->GetFifo(&number); };
    const PMTParser& pmt = rep.GetPMTParser();
    // A parser that cannot be made leaves the other steps done and the lack of memory reported.
    bool made = true;
    if (fifo(kParserInitParams::INXFifo) != nullptr && pmt.GetVideoStreamType() != 0) {
        rep.SetVideoParser(std::unique_ptr<VideoElementaryStreamParser>(CreateVideoElementaryStreamParser(
            pmt.GetVideoStreamType(), status, rep.GetTranslator(), iInputParamsPtr, rep.HasVAUX())));
        made = rep.GetVideoParser() != nullptr;
    }
    // The audio parser depends on the index FIFO alone; the audio FIFO is passed on even when it
    // is null.
    if (TSParser::IParserBaseFifo* audioIndex = fifo(kParserInitParams::AudioIndexFifo);
        audioIndex != nullptr && pmt.GetAudioStreamType() != 0) {
        rep.SetAudioParser(std::unique_ptr<AudioElementaryStreamParser>(
            CreateAudioElementaryStreamParser(pmt.GetAudioStreamType(), status, rep.GetTranslator(),
                                              fifo(kParserInitParams::AudioFifo), audioIndex)));
        made = made && rep.GetAudioParser() != nullptr;
    }
    rep.SetInitialized();
    return made ? HXBResult::Ok : HXBResult::OutOfMemory;
}

HXBRESULT CTSParserINX::Parse(std::int32_t packetNumber, const std::uint8_t* buffer,
                              std::uint32_t bufferSize) {
    // The host's numbers run on past 2^31: they count modulo 2^32.
    return GuardedOperation(
        [&] { return m_pRep->RunINXLoop(static_cast<std::uint32_t>(packetNumber), buffer, bufferSize); });
}

HXBRESULT CTSParserINX::FinishStream() {
    // The transport stream parser's end: the video's open GOP (no end code), then the audio held for it.
    return GuardedOperation([&] { return m_pRep->FinishStream(0); });
}

std::int32_t CTSParserINX::GetVideoFormat() {
    return m_pRep->GetTranslator()->GetVideoFormat();
}

std::int32_t CTSParserINX::GetAudioFormat() {
    return m_pRep->GetTranslator()->GetAudioFormat();
}

std::uint32_t CTSParserINX::GetPacketSize() {
    return m_pRep->GetPacketSize();
}

HXBRESULT CTSParserINX::InitializeInstance(IHXBUnknown* hostUnknown) {
    return hostUnknown == nullptr ? HXBResult::InvalidArgument : HXBResult::Ok;
}

// The cast selects the ITSParserINX base, since the object has two bases with their own addresses.
// Other identifiers go to CHXBUnknown.
HXBRESULT CTSParserINX::NonDelegatingQueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    if (iid == TSParser::IID_ITSParserINX)
        return GiveInterface(static_cast<TSParser::ITSParserINX*>(this), object);
    return CHXBUnknown::NonDelegatingQueryInterface(iid, object);
}

namespace {
CHXBUnknown* MakeTSParserINX(IHXBUnknown* outerUnknown) {
    CTSParserINX* parser = new (std::nothrow) CTSParserINX(outerUnknown);
    // The methods use the representation and its translator without testing them, so an incomplete
    // object must not leave here.
    if (parser != nullptr && (parser->GetRep() == nullptr || !parser->GetRep()->IsComplete())) {
        delete parser;
        return nullptr;
    }
    return parser;
}
} // namespace

HXBRESULT CreateTSParserINX(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                            void** object) {
    return CreateHXBInstance(&MakeTSParserINX, hostUnknown, outerUnknown, iid, object);
}
