# shellcheck shell=bash
# The steps of the Wine scripts, sourced by scripts/wine-test and scripts/wine-player-check: each
# runs with a time limit and, when it fails, prints what it said. The sourcing script sets
# `script` (its name, for the messages) and `work` (its work directory).
# shellcheck disable=SC2154

# attempt LABEL SECONDS COMMAND...: runs the command with a time limit; when it fails, prints
# what it said and returns non-zero. The output stays in $work/step.log.
attempt() {
    local label=$1 seconds=$2
    shift 2
    local log=$work/step.log status=0
    timeout --kill-after=10 "$seconds" "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
            echo "$script: $label: no result within $seconds s" >&2
        else
            echo "$script: $label: failed with status $status" >&2
        fi
        echo "---- output of: $*" >&2
        cat "$log" >&2
        echo "----" >&2
    fi
    return "$status"
}

# step LABEL SECONDS COMMAND...: a step the later ones need; its failure ends the run.
step() {
    attempt "$@" || exit 1
}

# wait_for LABEL SECONDS CONDITION...: polls the condition every 0.1 s; ends the run when it
# does not hold in time.
wait_for() {
    local label=$1 seconds=$2
    shift 2
    local tries=$((seconds * 10))
    until "$@"; do
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then
            echo "$script: $label: not within $seconds s" >&2
            exit 1
        fi
        sleep 0.1
    done
}

# boot_prefix AUDIO-DRIVER: makes the prefix of WINEPREFIX, with that audio driver ("" for none).
boot_prefix() {
    step "wineboot" 180 wineboot -i
    step "wineserver" 60 wineserver -w
    step "audio driver" 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "$1" /f
}

# windows_path DIR: the Windows path of DIR in the prefix; fails with a message when Wine has none.
windows_path() {
    local path
    path=$(timeout 60 winepath -w "$1" 2>/dev/null) || true
    if [ -z "$path" ]; then
        echo "$script: winepath found no Windows path for $1" >&2
        return 1
    fi
    echo "$path"
}
