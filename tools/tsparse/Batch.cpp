/*
 * Runs one ingest process per input and sums up how they ended. BatchInputs turns the names given
 * into a flat list of files, BatchOutputFolders gives each a folder of its own, and RunBatch
 * builds the command lines and hands them to RunCommands. Inputs, folders, commands and exit codes
 * are parallel lists: the same index means the same input throughout.
 */
#include "Batch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "ChildProcess.h"
#include "PortableFile.h"

namespace tsparse {

namespace fs = std::filesystem;

namespace {

bool IsStreamName(const fs::path& path) {
    std::string ext = path.extension().u8string();
    // The parameter is unsigned because std::tolower is undefined for the negative values that
    // bytes of a non-ASCII name can have as char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".ts" || ext == ".m2t" || ext == ".m2ts" || ext == ".mts";
}

} // namespace

bool BatchInputs(const std::vector<std::string>& named, std::vector<std::string>* inputs,
                 std::string* error) {
    for (const auto& name : named) {
        switch (tsphost::KindOfPath(name)) {
        case tsphost::PathKind::File:
        case tsphost::PathKind::Other: // a named pipe a capture writes into
            inputs->push_back(name);
            break;
        case tsphost::PathKind::Directory: {
            std::vector<std::string> found;
            std::error_code ec;
            // Errors come back in ec instead of being thrown, and one met midway ends the loop for
            // the test below. Subfolders are not entered. The name filter applies to folder
            // contents; a file named directly is taken whatever its ending.
            for (fs::directory_iterator it(fs::u8path(name), ec), end; !ec && it != end; it.increment(ec))
                if (IsStreamName(it->path()) &&
                    tsphost::KindOfPath(it->path().u8string()) == tsphost::PathKind::File)
                    found.push_back(it->path().u8string());
            if (ec) {
                *error = "cannot read the folder " + name + ": " + ec.message();
                return false;
            }
            // A directory lists its entries in no set order; sorting keeps the batch order, and
            // with it the numbered folder names, the same from run to run.
            std::sort(found.begin(), found.end());
            inputs->insert(inputs->end(), found.begin(), found.end());
            break;
        }
        default:
            *error = "cannot read " + name + ": no such file or folder";
            return false;
        }
    }
    if (inputs->empty()) {
        *error = "no transport stream among the inputs";
        return false;
    }
    return true;
}

std::vector<std::string> BatchOutputFolders(const std::vector<std::string>& inputs,
                                            const std::string& outDir) {
    std::vector<std::string> folders;
    std::set<std::string> taken;
    for (const auto& input : inputs) {
        std::string stem = fs::u8path(input).stem().u8string();
        if (stem.empty())
            stem = "input";
        std::string name = stem;
        // The insert fails while a name is taken, so "a/tape.m2t", "b/tape.ts" and "c/tape.ts" get
        // tape, tape-2 and tape-3. Folders already on disk are not looked at.
        for (int n = 2; !taken.insert(name).second; ++n)
            name = stem + "-" + std::to_string(n);
        folders.push_back(outDir + "/" + name);
    }
    return folders;
}

int RunBatch(const std::vector<std::string>& command, const std::vector<std::string>& inputs,
             const std::string& outDir, const std::vector<std::string>& options, int jobs, bool quiet) {
    const std::vector<std::string> folders = BatchOutputFolders(inputs, outDir);
    std::vector<std::vector<std::string>> commands;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::vector<std::string> c = command;
        c.insert(c.end(), {"ingest", inputs[i], "-o", folders[i]});
        c.insert(c.end(), options.begin(), options.end());
        commands.push_back(std::move(c));
    }
    const auto start = std::chrono::steady_clock::now();
    constexpr int kNotStarted = -2;
    // Codes are stored by index, so the order in which processes end does not matter; kNotStarted
    // remains where no code was reported.
    std::vector<int> codes(inputs.size(), kNotStarted);
    const int stop =
        tsphost::RunCommands(commands, jobs, [&](std::size_t index, int code) { codes[index] = code; });
    int ok = 0, withErrors = 0, failed = 0, stopped = 0, notStarted = 0, worst = 0;
    // The rate counts the inputs read to their end.
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const int code = codes[i];
        if (code == kNotStarted) {
            ++notStarted;
            continue;
        }
        // After signal 2 such a process ends with 130. It counts as stopped, not failed, and its
        // bytes stay out of the rate.
        if (stop != 0 && code == 128 + stop) {
            ++stopped;
            continue;
        }
        std::error_code ec;
        // An input whose size cannot be had adds nothing to the bytes.
        const auto size = fs::file_size(fs::u8path(inputs[i]), ec);
        bytes += ec ? 0 : static_cast<std::int64_t>(size);
        if (code == 0) {
            ++ok;
        } else if (code == 1) {
            ++withErrors;
        } else {
            ++failed;
            if (code < 0)
                std::fprintf(stderr, "tsparse: %s: the ingest could not be started\n", inputs[i].c_str());
        }
        // A negative code would be lost in the maximum, so it ranks as 2: codes 0, 1 and -1 give
        // 2.
        worst = std::max(worst, code < 0 ? 2 : code);
    }
    if (!quiet) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(
            stderr,
            "tsparse: batch of %zu inputs in %.2f s (%.1f MB/s): %d ok, %d with errors, %d failed -> %s\n",
            inputs.size(), seconds, seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0, ok,
            withErrors, failed, outDir.c_str());
    }
    // As a single ingest that was interrupted, and a shell, report it.
    if (stop != 0) {
        std::fprintf(stderr,
                     "tsparse: batch interrupted: %d stopped, %d not started; the outputs hold what was "
                     "read before\n",
                     stopped, notStarted);
        return 128 + stop;
    }
    return worst;
}

} // namespace tsparse
