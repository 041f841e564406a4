# A plug-in shell: juce_add_plugin with the project's identity, whose only
# source is the entry point, linked to the plug-in's core library.
# Debian's JUCE defines JucePlugin_LV2URI as the product name unless the target
# defines it first, so the URI is given here as a compile definition too.
function(tessane_add_plugin target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;PLUGIN_CODE;LV2URI;CORE;ENTRY;IS_SYNTH" "VST3_CATEGORIES" ${ARGN})

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Quillon Audio"
        COMPANY_WEBSITE "https://quillonaudio.example"
        BUNDLE_ID "example.quillonaudio.${target}"
        VERSION ${PROJECT_VERSION}
        PLUGIN_MANUFACTURER_CODE Qlon
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        FORMATS VST3 LV2 Standalone
        IS_SYNTH ${ARG_IS_SYNTH}
        NEEDS_MIDI_INPUT ${ARG_IS_SYNTH}
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        VST3_CATEGORIES ${ARG_VST3_CATEGORIES}
        LV2URI "${ARG_LV2URI}"
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_sources(${target} PRIVATE ${ARG_ENTRY})
    target_compile_definitions(${target} PUBLIC
        JucePlugin_LV2URI="${ARG_LV2URI}")
    # The shell also compiles JUCE's wrapper sources, so it gets JUCE's flags,
    # not our warning set; the entry point is a few lines.
    target_link_libraries(${target} PRIVATE ${ARG_CORE})
endfunction()
