# One warning target for our own code. JUCE's sources are compiled in the JUCE
# library with JUCE's own flags; only our files get these, and -Werror.
add_library(tessane_warnings INTERFACE)
target_compile_options(tessane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wcast-align -Wunused -Wnull-dereference -Wdouble-promotion
    -Wimplicit-fallthrough -Wno-missing-field-initializers
    $<$<BOOL:${TESSANE_WERROR}>:-Werror>)
option(TESSANE_WERROR "Treat warnings in our own code as errors" ON)
