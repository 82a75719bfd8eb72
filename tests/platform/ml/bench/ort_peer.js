// The ONNX Runtime side of ml_program_bench: runs ONNX files on the CPU
// with onnxruntime-node, on request, so the benchmark can take turns
// between our runtime and this one. One command a line on standard input,
// one answer a line on standard output:
//
//   load ID FILE THREADS        -> "ok SECONDS" (session creation time)
//   input ID NAME DTYPE DIMS RAW -> "ok" (DTYPE float32 | int32, DIMS 1x80x3000,
//                                    RAW a file of the values, little-endian)
//   run ID REPEATS OUT          -> "ok MEDIAN_SECONDS" (OUT receives the first
//                                    output of the last run, as float32)
//   drop ID                     -> "ok"
//
// Any failure answers "error TEXT".

const fs = require('fs');
const readline = require('readline');
let ort;
try {
    ort = require('onnxruntime-node');
} catch (e) {
    process.stdout.write('error onnxruntime-node cannot be loaded: ' + e.message.split('\n')[0] + '\n');
    process.exit(0);
}

process.stdout.write('ready\n');
const sessions = new Map();

async function handle(words) {
    const [command, id] = words;
    if (command === 'load') {
        const threads = parseInt(words[3], 10);
        const start = process.hrtime.bigint();
        const session = await ort.InferenceSession.create(words[2], {
            intraOpNumThreads: threads,
            interOpNumThreads: 1,
            executionMode: 'sequential',
            graphOptimizationLevel: 'all',
        });
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        sessions.set(id, {session, feeds: {}});
        return 'ok ' + seconds;
    }
    const entry = sessions.get(id);
    if (!entry) throw new Error('no session ' + id);
    if (command === 'input') {
        const [, , name, dtype, dims, raw] = words;
        const bytes = fs.readFileSync(raw);
        const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
        const data = dtype === 'int32' ? new Int32Array(buffer) : new Float32Array(buffer);
        entry.feeds[name] = new ort.Tensor(dtype, data, dims.split('x').map(Number));
        return 'ok';
    }
    if (command === 'run') {
        const repeats = parseInt(words[2], 10);
        const times = [];
        let result;
        for (let i = 0; i < repeats; ++i) {
            const start = process.hrtime.bigint();
            result = await entry.session.run(entry.feeds);
            times.push(Number(process.hrtime.bigint() - start) / 1e9);
        }
        times.sort((a, b) => a - b);
        const first = result[entry.session.outputNames[0]];
        fs.writeFileSync(words[3], Buffer.from(new Float32Array(first.data).buffer));
        return 'ok ' + times[Math.floor(times.length / 2)];
    }
    if (command === 'drop') {
        await entry.session.release();
        sessions.delete(id);
        return 'ok';
    }
    throw new Error('unknown command ' + command);
}

const lines = readline.createInterface({input: process.stdin});
let queue = Promise.resolve();
lines.on('line', (line) => {
    queue = queue.then(async () => {
        let answer;
        try {
            answer = await handle(line.trim().split(/\s+/));
        } catch (e) {
            answer = 'error ' + String(e.message || e).split('\n')[0];
        }
        process.stdout.write(answer + '\n');
    });
});
