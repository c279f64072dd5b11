// The same round trips as cdp_bench, through puppeteer-core, against the browser cdp_bench started.
// Usage: node puppeteer_bench.mjs <browser ws url> <count> <bursts>. Prints one JSON line.
// Pipelined: one untimed burst of <count>, then the median rate of <bursts> timed ones, as cdp_bench.
import puppeteer from 'puppeteer-core';

const [, , endpoint, countText, burstsText] = process.argv;
const count = Number(countText ?? 2000);
const bursts = Number(burstsText ?? 5);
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

const seq = [];
for (let i = 0; i < count; i++) {
  const t0 = now();
  await session.send('Runtime.evaluate', params);
  seq.push(now() - t0);
}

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

await burst([]);
const pipe = [];
const rates = [];
for (let b = 0; b < bursts; b++) rates.push(await burst(pipe));
rates.sort((a, b) => a - b);

const s = stats(seq);
const p = stats(pipe);
console.log(JSON.stringify({
  seq_median_us: s.median, seq_p99_us: s.p99,
  pipe_median_us: p.median, pipe_p99_us: p.p99,
  pipe_per_sec: rates[Math.floor(rates.length / 2)],
}));
await session.detach();
await browser.disconnect();
