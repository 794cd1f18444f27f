// The test agents' reader of standard input: one call of `onLine` for each line that is not
// blank (without its "\n"), and `onEnd` once the input ends.
import process from "node:process";

export function readLines(onLine, onEnd) {
  let buf = "";
  process.stdin.on("data", (data) => {
    buf += data.toString("utf8");
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      if (line.trim()) onLine(line);
    }
  });
  process.stdin.on("end", onEnd);
}
