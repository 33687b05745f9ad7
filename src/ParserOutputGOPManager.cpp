#include "ParserOutputGOPManager.h"

#include "ParserStatus.h"

// The boundary logic arrives with the GOP buffer; until then the manager only counts bytes.
class ParserOutputGOPManagerRep {
public:
    virtual ~ParserOutputGOPManagerRep() = default;
};

ParserOutputGOPManager::ParserOutputGOPManager(ParserStatus* status)
    : ParserOutputBufferWrapper(status), m_pRep(std::make_unique<ParserOutputGOPManagerRep>()) {}

ParserOutputGOPManager::~ParserOutputGOPManager() = default;

void ParserOutputGOPManager::Reset() {
    ParserOutputBufferWrapper::Reset();
}

std::int32_t ParserOutputGOPManager::BytesAvailable() {
    return kParserOutputGOPManager::BytesAvailable;
}

std::int32_t ParserOutputGOPManager::GetBytesWritten() {
    return static_cast<std::int32_t>(TotalBytesWritten());
}

bool ParserOutputGOPManager::WriteByte(std::uint8_t) {
    AddToByteCount(1);
    ClearBitPosition();
    return true;
}

bool ParserOutputGOPManager::WriteBytesInto(const std::uint8_t*, std::int32_t count) {
    AddToByteCount(count);
    ClearBitPosition();
    return true;
}

std::uint32_t ParserOutputGOPManager::WriteStartCode(std::uint8_t value, std::uint16_t numberOfBytes) {
    return ParserOutputBufferWrapper::WriteStartCode(value, numberOfBytes);
}

std::uint32_t ParserOutputGOPManager::FoundSequenceStartCode() {
    return kParserOutputBufferWrapper::Ok;
}

bool ParserOutputGOPManager::AddPictureHeaderInfo(std::uint16_t, std::int32_t) {
    return true;
}

bool ParserOutputGOPManager::IsPictureHeaderInfoSet(std::uint16_t) {
    return false;
}

void ParserOutputGOPManager::SetGOPTimecode(const ParserUtils::PayloadTimecode&) {}

void ParserOutputGOPManager::SetClosedGOP(bool) {}

void ParserOutputGOPManager::SetSequenceFormat(std::uint16_t, std::uint16_t, std::uint8_t, std::uint8_t) {}

std::int32_t ParserOutputGOPManager::WriteFrameIndexBytes(const std::uint8_t*, std::int32_t count,
                                                          std::int32_t&, bool) {
    return count;
}

void ParserOutputGOPManager::CloseFrameIndexGOP() {}

void ParserOutputGOPManager::FinishFrameIndices() {}

bool ParserOutputGOPManager::Initialize(TSParser::IParserInitParams*, ParserFormatTranslator* translator) {
    return translator != nullptr;
}

void ParserOutputGOPManager::SetPTSDTS(const ParserUtils::PTSDTS&) {}

void ParserOutputGOPManager::SetPayloadTimecode(const ParserUtils::PayloadTimecode&) {}

void ParserOutputGOPManager::SetHasVideoAuxiliaryStream(bool) {}

void ParserOutputGOPManager::SetStartTimecode(std::int32_t, std::uint16_t, bool) {}

void ParserOutputGOPManager::SetGOPFinishedCallback(ParserUtils::GOPFinishedCallback, void*) {}

void ParserOutputGOPManager::SetVideoFramePack(const ParserUtils::VAUXData&) {}

std::int32_t ParserOutputGOPManager::GetGOPsWrittenCount() {
    return 0;
}

bool ParserOutputGOPManager::SetupForFinishStream(bool) {
    return true;
}

bool ParserOutputGOPManager::FlushGOPToOutput(bool) {
    return true;
}

void ParserOutputGOPManager::CancelGOP() {}
