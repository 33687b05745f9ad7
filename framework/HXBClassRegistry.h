#pragma once

#include <cstddef>

#include "CHXBUnknown.h"
#include "TSParser/HXBTypes.h"

// Creation callbacks of the registered classes, each defined beside its class.
HXBRESULT CreateTSParser(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                         void** object);
HXBRESULT CreateVESParser(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                          void** object);
HXBRESULT CreateParserStatus(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                             void** object);
HXBRESULT CreateParserInitParams(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                                 void** object);
HXBRESULT CreateTSParserINX(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                            void** object);

// Class identifier to creation callback, for the whole module. Made on first use and never freed;
// not synchronised, so startup and factory look-ups do not run at once.
namespace HXBClassRegistry {
// Registers every class that exists, in registration order; a second call overwrites the entries.
void RegisterClasses();
// The class's creation callback, or null when it is not registered.
HXBCreateInstanceFunc Find(const HXBCLSID& clsid);
std::size_t Size();
} // namespace HXBClassRegistry
