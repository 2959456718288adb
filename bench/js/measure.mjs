// Timing shared by the reference measurements: warm the work up, then run it
// in passes for about a second and print "ns_per_pass <value>".
export function measure(pass, { warmupMs = 300, measureMs = 1000 } = {}) {
  let sink = 0;
  const until = (ms, fn) => {
    const end = process.hrtime.bigint() + BigInt(ms) * 1000000n;
    let passes = 0;
    while (process.hrtime.bigint() < end) { sink += fn(); passes++; }
    return passes;
  };
  until(warmupMs, pass);
  const start = process.hrtime.bigint();
  const passes = until(measureMs, pass);
  const elapsed = Number(process.hrtime.bigint() - start);
  console.log(`ns_per_pass ${(elapsed / passes).toFixed(1)}`);
  console.log(`passes ${passes} sink ${sink}`);
}
