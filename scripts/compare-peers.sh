#!/usr/bin/env bash
# Compares the process CPU of the current build (build/orvorack) with Debian's ecasound and
# with eight jalv processes, all hosting the same mda LV2 plug-ins on one JACK dummy server
# (48 kHz, 256 frames) with a test tone at their inputs. For every load it counts the CPU
# seconds (utime + stime from /proc) of the whole process over a fixed window of wall time,
# takes the median of interleaved rounds and prints one table, with Orvo Rack's split by
# thread. Orvo Rack runs with its window shown on an X server of its own.
#
# Everything runs in a temporary HOME under its own JACK server name and X display: the
# user's settings, plug-in folders, display and JACK server are never touched, and every
# process started here is stopped by its PID.
#
# Usage: scripts/compare-peers.sh [window seconds (10)] [rounds (3)]
# Build the host first (./run or ./test); ecasound and jalv are installed when missing.
# With ORVO_BASELINE=<another orvorack executable>, that build is measured too, in the same
# rounds, and shown in a column of its own (e.g. a copy of main's build before a change).
# ORVO_HOST=<executable> measures another build in place of build/orvorack.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

window_seconds="${1:-10}"
rounds="${2:-3}"
warmup_seconds=4          # after the host's ports appear: plug-ins load, the window settles
host="${ORVO_HOST:-$build/orvorack}"
baseline="${ORVO_BASELINE:-}"

peer_packages=(ecasound jalv mda-lv2 jackd2 xvfb openbox xdotool)

# One chain of eight, and the four of each rack of the 32-rack load.
chain_uris=(Delay Ambience Combo Overdrive Leslie Dynamics Detune ThruZero)
mda="http://drobilla.net/plugins/mda"

scratch=""
pids=()            # every process started here, stopped on exit
hold_stdin_fd=""   # a FIFO held open, the never-ending standard input of jalv

#==============================================================================
# Without the explicit redirection, bash would give the background command /dev/null.
start_background()
{
    "$@" <&0 &
    pids+=("$!")
    last_pid=$!
}

stop_all()
{
    local status=$? pid log_file
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
        pid="${pids[$i]}"
        stop_process "$pid"
    done
    pids=()
    if [[ -n $scratch ]]; then
        if [[ $status -ne 0 ]]; then
            for log_file in "$scratch"/*.log; do
                [[ -s $log_file ]] && { echo "== $log_file"; tail -n 5 "$log_file"; } >&2
            done
        fi
        rm -rf "$scratch"
    fi
}

stop_started()
{
    local pid kept=()
    for pid in "$@"; do
        stop_process "$pid"
    done
    for pid in "${pids[@]}"; do
        [[ " $* " == *" $pid "* ]] || kept+=("$pid")
    done
    pids=("${kept[@]}")
}

#==============================================================================
# The environment: X server with a window manager, JACK dummy server, test tone.

free_display()
{
    local n
    for n in $(seq 150 399); do
        if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
            echo ":$n"
            return
        fi
    done
    log "no free X display"
    exit 1
}

start_environment()
{
    scratch="$(mktemp -d /tmp/orvo-compare.XXXXXX)"
    export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config"
    mkdir -p "$XDG_CONFIG_HOME"

    export DISPLAY
    DISPLAY="$(free_display)"
    start_background Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1
    wait_for test -e "/tmp/.X11-unix/X${DISPLAY#:}"
    start_background openbox --sm-disable >"$scratch/openbox.log" 2>&1

    export JACK_DEFAULT_SERVER="orvo-compare-$$" JACK_NO_START_SERVER=1
    start_background jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -C 2 -P 2 >"$scratch/jackd.log" 2>&1
    wait_for has_port system:playback_1

    # A 440 Hz sine at -12 dBFS, from a client of its own that is not measured.
    start_background ecasound -q -G:jack,orvo-tone,notransport -f:f32,2,48000 -i tone,sine,440,0 -ea:25 -o jack \
        </dev/null >"$scratch/tone.log" 2>&1
    wait_for has_port orvo-tone:out_2

    mkfifo "$scratch/stdin"
    exec {hold_stdin_fd}<>"$scratch/stdin"
}

has_port()   # full name
{
    jack_lsp 2>/dev/null | grep -xF "$1" >/dev/null
}

has_client()   # name
{
    jack_lsp 2>/dev/null | grep -F "$1:" >/dev/null
}

ports_of()   # client, input|output
{
    jack_lsp -p "$1:" 2>/dev/null | awk -v want="$2" '/^[^ \t]/ { port = $0 } /properties:/ && $0 ~ want { print port }' \
        | grep -v -i "midi\|control\|notify\|event" || true
}

# Connects the two audio outputs of one client to the first two audio inputs of another.
connect_pair()   # from-client to-client
{
    local outs ins
    mapfile -t outs < <(ports_of "$1" output)
    mapfile -t ins < <(ports_of "$2" input)
    jack_connect "${outs[0]}" "${ins[0]}"
    jack_connect "${outs[1]:-${outs[0]}}" "${ins[1]:-${ins[0]}}"
}

connect_to_playback()   # client
{
    local outs
    mapfile -t outs < <(ports_of "$1" output)
    jack_connect "${outs[0]}" system:playback_1
    jack_connect "${outs[1]:-${outs[0]}}" system:playback_2
}

#==============================================================================
# Orvo Rack's sessions and settings, written as the host writes them.

# The framework's String::hashCode of an ASCII text, as a signed 32-bit number.
juce_hash()
{
    local text="$1" hash=0 i
    for ((i = 0; i < ${#text}; ++i)); do
        hash=$(( (hash * 31 + $(printf '%d' "'${text:i:1}")) & 0xffffffff ))
    done
    echo "$hash"
}

plugin_xml()   # label
{
    local uri="$mda/$1" hash
    hash="$(juce_hash "$uri")"
    printf '<PLUGIN name="MDA %s" format="LV2" category="" manufacturer="drobilla" version="" file="%s" uniqueId="%x" isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0" uid="%x"/>' \
        "$1" "$uri" $(( hash % 2147483647 )) $(( hash % 2147483647 ))
}

rack_xml()   # id, plug-in labels...
{
    local id="$1" index=0 label
    shift
    printf '<RACK id="%d" name="Rack %d" input="1000" output="0" gain="0.0" mute="0" solo="0">' "$id" "$id"
    for label in "$@"; do
        printf '<SLOT bypass="0" index="%d">%s</SLOT>' "$index" "$(plugin_xml "$label")"
        index=$((index + 1))
    done
    printf '</RACK>'
}

session_xml()   # racks, plug-ins per rack
{
    local racks="$1" per_rack="$2" r
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<ORVORACK version="1" muteAll="0">'
    for ((r = 1; r <= racks; ++r)); do
        rack_xml "$r" "${chain_uris[@]:0:per_rack}"
    done
    printf '<SCENES/></ORVORACK>\n'
}

settings_xml()   # multicore 0|1
{
    local label
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="multicore" val="%d"/><VALUE name="pluginList"><KNOWNPLUGINS>' "$1"
    for label in "${chain_uris[@]}"; do
        plugin_xml "$label"
    done
    printf '</KNOWNPLUGINS></VALUE></PROPERTIES>\n'
}

prepare_orvo_files()
{
    local folder="$scratch/sessions"
    mkdir -p "$folder"
    session_xml 1 0 >"$folder/empty.orvorack"
    session_xml 1 8 >"$folder/chain8.orvorack"
    session_xml 32 4 >"$folder/racks32x4.orvorack"
    session_xml 32 0 >"$folder/racks32.orvorack"
    settings_xml 0 >"$folder/multicore-off.settings"
    settings_xml 1 >"$folder/multicore-on.settings"
}

#==============================================================================
# CPU seconds from /proc: the process as a whole, and each of its threads by name.

clock_ticks="$(getconf CLK_TCK)"

# utime + stime in ticks of a /proc/.../stat file (the name may hold spaces: cut after ')').
stat_ticks()
{
    local fields
    fields="$(sed 's/^.*) //' "$1" 2>/dev/null)" || { echo 0; return; }
    awk '{ print $12 + $13 }' <<<"$fields"
}

process_ticks()   # pids...
{
    local total=0 pid
    for pid in "$@"; do
        total=$((total + $(stat_ticks "/proc/$pid/stat")))
    done
    echo "$total"
}

# One line per thread: "<thread id><TAB><label><TAB><ticks>". Named threads go by their
# name (the rack workers are "Orvo worker"); unnamed ones are told apart by what they do:
# the main thread runs the message loop, a thread under a real-time policy is the audio
# thread (JACK's), and one sleeping in nanosleep is the framework's LV2 worker poll.
thread_ticks()   # pid
{
    local task tid name fields policy label
    for task in /proc/"$1"/task/*; do
        tid="${task##*/}"
        name="$(cat "$task/comm" 2>/dev/null)" || continue
        fields="$(sed 's/^.*) //' "$task/stat" 2>/dev/null)" || continue
        policy="$(awk '{ print $39 }' <<<"$fields")"
        if [[ $tid == "$1" ]]; then
            label="message"
        elif [[ $name == "Orvo worker" ]]; then
            label="workers"
        elif [[ $name != "$(cat "/proc/$1/comm")" ]]; then
            label="$name"
        elif [[ $policy == 1 || $policy == 2 ]]; then
            label="audio"
        elif grep -q nanosleep "$task/wchan" 2>/dev/null; then
            label="LV2 worker"
        else
            label="other"
        fi
        printf '%s\t%s\t%s\n' "$tid" "$label" "$(awk '{ print $12 + $13 }' <<<"$fields")"
    done
}

# Measures the processes over the window; prints the CPU seconds, and for a single process
# its thread split as "name seconds" pairs into the file given.
measure()   # split-file pids...
{
    local split_file="$1" start end
    shift
    [[ $split_file == - ]] || thread_ticks "$1" >"$scratch/threads.before"
    start="$(process_ticks "$@")"
    sleep "$window_seconds"
    end="$(process_ticks "$@")"
    if [[ $split_file != - ]]; then
        thread_ticks "$1" >"$scratch/threads.after"
        awk -F '\t' -v hz="$clock_ticks" 'NR == FNR { before[$1] = $3; label[$1] = $2; next }
             { if ($2 != "other" || !($1 in label)) label[$1] = $2; spent[label[$1]] += $3 - before[$1] }
             END { for (n in spent) printf "%s\t%.2f\n", n, spent[n] / hz }' \
            "$scratch/threads.before" "$scratch/threads.after" >>"$split_file"
    fi
    awk -v t=$((end - start)) -v hz="$clock_ticks" 'BEGIN { printf "%.2f\n", t / hz }'
}

#==============================================================================
# The hosts under test. Each run_* starts one configuration, measures it, stops it and
# records the CPU seconds in the table's cell named first.

run_orvo()   # cell session multicore-settings
{
    run_orvo_build "$host" "$@"
    if [[ -n $baseline ]]; then
        run_orvo_build "$baseline" "baseline-$1" "$2" "$3"
    fi
}

run_orvo_build()   # executable cell session multicore-settings
{
    local executable="$1" cell="$2" config="$XDG_CONFIG_HOME/Orvo Rack"
    shift 2
    rm -rf "$config"
    mkdir -p "$config"
    cp "$scratch/sessions/$1.orvorack" "$config/last-session.orvorack"
    cp "$scratch/sessions/$2.settings" "$config/Orvo Rack.settings"

    start_background "$executable" >>"$scratch/orvo.log" 2>&1
    local pid=$last_pid
    wait_for has_port "Orvo Rack:in_2"
    wait_for xdotool search --onlyvisible --pid "$pid"
    connect_pair orvo-tone "Orvo Rack"
    sleep "$warmup_seconds"

    record "$cell" "$(measure "$scratch/splits/$cell" "$pid")"
    stop_started "$pid"
}

ecasound_chain()   # chain-number plug-ins...
{
    local chain="$1" label
    shift
    printf -- '-a:%d ' "$chain"
    for label in "$@"; do
        printf -- '-elv2:%s/%s ' "$mda" "$label"
    done
}

run_ecasound()   # cell chains plug-ins-per-chain
{
    local cell="$1" chains="$2" per_chain="$3" arguments=() c all
    all="$(seq -s, 1 "$chains")"
    arguments+=(-q -G:jack,ecasound,notransport -f:f32,2,48000 "-a:$all" -i jack "-a:$all" -o jack,system)
    for ((c = 1; c <= chains; ++c)); do
        # shellcheck disable=SC2207
        arguments+=($(ecasound_chain "$c" "${chain_uris[@]:0:per_chain}"))
    done

    start_background ecasound "${arguments[@]}" </dev/null >>"$scratch/ecasound.log" 2>&1
    local pid=$last_pid
    wait_for has_port ecasound:in_2
    connect_pair orvo-tone ecasound
    sleep "$warmup_seconds"

    record "$cell" "$(measure - "$pid")"
    stop_started "$pid"
}

run_jalv_chain()   # cell
{
    local cell="$1" started=() k previous=orvo-tone
    for k in "${!chain_uris[@]}"; do
        start_background jalv -x -n "orvo-jalv-$k" "$mda/${chain_uris[$k]}" <&"$hold_stdin_fd" >>"$scratch/jalv.log" 2>&1
        started+=("$last_pid")
        wait_for has_client "orvo-jalv-$k"
    done
    for k in "${!chain_uris[@]}"; do
        wait_for test -n "$(ports_of "orvo-jalv-$k" output)"
        connect_pair "$previous" "orvo-jalv-$k"
        previous="orvo-jalv-$k"
    done
    connect_to_playback "$previous"
    sleep "$warmup_seconds"

    record "$cell" "$(measure - "${started[@]}")"
    stop_started "${started[@]}"
}

#==============================================================================
# The table: each cell is the median of the rounds.

median()
{
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "–"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

record()   # cell value
{
    echo "$2" >>"$scratch/cells/$1"
}

cell()
{
    if [[ -f $scratch/cells/$1 ]]; then
        median <"$scratch/cells/$1"
    else
        echo "–"
    fi
}

# The median split of one Orvo Rack cell: the message thread, the audio thread and the
# workers first, then the other threads with at least 0.01 s.
split()
{
    local file="$scratch/splits/$1"
    [[ -f $file ]] || { echo "–"; return; }
    awk -F '\t' '{ values[$1] = values[$1] " " $2; seen[$1] = 1 }
         END {
             for (n in seen) {
                 count = split(substr(values[n], 2), v, " ")
                 for (i = 1; i <= count; ++i) for (j = i + 1; j <= count; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
                 m = count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
                 if (m >= 0.01) printf "%s\t%.2f\n", n, m
             }
         }' "$file" \
        | sort -t "$(printf '\t')" -k2,2gr | awk -F '\t' '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }'
}

measure_round()
{
    log "round $1 of $rounds"
    run_orvo orvo-empty empty multicore-off
    run_ecasound eca-empty 1 0
    run_orvo orvo-chain8 chain8 multicore-off
    run_ecasound eca-chain8 1 8
    run_jalv_chain jalv-chain8
    run_orvo orvo-32x4-off racks32x4 multicore-off
    run_ecasound eca-32x4 32 4
    run_orvo orvo-32x4-on racks32x4 multicore-on
    run_orvo orvo-32-off racks32 multicore-off
    run_orvo orvo-32-on racks32 multicore-on
}

# The Orvo Rack cells of a row: the current build's, then the baseline's when there is one.
orvo_cells()   # cell-name...
{
    local name text="" prefix
    for prefix in "" ${baseline:+baseline-}; do
        local values=()
        for name in "$@"; do
            values+=("$(cell "$prefix$name")")
        done
        text+="$(IFS=/; echo "${values[*]}" | sed 's|/| / |g') | "
    done
    echo "${text% | }"
}

print_table()
{
    local baseline_heading=""
    [[ -z $baseline ]] || baseline_heading=" baseline |"
    echo
    echo "CPU seconds of the whole process over ${window_seconds} s, median of $rounds rounds;"
    echo "JACK dummy 48 kHz / 256 frames, 440 Hz tone at the inputs, $(nproc) cores, load $(cut -d ' ' -f 1-3 /proc/loadavg)"
    [[ -z $baseline ]] || echo "baseline: $baseline"
    echo
    echo "| load | Orvo Rack |$baseline_heading ecasound | 8 × jalv | Orvo split |"
    echo "|---|---|${baseline:+---|}---|---|---|"
    echo "| empty (one rack / no chain) | $(orvo_cells orvo-empty) | $(cell eca-empty) | – | $(split orvo-empty) |"
    echo "| one chain of 8 plug-ins | $(orvo_cells orvo-chain8) | $(cell eca-chain8) | $(cell jalv-chain8) | $(split orvo-chain8) |"
    echo "| 32 racks × 4 plug-ins, MULTICORE off | $(orvo_cells orvo-32x4-off) | $(cell eca-32x4) (32 chains) | – | $(split orvo-32x4-off) |"
    echo "| 32 racks × 4 plug-ins, MULTICORE on | $(orvo_cells orvo-32x4-on) | – | – | $(split orvo-32x4-on) |"
    echo "| 32 empty racks, MULTICORE off / on | $(orvo_cells orvo-32-off orvo-32-on) | – | – | off: $(split orvo-32-off); on: $(split orvo-32-on) |"
    if [[ -n $baseline ]]; then
        echo
        echo "Baseline split:"
        for name in empty chain8 32x4-off 32x4-on 32-off 32-on; do
            echo "- $name: $(split "baseline-orvo-$name")"
        done
    fi
}

#==============================================================================
for executable in "$host" ${baseline:+"$baseline"}; do
    if [[ ! -x $executable ]]; then
        log "no $executable: build it first (./run or ./test)"
        exit 1
    fi
done

install_missing_packages "${peer_packages[@]}"
trap stop_all EXIT
start_environment
prepare_orvo_files
mkdir -p "$scratch/cells" "$scratch/splits"

for round in $(seq "$rounds"); do
    measure_round "$round"
done

print_table
