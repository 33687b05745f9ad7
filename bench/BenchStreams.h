#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Encoder-made streams written once into the build tree by bench/make-streams (target
// bench_streams), or found in $TSP_BENCH_STREAMS.
namespace tspbench {

inline std::string StreamPath(const std::string& name) {
    const char* dir = std::getenv("TSP_BENCH_STREAMS");
    return std::string(dir != nullptr ? dir : TSP_BENCH_STREAMS_DIR) + "/" + name;
}

// Null when the stream was not made; loaded once.
inline const std::vector<std::uint8_t>* LoadStream(const std::string& name) {
    static std::map<std::string, std::vector<std::uint8_t>> loaded;
    auto found = loaded.find(name);
    if (found == loaded.end()) {
        std::ifstream in(StreamPath(name), std::ios::binary | std::ios::ate);
        std::vector<std::uint8_t> bytes;
        if (in) {
            bytes.resize(static_cast<std::size_t>(in.tellg()));
            in.seekg(0);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!in)
                bytes.clear();
        }
        found = loaded.emplace(name, std::move(bytes)).first;
    }
    return found->second.empty() ? nullptr : &found->second;
}

constexpr const char* kMissing = "no benchmark stream: cmake --build --preset release --target bench_streams";

} // namespace tspbench
