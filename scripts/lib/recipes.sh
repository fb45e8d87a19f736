# shellcheck shell=bash
# The ffmpeg recipes of tests/support/ffmpeg_recipes.txt, for the Wine scripts; needs
# scripts/lib/steps.sh.
# shellcheck disable=SC2154

# recipe NAME SECONDS: the arguments of that recipe for a file of that many seconds.
recipe() {
    local line
    line=$(grep -m1 "^$1 " tests/support/ffmpeg_recipes.txt) || {
        echo "$script: no ffmpeg recipe $1" >&2
        return 1
    }
    line=${line#"$1 "}
    echo "${line//SECONDS/$2}"
}

# make_flv DIR NAME FFMPEG-ARGS...: DIR/NAME.flv from Debian's ffmpeg.
make_flv() {
    local dir=$1 name=$2
    shift 2
    step "ffmpeg $name" 120 ffmpeg -y -v error -nostdin "$@" "$dir/$name.flv"
}
