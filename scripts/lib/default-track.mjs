// The JSON lines of tests/support/ffmpeg8.mjs (packets or streams) on stdin, those of the default
// track of each kind (its lowest stream index), or of stream STREAM alone, on stdout as ffprobe's
// compact lines of FIELDS.
//   node default-track.mjs FIELD,FIELD... [STREAM] <records.jsonl
import fs from 'node:fs';

const fields = process.argv[2].split(',');
const lines = fs.readFileSync(0, 'utf8').split('\n').filter(Boolean);
const records = lines.map((line) => JSON.parse(line));
const first = {};
for (const r of records)
    if (!(r.type in first) || r.stream < first[r.type]) first[r.type] = r.stream;
const only = process.argv[3] === undefined ? undefined : Number(process.argv[3]);
const kept = (r) => (only === undefined ? first[r.type] === r.stream : r.stream === only);
for (const r of records.filter(kept)) {
    const named = { codec_type: r.type, codec_name: r.codec, sample_rate: r.sampleRate,
                    flags: r.key ? 'K_' : '__' };
    console.log(fields.map((f) => `${f}=${f in named ? named[f] : r[f]}`).join('|'));
}
