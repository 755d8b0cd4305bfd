// Folders of many tasks for the web view's checks and benchmarks.

// The lines of n tasks as the core's add writes them, one a second: those
// of the template's one task again, with the next id, time, title and
// inbox ordering key.
export function taskLines(n, template) {
  const digits = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
  const after = (key) => {  // the key after the last one, with no upper bound
    let z = 0;
    while (z < key.length && key[z] === 'z') z++;
    // The run of "z", one digit more than it is long, at most one more than the key.
    const width = Math.min(z + Math.min(z, 7) + 1, key.length + 1);
    const d = [...key.slice(0, width).padEnd(width, '0')].map((c) => digits.indexOf(c));
    let i = width - 1;
    while (d[i] === 61) d[i--] = 0;
    d[i] += 1;
    return d.map((v) => digits[v]).join('').replace(/0+$/, '');
  };
  const bits = template[0].e.replace(/-/g, '').slice(16);
  const out = [];
  let seq = 0;
  let key = '';
  for (let i = 0; i < n; i++) {
    const ts = template[0].ts + 1000 * i;
    const h = ts.toString(16).padStart(12, '0') + '8001' + bits;
    const e = [h.slice(0, 8), h.slice(8, 12), h.slice(12, 16), h.slice(16, 20), h.slice(20)].join('-');
    key = after(key);
    for (const f of template) {
      const v = f.a === 'title' ? `task ${i}` : f.a === 'order/inbox' ? key : f.v;
      out.push(JSON.stringify({ seq: ++seq, dev: f.dev, ts, e, a: f.a, v, by: f.by }));
    }
  }
  return out;
}

