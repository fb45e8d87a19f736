# shellcheck shell=bash
# The test files of scripts/wine-test, from the recipes of tests/support/ffmpeg_recipes.txt, each
# with what the Windows test programs check it against: NAME.packets and NAME.format, and for the
# codecs beyond the classic set NAME.streams, which the media types are checked against. Needs
# scripts/lib/steps.sh and scripts/lib/recipes.sh.
# shellcheck disable=SC2154

# encode DIR NAME FFMPEG-ARGS...: NAME.flv from Debian's ffmpeg, with ffprobe's lists.
encode() {
    make_flv "$@"
    lists "$1" "$2"
}

# lists DIR NAME: ffprobe's packets and format of NAME.flv.
lists() {
    local dir=$1 name=$2
    step "ffprobe $name" 60 ffprobe -v error -o "$dir/$name.packets" \
        -show_entries packet=codec_type,pts,dts,pos,size,flags -of compact=p=0 "$dir/$name.flv"
    step "ffprobe $name" 60 ffprobe -v error -o "$dir/$name.format" \
        -show_entries format=duration,start_time -of compact=p=0 "$dir/$name.flv"
}

# streams DIR NAME: ffprobe's streams of NAME.flv.
streams() {
    local dir=$1 name=$2
    step "ffprobe $name" 60 ffprobe -v error -o "$dir/$name.streams" \
        -show_entries stream=codec_type,codec_name,width,height,sample_rate,channels,profile,level \
        -of compact=p=0 "$dir/$name.flv"
}

# encode8 DIR NAME FFMPEG-ARGS...: Debian's ffmpeg, which writes none of the enhanced layouts,
# encodes into MP4; FFmpeg 8.1 (tests/support/ffmpeg8.mjs) copies the streams into NAME.flv and
# lists what its demuxer reads, of the default track of each kind only, in ffprobe's compact
# fields.
encode8() {
    local dir=$1 name=$2
    shift 2
    step "ffmpeg $name" 300 ffmpeg -y -v error -nostdin "$@" "$dir/$name.mp4"
    step "FFmpeg 8.1 $name" 120 node tests/support/ffmpeg8.mjs remux "$dir/$name.mp4" \
        "$dir/$name.flv"
    local list
    for list in packets streams; do
        # shellcheck disable=SC2016 # the inner shell expands them
        step "FFmpeg 8.1 $list $name" 120 sh -c 'node tests/support/ffmpeg8.mjs "$1" "$2" >"$3"' \
            - "$list" "$dir/$name.flv" "$work/$list.jsonl"
    done
    node scripts/lib/default-track.mjs codec_type,pts,dts,pos,size,flags \
        <"$work/packets.jsonl" >"$dir/$name.packets"
    node scripts/lib/default-track.mjs \
        codec_type,codec_name,width,height,sample_rate,channels,profile,level \
        <"$work/streams.jsonl" >"$dir/$name.streams"
    # The track a switch of the audio pin plays: audio track 1, the file's fifth stream.
    if [ "$name" = multitrack ]; then
        node scripts/lib/default-track.mjs codec_type,pts,dts,pos,size,flags 4 \
            <"$work/packets.jsonl" >"$dir/$name.audio1.packets"
    fi
    step "ffprobe $name" 60 ffprobe -v error -o "$dir/$name.format" \
        -show_entries format=duration -of compact=p=0 "$dir/$name.mp4"
}

# make_fixtures DIR: every test file into DIR.
make_fixtures() {
    local dir=$1 name arguments
    # The recipes' words are ffmpeg's arguments.
    # shellcheck disable=SC2086
    {
        # 7 s each, so that a seek to 5 s while the graph runs lands well inside the file.
        for name in h263_mp3 h264_aac mp3_only; do
            arguments=$(recipe "$name" 7)
            encode "$dir" "$name" $arguments
        done
        # A live recording: the H.264 + AAC recipe with its stamps starting at 1000 s.
        arguments=$(recipe h264_aac 7)
        encode "$dir" h264_aac_offset $arguments -output_ts_offset 1000
        # onMetaData's texts as ffmpeg writes them from its metadata options (beyond ASCII and
        # the Basic Multilingual Plane too), with ffprobe's list of the tags they come from.
        arguments=$(recipe mp3_only 2)
        make_flv "$dir" texts $arguments -metadata "title=Café № 5 𝄞" \
            -metadata "artist=An Artist" -metadata "copyright=© 2026 Ostrel" \
            -metadata "comment=Made by ffmpeg for the tests"
        step "ffprobe texts" 60 ffprobe -v error -o "$dir/texts.tags" \
            -show_entries format_tags=title,artist,copyright,comment -of compact=p=0 \
            "$dir/texts.flv"
        # Live capture: the sound 2 s ahead of the first picture.
        arguments=$(recipe h264_aac_audio_lead 5)
        encode "$dir" h264_aac_audio_lead $arguments
        # A recording that reconnected with a larger picture: two files joined by flvjoin.
        arguments=$(recipe h264_aac 3)
        make_flv "$work" part_320x240 $arguments
        arguments=$(recipe h264_aac_640x360 3)
        make_flv "$work" part_640x360 $arguments
        step "flvjoin resolution_change" 60 wine "$x64_build/tests/windows/flvjoin.exe" \
            "$(windows_path "$work/part_320x240.flv")" "$(windows_path "$work/part_640x360.flv")" \
            "$(windows_path "$dir/resolution_change.flv")"
        lists "$dir" resolution_change
        # Sound alone for the media session, whose Wine 8 starves a video decoder.
        arguments=$(recipe h264_aac 4)
        encode "$dir" aac_only $arguments -vn
        # ffmpeg's decode, frame by frame, which Wine's decoders behind the media source must
        # match (and the sound as floats, for the frames Wine's 32-bit decoder rounds otherwise).
        step "framemd5 h264_aac" 60 ffmpeg -y -v error -nostdin -i "$dir/h264_aac.flv" -map 0:v \
            -pix_fmt yuv420p -f framemd5 "$dir/h264_aac.video.framemd5"
        for name in h264_aac aac_only; do
            step "framemd5 $name" 60 ffmpeg -y -v error -nostdin -i "$dir/$name.flv" -map 0:a \
                -c:a pcm_f32le -f framemd5 "$dir/$name.audio.framemd5"
            step "f32le $name" 60 ffmpeg -y -v error -nostdin -i "$dir/$name.flv" -map 0:a \
                -f f32le "$dir/$name.audio.f32"
        done
        # The codecs beyond the classic set: Debian's ffmpeg writes the legacy sound formats,
        # FFmpeg 8.1 the enhanced layouts.
        for name in alaw_only h263_mulaw_stereo speex_only; do
            arguments=$(recipe "$name" 4)
            encode "$dir" "$name" $arguments
            streams "$dir" "$name"
        done
        for name in hevc_aac hevc_bframes_opus av1_opus vp9_flac h264_ac3 h264_eac3_51 \
            h264_aac_51 multitrack; do
            arguments=$(recipe "$name" 4)
            encode8 "$dir" "$name" $arguments
        done
    }
}
