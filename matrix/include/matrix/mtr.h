#pragma once
// The whole matrix library: containers, arithmetic, decompositions and the error report.
#include "matrix/report.h"
#include "matrix/Vector.h"
#include "matrix/Full.h"
#include "matrix/decompositions.h"
