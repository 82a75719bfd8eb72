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

module.exports = { plainText, findText, textOfXmlText };
