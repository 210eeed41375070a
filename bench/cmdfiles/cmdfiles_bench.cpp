// Throughput of the binary command form on a status file holding 1,000,000 doubles in one
// VDOUBLE property (8 MB), against reading the same bytes with std::ifstream::read.
// Run: build/bin/cmdfiles_bench (MB/s appear as bytes_per_second).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cmdlib/command.h>
#include <cmdlib/preparser.h>

namespace {

// At 8 bytes per double, these values make the 8 MB payload.
constexpr size_t kDoubles = 1'000'000;

// Builds a command with two properties, an int and a set of kDoubles values i * 0.001.
// BM_ReadFlatBinaryFile checks for exactly these two properties when it reads the file back.
std::unique_ptr<ICommand> statusCommand() {
    std::vector<double> values(kDoubles);
    for (size_t i = 0; i < kDoubles; ++i) values[i] = static_cast<double>(i) * 0.001;
    std::unique_ptr<ICommand> c(newCommand("RSPSRF_STATUS", "Kriging"));
    c->addProperty(newInt32Property("version", 3040));
    c->addProperty(newDoubleSetProperty("samples", kDoubles, values.data()));
    return c;
}

const std::string& filePath() {
    // The process id in the name keeps concurrent runs apart. The static local is built once, and
    // main removes the file at the end.
    static const std::string path = "/tmp/cmdfiles_bench_" + std::to_string(::getpid()) + ".rss";
    return path;
}

// Creates a new flatBinary parser on each call, so its creation is inside the timed loop of
// BM_WriteFlatBinaryFile. Returns the encoded size from tellp; the benchmarks use it for
// throughput and for read buffer sizes.
size_t writeFile(ICommand* command) {
    std::unique_ptr<IPreParser> parser(newPreParser("flatBinary", nullptr));
    std::ofstream out(filePath(), std::ios::binary | std::ios::trunc);
    parser->writeCommand(out, command);
    return static_cast<size_t>(out.tellp());
}

void BM_WriteFlatBinaryFile(benchmark::State& state) {
    auto command = statusCommand();
    size_t bytes = 0;
    // Every iteration writes the same command, so the size kept from the last one applies to all.
    for (auto _ : state) bytes = writeFile(command.get());
    // The library reports bytes per second from iterations times bytes over the elapsed real time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteFlatBinaryFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes written with std::ofstream::write: the file system's part of the above.
void BM_OfstreamWriteSameBytes(benchmark::State& state) {
    auto command = statusCommand();
    std::ostringstream encoded;
    // Encoding happens once, outside the loop, so only opening, truncating and writing are timed.
    std::unique_ptr<IPreParser>(newPreParser("flatBinary", nullptr))->writeCommand(encoded, command.get());
    const std::string bytes = encoded.str();
    for (auto _ : state) {
        std::ofstream out(filePath(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OfstreamWriteSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoding alone, into memory.
void BM_WriteFlatBinaryMemory(benchmark::State& state) {
    auto command = statusCommand();
    std::unique_ptr<IPreParser> parser(newPreParser("flatBinary", nullptr));
    size_t bytes = 0;
    for (auto _ : state) {
        // A fresh stream in each iteration means each one encodes into an empty buffer, growth
        // included.
        std::ostringstream out;
        parser->writeCommand(out, command.get());
        bytes = static_cast<size_t>(out.tellp());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteFlatBinaryMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadFlatBinaryFile(benchmark::State& state) {
    auto command = statusCommand();
    // The file is written once, before the loop; every iteration decodes the same file.
    const size_t bytes = writeFile(command.get());
    std::unique_ptr<IPreParser> parser(newPreParser("flatBinary", nullptr));
    for (auto _ : state) {
        std::ifstream in(filePath(), std::ios::binary);
        std::unique_ptr<ICommand> read(parser->readCommand(in));
        // SkipWithError marks the benchmark as failed when the command is missing or lacks the two
        // properties statusCommand added.
        if (!read || read->getNProperties() != 2) state.SkipWithError("file not read back");
        benchmark::DoNotOptimize(read.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadFlatBinaryFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes into a buffer allocated once: nothing is decoded or built.
void BM_IfstreamReadSameBytes(benchmark::State& state) {
    auto command = statusCommand();
    const size_t bytes = writeFile(command.get());
    // The buffer is allocated once, so the loop times only the open and the read.
    std::vector<char> buffer(bytes);
    for (auto _ : state) {
        std::ifstream in(filePath(), std::ios::binary);
        in.read(buffer.data(), static_cast<std::streamsize>(bytes));
        // gcount below the file size means the read stopped early.
        if (static_cast<size_t>(in.gcount()) != bytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_IfstreamReadSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Serves bytes in place, so the memory benchmark measures decoding and not a copy.
class MemoryBuffer : public std::streambuf {
public:
    // setg takes char*, hence the const_cast. The get area points into bytes, which must outlive
    // the buffer.
    explicit MemoryBuffer(const std::string& bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

// Decoding alone, from memory.
void BM_ReadFlatBinaryMemory(benchmark::State& state) {
    auto command = statusCommand();
    std::ostringstream out;
    std::unique_ptr<IPreParser> parser(newPreParser("flatBinary", nullptr));
    parser->writeCommand(out, command.get());
    const std::string bytes = out.str();
    for (auto _ : state) {
        // A new buffer in each iteration starts reading at the first byte again.
        MemoryBuffer buffer(bytes);
        std::istream in(&buffer);
        std::unique_ptr<ICommand> read(parser->readCommand(in));
        benchmark::DoNotOptimize(read.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadFlatBinaryMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Initialize consumes the library's own command-line flags.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the temporary file left by the file benchmarks, after all of them have run.
    std::remove(filePath().c_str());
    return 0;
}
