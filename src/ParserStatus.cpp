/*
 * Holds the running state of one parse behind plain setters and getters: error count and first
 * error text, where capture began, GOP and frame totals, the shuttling flag and its mode, and the
 * frame boundary. Every value lives in a single record that is allocated once and overwritten in
 * place. Most calls only store or return a field, while those that record the capture start,
 * errors or shuttling check the current state first. A missed start and a recorded start exclude
 * each other until a reset, and a reset keeps the few values that must outlast it.
 */
#include "ParserStatus.h"

#include <cstdio>

// The initializers below double as the reset values, because Reset assigns a fresh object over the
// old one. A new member therefore needs a sensible initializer and must be copy-assignable.
class ParserStatusRep {
public:
    virtual ~ParserStatusRep() = default;

    bool m_bMissedStartTimecode = false;
    std::int32_t m_lTimecodeBreakCount = 0;
    std::uint32_t m_ulErrorCount = 0;
    char m_szErrorMessage[kParserStatus::ErrorMessageSize] = {};
    bool m_bIsAtOrPastStartTimecode = false;
    // Reserved stands for "not set yet" in all the timecode members.
    ParserTC::Timecode m_FirstCapturedTC = ParserTC::Timecode::sReservedTimecode;
    ParserTC::Timecode m_ReferenceTC = ParserTC::Timecode::sReservedTimecode;
    ParserTC::Timecode m_LastOutputTC = ParserTC::Timecode::sReservedTimecode;
    std::int32_t m_lFirstCapturedFrame = 0;
    std::int32_t m_lFirstCapturedFrameOffset = 0;
    std::int32_t m_lFirstCapturedPulldownCode = 0;
    // Kept as a double so that fractions of a frame add up; only GetFramesCaptured rounds.
    double m_dFramesCaptured = 0.0;
    bool m_bShuttling = false;
    std::int32_t m_lIndexEntryCount = 0;
    std::int32_t m_lSpareMinimum = 0x7FFFFFFF;
    std::int32_t m_lSpareMaximum = 0;
    // The extremes start at opposite ends, so the first real length replaces both in a min/max
    // comparison. That comparison is the caller's: the setters store what they are given.
    std::int32_t m_lMinGOPLength = 0x7FFFFFFF;
    std::int32_t m_lMaxGOPLength = 0;
    std::int32_t m_lCancelledGOPCount = 0;
    std::int32_t m_lShuttlingMode = kParserStatus::ShuttlingModeUninitialized;
    std::uint16_t m_usLastShuttlingTemporalReference = 0;
    ParserUtils::PTSDTS m_VideoPTSDTS;
    std::int32_t m_lINXParseValue = 0;
    bool m_bStopAtFrameBoundary = false;
    bool m_bFrameBoundaryFound = false;
    // Not owned: it is stored and handed back but never read or freed here, so the buffer behind
    // it has to outlive its use.
    const std::uint8_t* m_pFrameBoundary = nullptr;
    // The first and the last timecode of the GOPs timed so far, wherever capture began.
    ParserTC::Timecode m_FirstTimedTC = ParserTC::Timecode::sReservedTimecode;
    ParserTC::Timecode m_LastTimedTC = ParserTC::Timecode::sReservedTimecode;
};

ParserStatus::ParserStatus() : m_pRep(std::make_unique<ParserStatusRep>()) {}

// Defined here because unique_ptr needs the complete ParserStatusRep to delete it.
ParserStatus::~ParserStatus() = default;

std::uint32_t ParserStatus::GetErrorCount() {
    return m_pRep->m_ulErrorCount;
}

std::int32_t ParserStatus::GetFramesCaptured() {
    // Adding a half and truncating rounds a positive total to the nearest frame: 29.4 becomes 29.9
    // and gives 29, 29.5 becomes 30.0 and gives 30. The range tests are negated so that a NaN,
    // which fails every comparison, returns at the first one and never reaches the cast.
    const double rounded = m_pRep->m_dFramesCaptured + 0.5;
    // Out of range would be undefined; a count that large means nothing to the host anyway.
    if (!(rounded < 2147483647.0))
        return INT32_MAX;
    if (!(rounded > -2147483648.0))
        return INT32_MIN;
    return static_cast<std::int32_t>(rounded);
}

std::int32_t ParserStatus::GetIndexEntryCount() {
    return m_pRep->m_lIndexEntryCount;
}
std::int32_t ParserStatus::GetSpareMinimum() {
    return m_pRep->m_lSpareMinimum;
}
std::int32_t ParserStatus::GetSpareMaximum() {
    return m_pRep->m_lSpareMaximum;
}
std::int32_t ParserStatus::GetMinGOPLength() {
    return m_pRep->m_lMinGOPLength;
}
std::int32_t ParserStatus::GetMaxGOPLength() {
    return m_pRep->m_lMaxGOPLength;
}
std::int32_t ParserStatus::GetCancelledGOPCount() {
    return m_pRep->m_lCancelledGOPCount;
}
// Points into the record itself: empty until the first error, and emptied again in place by Reset.
// Copy the text if it has to survive that.
const char* ParserStatus::GetErrorMessage() {
    return m_pRep->m_szErrorMessage;
}

bool ParserStatus::GetFirstCapturedTC(std::int32_t* frameCount, std::uint16_t* frameRate,
                                      std::int32_t* dropFrame) {
    return ParserTC::CopyOut(m_pRep->m_FirstCapturedTC, frameCount, frameRate, dropFrame);
}

// The getters that return a reference give a live view of the record, so a held reference follows
// later changes, Reset included, and must not outlive this object.
const bool& ParserStatus::GetMissedStartTimecode() {
    return m_pRep->m_bMissedStartTimecode;
}
const std::int32_t& ParserStatus::GetTimecodeBreakCount() {
    return m_pRep->m_lTimecodeBreakCount;
}
const bool& ParserStatus::GetIsAtOrPastStartTimecode() {
    return m_pRep->m_bIsAtOrPastStartTimecode;
}
const std::int32_t& ParserStatus::GetFirstCapturedFrame() {
    return m_pRep->m_lFirstCapturedFrame;
}
const std::int32_t& ParserStatus::GetFirstCapturedFrameOffset() {
    return m_pRep->m_lFirstCapturedFrameOffset;
}
const std::int32_t& ParserStatus::GetFirstCapturedPulldownCode() {
    return m_pRep->m_lFirstCapturedPulldownCode;
}
const ParserTC::Timecode& ParserStatus::GetLastOutputTC() {
    return m_pRep->m_LastOutputTC;
}

// The first timecode sticks and the last is replaced on each call, without comparing them. GOPs of
// frames 10 to 24 and then 25 to 39 leave 10 and 39.
void ParserStatus::AddTimedGOP(const ParserTC::Timecode& first, const ParserTC::Timecode& last) {
    if (m_pRep->m_FirstTimedTC.IsReserved())
        m_pRep->m_FirstTimedTC = first;
    m_pRep->m_LastTimedTC = last;
}
const ParserTC::Timecode& ParserStatus::GetFirstTimedTC() const {
    return m_pRep->m_FirstTimedTC;
}
const ParserTC::Timecode& ParserStatus::GetLastTimedTC() const {
    return m_pRep->m_LastTimedTC;
}

std::uint32_t ParserStatus::ReportError(const char* sourcePath, std::int32_t line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::uint32_t count = ReportErrorV(sourcePath, line, format, args);
    va_end(args);
    return count;
}

// Only the first error since construction or Reset has its text kept, since later ones are often
// consequences of it; those just raise the count. The caller still owns args and ends it.
std::uint32_t ParserStatus::ReportErrorV(const char* sourcePath, std::int32_t line, const char* format,
                                         va_list args) {
    ParserStatusRep& r = *m_pRep;
    if (r.m_ulErrorCount == 0) {
        // The caller's format is expanded separately so that its result enters the final text as a
        // plain %s argument. Both buffers have the same size, so a very long message crowds out
        // the file and line that follow it.
        char message[kParserStatus::ErrorMessageSize];
        std::vsnprintf(message, sizeof message, format, args);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation" // cutting a long message to the buffer is intended
#endif
        std::snprintf(r.m_szErrorMessage, sizeof r.m_szErrorMessage, "\n%s\nFile: %s\nLine: %d", message,
                      sourcePath != nullptr ? sourcePath : "", static_cast<int>(line));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
    return ++r.m_ulErrorCount;
}

void ParserStatus::Reset() {
    ParserStatusRep& r = *m_pRep;
    // These three are carried across the reset. The shuttling flag is not: it returns to false
    // while its mode stays.
    const std::int32_t mode = r.m_lShuttlingMode;
    const std::uint16_t lastShuttlingReference = r.m_usLastShuttlingTemporalReference;
    const ParserUtils::PTSDTS videoPTSDTS = r.m_VideoPTSDTS;
    r = ParserStatusRep{};
    r.m_lShuttlingMode = mode;
    r.m_usLastShuttlingTemporalReference = lastShuttlingReference;
    r.m_VideoPTSDTS = videoPTSDTS;
}

void ParserStatus::SetMissedStartTimecode() {
    if (m_pRep->m_bIsAtOrPastStartTimecode) {
        TSP_REPORT(this, "ParserStatus::SetMissedStartTimecode - m_bIsAtOrPastStartTimecode is true");
        return;
    }
    m_pRep->m_bMissedStartTimecode = true;
}

// All checks come before the first assignment, so a refused call reports an error and leaves the
// earlier capture start untouched.
void ParserStatus::SetFirstCapturedFrameandTC(const ParserTC::Timecode& firstCapturedTC,
                                              const ParserTC::Timecode& referenceTC, std::int32_t frame,
                                              std::int32_t offset, std::int32_t pulldownCode,
                                              bool useGivenValues) {
    ParserStatusRep& r = *m_pRep;
    if (r.m_bMissedStartTimecode) {
        TSP_REPORT(this, "ParserStatus::SetFirstCapturedFrameandTC - m_bMissedStartTimecode is true");
        return;
    }
    if (firstCapturedTC.IsReserved()) {
        TSP_REPORT(this, "ParserStatus::SetFirstCapturedFrameandTC - firstCapturedTC is reserved");
        return;
    }
    // A reserved reference counts as distance 0 and is not passed to FramesBetween.
    const std::int32_t delta =
        referenceTC.IsReserved() ? 0 : ParserTC::FramesBetween(firstCapturedTC, referenceTC);
    if (delta < 0) {
        TSP_REPORT(this, "ParserStatus::SetFirstCapturedFrameandTC - delta is negative: %d", delta);
        return;
    }
    r.m_FirstCapturedTC = firstCapturedTC;
    r.m_ReferenceTC = referenceTC;
    r.m_bIsAtOrPastStartTimecode = true;
    // With a distance of 12, frame and offset both become 12 unless useGivenValues is set; then
    // the caller's two numbers are stored instead. The distance must be non-negative either way.
    r.m_lFirstCapturedFrame = useGivenValues ? frame : delta;
    r.m_lFirstCapturedFrameOffset = useGivenValues ? offset : delta;
    r.m_lFirstCapturedPulldownCode = pulldownCode;
}

void ParserStatus::SetLastOutputTC(const ParserTC::Timecode& tc) {
    m_pRep->m_LastOutputTC = tc;
}

// Returns the unrounded total. Two calls with 0.5 make 1.0, reported as 1 frame, where rounding
// each part would have given 2.
double ParserStatus::AddFramesCaptured(double count) {
    return m_pRep->m_dFramesCaptured += count;
}

std::int32_t ParserStatus::AddIndexEntryCount(std::int32_t count) {
    // Held at the 32-bit limits like the frame count: a wrapped total would be undefined and mean nothing.
    const std::int64_t total = static_cast<std::int64_t>(m_pRep->m_lIndexEntryCount) + count;
    // The sum is made in 64 bits before it is limited: 2147483640 plus 10 gives 2147483650 and is
    // stored as 2147483647.
    m_pRep->m_lIndexEntryCount =
        static_cast<std::int32_t>(total > INT32_MAX ? INT32_MAX : (total < INT32_MIN ? INT32_MIN : total));
    return m_pRep->m_lIndexEntryCount;
}

void ParserStatus::SetMinGOPLength(std::int32_t length) {
    m_pRep->m_lMinGOPLength = length;
}
void ParserStatus::SetMaxGOPLength(std::int32_t length) {
    m_pRep->m_lMaxGOPLength = length;
}
void ParserStatus::IncrementCancelledGOPCount() {
    ++m_pRep->m_lCancelledGOPCount;
}
void ParserStatus::IncrementTimecodeBreakCount() {
    ++m_pRep->m_lTimecodeBreakCount;
}

namespace {
// The mode decides which sources may set the shuttling flag: the PES header only in mode 0, the
// frame pack and PMT only in 1 and 2, the GOP output in all three. In any other mode nobody may.
bool ShuttlingSourceAccepted(std::int32_t source, std::int32_t mode) {
    switch (source) {
    case kParserStatus::SourcePESHeader:
        return mode == 0;
    case kParserStatus::SourceGOPOutput:
        return mode == 0 || mode == 1 || mode == 2;
    case kParserStatus::SourceVideoFramePack:
    case kParserStatus::SourcePMT:
        return mode == 1 || mode == 2;
    default:
        return false;
    }
}
} // namespace

// A source the mode does not accept is ignored without an error, and the flag keeps its value.
// Changing the mode does not clear the flag either.
void ParserStatus::SetShuttling(std::int32_t source, bool value) {
    if (ShuttlingSourceAccepted(source, m_pRep->m_lShuttlingMode))
        m_pRep->m_bShuttling = value;
}

const bool& ParserStatus::GetShuttling() const {
    return m_pRep->m_bShuttling;
}
void ParserStatus::SetShuttlingMode(std::int32_t mode) {
    m_pRep->m_lShuttlingMode = mode;
}
std::int32_t ParserStatus::GetShuttlingMode() const {
    return m_pRep->m_lShuttlingMode;
}

void ParserStatus::SetLastShuttlingTemporalReference(std::uint16_t temporalReference) {
    m_pRep->m_usLastShuttlingTemporalReference = temporalReference;
}
std::uint16_t ParserStatus::GetLastShuttlingTemporalReference() const {
    return m_pRep->m_usLastShuttlingTemporalReference;
}

void ParserStatus::SetVideoPTSDTS(const ParserUtils::PTSDTS& ptsdts) {
    m_pRep->m_VideoPTSDTS = ptsdts;
}
ParserUtils::PTSDTS ParserStatus::GetVideoPTSDTS() const {
    return m_pRep->m_VideoPTSDTS;
}

void ParserStatus::SetINXParseValue(std::int32_t value) {
    m_pRep->m_lINXParseValue = value;
}
std::int32_t ParserStatus::GetINXParseValue() const {
    return m_pRep->m_lINXParseValue;
}
// The stop request, the found flag and the boundary pointer are independent: setting one does not
// touch the others, so whoever finds a boundary has to set both flag and pointer.
void ParserStatus::SetStopAtFrameBoundary(bool stop) {
    m_pRep->m_bStopAtFrameBoundary = stop;
}
bool ParserStatus::GetStopAtFrameBoundary() const {
    return m_pRep->m_bStopAtFrameBoundary;
}
void ParserStatus::SetFrameBoundaryFound(bool found) {
    m_pRep->m_bFrameBoundaryFound = found;
}
bool ParserStatus::GetFrameBoundaryFound() const {
    return m_pRep->m_bFrameBoundaryFound;
}
void ParserStatus::SetFrameBoundaryPointer(const std::uint8_t* boundary) {
    m_pRep->m_pFrameBoundary = boundary;
}
const std::uint8_t* ParserStatus::GetFrameBoundaryPointer() const {
    return m_pRep->m_pFrameBoundary;
}

// Lets code report without checking for a status object first. A null status drops the message and
// returns 0. It forwards to ReportErrorV because a va_list cannot be passed on through the
// variadic ReportError.
std::uint32_t ReportTo(ParserStatus* status, const char* sourcePath, int line, const char* format, ...) {
    if (status == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
    const std::uint32_t count = status->ReportErrorV(sourcePath, line, format, args);
    va_end(args);
    return count;
}
