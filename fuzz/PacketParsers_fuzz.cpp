// Feeds arbitrary bytes, cut into transport packets, through every parser that reads them.
#include <cstddef>
#include <cstdint>

#include "AudioFramePackParser.h"
#include "PATParser.h"
#include "PESParser.h"
#include "PMTParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "ParserUtils.h"
#include "TSPParser.h"
#include "VFPParser.h"

namespace {

constexpr std::size_t kPacketSize = 188;

// One instance lives for a whole input, so tables found in one packet decide how later packets are
// routed.
struct Parsers {
    ParserStatus status;
    ParserFormatTranslator translator;
    TSPParser header;
    PATParser pat;
    PMTParser pmt;
    PESParser pes;
    VFPParser videoFramePack;
    AudioFramePackParser audioFramePack;
    ParserInputBuffer input;
    ParserUtils::PTSDTS ptsdts;
    // Only meaningful while haveProgramMap is true.
    std::uint16_t programMapPID = 0;
    bool haveProgramMap = false;

    void ParsePacket(const std::uint8_t* packet, std::size_t size);
};

// Routes one packet by PID: the association table gives the program map's PID, the program map
// gives the two pack PIDs, and only then can packs be recognised. Packets that come before their
// table go no further than the PES header.
void Parsers::ParsePacket(const std::uint8_t* packet, std::size_t size) {
    if (!input.Initialize(packet, static_cast<std::int32_t>(size), &status))
        return;
    header.ResetPacketState();
    // The PID comes from a program map in an earlier packet and has to be set before the header is
    // parsed.
    std::uint16_t packPID = 0;
    if (pmt.GetPackPID(packPID))
        header.SetPackDataPID(packPID);
    if (!header.ParseTSPHeader(input, &status) || !header.HasPayload())
        return;

    const std::uint16_t pid = header.GetPID();
    const bool start = header.GetPayloadUnitStartIndicator();
    if (pid == 0) {
        // A table that fails to parse leaves the earlier program map PID in force.
        if (pat.ParseProgramAssociationTable(start, input, &status))
            haveProgramMap = pat.GetProgramMapPID(programMapPID, &status);
        return;
    }
    if (haveProgramMap && pid == programMapPID) {
        pmt.ParseProgramMapTable(start, pid, programMapPID, input, &status, &translator);
        return;
    }
    // Only the first packet of a payload unit carries a PES header. It is read from the same input
    // as the packs, so it has to come first; continuation packets go straight to the pack parsers.
    if (start) {
        ptsdts.Reset();
        if (!pes.ParsePESPacketHeader(input, ptsdts, &status))
            return;
    }
    std::uint16_t auxPID = 0;
    if (pmt.GetVAUXPID(auxPID) && pid == auxPID) {
        if (videoFramePack.ParseVideoFramePack(input, &status))
            videoFramePack.GetVAUXData().GetTimecode();
    } else if (pmt.GetAAUXPID(auxPID) && pid == auxPID) {
        audioFramePack.ParseAudioFramePack(input, &status);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built anew for each input, so a result never depends on the inputs before it.
    Parsers parsers;
    // The first byte picks the shuttling mode, so that skips past the end are taken both ways.
    if (size > 0) {
        // The mode comes from the low two bits and the switch from bit 7: 0x82 gives mode 2 with
        // shuttling on.
        parsers.status.SetShuttlingMode(data[0] % 4);
        parsers.status.SetShuttling(kParserStatus::SourceGOPOutput, (data[0] & 0x80) != 0);
        ++data;
        --size;
    }
    // The second picks a video format, so that the 1080 shuttling walk of the program map runs too.
    if (size > 0) {
        if ((data[0] & 1) != 0)
            parsers.translator.MatchVideoFormat(1440, 1080, 30, true);
        ++data;
        --size;
    }
    // The last piece may be short: 200 bytes become packets of 188 and 12.
    for (std::size_t offset = 0; offset < size; offset += kPacketSize) {
        const std::size_t left = size - offset;
        parsers.ParsePacket(data + offset, left < kPacketSize ? left : kPacketSize);
    }
    return 0;
}
