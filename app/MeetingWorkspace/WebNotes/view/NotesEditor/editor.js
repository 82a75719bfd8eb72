// The meeting notes editor page. It speaks to the program through
// window.__dadezPost (messages on the "notes" channel) and answers the
// program's calls on window.dadezNotes.
//
// Co-editing: every copy of the notes carries a Lamport clock and a random
// client id; a frame carries a whole document, and each page keeps the
// document with the greatest (clock, client). Every page that has seen the
// same frames therefore holds the same notes. Frames are UTF-8 JSON,
// Base64-encoded for the program, which relays them without reading them.
"use strict";

(function () {
  const editor = document.getElementById("editor");
  const gutter = document.getElementById("coverage");

  const clientId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let loaded = false;
  let channelUp = typeof window.__dadezPost === "function";
  let announced = false;
  let clock = 0;
  let writer = clientId;
  let room = null;
  let user = null;
  let coverageState = null;
  let stateTimer = null;
  let frameTimer = null;

  function post(body) {
    if (typeof window.__dadezPost === "function") window.__dadezPost(body);
  }

  function encode(text) {
    const bytes = new TextEncoder().encode(text);
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }

  function decode(b64) {
    const binary = atob(b64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder().decode(bytes);
  }

  function currentHTML() {
    return editor.innerHTML;
  }

  function currentText() {
    return editor.innerText || "";
  }

  function snapshot() {
    return { html: currentHTML(), text: currentText() };
  }

  function setHTML(html) {
    editor.innerHTML = html || "";
    drawCoverage();
  }

  // ---- saved state ----------------------------------------------------------

  function stateBlob() {
    return encode(JSON.stringify({ v: 1, html: currentHTML(), clock: clock, writer: writer }));
  }

  function readState(b64) {
    try {
      const state = JSON.parse(decode(b64));
      if (state && state.v === 1 && typeof state.html === "string") return state;
    } catch (e) {}
    return null;
  }

  function scheduleState() {
    clearTimeout(stateTimer);
    stateTimer = setTimeout(() => post({ type: "ystate", b64: stateBlob() }), 400);
  }

  // ---- co-editing -----------------------------------------------------------

  function sendFrame(frame) {
    post({ type: "collab", b64: encode(JSON.stringify(frame)) });
  }

  function sendDocument() {
    if (room) sendFrame({ k: "doc", room: room, html: currentHTML(), clock: clock, writer: writer });
  }

  function newer(c, w) {
    return c > clock || (c === clock && w > writer);
  }

  function localEdit() {
    clock += 1;
    writer = clientId;
    if (room) {
      clearTimeout(frameTimer);
      frameTimer = setTimeout(sendDocument, 60);
    }
  }

  const collab = {
    opened(joined, serverHTML, memo, who) {
      room = joined;
      user = who;
      const local = currentHTML();
      const server = serverHTML || "";
      const base = memo && memo.room === joined && typeof memo.baseHTML === "string" ? memo.baseHTML : null;
      let html;
      let mine;
      if (base !== null) {
        // Edits made here since the last agreement win over the service's copy.
        mine = local !== base;
        html = mine ? local : server;
      } else if (!server.trim()) {
        mine = true;
        html = local;
      } else if (!local.trim() || local === server) {
        mine = false;
        html = server;
      } else {
        // First join with notes on both sides: keep both.
        mine = true;
        html = server + local;
      }
      if (html !== local) {
        setHTML(html);
        post({ type: "change", html: currentHTML(), text: currentText(), remote: true });
      }
      if (mine) {
        clock += 1;
        writer = clientId;
      }
      sendFrame({ k: "hello", room: room, writer: clientId });
      sendDocument();
      post({ type: "collabSynced", html: currentHTML(), outcome: mine ? "local" : "server",
             memo: { room: room, baseHTML: currentHTML() } });
    },
    receive(b64) {
      let frame;
      try {
        frame = JSON.parse(decode(b64));
      } catch (e) {
        return;
      }
      if (!frame || frame.room !== room) return;
      if (frame.k === "hello") {
        sendDocument();
        return;
      }
      if (frame.k !== "doc" || typeof frame.html !== "string" || typeof frame.clock !== "number") return;
      if (!newer(frame.clock, String(frame.writer))) return;
      clock = frame.clock;
      writer = String(frame.writer);
      if (frame.html !== currentHTML()) {
        setHTML(frame.html);
        post({ type: "change", html: currentHTML(), text: currentText(), remote: true });
        scheduleState();
      }
    },
    leave() {
      if (room) sendDocument();
      room = null;
    },
    closed() {
      room = null;
    },
    agreed(html) {
      return { room: room, baseHTML: html };
    },
  };

  // ---- coverage -------------------------------------------------------------

  function drawCoverage() {
    gutter.textContent = "";
    if (!coverageState || !Array.isArray(coverageState.tags)) return;
    const headings = editor.querySelectorAll("h1, h2, h3");
    const top = editor.getBoundingClientRect().top;
    coverageState.tags.forEach((tag, i) => {
      const heading = headings[i];
      if (!heading) return;
      const label = document.createElement("span");
      label.className = "tag " + tag.state;
      label.textContent = tag.state === "now" ? "Now" : tag.state === "covered" ? "Covered" : "Next";
      if (coverageState.mode === "after" && tag.state !== "upcoming") label.textContent = "Covered";
      label.style.top = heading.getBoundingClientRect().top - top + 12 + "px";
      if (typeof tag.ms === "number") {
        label.classList.add("seekable");
        label.title = "Play from here";
        label.addEventListener("click", () => post({ type: "seek", ms: tag.ms }));
      }
      gutter.appendChild(label);
    });
  }

  // ---- editing --------------------------------------------------------------

  const markerPattern = /^\s*(?:\[ \]|todo:|task:|decision:)\s*(.+)$/i;

  function lineBefore(node) {
    let block = node && node.nodeType === 3 ? node.parentElement : node;
    while (block && block !== editor && !/^(P|DIV|LI|H[1-6]|BLOCKQUOTE)$/.test(block.tagName)) block = block.parentElement;
    return block && block !== editor ? block.innerText || "" : "";
  }

  function reportMarker(line) {
    const match = markerPattern.exec(line);
    if (!match) return;
    const text = match[1].trim();
    if (!text) return;
    post({ type: "marker", text: text, kind: /^\s*decision:/i.test(line) ? "decision" : "task" });
  }

  function changed() {
    localEdit();
    post({ type: "change", html: currentHTML(), text: currentText() });
    scheduleState();
    drawCoverage();
  }

  editor.addEventListener("input", changed);
  editor.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.shiftKey) {
      const selection = window.getSelection();
      if (selection && selection.anchorNode) reportMarker(lineBefore(selection.anchorNode));
    }
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
      event.preventDefault();
      post({ type: "flush", html: currentHTML(), text: currentText() });
    }
  });
  editor.addEventListener("click", (event) => {
    const link = event.target.closest && event.target.closest("a[href]");
    if (!link || !(event.ctrlKey || event.metaKey)) return;
    // A plain anchor outside the editable area makes it a link the user
    // followed, which the program opens in the browser.
    event.preventDefault();
    const follow = document.createElement("a");
    follow.href = link.getAttribute("href");
    follow.click();
  });
  window.addEventListener("resize", drawCoverage);

  function quoteBlock(text) {
    const quote = document.createElement("blockquote");
    quote.textContent = text;
    const after = document.createElement("p");
    after.appendChild(document.createElement("br"));
    const selection = window.getSelection();
    let anchor = selection && selection.rangeCount ? selection.getRangeAt(0).startContainer : null;
    while (anchor && anchor.parentNode !== editor) anchor = anchor.parentNode;
    if (anchor && editor.contains(anchor)) {
      anchor.after(quote, after);
    } else {
      editor.append(quote, after);
    }
    const range = document.createRange();
    range.setStart(after, 0);
    range.collapse(true);
    if (selection) {
      selection.removeAllRanges();
      selection.addRange(range);
    }
    changed();
  }

  window.dadezNotes = {
    load(html, state) {
      const saved = typeof state === "string" && state ? readState(state) : null;
      if (saved && saved.html) {
        setHTML(saved.html);
        clock = typeof saved.clock === "number" ? saved.clock : 0;
        writer = typeof saved.writer === "string" ? saved.writer : clientId;
      } else {
        setHTML(typeof html === "string" ? html : "");
      }
      loaded = true;
      return snapshot();
    },
    snapshot: snapshot,
    quote(text) {
      if (typeof text !== "string") throw new Error("no quote text");
      quoteBlock(text);
    },
    theme(dark) {
      document.body.classList.toggle("dark", !!dark);
    },
    coverage(state) {
      coverageState = state;
      drawCoverage();
    },
    collab: collab,
  };

  function announce() {
    if (announced || typeof window.__dadezPost !== "function") return;
    announced = true;
    post({ type: "ready" });
  }

  window.addEventListener("dadez-channel", () => {
    channelUp = true;
    announce();
  });
  if (channelUp) announce();
})();
