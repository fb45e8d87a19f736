// FFmpeg 8.1 through the node-av package, the maker and the packet oracle of the FLV files in the
// enhanced layouts, which Debian's ffmpeg neither writes nor reads.
//   node ffmpeg8.mjs remux INPUT OUTPUT.flv [FLVFLAGS]  stream copy of every stream into FLV
//   node ffmpeg8.mjs packets FILE                        one JSON line per packet read
//   node ffmpeg8.mjs streams FILE                        one JSON line per stream
//   node ffmpeg8.mjs version
// OSTREL_NODE_AV names the directory the package was installed into (its node_modules holds
// node-av); by default build/oracle of this tree.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// Node 20 lacks it, and the package uses it.
if (!Promise.withResolvers) {
    Promise.withResolvers = function withResolvers() {
        let resolve;
        let reject;
        const promise = new Promise((res, rej) => {
            resolve = res;
            reject = rej;
        });
        return { promise, resolve, reject };
    };
}

const here = path.dirname(fileURLToPath(import.meta.url));
const root = process.env.OSTREL_NODE_AV || path.join(here, '..', '..', 'build', 'oracle');
const av = await import(pathToFileURL(path.join(root, 'node_modules', 'node-av', 'dist', 'index.js')).href);
const { FormatContext, Packet, Dictionary, FFmpegError, avGetCodecName } = av;

const AV_PKT_FLAG_KEY = 1;
const MEDIA_TYPES = { 0: 'video', 1: 'audio' };

function check(ret, what) {
    FFmpegError.throwIfError(ret, what);
}

function openInput(file) {
    const input = new FormatContext();
    check(input.openInputSync(file), `open ${file}`);
    check(input.findStreamInfoSync(), 'find stream info');
    return input;
}

// Stream copy keeping every time stamp as it is: the low-level API, not the muxer wrapper,
// which rewrites them.
function remux(inputPath, outputPath, flvflags) {
    const input = openInput(inputPath);
    const output = new FormatContext();
    check(output.allocOutputContext2(null, 'flv', outputPath), 'alloc output');
    for (const stream of input.streams) {
        const copy = output.newStream(null);
        check(stream.codecpar.copy(copy.codecpar), 'copy parameters');
        copy.codecpar.codecTag = 0;
        copy.timeBase = stream.timeBase;
    }
    check(output.openOutputSync(), 'open output');
    let options = null;
    if (flvflags) {
        options = new Dictionary();
        options.set('flvflags', flvflags);
    }
    check(output.writeHeaderSync(options), 'write header');
    const packet = new Packet();
    packet.alloc();
    while (input.readFrameSync(packet) >= 0) {
        const from = input.streams[packet.streamIndex];
        const to = output.streams[packet.streamIndex];
        packet.rescaleTs(from.timeBase, to.timeBase);
        packet.pos = -1n;
        check(output.interleavedWriteFrameSync(packet), 'write packet');
        packet.unref();
    }
    check(output.writeTrailerSync(), 'write trailer');
    output.closeOutputSync();
    output.freeContext();
    input.closeInputSync();
}

function toMs(value, timeBase) {
    if (value === null || value === undefined || value === -9223372036854775808n)
        return null;
    return Number((value * BigInt(timeBase.num) * 1000n) / BigInt(timeBase.den));
}

function packets(file) {
    const input = openInput(file);
    const packet = new Packet();
    packet.alloc();
    while (input.readFrameSync(packet) >= 0) {
        const stream = input.streams[packet.streamIndex];
        const par = stream.codecpar;
        console.log(JSON.stringify({
            stream: packet.streamIndex,
            type: MEDIA_TYPES[par.codecType] ?? String(par.codecType),
            codec: avGetCodecName(par.codecId),
            pts: toMs(packet.pts, stream.timeBase),
            dts: toMs(packet.dts, stream.timeBase),
            size: packet.size,
            key: (packet.flags & AV_PKT_FLAG_KEY) !== 0,
            pos: Number(packet.pos),
        }));
        packet.unref();
    }
    input.closeInputSync();
}

function streams(file) {
    const input = openInput(file);
    for (const stream of input.streams) {
        const par = stream.codecpar;
        const sar = stream.sampleAspectRatio;
        const rate = stream.avgFrameRate;
        console.log(JSON.stringify({
            stream: stream.index,
            type: MEDIA_TYPES[par.codecType] ?? String(par.codecType),
            codec: avGetCodecName(par.codecId),
            width: par.width,
            height: par.height,
            sar: sar && sar.den ? `${sar.num}:${sar.den}` : null,
            profile: par.profile,
            level: par.level,
            sampleRate: par.sampleRate,
            channels: par.channels,
            bitRate: Number(par.bitRate),
            avgFrameRate: rate ? `${rate.num}/${rate.den}` : null,
            extradataSize: par.extradataSize,
        }));
    }
    input.closeInputSync();
}

const [command, ...args] = process.argv.slice(2);
try {
    if (command === 'remux' && args.length >= 2)
        remux(args[0], args[1], args[2]);
    else if (command === 'packets' && args.length === 1)
        packets(args[0]);
    else if (command === 'streams' && args.length === 1)
        streams(args[0]);
    else if (command === 'version')
        console.log(av.getFFmpegInfo().version);
    else {
        console.error('usage: ffmpeg8.mjs remux INPUT OUTPUT [FLVFLAGS] | packets FILE | streams FILE | version');
        process.exit(1);
    }
} catch (error) {
    console.error(`ffmpeg8.mjs: ${error.message}`);
    process.exit(2);
}
