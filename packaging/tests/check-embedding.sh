#!/usr/bin/env bash
# The toolkit built inside another project, with add_subdirectory or FetchContent from a
# local folder: the project's C program links respsurf::modelapi and evaluates the model.
# Only what the program needs is built.
# Usage: check-embedding.sh add_subdirectory|FetchContent SOURCE_DIR MODEL
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
way=$1 source=$(cd "$2" && pwd) model=$3
fetch=OFF
[ "$way" = FetchContent ] && fetch=ON

readme_example "$source" "$scratch/evaluate.c"
cmake -S "$here/subproject" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUSE_FETCHCONTENT=$fetch \
  -DRESPSURF_SOURCE="$source" -DEXAMPLE_SOURCE="$scratch/evaluate.c" > "$scratch/cmake.log" 2>&1 ||
  { cat "$scratch/cmake.log"; fail "configuring a project that takes the toolkit with $way"; }
cmake --build "$scratch/build" --target evaluate_c > "$scratch/build.log" 2>&1 ||
  { tail -n 50 "$scratch/build.log"; fail "building a project that takes the toolkit with $way"; }
expect_plate_value "$scratch/build/evaluate_c" "$model"
