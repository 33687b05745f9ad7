/*
 * Reads the header and adaptation field of one transport packet and leaves the input at the first
 * byte after them. ParseTSPHeader clears the last packet's results, reads the header word, then
 * the optional fields that the flags announce, and finally moves to the declared end of the
 * adaptation field. On the PID given to SetPackDataPID, ReadPackData also searches the private
 * data for a timecode, which HasPackTimecode and GetPackTimecode then expose. A failed step is
 * reported to the status and ends the parse with false.
 */
#include "TSPParser.h"

#include "ParserInputBuffer.h"
#include "ParserStatus.h"

using namespace kTSPParser;

// Results of the adaptation field and the pack search for one parser; the header word is held by
// TSPParser itself.
class TSPParserRep {
public:
    virtual ~TSPParserRep() = default;

    // Everything about the current packet except its header word, the pack PID and the timecode.
    void ClearHeaderFields() {
        // Optional fields are read only when their flag is set, so without this a packet lacking
        // one would show an earlier packet's value.
        m_ucAdaptationFieldLength = 0;
        m_ucAdaptationFieldBits = 0;
        m_ucSpliceCountdown = 0;
        m_ucTransportPrivateDataLength = 0;
    }

    bool ReadPackData(ParserInputBuffer& input, ParserStatus* status);

    std::uint8_t m_ucAdaptationFieldLength = 0;
    std::uint8_t m_ucAdaptationFieldBits = 0;
    // Kept as the raw byte; the standard defines it as a signed number, so 255 means -1.
    std::uint8_t m_ucSpliceCountdown = 0;
    std::uint8_t m_ucTransportPrivateDataLength = 0;
    // Outlives the packet: ParseTSPHeader leaves it alone and ResetPacketState sets it back to 0.
    std::uint16_t m_usPackDataPID = 0;
    ParserUtils::PayloadTimecode m_PackTimecode;
    bool m_bPackTimecodeFound = false;
};

namespace {

// The clock reference is not kept; reading it (not skipping) makes a short field fail even while
// shuttling.
bool ReadPCR(ParserInputBuffer& input, ParserStatus* status) {
    std::uint64_t clockReference = 0;
    if (!input.ReadBigEndianData(&clockReference, ClockReferenceSize)) {
        TSP_REPORT(status, "TSPParser - ReadPCR - failed to read program_clock_reference - %d bytes",
                   ClockReferenceSize);
        return false;
    }
    return true;
}

std::uint8_t PackByte(std::uint64_t pack, int index) {
    // Index 0 is the first byte in stream order, which the big-endian read leaves highest of the
    // PackSize bytes; the last index needs no shift.
    return static_cast<std::uint8_t>(pack >> (8 * (PackSize - 1 - index)));
}

bool IsTTCPack(std::uint64_t pack) {
    return PackByte(pack, 0) == TTCPackHeader;
}

} // namespace

bool TSPParserRep::ReadPackData(ParserInputBuffer& input, ParserStatus* status) {
    std::uint32_t identification_string = 0;
    if (!input.ReadBigEndianData(&identification_string, IdentificationStringSize)) {
        TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed to read identification_string - %d bytes",
                   IdentificationStringSize);
        return false;
    }
    std::uint8_t PackDataInfo = 0;
    if (!input.ReadBigEndianData(&PackDataInfo, 1)) {
        TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed to read PackDataInfo - %d bytes", 1);
        return false;
    }

    // Signed on purpose: a length 3 short of PackDataHeaderSize gives -3, the loop below does not
    // run, and the same -3 reaches the stuffing step.
    const std::int32_t packBytes =
        static_cast<std::int32_t>(m_ucTransportPrivateDataLength) - PackDataHeaderSize;
    const std::int32_t packCount = packBytes / PackSize;
    for (std::int32_t i = 0; i < packCount; ++i) {
        std::uint64_t pack = 0;
        if (!input.ReadBigEndianData(&pack, PackSize)) {
            TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed to read embedded pack data - %d bytes",
                       PackSize);
            return false;
        }
        // Packs of other kinds have already been read whole, so the input stands at the next pack.
        if (!IsTTCPack(pack))
            continue;
        const std::uint8_t frames = PackByte(pack, 1);
        const std::uint8_t seconds = PackByte(pack, 2);
        const std::uint8_t minutes = PackByte(pack, 3);
        const std::uint8_t hours = PackByte(pack, 4);
        const ParserUtils::BcdTimecode tc = ParserUtils::DecodeBcdTimecode(frames, seconds, minutes, hours);
        // The pack bytes hold no days, hence 0. The loop goes on after a match, so with several
        // timecode packs the last one wins. No rate is stored, which lets GetTimecode count the
        // frames at the rate it is asked for.
        m_PackTimecode.Set(0, tc.hours, tc.minutes, tc.seconds, tc.frames, tc.dropFrame,
                           (PackDataInfo & PackInfoFlag) != 0);
        m_bPackTimecodeFound = true;
    }

    // Negative when the length is shorter than the identification string and PackDataInfo: the
    // position goes back to the declared end of the private data.
    const std::int32_t stuffing = packBytes - PackSize * packCount;
    if (!input.SkipBytes(stuffing)) {
        TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed to skip stuffing - %d bytes", stuffing);
        return false;
    }
    return true;
}

TSPParser::TSPParser() : m_pRep(std::make_unique<TSPParserRep>()) {}

TSPParser::~TSPParser() = default;

// Goes further than the clearing in ParseTSPHeader by dropping the pack PID as well, so
// SetPackDataPID must be called again before pack data is read.
void TSPParser::ResetPacketState() {
    TSPParserRep& r = *m_pRep;
    m_ulTransportPacketHeader = 0;
    r.ClearHeaderFields();
    r.m_usPackDataPID = 0;
    r.m_PackTimecode.Reset();
    r.m_bPackTimecodeFound = false;
}

// Must be set before the packet is parsed, since ParseTSPHeader decides then whether private data
// is searched or skipped.
void TSPParser::SetPackDataPID(std::uint16_t pid) {
    m_pRep->m_usPackDataPID = pid;
}

bool TSPParser::ParseTSPHeader(ParserInputBuffer& input, ParserStatus* status) {
    TSPParserRep& r = *m_pRep;
    // Old results go before the first read, so that an early return cannot leave the previous
    // packet's timecode looking current.
    m_ulTransportPacketHeader = 0;
    r.ClearHeaderFields();
    r.m_PackTimecode.Reset();
    r.m_bPackTimecodeFound = false;

    // A short input takes the reader's path, which records why it failed.
    if (const std::uint8_t* h = input.TakeBytes(HeaderSize)) {
        // The first byte ends up in bits 31 to 24, where the sync check looks: bytes 47 01 00 30
        // in hex give 0x47010030.
        m_ulTransportPacketHeader =
            (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
    } else if (!input.ReadBigEndianData(&m_ulTransportPacketHeader, HeaderSize)) {
        TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed to read transportPacketHeader - %d bytes",
                   HeaderSize);
        return false;
    }
    // Without the sync byte the input is not at a packet start, and the later fields would be read
    // from the wrong places. The four bytes stay consumed.
    if ((m_ulTransportPacketHeader >> 24) != SyncByte) {
        TSP_REPORT(status, "Receiving bad data, try power cycling the HDV device");
        return false;
    }
    if ((GetAdaptationFieldControl() & AdaptationFieldPresent) == 0)
        return true;

    if (!input.ReadByte(r.m_ucAdaptationFieldLength)) {
        TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed to read adaptation_field_length - %d bytes",
                   1);
        return false;
    }
    // A length of 0 is legal and means that no flags byte follows; reading on would take the next
    // byte of the packet for flags.
    if (r.m_ucAdaptationFieldLength == 0)
        return true;

    // Taken after the length byte, because adaptation_field_length does not count itself.
    const std::int32_t available = input.BytesAvailable();

    if (!input.ReadByte(r.m_ucAdaptationFieldBits)) {
        TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed to read adaptation_field_bits - %d bytes", 1);
        return false;
    }
    const std::uint8_t flags = r.m_ucAdaptationFieldBits;
    // The optional fields carry no markers of their own, so they must be read in this order;
    // leaving out a flagged one would shift those after it.
    if ((flags & PCRFlag) != 0 && !ReadPCR(input, status)) {
        TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed ReadPCR() call for PCR");
        return false;
    }
    if ((flags & OPCRFlag) != 0 && !ReadPCR(input, status)) {
        TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed ReadPCR() call for PCR");
        return false;
    }
    if ((flags & SplicingPointFlag) != 0 && !input.ReadByte(r.m_ucSpliceCountdown)) {
        TSP_REPORT(status, "TSPParser::ParseTSPHeader - failed to read splice_countdown - %d bytes", 1);
        return false;
    }
    if ((flags & TransportPrivateDataFlag) != 0) {
        if (!input.ReadByte(r.m_ucTransportPrivateDataLength)) {
            TSP_REPORT(status,
                       "TSPParser::ParseTSPHeader - failed to read transport_private_data_length - %d bytes",
                       1);
            return false;
        }
        const std::int32_t length = r.m_ucTransportPrivateDataLength;
        // PID 0 carries the PAT, never pack data: a pack PID of 0 means none was given.
        const bool packData = r.m_usPackDataPID != 0 && GetPID() == r.m_usPackDataPID;
        // Either branch uses up exactly the declared length, since ReadPackData also ends at the
        // end of the private data.
        if (length > 0 && packData) {
            if (!r.ReadPackData(input, status))
                return false;
        } else if (length > 0 && !input.SkipBytes(length)) {
            TSP_REPORT(status,
                       "TSPParser::ParseTSPHeader - failed to skip transport_private_data_length - %d bytes",
                       length);
            return false;
        }
    }

    // Negative when the flagged fields ran past the declared length: back to the declared end.
    const std::int32_t rest = r.m_ucAdaptationFieldLength - (available - input.BytesAvailable());
    if (!input.SkipBytes(rest)) {
        TSP_REPORT(status,
                   "TSPParser::ParseTSPHeader - failed to skip transport_private_data_length - %d bytes",
                   rest);
        return false;
    }
    return true;
}

// Speaks for the latest packet only, as each ParseTSPHeader call clears the flag.
bool TSPParser::HasPackTimecode() const {
    return m_pRep->m_bPackTimecodeFound;
}
// Refers to the parser's own record, which the next parse or reset overwrites; copy it to keep it.
const ParserUtils::PayloadTimecode& TSPParser::GetPackTimecode() const {
    return m_pRep->m_PackTimecode;
}
// Gives 0 both for a packet without an adaptation field and for a field of length 0.
std::uint8_t TSPParser::GetAdaptationFieldLength() const {
    return m_pRep->m_ucAdaptationFieldLength;
}
std::uint8_t TSPParser::GetAdaptationFieldBits() const {
    return m_pRep->m_ucAdaptationFieldBits;
}
std::uint8_t TSPParser::GetSpliceCountdown() const {
    return m_pRep->m_ucSpliceCountdown;
}
std::uint8_t TSPParser::GetTransportPrivateDataLength() const {
    return m_pRep->m_ucTransportPrivateDataLength;
}
std::uint16_t TSPParser::GetPackDataPID() const {
    return m_pRep->m_usPackDataPID;
}
