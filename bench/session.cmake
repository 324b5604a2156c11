# The session file benchmark needs only the model.
tenvora_add_benchmark(session DEPS tenvora_model)
