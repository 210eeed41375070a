// Feeds arbitrary bytes to the status-file loader as the contents of a file, and evaluates
// whatever model loads at a few points. The loader only takes a path, so the bytes go into
// an in-memory file that is rewritten for each input and opened through /proc; nothing
// touches the disk.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cmdlib/command.h>
#include <loglib/logger.h>
#include <modellib/models.h>
#include <modellib/statusfile.h>

namespace {

// Larger counts would make the buffers below the fuzzer's allocation rather than the
// library's; such a model is still loaded and freed.
constexpr int kMaxVariables = 1 << 16;

int file = -1;
std::string path;

bool store(const uint8_t* data, size_t size) {
    if (ftruncate(file, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(file, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return lseek(file, 0, SEEK_SET) == 0;
}

// The point values come from the end of the input, which is where the stored samples and
// parameters of a status file sit; the head is always the same command header.
void pointFromBytes(const uint8_t* data, size_t size, double* x, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        uint8_t bytes[sizeof(double)] = {};
        for (size_t b = 0; b < sizeof bytes && size; ++b) bytes[b] = data[(size - 1 - (k * sizeof bytes + b) % size)];
        std::memcpy(&x[k], bytes, sizeof bytes);
    }
}

void checkNames(int handle, int count, const char* (*name)(int, int)) {
    for (int i = 0; i < count && i < kMaxVariables; ++i)
        if (const char* text = name(handle, i)) (void)std::strlen(text);
    if (name(handle, count) || name(handle, -1)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    file = memfd_create("statusfile", 0);
    if (file < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    path = "/proc/self/fd/" + std::to_string(file);
    // A logger without appenders: the methods' messages cost nothing and print nothing.
    if (!modellib::start(getLogger("fuzz.statusfile"))) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!store(data, size)) std::abort();

    // The explore mode reads a file this way, without building a model.
    delete modellib::readStatus(path.c_str());

    const int handle = modellib::load(path.c_str());
    if (handle < 1) return 0;

    const int nInputs = modellib::getNInputs(handle);
    const int nOutputs = modellib::getNOutputs(handle);
    if (nInputs < 0 || nOutputs < 0) __builtin_trap();  // a loaded handle is known
    checkNames(handle, nInputs, modellib::getInputName);
    checkNames(handle, nOutputs, modellib::getOutputName);

    if (nInputs <= kMaxVariables && nOutputs <= kMaxVariables) {
        const size_t n = static_cast<size_t>(nInputs), m = static_cast<size_t>(nOutputs);
        // Exactly the sizes the model declares, so that a read or write past them is caught.
        std::unique_ptr<double[]> x(new double[n]), y(new double[m]);
        // Whatever a model reports as computed must be a number.
        const auto evaluateAndCheck = [&] {
            if (!modellib::evaluate(handle, x.get(), y.get())) return;
            for (size_t k = 0; k < m; ++k)
                if (!std::isfinite(y[k])) __builtin_trap();
        };
        for (size_t k = 0; k < n; ++k) x[k] = 0.0;
        evaluateAndCheck();
        for (size_t k = 0; k < n; ++k) x[k] = 1.0;
        evaluateAndCheck();
        pointFromBytes(data, size, x.get(), n);
        evaluateAndCheck();
    }

    if (!modellib::free(handle) || modellib::free(handle) || modellib::getNInputs(handle) != -1) __builtin_trap();
    return 0;
}
