// The notes as HTML, as text and as a shared document's saved state.
import * as Y from "yjs";
import { DOMParser as ModelParser, DOMSerializer } from "prosemirror-model";
import { initProseMirrorDoc, updateYFragment, yXmlFragmentToProseMirrorRootNode } from "y-prosemirror";
import { schema } from "./schema.js";

// The shared document's one part: the notes, as the service's editor
// names it.
export const FRAGMENT = "default";

const parser = ModelParser.fromSchema(schema);
const serializer = DOMSerializer.fromSchema(schema);

// HTML read in an inert document (nothing in it runs or loads) and kept
// only as far as the schema knows it.
export function parseHTML(html) {
  const dom = new window.DOMParser().parseFromString(typeof html === "string" ? html : "", "text/html");
  return parser.parse(dom.body);
}

function isBlank(doc) {
  return doc.childCount === 0 || (doc.childCount === 1 && doc.firstChild.type.name === "paragraph" && doc.firstChild.content.size === 0);
}

// The notes as HTML; an empty document is the empty text.
export function htmlOf(doc) {
  if (isBlank(doc)) return "";
  const holder = document.createElement("div");
  holder.appendChild(serializer.serializeFragment(doc.content));
  return holder.innerHTML;
}

export function textOf(doc) {
  return doc.textBetween(0, doc.content.size, "\n", "\n");
}

// Whether two HTML texts hold the same notes, as this editor writes them.
export function sameNotes(a, b) {
  return htmlOf(parseHTML(a)) === htmlOf(parseHTML(b));
}

export function fragmentDoc(fragment) {
  return yXmlFragmentToProseMirrorRootNode(fragment, schema);
}

// Fills an empty fragment with DOC; returns how the fragment's parts map
// to DOC's nodes, so an editor can show DOC as it is (none for a blank DOC).
export function fill(fragment, doc) {
  if (isBlank(doc)) return null;
  const meta = { mapping: new Map(), isOMark: new Map() };
  fragment.doc.transact(() => updateYFragment(fragment.doc, fragment, doc, meta));
  return { doc, mapping: meta.mapping };
}

// The editor's document for a filled fragment, with its mapping.
export function shown(fragment) {
  if (fragment.length === 0) return null;
  const { doc, mapping } = initProseMirrorDoc(fragment, schema);
  return doc.childCount ? { doc, mapping } : null;
}

// Brings FRAGMENT to DOC with the smallest change the binding can make,
// as one transaction of ORIGIN, so history and concurrent edits survive.
export function bringTo(ydoc, fragment, doc, origin) {
  ydoc.transact(() => {
    updateYFragment(ydoc, fragment, doc, { mapping: new Map(), isOMark: new Map() });
  }, origin);
}

export function toBase64(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Strict: anything outside the alphabet, or a wrong length, throws.
export function fromBase64(b64) {
  if (typeof b64 !== "string" || !/^[A-Za-z0-9+/]*={0,2}$/.test(b64) || b64.length % 4 !== 0) {
    throw new Error("not Base64");
  }
  const binary = atob(b64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function encodeState(ydoc) {
  return toBase64(Y.encodeStateAsUpdate(ydoc));
}

// A saved state: the shared document's update, or the previous editor's
// JSON form ({"v":1,"html":…}), which is read once and converted.
export function readState(b64) {
  let bytes;
  try {
    bytes = fromBase64(b64);
  } catch (e) {
    return { kind: "bad", reason: "it is not Base64" };
  }
  if (bytes.length > 0 && bytes[0] === 0x7b) {
    try {
      const legacy = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
      if (legacy && legacy.v === 1 && typeof legacy.html === "string") return { kind: "legacy", html: legacy.html };
    } catch (e) {
      // Not the JSON form: read it as an update below.
    }
  }
  try {
    Y.decodeUpdate(bytes);
  } catch (e) {
    return { kind: "bad", reason: "it is not a document update" };
  }
  return { kind: "update", bytes };
}

// Whitespace-insensitive containment of one text in another.
export function containsText(whole, part) {
  const squash = (s) => s.replace(/\s+/g, " ").trim();
  return squash(whole).includes(squash(part));
}
