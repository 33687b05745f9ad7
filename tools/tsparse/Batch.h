#pragma once

#include <string>
#include <vector>

namespace tsparse {

// The inputs of a batch: each file named, and the transport streams (.ts, .m2t, .m2ts, .mts) of each
// folder named, in name order. False, with the error, for a name that is neither.
bool BatchInputs(const std::vector<std::string>& named, std::vector<std::string>* inputs, std::string* error);

// One output folder per input in outDir, named after the input's file name without its extension;
// a name already taken gets -2, -3 and so on.
std::vector<std::string> BatchOutputFolders(const std::vector<std::string>& inputs,
                                            const std::string& outDir);

// Ingests each input into its folder by a process of its own, "command ingest INPUT -o FOLDER
// options", at most jobs at a time; each prints its own summary, and the batch one at the end unless
// quiet. The exit code is the worst of theirs; after an interrupt, passed on to those running, 128
// plus the signal, as a single ingest's.
int RunBatch(const std::vector<std::string>& command, const std::vector<std::string>& inputs,
             const std::string& outDir, const std::vector<std::string>& options, int jobs, bool quiet);

} // namespace tsparse
