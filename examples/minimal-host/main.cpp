// A host that knows only the installed headers: it loads TSParser.hxb, ingests a transport stream
// into FIFOs held in memory and prints what it received.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "TSParser/HXBEntryPoints.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IHXBClassFactory.h"
#include "TSParser/IParserBaseFifo.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/ITSParser2.h"

namespace {

// The module asks only that there is a host unknown.
class HostUnknown final : public IHXBUnknown {
public:
    // The host lives on the stack of main, so the reference count is a constant and Release never
    // deletes. It offers no interface at all, not even IHXBUnknown.
    HXBRESULT QueryInterface(const HXBIID&, void**) override { return HXBResult::NoInterface; }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
};

// Keeps every committed unit in memory and counts them.
class VectorFifo final : public TSParser::IParserBaseFifo {
public:
    // Drops whatever was written since the last FinishGOP; committed units stay.
    void BeginGOP() override { m_Open.clear(); }
    void DiscardGOP() override { m_Open.clear(); }
    std::int32_t GetBytesWrittenForThisGOP() override { return static_cast<std::int32_t>(m_Open.size()); }
    HXBRESULT TrimBytesFromEnd(std::int32_t count) override {
        // Only the open unit can be trimmed. With 100 bytes open, a count of 101 is refused and
        // nothing changes.
        if (count < 0 || static_cast<std::size_t>(count) > m_Open.size())
            return HXBResult::InvalidArgument;
        m_Open.resize(m_Open.size() - static_cast<std::size_t>(count));
        return HXBResult::Ok;
    }
    HXBRESULT FinishGOP() override {
        m_Committed.insert(m_Committed.end(), m_Open.begin(), m_Open.end());
        m_Open.clear();
        ++m_lUnits;
        return HXBResult::Ok;
    }
    // Writing takes two steps: this call lends a buffer of count bytes, and AckGivePtr moves the
    // filled part into the open unit. A return of 0 refuses the request. Each new request reuses
    // the buffer, so a pointer from an earlier one must not be used any more.
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override {
        if (count < 0 || pointer == nullptr)
            return 0;
        m_Grant.assign(static_cast<std::size_t>(count), 0);
        *pointer = m_Grant.data();
        return count;
    }
    // Fewer bytes than granted may be acknowledged: after a grant of 184, a count of 100 appends
    // the first 100. A count of zero or less, or above the grant, appends nothing.
    void AckGivePtr(std::int32_t count) override {
        if (count > 0 && static_cast<std::size_t>(count) <= m_Grant.size())
            m_Open.insert(m_Open.end(), m_Grant.begin(), m_Grant.begin() + count);
    }
    void ReservedSlot7() override {}
    // Empties the grant, so an acknowledgement that still follows finds no bytes to append.
    void AbortGivePtr() override { m_Grant.clear(); }

    // Includes the open unit, so bytes that were never committed count as well, while Units counts
    // committed units only.
    std::size_t Bytes() const { return m_Committed.size() + m_Open.size(); }
    std::int32_t Units() const { return m_lUnits; }

private:
    // Bytes pass from m_Grant to m_Open on acknowledgement and from there to m_Committed when the
    // unit is finished.
    std::vector<std::uint8_t> m_Open, m_Grant, m_Committed;
    std::int32_t m_lUnits = 0;
};

// Gives null when the module doesn't export the name; main tests all three results before calling
// any of them.
void* Symbol(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

// Fetches the class factory for clsid, has it make the object and releases the factory at once, as
// it is needed for this one object only. T must be the interface that iid names, because the
// pointer is passed on untyped.
template <class T>
HXBRESULT Create(HXBGetClassFactoryFunc getFactory, IHXBUnknown* host, const HXBCLSID& clsid,
                 const HXBIID& iid, T** object) {
    IHXBClassFactory* factory = nullptr;
    HXBRESULT r = getFactory(host, clsid, IID_IHXBClassFactory, reinterpret_cast<void**>(&factory));
    // A call that reports success but leaves no factory is turned into an error, so the caller
    // need only test the result.
    if (HXBFailed(r) || factory == nullptr)
        return HXBFailed(r) ? r : HXBResult::NullPointer;
    r = factory->CreateInstance(host, nullptr, iid, reinterpret_cast<void**>(object));
    factory->Release();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: minimal-host STREAM.ts\n");
        // The exit code is 2 for a wrong call or unreadable input and 1 when loading, creating or
        // parsing fails.
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(file)), {});
    // A file that can't be opened reads as no bytes, so it and an empty file end in the same
    // message.
    if (stream.empty()) {
        std::fprintf(stderr, "minimal-host: cannot read %s\n", argv[1]);
        return 2;
    }
#if defined(_WIN32)
    void* module = LoadLibraryA(TSPARSER_PLUGIN);
#else
    // RTLD_NOW resolves the module's symbols here, so a missing one shows as a failed load and not
    // in the middle of parsing. RTLD_LOCAL keeps its symbols from being used by modules loaded
    // later.
    void* module = dlopen(TSPARSER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
#endif
    if (module == nullptr) {
        std::fprintf(stderr, "minimal-host: cannot load %s\n", TSPARSER_PLUGIN);
        return 1;
    }
    auto startup = reinterpret_cast<HXBStartupFunc>(Symbol(module, HXBEntryPointName::Startup));
    auto getFactory =
        reinterpret_cast<HXBGetClassFactoryFunc>(Symbol(module, HXBEntryPointName::GetClassFactory));
    auto shutdown = reinterpret_cast<HXBShutdownFunc>(Symbol(module, HXBEntryPointName::Shutdown));
    // The order matters: startup is called only when all three entry points were found, and before
    // the first object is created.
    if (startup == nullptr || getFactory == nullptr || shutdown == nullptr || HXBFailed(startup())) {
        std::fprintf(stderr, "minimal-host: %s is no TSParser plug-in\n", TSPARSER_PLUGIN);
        return 1;
    }

    HostUnknown host;
    TSParser::ITSParser2* parser = nullptr;
    TSParser::IParserInitParams* params = nullptr;
    if (HXBFailed(Create(getFactory, &host, TSParser::CLSID_CTSParser, TSParser::IID_ITSParser2, &parser)) ||
        HXBFailed(Create(getFactory, &host, TSParser::CLSID_CParserInitParams,
                         TSParser::IID_IParserInitParams, &params))) {
        std::fprintf(stderr, "minimal-host: cannot create the parser\n");
        return 1;
    }
    VectorFifo video, audio, index, metadata, audioIndex;
    const std::int32_t numbers[] = {TSParser::kFifoVideo, TSParser::kFifoAudio, TSParser::kFifoFrameIndex,
                                    TSParser::kFifoGOPMetadata, TSParser::kFifoAudioIndex};
    // Paired by position with the numbers above, so the two lists must be changed together.
    VectorFifo* fifos[] = {&video, &audio, &index, &metadata, &audioIndex};
    for (std::size_t i = 0; i < 5; ++i)
        params->SetFifo(&numbers[i], fifos[i]);

    const auto size = static_cast<std::uint32_t>(stream.size());
    int status = 0;
    // Each step runs only if the one before succeeded. The packet size is asked for after probing
    // and cuts the input to whole packets: 1000 bytes at 188 a packet leave 60 over, so 940 are
    // parsed.
    if (HXBFailed(parser->ProbeStream(stream.data(), size)) || HXBFailed(parser->Initialize(params)) ||
        HXBFailed(parser->Parse(stream.data(), size - size % parser->GetPacketSize())) ||
        HXBFailed(parser->FinishStream(0)))
        status = 1;
    TSParser::IParserStatus* s = parser->GetStatus();
    // An index entry takes 16 bytes, hence the division.
    std::printf("video format %d, %zu video bytes in %d units, %zu index entries, %u frames, %u errors\n",
                parser->GetVideoFormat(), video.Bytes(), video.Units(), index.Bytes() / 16,
                s->GetFramesCaptured(), s->GetErrorCount());
    // Calls that all succeed are not enough: the run also fails on a counted error, or when no
    // video unit or index entry came out.
    if (s->GetErrorCount() != 0 || video.Units() == 0 || index.Bytes() == 0)
        status = 1;
    // Both objects are released before shutdown, since their code belongs to the module. The
    // status pointer came from the parser and is not used after this.
    parser->Release();
    params->Release();
    shutdown();
    return status;
}
