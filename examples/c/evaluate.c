/* Evaluates a model at one point: evaluate MODEL.rss X1 X2 ... */
#include <modelapi/modelapi.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s MODEL.rss X1 X2 ...\n", argv[0]);
        return 2;
    }
    moduleInit(stderr); /* messages (why a load failed) go to stderr */
    int status = 1;
    int h = loadResponseSurface(argv[1]); /* 1 or more; -1 no such file, -2 not a model */
    if (h > 0) {
        int n = getNInputs(h), m = getNOutputs(h);
        double* x = calloc((size_t)n + 1, sizeof *x);
        double* y = calloc((size_t)m + 1, sizeof *y);
        if (x && y) {
            for (int i = 0; i < n && i + 2 < argc; ++i) x[i] = atof(argv[i + 2]);
            if (evalResponseSurface(h, x, y)) {
                for (int j = 0; j < m; ++j) printf("%s = %g\n", getOutputNameRef(h, j), y[j]);
                status = 0;
            }
        }
        free(x);
        free(y);
        freeResponseSurface(h);
    }
    moduleRelease();
    return status;
}
