#include "HXBClassRegistry.h"

#include <map>

#include "TSParser/HXBIdentifiers.h"

namespace {

// A function-local static: a heap-allocated registry that is never freed shows up as a leak once the
// module is unloaded.
std::map<HXBCLSID, HXBCreateInstanceFunc>& Registry() {
    static std::map<HXBCLSID, HXBCreateInstanceFunc> registry;
    return registry;
}

struct Registration {
    const HXBCLSID& clsid;
    HXBCreateInstanceFunc create;
};

// Registration order: CTSParser, CVESParser, CParserStatus, CParserInitParams, CTSParserINX.
const Registration kRegistrations[] = {
    {TSParser::CLSID_CTSParser, &CreateTSParser},
    {TSParser::CLSID_CVESParser, &CreateVESParser},
    {TSParser::CLSID_CParserStatus, &CreateParserStatus},
    {TSParser::CLSID_CParserInitParams, &CreateParserInitParams},
    {TSParser::CLSID_CTSParserINX, &CreateTSParserINX},
};

} // namespace

void HXBClassRegistry::RegisterClasses() {
    auto& registry = Registry();
    for (const Registration& registration : kRegistrations)
        registry[registration.clsid] = registration.create;
}

HXBCreateInstanceFunc HXBClassRegistry::Find(const HXBCLSID& clsid) {
    const auto& registry = Registry();
    const auto found = registry.find(clsid);
    return found == registry.end() ? nullptr : found->second;
}

std::size_t HXBClassRegistry::Size() {
    return Registry().size();
}
