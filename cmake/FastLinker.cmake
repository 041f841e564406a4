# lld when present: linking the sanitized test programs against the JUCE
# library is most of a build's time with the default linker (about three
# times slower), and CI may have two cores.
find_program(TESSANE_LLD ld.lld)
if(TESSANE_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_link_options(-fuse-ld=lld)
endif()
