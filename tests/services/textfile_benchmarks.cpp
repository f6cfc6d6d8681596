// @file How fast the file scanner reads text items, short ones and ones past the longest text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/headless/host_headless.h"
#include "services/program.h"
#include "services/textfile.h"

namespace kivo {
namespace {

void StartHeadlessServices() {
    static const std::unique_ptr<HeadlessHost> host = MakeHeadlessHost({});
    StartServices(*host, "", {"KIVO", "Kivo"});
}

// A file of the given bytes in the temporary directory, named after this process.
std::string FileOf(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kivo-bench-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// Text items of the given length, two a line as in the course index.
void ReadTexts(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    constexpr int kLines = 64;
    std::string bytes;
    for (int i = 0; i < kLines; ++i)
        bytes += std::string(length, 'n') + "," + std::string(length, 'f') + "\r\n";
    const std::string path = FileOf("texts.dat", bytes);
    StartHeadlessServices();
    for (auto _ : state) {
        OpenForReading(path, 1);
        for (int i = 0; i < 2 * kLines; ++i)
            benchmark::DoNotOptimize(ReadText(1));
        CloseFile(1);
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(ReadTexts)->Arg(16)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kivo
