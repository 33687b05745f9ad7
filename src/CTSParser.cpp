/*
 * Splits a transport stream into tables, video and audio, and offers that loop, and a parser for a
 * bare video elementary stream, as components. CTSParserRep holds the stream state and CTSParser
 * forwards to it. FindSync must set the packet size before RunLoop accepts a buffer; then the PAT
 * gives the program map PID, the PMT gives the elementary PIDs, and only after that do video and
 * audio packets reach their parsers. Finished GOPs return from the video parser through a callback
 * and are passed to the audio parser. Parsers hold raw pointers to the shared status and
 * translator, so they are destroyed first.
 */
#include "CTSParser.h"

#include <new>

// ---- Transport stream parser: representation and parse loop ----

// The loop's messages name the component that runs it (the INX component runs it too).
#define TSP_REPORT_REP(status, ...) ::ReportTo((status), m_pSourceFile, __LINE__, __VA_ARGS__)

// Failed allocation of either object leaves a null pointer here, which MakeTSParser finds through
// IsComplete.
CTSParserRep::CTSParserRep()
    : m_pStatus(new (std::nothrow) CParserStatus()),
      m_pTranslator(new (std::nothrow) ParserFormatTranslator()), m_pSourceFile(__FILE__) {}

// The element parsers were given raw pointers to the status record and the translator, so they
// must go before both.
CTSParserRep::~CTSParserRep() {
    m_pVideoParser.reset();
    m_pAudioParser.reset();
    m_pStatus.reset();
    m_pTranslator.reset();
}

// Must hold before the rep is used: Initialize, for one, dereferences the status and the
// translator without a test.
bool CTSParserRep::IsComplete() const {
    return m_pStatus && m_pStatus->GetParserStatus() != nullptr && m_pTranslator;
}

ParserStatus* CTSParserRep::GetStatusRecord() const {
    return m_pStatus ? m_pStatus->GetParserStatus() : nullptr;
}

// Besides returning the first sync position, this sets m_ulPacketSize, which RunLoop depends on.
// When nothing is found, the size keeps its earlier value.
const std::uint8_t* CTSParserRep::FindSync(const std::uint8_t* start, const std::uint8_t* end) {
    if (start == nullptr || end == nullptr)
        return nullptr;
    // A packet size is taken from a run of sync bytes at its spacing, as long as the buffer allows:
    // a lone 0x47 one packet on is common in payload.
    const auto runAt = [end](const std::uint8_t* p, std::ptrdiff_t size) {
        // The byte one packet on must lie inside the buffer, so a buffer of a single packet is
        // never recognised.
        if (end - p <= size)
            return false;
        // The run includes the byte at p, which the caller has tested, so k starts at 1. The end
        // of the buffer may cut the run short: with 188-byte packets, 376 bytes from p allow only
        // the test at 188, because 376 > 2 * 188 is false.
        for (std::ptrdiff_t k = 1; k < kCTSParser::SyncRun && end - p > k * size; ++k)
            if (p[k * size] != kTSPParser::SyncByte)
                return false;
        return true;
    };
    for (const std::uint8_t* p = start; p < end; ++p) {
        if (*p != kTSPParser::SyncByte)
            continue;
        // At each position the plain size is tried before the prefixed one, so it wins if both
        // spacings fit.
        if (runAt(p, kTSPParser::PacketSize)) {
            m_ulPacketSize = kTSPParser::PacketSize;
            return p;
        }
        if (runAt(p, kTSPParser::PrefixedPacketSize)) {
            m_ulPacketSize = kTSPParser::PrefixedPacketSize;
            return p;
        }
    }
    return nullptr;
}

void CTSParserRep::ClearRepeats() {
    m_Repeats.Clear();
    m_ulRepeatedPackets = 0;
}

// Sets the parser up without parameters: marking it initialized lets RunLoop accept the probe
// buffer, and audio is enabled so that audio packets are looked at too. False means that no sync
// run was found.
bool CTSParserRep::PrepareProbe(const std::uint8_t* buffer, std::uint32_t size) {
    if (m_pStatus)
        m_pStatus->Reset();
    m_bAudioEnabled = true;
    m_bInitialized = true;
    ClearRepeats();
    // The end is not computed for a null buffer; FindSync then gets two nulls and fails.
    return FindSync(buffer, buffer == nullptr ? nullptr : buffer + size) != nullptr;
}

// Starts a stream with the host's parameters. What the PMT parser and the translator learned
// earlier is kept on purpose, because the stream types and the format read below come from it; a
// stream type of 0 leaves that parser out without an error.
HXBRESULT CTSParserRep::Initialize(TSParser::IParserInitParams* iInputParamsPtr) {
    m_ullFirstAudioPTS = m_ullFirstVideoPTS = m_ullLastAudioPTS = m_ullLastVideoPTS = 0;
    m_ullFirstAudioDTS = m_ullFirstVideoDTS = m_ullLastAudioDTS = m_ullLastVideoDTS = 0;
    ClearCallTimeStamps();
    m_bVideoPESStarted = false;
    m_bAudioPESStarted = false;
    // The audio parser made below has been fed nothing.
    m_ulAudioFedPackets = 0;
    m_ulHandedAgain = 0;
    ClearRepeats();
    if (m_pStatus)
        m_pStatus->Reset();
    // Fetched after the reset, so that the error below is recorded in the fresh status and not
    // wiped with the old one.
    ParserStatus* status = GetStatusRecord();
    if (iInputParamsPtr == nullptr) {
        TSP_REPORT_REP(status, "NULL iInputParamsPtr");
        return HXBResult::InvalidArgument;
    }

    // Formats 3 to 7 get shuttling mode 0 and others mode 1: 3 and 7 give 0, while 2 and 8 give 1.
    const std::int32_t format = m_pTranslator->GetVideoFormat();
    m_pStatus->SetShuttlingMode(format >= 3 && format <= 7 ? 0 : 1);

    // A parser that cannot be made leaves the other steps done and the lack of memory reported.
    bool made = true;
    // Needed for a map without video: SetVideoParser is not reached then, and a provisional parser
    // would stay in use.
    m_pVideoParser.reset();
    if (m_PMTParser.GetVideoStreamType() != 0) {
        SetVideoParser(std::unique_ptr<VideoElementaryStreamParser>(CreateVideoElementaryStreamParser(
            m_PMTParser.GetVideoStreamType(), status, m_pTranslator.get(), iInputParamsPtr, m_bHasVAUX)));
        made = m_pVideoParser != nullptr;
    }

    // GetFifo takes the number by address, so the constants are copied into locals.
    const std::int32_t audioFifoNumber = kParserInitParams::AudioFifo;
    const std::int32_t audioIndexFifoNumber = kParserInitParams::AudioIndexFifo;
    TSParser::IParserBaseFifo* audioFifo = iInputParamsPtr->GetFifo(&audioFifoNumber);
    TSParser::IParserBaseFifo* audioIndexFifo = iInputParamsPtr->GetFifo(&audioIndexFifoNumber);
    // A FIFO turns audio on, but a missing one does not turn it off.
    if (audioFifo != nullptr)
        m_bAudioEnabled = true;

    m_pAudioParser.reset();
    if (m_PMTParser.GetAudioStreamType() != 0) {
        m_pAudioParser.reset(CreateAudioElementaryStreamParser(
            m_PMTParser.GetAudioStreamType(), status, m_pTranslator.get(), audioFifo, audioIndexFifo));
        // Combined with the earlier value, so that success here cannot hide a video parser that
        // was not made.
        made = made && m_pAudioParser != nullptr;
    }
    // Set even when OutOfMemory is returned: buffers are still accepted, and the next program map
    // parsed tries to fill the gap through MakeProvisionalParsers.
    m_bInitialized = true;
    return made ? HXBResult::Ok : HXBResult::OutOfMemory;
}

// Video parsers are installed through here so that each gets the GOP callback. It holds this rep's
// address, so the rep must outlive the parser and stay where it is.
void CTSParserRep::SetVideoParser(std::unique_ptr<VideoElementaryStreamParser> parser) {
    m_pVideoParser = std::move(parser);
    if (m_pVideoParser)
        m_pVideoParser->SetGOPFinishedCallback(&CTSParserRep::GOPFinished, this);
}

void CTSParserRep::SetAudioParser(std::unique_ptr<AudioElementaryStreamParser> parser) {
    m_pAudioParser = std::move(parser);
}

// Static, because the callback is a plain function pointer; context carries the rep. With audio
// off or no audio parser the range is dropped and true returned, so that the video parser does not
// see a failure.
bool CTSParserRep::GOPFinished(ParserUtils::GOPPTSRange* range, void* context) {
    if (context == nullptr || range == nullptr)
        return false;
    CTSParserRep& rep = *static_cast<CTSParserRep*>(context);
    if (rep.m_bAudioEnabled && rep.m_pAudioParser)
        return rep.m_pAudioParser->AddGOPPTSRange(*range);
    return true;
}

// In these fields 0 means that no stamp was seen in the current call.
void CTSParserRep::ClearCallTimeStamps() {
    m_ullCallFirstAudioPTS = 0;
    m_ullCallLowestVideoPTS = 0;
    m_ullCallHighestVideoPTS = 0;
    m_ullCallFirstAudioDTS = 0;
    m_ullCallFirstVideoDTS = 0;
}

// Parses whole packets in order. Ok with done true means the buffer was used up; Ok with done
// false means a stop at a frame boundary, with the restart offset in bytesUsed. Failures return
// Unexpected, and m_ulBytesTaken tells how far the call came.
HXBRESULT CTSParserRep::RunLoop(const std::uint8_t* buffer, std::uint32_t bufferSize, bool stop,
                                std::int32_t* bytesUsed, bool& done, std::int32_t parsingMode) {
    if (bytesUsed != nullptr)
        *bytesUsed = 0;
    done = false;
    m_ulBytesTaken = 0;
    ParserStatus* status = GetStatusRecord();
    // An INX run leaves the time stamp ranges and boundary state of the host's last call as they
    // are.
    if (!m_bINXLoop)
        ClearCallTimeStamps();
    if (status != nullptr && !m_bINXLoop) {
        status->SetStopAtFrameBoundary(stop);
        // A boundary found in an earlier call points into a buffer the host may have reused.
        status->SetFrameBoundaryFound(false);
        status->SetFrameBoundaryPointer(nullptr);
    }

    // The test for a zero packet size also protects the modulo and division below.
    if (!m_bInitialized || m_ulPacketSize == 0) {
        TSP_REPORT_REP(status, "CTSParser::Parse - Parser has not been initialized");
        return HXBResult::Unexpected;
    }
    if (buffer == nullptr) {
        TSP_REPORT_REP(status, "CTSParser::Parse - buffer is NULL");
        return HXBResult::Unexpected;
    }
    // Only whole packets are accepted: with a size of 188, 376 bytes pass and 400 are refused, as
    // 24 would be left over. The upper limit holds only for calls that may stop.
    if (bufferSize % m_ulPacketSize != 0 || (stop && bufferSize > kCTSParser::MaxBufferSize)) {
        TSP_REPORT_REP(status, "CTSParser::Parse - bufferSize (%d) is invalid",
                       static_cast<std::int32_t>(bufferSize));
        return HXBResult::Unexpected;
    }
    // An empty buffer counts as fully parsed, so ParseUntilFrameBoundary goes on to complete the
    // open GOP.
    if (bufferSize == 0) {
        done = true;
        return HXBResult::Ok;
    }

    // The two counts left by the last stop move into this call's state and are then zeroed, so
    // they apply once. Calls refused above, and empty ones, return before this and leave the
    // counts for the next buffer.
    CallState call{buffer, bufferSize, stop, parsingMode, true, m_ulAudioFedPackets, false, m_ulHandedAgain};
    m_ulAudioFedPackets = 0;
    m_ulHandedAgain = 0;
    // However the call ends, the packets remembered for the repeat test leave the host's buffer.
    struct KeepRepeats {
        RepeatedPackets& repeats;
        ~KeepRepeats() { repeats.Keep(); }
    } keep{m_Repeats};
    // The bytes in front of each sync byte: 0 for plain packets, and 4 when 188-byte packets sit
    // in units of 192.
    const std::uint32_t prefix = m_ulPacketSize - kTSPParser::PacketSize;
    const std::uint32_t packets = bufferSize / m_ulPacketSize;
    for (std::uint32_t index = 0; index < packets; ++index) {
        // Points at the sync byte: index 2 with size 192 and prefix 4 gives offset 388. Widening
        // the index first keeps the product from wrapping at 32 bits.
        const std::uint8_t* packet = buffer + static_cast<std::size_t>(index) * m_ulPacketSize + prefix;
        // Counted before the repeat test, so a skipped repeat still uses up a packet number.
        if (m_bINXLoop && status != nullptr)
            status->SetINXParseValue(static_cast<std::int32_t>(m_ulINXPacketNumber++));
        // The packets handed again after a stop were tested in the last call.
        if (index >= call.handedAgain && m_Repeats.IsRepeat(packet)) {
            // A skipped repeat is not an error, and its bytes still count as taken.
            ++m_ulRepeatedPackets;
            continue;
        }
        switch (ParsePacket(call, index, packet, bytesUsed)) {
        case PacketResult::Next:
            break;
        case PacketResult::Failed:
            // Includes the failed packet, so a caller can go on behind it: a failure at index 2
            // with 188-byte packets gives 564.
            m_ulBytesTaken = (index + 1) * m_ulPacketSize;
            return HXBResult::Unexpected;
        // StopAtFrameBoundary has already stored the byte counts, and done stays false to mark the
        // stop.
        case PacketResult::Stopped:
            return HXBResult::Ok;
        case PacketResult::ParseAgain:
            // The second pass meets the same packets again, so the repeat test has to start over
            // or it could take them for repeats.
            m_Repeats.Restart();
            // The loop's increment wraps this value round to 0, so the next packet is the first
            // one. StopAtFrameBoundary asks for this once per call at most, so the loop ends.
            index = static_cast<std::uint32_t>(-1);
            break;
        }
    }
    done = true;
    m_ulBytesTaken = bufferSize;
    return HXBResult::Ok;
}

// Runs the same loop for the INX component, numbering packets from packetNumber. It never stops at
// a frame boundary, and table parsers that already know their table skip it.
HXBRESULT CTSParserRep::RunINXLoop(std::uint32_t packetNumber, const std::uint8_t* buffer,
                                   std::uint32_t bufferSize) {
    // Ends the INX run however the loop is left, a thrown exception included.
    struct INXRun {
        explicit INXRun(bool& flag) : m_rFlag(flag) { m_rFlag = true; }
        // A copy would clear the flag when destroyed, while the run is still going on.
        INXRun(const INXRun&) = delete;
        INXRun& operator=(const INXRun&) = delete;
        ~INXRun() { m_rFlag = false; }
        bool& m_rFlag;
    };
    const INXRun run(m_bINXLoop);
    m_ulINXPacketNumber = packetNumber;
    bool done = false;
    return RunLoop(buffer, bufferSize, false, nullptr, done, 0);
}

// Sets up the input for one packet, reads its header and routes it by PID. Packets that carry
// nothing of use return Next; Failed ends the call.
CTSParserRep::PacketResult CTSParserRep::ParsePacket(CallState& call, std::uint32_t index,
                                                     const std::uint8_t* packet, std::int32_t* bytesUsed) {
    ParserStatus* status = GetStatusRecord();
    // Only a PES header fills these stamps, so those of an earlier packet must not linger.
    m_PacketPTSDTS.Reset();
    if (!m_Input.Initialize(packet, kTSPParser::PacketSize, status)) {
        TSP_REPORT_REP(status, "CTSParser::Parse - failed to initialize parser buffer");
        return PacketResult::Failed;
    }
    // The header parse clears the rest of the last packet's state itself.
    m_TSPParser.SetPackDataPID(m_usPackPID);
    // The pack PID has to be set before the header is read. It comes from the program map by way
    // of ParseElementaryPacket, so it takes effect from the packet after that.
    if (!m_TSPParser.ParseTSPHeader(m_Input, status)) {
        TSP_REPORT_REP(status, "CTSParser::Parse - failed ParseTSPHeader() call");
        return PacketResult::Failed;
    }
    // Done before the payload test, because a packet without payload may still bring a timecode.
    if (m_TSPParser.HasPackTimecode() && m_pVideoParser)
        m_pVideoParser->SetPayloadTimecode(m_TSPParser.GetPackTimecode());
    if (!m_TSPParser.HasPayload())
        return PacketResult::Next;

    // PID 0 is the program association table by the transport stream standard. It is tested first,
    // so a program map PID that is still 0 cannot claim those packets.
    const std::uint16_t pid = m_TSPParser.GetPID();
    if (pid == 0)
        return ParsePAT() ? PacketResult::Next : PacketResult::Failed;
    if (pid == m_usProgramMapPID)
        return ParsePMT() ? PacketResult::Next : PacketResult::Failed;
    // Until the map is complete, other packets are passed over without an error, since their PIDs
    // cannot be assigned yet.
    if (m_PMTParser.IsProgramMapComplete())
        return ParseElementaryPacket(call, index, bytesUsed);
    return PacketResult::Next;
}

// Reads the table and takes the program map PID from it again each time, so a changed PID is
// followed. An INX run that already knows the programs skips the bytes instead.
bool CTSParserRep::ParsePAT() {
    ParserStatus* status = GetStatusRecord();
    if (m_bINXLoop && m_PATParser.GetProgramCount() != 0) {
        // Each program entry takes 4 bytes, so two programs skip 8 bytes plus the fixed part.
        m_Input.SkipBytes(
            static_cast<std::int32_t>(4 * m_PATParser.GetProgramCount() + kCTSParser::INXPATSkip));
    } else if (!m_PATParser.ParseProgramAssociationTable(m_TSPParser.GetPayloadUnitStartIndicator(), m_Input,
                                                         status)) {
        TSP_REPORT_REP(status, "CTSParser::Parse - failed ParseProgramAssociationTable() call");
        return false;
    }
    if (!m_PATParser.GetProgramMapPID(m_usProgramMapPID, status)) {
        TSP_REPORT_REP(status, "CTSParser::Parse - failed GetProgramMapPID() call");
        return false;
    }
    return true;
}

// Parses the map, refreshes the cached PIDs and makes sure that element parsers exist. An INX run
// with a complete map only skips the bytes.
bool CTSParserRep::ParsePMT() {
    ParserStatus* status = GetStatusRecord();
    if (m_bINXLoop && m_PMTParser.IsProgramMapComplete()) {
        m_Input.SkipBytes(kCTSParser::INXPMTSkip);
        return true;
    }
    const bool parsed =
        m_PMTParser.ParseProgramMapTable(m_TSPParser.GetPayloadUnitStartIndicator(), m_TSPParser.GetPID(),
                                         m_usProgramMapPID, m_Input, status, m_pTranslator.get());
    // Comes before the result is tested, so the cached PIDs follow the PMT parser even when this
    // parse fails.
    m_ProgramMap.Read(m_PMTParser);
    if (!parsed) {
        TSP_REPORT_REP(status, "CTSParser::Parse - failed ParseProgramMapTable() call");
        return false;
    }
    // Only ever set here, so a later map without VAUX does not take it back; Initialize passes it
    // on to the video parser.
    if (m_ProgramMap.m_bHasVAUX)
        m_bHasVAUX = true;
    MakeProvisionalParsers();
    return true;
}

// Caches the map's PIDs, so that ParseElementaryPacket need not ask the PMT parser for every
// packet.
void CTSParserRep::ProgramMap::Read(const PMTParser& pmt) {
    // The accessors leave a PID untouched when the map has none: 0 then.
    *this = ProgramMap();
    m_bHasVideo = pmt.GetVideoPID(m_usVideo);
    m_bHasVAUX = pmt.GetVAUXPID(m_usVAUX);
    // The results are not needed for these two: a PID left at 0 is enough to show that the stream
    // is missing.
    pmt.GetAAUXPID(m_usAAUX);
    pmt.GetAudioPID(m_usAudio);
    m_bHasPack = pmt.GetPackPID(m_usPack);
}

// Parsers without FIFOs, so that a probe learns the formats; Initialize replaces them. One that
// cannot be made fails the call as a lack of memory, caught where the component's operation ends;
// the next program map tries again.
void CTSParserRep::MakeProvisionalParsers() {
    ParserStatus* status = GetStatusRecord();
    // A parser that exists is left alone, so a repeated program map does not replace those made by
    // Initialize.
    if (!m_pVideoParser) {
        SetVideoParser(std::unique_ptr<VideoElementaryStreamParser>(CreateVideoElementaryStreamParser(
            m_PMTParser.GetVideoStreamType(), status, m_pTranslator.get(), nullptr, false)));
        if (!m_pVideoParser)
            throw std::bad_alloc();
    }
    if (!m_pAudioParser) {
        m_pAudioParser.reset(CreateAudioElementaryStreamParser(m_PMTParser.GetAudioStreamType(), status,
                                                               m_pTranslator.get(), nullptr, nullptr));
        if (!m_pAudioParser)
            throw std::bad_alloc();
    }
}

// Compares the packet's PID with the cached map and sends it to the video or the audio side. The
// stop test follows each video packet, as only the video parser finds frame boundaries.
CTSParserRep::PacketResult CTSParserRep::ParseElementaryPacket(CallState& call, std::uint32_t index,
                                                               std::int32_t* bytesUsed) {
    ParserStatus* status = GetStatusRecord();
    // The PIDs as the PMT parser last gave them, read once per program map.
    const ProgramMap& map = m_ProgramMap;
    // A map without a video PID fails the packet, even if the packet is audio.
    if (!map.m_bHasVideo) {
        TSP_REPORT_REP(status, "CTSParser::Parse - PMTParser failed to get video elementary PID");
        return PacketResult::Failed;
    }
    const std::uint16_t videoPID = map.m_usVideo;
    const std::uint16_t vauxPID = map.m_usVAUX;
    const std::uint16_t aauxPID = map.m_usAAUX;
    const std::uint16_t audioPID = map.m_usAudio;
    if (map.m_bHasVAUX)
        m_bHasVAUX = true;

    const std::uint16_t pid = m_TSPParser.GetPID();
    // The auxiliary PIDs are compared only when set, as 0 means none. The main PIDs need no such
    // test, because packets with PID 0 have gone to ParsePAT already.
    const bool videoMatch = pid == videoPID || (vauxPID != 0 && pid == vauxPID);
    const bool audioMatch = pid == audioPID || (aauxPID != 0 && pid == aauxPID);

    if (map.m_bHasPack)
        m_usPackPID = map.m_usPack;

    if (videoMatch) {
        if (!ParseVideoData(videoPID, vauxPID)) {
            TSP_REPORT_REP(status, "CTSParser::Parse - failed ParseVideoData() call");
            return PacketResult::Failed;
        }
        // Tested right after the packet, so that no later packet is parsed beyond a requested
        // stop.
        if (call.stop && status != nullptr && status->GetFrameBoundaryFound())
            return StopAtFrameBoundary(call, index, bytesUsed);
        return PacketResult::Next;
    }
    // Packets the audio parser already had, before a stop, are not fed to it again.
    if (audioMatch && m_bAudioEnabled && index >= call.audioFedBefore)
        return ParseAudioPacket(call, audioPID, aauxPID) ? PacketResult::Next : PacketResult::Failed;
    // Reached by unrelated PIDs, by audio while it is off, and by audio that was fed before the
    // last stop.
    return PacketResult::Next;
}

// The host hands the buffer again from the packet that starts the stopping GOP. A stop that would
// give it no such place parses this buffer again instead, once per call.
CTSParserRep::PacketResult CTSParserRep::StopAtFrameBoundary(CallState& call, std::uint32_t index,
                                                             std::int32_t* bytesUsed) {
    // Works out which packet holds the boundary, then either asks for a second pass or stores the
    // restart point and the counts that the next call needs.
    ParserStatus* status = GetStatusRecord();
    const std::uint8_t* boundary = status->GetFrameBoundaryPointer();
    // Cleared once the pointer is read; otherwise the next video packet would seem to have found a
    // boundary too.
    status->SetFrameBoundaryFound(false);
    status->SetFrameBoundaryPointer(nullptr);

    const std::uint32_t prefix = m_ulPacketSize - kTSPParser::PacketSize;
    std::uint32_t boundaryPacket = 0;
    bool inBuffer = false;
    // The boundary may lie in an earlier buffer, as a frame can start in one call and be
    // recognised in the next. The lower limit includes the prefix, so the subtraction below cannot
    // go negative.
    if (boundary != nullptr && boundary >= call.buffer + prefix && boundary < call.buffer + call.bufferSize) {
        inBuffer = true;
        // With 192-byte units and a prefix of 4, a boundary at offset 580 gives (580 - 4) / 192 =
        // 3, so the restart is at packet 3.
        boundaryPacket = static_cast<std::uint32_t>(
            static_cast<std::size_t>(boundary - call.buffer - prefix) / m_ulPacketSize);
        // Keeps the restart from passing the current packet, so that index - restart below cannot
        // wrap.
        if (boundaryPacket > index)
            boundaryPacket = index;
    }

    // A restart at packet 0 would report 0 bytes used, and the host would hand over the same
    // buffer without progress.
    if ((!inBuffer || boundaryPacket == 0) && !call.parsedAgain) {
        // The audio parser had this buffer's first audio packet already, if it came before the stop.
        call.parsedAgain = true;
        // Audio before index went out in the first pass. After a stop at packet 5, the second pass
        // feeds audio from packet 5 on, while video is parsed from the start.
        if (call.audioFedBefore < index)
            call.audioFedBefore = index;
        return PacketResult::ParseAgain;
    }
    // Without a usable boundary after the second pass, the restart falls back to the packet that
    // stopped the loop.
    const std::uint32_t restart = inBuffer && boundaryPacket != 0 ? boundaryPacket : index;
    if (bytesUsed != nullptr)
        *bytesUsed = static_cast<std::int32_t>(restart * m_ulPacketSize);
    m_ulBytesTaken = restart * m_ulPacketSize;
    // With a stop at index 7 and a restart at 4, packets 4 to 6 have had their audio fed, which
    // makes 3, and packets 4 to 7 have had their repeat test, which makes 4. In the next call they
    // are packets 0 to 3, so the counts serve as index limits.
    m_ulAudioFedPackets = index - restart;
    m_ulHandedAgain = index - restart + 1;
    return PacketResult::Stopped;
}

// On a PES start the header is taken off first; the rest of the packet then goes to the audio
// parser or the frame pack parser, by PID. Without an audio parser the payload is dropped and the
// packet still succeeds.
bool CTSParserRep::ParseAudioPacket(CallState& call, std::uint16_t audioPID, std::uint16_t aauxPID) {
    ParserStatus* status = GetStatusRecord();
    const bool start = m_TSPParser.GetPayloadUnitStartIndicator();
    if (start) {
        m_bAudioPESStarted = true;
        if (!m_PESParser.ParsePESPacketHeader(m_Input, m_PacketPTSDTS, status)) {
            TSP_REPORT_REP(status, "CTSParser::Parse - failed ParsePESPacketHeader() call");
            return false;
        }
        if (m_PacketPTSDTS.HasPTS())
            UpdateAudioTimeStamps();
    }
    // Audio before the first PES start has no header to belong to and is dropped without an error,
    // unless the parsing mode asks for it.
    if (!m_bAudioPESStarted && call.parsingMode != kCTSParser::ParsingModeAudioBeforeStart)
        return true;

    const std::uint16_t pid = m_TSPParser.GetPID();
    if (pid == audioPID) {
        AudioPacketInfo info;
        // Time stamp, payload size and buffer start are filled in only for a packet that starts a
        // PES packet; others keep the defaults. A PTS of 0 stands for none.
        if (start) {
            info.m_ullPTS = m_PacketPTSDTS.HasPTS() ? m_PacketPTSDTS.GetPTS() : 0;
            info.m_usPESPayloadSize = m_PESParser.GetPESPayloadSize();
            info.m_bPESStart = true;
            info.m_bFirstAudioPacket = call.firstAudioPacket;
            info.m_pBufferStart = call.buffer;
        }
        info.m_lAudioKind = m_PMTParser.GetAudioKind();
        info.m_lPacketPrefixLength = static_cast<std::int32_t>(m_ulPacketSize - kTSPParser::PacketSize);
        // Cleared by the first audio packet of the call, PES start or not. The audio parser
        // therefore sees the mark only when that very packet starts a PES packet.
        call.firstAudioPacket = false;
        // The audio parser records its own failure.
        if (m_pAudioParser && !m_pAudioParser->ParseAudioElementaryStreamData(info, m_Input))
            return false;
    } else if (pid == aauxPID) {
        if (!m_AudioFramePackParser.ParseAudioFramePack(m_Input, status)) {
            TSP_REPORT_REP(status, "CTSParser::Parse - failed ParseAudioFramePack() call");
            return false;
        }
    }
    return true;
}

// Takes the PES header off, passes on its time stamps, then feeds the payload to the video parser
// or reads it as a frame pack, by PID. False fails the whole packet.
bool CTSParserRep::ParseVideoData(std::uint16_t videoPID, std::uint16_t vauxPID) {
    ParserStatus* status = GetStatusRecord();
    const std::uint16_t pid = m_TSPParser.GetPID();
    if (pid != videoPID && pid != vauxPID) {
        // clang-format off
        TSP_REPORT_REP(status, "CTSParserRep::ParseVideoData - Current PID (0x%x) is not a video PID (0x%x) or vaux PID (0x%x)",
                       static_cast<unsigned>(pid), static_cast<unsigned>(videoPID), static_cast<unsigned>(vauxPID));
        // clang-format on
        return false;
    }
    // This runs for the VAUX PID as well: a PES start there also lets video payload through from
    // then on, and its time stamps count as video ones.
    if (m_TSPParser.GetPayloadUnitStartIndicator()) {
        m_bVideoPESStarted = true;
        if (!m_PESParser.ParsePESPacketHeader(m_Input, m_PacketPTSDTS, status)) {
            TSP_REPORT_REP(status, "CTSParserRep::ParseVideoData - failed ParsePESPacketHeader() call");
            return false;
        }
        if (m_PacketPTSDTS.HasPTS())
            UpdateVideoTimeStamps();
        // Handed over before the payload, so that the video parser has the stamps when it meets
        // the data they belong to.
        if (m_pVideoParser && (m_PacketPTSDTS.HasPTS() || m_PacketPTSDTS.HasDTS()))
            m_pVideoParser->SetPTSDTS(m_PacketPTSDTS);
    }

    if (pid == videoPID) {
        // Video payload before the first PES start cannot be placed in the stream: dropped.
        if (!m_bVideoPESStarted)
            return true;
        // The input was set up on this same status for the packet.
        ParserStatus* inputStatus = status;
        // The video parser may take the payload in several pieces, so it is called until nothing
        // is left. A missing parser fails only when there are bytes to parse.
        for (std::int32_t available = m_Input.BytesAvailable(); available != 0;) {
            if (!m_pVideoParser)
                return false;
            if (!m_pVideoParser->ParseVideoElementaryStream(m_Input, m_pTranslator.get()))
                return false;
            // At a stop the rest of the packet stays unread; StopAtFrameBoundary decides from
            // where the data is parsed again.
            if (inputStatus != nullptr && inputStatus->GetStopAtFrameBoundary() &&
                inputStatus->GetFrameBoundaryFound())
                break;
            const std::int32_t left = m_Input.BytesAvailable();
            // A parser that took nothing would be called forever.
            if (left == available)
                break;
            available = left;
        }
        return true;
    }

    // Frame packs are read before the first video PES start too.
    if (!m_VFPParser.ParseVideoFramePack(m_Input, status)) {
        TSP_REPORT_REP(status, "CTSParserRep::ParseVideoData - failed ParseVideoFramePack() call");
        return false;
    }
    // The frame pack data reaches the video parser as soon as it is read; without a parser it is
    // dropped.
    if (m_pVideoParser)
        m_pVideoParser->SetVideoFramePack(m_VFPParser.GetVAUXData());
    return true;
}

// Keeps stamps for the whole stream and for the current call, with 0 as the mark for not yet set.
// Pictures arrive in decoding order, so PTS can go back: 9000, 3000, 6000 gives lowest 3000,
// highest 9000 and last 6000.
void CTSParserRep::UpdateVideoTimeStamps() {
    const std::uint64_t pts = m_PacketPTSDTS.GetPTS();
    const std::uint64_t dts = m_PacketPTSDTS.HasDTS() ? m_PacketPTSDTS.GetDTS() : 0;
    m_ullLastVideoPTS = pts;
    if (m_ullFirstVideoPTS == 0)
        m_ullFirstVideoPTS = pts;
    // A packet without DTS leaves the last one in place, so the first DTS stays unset until a real
    // one has come.
    if (dts != 0)
        m_ullLastVideoDTS = dts;
    if (m_ullFirstVideoDTS == 0)
        m_ullFirstVideoDTS = m_ullLastVideoDTS;
    if (m_ullCallLowestVideoPTS == 0 || m_ullCallLowestVideoPTS > pts)
        m_ullCallLowestVideoPTS = pts;
    if (m_ullCallHighestVideoPTS == 0 || m_ullCallHighestVideoPTS < pts)
        m_ullCallHighestVideoPTS = pts;
    // Taken from the last DTS known, so in a call whose first PTS comes without a DTS it can be
    // one from an earlier call.
    if (m_ullCallFirstVideoDTS == 0)
        m_ullCallFirstVideoDTS = m_ullLastVideoDTS;
}

// Works like the video version, but keeps the first PTS of the call in place of a lowest and
// highest one.
void CTSParserRep::UpdateAudioTimeStamps() {
    const std::uint64_t pts = m_PacketPTSDTS.GetPTS();
    const std::uint64_t dts = m_PacketPTSDTS.HasDTS() ? m_PacketPTSDTS.GetDTS() : 0;
    m_ullLastAudioPTS = pts;
    if (m_ullFirstAudioPTS == 0)
        m_ullFirstAudioPTS = pts;
    if (dts != 0)
        m_ullLastAudioDTS = dts;
    if (m_ullFirstAudioDTS == 0)
        m_ullFirstAudioDTS = m_ullLastAudioDTS;
    if (m_ullCallFirstAudioPTS == 0)
        m_ullCallFirstAudioPTS = m_ullLastAudioPTS;
    if (m_ullCallFirstAudioDTS == 0)
        m_ullCallFirstAudioDTS = m_ullLastAudioDTS;
}

// Finishes video before audio, because closing the last GOP sends its range to the audio parser
// through GOPFinished. Once finished, further calls return Ok and do nothing.
HXBRESULT CTSParserRep::FinishStream(std::int32_t endFlag) {
    if (m_bStreamFinished)
        return HXBResult::Ok;
    ParserStatus* status = GetStatusRecord();
    if (!m_pVideoParser || !m_pVideoParser->FinishStream(endFlag > 0)) {
        TSP_REPORT_REP(status, "CTSParser::FinishStream - failed SetupForFinishStream() call");
        return HXBResult::Unexpected;
    }
    // Set after the video step, so a video failure can be tried again, but before the audio step,
    // so an audio failure is reported once and not repeated.
    m_bStreamFinished = true;
    // The last GOP's range has just gone to the audio parser: what it holds for it goes out now.
    if (m_pAudioParser && !m_pAudioParser->FinishStream()) {
        TSP_REPORT_REP(status, "CTSParser::FinishStream - failed to finish the audio stream");
        return HXBResult::Unexpected;
    }
    return HXBResult::Ok;
}

// Closes the open GOP in mid-stream: the finished mark and the audio parser are left alone, so
// parsing can go on.
HXBRESULT CTSParserRep::CompleteCurrentGOP() {
    if (m_pVideoParser && m_pVideoParser->FinishStream(false))
        return HXBResult::Ok;
    TSP_REPORT_REP(GetStatusRecord(), "CTSParser::CompleteCurrentGOP - failed SetupForFinishStream() call");
    return HXBResult::Unexpected;
}

namespace {
// The smaller value is taken from the larger, since an unsigned difference the other way would
// wrap: 3000 and 9000 give 6000 in either order.
std::uint64_t AbsoluteDifference(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

// Stream 0 is the video, 1 the audio.
HXBRESULT StoreRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last, std::uint64_t videoFirst,
                     std::uint64_t videoLast, std::uint64_t audioFirst, std::uint64_t audioLast) {
    // Both pointers are tested before either is written, so a refused call changes nothing.
    if (first == nullptr || last == nullptr)
        return HXBResult::InvalidArgument;
    if (stream == kCTSParser::StreamVideo) {
        *first = videoFirst;
        *last = videoLast;
    } else if (stream == kCTSParser::StreamAudio) {
        *first = audioFirst;
        *last = audioLast;
    } else {
        return HXBResult::InvalidArgument;
    }
    return HXBResult::Ok;
}
} // namespace

// Without a first stamp from both streams there is nothing to compare, and 0 is returned. The same
// value also results when both start together.
std::uint64_t CTSParserRep::GetFirstPTSOffset() const {
    if (m_ullFirstAudioPTS == 0 || m_ullFirstVideoPTS == 0)
        return 0;
    return AbsoluteDifference(m_ullFirstVideoPTS, m_ullFirstAudioPTS);
}

// No test for missing stamps here: one that was never seen counts as 0, so the result is then the
// other stream's last PTS.
std::uint64_t CTSParserRep::GetLastPTSOffset() const {
    return AbsoluteDifference(m_ullLastVideoPTS, m_ullLastAudioPTS);
}

// The first value belongs to the last call and the last value to the stream. After a call without
// stamps, first is 0 while last still holds the earlier value.
HXBRESULT CTSParserRep::GetDTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) const {
    return StoreRange(stream, first, last, m_ullCallFirstVideoDTS, m_ullLastVideoDTS, m_ullCallFirstAudioDTS,
                      m_ullLastAudioDTS);
}

// For video both ends come from the last call, as lowest and highest; for audio they are the
// call's first PTS and the stream's last.
HXBRESULT CTSParserRep::GetPTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) const {
    return StoreRange(stream, first, last, m_ullCallLowestVideoPTS, m_ullCallHighestVideoPTS,
                      m_ullCallFirstAudioPTS, m_ullLastAudioPTS);
}

// ---- Transport stream parser component ----

CTSParser::CTSParser(IHXBUnknown* outerUnknown)
    : CHXBUnknown(outerUnknown), m_pRep(new (std::nothrow) CTSParserRep()) {}

CTSParser::~CTSParser() = default;

HXBRESULT CTSParser::QueryInterface(const HXBIID& iid, void** object) {
    return GetControllingUnknown()->QueryInterface(iid, object);
}
std::uint32_t CTSParser::AddRef() {
    return GetControllingUnknown()->AddRef();
}
std::uint32_t CTSParser::Release() {
    return GetControllingUnknown()->Release();
}

// Learns the packet size, the program map and the formats from a sample before Initialize. An
// empty sample returns Ok and changes nothing.
HXBRESULT CTSParser::ProbeStream(const std::uint8_t* buffer, std::uint32_t size) {
    return GuardedOperation([&] {
        if (size == 0)
            return HXBResult::Ok;
        if (!m_pRep->PrepareProbe(buffer, size))
            return HXBResult::Unexpected;
        // From the buffer's own start: a buffer that starts mid-packet fails here, and the probe with it.
        const std::uint32_t packetSize = m_pRep->GetPacketSize();
        // The tail is cut to whole packets, as RunLoop refuses others: 1000 bytes at 188 leave
        // 940. The result is not used, because a complete program map decides the probe even if a
        // later packet failed.
        static_cast<TSParser::ITSParser*>(this)->Parse(buffer, size - size % packetSize);
        // The host hands these packets again: they are not repeats then.
        m_pRep->ClearRepeats();
        return m_pRep->GetPMTParser().IsProgramMapComplete() ? HXBResult::Ok : HXBResult::Unexpected;
    });
}

// The parsing mode goes back to 0 here, so a host that wants another must set it after this call.
HXBRESULT CTSParser::Initialize(TSParser::IParserInitParams* iInputParamsPtr) {
    return GuardedOperation([&] {
        m_lParsingMode = 0;
        return m_pRep->Initialize(iInputParamsPtr);
    });
}

HXBRESULT CTSParser::Parse(const std::uint8_t* buffer, std::uint32_t bufferSize) {
    return GuardedOperation([&] {
        bool done = false;
        return m_pRep->RunLoop(buffer, bufferSize, false, nullptr, done, m_lParsingMode);
    });
}

// When the buffer runs out without a stop, the open GOP is completed so that its data does not
// wait for the next buffer. In that case bytesUsed stays 0.
HXBRESULT CTSParser::ParseUntilFrameBoundary(const std::uint8_t* buffer, std::uint32_t bufferSize,
                                             std::int32_t* bytesUsed) {
    return GuardedOperation([&] {
        bool done = false;
        const HXBRESULT result = m_pRep->RunLoop(buffer, bufferSize, true, bytesUsed, done, m_lParsingMode);
        if (HXBFailed(result))
            return result;
        // The outcome is not passed on: a failure to complete the GOP is recorded in the status,
        // and the call still returns Ok.
        if (done)
            m_pRep->CompleteCurrentGOP();
        return HXBResult::Ok;
    });
}

// Adds the number of bytes taken to Parse, also when it fails; after a failed packet the count
// includes that packet.
HXBRESULT CTSParser::ParseCounted(const std::uint8_t* buffer, std::uint32_t bufferSize,
                                  std::uint32_t* bytesTaken) {
    const HXBRESULT result = Parse(buffer, bufferSize);
    if (bytesTaken != nullptr)
        *bytesTaken = m_pRep->GetBytesTaken();
    return result;
}

HXBRESULT CTSParser::ParseUntilFrameBoundaryCounted(const std::uint8_t* buffer, std::uint32_t bufferSize,
                                                    std::int32_t* bytesUsed, std::uint32_t* bytesTaken) {
    const HXBRESULT result = ParseUntilFrameBoundary(buffer, bufferSize, bytesUsed);
    if (bytesTaken != nullptr)
        *bytesTaken = m_pRep->GetBytesTaken();
    return result;
}

// Counts from the last probe or Initialize, as both clear the number.
HXBRESULT CTSParser::GetRepeatedPacketCount(std::uint32_t* count) {
    if (count == nullptr)
        return HXBResult::NullPointer;
    *count = m_pRep->GetRepeatedPackets();
    return HXBResult::Ok;
}

HXBRESULT CTSParser::FinishStream(std::int32_t endFlag) {
    return GuardedOperation([&] { return m_pRep->FinishStream(endFlag); });
}

HXBRESULT CTSParser::CompleteCurrentGOP() {
    return GuardedOperation([&] { return m_pRep->CompleteCurrentGOP(); });
}

// No reference is added here. The status belongs to the rep, so the pointer must not be used after
// the parser is gone.
TSParser::IParserStatus* CTSParser::GetStatus() {
    return m_pRep->GetStatusObject();
}

std::int32_t CTSParser::GetVideoFormat() {
    return m_pRep->GetTranslator()->GetVideoFormat();
}

std::int32_t CTSParser::GetAudioFormat() {
    return m_pRep->GetTranslator()->GetAudioFormat();
}

// Goes to the current video parser and is stored nowhere else: without one the call does nothing
// and returns Ok, and Initialize later replaces the parser that received it.
HXBRESULT CTSParser::SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                                      std::int32_t dropFrame) {
    return GuardedOperation([&] {
        if (VideoElementaryStreamParser* video = m_pRep->GetVideoParser())
            video->SetStartTimecode(frameCount, frameRate, dropFrame > 0);
        return HXBResult::Ok;
    });
}

std::uint32_t CTSParser::GetPacketSize() {
    return m_pRep->GetPacketSize();
}

std::uint64_t CTSParser::GetFirstPTSOffset() {
    return m_pRep->GetFirstPTSOffset();
}

std::uint64_t CTSParser::GetLastPTSOffset() {
    return m_pRep->GetLastPTSOffset();
}

HXBRESULT CTSParser::GetDTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) {
    return m_pRep->GetDTSRange(stream, first, last);
}

HXBRESULT CTSParser::GetPTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) {
    return m_pRep->GetPTSRange(stream, first, last);
}

// Any value is accepted, and it takes effect with the next parse call.
HXBRESULT CTSParser::SetParsingMode(std::int32_t mode) {
    m_lParsingMode = mode;
    return HXBResult::Ok;
}

HXBRESULT CTSParser::GetParsingMode(std::int32_t* mode) {
    if (mode == nullptr)
        return HXBResult::InvalidArgument;
    *mode = m_lParsingMode;
    return HXBResult::Ok;
}

HXBRESULT CTSParser::InitializeInstance(IHXBUnknown* hostUnknown) {
    return hostUnknown == nullptr ? HXBResult::InvalidArgument : HXBResult::Ok;
}

// One ITSParser3 pointer answers three ids, which holds only as long as each of these interfaces
// extends the one before it.
HXBRESULT CTSParser::NonDelegatingQueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    if (iid == TSParser::IID_ITSParser || iid == TSParser::IID_ITSParser2 || iid == TSParser::IID_ITSParser3)
        return GiveInterface(static_cast<TSParser::ITSParser3*>(this), object);
    if (iid == TSParser::IID_ITSParsingMode)
        return GiveInterface(static_cast<TSParser::ITSParsingMode*>(this), object);
    return CHXBUnknown::NonDelegatingQueryInterface(iid, object);
}

namespace {
// Used in place of CreateHXBComponent because the parser also has to be tested for completeness.
// An incomplete one is deleted directly, as no reference to it has been given out.
CHXBUnknown* MakeTSParser(IHXBUnknown* outerUnknown) {
    CTSParser* parser = new (std::nothrow) CTSParser(outerUnknown);
    if (parser != nullptr && (parser->GetRep() == nullptr || !parser->GetRep()->IsComplete())) {
        delete parser;
        return nullptr;
    }
    return parser;
}
} // namespace

HXBRESULT CreateTSParser(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                         void** object) {
    return CreateHXBInstance(&MakeTSParser, hostUnknown, outerUnknown, iid, object);
}

// ---- Video elementary stream parser component ----

#include <algorithm>

#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "VideoElementaryStreamParser.h"

CVESParser::CVESParser(IHXBUnknown* outerUnknown) : CHXBUnknown(outerUnknown) {
    m_pTranslator = std::make_unique<ParserFormatTranslator>();
    m_pStatus = std::make_unique<CParserStatus>();
    m_pInput = std::make_unique<ParserInputBufferWrapper>();
}

// The video parser goes first, since it was given raw pointers to the translator and the status
// record.
CVESParser::~CVESParser() {
    m_pVideoParser.reset();
    m_pTranslator.reset();
    m_pStatus.reset();
    m_pInput.reset();
}

HXBRESULT CVESParser::QueryInterface(const HXBIID& iid, void** object) {
    return GetControllingUnknown()->QueryInterface(iid, object);
}
std::uint32_t CVESParser::AddRef() {
    return GetControllingUnknown()->AddRef();
}
std::uint32_t CVESParser::Release() {
    return GetControllingUnknown()->Release();
}

HXBRESULT CVESParser::Initialize(TSParser::IParserInitParams* iInputParamsPtr) {
    return GuardedOperation([&] { return InitializeParser(iInputParamsPtr); });
}

// Null parameters are refused before the old parser is dropped, so it stays usable then. The
// status is reset before the error is reported, so the message survives.
HXBRESULT CVESParser::InitializeParser(TSParser::IParserInitParams* iInputParamsPtr) {
    m_pStatus->Reset();
    ParserStatus* status = m_pStatus->GetParserStatus();
    if (iInputParamsPtr == nullptr) {
        TSP_REPORT(status, "NULL iInputParamsPtr");
        return HXBResult::InvalidArgument;
    }
    m_pVideoParser.reset();
    // No program map names the stream type here, so AVC is fixed, and there is no VAUX.
    m_pVideoParser.reset(CreateVideoElementaryStreamParser(
        kVideoElementaryStreamParser::StreamTypeAVC, status, m_pTranslator.get(), iInputParamsPtr, false));
    // A new stream can be finished again.
    m_bStreamFinished = false;
    return m_pVideoParser ? HXBResult::Ok : HXBResult::OutOfMemory;
}

HXBRESULT CVESParser::Parse(const std::uint8_t* buffer, std::uint32_t size) {
    return GuardedOperation([&] { return ParseBuffer(buffer, size); });
}

// Feeds the buffer in pieces of at most MaxPiece bytes, calling the video parser until each piece
// is used up.
HXBRESULT CVESParser::ParseBuffer(const std::uint8_t* buffer, std::uint32_t size) {
    // A null buffer is refused only when it claims to have bytes.
    if (buffer == nullptr && size > 0)
        return HXBResult::InvalidArgument;
    ParserStatus* status = m_pStatus->GetParserStatus();
    std::uint32_t done = 0;
    do {
        // If MaxPiece were 100, a buffer of 250 would go in as 100, 100 and 50. The limit is
        // applied before the cast to a signed length.
        const std::uint32_t piece = std::min(size - done, kCVESParser::MaxPiece);
        if (!m_pInput->Initialize(buffer + done, static_cast<std::int32_t>(piece), status))
            return HXBResult::Ok;
        while (m_pInput->BytesAvailable() > 0) {
            const std::int32_t before = m_pInput->BytesAvailable();
            // Parsing before Initialize ends here as InvalidArgument, once there are bytes to
            // read.
            if (!m_pVideoParser ||
                !m_pVideoParser->ParseVideoElementaryStream(*m_pInput, m_pTranslator.get()))
                return HXBResult::InvalidArgument;
            // A parser that leaves its input unread would be called for ever.
            if (m_pInput->BytesAvailable() >= before)
                return HXBResult::Ok;
        }
        done += piece;
    } while (done < size);
    return HXBResult::Ok;
}

// The finished mark is set only after success, so a failed call can be repeated; after that, calls
// return Ok without work until Initialize clears it.
HXBRESULT CVESParser::FinishStream(std::int32_t endFlag) {
    return GuardedOperation([&] {
        if (m_bStreamFinished)
            return HXBResult::Ok;
        if (!m_pVideoParser || !m_pVideoParser->FinishStream(endFlag > 0)) {
            TSP_REPORT(m_pStatus->GetParserStatus(),
                       "CVESParser::FinishStream - failed SetupForFinishStream() call");
            return HXBResult::Unexpected;
        }
        m_bStreamFinished = true;
        return HXBResult::Ok;
    });
}

// Lent without adding a reference: the status lives and dies with this component.
TSParser::IParserStatus* CVESParser::GetStatus() {
    return m_pStatus.get();
}

std::int32_t CVESParser::GetVideoFormat() {
    return m_pTranslator->GetVideoFormat();
}

HXBRESULT CVESParser::InitializeInstance(IHXBUnknown* hostUnknown) {
    return hostUnknown == nullptr ? HXBResult::InvalidArgument : HXBResult::Ok;
}

HXBRESULT CVESParser::NonDelegatingQueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    if (iid == TSParser::IID_IVESParser)
        return GiveInterface(static_cast<TSParser::IVESParser*>(this), object);
    return CHXBUnknown::NonDelegatingQueryInterface(iid, object);
}

HXBRESULT CreateVESParser(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                          void** object) {
    return CreateHXBComponent<CVESParser>(hostUnknown, outerUnknown, iid, object);
}
