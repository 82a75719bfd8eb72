// The stock co-editing room server on loopback: y-websocket's own
// connection handling (rooms by path, sync and presence relayed to every
// member), on a port the system picks, printed as "port N". With
// FORWARD_HTTP=PORT set, every plain HTTP request goes on to that port of
// loopback (a scripted service), so one address serves both the REST calls
// and the co-editing socket, as the real service does. Commands on
// standard input, one per line: "dump ROOM" prints that room's notes as a
// JSON line. Ends when its input ends, so it never outlives the test.
"use strict";
const http = require("http");
const WebSocket = require("ws");
const { setupWSConnection, docs } = require("y-websocket/bin/utils");
const { plainText, readLines } = require("./notes");

const forward = Number(process.env.FORWARD_HTTP || 0);
const server = http.createServer((request, response) => {
  if (!forward) {
    response.writeHead(200, { "Content-Type": "text/plain" });
    response.end("rooms");
    return;
  }
  const upstream = http.request(
    { host: "127.0.0.1", port: forward, method: request.method, path: request.url, headers: request.headers },
    (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    },
  );
  upstream.on("error", () => {
    response.writeHead(502);
    response.end();
  });
  request.pipe(upstream);
});
const wss = new WebSocket.Server({ noServer: true });
wss.on("connection", setupWSConnection);
server.on("upgrade", (request, socket, head) => {
  wss.handleUpgrade(request, socket, head, (ws) => wss.emit("connection", ws, request));
});
server.listen(Number(process.env.PORT || 0), "127.0.0.1", () => {
  process.stdout.write(`port ${server.address().port}\n`);
});

readLines(
  (line) => {
    const [command, room] = line.split(/\s+/);
    if (command === "dump") {
      const doc = docs.get(room);
      const fragment = doc ? doc.getXmlFragment("default") : null;
      process.stdout.write(JSON.stringify({ room, text: fragment ? plainText(fragment) : null }) + "\n");
    }
  },
  () => process.exit(0),
);
