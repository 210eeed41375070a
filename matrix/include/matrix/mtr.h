#pragma once
// The whole matrix library: containers, arithmetic, decompositions, factorisations and the
// error report.
#include "matrix/decompositions.h"
#include "matrix/factorizations.h"
#include "matrix/full.h"
#include "matrix/report.h"
#include "matrix/rowgram.h"
#include "matrix/vector.h"
