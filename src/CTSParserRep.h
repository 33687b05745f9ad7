#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "AudioElementaryStreamParser.h"
#include "AudioFramePackParser.h"
#include "CHXBUnknown.h"
#include "PATParser.h"
#include "PESParser.h"
#include "PMTParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "ParserUtils.h"
#include "RepeatedPackets.h"
#include "TSPParser.h"
#include "TSParser/HXBTypes.h"
#include "VFPParser.h"
#include "VideoElementaryStreamParser.h"

class CParserStatus;
class ParserStatus;

namespace TSParser {
class IParserInitParams;
}

namespace kCTSParser {
// ParseUntilFrameBoundary reports bytesUsed as a signed 32-bit count.
constexpr std::uint32_t MaxBufferSize = 0x7FFFFFFF;
constexpr std::int32_t ParsingModeAudioBeforeStart = 1;
constexpr std::int32_t StreamVideo = 0;
constexpr std::int32_t StreamAudio = 1;
// What the INX loop skips of a PAT (4 bytes a program and 9 more) and of a PMT once they are parsed.
constexpr std::uint32_t INXPATSkip = 9;
constexpr std::int32_t INXPMTSkip = 55;
// Sync bytes at one packet's spacing that fix the packet size, where the buffer holds them.
constexpr std::ptrdiff_t SyncRun = 5;
} // namespace kCTSParser

// Runs one interface operation of a parser component: nothing thrown leaves the module (see
// HXBResultOfCaughtException).
template <class Operation>
HXBRESULT GuardedOperation(Operation&& operation) noexcept {
    try {
        return operation();
    } catch (...) {
        return HXBResultOfCaughtException();
    }
}

// Everything one transport stream parser component holds: the parsers of its one program and the
// loop that cuts the host's buffers into packets and routes each by PID.
class CTSParserRep {
public:
    CTSParserRep();
    CTSParserRep(const CTSParserRep&) = delete;
    CTSParserRep& operator=(const CTSParserRep&) = delete;
    virtual ~CTSParserRep();

    // False when a member the operations rely on could not be allocated.
    bool IsComplete() const;

    // The first sync byte in [start, end) whose follower 188 (tried first) or 192 bytes on is one
    // too; sets the packet size. Null when there is none.
    const std::uint8_t* FindSync(const std::uint8_t* start, const std::uint8_t* end);
    // Steps of ProbeStream before its parse; false when no sync pattern was found.
    bool PrepareProbe(const std::uint8_t* buffer, std::uint32_t size);

    HXBRESULT Initialize(TSParser::IParserInitParams* iInputParamsPtr);
    // The one loop of Parse (stop false) and ParseUntilFrameBoundary (stop true).
    HXBRESULT RunLoop(const std::uint8_t* buffer, std::uint32_t bufferSize, bool stop,
                      std::int32_t* bytesUsed, bool& done, std::int32_t parsingMode);
    // The loop as the INX component runs it: no stop and the call's time stamps kept, each packet's
    // number (counting on from packetNumber, modulo 2^32) in the status record, the PAT and the PMT
    // parsed only until they are complete.
    HXBRESULT RunINXLoop(std::uint32_t packetNumber, const std::uint8_t* buffer, std::uint32_t bufferSize);
    // The file the representation's messages are recorded with.
    void SetSourceFile(const char* sourceFile) { m_pSourceFile = sourceFile; }
    void ClearPESStarted() { m_bVideoPESStarted = m_bAudioPESStarted = false; }
    // A new stream: no packet before it can be repeated.
    void ClearRepeats();
    void SetInitialized() { m_bInitialized = true; }
    // A new stream is finished again.
    void ClearStreamFinished() { m_bStreamFinished = false; }
    HXBRESULT FinishStream(std::int32_t endFlag);
    HXBRESULT CompleteCurrentGOP();

    // The current packet, once its headers are read; also used by the INX component.
    bool ParseVideoData(std::uint16_t videoPID, std::uint16_t vauxPID);

    // Hands every flushed GOP's range to the audio parser; context is the representation.
    static bool GOPFinished(ParserUtils::GOPPTSRange* range, void* context);

    // Takes ownership and installs the GOP-finished callback.
    void SetVideoParser(std::unique_ptr<VideoElementaryStreamParser> parser);
    void SetAudioParser(std::unique_ptr<AudioElementaryStreamParser> parser);

    CParserStatus* GetStatusObject() const { return m_pStatus.get(); }
    // The status record inside the status object; null only if it is missing.
    ParserStatus* GetStatusRecord() const;
    ParserFormatTranslator* GetTranslator() const { return m_pTranslator.get(); }
    VideoElementaryStreamParser* GetVideoParser() const { return m_pVideoParser.get(); }
    AudioElementaryStreamParser* GetAudioParser() const { return m_pAudioParser.get(); }
    const PMTParser& GetPMTParser() const { return m_PMTParser; }
    std::uint32_t GetPacketSize() const { return m_ulPacketSize; }
    bool IsInitialized() const { return m_bInitialized; }
    bool HasVAUX() const { return m_bHasVAUX; }
    bool IsAudioEnabled() const { return m_bAudioEnabled; }
    bool IsStreamFinished() const { return m_bStreamFinished; }

    // The bytes of the last call's buffer that it is done with: all of them after a success, up to
    // and including the failing packet after a failure (0 when it failed before any packet), up to
    // where the host hands the buffer again after a stop.
    std::uint32_t GetBytesTaken() const { return m_ulBytesTaken; }
    std::uint32_t GetRepeatedPackets() const { return m_ulRepeatedPackets; }

    std::uint64_t GetFirstPTSOffset() const;
    std::uint64_t GetLastPTSOffset() const;
    HXBRESULT GetDTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) const;
    HXBRESULT GetPTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) const;

private:
    // What one call of the loop carries from packet to packet.
    struct CallState {
        const std::uint8_t* buffer;
        std::uint32_t bufferSize;
        bool stop;
        std::int32_t parsingMode;
        bool firstAudioPacket;
        // Packets before this index have already been fed to the audio parser.
        std::uint32_t audioFedBefore;
        bool parsedAgain;
        // Packets at the start that the last call parsed before it stopped.
        std::uint32_t handedAgain;
    };
    enum class PacketResult { Next, Failed, Stopped, ParseAgain };

    PacketResult ParsePacket(CallState& call, std::uint32_t index, const std::uint8_t* packet,
                             std::int32_t* bytesUsed);
    bool ParsePAT();
    bool ParsePMT();
    PacketResult ParseElementaryPacket(CallState& call, std::uint32_t index, std::int32_t* bytesUsed);
    bool ParseAudioPacket(CallState& call, std::uint16_t audioPID, std::uint16_t aauxPID);
    PacketResult StopAtFrameBoundary(CallState& call, std::uint32_t index, std::int32_t* bytesUsed);
    void MakeProvisionalParsers();
    void UpdateVideoTimeStamps();
    void UpdateAudioTimeStamps();
    void ClearCallTimeStamps();

    std::unique_ptr<CParserStatus> m_pStatus;
    bool m_bVideoPESStarted = false;
    bool m_bAudioPESStarted = false;
    std::uint16_t m_usProgramMapPID = 0;
    std::uint32_t m_ulPacketSize = 0;
    TSPParser m_TSPParser;
    PATParser m_PATParser;
    PMTParser m_PMTParser;
    PESParser m_PESParser;
    VFPParser m_VFPParser;
    AudioFramePackParser m_AudioFramePackParser;
    std::unique_ptr<VideoElementaryStreamParser> m_pVideoParser;
    std::unique_ptr<AudioElementaryStreamParser> m_pAudioParser;
    ParserInputBufferWrapper m_Input;
    std::unique_ptr<ParserFormatTranslator> m_pTranslator;
    bool m_bInitialized = false;
    ParserUtils::PTSDTS m_PacketPTSDTS;
    bool m_bStreamFinished = false;
    bool m_bHasVAUX = false;
    bool m_bAudioEnabled = false;

    std::uint64_t m_ullFirstAudioPTS = 0;
    std::uint64_t m_ullFirstVideoPTS = 0;
    std::uint64_t m_ullLastAudioPTS = 0;
    std::uint64_t m_ullLastVideoPTS = 0;
    std::uint64_t m_ullCallFirstAudioPTS = 0;
    std::uint64_t m_ullCallLowestVideoPTS = 0;
    std::uint64_t m_ullCallHighestVideoPTS = 0;
    std::uint64_t m_ullFirstAudioDTS = 0;
    std::uint64_t m_ullFirstVideoDTS = 0;
    std::uint64_t m_ullLastAudioDTS = 0;
    std::uint64_t m_ullLastVideoDTS = 0;
    std::uint64_t m_ullCallFirstAudioDTS = 0;
    std::uint64_t m_ullCallFirstVideoDTS = 0;

    const char* m_pSourceFile;
    bool m_bINXLoop = false;
    std::uint32_t m_ulINXPacketNumber = 0;

    // What the PMT parser's accessors give, read after each program map rather than per packet.
    struct ProgramMap {
        void Read(const PMTParser& pmt);
        bool m_bHasVideo = false;
        bool m_bHasVAUX = false;
        bool m_bHasPack = false;
        std::uint16_t m_usVideo = 0;
        std::uint16_t m_usVAUX = 0;
        std::uint16_t m_usAAUX = 0;
        std::uint16_t m_usAudio = 0;
        std::uint16_t m_usPack = 0;
    };
    ProgramMap m_ProgramMap;

    // The pack PID of the program map, kept across calls so that every call reads pack data.
    std::uint16_t m_usPackPID = 0;
    // After a stop: the packets from the boundary to the stop packet, already fed to the audio
    // parser, with which the host's next buffer begins.
    std::uint32_t m_ulAudioFedPackets = 0;

    // After a stop: the packets from the boundary to the stop packet, the stop packet included, all
    // tested for repeats already.
    std::uint32_t m_ulHandedAgain = 0;
    RepeatedPackets m_Repeats;
    std::uint32_t m_ulRepeatedPackets = 0;
    std::uint32_t m_ulBytesTaken = 0;
};
