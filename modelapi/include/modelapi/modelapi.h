#ifndef MODELAPI_MODELAPI_H
#define MODELAPI_MODELAPI_H

/* Loading, fitting and evaluating response-surface models from any program, in C or C++.
 *
 *   moduleInit(stderr);                       // once; messages go to the stream (or NULL)
 *   int h = loadResponseSurface("m.rss");     // 1 or more, -1 missing file, -2 invalid
 *                                             // (getLoadMessage() says why)
 *   evalResponseSurface(h, inputs, outputs);  // getNInputs(h) in, getNOutputs(h) out
 *   freeResponseSurface(h);
 *   moduleRelease();
 *
 * A model fitted with buildResponseSurface is a handle like a loaded one.
 *
 * HANDLES ARE NOT REUSED (SOON). Handles count up from 1: a number, once given, is not given
 * again until every number up to INT_MAX has been given (then the count starts again at 1,
 * passing over the handles still in use), and moduleRelease does not restart the count. A
 * handle kept after freeResponseSurface or moduleRelease therefore fails as an unknown
 * handle (-1, false or NULL) instead of naming a model loaded or built since; it never
 * reaches another model unless more than two thousand million handles were given in
 * between. Do not expect a freed number, or 1 after moduleRelease, to come back.
 *
 * THREADS. Every function may be called from any number of threads at once, moduleInit
 * and moduleRelease included (the two take turns). moduleRelease frees every model: a
 * handle given before it fails afterwards, while a load or build running across it may
 * still finish and give a handle that stays valid until freed. A message of a call that
 * runs across moduleRelease is dropped; once moduleRelease has returned, nothing more is
 * written to the stream given to moduleInit, which may then be closed. */

#include <stddef.h>
#include <stdio.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#define MODELAPI_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

MODELAPI_EXPORT bool moduleInit(FILE* log);
MODELAPI_EXPORT void moduleRelease(void);
/* A handle (1 or more), -1 for a file that is missing or cannot be read, -2 for one that is
 * not a valid status file. A failure is logged as a warning with its reason, which
 * getLoadMessage() then gives (on the calling thread, until its next load). */
MODELAPI_EXPORT int loadResponseSurface(const char* path);
MODELAPI_EXPORT const char* getLoadMessage(void);
/* The same from the bytes of a status file held in memory (as saveResponseSurfaceToMemory
 * gives them): a handle, or -2 for bytes that are not a valid status file. */
MODELAPI_EXPORT int loadResponseSurfaceFromMemory(const void* bytes, size_t size);
/* outputs may be the inputs' own array, or overlap it: the outputs are those of separate
 * arrays. */
MODELAPI_EXPORT bool evalResponseSurface(int handle, const double* inputs, double* outputs);
/* Evaluates count points of one model on up to `threads` threads (0: one per core). inputs
 * holds count rows of getNInputs(handle) values, outputs receives count rows of
 * getNOutputs(handle) values, row-major. ok, unless NULL, receives 1 for each point computed
 * and 0 for each that was not (its outputs are then NaN). Each point's values are exactly
 * those evalResponseSurface gives. Any number of threads may evaluate one handle at once.
 * outputs and ok may overlap inputs (the same array, too): every point still gets exactly
 * what separate arrays give it (the inputs are then copied first). ok must not overlap
 * outputs. Returns the number of points not computed, or -1 for an unknown handle or
 * invalid arguments. */
MODELAPI_EXPORT long long evalResponseSurfaceBatch(int handle, const double* inputs, double* outputs, long long count,
                                                   int threads, unsigned char* ok);
MODELAPI_EXPORT bool freeResponseSurface(int handle);
MODELAPI_EXPORT int getNInputs(int handle);
MODELAPI_EXPORT int getNOutputs(int handle);
/* Valid until the handle is freed or the module released; not to be freed by the caller. */
MODELAPI_EXPORT const char* getInputNameRef(int handle, int index);
MODELAPI_EXPORT const char* getOutputNameRef(int handle, int index);
/* The method of the model by the name status files give it ("Kriging", "RadBasisFnc");
 * NULL for an unknown handle. Valid until the handle is freed. */
MODELAPI_EXPORT const char* getModelMethod(int handle);
MODELAPI_EXPORT const char* getModuleVersion(void);
MODELAPI_EXPORT const char* getModuleBuildId(void);

/* Fits a model to nPoints samples. samples holds nPoints rows of nInputs + nOutputs values
 * (row-major: each point's inputs, then its outputs). inputNames and outputNames hold one
 * name each, or are NULL for x1, x2, ... and y1, y2, ... . method is a method name
 * ("kriging", "rbf", "knearest", "polynomial", "formula", "network", "rbfnetwork", "auto", or
 * the method names status files use, such as "Kriging"); options are nOptions name/value
 * texts ("correlation" = "GAUSSIAN", or the definitions' own names, "corrFnc" = ...).
 * Only networks fit several outputs in one model.
 * Returns a handle (1 or more) for a fitted model, -2 when the request is not valid (an
 * unknown method or option, names or values that do not fit, values that are not finite
 * numbers), -3 when the method could not fit the samples. After a negative result,
 * getBuildMessage(0) says why on the calling thread. */
/* Every method also takes the option "time": seconds after which the fit ends with what it
 * has (a network its weights, Kriging its best parameters so far, with a warning; a fit that
 * has nothing yet fails). */
MODELAPI_EXPORT int buildResponseSurface(const char* method, int nInputs, int nOutputs, int nPoints,
                                         const double* samples, const char* const* inputNames,
                                         const char* const* outputNames, int nOptions, const char* const* optionNames,
                                         const char* const* optionValues);
/* 1 built, 2 built with warnings (for a loaded model: 1); -1 for an unknown handle. */
MODELAPI_EXPORT int getBuildStatus(int handle);
/* The method's message about the fit of the model (empty for a loaded one); for handle 0,
 * why the last buildResponseSurface call of this thread gave no handle. NULL for an
 * unknown handle. Valid until the handle is freed, or the thread's next build call. */
MODELAPI_EXPORT const char* getBuildMessage(int handle);
/* The warnings of the last buildResponseSurface call of this thread, one per line (why a
 * fit ended before it converged, for one); empty when there were none. They also go to the
 * module's stream. Valid until the thread's next build call. */
MODELAPI_EXPORT const char* getBuildWarnings(void);
/* For method "auto" (every method that suits the samples under 5-fold cross-validation, the
 * best kept; option "budget", seconds): the leaderboard of the last buildResponseSurface call
 * of this thread. A header line, then one line per method tried, best first, of fields
 * separated by tabs: method, options, cross-validated RMSE, Q2 (empty without a score),
 * seconds, and a note ("chosen" for the model built, else why it has no score). Empty after
 * a build of another method. Valid until the thread's next build call. */
MODELAPI_EXPORT const char* getBuildLeaderboard(void);
/* Asks every buildResponseSurface call under way in the process to end as its time limit
 * would end it. Safe from any thread and from a signal handler; builds started afterwards
 * are not affected. */
MODELAPI_EXPORT void stopBuilds(void);
/* The options of a method as buildResponseSurface takes them, a line each of five fields
 * separated by tabs: the name, the name status files use, what the value must be, the
 * default (empty when none or it depends on other options) and a help text. NULL for an
 * unknown method. Valid on the calling thread until its next call. */
MODELAPI_EXPORT const char* getMethodOptions(const char* method);
/* Writes the model's status file (the current layout, which every reader of the toolkit
 * loads). The file appears only once complete; false when it cannot be written. */
MODELAPI_EXPORT bool saveResponseSurface(int handle, const char* path);
/* The bytes saveResponseSurface would write, in memory: *size of them, to be given back to
 * freeResponseSurfaceMemory. NULL for an unknown handle. */
MODELAPI_EXPORT void* saveResponseSurfaceToMemory(int handle, size_t* size);
MODELAPI_EXPORT void freeResponseSurfaceMemory(void* bytes);
/* The predicted mean squared error of a Kriging model at the inputs (the variance of its
 * prediction there, in the output's units squared). False for other models. */
MODELAPI_EXPORT bool predictErrorResponseSurface(int handle, const double* inputs, double* error);
/* The same at count points (count rows of getNInputs(handle) values), on every core: errors
 * receives one value each (NaN where it cannot be computed; it may be the inputs' own array),
 * ok, unless NULL, 1 or 0 for each. The number of points not computed, or -1 for a model
 * without a predicted error or invalid arguments. */
MODELAPI_EXPORT long long predictErrorResponseSurfaceBatch(int handle, const double* inputs, double* errors,
                                                           long long count, unsigned char* ok);

/* STUDIES of a model: Sobol' indices, Morris screening or the propagation of the inputs' laws
 * to the outputs, asked for as studytool takes them:
 *
 *   int s = createStudy(h, "study=sobol inputs=x1:normal(0,1),x2:uniform(0,5) samples=65536 seed=1");
 *   if (s < 1) puts(getStudyMessage());
 *   runStudy(s, 0);                           // on every core; 0 when stopStudies stopped it
 *   char* json = getStudyResultJson(s);       // the numbers, as studytool writes them
 *   freeStudyMemory(json);
 *   writeStudyReport(s, "study.html", "m.rss");
 *   freeStudy(s);
 *
 * A study is cut into chunks fixed by its settings; the chunks may be computed anywhere (other
 * threads, processes or machines, each with its own study of the same settings on a copy of
 * the model) and are added in chunk order, which gives the same numbers bit for bit as
 * runStudy. Study handles count up from 1 like model handles and are not reused soon. A study
 * refers to its model by handle: once the model is freed, computing its chunks fails.
 * moduleRelease frees every study.
 *
 * Every study function may be called from any thread. Chunks of one study are computed by any
 * number of threads at once; adding chunks, runStudy and the result take turns with them.
 * A failing call gives -1, -2, false or NULL as said below, and getStudyMessage() then says
 * why in one line (on the calling thread, until its next study call); the reason also goes to
 * the module's stream as an error. */

/* A study handle (1 or more); -1 for an unknown model handle, -2 for settings that are not a
 * valid study of the model (an unknown key or input, a bad value). */
MODELAPI_EXPORT int createStudy(int handle, const char* settings);
MODELAPI_EXPORT const char* getStudyMessage(void);
/* The keys a study's settings take, a line each, fields separated by tabs: the key, what its
 * value is, the studies that read it (comma-separated: sobol, morris, propagate) and what it
 * does; the table studytool's --help and the Python functions' help come from. */
MODELAPI_EXPORT const char* getStudyKeys(void);
/* "sobol", "morris" or "propagate"; NULL for an unknown study. Valid until the study is freed. */
MODELAPI_EXPORT const char* getStudyKind(int study);
/* The chunks the study is cut into, and those added so far (by addStudyChunks, or by a
 * runStudy under way after each of its waves, for progress); -1 for an unknown study. */
MODELAPI_EXPORT long long getStudyChunkCount(int study);
MODELAPI_EXPORT long long getStudyChunksAdded(int study);
/* Computes chunks [first, first + count) on up to `threads` threads (0: every core) without
 * adding them, and gives them as *size bytes, to be freed by freeStudyMemory: a header naming
 * the kind of study, a fingerprint of its model and settings and the range of chunks, the
 * chunks' partial sums and a checksum. NULL for an unknown study, a range beyond the study's
 * chunks, a model freed meanwhile, or when stopStudies was called during the computation. */
MODELAPI_EXPORT void* computeStudyChunks(int study, long long first, long long count, int threads, size_t* size);
/* Adds the chunks in bytes computeStudyChunks gave, for this study or one of the same settings
 * on a copy of its model. They must begin with the next chunk the study takes (chunks are
 * added in order). false, with nothing added, for bytes of another kind of study, of other
 * settings or another model, of chunks out of order, or damaged. */
MODELAPI_EXPORT bool addStudyChunks(int study, const void* bytes, size_t size);
/* Computes and adds every chunk not yet added, on up to `threads` threads (0: every core),
 * holding a bounded number of chunks at a time. 1 when the study is complete; 0 when
 * stopStudies stopped it (the chunks added so far stay, and a later runStudy goes on from
 * them); -1 for an unknown study or a failure. */
MODELAPI_EXPORT int runStudy(int study, int threads);
/* Asks every runStudy and computeStudyChunks under way in the process to stop after the
 * chunks they are computing. Safe from any thread and from a signal handler; calls started
 * afterwards are not affected. */
MODELAPI_EXPORT void stopStudies(void);
/* The result of a complete study as a JSON document (NUL-terminated), to be freed by
 * freeStudyMemory. NULL for an unknown study or one with chunks still to add. */
MODELAPI_EXPORT char* getStudyResultJson(int study);
/* Writes the result as one self-contained HTML page titled after `title` (the model's file
 * name, say; NULL for none). The file appears only once complete; false for an incomplete
 * study or a path that cannot be written. */
MODELAPI_EXPORT bool writeStudyReport(int study, const char* path, const char* title);
MODELAPI_EXPORT void freeStudyMemory(void* bytes);
/* false for an unknown study. A computation of its chunks running on another thread ends
 * first, on its own copy. */
MODELAPI_EXPORT bool freeStudy(int study);

/* SAMPLING PLANS: where to run simulations, asked for as `designtool plan` takes them:
 *
 *   char* csv = makeDesignPlan("inputs=x1:0:1,x2:-5:10,n:1:4:int points=20 seed=1");
 *   if (!csv) puts(getDesignMessage());     // the one-line reason, naming the key
 *   ...                                      // a header of the inputs' names, a row per run
 *   freeDesignMemory(csv);
 *
 * The same settings give the same plan as designtool, bit for bit, from any thread. */
MODELAPI_EXPORT char* makeDesignPlan(const char* settings);
MODELAPI_EXPORT const char* getDesignMessage(void);
/* The keys a plan's settings take, a line each, fields separated by tabs: the key, what its
 * value is and what it does (the table designtool's --help shows). */
MODELAPI_EXPORT const char* getDesignKeys(void);
MODELAPI_EXPORT void freeDesignMemory(void* bytes);

/* PROPOSALS: where a loaded Kriging model would run the next simulations, asked for as
 * `designtool propose` takes them (without rss= and out=):
 *
 *   char* csv = proposeDesignRuns(model, "criterion=ei minimize=y points=4 seed=1");
 *
 * A header of the inputs' names then predicted,sd,criterion, and a row per proposed run;
 * NULL with getDesignMessage() when they cannot be made. getProposalKeys() lists the keys;
 * in constraints= a model is a handle ("constraints=7<=0" for the model loaded as 7). */
MODELAPI_EXPORT char* proposeDesignRuns(int model, const char* settings);
MODELAPI_EXPORT const char* getProposalKeys(void);

/* SIMULATION LOOPS, as `designtool loop` runs them, for a program that runs the simulations
 * itself (on a cluster, say):
 *
 *   int loop = openDesignLoop("inputs=x1:0:1,x2:0:1 minimize=y points=4", "journal.csv", false);
 *   for (;;) {
 *       char* runs = nextDesignRuns(loop);   // run,round,index,<inputs>; a header only: over
 *       ...                                  // run each, then for each as it ends:
 *       recordDesignRun(loop, run, outputs, NULL, seconds);   // outputs NULL: it failed (reason)
 *       freeDesignMemory(runs);
 *   }
 *   char* summary = finishDesignLoop(loop, "model.rss", "loop.json", "loop.html");
 *   closeDesignLoop(loop);
 *
 * openDesignLoop returns 0 (getDesignMessage) for bad settings or a journal that exists (or,
 * with resume, one that does not or holds runs out of place). Each recorded run is in the
 * journal, synced, when recordDesignRun returns; getDesignLoopStop() tells why a loop is over
 * ("budget", "target", "grid", "time"). getLoopKeys() lists the keys. */
MODELAPI_EXPORT int openDesignLoop(const char* settings, const char* journal, bool resume);
MODELAPI_EXPORT char* nextDesignRuns(int loop);
MODELAPI_EXPORT const char* getDesignLoopStop(int loop);
MODELAPI_EXPORT bool recordDesignRun(int loop, size_t run, const double* outputs, const char* reason, double seconds);
MODELAPI_EXPORT char* finishDesignLoop(int loop, const char* out, const char* metrics, const char* report);
MODELAPI_EXPORT bool closeDesignLoop(int loop);
MODELAPI_EXPORT const char* getLoopKeys(void);

#ifdef __cplusplus
}
#endif

#endif
