// Reads one recorded stream through the official SDK of its protocol, with the SDK's streaming
// iterator, the delta texts joined as a caller would show them. Prints one JSON line: the
// wall-clock microseconds (since the epoch) of the last run's start, of its last delta and of the
// delta before it, the bytes of text and the number of deltas.
// Usage: node sdk_read.mjs openai|anthropic|gemini BASE_URL RUNS
import OpenAI from "openai";
import Anthropic from "@anthropic-ai/sdk";
import { GoogleGenAI } from "@google/genai";

const [protocol, base, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? "1");
const nowUs = () => Math.round((performance.timeOrigin + performance.now()) * 1000);

async function once() {
  let text = "";
  let deltas = 0;
  let last = 0;
  let previous = 0;
  const start = nowUs();
  if (protocol === "openai") {
    const client = new OpenAI({ apiKey: "sk-bench", baseURL: base + "/v1", maxRetries: 0 });
    const stream = await client.chat.completions.create({ model: "bench", messages: [{ role: "user", content: "go" }], stream: true });
    for await (const chunk of stream) {
      const d = chunk.choices[0]?.delta?.content;
      if (d) {
        text += d;
        deltas++;
        previous = last;
        last = nowUs();
      }
    }
  } else if (protocol === "anthropic") {
    const client = new Anthropic({ apiKey: "sk-bench", baseURL: base, maxRetries: 0 });
    const stream = await client.messages.create({ model: "bench", max_tokens: 1024, messages: [{ role: "user", content: "go" }], stream: true });
    for await (const event of stream) {
      if (event.type === "content_block_delta" && event.delta.type === "text_delta" && event.delta.text) {
        text += event.delta.text;
        deltas++;
        previous = last;
        last = nowUs();
      }
    }
  } else {
    const ai = new GoogleGenAI({ apiKey: "bench-key", httpOptions: { baseUrl: base } });
    const stream = await ai.models.generateContentStream({ model: "bench", contents: "go" });
    for await (const chunk of stream) {
      for (const part of chunk.candidates?.[0]?.content?.parts ?? []) {
        if (part.text) {
          text += part.text;
          deltas++;
          previous = last;
        last = nowUs();
        }
      }
    }
  }
  return { start_us: start, last_delta_us: last, previous_delta_us: previous, text_bytes: Buffer.byteLength(text), deltas };
}

// The runs before the last warm the SDK up; only the last is reported.
let result;
for (let i = 0; i < runs; i++) result = await once();
console.log(JSON.stringify(result));
