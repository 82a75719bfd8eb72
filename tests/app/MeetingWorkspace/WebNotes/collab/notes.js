// The notes of a shared document as the editor page keeps them: blocks
// (paragraphs, headings, …) holding text.
"use strict";
const Y = require("yjs");

function textOfXmlText(node) {
  return node
    .toDelta()
    .map((op) => (typeof op.insert === "string" ? op.insert : ""))
    .join("");
}

// Each block's text, one line each.
function plainText(fragment) {
  const lines = [];
  const walk = (node) => {
    for (const child of node.toArray()) {
      if (child instanceof Y.XmlText) continue;
      const texts = child.toArray().filter((c) => c instanceof Y.XmlText);
      if (texts.length) lines.push(texts.map(textOfXmlText).join(""));
      else walk(child);
    }
  };
  walk(fragment);
  return lines.join("\n");
}

// The first text node holding NEEDLE, and the offset just after it.
function findText(fragment, needle) {
  let found = null;
  const walk = (node) => {
    for (const child of node.toArray()) {
      if (found) return;
      if (child instanceof Y.XmlText) {
        const at = textOfXmlText(child).indexOf(needle);
        if (at >= 0) found = { node: child, offset: at + needle.length };
      } else {
        walk(child);
      }
    }
  };
  walk(fragment);
  return found;
}

// Calls ONLINE with each line of standard input, and ONEND when it ends.
function readLines(onLine, onEnd) {
  let input = "";
  process.stdin.setEncoding("utf8");
  process.stdin.on("data", (chunk) => {
    input += chunk;
    let end;
    while ((end = input.indexOf("\n")) >= 0) {
      const line = input.slice(0, end).trim();
      input = input.slice(end + 1);
      if (line) onLine(line);
    }
  });
  process.stdin.on("end", onEnd);
}

module.exports = { plainText, findText, textOfXmlText, readLines };
