# Small helpers that keep each folder's CMakeLists short: a folder's sources
# are collected by pattern, and test/bench folders include every child folder
# that has a CMakeLists.txt of its own.
function(tessane_collect_sources out_var)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARGN})
    set(${out_var} ${found} PARENT_SCOPE)
endfunction()

macro(tessane_add_child_directories)
    file(GLOB _tessane_children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
    list(SORT _tessane_children)
    foreach(_child IN LISTS _tessane_children)
        if(IS_DIRECTORY "${_child}" AND EXISTS "${_child}/CMakeLists.txt")
            add_subdirectory("${_child}")
        endif()
    endforeach()
endmacro()
