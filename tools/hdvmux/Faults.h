#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hdvmux {

// SplitMix64 (Steele, Lea and Flood): integer arithmetic only, so a seed gives the same faults on
// every platform and standard library.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next();

private:
    std::uint64_t m_state;
};

// Where the audio goes after a program map change.
constexpr std::uint16_t kMovedAudioPid = 0x816;
// The PES_header_data_length a corrupted header gets: the muxer's headers have no PES extension, so
// this leaves far more than the 32 stuffing bytes ISO/IEC 13818-1 allows, and runs past the packet.
constexpr std::uint8_t kCorruptPesHeaderDataLength = 0xFF;

// The seed of a fault that is given none.
constexpr std::uint64_t kDefaultSeed = 1;

enum class FaultKind {
    FlipByte,         // xor a byte of the packet with a mask
    DropPacket,       // the packet is lost, or packetCount packets from it on: a burst
    DoublePacket,     // the packet arrives twice
    CutEnd,           // the stream loses its last bytes
    BitErrors,        // each bit flips with a probability
    InsertBytes,      // garbage before the packet: the packets after it lose their alignment
    InsertPacket,     // a null packet before the packet
    CorruptPesHeader, // the PES header the packet starts gets an impossible length
    CorruptPts,       // the PTS of the PES header the packet starts is garbled
    ProgramMapChange, // from the packet on, a new program map
};

// Applied in the order given, on the finished stream. Packet numbers count the packets as the muxer
// wrote them, from 0, before any of these faults: each names the same packet whatever comes before it.
struct Fault {
    FaultKind kind = FaultKind::FlipByte;
    std::size_t packet = 0;
    std::size_t offset = 0;            // FlipByte: byte inside the 188 (prefix excluded)
    std::uint8_t mask = 0xFF;          // FlipByte
    std::size_t byteCount = 0;         // CutEnd, InsertBytes
    std::size_t packetCount = 1;       // DropPacket
    double rate = 0;                   // BitErrors: probability of each bit, above 0 and below 1
    std::uint64_t seed = kDefaultSeed; // BitErrors, InsertBytes
};

// The faults on a stream of packetSize packets; false if one names a packet that is not there.
bool ApplyFaults(std::vector<std::uint8_t>* stream, std::size_t packetSize, const std::vector<Fault>& faults,
                 std::string* error);

// A written stream on its way through the faults. Every packet keeps its index in the stream as
// written, so a fault names the same packet whatever faults came before it. Each fault is false, with
// the error, where the packet it names is not in the stream as written or is lost already.
class FaultedStream {
public:
    FaultedStream(const std::vector<std::uint8_t>& stream, std::size_t packetSize);

    // Every bit of the packets' 188 bytes and of inserted garbage (arrival time prefixes excluded, as the
    // receiver stamps them) flips where the next draw is below rate * 2^64: bits in stream order, each
    // byte's most significant first, one draw each.
    bool BitErrors(double rate, std::uint64_t seed, std::string* error);
    // Byte offset of the 188 (prefix excluded) xored with mask.
    bool FlipByte(std::size_t packet, std::size_t offset, std::uint8_t mask, std::string* error);
    // count packets lost from this one on, with whatever faults put between them.
    bool Drop(std::size_t packet, std::size_t count, std::string* error);
    // The packet arrives twice.
    bool Double(std::size_t packet, std::string* error);
    // count bytes of SplitMix64(seed) output, low byte first, before the packet (and its prefix).
    bool InsertBytes(std::size_t packet, std::size_t count, std::uint64_t seed, std::string* error);
    // A null packet (PID 0x1FFF) before the packet, with the prefix of the packet it precedes.
    bool InsertNullPacket(std::size_t packet, std::string* error);
    // The PES header the packet starts gets kCorruptPesHeaderDataLength.
    bool CorruptPesHeader(std::size_t packet, std::string* error);
    // The 33 bits of the PTS in the PES header the packet starts are inverted; the '001x' prefix and
    // the marker bits stay, so only the value gives it away. The DTS stays.
    bool CorruptPts(std::size_t packet, std::string* error);
    // From this packet on the program map has version_number + 1 (modulo 32) and the audio on
    // kMovedAudioPid, as when a deck plays into a recording from another camera: unless the packet is a
    // map, the map last sent before it is sent again, changed, right before it; every later map is the
    // changed one and every later audio packet moves. The maps' continuity counters stay continuous.
    bool ChangeProgramMap(std::size_t packet, std::string* error);
    // The stream loses its last count bytes.
    void CutEnd(std::size_t count);

    std::vector<std::uint8_t> Bytes() const;

private:
    struct Piece {
        std::size_t origin; // the written packet this is, or that it comes before or after
        bool written;       // the written packet itself, not a copy or an insertion
        std::size_t prefix; // arrival time bytes before the 188; 0 for garbage
        std::vector<std::uint8_t> bytes;
    };
    // The index of the written packet's piece; false with the error where it is not there.
    bool Find(std::size_t packet, std::size_t* at, std::string* error) const;
    // The first piece at or after packet as written: where a change from that packet begins.
    std::size_t FirstAt(std::size_t packet) const;
    bool WholePacket(const Piece& p) const;
    // The bytes of a packet inserted before piece at: prefixed like it, where it is a packet.
    Piece Inserted(std::size_t at, std::size_t origin, const std::vector<std::uint8_t>& bytes188) const;
    // The 188 bytes of a whole packet with its sync byte, or null.
    std::uint8_t* Packet188(Piece& p) const;
    // The PES header the packet starts, its first headerBytes in the packet; null with the error.
    std::uint8_t* PesStart(std::size_t packet, std::size_t headerBytes, std::string* error);

    std::size_t m_packetSize;
    std::size_t m_written;
    std::vector<Piece> m_pieces;
};

} // namespace hdvmux
