// The meeting notes editor page. The notes are a shared document bound to
// a rich-text editor; the page talks to the program through
// window.__dadezPost (messages on the "notes" channel) and answers the
// program's calls on window.dadezNotes. When the meeting is filed in an
// agenda, the program relays the agenda room's frames to collab.receive
// and sends the frames this page posts; the page merges, so concurrent
// edits from anywhere are all kept, and edits made while the connection is
// down merge when it is back.
import * as Y from "yjs";
import { EditorState, Plugin, PluginKey, TextSelection } from "prosemirror-state";
import { EditorView, Decoration, DecorationSet } from "prosemirror-view";
import { keymap } from "prosemirror-keymap";
import { baseKeymap, toggleMark, chainCommands, exitCode } from "prosemirror-commands";
import { splitListItem, liftListItem, sinkListItem } from "prosemirror-schema-list";
import { ySyncPlugin, ySyncPluginKey, yCursorPlugin, yUndoPlugin, undo, redo } from "y-prosemirror";
import * as awarenessProtocol from "y-protocols/awareness";
import { schema } from "./schema.js";
import {
  FRAGMENT,
  bringTo,
  containsText,
  encodeState,
  fill,
  fragmentDoc,
  shown,
  fromBase64,
  htmlOf,
  parseHTML,
  readState,
  sameNotes,
  textOf,
  toBase64,
} from "./document.js";
import {
  awarenessFrame,
  messageAuth,
  messageAwareness,
  messageQueryAwareness,
  messageSync,
  readFrame,
  syncStep1,
  syncStep1Frame,
  syncStep2,
  syncStep2Frame,
  syncUpdate,
  updateFrame,
} from "./collab.js";

const host = document.getElementById("editor");
// Changes made by applying the room's frames.
const REMOTE = "dadez-remote";
// Changes this page makes to bring its document in line with the room.
const JOIN = "dadez-join";

function post(body) {
  if (typeof window.__dadezPost === "function") window.__dadezPost(body);
}

// Problems go to the console, which the program writes to its log; a burst
// of the same problem is one line, with a count of the rest.
const warned = new Map();
function warnOnce(kind, message) {
  const now = Date.now();
  const last = warned.get(kind);
  if (last && now - last.at < 10000) {
    last.more += 1;
    return;
  }
  const more = last && last.more ? ` (and ${last.more} more like it)` : "";
  warned.set(kind, { at: now, more: 0 });
  console.warn(`notes: ${message}${more}`);
}

// ---- the document ----------------------------------------------------------

// One shared document with its presence; the editor shows one at a time.
function newSession() {
  const ydoc = new Y.Doc();
  const session = { ydoc, fragment: ydoc.getXmlFragment(FRAGMENT), awareness: new awarenessProtocol.Awareness(ydoc) };
  ydoc.on("update", (update, origin) => onDocUpdate(session, update, origin));
  session.awareness.on("update", (changes, origin) => onAwarenessUpdate(session, changes, origin));
  return session;
}

let session = newSession();
let view = null;
let coverageState = null;
let changeLocal = false;
// The notes as the program last heard them: nothing is reported twice.
let reportedHTML = null;

const collab = {
  room: null,
  connected: false,
  synced: false,
  // The room this page's document has been in step with.
  syncedRoom: null,
  // Whether the document came from a saved state (and so may share the
  // history of the room the program's memo names).
  fromState: false,
  // A first join: the room's document, read before it replaces this one.
  joining: null,
  serverHTML: "",
  memo: null,
  user: null,
};

// Before the first notes arrive there is no editor, and no notes.
function currentHTML() {
  return view ? htmlOf(view.state.doc) : "";
}

function currentText() {
  return view ? textOf(view.state.doc) : "";
}

function snapshot() {
  const html = currentHTML();
  reportedHTML = html;
  const text = currentText();
  toldEmpty = text.trim() === "";
  return { html, text };
}

function sendFrame(bytes) {
  post({ type: "collab", b64: toBase64(bytes) });
}

function onDocUpdate(owner, update, origin) {
  if (owner !== session) return;
  // Straight to the room: a keystroke's frame leaves before anything else
  // the edit causes. Offline, the update stays in the document and goes
  // with the next synchronisation.
  if (collab.connected && !collab.joining && origin !== REMOTE) sendFrame(updateFrame(update));
  scheduleState(origin === REMOTE);
}

function onAwarenessUpdate(owner, { added, updated, removed }, origin) {
  if (owner !== session || !collab.connected || collab.joining || origin === REMOTE) return;
  const changed = added.concat(updated, removed);
  if (changed.length) sendFrame(awarenessFrame(owner.awareness, changed));
}

// The notes and their state are whole-document messages (hundreds of
// kilobytes for long notes): each waits for a pause in the edits (or, while
// edits go on, at most the longer wait), so typing and co-editing frames
// never queue behind them. Someone else's edit comes in bursts of frames,
// not keystrokes here: it is told after a short pause, so it reaches the
// meeting's files within a second.
const CHANGE_PAUSE_MS = 400;
const CHANGE_AT_MOST_MS = 2000;
const REMOTE_CHANGE_PAUSE_MS = 100;
const REMOTE_CHANGE_AT_MOST_MS = 300;
const STATE_PAUSE_MS = 1500;
const STATE_AT_MOST_MS = 5000;
const REMOTE_STATE_PAUSE_MS = 200;
const REMOTE_STATE_AT_MOST_MS = 600;

// A timer that runs WORK once edits pause for PAUSE ms, or AT_MOST ms after
// the first edit that wanted it.
function pauseTimer(pause, atMost, work) {
  let timer = null;
  let first = 0;
  const run = () => {
    clearTimeout(timer);
    timer = null;
    first = 0;
    work();
  };
  return {
    poke() {
      const now = Date.now();
      if (!first) first = now;
      clearTimeout(timer);
      timer = setTimeout(run, Math.max(0, Math.min(pause, first + atMost - now)));
    },
    pending: () => timer !== null,
    cancel() {
      clearTimeout(timer);
      timer = null;
      first = 0;
    },
  };
}

const stateLater = pauseTimer(STATE_PAUSE_MS, STATE_AT_MOST_MS, () => postState());
const remoteStateLater = pauseTimer(REMOTE_STATE_PAUSE_MS, REMOTE_STATE_AT_MOST_MS, () => postState());
const changeLater = pauseTimer(CHANGE_PAUSE_MS, CHANGE_AT_MOST_MS, () => flushChange());
const remoteChangeLater = pauseTimer(REMOTE_CHANGE_PAUSE_MS, REMOTE_CHANGE_AT_MOST_MS, () => flushChange());

function scheduleState(remote) {
  (remote ? remoteStateLater : stateLater).poke();
}

function postState() {
  stateLater.cancel();
  remoteStateLater.cancel();
  post({ type: "ystate", b64: encodeState(session.ydoc) });
}

// Whether the notes hold any text, as last told: the program says "No
// notes were taken" from it, so a flip is told with the edit that made it
// rather than after the pause the notes wait for.
let toldEmpty = true;

function holdsText(doc) {
  let found = false;
  doc.descendants((node) => {
    if (found) return false;
    if (node.isText && /\S/.test(node.text)) found = true;
    return !found;
  });
  return found;
}

function tellEmptiness() {
  const empty = !view || !holdsText(view.state.doc);
  if (empty === toldEmpty) return;
  toldEmpty = empty;
  post({ type: "empty", on: empty });
}

function scheduleChange(local) {
  // The first local edit of a burst is told at once, without the notes, so
  // the program does not call the notes saved while the burst waits.
  if (local && !changeLater.pending()) post({ type: "editing", on: true });
  tellEmptiness();
  changeLocal = changeLocal || local;
  (local ? changeLater : remoteChangeLater).poke();
}

function flushChange() {
  changeLater.cancel();
  remoteChangeLater.cancel();
  const html = currentHTML();
  const local = changeLocal;
  changeLocal = false;
  if (html === reportedHTML) {
    // Edits that came to nothing (typed and taken back): nothing waits.
    if (local) post({ type: "editing", on: false });
    return;
  }
  reportedHTML = html;
  const text = currentText();
  toldEmpty = text.trim() === "";
  const body = { type: "change", html, text };
  if (!local) body.remote = true;
  post(body);
}

// ---- the editor --------------------------------------------------------------

const markerPattern = /^\s*(?:\[ \]|todo:|task:|decision:)\s*(.+)$/i;

// A finished line that records a task or a decision.
function reportMarker(line) {
  const match = markerPattern.exec(line);
  if (!match) return;
  const text = match[1].trim();
  if (!text) return;
  post({ type: "marker", text, kind: /^\s*decision:/i.test(line) ? "decision" : "task" });
}

const markerPlugin = new Plugin({
  props: {
    handleKeyDown(view, event) {
      if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
        reportMarker(view.state.selection.$from.parent.textContent);
      }
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "s") {
        event.preventDefault();
        flushChange();
        post({ type: "flush", ...snapshot() });
        return true;
      }
      return false;
    },
  },
});

// "#" to "#####" and a space typed at the start of a plain line make it
// that heading, as the native editor does: the marks go, the line takes the
// heading's look and becomes an agenda topic. A line in a list, a quote or
// a table, or one with an alignment or a style of its own, stays as typed.
const headingPlugin = new Plugin({
  props: {
    handleTextInput(view, from, to, text) {
      if (text !== " " || view.composing) return false;
      const { state } = view;
      const $from = state.doc.resolve(from);
      const line = $from.parent;
      if ($from.depth !== 1 || line.type !== schema.nodes.paragraph) return false;
      if (line.attrs.textAlign || line.attrs.docStyle) return false;
      const marks = line.textBetween(0, $from.parentOffset, "", "\ufffc");
      if (!/^#{1,5}$/.test(marks) || to > $from.end()) return false;
      const start = $from.start();
      view.dispatch(
        state.tr
          .delete(start, to)
          .setBlockType(start, start, schema.nodes.heading, { level: marks.length, textAlign: null })
          .scrollIntoView(),
      );
      return true;
    },
  },
});

// A link followed with Ctrl (or Meta) held opens outside the program: a
// plain anchor outside the editable area makes it a link the user
// followed, which the program hands to the browser.
const linkPlugin = new Plugin({
  props: {
    handleDOMEvents: {
      click(view, event) {
        const link = event.target.closest && event.target.closest("a[href]");
        if (!link || !(event.ctrlKey || event.metaKey)) return false;
        event.preventDefault();
        const follow = document.createElement("a");
        follow.href = link.getAttribute("href");
        follow.click();
        return true;
      },
    },
  },
});

// The agenda coverage: a tag beside each topic heading, in the order the
// program's topics come (headings of levels 1 to 3 with text).
const coverageKey = new PluginKey("coverage");
function coverageDecorations(doc) {
  if (!coverageState || !Array.isArray(coverageState.tags)) return DecorationSet.empty;
  const decorations = [];
  let index = 0;
  doc.descendants((node, pos) => {
    if (node.type.name !== "heading") return node.isBlock;
    if (node.attrs.level > 3 || !node.textContent.trim()) return false;
    const tag = coverageState.tags[index++];
    if (!tag) return false;
    // Once the meeting is over nothing is next: a topic it never reached
    // has no tag, and one it reached is covered.
    const after = coverageState.mode === "after";
    if (after && tag.state === "upcoming") return false;
    const label = after || tag.state === "covered" ? "Covered" : tag.state === "now" ? "Now" : "Next";
    const seekable = typeof tag.ms === "number";
    const make = () => {
      const span = document.createElement("span");
      span.className = `tag ${tag.state}${seekable ? " seekable" : ""}`;
      span.contentEditable = "false";
      span.textContent = label;
      if (seekable) {
        span.title = "Play from here";
        span.addEventListener("mousedown", (event) => event.preventDefault());
        span.addEventListener("click", () => post({ type: "seek", ms: tag.ms }));
      }
      return span;
    };
    decorations.push(
      Decoration.widget(pos + 1, make, {
        side: -1,
        ignoreSelection: true,
        stopEvent: () => true,
        key: `${index}-${tag.state}-${label}-${tag.ms}`,
      }),
    );
    return false;
  });
  return DecorationSet.create(doc, decorations);
}
const coveragePlugin = new Plugin({
  key: coverageKey,
  state: {
    init: (_, state) => coverageDecorations(state.doc),
    apply: (tr, old, _, state) => (tr.docChanged || tr.getMeta(coverageKey) ? coverageDecorations(state.doc) : old),
  },
  props: { decorations: (state) => coverageKey.getState(state) },
});

// The page's own invitation to type, left out while the notes card shows
// its own over empty notes.
let placeholderShown = true;
const placeholderPlugin = new Plugin({
  props: {
    decorations(state) {
      const doc = state.doc;
      if (!placeholderShown || doc.childCount !== 1 || doc.firstChild.type.name !== "paragraph" || doc.firstChild.content.size) return null;
      return DecorationSet.create(doc, [Decoration.node(0, doc.firstChild.nodeSize, { class: "placeholder" })]);
    },
  },
});

// A task's checkbox ticks the task in the document.
class TaskItemView {
  constructor(node, view, getPos) {
    this.dom = document.createElement("li");
    this.dom.setAttribute("data-type", "taskItem");
    const label = document.createElement("label");
    label.contentEditable = "false";
    this.box = document.createElement("input");
    this.box.type = "checkbox";
    this.box.addEventListener("mousedown", (event) => event.preventDefault());
    this.box.addEventListener("change", () => {
      const pos = getPos();
      if (typeof pos !== "number") return;
      const item = view.state.doc.nodeAt(pos);
      if (!item) return;
      view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...item.attrs, checked: this.box.checked }));
    });
    label.appendChild(this.box);
    this.contentDOM = document.createElement("div");
    this.dom.append(label, this.contentDOM);
    this.update(node);
  }
  update(node) {
    if (node.type.name !== "taskItem") return false;
    this.box.checked = !!node.attrs.checked;
    this.dom.setAttribute("data-checked", node.attrs.checked ? "true" : "false");
    return true;
  }
  ignoreMutation(mutation) {
    return mutation.type === "attributes" || (mutation.target && this.box.parentNode.contains(mutation.target));
  }
}

const listKeys = {
  Enter: chainCommands(splitListItem(schema.nodes.listItem), splitListItem(schema.nodes.taskItem)),
  Tab: chainCommands(sinkListItem(schema.nodes.listItem), sinkListItem(schema.nodes.taskItem)),
  "Shift-Tab": chainCommands(liftListItem(schema.nodes.listItem), liftListItem(schema.nodes.taskItem)),
};

const editKeys = {
  "Mod-z": undo,
  "Mod-y": redo,
  "Mod-Shift-z": redo,
  "Mod-b": toggleMark(schema.marks.bold),
  "Mod-i": toggleMark(schema.marks.italic),
  "Mod-u": toggleMark(schema.marks.underline),
  "Mod-e": toggleMark(schema.marks.code),
  "Shift-Enter": chainCommands(exitCode, (state, dispatch) => {
    if (dispatch) dispatch(state.tr.replaceSelectionWith(schema.nodes.hardBreak.create()).scrollIntoView());
    return true;
  }),
};

function isRemote(tr) {
  const meta = tr.getMeta(ySyncPluginKey);
  return !!(meta && meta.isChangeOrigin && !meta.isUndoRedoOperation);
}

// The editor goes. The binding marks itself gone first: the presence
// plugin hands its redraws to the binding's next turn, and a redraw of an
// editor that is gone would throw there.
function unmount() {
  if (!view) return;
  const sync = ySyncPluginKey.getState(view.state);
  if (sync && sync.binding) sync.binding.isDestroyed = true;
  view.destroy();
  view = null;
}

// Shows SESSION's document in a fresh editor (the old one goes). SELECTION,
// when given, is put back clamped to the new document.
// PREPARED (optional): the document already made from the fragment, with
// its mapping, so the editor shows it without building it again.
function mount(selection, prepared) {
  unmount();
  host.textContent = "";
  const ready = prepared || shown(session.fragment);
  const state = EditorState.create({
    schema,
    doc: ready ? ready.doc : undefined,
    plugins: [
      ySyncPlugin(session.fragment, ready ? { mapping: ready.mapping } : {}),
      yCursorPlugin(session.awareness, { cursorBuilder: cursorMark, selectionBuilder: selectionMark }),
      yUndoPlugin(),
      markerPlugin,
      headingPlugin,
      keymap(listKeys),
      keymap(editKeys),
      keymap(baseKeymap),
      linkPlugin,
      coveragePlugin,
      placeholderPlugin,
    ],
  });
  view = new EditorView(host, {
    state,
    nodeViews: { taskItem: (node, v, getPos) => new TaskItemView(node, v, getPos) },
    attributes: { spellcheck: "true", role: "textbox", "aria-multiline": "true", "aria-label": "Meeting notes" },
    // "this": the binding dispatches while the view is being built.
    dispatchTransaction(tr) {
      this.updateState(this.state.apply(tr));
      if (tr.docChanged) scheduleChange(!isRemote(tr));
    },
  });
  if (selection) {
    const size = view.state.doc.content.size;
    const clamp = (n) => Math.max(0, Math.min(n, size));
    try {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, clamp(selection.anchor), clamp(selection.head))));
    } catch (e) {
      // A position that lands between blocks: the start will do.
    }
  }
  if (collab.user) setPresence(collab.user);
}

function setPresence(user) {
  const id = user && typeof user.id === "string" ? user.id : "";
  const name = user && typeof user.name === "string" && user.name ? user.name : "Someone";
  session.awareness.setLocalStateField("user", { id, name, color: colorFor(id || name) });
}

function colorFor(key) {
  const palette = ["#3a6df0", "#2f9e5b", "#c2410c", "#9333ea", "#0e7490", "#b91c1c", "#a16207", "#be185d"];
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (h * 31 + key.charCodeAt(i)) >>> 0;
  return palette[h % palette.length];
}

// A co-editor's colour as this page uses it. Their own client chooses it
// and it goes into the page's styles, so only a plain hex colour is taken;
// anything else gets one of ours from their name.
function cursorColor(user) {
  const given = typeof user.color === "string" ? user.color.trim() : "";
  if (/^#[0-9a-fA-F]{6}$/.test(given)) return given.toLowerCase();
  if (/^#[0-9a-fA-F]{3}$/.test(given))
    return ("#" + given.slice(1).split("").map((c) => c + c).join("")).toLowerCase();
  return colorFor(typeof user.name === "string" ? user.name : "");
}

function luminance(hex) {
  const channel = (i) => {
    const v = parseInt(hex.slice(i, i + 2), 16) / 255;
    return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

// The name on a co-editor's cursor in black or in white, whichever reads
// better on their colour: one of the two always reads at 4.5:1 or more,
// whatever colour their client chose.
function labelInk(hex) {
  const l = luminance(hex);
  return 1.05 / (l + 0.05) >= (l + 0.05) / 0.05 ? "#ffffff" : "#000000";
}

function cursorMark(user) {
  const color = cursorColor(user);
  const cursor = document.createElement("span");
  cursor.className = "ProseMirror-yjs-cursor";
  cursor.style.borderColor = color;
  const label = document.createElement("div");
  label.style.backgroundColor = color;
  label.style.color = labelInk(color);
  label.textContent = typeof user.name === "string" && user.name ? user.name : "Someone";
  // Word joiners keep the caret's line from breaking at the mark.
  cursor.append("\u2060", label, "\u2060");
  return cursor;
}

// A quarter of their colour under what they selected keeps the notes'
// own text readable on it in both looks.
function selectionMark(user) {
  return { style: `background-color: ${cursorColor(user)}40`, class: "ProseMirror-yjs-selection" };
}

// The editor shows SESSION from now on.
function adopt(next, prepared) {
  const selection = view ? { anchor: view.state.selection.anchor, head: view.state.selection.head } : null;
  // The old editor goes before its document and presence, so nothing they
  // announce as they end reaches it.
  unmount();
  const old = session;
  session = next;
  old.awareness.destroy();
  old.ydoc.destroy();
  mount(selection, prepared);
}

// ---- co-editing ----------------------------------------------------------------

// What the room and the local notes make together on a first join: the
// room's notes (or, while the room is empty, the service's copy), with the
// local notes joined once when they hold something the room does not.
function joinedNotes(roomDoc, roomEmpty) {
  const base = roomEmpty ? parseHTML(collab.serverHTML) : roomDoc;
  const local = view.state.doc;
  const localHTML = htmlOf(local);
  const memo = collab.memo;
  const agreedBefore =
    memo && memo.room === collab.room && typeof memo.baseHTML === "string" && sameNotes(memo.baseHTML, localHTML);
  const baseText = textOf(base);
  const localText = textOf(local);
  if (agreedBefore || !localText.trim() || containsText(baseText, localText)) return { doc: base, outcome: "server" };
  if (!baseText.trim() || containsText(localText, baseText)) return { doc: local, outcome: "local" };
  return { doc: schema.topNodeType.create(null, base.content.append(local.content)), outcome: "joined" };
}

function finishJoin() {
  const joining = collab.joining;
  let outcome = "merged";
  if (joining) {
    collab.joining = null;
    const roomEmpty = joining.fragment.length === 0;
    const joined = joinedNotes(roomEmpty ? null : fragmentDoc(joining.fragment), roomEmpty);
    outcome = joined.outcome;
    const roomState = Y.encodeStateVector(joining.ydoc);
    if (roomEmpty || outcome !== "server") bringTo(joining.ydoc, joining.fragment, joined.doc, JOIN);
    adopt(joining);
    // What joining changed goes to the room now (the presence went as the
    // editor took the document).
    const own = Y.encodeStateAsUpdate(joining.ydoc, roomState);
    if (joining.ydoc.store.clients.has(joining.ydoc.clientID)) sendFrame(updateFrame(own));
    flushChange();
  }
  collab.synced = true;
  collab.syncedRoom = collab.room;
  postState();
  const html = currentHTML();
  post({ type: "collabSynced", html, outcome, memo: { room: collab.room, baseHTML: html } });
}

// Updates from the room wait for the end of the current burst of frames and
// go into the document together: one change to the editor for many frames.
let incoming = [];
let incomingScheduled = false;
const incomingTick = new MessageChannel();
incomingTick.port1.onmessage = () => applyIncoming();

function applyIncoming() {
  incomingScheduled = false;
  if (!incoming.length) return;
  const batch = incoming;
  incoming = [];
  const target = collab.joining || session;
  let merged = null;
  try {
    merged = batch.length === 1 ? batch[0] : Y.mergeUpdates(batch);
  } catch (e) {
    merged = null;
  }
  for (const update of merged ? [merged] : batch) {
    try {
      Y.applyUpdate(target.ydoc, update, REMOTE);
    } catch (e) {
      warnOnce("update", `dropped a co-editing update that does not apply (${e && e.message ? e.message : e})`);
    }
  }
}

function handleFrame(bytes) {
  let frame;
  try {
    frame = readFrame(bytes);
  } catch (e) {
    warnOnce("frame", `dropped a co-editing frame that does not read (${e && e.message ? e.message : e})`);
    return;
  }
  if (frame.type === messageSync && frame.kind === syncUpdate) {
    incoming.push(frame.payload);
    if (!incomingScheduled) {
      incomingScheduled = true;
      incomingTick.port2.postMessage(0);
    }
    return;
  }
  // Anything else sees the document with every update before it.
  applyIncoming();
  const target = collab.joining || session;
  if (frame.type === messageSync) {
    if (frame.kind === syncStep1) {
      // The room asks for what it lacks. While joining for the first time
      // the answer is nothing: the local notes join once, at the end.
      sendFrame(syncStep2Frame(target.ydoc, frame.payload));
      return;
    }
    try {
      Y.applyUpdate(target.ydoc, frame.payload, REMOTE);
    } catch (e) {
      warnOnce("update", `dropped a co-editing update that does not apply (${e && e.message ? e.message : e})`);
      return;
    }
    if (frame.kind === syncStep2 && !collab.synced) finishJoin();
  } else if (frame.type === messageAwareness) {
    try {
      awarenessProtocol.applyAwarenessUpdate(target.awareness, frame.payload, REMOTE);
    } catch (e) {
      warnOnce("awareness", "dropped a presence frame that does not read");
    }
  } else if (frame.type === messageQueryAwareness) {
    sendFrame(awarenessFrame(target.awareness, Array.from(target.awareness.getStates().keys())));
  } else if (frame.type === messageAuth && frame.denied) {
    warnOnce("auth", `the co-editing room refused this editor: ${frame.reason}`);
  }
}

function forgetOthers(s) {
  const others = Array.from(s.awareness.getStates().keys()).filter((id) => id !== s.ydoc.clientID);
  if (others.length) awarenessProtocol.removeAwarenessStates(s.awareness, others, REMOTE);
}

const collabCalls = {
  opened(room, serverHTML, memo, user) {
    if (typeof room !== "string" || !room) return;
    collab.room = room;
    collab.serverHTML = typeof serverHTML === "string" ? serverHTML : "";
    collab.memo = memo && typeof memo === "object" ? memo : null;
    collab.user = user && typeof user === "object" ? user : null;
    collab.connected = true;
    collab.synced = false;
    const shared = collab.syncedRoom === room || (collab.fromState && !!collab.memo && collab.memo.room === room);
    collab.joining = shared ? null : newSession();
    const target = collab.joining || session;
    sendFrame(syncStep1Frame(target.ydoc));
    // Who is here: sent now in a room whose history this document shares,
    // else once the first join is done.
    setPresence(collab.user);
  },
  receive(b64) {
    if (!collab.connected) return;
    let bytes;
    try {
      bytes = fromBase64(b64);
    } catch (e) {
      warnOnce("frame", "dropped a co-editing frame that is not Base64");
      return;
    }
    handleFrame(bytes);
  },
  leave() {
    if (collab.connected && !collab.joining) {
      awarenessProtocol.removeAwarenessStates(session.awareness, [session.ydoc.clientID], "leave");
    }
    collab.connected = false;
  },
  closed() {
    applyIncoming();
    collab.connected = false;
    collab.synced = false;
    if (collab.joining) {
      collab.joining.awareness.destroy();
      collab.joining.ydoc.destroy();
      collab.joining = null;
    }
    forgetOthers(session);
  },
  agreed(html) {
    return { room: collab.room, baseHTML: typeof html === "string" ? html : currentHTML() };
  },
};

// ---- the program's calls -----------------------------------------------------

function quoteBlock(text) {
  if (!view) throw new Error("the notes are not loaded");
  const { state } = view;
  const quote = schema.nodes.blockquote.create(null, schema.nodes.paragraph.create(null, text ? schema.text(text) : null));
  const after = schema.nodes.paragraph.create();
  const $from = state.selection.$from;
  const at = $from.depth > 0 ? $from.after(1) : state.doc.content.size;
  const tr = state.tr.insert(at, [quote, after]);
  tr.setSelection(TextSelection.create(tr.doc, at + quote.nodeSize + 1));
  view.dispatch(tr.scrollIntoView());
}

window.dadezNotes = {
  load(html, state) {
    const next = newSession();
    let rejected = null;
    let converted = false;
    const given = parseHTML(typeof html === "string" ? html : "");
    collab.fromState = false;
    let prepared = null;
    if (typeof state === "string" && state) {
      const saved = readState(state);
      if (saved.kind === "update") {
        Y.applyUpdate(next.ydoc, saved.bytes, JOIN);
        collab.fromState = true;
      } else if (saved.kind === "legacy") {
        prepared = fill(next.fragment, parseHTML(saved.html));
        converted = true;
      } else {
        rejected = saved.reason;
      }
    }
    // The saved state holds the notes with their history; the HTML is used
    // where there is no state, and wins where the two disagree: the notes
    // file is written with every change and by the native editor too, the
    // state only by this editor after a pause, so a file that says
    // otherwise was written later. The state's history is kept: it is
    // brought to the file's notes as one change.
    if (next.fragment.length === 0) {
      prepared = fill(next.fragment, given);
    } else if (!prepared) {
      const fromState = shown(next.fragment);
      const givenHTML = htmlOf(given);
      if (givenHTML && (!fromState || htmlOf(fromState.doc) !== givenHTML)) {
        bringTo(next.ydoc, next.fragment, given, JOIN);
        if (!converted) setTimeout(postState, 0);
      } else {
        prepared = fromState;
      }
    }
    collab.syncedRoom = null;
    collab.joining = null;
    collab.synced = false;
    adopt(next, prepared);
    // The old form is rewritten at once; a refused state only after the
    // reply, so the program sets the bad file aside before anything
    // replaces it.
    if (converted) postState();
    if (rejected) setTimeout(postState, 0);
    const reply = snapshot();
    if (rejected) reply.stateRejected = `The saved editor state was not used: ${rejected}.`;
    return reply;
  },
  // Everything waiting goes first (the notes, then their state), so the
  // program holds the last keystroke when the answer comes.
  snapshot() {
    flushChange();
    if (stateLater.pending() || remoteStateLater.pending()) postState();
    return snapshot();
  },
  quote(text) {
    if (typeof text !== "string") throw new Error("no quote text");
    quoteBlock(text);
  },
  theme(dark) {
    document.body.classList.toggle("dark", !!dark);
  },
  placeholder(shown) {
    if (placeholderShown === !!shown) return;
    placeholderShown = !!shown;
    if (view) view.dispatch(view.state.tr.setMeta("placeholder", placeholderShown));
  },
  coverage(state) {
    coverageState = state && typeof state === "object" ? state : null;
    if (view) view.dispatch(view.state.tr.setMeta(coverageKey, true));
  },
  collab: collabCalls,
};

// Until the notes arrive the page says they are on their way: an empty
// editor would invite typing into notes that are not there yet.
function showLoading() {
  const line = document.createElement("p");
  line.className = "loading";
  line.textContent = "Loading notes…";
  line.setAttribute("role", "status");
  line.style.cssText = "margin: 0.3em 0; padding: 12px 16px 0 72px; color: var(--muted);";
  host.replaceChildren(line);
}

// A page that fails says so: before the notes are loaded the program can
// then give up on it at once instead of waiting for an editor that will
// never come.
let failure = null;
function reportFailure(message) {
  if (failure) return;
  failure = String(message || "unknown error");
  if (typeof window.__dadezPost === "function") post({ type: "pageError", message: failure });
}
window.addEventListener("error", (event) => {
  if (!view) reportFailure(event && event.message);
});
window.addEventListener("unhandledrejection", (event) => {
  if (!view) reportFailure(event && event.reason && (event.reason.message || event.reason));
});

showLoading();

let announced = false;
function announce() {
  if (announced || typeof window.__dadezPost !== "function") return;
  announced = true;
  if (failure) post({ type: "pageError", message: failure });
  else post({ type: "ready" });
}
window.addEventListener("dadez-channel", announce);
announce();
