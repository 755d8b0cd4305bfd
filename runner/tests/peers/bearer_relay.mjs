// A loopback relay in front of an MCP node that adds an agent key as the
// bearer: for clients that cannot send one (the conformance suite). Every
// request header is passed on as it came, Host and Origin included, and
// the answer streams back as the node sends it.
//
// node bearer_relay.mjs <target origin> <key>; prints its own port.
import http from "node:http";

const [target, key] = process.argv.slice(2);
if (!target || !key) {
  console.error("usage: bearer_relay.mjs <target origin> <key>");
  process.exit(2);
}
const upstream = new URL(target);

const server = http.createServer((req, res) => {
  const headers = { ...req.headers, authorization: `Bearer ${key}` };
  const out = http.request(
    { host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers },
    (answer) => {
      res.writeHead(answer.statusCode, answer.rawHeaders);
      answer.pipe(res);
    },
  );
  out.on("error", (e) => {
    res.writeHead(502, { "content-type": "text/plain" });
    res.end(`relay: ${e.message}`);
  });
  req.pipe(out);
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
