// A headless member of a co-editing room: a shared document joined through
// y-websocket's own provider. Usage: node client.js SERVER_URL ROOM NAME.
// Commands on standard input, one JSON object per line, each answered by
// one JSON line:
//   {"op":"synced"}                          once the room is in step
//   {"op":"insert","after":T,"text":S}       types S just after the first T
//   {"op":"append","text":S}                 adds a paragraph S at the end
//   {"op":"edits","count":N,"every":MS}      N one-letter edits in the first
//                                            paragraph, one every MS ms
//   {"op":"count","char":C,"count":N}        once the notes hold N of C: the time
//   {"op":"dump"}                            the notes, one line per block
//   {"op":"cursor","after":T,"color":C,"name":N}
//                                            shows its caret just after the
//                                            first T, named N in colour C
//   {"op":"disconnect"} / {"op":"connect"}
// Ends when its input ends.
"use strict";
const Y = require("yjs");
const WebSocket = require("ws");
const { WebsocketProvider } = require("y-websocket");
const { plainText, findText, textOfXmlText, readLines } = require("./notes");

const [serverUrl, room, name] = process.argv.slice(2);
const doc = new Y.Doc();
const fragment = doc.getXmlFragment("default");
const provider = new WebsocketProvider(serverUrl, room, doc, { WebSocketPolyfill: WebSocket });
provider.awareness.setLocalStateField("user", { id: name, name, color: "#0e7490" });

function answer(value) {
  process.stdout.write(JSON.stringify(value) + "\n");
}

function whenSynced(done) {
  if (provider.synced) return done();
  provider.once("synced", () => done());
}

function firstText() {
  const walk = (node) => {
    for (const child of node.toArray()) {
      if (child instanceof Y.XmlText) return child;
      const inner = walk(child);
      if (inner) return inner;
    }
    return null;
  };
  return walk(fragment);
}

function run(command) {
  switch (command.op) {
    case "synced":
      return whenSynced(() => answer({ ok: true }));
    case "insert": {
      const at = findText(fragment, command.after);
      if (!at) return answer({ ok: false, text: plainText(fragment) });
      at.node.insert(at.offset, command.text);
      return answer({ ok: true });
    }
    case "append": {
      const paragraph = new Y.XmlElement("paragraph");
      paragraph.insert(0, [new Y.XmlText(command.text)]);
      fragment.insert(fragment.length, [paragraph]);
      return answer({ ok: true });
    }
    case "edits": {
      let left = command.count;
      const step = () => {
        const text = firstText();
        if (text) text.insert(Math.floor(Math.random() * (textOfXmlText(text).length + 1)), "b");
        if (--left > 0) setTimeout(step, command.every);
        else answer({ ok: true, at: Date.now() });
      };
      return step();
    }
    case "count": {
      // Waits until the first blocks (where the edits go) hold COUNT of
      // CHAR; answers the time then.
      const head = () => fragment.toArray().slice(0, 4).map((block) => plainText({ toArray: () => [block] })).join("");
      const reached = () => (head().split(command.char).length - 1) >= command.count;
      if (reached()) return answer({ ok: true, at: Date.now() });
      const check = () => {
        if (!reached()) return;
        fragment.unobserveDeep(check);
        answer({ ok: true, at: Date.now() });
      };
      return fragment.observeDeep(check);
    }
    case "cursor": {
      const at = findText(fragment, command.after);
      if (!at) return answer({ ok: false, text: plainText(fragment) });
      const here = Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(at.node, at.offset));
      provider.awareness.setLocalStateField("user", { id: name, name: command.name || name, color: command.color });
      provider.awareness.setLocalStateField("cursor", { anchor: here, head: here });
      return answer({ ok: true });
    }
    case "dump":
      return answer({ text: plainText(fragment) });
    case "disconnect":
      provider.disconnect();
      return answer({ ok: true });
    case "connect":
      provider.connect();
      return answer({ ok: true });
    default:
      return answer({ ok: false, error: `unknown op ${command.op}` });
  }
}

readLines(
  (line) => run(JSON.parse(line)),
  () => {
    provider.destroy();
    process.exit(0);
  },
);
