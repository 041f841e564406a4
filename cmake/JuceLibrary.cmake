# JUCE compiled once per configuration: every module goes into one static
# library that carries the one JUCE configuration of its users. Plug-in shells,
# the helper and tests link `tessane_juce`; only the plug-in check host links
# `tessane_juce_host`, the same modules built with plug-in hosting switched on,
# so no product carries VST3/LV2 hosting code. Nothing else links juce::juce_*
# directly, which would compile the modules again.
pkg_check_modules(JUCE_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

function(tessane_add_juce_library name)
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_processors
            juce::juce_audio_formats
            juce::juce_audio_devices
            juce::juce_audio_basics
            juce::juce_gui_extra
            juce::juce_gui_basics
            juce::juce_graphics
            juce::juce_data_structures
            juce::juce_events
            juce::juce_core
        PUBLIC
            juce::juce_recommended_config_flags
            PkgConfig::JUCE_SYSTEM_CODECS
            Threads::Threads
            ${CMAKE_DL_LIBS})

    target_compile_definitions(${name} PUBLIC
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        ${ARGN})

    # Consumers see the module headers and the same definitions the modules
    # were compiled with, without compiling the module sources themselves.
    target_include_directories(${name} SYSTEM INTERFACE
        $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE
        $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

tessane_add_juce_library(tessane_juce)

if(TESSANE_BUILD_PRODUCTS)
    tessane_add_juce_library(tessane_juce_host JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)
endif()
include(Plugin)
