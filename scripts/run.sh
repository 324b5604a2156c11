#!/usr/bin/env bash
# Installs what TENVORA needs, builds it (Release) and starts it. With no display it
# runs under Xvfb; with no sound card it starts a JACK server on the dummy backend
# so the program has an audio device to open.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
BUILD="$ROOT/build/release"
configure_and_build "$BUILD" Release -DTENVORA_BUILD_TESTS=OFF -DTENVORA_BUILD_BENCH=OFF -- TENVORA

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    Xvfb :97 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=:97
    sleep 1
fi

if ! ls /dev/snd/pcmC* >/dev/null 2>&1 && ! JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
    jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
fi

"$BUILD/bin/TENVORA" "$@"
