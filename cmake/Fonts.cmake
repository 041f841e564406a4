# The eight faces every program embeds. scripts/fetch-fonts.sh brings the
# pinned npm packages into resources/fonts/node_modules at configure time;
# each face is copied into the build tree under the name its binary-data
# symbol takes (Inter-ExtraLight.ttf -> BinaryData::InterExtraLight_ttf),
# with the families' licence texts beside them.
execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/fetch-fonts.sh"
    RESULT_VARIABLE tessane_fonts_result)
if(NOT tessane_fonts_result EQUAL 0)
    message(FATAL_ERROR "Fetching the fonts failed (scripts/fetch-fonts.sh)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/resources/fonts/package-lock.json")

set(tessane_font_packages "${PROJECT_SOURCE_DIR}/resources/fonts/node_modules/@expo-google-fonts")
set(tessane_font_table
    "inter/200ExtraLight/Inter_200ExtraLight.ttf=Inter-ExtraLight.ttf"
    "inter/300Light/Inter_300Light.ttf=Inter-Light.ttf"
    "inter/400Regular/Inter_400Regular.ttf=Inter-Regular.ttf"
    "inter/500Medium/Inter_500Medium.ttf=Inter-Medium.ttf"
    "inter/600SemiBold/Inter_600SemiBold.ttf=Inter-SemiBold.ttf"
    "inter/700Bold/Inter_700Bold.ttf=Inter-Bold.ttf"
    "roboto-mono/400Regular/RobotoMono_400Regular.ttf=RobotoMono-Regular.ttf"
    "roboto-mono/500Medium/RobotoMono_500Medium.ttf=RobotoMono-Medium.ttf")

set(TESSANE_FONTS_DIR "${CMAKE_BINARY_DIR}/fonts")
set(TESSANE_FONT_FILES "")
foreach(entry IN LISTS tessane_font_table)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    configure_file("${tessane_font_packages}/${from}" "${TESSANE_FONTS_DIR}/${to}" COPYONLY)
    list(APPEND TESSANE_FONT_FILES "${TESSANE_FONTS_DIR}/${to}")
endforeach()

# The licence texts ship beside the faces (install.sh copies them next to the
# installed programs).
configure_file("${tessane_font_packages}/inter/LICENSE_FONT" "${TESSANE_FONTS_DIR}/OFL-Inter.txt" COPYONLY)
configure_file("${tessane_font_packages}/roboto-mono/LICENSE_FONT" "${TESSANE_FONTS_DIR}/OFL-RobotoMono.txt" COPYONLY)
