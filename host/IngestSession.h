#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileFifo.h"
#include "FileWindow.h"
#include "TSParser/HXBTypes.h"
#include "TimecodeText.h"

namespace tsphost {

// Makes a component of the loaded module: class identifier, interface identifier, out pointer.
using CreateInstanceFn = std::function<HXBRESULT(const HXBCLSID&, const HXBIID&, void**)>;

// How far the host reads ahead for the probe: the program tables and the first sequence header come
// well within it at any HDV or AVC rate, whatever the buffer size.
constexpr std::size_t kProbeWindowBytes = 4 * 1024 * 1024;

// Reads a file or a pipe in buffers. The input is read once: bytes read ahead for the probe are kept
// and handed out again, buffer by buffer, from the stream's start. A regular file is mapped a window
// at a time instead, so that its bytes are not copied; the descriptor's position follows what was
// taken, and once anything else moves it, or the file cannot be mapped, the reader reads on as from a
// pipe.
class BufferReader {
public:
    // fd is not closed here. size is the input's size when known (a regular file), else -1.
    BufferReader(int fd, std::size_t capacity, std::int64_t size);

    // Fills the buffer after the kept bytes until it is full or the input ends. False on a read error.
    bool Fill();
    // Reads on until bytes are kept from Data() on (at least a buffer's) or the input ends. False on a
    // read error.
    bool ReadAhead(std::size_t bytes);
    // Drops the first n bytes; the rest stay in order.
    void Consume(std::size_t n);
    // Puts bytes after the kept ones, as far as there is room in the buffer.
    void Append(const std::uint8_t* bytes, std::size_t n);
    int Fd() const { return m_iFd; }
    std::size_t Capacity() const { return m_Capacity; }
    const std::uint8_t* Data() const { return m_pView != nullptr ? m_pView : m_Store.data() + m_Begin; }
    bool IsMapped() const { return m_pWindow != nullptr; }
    // The buffer: the kept bytes, up to its capacity.
    std::size_t Size() const { return std::min(m_Kept, m_Capacity); }
    // Every kept byte, the read-ahead included.
    std::size_t WindowSize() const { return m_Kept; }
    bool AtEnd() const { return m_bEnd; }
    std::int64_t BytesRead() const { return m_llRead; }
    std::int64_t InputSize() const { return m_llInputSize; }
    const std::string& ErrorText() const { return m_sError; }

private:
    bool ReadUntil(std::size_t kept);
    // False when the window cannot give the bytes: the reader has left it for reads.
    bool MapUntil(std::size_t kept);
    void LeaveWindow();
    // The mapped file was cut shorter (or lost a page): the input ends before the bytes it no longer
    // has, with the cause as the read's error. Always false.
    bool EndWhereTheFileEnds();
    // Whether the mapped file lost bytes the window holds.
    bool WindowLost();
    // Reads until kept bytes are kept or the input ends, growing the store to hold them.
    bool ReadInto(std::size_t kept);

    int m_iFd;
    std::size_t m_Capacity;
    std::vector<std::uint8_t> m_Store;
    std::size_t m_Begin = 0; // where the kept bytes start in the store
    std::size_t m_Kept = 0;
    bool m_bEnd = false;
    std::int64_t m_llRead = 0;
    std::int64_t m_llInputSize;
    std::string m_sError;
    std::unique_ptr<FileWindow> m_pWindow;
    const std::uint8_t* m_pView = nullptr; // the kept bytes in the window
    std::int64_t m_llViewOffset = 0;       // where they start in the file
};

// What the host knows of the module's format identifiers.
struct VideoFormatInfo {
    std::int32_t id;
    const char* codec; // "mpeg2video" or "h264"
    int width, height;
    int rate; // frames per second of the timebase (30 for 29.97)
    bool ntscRate;
    // 1 interlaced, 0 progressive; -1 where the identifier does not tell (AVC formats).
    int interlaced;
};
const VideoFormatInfo* FindVideoFormat(std::int32_t id);
// "mp2", "pcm", "ac3" or nullptr for no audio.
const char* AudioCodecName(std::int32_t audioFormat);

struct OutputFile;

struct IngestOptions {
    std::string outDir;
    bool overwrite = false;
    std::optional<Timecode> startTimecode;
    bool endSequence = false;
    std::optional<std::int32_t> parsingMode;
    bool untilBoundary = false;
    std::int32_t bufferPackets = 5577;
    // The program map's audio stream type, for when the probe buffer held no whole audio PES packet
    // to set the audio format from (0: none known).
    std::uint8_t audioStreamType = 0;
    // Called after every buffer with the bytes read so far.
    std::function<void(std::int64_t bytes)> progress;
    // Called with every buffer of whole packets before the module parses it, and where it starts in
    // the input: for readers that look at the packets beside the module.
    std::function<void(const std::uint8_t* data, std::size_t size, std::int64_t inputOffset)> beforeParse;
    // beforeParse may run on a thread of its own while the module parses the same buffer: nothing
    // reads what it finds before the ingest has ended. The continuity check then runs there too.
    bool beforeParseAside = false;
    // When set, the module writes each output into what this returns for it, and the ingest leaves
    // the output's own file unopened.
    std::function<TSParser::IParserBaseFifo*(const OutputFile& output)> interpose;
    // Called with every output once all are made, before the module writes to any: to observe its
    // units as they are committed.
    std::function<void(OutputFile& output)> watch;
};

struct OutputFile {
    std::int32_t fifo; // its number in the init parameters
    std::string name;  // file name in the output directory
    std::unique_ptr<FileFifo> unit;
};

struct StatusValues {
    std::uint32_t errorCount = 0;
    std::string errorMessage;
    std::uint32_t framesCaptured = 0;
    std::int32_t indexEntryCount = 0;
    std::int32_t minGOPLength = 0, maxGOPLength = 0;
    std::int32_t cancelledGOPs = 0;
    std::int32_t spareMinimum = 0, spareMaximum = 0;
    bool hasFirstCapturedTC = false;
    std::int32_t firstCapturedFrames = 0;
    std::uint16_t firstCapturedRate = 0;
    std::int32_t firstCapturedDrop = 0;
    // Through IParserStatus2, where the module offers it.
    bool hasStatus2 = false;
    bool startMissed = false;
    bool atOrPastStart = false;
    std::int32_t firstCapturedFrame = 0; // frames from the first captured picture to the start
    std::int32_t timecodeBreaks = 0;
    bool shuttling = false;
    // The first and last timecode of the GOPs the module timed, at the first's rate and drop flag.
    std::optional<std::int32_t> firstSeenFrames, lastSeenFrames;
    std::uint16_t seenRate = 0;
    std::int32_t seenDrop = 0;
};

struct StreamInfo {
    std::uint32_t packetSize = 0;
    std::size_t syncOffset = 0;
    bool programMapFound = false;
    std::int32_t videoFormat = 0;
    std::int32_t audioFormat = 0;
};

// Where the input was damaged, as the host saw it.
struct DamageEvent {
    enum class Kind {
        LostSync,        // bytes skipped until packets came again at the stream's packet size
        BadPacket,       // a packet the module could not parse; the parse went on after it
        ContinuityGap,   // packets missing on a PID, as its continuity counter tells
        MendedPesHeader, // a video PES header length that ran past its packet, set from its fields
    };
    Kind kind = Kind::LostSync;
    std::int64_t inputOffset = 0; // of the first byte concerned
    std::int64_t bytes = 0;
    std::int64_t packets = 1; // missing ones for a continuity gap
    std::uint16_t pid = 0;    // for a continuity gap
};
const char* DamageKindName(DamageEvent::Kind kind);
// A tape that is damaged throughout gives a report of bounded size.
constexpr std::size_t kMaxDamageEvents = 1000;

struct IngestResult {
    StreamInfo stream;
    // The start timecode asked for.
    std::optional<Timecode> start;
    StatusValues status;
    std::vector<OutputFile> outputs;
    std::vector<std::string> parseFailures; // one per failed call, with its result code, the first
                                            // kMaxDamageEvents
    std::int64_t parseFailuresNotListed = 0;
    std::vector<DamageEvent> damage; // the first kMaxDamageEvents
    std::int64_t damageNotListed = 0;
    std::int64_t bytesSkipped = 0;
    // Packets the module discarded as repeats of the one before on their PID.
    std::uint32_t repeatedPackets = 0;
    std::int64_t bytesParsed = 0;
    std::int32_t boundaryStops = 0;
    // What the session chose on its own, for the user.
    std::vector<std::string> notes;
    bool finished = false;
    // Stopped by SIGINT or SIGTERM: what was read is parsed and finished.
    bool interrupted = false;
};

// One ingest through the loaded module, in the host's order of calls: probe the window, read
// the formats, make the init parameters with the FIFOs the stream needs, initialise, set the mode
// and start timecode, parse every buffer of whole packets, finish, read the status.
class IngestSession {
public:
    explicit IngestSession(CreateInstanceFn create);

    // Probes the reader's window, then parses on without outputs until the first GOP gives the
    // first timecode or maxBytes have been read. The reader keeps the window.
    bool Probe(BufferReader& reader, std::int64_t maxBytes, StreamInfo* info, StatusValues* status,
               std::string* error);
    // False when the session could not run (no component, unwritable output); a stream that parsed
    // with errors returns true with the errors in the result.
    bool Ingest(BufferReader& reader, const IngestOptions& options, IngestResult* result, std::string* error);

private:
    CreateInstanceFn m_Create;
};

// Output names the ingest may write, for the checks made before parsing.
std::vector<std::string> PossibleOutputNames();

} // namespace tsphost
