# Compiles the JUCE modules once, into one static library that every target of the
# project links. Linking a module target directly would compile its sources again.

set(ORVO_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
    juce_audio_utils juce_osc)

add_library(orvo_juce STATIC)
set_target_properties(orvo_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

foreach(module IN LISTS ORVO_JUCE_MODULES)
    target_link_libraries(orvo_juce PRIVATE juce::${module})
    target_include_directories(orvo_juce INTERFACE
        $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(orvo_juce INTERFACE
        $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

# Debian strips the codecs JUCE embeds; the audio-file formats (pulled in with the device
# selector's module) link the system's instead.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)

target_link_libraries(orvo_juce
    PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS PkgConfig::ORVO_CODECS
    PUBLIC juce::juce_recommended_config_flags)

target_compile_definitions(orvo_juce PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_JACK_CLIENT_NAME="Orvo Rack"
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_CATCH_UNHANDLED_EXCEPTIONS=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

# The checks: assertions and the leak detector come with _DEBUG; logged assertions go
# through the current logger, where the test runner can tell the framework's own apart.
if(ORVO_FRAMEWORK_CHECKS)
    target_compile_definitions(orvo_juce PUBLIC _DEBUG=1 JUCE_LOG_ASSERTIONS=1)
endif()
