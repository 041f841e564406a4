# TESSANE_SANITIZE: "address" (ASan + UBSan) or "thread" (TSan). Applied to the
# whole build, JUCE included, so instrumented and plain code never mix.
set(TESSANE_SANITIZE "" CACHE STRING "address | thread | empty")
if(TESSANE_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TESSANE_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TESSANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TESSANE_SANITIZE must be address, thread or empty")
endif()
