# shellcheck shell=bash
# The Windows test programs of each architecture, for scripts/wine-test; needs
# scripts/lib/steps.sh. The sourcing script sets `x64_build` and `x86_build` (the cross builds),
# `data_windows` (the test files' directory, as Wine sees it) and `failures` (counted up here).
# shellcheck disable=SC2154

build_of() {
    case $1 in
        x64) echo "$x64_build" ;;
        x86) echo "$x86_build" ;;
    esac
}

# run_tests ARCH NAME: the test program NAME of that architecture; prints GoogleTest's summary
# and the lines it reports. A failure is counted, and the other programs still run.
run_tests() {
    local arch=$1 name=$2
    local program
    program=$(build_of "$arch")/tests/windows/${name}_wine_test.exe
    if [ ! -f "$program" ]; then
        echo "$script: $program was not built" >&2
        failures=$((failures + 1))
    elif attempt "$arch $name" 240 wine "$program" "$data_windows"; then
        grep -E '^\[  PASSED  \]|^SyncRead' "$work/step.log" | sed "s/^/$arch $name: /" || true
    else
        failures=$((failures + 1))
    fi
}

# test_installed ARCH: what runs for one architecture while both modules are installed.
test_installed() {
    local arch=$1 name
    for name in registration render playback seeking codecs large_file media_types stream_select \
        property_handler media_content; do
        run_tests "$arch" "$name"
    done
    # With Wine's decoders, which only this program may load.
    WINEDLLOVERRIDES="mscoree,mshtml=" run_tests "$arch" media_source
}

# check_layout ARCH: the layout check of that architecture; a failure is counted.
check_layout() {
    local arch=$1
    if attempt "$arch layout check" 60 wine "$(build_of "$arch")/platform/ostrel_layout_check.exe"
    then
        echo "$arch layout check: the identifiers have the SDK's values"
    else
        failures=$((failures + 1))
    fi
}

# compare_media_types DIR: the media types each architecture's media_types program wrote into DIR
# must be the same; a difference is counted.
compare_media_types() {
    local x64=$1/media-types-x64.txt x86=$1/media-types-x86.txt
    if cmp -s "$x64" "$x86"; then
        echo "media types: the x64 and x86 modules offer the same types and format blocks," \
            "$(wc -l <"$x64") of them"
    else
        echo "$script: the x64 and x86 modules offer different media types:" >&2
        diff "$x64" "$x86" >&2 || true
        failures=$((failures + 1))
    fi
}
