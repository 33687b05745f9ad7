/*
 * Turns audio payload into units in the host's audio FIFO, along one of two paths picked by stream
 * type. MPEG-1 audio is collected per PES packet in pooled buffers, which go from the free queue
 * to the current buffer, then to the filled queue and back; queued GOP ranges decide which unit a
 * filled buffer joins. Other types go straight through, one unit per payload, with index entries
 * for AC-3 and LPCM. An MPEG-1 packet or an AC-3 index entry is completed by the next PES start,
 * so the last one needs FinishStream.
 */
#include "AudioElementaryStreamParser.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "PMTParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "ParserOutputBuffer.h"
#include "ParserStatus.h"
#include "TSParser/IParserBaseFifo.h"

using namespace kAudioElementaryStreamParser;

// Writes the fields byte by byte, low byte first, so the layout does not depend on the host's byte
// order and destination needs no alignment. It must have room for kAudioIndexEntry::Size bytes.
void AudioIndexEntry::WriteTo(std::uint8_t* destination) const {
    for (int i = 0; i < 8; ++i)
        destination[kAudioIndexEntry::PTSOffset + i] = static_cast<std::uint8_t>(m_ullPTS >> (8 * i));
    const auto packetOffset = static_cast<std::uint32_t>(m_lPacketOffset);
    for (int i = 0; i < 4; ++i) {
        destination[kAudioIndexEntry::ValueOffset + i] = static_cast<std::uint8_t>(m_ulValue >> (8 * i));
        destination[kAudioIndexEntry::PacketOffsetOffset + i] =
            static_cast<std::uint8_t>(packetOffset >> (8 * i));
    }
}

// Inverse of WriteTo. The bytes are ORed in, so this relies on a new entry starting with zero in
// its PTS and value.
AudioIndexEntry AudioIndexEntry::ReadFrom(const std::uint8_t* source) {
    AudioIndexEntry entry;
    std::uint32_t packetOffset = 0;
    for (int i = 0; i < 8; ++i)
        entry.m_ullPTS |= std::uint64_t{source[kAudioIndexEntry::PTSOffset + i]} << (8 * i);
    for (int i = 0; i < 4; ++i) {
        entry.m_ulValue |= std::uint32_t{source[kAudioIndexEntry::ValueOffset + i]} << (8 * i);
        packetOffset |= std::uint32_t{source[kAudioIndexEntry::PacketOffsetOffset + i]} << (8 * i);
    }
    entry.m_lPacketOffset = static_cast<std::int32_t>(packetOffset);
    return entry;
}

namespace {

constexpr std::uint64_t PTSMask = PTSModulus - 1;

// (b - a) on the 33-bit circle, as a signed distance in [-2^32, 2^32).
std::int64_t PTSDistance(std::uint64_t a, std::uint64_t b) {
    // The unsigned subtraction may wrap, and the mask brings it back onto the circle: from a =
    // 2^33 - 100 to b = 50, d is 150, so b lies 150 ticks after a. The other way d is 2^33 - 150,
    // in the upper half, and the result is -150.
    const std::uint64_t d = (b - a) & PTSMask;
    return d >= PTSModulus / 2 ? static_cast<std::int64_t>(d) - static_cast<std::int64_t>(PTSModulus)
                               : static_cast<std::int64_t>(d);
}

// a comes before b on the circle.
bool PTSBefore(std::uint64_t a, std::uint64_t b) {
    // Equal times are not before each other, and neither are times exactly half the circle apart,
    // since both distances are then -2^32.
    return PTSDistance(a, b) > 0;
}

std::uint64_t PTSAdd(std::uint64_t a, std::uint64_t b) {
    return (a + b) & PTSMask;
}

// A first-in first-out queue that never allocates: all the parser's queues have a fixed bound.
template <class T, std::size_t N>
class FixedQueue {
public:
    bool Empty() const { return m_Count == 0; }
    bool Full() const { return m_Count == N; }
    std::size_t Size() const { return m_Count; }
    T& Front() { return m_Items[m_Head]; }
    // There is no check for space: pushing to a full queue would overwrite the oldest item and
    // take the count past N. The buffer queues have a place for every buffer in the pool; for the
    // range queue, AddGOPPTSRange makes room first.
    void PushBack(const T& item) {
        m_Items[(m_Head + m_Count) % N] = item;
        ++m_Count;
    }
    // Needs a non-empty queue, or the unsigned count would wrap. The item stays in its slot until
    // a later push overwrites it.
    void PopFront() {
        m_Head = (m_Head + 1) % N;
        --m_Count;
    }
    void Clear() {
        m_Head = 0;
        m_Count = 0;
    }

private:
    std::array<T, N> m_Items{};
    std::size_t m_Head = 0;
    std::size_t m_Count = 0;
};

// One PES packet of MPEG-1 audio: collected as it arrives, then kept from its first frame sync on.
class AudioPESBuffer {
public:
    explicit AudioPESBuffer(ParserStatus* status) : m_pStatus(status), m_CollectionBuffer(status) {}
    AudioPESBuffer(const AudioPESBuffer&) = delete;
    AudioPESBuffer& operator=(const AudioPESBuffer&) = delete;
    virtual ~AudioPESBuffer() = default;

    void Release() {
        m_pData.reset();
        m_CollectionBuffer.FreeBuffer();
    }

    // Two blocks are needed: the collection buffer takes the payload as it arrives, and m_pData
    // holds the trimmed copy made by DropStuffingBytes. After a failure, Mp1L2AESParser::Allocate
    // releases the whole pool.
    bool Allocate() {
        Release();
        m_pData.reset(new (std::nothrow) std::uint8_t[PESDataSize]);
        if (m_pData == nullptr)
            return false;
        m_usPESPayloadSize = 0;
        if (!m_CollectionBuffer.Initialize(CollectionBufferSize))
            return false;
        m_CollectionBuffer.Reset();
        return true;
    }

    // The bytes in m_pData stay but no longer count. With the announced size at 0, ReqGivePtr
    // refuses payload until SetPESInfo has run.
    void Clear() {
        m_CollectionBuffer.Reset();
        m_ullPTS = 0;
        m_usPESPayloadSize = 0;
        m_usPayloadLength = 0;
    }

    bool SetPESInfo(const AudioPacketInfo& info) {
        if (!info.m_bPESStart) {
            TSP_REPORT(m_pStatus, "AudioPESBuffer::SetPESInfo - Not at start of packet");
            return false;
        }
        m_ullPTS = info.m_ullPTS;
        m_usPESPayloadSize = info.m_usPESPayloadSize;
        return true;
    }

    std::int32_t GetBytesWritten() { return m_CollectionBuffer.GetBytesWritten(); }
    std::uint16_t GetPESPayloadSize() const { return m_usPESPayloadSize; }
    std::uint64_t GetPTS() const { return m_ullPTS; }
    void SetPTS(std::uint64_t pts) { m_ullPTS = pts; }
    std::uint16_t GetPayloadLength() const { return m_usPayloadLength; }

    // Checks the whole packet, not just this piece: with 1000 bytes announced and 900 written, a
    // request for 184 would make 1084 and is refused with 0.
    std::int32_t ReqGivePtr(std::uint8_t*& pointer, std::int32_t requested) {
        const std::int32_t withCurrent = GetBytesWritten() + requested;
        if (m_usPESPayloadSize < withCurrent) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "AudioPESBuffer::ReqGivePtr - trying to write too many bytes: PESPayloadSize: %d, size with current buffer: %d", static_cast<int>(m_usPESPayloadSize), static_cast<int>(withCurrent));
            // clang-format on
            return 0;
        }
        return m_CollectionBuffer.ReqGivePtr(pointer, requested);
    }

    void AckGivePtr(std::int32_t length) { m_CollectionBuffer.AckGivePtr(length); }

    // Keeps the payload from its first frame sync on; a 0xFF that does not start a sync is stuffing.
    bool DropStuffingBytes() {
        const std::int32_t written = GetBytesWritten();
        const std::uint8_t* p = nullptr;
        if (m_CollectionBuffer.ReqReadPtr(p, written) < written || p == nullptr) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "AudioPESBuffer::DropStuffingBytes - failed to get ptr for %d bytes from output buffer", static_cast<int>(written));
            // clang-format on
            return false;
        }
        std::int32_t length = written;
        // Compares two bytes at a time: in FF FF FD the first FF is followed by FF, which
        // continues no sync, so it is dropped; FF FD then stops the loop. Payload that begins with
        // another value is kept whole, and a last remaining byte is kept even if it is FF.
        while (length > 1 && p[0] == 0xFF && !IsSyncContinuation(p[1])) {
            ++p;
            --length;
        }
        std::memcpy(m_pData.get(), p, static_cast<std::size_t>(length));
        m_usPayloadLength = static_cast<std::uint16_t>(length);
        return true;
    }

    // True when the buffer's frame ends before the range starts. Taking a frame of 2000 ticks as
    // an example and a range from 10000 to 55000, a PTS of 7999 is before it, while 8000 ends
    // exactly at the start and is not.
    bool IsBeforeTheVideoPTSRange(const ParserUtils::GOPPTSRange& range) {
        std::uint64_t s = 0;
        std::uint64_t e = 0;
        ReadRange(range, s, e);
        return PTSBefore(s, e) && PTSBefore(PTSAdd(m_ullPTS, AudioFrameTicks), s);
    }

    bool IsAfterTheVideoPTSRange(const ParserUtils::GOPPTSRange& range) {
        std::uint64_t s = 0;
        std::uint64_t e = 0;
        ReadRange(range, s, e);
        return PTSBefore(s, e) && PTSBefore(e, m_ullPTS);
    }

    // The range ends within this buffer's frame.
    bool IsLastInTheVideoPTSRange(const ParserUtils::GOPPTSRange& range) {
        // With the same 2000-tick frame, a PTS from 53000 to 54999 is last for an end of 55000: it
        // starts before the end and its frame reaches or passes it. At 52999 the frame stops one
        // tick short.
        std::uint64_t s = 0;
        std::uint64_t e = 0;
        ReadRange(range, s, e);
        return PTSBefore(s, e) && PTSBefore(m_ullPTS, e) && !PTSBefore(PTSAdd(m_ullPTS, AudioFrameTicks), e);
    }

    // Writes the payload into the open unit of fifo.
    bool MoveDataIfInRange(TSParser::IParserBaseFifo& fifo) {
        // Makes no range test of its own: MatchAudioToPTSRanges has placed the buffer by then. On
        // failure nothing is acknowledged and the payload stays in m_pData, so the buffer can
        // remain queued.
        const std::int32_t length = m_usPayloadLength;
        std::uint8_t* pointer = nullptr;
        if (fifo.ReqGivePtr(length, &pointer) < length || pointer == nullptr) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "AudioPESBuffer::MoveDataIfInRange - failed to write %d bytes to audio fifoPtr", static_cast<int>(length));
            // clang-format on
            fifo.AbortGivePtr();
            return false;
        }
        std::memcpy(pointer, m_pData.get(), static_cast<std::size_t>(length));
        fifo.AckGivePtr(length);
        return true;
    }

private:
    // Top four bits set and low four not all set: 0xF0 to 0xFE.
    static bool IsSyncContinuation(std::uint8_t byte) {
        return (byte & 0xF0) == 0xF0 && (byte & 0x0F) != 0x0F;
    }

    void ReadRange(const ParserUtils::GOPPTSRange& range, std::uint64_t& s, std::uint64_t& e) {
        // An unset range becomes 0 to 0, and since 0 is not before 0, all three range tests then
        // answer false.
        if (!range.GetRange(s, e)) {
            TSP_REPORT(m_pStatus, "AudioPESBuffer::IsBeforeTheVideoPTSRange - Range is not set");
            s = 0;
            e = 0;
        }
    }

    ParserStatus* m_pStatus;
    ParserOutputBuffer m_CollectionBuffer;
    std::uint64_t m_ullPTS = 0;
    std::uint16_t m_usPESPayloadSize = 0;
    std::uint16_t m_usPayloadLength = 0;
    std::unique_ptr<std::uint8_t[]> m_pData;
};

// MPEG-1 audio, held per PES packet until the video announces the GOP range it belongs to.
class Mp1L2AESParser : public AudioElementaryStreamParser {
public:
    Mp1L2AESParser(ParserStatus* status, ParserFormatTranslator* translator,
                   TSParser::IParserBaseFifo* audioFifo)
        : m_pAudioFifo(audioFifo), m_pStatus(status), m_pTranslator(translator) {
        for (auto& buffer : m_Pool)
            buffer.reset(new (std::nothrow) AudioPESBuffer(status));
        ClearState();
    }

    ~Mp1L2AESParser() override { ClearState(); }

    // Must run before the first payload: it fills the free queue, takes the first current buffer
    // and opens the first audio unit. After that CloseFirstRange opens a new unit as soon as it
    // finishes one, so later audio has a unit to join.
    bool SetupParams() {
        if (!Allocate()) {
            TSP_REPORT(m_pStatus, "AudioElementaryStreamParser::SetupParams - failed Allocate() call");
            return false;
        }
        if (m_FreeQueue.Empty()) {
            ClearState();
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "AudioElementaryStreamParser::SetupParams - no buffers in the PES audio queue");
            // clang-format on
            return false;
        }
        m_pCurrentPESAudioPESBuffer = m_FreeQueue.Front();
        m_FreeQueue.PopFront();
        if (m_pAudioFifo != nullptr)
            m_pAudioFifo->BeginGOP();
        return true;
    }

    bool ParseAudioElementaryStreamData(const AudioPacketInfo& info,
                                        ParserInputBufferWrapper& input) override {
        if (m_pCurrentPESAudioPESBuffer == nullptr) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "AudioElementaryStreamParser::ParseAudioElementaryStreamData - m_pCurrentPESAudioPESBuffer is NULL");
            // clang-format on
            return false;
        }
        m_lAudioKind = info.m_lAudioKind;
        if (info.m_bPESStart) {
            AudioPESBuffer* current = m_pCurrentPESAudioPESBuffer;
            const std::int32_t written = current->GetBytesWritten();
            // A packet is judged at the next PES start, not when its last byte arrives. Requiring
            // written bytes keeps an unused buffer, with size 0 and nothing written, from passing
            // as whole.
            const bool whole = written > 0 && written >= current->GetPESPayloadSize();
            if (whole) {
                // Queues the finished packet and also gives info to the next buffer, which is why
                // SetPESInfo below runs for the other case alone.
                if (!FinishAudioPESBuffer(&info)) {
                    // clang-format off
                    TSP_REPORT(m_pStatus,
                               "Mp1L2AESParser::ParseAudioElementaryStreamData - failed MoveInputBufferDataToPESBuffer call");
                    // clang-format on
                    return false;
                }
            } else {
                // An incomplete packet is discarded; the one starting here is collected in its place.
                current->Clear();
            }
            // Runs before the new packet's payload is added, so IsCollecting is false and a range
            // whose audio has run out can end here instead of waiting for that packet.
            if (!MatchAudioToPTSRanges())
                return false;
            if (!whole) {
                if (!m_pCurrentPESAudioPESBuffer->SetPESInfo(info)) {
                    // clang-format off
                    TSP_REPORT(m_pStatus,
                               "Mp1L2AESParser::ParseAudioElementaryStreamData - failed SetPESInfo call");
                    // clang-format on
                    return false;
                }
                m_bWaitingForPESStart = false;
            }
        }
        if (m_bWaitingForPESStart)
            return true;

        AudioPESBuffer* current = m_pCurrentPESAudioPESBuffer;
        const std::int32_t available = input.BytesAvailable();
        // A packet that outgrows its announced size is dropped whole, and payload is ignored until
        // the next PES start. This also covers payload after an announced size of 0. Returning
        // true lets the parse go on.
        if (current->GetPESPayloadSize() < current->GetBytesWritten() + available) {
            current->Clear();
            m_bWaitingForPESStart = true;
            return true;
        }
        if (!MoveInputBufferDataToPESBuffer(input, available)) {
            // A legal PES packet may be larger than a collection buffer: it is dropped with the
            // message just recorded, and the parse goes on, since a failure would stop the video too.
            current->Clear();
            m_bWaitingForPESStart = true;
        }
        return true;
    }

    bool AddGOPPTSRange(const ParserUtils::GOPPTSRange& range) override {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        // A range that is unset or runs backward is refused. One with equal start and end passes,
        // and MatchAudioToPTSRanges removes it.
        if (!range.GetRange(start, end) || PTSBefore(end, start))
            return false;
        if (m_RangeQueue.Full())
            CloseFirstRange();
        m_RangeQueue.PushBack(range);
        return MatchAudioToPTSRanges();
    }

    // Counts ranges with video that went through CloseFirstRange; those removed from the queue
    // directly are left out.
    std::uint32_t GetCompletedRangeCount() override { return m_ulCompletedRanges; }

    bool FinishStream() override {
        if (m_bStreamFinished)
            return true;
        m_bStreamFinished = true;
        // Nothing that starts after this may wait for a PES start that never comes.
        m_bWaitingForPESStart = true;
        if (m_pCurrentPESAudioPESBuffer != nullptr) {
            AudioPESBuffer* current = m_pCurrentPESAudioPESBuffer;
            const std::int32_t written = current->GetBytesWritten();
            // No later PES start will complete the last packet, so the same test is made here, and
            // an incomplete packet is discarded.
            if (written > 0 && written >= current->GetPESPayloadSize()) {
                if (!FinishAudioPESBuffer(nullptr))
                    return false;
            } else {
                current->Clear();
            }
        }
        if (!MatchAudioToPTSRanges())
            return false;
        // Matching stops with ranges left only when no audio is left: every range ends here.
        while (!m_RangeQueue.Empty()) {
            // The flag belongs to the first range alone and closing clears it, so at most one
            // range gets a unit here and the others just leave the queue.
            if (m_bUnitHasAudio)
                CloseFirstRange();
            else
                m_RangeQueue.PopFront();
        }
        while (!m_FilledQueue.Empty())
            ReleaseFirstFilledBuffer();
        return true;
    }

private:
    // The queues and the current pointer borrow buffers that m_Pool owns, so they are emptied
    // before the buffers' memory goes. The buffer objects themselves stay, ready for another
    // Allocate.
    void ClearState() {
        m_FreeQueue.Clear();
        m_FilledQueue.Clear();
        m_RangeQueue.Clear();
        for (auto& buffer : m_Pool) {
            if (buffer != nullptr)
                buffer->Release();
        }
        m_bWaitingForPESStart = true;
        m_pCurrentPESAudioPESBuffer = nullptr;
        m_ulCompletedRanges = 0;
    }

    // All or nothing: if the third buffer fails, ClearState also frees the first two and empties
    // the free queue.
    bool Allocate() {
        for (std::int32_t i = 0; i < PESBufferCount; ++i) {
            AudioPESBuffer* buffer = m_Pool[static_cast<std::size_t>(i)].get();
            if (buffer == nullptr || !buffer->Allocate()) {
                // clang-format off
                TSP_REPORT(m_pStatus,
                           "Mp1L2AESParser::Allocate - failed to allocate PES buffer: %d", static_cast<int>(i));
                // clang-format on
                ClearState();
                return false;
            }
            m_FreeQueue.PushBack(buffer);
        }
        return true;
    }

    bool MoveInputBufferDataToPESBuffer(ParserInputBufferWrapper& input, std::int32_t count) {
        if (count == 0)
            return true;
        AudioPESBuffer* current = m_pCurrentPESAudioPESBuffer;
        std::uint8_t* pointer = nullptr;
        const std::int32_t granted = current->ReqGivePtr(pointer, count);
        if (granted < count) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "AudioElementaryStreamParser::MoveInputBufferDataToPESBuffer - not enough bytes in output buffer (%d) to hold input bytes (%d)", static_cast<int>(granted), static_cast<int>(count));
            // clang-format on
            return false;
        }
        if (!input.ParserInputBuffer::ReadBytes(pointer, count)) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "AudioElementaryStreamParser::MoveInputBufferDataToPESBuffer - failed to read %d bytes", static_cast<int>(count));
            // clang-format on
            return false;
        }
        // Acknowledged after the read, so a failed read adds nothing to the packet.
        current->AckGivePtr(count);
        return true;
    }

    // info is null at the end of the stream: no packet follows.
    bool FinishAudioPESBuffer(const AudioPacketInfo* info) {
        AudioPESBuffer* finished = m_pCurrentPESAudioPESBuffer;
        if (!finished->DropStuffingBytes()) {
            TSP_REPORT(m_pStatus, "Mp1L2AESParser::FinishAudioPESBuffer - failed DropStuffingBytes call");
            return false;
        }
        if (m_pTranslator != nullptr)
            m_pTranslator->MatchAudioFormat(m_lAudioKind, AudioFormatValue);
        // A PES packet without a PTS follows the one before it by a frame.
        if (finished->GetPTS() == 0 && m_bHasLastPTS)
            finished->SetPTS(PTSAdd(m_ullLastPTS, AudioFrameTicks));
        // Stores the PTS actually used, so a run of packets without one advances frame by frame:
        // after 90000 come 90000 plus one frame, then plus two. With no earlier packet to follow,
        // a missing PTS stays 0.
        m_ullLastPTS = finished->GetPTS();
        m_bHasLastPTS = true;
        m_FilledQueue.PushBack(finished);
        m_pCurrentPESAudioPESBuffer = nullptr;

        // No range has come for all that is queued: the oldest audio goes so that collection goes on.
        if (m_FreeQueue.Empty() && !m_FilledQueue.Empty()) {
            if (!m_bDroppingOldest)
                // clang-format off
                TSP_REPORT(m_pStatus,
                           "Mp1L2AESParser::FinishAudioPESBuffer - audio PES queue full, dropped the oldest buffer");
            // clang-format on
            m_bDroppingOldest = true;
            // The buffer just queued keeps the filled queue non-empty, so this returns one buffer
            // to the free queue for the next packet.
            ReleaseFirstFilledBuffer();
        } else {
            m_bDroppingOldest = false;
        }
        if (m_FreeQueue.Empty()) {
            TSP_REPORT(m_pStatus, "Mp1L2AESParser::FinishAudioPESBuffer - nothing in the PES audio queue");
            return false;
        }
        m_pCurrentPESAudioPESBuffer = m_FreeQueue.Front();
        m_FreeQueue.PopFront();
        if (!m_bWaitingForPESStart && info != nullptr)
            m_pCurrentPESAudioPESBuffer->SetPESInfo(*info);
        return true;
    }

    bool IsCollecting() const {
        // A packet whose PES start was seen but which has no payload yet does not count as being
        // collected.
        return m_pCurrentPESAudioPESBuffer != nullptr && !m_bWaitingForPESStart &&
               m_pCurrentPESAudioPESBuffer->GetBytesWritten() > 0;
    }

    void ReleaseFirstFilledBuffer() {
        AudioPESBuffer* buffer = m_FilledQueue.Front();
        m_FilledQueue.PopFront();
        buffer->Clear();
        m_FreeQueue.PushBack(buffer);
    }

    // Ends the first range as its last audio buffer does; a range without video gets no unit.
    void CloseFirstRange() {
        if (m_RangeQueue.Front().GetHoldsVideo()) {
            if (m_pAudioFifo != nullptr) {
                // Finishing and beginning go together so that audio for the next range finds an
                // open unit.
                m_pAudioFifo->FinishGOP();
                m_pAudioFifo->BeginGOP();
            }
            ++m_ulCompletedRanges;
            m_bUnitHasAudio = false;
        }
        m_RangeQueue.PopFront();
    }

    bool MatchAudioToPTSRanges() {
        // Each pass removes a range, releases a buffer or returns, so the loop ends. Buffers are
        // placed whole: with a 2000-tick frame and a range from 10000 to 14000, buffers at 9000,
        // 11000 and 13000 join its unit, and the one at 13000 closes it. A buffer at 15000 is left
        // for the next range.
        while (!m_RangeQueue.Empty()) {
            ParserUtils::GOPPTSRange& range = m_RangeQueue.Front();
            std::uint64_t start = 0;
            std::uint64_t end = 0;
            range.GetRange(start, end);
            if (start == end) {
                // Covers nothing: no audio belongs to it.
                m_RangeQueue.PopFront();
                continue;
            }
            if (m_FilledQueue.Empty()) {
                // Such a range stays first until audio arrives, FinishStream ends it or a full
                // range queue pushes it out.
                if (range.GetWaitForAudio())
                    return true;
                if (!range.GetHoldsVideo()) {
                    m_RangeQueue.PopFront();
                    continue;
                }
                // The packet still being collected may belong to it: it ends at the next PES start
                // or at the end of the stream.
                if (IsCollecting())
                    return true;
                // Its audio has run out: what its unit holds is handed over.
                if (m_bUnitHasAudio)
                    CloseFirstRange();
                else
                    m_RangeQueue.PopFront();
                continue;
            }
            AudioPESBuffer* buffer = m_FilledQueue.Front();
            if (buffer->IsBeforeTheVideoPTSRange(range)) {
                // Audio that runs back once the range has some, or lies far before it, is of a new
                // time base: the range has all it gets, the buffer waits for the ranges of its own.
                if (m_bUnitHasAudio) {
                    CloseFirstRange();
                    continue;
                }
                // Compared as plain numbers, not on the circle. A buffer at 2^33 - 5000 is 10000
                // ticks before a range starting at 5000, but the sum is not below 5000, so this is
                // no jump and the buffer is released as early audio. A real jump drops the range
                // and keeps the buffer.
                if (buffer->GetPTS() + AudioFrameTicks + TimeBaseJumpTicks < start) {
                    m_RangeQueue.PopFront();
                    continue;
                }
                ReleaseFirstFilledBuffer();
                continue;
            }
            // Ends the range even if its unit got no audio, and keeps the buffer to be tested
            // against the next range.
            if (buffer->IsAfterTheVideoPTSRange(range)) {
                // The buffer that would have closed the range never came.
                CloseFirstRange();
                continue;
            }
            // Read now, because ReleaseFirstFilledBuffer clears the buffer's PTS.
            const bool last = buffer->IsLastInTheVideoPTSRange(range);
            // For a range without video the audio is used up but not written.
            if (range.GetHoldsVideo()) {
                if (m_pAudioFifo != nullptr && !buffer->MoveDataIfInRange(*m_pAudioFifo))
                    return false;
                m_bUnitHasAudio = true;
            }
            ReleaseFirstFilledBuffer();
            if (last)
                CloseFirstRange();
        }
        return true;
    }

    // May be null: ranges are then still matched and counted, but nothing is written.
    TSParser::IParserBaseFifo* m_pAudioFifo;
    ParserStatus* m_pStatus;
    ParserFormatTranslator* m_pTranslator;
    std::array<std::unique_ptr<AudioPESBuffer>, PESBufferCount> m_Pool;
    // A buffer is in one place at a time: this queue, the filled queue or the current pointer.
    // Losing one on the way would shrink the pool for good.
    FixedQueue<AudioPESBuffer*, PESBufferCount> m_FreeQueue;
    FixedQueue<AudioPESBuffer*, PESBufferCount> m_FilledQueue;
    FixedQueue<ParserUtils::GOPPTSRange, MaxQueuedRanges> m_RangeQueue;
    AudioPESBuffer* m_pCurrentPESAudioPESBuffer = nullptr;
    bool m_bWaitingForPESStart = true;
    std::uint32_t m_ulCompletedRanges = 0;
    std::int32_t m_lAudioKind = 0;
    std::uint64_t m_ullLastPTS = 0;
    bool m_bHasLastPTS = false;
    bool m_bDroppingOldest = false;
    // The open audio unit has received audio of the first range.
    bool m_bUnitHasAudio = false;
    bool m_bStreamFinished = false;
};

// Every other audio type: each payload is one unit, with an index entry per PES packet.
class SimpleAESParser : public AudioElementaryStreamParser {
public:
    SimpleAESParser(TSParser::IParserBaseFifo* audioFifo, TSParser::IParserBaseFifo* indexFifo)
        : m_pAudioFifo(audioFifo), m_pIndexFifo(indexFifo) {}

    bool ParseAudioElementaryStreamData(const AudioPacketInfo& info,
                                        ParserInputBufferWrapper& input) override {
        if (m_pAudioFifo == nullptr)
            return true;
        // Both flags need an index FIFO. Without one, an LPCM header has no entry to go into and
        // stays in the audio unit.
        const bool start = m_pIndexFifo != nullptr && info.m_bPESStart;
        const bool lpcmStart = start && info.m_lAudioKind == kPMTParser::AudioKind80;
        // Distance from the given buffer start to this payload, less the packet prefix: a payload
        // at byte 22 with a prefix of 4 gives 18. Without a buffer start it stays 0.
        std::int32_t offset = 0;
        if (start && info.m_pBufferStart != nullptr)
            offset = static_cast<std::int32_t>(input.GetBufferStart() - info.m_pBufferStart) -
                     info.m_lPacketPrefixLength;

        std::int32_t count = input.BytesAvailable();
        std::uint32_t header = 0;
        // A payload of no bytes makes no unit; an LPCM start must at least hold its header.
        if (count > 0 || lpcmStart) {
            m_pAudioFifo->BeginGOP();
            std::uint8_t* pointer = nullptr;
            const std::int32_t granted = m_pAudioFifo->ReqGivePtr(count, &pointer);
            if (granted < count || (count > 0 && pointer == nullptr) ||
                (lpcmStart && count < LPCMHeaderSize)) {
                m_pAudioFifo->AbortGivePtr();
                return false;
            }
            if (lpcmStart) {
                std::array<std::uint8_t, LPCMHeaderSize> bytes{};
                if (!input.ParserInputBuffer::ReadBytes(bytes.data(), LPCMHeaderSize)) {
                    m_pAudioFifo->AbortGivePtr();
                    return false;
                }
                // Low byte first: bytes 01 02 become 0x0201. The 32-bit value has room for at most
                // four header bytes.
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    header |= std::uint32_t{bytes[i]} << (8 * i);
                count -= LPCMHeaderSize;
            }
            if (count == 0) {
                // A payload that was nothing but its header leaves no audio, so the opened unit is
                // dropped.
                m_pAudioFifo->AbortGivePtr();
                m_pAudioFifo->DiscardGOP();
            } else {
                if (!input.ParserInputBuffer::ReadBytes(pointer, count)) {
                    m_pAudioFifo->AbortGivePtr();
                    return false;
                }
                m_pAudioFifo->AckGivePtr(count);
                m_pAudioFifo->FinishGOP();
            }
        }
        if (m_pIndexFifo == nullptr)
            return true;

        const bool ac3 = info.m_lAudioKind == kPMTParser::AudioKind81;
        if (start) {
            // An AC-3 entry gets its offset when it closes. m_lLastPayloadOffset still holds the
            // offset from that entry's own PES start, so this must come before the new offset is
            // stored and before the entry's unit is finished.
            if (ac3 && !info.m_bFirstAudioPacket && m_pCurrentIndexEntry != nullptr) {
                m_CurrentEntry.m_lPacketOffset = m_lLastPayloadOffset;
                m_CurrentEntry.WriteTo(m_pCurrentIndexEntry);
            }
            FinishIndexEntry();
            m_lLastPayloadOffset = offset;

            m_pIndexFifo->BeginGOP();
            std::uint8_t* pointer = nullptr;
            if (m_pIndexFifo->ReqGivePtr(kAudioIndexEntry::Size, &pointer) < kAudioIndexEntry::Size ||
                pointer == nullptr) {
                m_pIndexFifo->AbortGivePtr();
                return false;
            }
            // Acknowledged bytes stay writable until FinishGOP, so the pointer is kept and an AC-3
            // entry is rewritten in place as payload arrives.
            m_pIndexFifo->AckGivePtr(kAudioIndexEntry::Size);
            m_pCurrentIndexEntry = pointer;
            m_CurrentEntry = AudioIndexEntry{};
            m_CurrentEntry.m_ullPTS = info.m_ullPTS;
            // An LPCM entry is complete at once, with its header and offset; for AC-3 the value
            // starts at zero as a byte count.
            if (lpcmStart) {
                m_CurrentEntry.m_ulValue = header;
                m_CurrentEntry.m_lPacketOffset = offset;
            }
            m_CurrentEntry.WriteTo(m_pCurrentIndexEntry);
            // Only an AC-3 entry changes after its PES start.
            if (!ac3)
                FinishIndexEntry();
        }
        // Payload before the first PES start has no entry to count into.
        if (ac3 && m_pCurrentIndexEntry != nullptr) {
            // Adds up AC-3 payload from the PES start on, that first piece included: pieces of
            // 170, 184 and 184 bytes give 538.
            m_CurrentEntry.m_ulValue += static_cast<std::uint32_t>(count);
            m_CurrentEntry.WriteTo(m_pCurrentIndexEntry);
        }
        return true;
    }

    // Audio passed through here is not cut by GOP, so ranges are accepted and ignored.
    bool AddGOPPTSRange(const ParserUtils::GOPPTSRange&) override { return true; }
    std::uint32_t GetCompletedRangeCount() override { return 0; }

    bool FinishStream() override {
        if (m_bStreamFinished)
            return true;
        m_bStreamFinished = true;
        // An entry still open here belongs to AC-3, since other kinds close theirs at the PES
        // start. No further start will set its offset, so that is done now.
        if (m_pCurrentIndexEntry != nullptr) {
            m_CurrentEntry.m_lPacketOffset = m_lLastPayloadOffset;
            m_CurrentEntry.WriteTo(m_pCurrentIndexEntry);
            FinishIndexEntry();
        }
        return true;
    }

    // A slot of its own after the base's, kept empty.
    virtual void Reserved() {}

private:
    // The open entry's unit goes to the host; its memory is the FIFO's from now on.
    void FinishIndexEntry() {
        if (m_pCurrentIndexEntry == nullptr)
            return;
        m_pIndexFifo->FinishGOP();
        m_pCurrentIndexEntry = nullptr;
    }

    TSParser::IParserBaseFifo* m_pAudioFifo;
    TSParser::IParserBaseFifo* m_pIndexFifo;
    // Points into the index FIFO's open unit; null while no entry is open.
    std::uint8_t* m_pCurrentIndexEntry = nullptr;
    AudioIndexEntry m_CurrentEntry;
    std::int32_t m_lLastPayloadOffset = 0;
    bool m_bStreamFinished = false;
};

} // namespace

// Picks the parser by stream type and hands it to the caller, who owns it; null means out of
// memory. The status, translator and FIFOs are borrowed and must stay valid while the parser is
// used.
AudioElementaryStreamParser* CreateAudioElementaryStreamParser(std::uint32_t streamType, ParserStatus* status,
                                                               ParserFormatTranslator* translator,
                                                               TSParser::IParserBaseFifo* audioFifo,
                                                               TSParser::IParserBaseFifo* indexFifo) {
    if (streamType == StreamTypeMPEG1Audio) {
        auto* parser = new (std::nothrow) Mp1L2AESParser(status, translator, audioFifo);
        // The setup result is not passed on: after a failure the parser is still returned, and its
        // parse calls report and fail for lack of a current buffer.
        if (parser != nullptr)
            parser->SetupParams();
        return parser;
    }
    // Types other than AC-3 and LPCM lose the index FIFO below, so their audio passes through
    // without entries.
    std::int32_t format = AudioFormatOther;
    if (streamType == StreamTypeAC3)
        format = AudioFormatAC3;
    else if (streamType == StreamTypeLPCM)
        format = AudioFormatLPCM;
    else
        indexFifo = nullptr;
    if (translator != nullptr)
        translator->SetAudioFormat(format, status);
    return new (std::nothrow) SimpleAESParser(audioFifo, indexFifo);
}
