/*
 * Parses one program map section from a transport packet and keeps the PIDs of the streams it
 * recognises. ParseProgramMapTable clears the previous map, checks the header, gets past the
 * program descriptors, then steps through the stream loop and hands each type and PID to Store.
 * The getters read the same PMTParserRep, so they describe the latest parse, even one that failed
 * part way. Shuttling is not kept here: it goes straight to ParserStatus, and only if the
 * translator already has a 1080-line format when the map arrives.
 */
#include "PMTParser.h"

#include "ParserFormatTranslator.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"

// Holds the results between a parse and the getters. ParseProgramMapTable resets fields one by
// one, so a new per-map field needs its own reset there.
class PMTParserRep {
public:
    virtual ~PMTParserRep() = default;

    void DetermineShuttling(ParserInputBuffer& input, ParserStatus* status, std::int32_t program_info_length);
    void Store(std::uint8_t streamType, std::uint16_t pid);
    // Three stream types share the one audio slot, so PID, kind and stream type must change
    // together. A later audio stream in the same map replaces all three.
    void SetAudio(std::uint16_t pid, std::int32_t audioKind, std::uint8_t streamType) {
        m_Audio.Set(pid);
        m_lAudioKind = audioKind;
        m_ulAudioStreamType = streamType;
    }

    std::uint64_t m_ullPmtHeader1 = 0;
    std::uint32_t m_ulPmtHeader2 = 0;
    kPMTParser::PID m_Video;
    kPMTParser::PID m_Audio;
    kPMTParser::PID m_VAUX;
    kPMTParser::PID m_AAUX;
    kPMTParser::PID m_Pack;
    bool m_bProgramMapComplete = false;
    std::int32_t m_lAudioKind = kPMTParser::AudioKindNone;
    // The two stream types are not reset by a new parse, unlike the kind above; they are 0 until a
    // first matching stream is stored.
    std::uint32_t m_ulVideoStreamType = 0;
    std::uint32_t m_ulAudioStreamType = 0;
};

// Failed reads end the walk silently; the caller puts the input at the declared end.
void PMTParserRep::DetermineShuttling(ParserInputBuffer& input, ParserStatus* status,
                                      std::int32_t program_info_length) {
    // Counts the bytes of the descriptors passed, including tag and length: a descriptor_length of
    // 4 adds 6.
    std::int32_t s = 0;
    while (s < program_info_length) {
        std::uint8_t descriptor_tag = 0;
        std::uint8_t descriptor_length = 0;
        if (!input.ReadBigEndianData(&descriptor_tag, 1) || !input.ReadBigEndianData(&descriptor_length, 1))
            return;
        // Other descriptors are stepped over by their own length. The first registration
        // descriptor ends the walk, whatever its length or content.
        if (descriptor_tag != kPMTParser::RegistrationDescriptorTag) {
            if (!input.SkipBytes(descriptor_length))
                return;
            s += descriptor_length + 2;
            continue;
        }
        if (descriptor_length == kPMTParser::SonyRegistrationDescriptorLength) {
            std::uint8_t v = 0;
            // Tag and length are already consumed, so this skips 8 - 2 = 6 bytes and reads the
            // seventh of the eleven body bytes. The last four are left for the caller to skip.
            if (!input.SkipBytes(kPMTParser::SonyShuttlingOffset - 2) || !input.ReadBigEndianData(&v, 1))
                return;
            // The top bit takes no part in the comparison: 0xC1 counts as 0x41, and 0x80 as not
            // shuttling. That last state leaves the status as it was; nothing here sets shuttling
            // back to false.
            v &= 0x7F;
            if (v == kPMTParser::SonyShuttling41 || v == kPMTParser::SonyShuttling42) {
                if (status != nullptr)
                    status->SetShuttling(kParserStatus::SourcePMT, true);
            } else if (v != kPMTParser::SonyNotShuttling) {
                TSP_REPORT(status, "PMTParser::DetermineShuttling - Cannot determine shuttling with Sony "
                                   "Registration Desc ");
            }
        }
        return;
    }
}

// When two streams of one map fall in the same slot, the later one wins: type 0x02 on PID 0x100
// followed by 0x1B on PID 0x200 leaves video at 0x200 with type 0x1B.
void PMTParserRep::Store(std::uint8_t streamType, std::uint16_t pid) {
    switch (streamType) {
    case kPMTParser::StreamTypeMPEG2Video:
    case kPMTParser::StreamTypeAVCVideo:
        m_Video.Set(pid);
        m_ulVideoStreamType = streamType;
        break;
    case kPMTParser::StreamTypeMPEG1Audio:
        SetAudio(pid, kPMTParser::AudioKindMPEG1, streamType);
        break;
    case kPMTParser::StreamTypeAudio80:
        SetAudio(pid, kPMTParser::AudioKind80, streamType);
        break;
    case kPMTParser::StreamTypeAudio81:
        SetAudio(pid, kPMTParser::AudioKind81, streamType);
        break;
    case kPMTParser::StreamTypeAAUX:
        m_AAUX.Set(pid);
        break;
    case kPMTParser::StreamTypeVAUX:
        m_VAUX.Set(pid);
        break;
    case kPMTParser::StreamTypePack:
        m_Pack.Set(pid);
        break;
    // An unknown type is passed over without a report and does not fail the map.
    default:
        break;
    }
}

PMTParser::PMTParser() : m_pRep(std::make_unique<PMTParserRep>()) {}

// Defined here because unique_ptr needs the complete PMTParserRep to delete it.
PMTParser::~PMTParser() = default;

// True means the section was walked to its end, not that it held a known stream;
// IsProgramMapComplete tells that. After a failure inside the stream loop, the PIDs stored so far
// stay readable while the complete flag is still false.
bool PMTParser::ParseProgramMapTable(bool payloadUnitStartIndicator, std::uint32_t packetPID,
                                     std::uint16_t programMapPID, ParserInputBuffer& input,
                                     ParserStatus* status, ParserFormatTranslator* translator) {
    PMTParserRep& r = *m_pRep;
    r.m_ullPmtHeader1 = 0;
    r.m_ulPmtHeader2 = 0;
    r.m_Video.Clear();
    r.m_Audio.Clear();
    r.m_VAUX.Clear();
    r.m_AAUX.Clear();
    r.m_Pack.Clear();
    r.m_bProgramMapComplete = false;
    r.m_lAudioKind = kPMTParser::AudioKindNone;

    // The byte before the section must be consumed first, or the header fields below would be read
    // one byte off.
    if (payloadUnitStartIndicator) {
        std::uint8_t pointer_field = 0;
        if (!input.ReadBigEndianData(&pointer_field, 1)) {
            TSP_REPORT(status, "PMTParser::ParseProgramMapTable - failed to read pointer_field - %d bytes",
                       1);
            return false;
        }
    }

    if (!input.ReadBigEndianData(&r.m_ullPmtHeader1, 8)) {
        TSP_REPORT(status, "PMTParser::ParseProgramMapTable - failed to read pmtHeader1 - %d bytes", 8);
        return false;
    }
    // The first byte is the table_id, and the low 12 bits of the next two are section_length: 02
    // B0 17 gives 0x02 and 0x017 = 23.
    const std::uint32_t table_id = static_cast<std::uint32_t>(r.m_ullPmtHeader1 >> 56);
    const std::int32_t section_length = static_cast<std::int32_t>((r.m_ullPmtHeader1 >> 40) & 0xFFF);
    if (table_id == kPMTParser::PATTableId || packetPID != programMapPID) {
        TSP_REPORT(
            status,
            "PMTParser::ParseProgramMapTable - should not happen - table_id (0x%x) == PAT ID (0x%x) or "
            "PID (0x%x) != programMapPID (0x%x)",
            table_id, static_cast<unsigned>(kPMTParser::PATTableId), packetPID,
            static_cast<unsigned>(programMapPID));
        return false;
    }

    if (!input.ReadBigEndianData(&r.m_ulPmtHeader2, 4)) {
        TSP_REPORT(status, "PMTParser::ParseProgramMapTable - failed to read pmtHeader2 - %d bytes", 4);
        return false;
    }
    // The upper 20 bits, PCR_PID and reserved bits, are not used.
    const std::int32_t program_info_length = static_cast<std::int32_t>(r.m_ulPmtHeader2 & 0xFFF);

    // The registration descriptor's shuttling state is only trusted for 1080-line HDV. Whatever the
    // descriptors hold, the stream loop starts where the program info is declared to end.
    std::int32_t toSkip = program_info_length;
    // Until a video format has been selected this is false, and the descriptors are skipped
    // unread.
    if (translator != nullptr && translator->Is1080Format()) {
        const std::int32_t before = input.BytesAvailable();
        r.DetermineShuttling(input, status, program_info_length);
        // Deducts what the walk consumed, however it ended. With 20 bytes of program info and the
        // Sony descriptor first, the walk takes 9 and 11 are left to skip.
        toSkip -= before - input.BytesAvailable();
    }
    if (!input.SkipBytes(toSkip)) {
        TSP_REPORT(status,
                   "PMTParser::ParseProgramMapTable - failed to skip program_info_length bytes - %d bytes",
                   program_info_length);
        return false;
    }

    // The stream loop ends where the CRC_32 begins; a length that points past it ends the loop at once.
    const std::int32_t end =
        input.BytesAvailable() - (section_length - kPMTParser::SectionOverhead - program_info_length);
    // With section_length 23 and no program info the loop has 23 - 13 = 10 bytes, room for two
    // entries of five. If 14 bytes are available, end is 4 and the CRC_32 stays unread.
    while (input.BytesAvailable() > end) {
        std::uint8_t streamType = 0;
        if (!input.ReadBigEndianData(&streamType, 1)) {
            TSP_REPORT(status,
                       "PMTParser::ParseProgramMapTable - failed to read streamInfo.streamType - %d bytes",
                       1);
            return false;
        }
        std::uint32_t streamPIDAndLength = 0;
        if (!input.ReadBigEndianData(&streamPIDAndLength, 4)) {
            TSP_REPORT(
                status,
                "PMTParser::ParseProgramMapTable - failed to read streamInfo.streamPIDAndLength - %d bytes",
                4);
            return false;
        }
        // The masks drop the reserved bits: 0xE811F003 gives PID 0x0811 and 3 descriptor bytes to
        // skip.
        const std::uint16_t elementary_PID = static_cast<std::uint16_t>((streamPIDAndLength >> 16) & 0x1FFF);
        const std::int32_t ES_info_length = static_cast<std::int32_t>(streamPIDAndLength & 0xFFF);
        r.Store(streamType, elementary_PID);
        if (!input.SkipBytes(ES_info_length)) {
            TSP_REPORT(status,
                       "PMTParser::ParseProgramMapTable - failed to skip "
                       "streamInfo.streamPIDAndLength.ES_info_length bytes - %d bytes",
                       ES_info_length);
            return false;
        }
    }

    // A pack stream alone does not make the map complete.
    r.m_bProgramMapComplete =
        r.m_Video.m_bPresent || r.m_Audio.m_bPresent || r.m_AAUX.m_bPresent || r.m_VAUX.m_bPresent;
    return true;
}

namespace {
// Presence is decided by the flag, not by the PID value, because Clear also leaves the PID at 0.
bool Get(const kPMTParser::PID& entry, std::uint16_t& pid) {
    if (!entry.m_bPresent)
        return false;
    pid = entry.m_usPID;
    return true;
}
} // namespace

bool PMTParser::GetVideoPID(std::uint16_t& pid) const {
    return Get(m_pRep->m_Video, pid);
}
bool PMTParser::GetAudioPID(std::uint16_t& pid) const {
    return Get(m_pRep->m_Audio, pid);
}
bool PMTParser::GetVAUXPID(std::uint16_t& pid) const {
    return Get(m_pRep->m_VAUX, pid);
}
bool PMTParser::GetAAUXPID(std::uint16_t& pid) const {
    return Get(m_pRep->m_AAUX, pid);
}
bool PMTParser::GetPackPID(std::uint16_t& pid) const {
    return Get(m_pRep->m_Pack, pid);
}
std::uint32_t PMTParser::GetVideoStreamType() const {
    return m_pRep->m_ulVideoStreamType;
}
std::uint32_t PMTParser::GetAudioStreamType() const {
    return m_pRep->m_ulAudioStreamType;
}
// The reference is to the parser's own field: a kept one changes with the next parse and ends with
// the parser. The same holds for IsProgramMapComplete.
const std::int32_t& PMTParser::GetAudioKind() const {
    return m_pRep->m_lAudioKind;
}
const bool& PMTParser::IsProgramMapComplete() const {
    return m_pRep->m_bProgramMapComplete;
}
