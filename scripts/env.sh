# Sourced by the scripts: compiler cache settings that let a fresh clone in
# another folder reuse what an earlier build compiled.
TESSANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TESSANE_ROOT
export CCACHE_BASEDIR="$TESSANE_ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
JOBS="${JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$JOBS"
