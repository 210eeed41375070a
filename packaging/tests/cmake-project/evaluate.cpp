// The C API from C++: evaluate a model at one point given on the command line.
#include <modelapi/modelapi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    moduleInit(stderr);
    const int handle = loadResponseSurface(argv[1]);
    int status = 1;
    if (handle > 0) {
        std::vector<double> x(static_cast<size_t>(getNInputs(handle))), y(static_cast<size_t>(getNOutputs(handle)));
        for (size_t i = 0; i < x.size() && static_cast<int>(i) + 2 < argc; ++i) x[i] = std::atof(argv[i + 2]);
        // The batch call with one point gives what the one-point call gives.
        std::vector<double> batch(y.size());
        if (evalResponseSurface(handle, x.data(), y.data()) &&
            evalResponseSurfaceBatch(handle, x.data(), batch.data(), 1, 0, nullptr) == 0 && batch == y) {
            for (size_t j = 0; j < y.size(); ++j)
                std::printf("%s = %g\n", getOutputNameRef(handle, static_cast<int>(j)), y[j]);
            status = 0;
        }
        freeResponseSurface(handle);
    }
    moduleRelease();
    return status;
}
