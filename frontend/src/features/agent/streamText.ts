// The text of one streamed reasoning or answer, kept as runs of characters placed by their
// character offsets (code points, as the back end counts them), each run stored in chunks.
//
// A long answer (megabytes) grows by small pieces many times a second: keeping it in chunks lets
// the screen redraw only the last chunk, and lets a chunk end on a line break so each chunk can
// be laid out as a block of its own.

// A chunk grows up to this many UTF-16 units before a new one is begun.
export const CHUNK_UNITS = 16_384;
// A full chunk is cut at its last line break when that lies past this share of it.
export const CHUNK_BREAK_SHARE = 0.5;

export interface Run {
  // Character offset of the run's first character.
  readonly start: number;
  // Characters in the run.
  readonly length: number;
  readonly chunks: readonly string[];
}

// Runs in order of `start`, none touching another (pieces that meet are one run).
export type StreamText = readonly Run[];

export function charCount(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0xdc00 || c > 0xdfff) n++;
  }
  return n;
}

// Where a chunk of `text` may end at most `max` units in, without parting a surrogate pair.
function safeCut(text: string, max: number): number {
  if (max >= text.length) return text.length;
  const c = text.charCodeAt(max - 1);
  return c >= 0xd800 && c <= 0xdbff ? max - 1 : max;
}

function cutPoint(text: string): number {
  const hard = safeCut(text, CHUNK_UNITS);
  const nl = text.lastIndexOf("\n", hard - 1);
  return nl >= Math.floor(CHUNK_UNITS * CHUNK_BREAK_SHARE) ? nl + 1 : hard;
}

// The chunks with `text` added at the end.
export function appendChunks(chunks: readonly string[], text: string): string[] {
  if (!text) return chunks.slice();
  const out = chunks.slice(0, -1);
  let last = (chunks[chunks.length - 1] ?? "") + text;
  while (last.length > CHUNK_UNITS) {
    const at = cutPoint(last);
    out.push(last.slice(0, at));
    last = last.slice(at);
  }
  out.push(last);
  return out;
}

function runOf(start: number, text: string, length = charCount(text)): Run {
  return { start, length, chunks: appendChunks([], text) };
}

export function runText(run: Run): string {
  return run.chunks.join("");
}

// The text as the screen shows it: the runs one after the other.
export function streamString(text: StreamText): string {
  return text.map(runText).join("");
}

export function streamLength(text: StreamText): number {
  return text.reduce((n, r) => n + r.length, 0);
}

export function streamStart(text: StreamText): number {
  return text[0]?.start ?? 0;
}

// `text` laid at `start` over the runs: where both have a character the existing one stays.
// Gives the same array when nothing changed.
export function layPiece(runs: StreamText, start: number, text: string): StreamText {
  if (!text) return runs;
  const length = charCount(text);
  const end = start + length;
  if (runs.length === 0) return [runOf(start, text, length)];
  const last = runs[runs.length - 1]!;
  // The usual case: the next piece right after the text so far.
  if (start === last.start + last.length) {
    return [...runs.slice(0, -1), { start: last.start, length: last.length + length, chunks: appendChunks(last.chunks, text) }];
  }
  // Runs the piece overlaps or touches become one with it.
  const first = runs.findIndex((r) => r.start + r.length >= start);
  let stop = first;
  while (stop >= 0 && stop < runs.length && runs[stop]!.start <= end) stop++;
  if (first < 0 || stop === first) {
    // Apart from every run: a run of its own, in place.
    const at = first < 0 ? runs.length : first;
    return [...runs.slice(0, at), runOf(start, text, length), ...runs.slice(at)];
  }
  const touched = runs.slice(first, stop);
  const from = Math.min(start, touched[0]!.start);
  const to = Math.max(end, touched[touched.length - 1]!.start + touched[touched.length - 1]!.length);
  if (touched.length === 1 && from === touched[0]!.start && to === touched[0]!.start + touched[0]!.length) return runs;
  const cells: (string | undefined)[] = new Array(to - from);
  for (const r of touched) {
    let i = r.start - from;
    for (const ch of runText(r)) cells[i++] = ch;
  }
  let i = start - from;
  for (const ch of text) {
    if (cells[i] === undefined) cells[i] = ch;
    i++;
  }
  const merged = cells.join("");
  return [...runs.slice(0, first), runOf(from, merged, to - from), ...runs.slice(stop)];
}
