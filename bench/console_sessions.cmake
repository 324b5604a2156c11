# The console's session benchmark runs the controller, its console link included.
tenvora_add_benchmark(console_sessions DEPS tenvora_controller)
