# ccache as compiler launcher when present. CCACHE_BASEDIR and CCACHE_NOHASHDIR
# are set by the scripts so a fresh clone in another folder reuses the cache.
find_program(TESSANE_CCACHE ccache)
if(TESSANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER "${TESSANE_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${TESSANE_CCACHE}")
endif()
