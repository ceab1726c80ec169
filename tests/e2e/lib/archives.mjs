// Archives written and read byte by byte in the tests, independent of the daemon's archive
// library: ustar and RAR 4 writers for crafted (hostile) entries, and a zip reader.
import { crc32, inflateRawSync } from 'node:zlib';

function octal(n, width) {
  return n.toString(8).padStart(width - 1, '0') + '\0';
}

// entries: { name, type: 'file' | 'dir' | 'symlink' | 'hardlink', data, link }
export function tar(entries) {
  const blocks = [];
  for (const e of entries) {
    const data = Buffer.from(e.type === 'file' ? e.data ?? '' : '');
    const h = Buffer.alloc(512);
    h.write(e.name, 0, 100);
    h.write(octal(e.type === 'dir' ? 0o755 : 0o644, 8), 100);
    h.write(octal(0, 8), 108);
    h.write(octal(0, 8), 116);
    h.write(octal(data.length, 12), 124);
    h.write(octal(Math.floor(Date.now() / 1000), 12), 136);
    h.write(' '.repeat(8), 148);
    h.write({ file: '0', dir: '5', symlink: '2', hardlink: '1' }[e.type], 156);
    if (e.link) h.write(e.link, 157, 100);
    h.write('ustar\0' + '00', 257);
    let sum = 0;
    for (const b of h) sum += b;
    h.write(sum.toString(8).padStart(6, '0') + '\0 ', 148);
    blocks.push(h, data, Buffer.alloc((512 - (data.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return Buffer.concat(blocks);
}

// A RAR 4 archive of stored entries; mode is the Unix mode (a link's data is its target).
export function rar4(entries) {
  const parts = [Buffer.from('Rar!\x1a\x07\x00', 'latin1')];
  const block = (rest) => {
    const crc = Buffer.alloc(2);
    crc.writeUInt16LE(crc32(rest) & 0xffff);
    parts.push(crc, rest);
  };
  block(Buffer.from([0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0]));
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const data = Buffer.from(e.data ?? '');
    const h = Buffer.alloc(30 + name.length);
    const dir = (e.mode & 0o170000) === 0o040000;
    h.writeUInt8(0x74, 0);
    h.writeUInt16LE(0x8000 | (dir ? 0xe0 : 0), 1);
    h.writeUInt16LE(32 + name.length, 3);
    h.writeUInt32LE(data.length, 5);
    h.writeUInt32LE(data.length, 9);
    h.writeUInt8(3, 13);
    h.writeUInt32LE(crc32(data), 14);
    h.writeUInt32LE(0x5a210000, 18);
    h.writeUInt8(20, 22);
    h.writeUInt8(0x30, 23);
    h.writeUInt16LE(name.length, 24);
    h.writeUInt32LE(e.mode, 26);
    name.copy(h, 30);
    block(h);
    parts.push(data);
  }
  block(Buffer.from([0x7b, 0, 0x40, 7, 0]));
  return Buffer.concat(parts);
}

// The entries of a zip (from its central directory) with their inflated content.
export function readZip(buf) {
  let end = buf.length - 22;
  while (end >= 0 && buf.readUInt32LE(end) !== 0x06054b50) end--;
  if (end < 0) throw new Error('no end of central directory');
  let count = buf.readUInt16LE(end + 10);
  let off = buf.readUInt32LE(end + 16);
  const out = [];
  while (count-- > 0) {
    if (buf.readUInt32LE(off) !== 0x02014b50) throw new Error('bad central directory');
    const method = buf.readUInt16LE(off + 10);
    let csize = buf.readUInt32LE(off + 20);
    const nameLen = buf.readUInt16LE(off + 28);
    const extraLen = buf.readUInt16LE(off + 30);
    const commentLen = buf.readUInt16LE(off + 32);
    let local = buf.readUInt32LE(off + 42);
    const name = buf.subarray(off + 46, off + 46 + nameLen).toString('utf8');
    // Zip64 sizes and offsets live in the extra field when the plain ones are all ones.
    const extra = buf.subarray(off + 46 + nameLen, off + 46 + nameLen + extraLen);
    for (let i = 0; i + 4 <= extra.length; ) {
      const id = extra.readUInt16LE(i), len = extra.readUInt16LE(i + 2);
      if (id === 1) {
        let j = i + 4;
        if (buf.readUInt32LE(off + 24) === 0xffffffff) j += 8;
        if (csize === 0xffffffff) (csize = Number(extra.readBigUInt64LE(j))), (j += 8);
        if (local === 0xffffffff) local = Number(extra.readBigUInt64LE(j));
      }
      i += 4 + len;
    }
    const lname = buf.readUInt16LE(local + 26), lextra = buf.readUInt16LE(local + 28);
    const raw = buf.subarray(local + 30 + lname + lextra, local + 30 + lname + lextra + csize);
    out.push({ name, method, data: method === 8 ? inflateRawSync(raw) : Buffer.from(raw) });
    off += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}
