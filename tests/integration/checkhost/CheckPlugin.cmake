# One check of a built plug-in bundle through tessane-check-host, run by ctest
# as `cmake -D... -P CheckPlugin.cmake`.
#   HOST     the check host executable
#   PLUGIN   the .vst3 or .lv2 bundle
#   WORK     a scratch folder of this test's own
#   MODE     info       --info names the plug-in, maker, version and format
#            passthrough a tone file in comes out identical
#            silent     output finite and silent
#            bites      each of those checks fails on a wrong result
#            shadow     a broken copy in ~/.lv2 with the same URI is not loaded
#   NAME, VERSION, FORMAT, INPUTS, OUTPUTS   expected --info values (info)
#   PARAM, PARAM_NAME, PARAM_TEXT            a --param setting and the text the
#                                            plug-in then shows for it (info)
#   RATE, BLOCK, IRREGULAR                   run settings (passthrough, silent)
cmake_minimum_required(VERSION 3.22)

function(run_host expected_code)
    execute_process(COMMAND "${HOST}" ${ARGN}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    if(NOT code STREQUAL "${expected_code}")
        string(REPLACE ";" " " shown "${ARGN}")
        message(FATAL_ERROR "tessane-check-host ${shown}\nexited ${code}, expected ${expected_code}\n${out}\n${err}")
    endif()
    set(host_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_json json expected)
    string(JSON actual ERROR_VARIABLE problem GET "${json}" ${ARGN})
    if(problem OR NOT actual STREQUAL "${expected}")
        string(REPLACE ";" "." path "${ARGN}")
        if(NOT problem)
            set(problem "")
        endif()
        message(FATAL_ERROR "--info ${path}: expected \"${expected}\", got \"${actual}\" ${problem}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(run_options --rate ${RATE} --block ${BLOCK})
if(IRREGULAR)
    list(APPEND run_options --irregular)
endif()

# Channels of the first bus in `direction` ("inputs"/"outputs"), 0 without one.
function(first_bus_channels json direction out_var)
    string(JSON buses LENGTH "${json}" ${direction})
    set(channels 0)
    if(buses GREATER 0)
        string(JSON channels GET "${json}" ${direction} 0 channels)
    endif()
    set(${out_var} ${channels} PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "info")
    run_host(0 --plugin "${PLUGIN}" --info)
    expect_json("${host_output}" "${NAME}" name)
    expect_json("${host_output}" "Quillon Audio" manufacturer)
    expect_json("${host_output}" "${VERSION}" version)
    expect_json("${host_output}" "${FORMAT}" format)
    first_bus_channels("${host_output}" inputs inputs)
    first_bus_channels("${host_output}" outputs outputs)
    if(NOT inputs EQUAL INPUTS OR NOT outputs EQUAL OUTPUTS)
        message(FATAL_ERROR "channels in/out ${inputs}/${outputs}, expected ${INPUTS}/${OUTPUTS}")
    endif()

    # The setting reaches the plug-in: its own text for the value changes.
    run_host(0 --plugin "${PLUGIN}" --info --param "${PARAM}")
    string(JSON count LENGTH "${host_output}" parameters)
    set(shown "")
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON name GET "${host_output}" parameters ${index} name)
        if(name STREQUAL PARAM_NAME)
            string(JSON shown GET "${host_output}" parameters ${index} text)
        endif()
    endforeach()
    if(NOT shown STREQUAL PARAM_TEXT)
        message(FATAL_ERROR "after --param ${PARAM}, ${PARAM_NAME} shows \"${shown}\", expected \"${PARAM_TEXT}\"")
    endif()
elseif(MODE STREQUAL "passthrough")
    run_host(0 --make-tone "${WORK}/tone.wav" --rate ${RATE} --seconds 0.75)
    run_host(0 --plugin "${PLUGIN}" --in "${WORK}/tone.wav" --out "${WORK}/out.wav" ${run_options})
    run_host(0 --compare "${WORK}/tone.wav" "${WORK}/out.wav")
elseif(MODE STREQUAL "silent")
    run_host(0 --plugin "${PLUGIN}" --out "${WORK}/out.wav" --seconds 0.75 ${run_options} --max-abs 0)
    string(JSON finite GET "${host_output}" finite)
    string(JSON frames GET "${host_output}" frames)
    math(EXPR expected_frames "${RATE} * 3 / 4")
    if(NOT finite STREQUAL "ON" OR NOT frames EQUAL expected_frames)
        message(FATAL_ERROR "unexpected summary: ${host_output}")
    endif()
elseif(MODE STREQUAL "bites")
    # Each check above must be able to fail. PLUGIN is the Sender, OTHER the Receiver.
    run_host(0 --make-tone "${WORK}/tone.wav" --rate ${RATE} --seconds 0.75)
    run_host(0 --make-tone "${WORK}/short.wav" --rate ${RATE} --seconds 0.5)
    run_host(0 --plugin "${OTHER}" --out "${WORK}/silence.wav" --rate ${RATE} --seconds 0.75)
    run_host(6 --compare "${WORK}/tone.wav" "${WORK}/silence.wav")
    run_host(6 --compare "${WORK}/tone.wav" "${WORK}/short.wav")
    run_host(4 --plugin "${PLUGIN}" --in "${WORK}/tone.wav" --out "${WORK}/loud.wav" --max-abs 0.25)
    run_host(1 --plugin "${PLUGIN}" --in "${WORK}/tone.wav" --out "${WORK}/x.wav" --param no-such-parameter=1)
    run_host(1 --plugin "${PLUGIN}" --in "${WORK}/tone.wav" --out "${WORK}/x.wav" --rate 22050)
    foreach(empty nothing.vst3 nothing.lv2 nothing.dll)
        file(MAKE_DIRECTORY "${WORK}/${empty}")
        run_host(2 --plugin "${WORK}/${empty}" --info)
    endforeach()
    run_host(2 --plugin "${WORK}/tone.wav" --info)
    run_host(5 --compare "${WORK}/tone.wav" "${WORK}/missing.wav")
elseif(MODE STREQUAL "shadow")
    # An installed copy whose library is broken: loading it instead of the
    # bundle under test would fail the run.
    get_filename_component(bundle_name "${PLUGIN}" NAME)
    file(COPY "${PLUGIN}" DESTINATION "${WORK}/home/.lv2")
    file(GLOB libraries "${WORK}/home/.lv2/${bundle_name}/*.so")
    foreach(library IN LISTS libraries)
        file(WRITE "${library}" "not a shared object")
    endforeach()
    set(real_host "${HOST}")
    set(HOST "${CMAKE_COMMAND}")
    run_host(0 -E env "HOME=${WORK}/home" "${real_host}" --plugin "${PLUGIN}" --out "${WORK}/out.wav" --seconds 0.1)
else()
    message(FATAL_ERROR "unknown MODE ${MODE}")
endif()

file(REMOVE_RECURSE "${WORK}")
