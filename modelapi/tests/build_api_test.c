/* The fitting functions of the API as a C program sees them: this file is compiled as C.
 * Every method fits, saves and loads back to a model that computes the same bits. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <modelapi/modelapi.h>

static int failures = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

enum { kPoints = 30, kInputs = 2 };

/* A smooth function of two inputs on a seeded, spread-out design. */
static void makeSamples(double* samples, int outputs) {
    for (int i = 0; i < kPoints; ++i) {
        double x1 = fmod(0.5 + i * 0.6180339887498949, 1.0) * 4.0 - 2.0;
        double x2 = fmod(0.5 + i * 0.7548776662466927, 1.0) * 3.0;
        double* row = samples + i * (kInputs + outputs);
        row[0] = x1;
        row[1] = x2;
        row[2] = 1.0 + 0.5 * x1 + exp(-0.3 * x2) * sin(x1);
        if (outputs > 1) row[3] = x1 * x2 - 0.25 * x2 * x2;
    }
}

/* A status file's bytes with the time they were written blanked out: two saves a moment
 * apart differ there only. */
static void blankTimestamp(unsigned char* bytes, size_t size) {
    static const char kName[] = "timestamp";
    for (size_t i = 0; i + sizeof kName + 8 < size; ++i) {
        if (memcmp(bytes + i, kName, sizeof kName - 1) != 0) continue;
        unsigned char* value = memchr(bytes + i + sizeof kName - 1, 'r', size - i - (sizeof kName - 1));
        if (value && (size_t)(value - bytes) + 9 <= size) memset(value + 1, 0, 8);
        return;
    }
}

/* Saves the model, loads the file and compares what both compute, bit for bit. */
static void checkRoundTrip(int handle, const char* label) {
    char path[] = "/tmp/build-api-test-XXXXXX";
    int fd = mkstemp(path);
    CHECK(fd >= 0);
    close(fd);
    CHECK(saveResponseSurface(handle, path));
    int loaded = loadResponseSurface(path);
    CHECK(loaded >= 1);
    CHECK(getNInputs(loaded) == getNInputs(handle));
    CHECK(getNOutputs(loaded) == getNOutputs(handle));
    CHECK(strcmp(getInputNameRef(loaded, 1), getInputNameRef(handle, 1)) == 0);
    for (int k = 0; k < 25; ++k) {
        double x[kInputs] = {-2.0 + 0.17 * k, 0.11 * k};
        double built[2] = {0, 0}, restored[2] = {1, 1};
        int a = evalResponseSurface(handle, x, built);
        int b = evalResponseSurface(loaded, x, restored);
        CHECK(a == b);
        if (a && memcmp(built, restored, sizeof(double) * (size_t)getNOutputs(handle)) != 0) {
            fprintf(stderr, "%s: at (%g, %g) built %.17g, loaded %.17g\n", label, x[0], x[1], built[0], restored[0]);
            ++failures;
        }
    }
    /* Many points in one call, on every core: the same bits as one point at a time. */
    enum { kBatch = 25 };
    double xs[kBatch * kInputs], ys[kBatch * 2], one[2];
    unsigned char ok[kBatch];
    for (int k = 0; k < kBatch; ++k) {
        xs[k * kInputs] = 1.9 - 0.13 * k;
        xs[k * kInputs + 1] = 0.07 * k;
    }
    const int m = getNOutputs(loaded);
    long long failed = evalResponseSurfaceBatch(loaded, xs, ys, kBatch, 0, ok);
    CHECK(failed >= 0);
    for (int k = 0; k < kBatch; ++k) {
        int single = evalResponseSurface(loaded, xs + k * kInputs, one);
        CHECK(single == ok[k]);
        if (single && memcmp(one, ys + k * m, sizeof(double) * (size_t)m) != 0) {
            fprintf(stderr, "%s: point %d differs in a batch\n", label, k);
            ++failures;
        }
    }
    CHECK(evalResponseSurfaceBatch(loaded, xs, ys, -1, 0, ok) == -1);
    CHECK(evalResponseSurfaceBatch(loaded, xs, ys, kBatch, -1, ok) == -1);
    CHECK(evalResponseSurfaceBatch(loaded, NULL, ys, kBatch, 1, ok) == -1);
    CHECK(freeResponseSurface(loaded));
    CHECK(evalResponseSurfaceBatch(loaded, xs, ys, kBatch, 1, NULL) == -1);

    /* In memory: the bytes of the file, and a model from them that computes the same bits. */
    size_t size = 0;
    unsigned char* bytes = saveResponseSurfaceToMemory(handle, &size);
    FILE* file = fopen(path, "rb");
    unsigned char* written = malloc(size + 1);
    CHECK(bytes && file && written && fread(written, 1, size + 1, file) == size);
    if (bytes && written) {
        blankTimestamp(bytes, size);
        blankTimestamp(written, size);
    }
    CHECK(bytes && written && memcmp(bytes, written, size) == 0);
    const int fromMemory = bytes ? loadResponseSurfaceFromMemory(bytes, size) : -1;
    CHECK(fromMemory >= 1);
    for (int k = 0; k < kBatch && fromMemory >= 1; ++k) {
        double a[2], b[2];
        CHECK(evalResponseSurface(handle, xs + k * kInputs, a) == evalResponseSurface(fromMemory, xs + k * kInputs, b));
        CHECK(memcmp(a, b, sizeof(double) * (size_t)m) == 0);
    }
    /* A model's error at many points in one call is its error point by point; a model
     * without one says so. */
    double errors[kBatch];
    const long long missed = predictErrorResponseSurfaceBatch(handle, xs, errors, kBatch, ok);
    if (strcmp(getModelMethod(handle), "Kriging") == 0) {
        CHECK(missed == 0);
        for (int k = 0; k < kBatch; ++k) {
            double single = -1;
            CHECK(predictErrorResponseSurface(handle, xs + k * kInputs, &single) && single == errors[k] && ok[k]);
        }
        /* Written over the inputs themselves: the same values. */
        double inPlace[kBatch * kInputs];
        memcpy(inPlace, xs, sizeof inPlace);
        CHECK(predictErrorResponseSurfaceBatch(handle, inPlace, inPlace, kBatch, NULL) == 0);
        CHECK(memcmp(inPlace, errors, sizeof errors) == 0);
    } else {
        CHECK(missed == -1);
    }
    if (file) fclose(file);
    free(written);
    freeResponseSurfaceMemory(bytes);
    CHECK(fromMemory < 1 || freeResponseSurface(fromMemory));
    remove(path);
}

/* Samples for a fit that would take minutes: Kriging on 300 points searched from three thousand
 * start points. */
enum { kLongPoints = 300 };
static double longSamples[kLongPoints * 3];
static void makeLongSamples(void) {
    for (int i = 0; i < kLongPoints; ++i) {
        double x1 = fmod(0.5 + i * 0.6180339887498949, 1.0) * 4.0 - 2.0;
        double x2 = fmod(0.5 + i * 0.7548776662466927, 1.0) * 3.0;
        longSamples[i * 3] = x1;
        longSamples[i * 3 + 1] = x2;
        longSamples[i * 3 + 2] = 1.0 + 0.5 * x1 + exp(-0.3 * x2) * sin(x1);
    }
}

static atomic_int buildReturned = 0;

/* Stops the builds under way until the one under test has returned. */
static void* stopUntilReturned(void* unused) {
    (void)unused;
    while (!buildReturned) {
        const struct timespec pause = {0, 100000000};
        nanosleep(&pause, NULL);
        stopBuilds();
    }
    return NULL;
}

int main(void) {
    const char* inputs[] = {"x1", "x2"};
    const char* outputs[] = {"f", "g"};
    double one[kPoints * 3], two[kPoints * 4];
    makeSamples(one, 1);
    makeSamples(two, 2);
    CHECK(moduleInit(NULL));

    struct Case {
        const char* method;
        int nOptions;
        const char* names[3];
        const char* values[3];
        int outputs;
    } cases[] = {
        {"kriging", 2, {"correlation", "regression"}, {"gaussian", "LINEAR"}, 1},
        {"Kriging", 1, {"corrFnc"}, {"EXPONENTIAL"}, 1},
        {"rbf", 1, {"basis"}, {"CUBIC"}, 1},
        {"knearest", 2, {"k", "exponent"}, {"3", "2.5"}, 1},
        {"polynomial", 1, {"formula"}, {"a + b*x1 + c*x2 + d*x1*x2"}, 1},
        {"formula", 2, {"formula", "start"}, {"a + b*x1 + c*exp(-d*x2)", "a=1,b=0.5,c=1,d=0.3"}, 1},
        {"network", 3, {"layers", "epochs", "seed"}, {"4", "30", "7"}, 2},
        {"rbfnetwork", 2, {"nodes", "epochs"}, {"5", "20"}, 2},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        const double* samples = cases[c].outputs == 1 ? one : two;
        int h = buildResponseSurface(cases[c].method, kInputs, cases[c].outputs, kPoints, samples, inputs, outputs,
                                     cases[c].nOptions, cases[c].names, cases[c].values);
        if (h < 1) {
            fprintf(stderr, "%s: not built (%d): %s\n", cases[c].method, h, getBuildMessage(0));
            ++failures;
            continue;
        }
        CHECK(getBuildStatus(h) == 1 || getBuildStatus(h) == 2);
        CHECK(getBuildMessage(h) != NULL);
        CHECK(strcmp(getOutputNameRef(h, 0), "f") == 0);
        checkRoundTrip(h, cases[c].method);
        CHECK(freeResponseSurface(h));
    }

    /* Kriging without a nugget (the pattern search takes none) interpolates its samples, and
       predicts (almost) no error there. */
    const char *patternName[] = {"optimizer"}, *patternValue[] = {"pattern"};
    int kriging =
        buildResponseSurface("kriging", kInputs, 1, kPoints, one, inputs, outputs, 1, patternName, patternValue);
    CHECK(kriging >= 1);
    double y = 0, error = -1;
    CHECK(evalResponseSurface(kriging, one, &y));
    CHECK(fabs(y - one[2]) < 1e-6 * (1 + fabs(one[2])));
    CHECK(predictErrorResponseSurface(kriging, one, &error));
    CHECK(error >= 0 && error < 1e-6);
    double between[kInputs] = {0.1234, 1.777};
    CHECK(predictErrorResponseSurface(kriging, between, &error));
    CHECK(error > 0);
    int rbf = buildResponseSurface("rbf", kInputs, 1, kPoints, one, NULL, NULL, 0, NULL, NULL);
    CHECK(rbf >= 1);
    CHECK(strcmp(getInputNameRef(rbf, 0), "x1") == 0 && strcmp(getOutputNameRef(rbf, 0), "y1") == 0);
    CHECK(!predictErrorResponseSurface(rbf, between, &error));
    CHECK(freeResponseSurface(kriging) && freeResponseSurface(rbf));

    /* A fit stopped by a limit is built with warnings, and they say why; a clean build has
     * none. */
    const char* limitNames[] = {"formula", "start", "iterations"};
    const char* limitValues[] = {"a + b*exp(c*x1) + d*x2", "a=1,b=1,c=1,d=1", "1"};
    int limited =
        buildResponseSurface("formula", kInputs, 1, kPoints, one, inputs, outputs, 3, limitNames, limitValues);
    CHECK(limited >= 1 && getBuildStatus(limited) == 2);
    CHECK(strstr(getBuildWarnings(), "Maximum number of iterations") != NULL);
    CHECK(strstr(getBuildWarnings(), "the fit ended on its limit of 1 iteration a run (option iterations)") != NULL);
    int clean = buildResponseSurface("rbf", kInputs, 1, kPoints, one, NULL, NULL, 0, NULL, NULL);
    CHECK(clean >= 1 && strcmp(getBuildWarnings(), "") == 0);
    CHECK(freeResponseSurface(limited) && freeResponseSurface(clean));

    /* Method auto: the best method under cross-validation, with the leaderboard it chose
     * from; the next build of another method has none. */
    int chosen = buildResponseSurface("auto", kInputs, 1, kPoints, one, inputs, outputs, 0, NULL, NULL);
    CHECK(chosen >= 1 && getModelMethod(chosen) != NULL);
    const char* header = "method\toptions\tcv_rmse\tq2\tseconds\tnote\n";
    CHECK(strncmp(getBuildLeaderboard(), header, strlen(header)) == 0);
    CHECK(strstr(getBuildLeaderboard(), "\tchosen\n") != NULL);
    clean = buildResponseSurface("rbf", kInputs, 1, kPoints, one, NULL, NULL, 0, NULL, NULL);
    CHECK(clean >= 1 && strcmp(getBuildLeaderboard(), "") == 0);
    CHECK(freeResponseSurface(chosen) && freeResponseSurface(clean));

    /* A fit that would run for minutes ends at its time limit, or when stopBuilds is called,
     * with what it has: Kriging the best parameters found so far. */
    makeLongSamples();
    const char* endlessNames[] = {"starts", "time"};
    const char* timedValues[] = {"3000", "0.5"};
    const char* endlessValues[] = {"3000", "0"};
    int timed = buildResponseSurface("kriging", kInputs, 1, kLongPoints, longSamples, inputs, outputs, 2, endlessNames,
                                     timedValues);
    CHECK(timed >= 1 && strstr(getBuildWarnings(), "stopped before it finished") != NULL);
    pthread_t stopper;
    CHECK(pthread_create(&stopper, NULL, stopUntilReturned, NULL) == 0);
    int stopped = buildResponseSurface("kriging", kInputs, 1, kLongPoints, longSamples, inputs, outputs, 2,
                                       endlessNames, endlessValues);
    buildReturned = 1;
    pthread_join(stopper, NULL);
    CHECK(stopped >= 1 && strstr(getBuildWarnings(), "stopped before it finished") != NULL);
    CHECK(freeResponseSurface(timed) && freeResponseSurface(stopped));
    const char* timeName[] = {"TIME"};
    const char* badTime[] = {"-1"};
    CHECK(buildResponseSurface("rbf", kInputs, 1, kPoints, one, inputs, outputs, 1, timeName, badTime) == -2);
    CHECK(strstr(getBuildMessage(0), "option time: '-1' is not a number of seconds") != NULL);

    /* Requests that are not valid, and fits that fail: a negative result and the reason. */
    const char* badName[] = {"colour"};
    const char* badValue[] = {"blue"};
    const char* bigK[] = {"k"};
    const char* bigKValue[] = {"50"};
    double nan[kPoints * 3];
    memcpy(nan, one, sizeof nan);
    nan[7] = NAN;
    CHECK(buildResponseSurface("splines", kInputs, 1, kPoints, one, inputs, outputs, 0, NULL, NULL) == -2);
    CHECK(strstr(getBuildMessage(0), "unknown method 'splines'") != NULL);
    CHECK(buildResponseSurface("kriging", kInputs, 1, kPoints, one, inputs, outputs, 1, badName, badValue) == -2);
    CHECK(strstr(getBuildMessage(0), "unknown option 'colour'") != NULL);
    CHECK(buildResponseSurface("kriging", kInputs, 1, kPoints, nan, inputs, outputs, 0, NULL, NULL) == -2);
    CHECK(strstr(getBuildMessage(0), "not a finite number") != NULL);
    CHECK(buildResponseSurface("auto", kInputs, 1, kPoints, nan, inputs, outputs, 0, NULL, NULL) == -2);
    CHECK(strstr(getBuildMessage(0), "not a finite number") != NULL);
    CHECK(buildResponseSurface("kriging", kInputs, 2, kPoints, two, inputs, outputs, 0, NULL, NULL) == -2);
    CHECK(buildResponseSurface("knearest", kInputs, 1, kPoints, one, inputs, outputs, 1, bigK, bigKValue) == -3);
    CHECK(strstr(getBuildMessage(0), "K-Nearest") != NULL);
    CHECK(getBuildStatus(999) == -1 && getBuildMessage(999) == NULL);
    size_t size = 1;
    CHECK(saveResponseSurfaceToMemory(999, &size) == NULL && size == 1);
    const char garbage[] = "not a model at all";
    CHECK(loadResponseSurfaceFromMemory(garbage, sizeof garbage) == -2);
    CHECK(strstr(getLoadMessage(), "not a status file") != NULL);
    CHECK(loadResponseSurfaceFromMemory(NULL, 0) == -2);
    CHECK(!saveResponseSurface(999, "/tmp/never-written.rss"));

    moduleRelease();
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures ? 1 : 0;
}
