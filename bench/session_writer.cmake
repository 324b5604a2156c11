# The session writer benchmark runs the controller with its engine stopped.
tenvora_add_benchmark(session_writer DEPS tenvora_controller)
