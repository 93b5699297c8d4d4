#!/bin/sh
# Sets up the machine and builds kelpvisor with its tools into build/bin/.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
echo "Built into build/bin/:"
ls build/bin
