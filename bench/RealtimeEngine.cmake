# The engine benchmark loads the project's VST3 gain plugin when the tests are built.
tenvora_add_benchmark(RealtimeEngine DEPS tenvora_engine tenvora_model)
target_compile_definitions(bench_RealtimeEngine PRIVATE TENVORA_TEST_PLUGIN_DIR="${TENVORA_TEST_PLUGIN_DIR}")
if(TARGET tenvora_test_plugins)
    add_dependencies(bench_RealtimeEngine tenvora_test_plugins)
endif()
