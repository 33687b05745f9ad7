// Without libFuzzer: replays the files named on the command line, then a fixed run of generated
// packets, so that the suite exercises the fuzz targets under the sanitizers.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

struct XorShift {
    std::uint64_t state;
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 16);
    }
};

// Packets that mostly look real: sync byte, a PID from the few an HDV stream uses, a random rest.
std::vector<std::uint8_t> GeneratedStream(XorShift& rng) {
    static const std::uint16_t kPIDs[] = {0x0000, 0x0100, 0x0810, 0x0814, 0x0815, 0x0811, 0x0812, 0x1FFF};
    const std::size_t packets = 1 + rng.Next() % 8;
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(rng.Next()),
                                    static_cast<std::uint8_t>(rng.Next())};
    for (std::size_t p = 0; p < packets; ++p) {
        const std::uint16_t pid = kPIDs[rng.Next() % 8];
        bytes.push_back(rng.Next() % 16 == 0 ? static_cast<std::uint8_t>(rng.Next()) : 0x47);
        bytes.push_back(static_cast<std::uint8_t>((rng.Next() & 0x40) | (pid >> 8)));
        bytes.push_back(static_cast<std::uint8_t>(pid));
        bytes.push_back(static_cast<std::uint8_t>(rng.Next()));
        for (int i = 4; i < 188; ++i) {
            // Small values are the interesting lengths; zeros start PES and section headers.
            const std::uint32_t r = rng.Next();
            bytes.push_back(static_cast<std::uint8_t>(r % 4 == 0 ? 0 : r % 4 == 1 ? (r >> 8) % 16 : r >> 8));
        }
    }
    if (rng.Next() % 4 == 0)
        bytes.resize(bytes.size() - rng.Next() % 188);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    XorShift rng{0x9E3779B97F4A7C15ull};
    for (int run = 0; run < 20000; ++run) {
        const std::vector<std::uint8_t> bytes = GeneratedStream(rng);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    return 0;
}
