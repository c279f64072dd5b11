// The same round trips as cdp_bench, through puppeteer-core, against the browser cdp_bench started.
// Usage: node puppeteer_bench.mjs <browser ws url> <count>. Connects, warms up, prints "ready",
// then answers each line on stdin with one JSON line, so that cdp_bench can take turns with it:
//   seq    <count> sequential round trips: {"seq_median_us", "seq_p99_us"}
//   warm   one untimed pipelined burst of <count>: {}
//   burst  one timed pipelined burst of <count>: {"per_sec"}
//   stats  the timed bursts' round trips since the last stats: {"pipe_median_us", "pipe_p99_us"}
import puppeteer from 'puppeteer-core';
import readline from 'node:readline';

const [, , endpoint, countText] = process.argv;
const count = Number(countText ?? 2000);
const params = { expression: '1+1', returnByValue: true };

const browser = await puppeteer.connect({ browserWSEndpoint: endpoint, defaultViewport: null });
const page = (await browser.pages())[0] ?? (await browser.newPage());
const session = await page.createCDPSession();

const now = () => Number(process.hrtime.bigint()) / 1000; // microseconds
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], p99: s[Math.min(s.length - 1, Math.floor(s.length * 0.99))] };
};

for (let i = 0; i < 200; i++) await session.send('Runtime.evaluate', params);

const burst = async (latencies) => {
  const start = now();
  await Promise.all(
    Array.from({ length: count }, () => {
      const t0 = now();
      return session.send('Runtime.evaluate', params).then(() => latencies.push(now() - t0));
    }),
  );
  return (count / (now() - start)) * 1e6;
};

let pipe = [];
const commands = {
  seq: async () => {
    const seq = [];
    for (let i = 0; i < count; i++) {
      const t0 = now();
      await session.send('Runtime.evaluate', params);
      seq.push(now() - t0);
    }
    const s = stats(seq);
    return { seq_median_us: s.median, seq_p99_us: s.p99 };
  },
  warm: async () => {
    await burst([]);
    return {};
  },
  burst: async () => ({ per_sec: await burst(pipe) }),
  stats: async () => {
    const p = stats(pipe);
    pipe = [];
    return { pipe_median_us: p.median, pipe_p99_us: p.p99 };
  },
};

console.log('ready');
const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const command = commands[line.trim()];
  console.log(JSON.stringify(command ? await command() : { error: `unknown command: ${line}` }));
}
await session.detach();
await browser.disconnect();
