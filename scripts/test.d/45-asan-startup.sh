# The program's start-up and shutdown under AddressSanitizer, in a build of its own
# (only the TENVORA target): it is started as after a crash with the engine running,
# on a JACK server of its own (dummy backend) and the test display, and ended twice:
# once by Ctrl+C in the middle of its start-up (its running marker is written, its
# window not yet shown), so that the device scan runs and the crash notice is still to
# come when it shuts down, once through its Menu button's Quit (and the quit question's
# Quit) after the engine runs and the notice is shown. Any
# report of the sanitizer (leaks included), an exit status other than 0, or a shutdown that leaves its
# running marker fails the step.
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"   # sets ROOT

ASAN_BUILD="${ASAN_BUILD:-$ROOT/build/asan}"   # override to keep parallel runs apart
flags="-fsanitize=address -fno-omit-frame-pointer -g"

build_log="$(mktemp)"
if ! configure_and_build "$ASAN_BUILD" RelWithDebInfo -DTENVORA_BUILD_TESTS=OFF -DTENVORA_BUILD_BENCH=OFF \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address \
    -- TENVORA >"$build_log" 2>&1; then
    echo "AddressSanitizer build FAILED:"; grep -E "error|FAILED" "$build_log" | head -20
    rm -f "$build_log"; exit 1
fi
rm -f "$build_log"

work="$(mktemp -d)"; [ -n "${KEEP_ASAN_WORK:-}" ] && echo "work: $work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; [ -n "${KEEP_ASAN_WORK:-}" ] || rm -rf "$work"; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    display=":$(( 170 + RANDOM % 20 ))"
    Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
    export DISPLAY="$display"
    sleep 1
fi

export JACK_DEFAULT_SERVER="tenvora-asan-$$"
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 & pids=($! "${pids[@]}")
for _ in $(seq 100); do JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done

export HOME="$work/home"
folder="$HOME/.config/TENVORA"
mkdir -p "$folder"
# The crashed run's autosave: strip 1 from input 1 to output 1 of the JACK server.
printf '%s\r\n' '{"deviceUID": "JACK:system", "deviceName": "system", "sampleRate": 48000.0, "bufferFrames": 256,' \
    ' "channels": [{"inputChannel": 0, "outputChannel": 0, "label": "ASan"}]}' >"$folder/Autosave.json"
# The offer of a first plugin scan counts as made and the update question as switched
# off: their boxes would take the clicks.
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<PROPERTIES>' '  <VALUE name="Vst3ScanOffered" val="1"/>' \
    '  <VALUE name="UpdateQuestionOff" val="1"/>' '</PROPERTIES>' >"$folder/TENVORA.settings"

# JUCE's one-instance lock lies in /var/tmp: where the system allows it the program
# gets a /var/tmp of its own, so that a TENVORA the user runs does not turn it away.
private=()
if unshare --mount --propagation private true 2>/dev/null; then
    private=(unshare --mount --propagation private sh -c 'mount -t tmpfs tmpfs /var/tmp && exec "$0" "$@"')
fi

# JUCE's one-shot timers delete themselves when they fire: one still waiting when the
# program ends (the crash notice of a quick quit) is JUCE's leak, not ours.
printf '%s\n' 'leak:juce::Timer::callAfterDelay' >"$work/lsan.supp"

window_of() {
    xdotool search --onlyvisible --pid "$1" --name "${2:-^TENVORA\$}" 2>/dev/null | tail -1
}

# The confirm button of the question sheet with this title: the sheet is 380 px wide
# at scale 1 and its confirm button lies 75 px from the right, 31 px from the bottom.
confirm_sheet() {
    local sheet geometry
    sheet="$(window_of "$1" "$2")"
    [ -n "$sheet" ] || return 1
    geometry="$(xwininfo -id "$sheet" | awk '/Absolute upper-left X:/{x=$4}/Absolute upper-left Y:/{y=$4}/Width:/{w=$2}/Height:/{h=$2}END{s=w/380; printf "%d %d", x+w-75*s, y+h-31*s}')"
    # shellcheck disable=SC2086
    xdotool mousemove $geometry click 1
}

# One run: started after a crash, ended once `ready` holds by `how` ("interrupt" or
# "menu").
run_once() {
    local name="$1" how="$2" ready="$3"
    ASAN_OPTIONS="detect_leaks=1 halt_on_error=0 log_path=$work/asan-$name" LSAN_OPTIONS="suppressions=$work/lsan.supp print_suppressions=0" \
        "${private[@]}" "$ASAN_BUILD/bin/TENVORA" --after-crash=running >"$work/$name.log" 2>&1 &
    local pid=$!
    local wid="" met=0
    for _ in $(seq 600); do
        if eval "$ready"; then met=1; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ "$met" -eq 0 ]; then
        echo "$name: never got that far"; tail -20 "$work/$name.log"; kill "$pid" 2>/dev/null; wait "$pid"; return 1
    fi
    if [ "$how" = interrupt ]; then
        kill -INT "$pid"
    else
        # The Menu button, then its last item, Quit, then the quit question's Quit;
        # again while the window was not yet taking input.
        for _ in 1 2 3 4 5; do
            wid="$(window_of "$pid")"
            [ -n "$wid" ] || break
            xdotool mousemove --window "$wid" 175 31 click 1
            sleep 0.5
            xdotool key Up Return
            for _ in $(seq 30); do [ -n "$(window_of "$pid" '^Quit TENVORA\?$')" ] && break; sleep 0.1; done
            confirm_sheet "$pid" '^Quit TENVORA\?$'
            for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -0 "$pid" 2>/dev/null || break
        done
    fi
    local status=0
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        echo "$name: did not quit"; kill -9 "$pid"; wait "$pid"; return 1
    fi
    wait "$pid" || status=$?
    local failed=0
    if grep -qs "ERROR: .*Sanitizer" "$work"/asan-"$name".*; then
        echo "$name: AddressSanitizer reported:"; head -60 "$work"/asan-"$name".*; failed=1
    fi
    [ "$status" -eq 0 ] || { echo "$name: exit status $status"; tail -20 "$work/$name.log"; failed=1; }
    [ ! -e "$folder/running" ] || { echo "$name: the running marker was left behind"; failed=1; }
    [ "$failed" -eq 0 ] && echo "$name: started and shut down under AddressSanitizer, no report"
    return "$failed"
}

status=0
run_once notice-pending interrupt '[ -e "$folder/running" ]' || status=1
run_once after-notice menu 'wid="$(window_of "$pid")"; [ -n "$wid" ] && grep -q "Engine started on" "$folder/Log.txt" 2>/dev/null && [ "$(xwininfo -id "$wid" | awk "/Height:/{print \$2}")" -gt 657 ]' || status=1
exit $status
