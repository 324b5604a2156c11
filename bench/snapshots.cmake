# The snapshot benchmark runs the engine on a JACK server of its own (the test
# support's) with the project's test plugins, so it needs the test build.
if(TARGET tenvora_test_support)
    tenvora_add_benchmark(snapshots DEPS tenvora_controller tenvora_test_support)
    add_dependencies(bench_snapshots tenvora_test_plugins)
endif()
