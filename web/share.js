// A program in a link: its files as JSON, deflated and in base64url, in
// the fragment of the page's address, which no request sends to a server.
const prefix = 'files=';

// The most a link's files may take: a link that inflates past it (a
// deflate bomb) is refused rather than filling the page's memory.
const maxSize = 16 * 1024 * 1024;

async function pipe(bytes, stream) {
  const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
  const chunks = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > maxSize) {
      await reader.cancel();
      throw new Error('too large');
    }
    chunks.push(value);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

function toBase64url(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  const b = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = new Uint8Array(b.length);
  for (let i = 0; i < b.length; ++i) bytes[i] = b.charCodeAt(i);
  return bytes;
}

// The fragment for `files` ({ name: text }, the first the main file), with its '#'.
export async function encodeFiles(files) {
  const json = new TextEncoder().encode(JSON.stringify(files));
  return '#' + prefix + toBase64url(await pipe(json, new CompressionStream('deflate-raw')));
}

// The files of a fragment, or null when it holds none (or is damaged).
export async function decodeFiles(hash) {
  if (!hash.startsWith('#' + prefix)) return null;
  try {
    const json = await pipe(fromBase64url(hash.slice(1 + prefix.length)), new DecompressionStream('deflate-raw'));
    const files = JSON.parse(new TextDecoder().decode(json));
    if (typeof files !== 'object' || files === null || Array.isArray(files)) return null;
    for (const [name, text] of Object.entries(files)) {
      if (typeof text !== 'string' || name === '' || name.includes('/')) return null;
    }
    return Object.keys(files).length ? files : null;
  } catch {
    return null;
  }
}
