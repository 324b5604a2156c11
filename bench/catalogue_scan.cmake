# The scan benchmark needs the catalogue, the TENVORA executable as its scanner child,
# and the project's test bundles when the tests are built.
tenvora_add_benchmark(catalogue_scan DEPS tenvora_catalogue)
add_dependencies(bench_catalogue_scan TENVORA)
target_compile_definitions(bench_catalogue_scan PRIVATE
    TENVORA_EXECUTABLE="$<TARGET_FILE:TENVORA>"
    TENVORA_TEST_PLUGIN_DIR="${TENVORA_TEST_PLUGIN_DIR}")
if(TARGET tenvora_test_plugins)
    add_dependencies(bench_catalogue_scan tenvora_test_plugins)
endif()
