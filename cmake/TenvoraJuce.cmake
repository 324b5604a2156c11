# The JUCE modules are compiled once, into one static library that every other
# target links. Its include directories and definitions are re-exported so that
# our sources see exactly the configuration the modules were built with.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TENVORA_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib freetype2 alsa jack)

add_library(tenvora_juce STATIC)
target_link_libraries(tenvora_juce
    PRIVATE
        juce::juce_core juce::juce_events juce::juce_data_structures
        juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
        juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
        juce::juce_audio_processors juce::juce_audio_utils juce::juce_cryptography
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::TENVORA_SYSTEM_LIBS
        pthread dl rt)

target_compile_definitions(tenvora_juce
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_AU=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_APPLICATION_NAME_STRING="TENVORA"
        JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

target_include_directories(tenvora_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:tenvora_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tenvora_juce INTERFACE
    $<TARGET_PROPERTY:tenvora_juce,COMPILE_DEFINITIONS>)

# JUCE's own sources are not ours to keep warning-free. Appended, not set, so that the
# sanitizer flags of the fuzz and ThreadSanitizer builds reach JUCE as well.
set_property(TARGET tenvora_juce APPEND PROPERTY COMPILE_OPTIONS -w)
