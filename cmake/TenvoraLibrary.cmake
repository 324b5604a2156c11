# tenvora_add_subsystem(<name> DEPS <libs...>)
# One static library per subsystem folder. Sources are picked up from the folder
# so that a new class pair needs no edit here; a library links only the layers
# below it, which keeps a lower layer from including a higher one.
set(TENVORA_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers)

function(tenvora_add_subsystem name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(sources)
        add_library(tenvora_${name} STATIC ${sources})
        target_include_directories(tenvora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(tenvora_${name} PUBLIC ${ARG_DEPS} tenvora_juce)
        target_compile_options(tenvora_${name} PRIVATE ${TENVORA_WARNINGS})
    else()
        # A subsystem that has no code yet still gives its dependants the layers below.
        add_library(tenvora_${name} INTERFACE)
        target_include_directories(tenvora_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(tenvora_${name} INTERFACE ${ARG_DEPS} tenvora_juce)
    endif()
endfunction()
