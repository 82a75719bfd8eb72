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
//   transcribe ENC DEC JOINT BLANK MAX REPEATS
//                               -> "ok MEDIAN_SECONDS ENCODER_SECONDS TOKENS
//                                       ENCODER_PROCESSOR_SECONDS"
//                                  (a transducer's greedy decode: ENC run on
//                                  its inputs, then over the encoder_length
//                                  frames of its "encoder" [1, D, T] the joint
//                                  JOINT (decoder_step, encoder_step ->
//                                  token_id) and, after each token, the
//                                  prediction network DEC (targets,
//                                  target_length, h_in, c_in -> decoder,
//                                  h_out, c_out), at most MAX tokens a frame;
//                                  the last figure is the processor time
//                                  every thread of this process spent in the
//                                  encoder run, which on a shared machine
//                                  does not follow the cores others leave)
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
    if (command === 'transcribe') {
        const [, , decId, jointId, blankText, maxText, repeatText] = words;
        const dec = sessions.get(decId), joint = sessions.get(jointId);
        if (!dec || !joint) throw new Error('no session ' + decId + ' or ' + jointId);
        const blank = parseInt(blankText, 10), most = parseInt(maxText, 10);
        const totals = [], encoders = [], processors = [];
        let tokens = 0;
        for (let r = 0; r < parseInt(repeatText, 10); ++r) {
            const start = process.hrtime.bigint();
            const used = process.cpuUsage();
            const out = await entry.session.run(entry.feeds);
            const encoded = out.encoder;
            encoders.push(Number(process.hrtime.bigint() - start) / 1e9);
            const spent = process.cpuUsage(used);
            processors.push((spent.user + spent.system) / 1e6);
            const [, width, length] = encoded.dims;
            const frames = out.encoder_length ? Math.min(length, Number(out.encoder_length.data[0])) : length;
            const predict = async (token, h, c) => dec.session.run({
                targets: new ort.Tensor('int32', Int32Array.from([token]), [1, 1]),
                target_length: new ort.Tensor('int32', Int32Array.from([1]), [1]),
                h_in: h, c_in: c,
            });
            const zeros = dec.feeds.h_in;
            let p = await predict(blank, zeros, zeros);
            tokens = 0;
            for (let t = 0; t < frames; ++t) {
                const step = new Float32Array(width);
                for (let d = 0; d < width; ++d) step[d] = encoded.data[d * length + t];
                const encoderStep = new ort.Tensor('float32', step, [1, width, 1]);
                for (let symbols = 0; symbols < most; ++symbols) {
                    const j = await joint.session.run({decoder_step: p.decoder, encoder_step: encoderStep});
                    const k = Number(j.token_id.data[0]);
                    if (k === blank) break;
                    ++tokens;
                    p = await predict(k, p.h_out, p.c_out);
                }
            }
            totals.push(Number(process.hrtime.bigint() - start) / 1e9);
        }
        const middle = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];
        return 'ok ' + middle(totals) + ' ' + middle(encoders) + ' ' + tokens + ' ' + middle(processors);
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
